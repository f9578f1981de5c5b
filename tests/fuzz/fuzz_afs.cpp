// The AFS table reader and the signature text of its entries.

#include "fuzz.h"

#include "disc/ps2/afs.h"
#include "support/memorysource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const testsupport::MemorySource source(std::vector<std::uint8_t>(data, data + size));
    const bool afs = ps2::isAfs(source);
    FUZZ_CHECK(afs == (size >= 8 && std::memcmp(data, "AFS\0", 4) == 0));
    try {
        const ps2::AfsTable table = ps2::readAfs(source);
        FUZZ_CHECK(afs);
        // Every entry has its 8 bytes in the table.
        FUZZ_CHECK(8 + table.entries.size() * 8 <= size);
        for (const ps2::AfsEntry& e : table.entries) {
            FUZZ_CHECK(e.name.size() <= 48);
            try {
                const std::string magic = ps2::describeMagic(source, e.offset, e.size);
                FUZZ_CHECK(!magic.empty() && magic.size() <= 8);
            } catch (const ps2::FormatError&) {
                // The table may point past the end of a cut archive.
            }
        }
        if (!table.hasNameTable)
            for (const ps2::AfsEntry& e : table.entries)
                FUZZ_CHECK(e.name.empty());
    } catch (const ps2::FormatError&) {
    }
    return 0;
}
