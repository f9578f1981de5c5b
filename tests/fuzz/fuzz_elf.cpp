// The ELF reader: a returned value only describes bytes the file holds.

#include "fuzz.h"

#include "disc/ps2/elf.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const ps2::ElfInfo info = ps2::parseElf(ps2::ByteSpan(data, size));
        FUZZ_CHECK(info.machine == 8);
        FUZZ_CHECK(info.segments.size() * 32 <= size && info.sections.size() * 40 <= size);
        // Each symbol table counts its own entries, even when several tables
        // share their bytes.
        FUZZ_CHECK(info.symbolCount * 16 <= size * std::max<std::size_t>(1, info.sections.size()));
        for (const ps2::ElfSegment& s : info.segments) {
            if (s.type != 1)
                continue;
            FUZZ_CHECK(std::uint64_t(s.offset) + s.fileSize <= size);
            FUZZ_CHECK(s.memSize >= s.fileSize);
            FUZZ_CHECK(std::uint64_t(s.vaddr) + s.memSize <= 0x100000000ull);
        }
    } catch (const ps2::FormatError&) {
    }
    return 0;
}
