/*
 * Turns the bytes of a 32-bit MIPS ELF file into an ElfInfo. parseElf checks the identification
 * bytes, reads the header fields, and validates the entry sizes and extent of both header tables
 * before walking them. Segments come first, then the section-name table is located, then sections
 * are read and symbols counted. Reads of file fields go through ByteSpan, so an offset outside the
 * file ends in FormatError.
 */
#include "disc/ps2/elf.h"

namespace ps2 {

namespace {

constexpr std::uint64_t kHeaderSize = 52;
constexpr std::uint16_t kMachineMips = 8;
constexpr std::uint32_t kMachineVariantR5900 = 0x92;
// Applies to program headers and section headers separately.
constexpr std::uint32_t kMaxHeaders = 256;
constexpr std::uint32_t kMinProgramHeaderSize = 32;
constexpr std::uint32_t kMinSectionHeaderSize = 40;
constexpr std::uint32_t kSegmentLoad = 1;
constexpr std::uint32_t kSectionSymbolTable = 2;
constexpr std::uint32_t kMinSymbolEntrySize = 16;

// The caller guarantees at least 32 bytes at this position. The word at +12, the physical address,
// is skipped.
ElfSegment readSegment(ByteSpan bytes, std::uint64_t at)
{
    ElfSegment s;
    s.type = bytes.readU32le(at + 0);
    s.offset = bytes.readU32le(at + 4);
    s.vaddr = bytes.readU32le(at + 8);
    s.fileSize = bytes.readU32le(at + 16);
    s.memSize = bytes.readU32le(at + 20);
    s.flags = bytes.readU32le(at + 24);
    // Other segment types are recorded as found, without checking their data range or addresses.
    if (s.type == kSegmentLoad) {
        bytes.require(s.offset, s.fileSize, "loadable segment data");
        if (s.memSize < s.fileSize)
            throw FormatError("segment mem_size < file_size");
        // The sum is taken in 64 bits so that it cannot wrap. Ending exactly at the top is
        // allowed: 0xFFFFF000 + 0x1000 passes, 0xFFFFF000 + 0x1001 does not.
        if (std::uint64_t(s.vaddr) + s.memSize > (std::uint64_t(1) << 32))
            throw FormatError("segment wraps address space");
    }
    return s;
}

// The name runs from its offset to the first zero byte or the end of the table.
std::string sectionName(ByteSpan names, std::uint32_t offset)
{
    // A name offset outside the table gives an empty name, not an error.
    if (offset >= names.size())
        return {};
    const char* begin = reinterpret_cast<const char*>(names.data()) + offset;
    std::uint64_t length = 0;
    while (offset + length < names.size() && begin[length] != '\0')
        ++length;
    return std::string(begin, length);
}

} // namespace

ElfInfo parseElf(ByteSpan bytes)
{
    if (bytes.size() < kHeaderSize)
        throw FormatError("ELF header truncated");
    // The size check above makes direct indexing of these first bytes valid.
    const std::uint8_t* id = bytes.data();
    if (id[0] != 0x7F || id[1] != 'E' || id[2] != 'L' || id[3] != 'F')
        throw FormatError("not an ELF file");
    if (id[4] != 1)
        throw FormatError("not ELF32");
    if (id[5] != 1)
        throw FormatError("not little-endian ELF");

    ElfInfo info;
    info.type = bytes.readU16le(16);
    info.machine = bytes.readU16le(18);
    info.entry = bytes.readU32le(24);
    const std::uint32_t phoff = bytes.readU32le(28);
    const std::uint32_t shoff = bytes.readU32le(32);
    info.flags = bytes.readU32le(36);
    const std::uint16_t phentsize = bytes.readU16le(42);
    const std::uint16_t phnum = bytes.readU16le(44);
    const std::uint16_t shentsize = bytes.readU16le(46);
    const std::uint16_t shnum = bytes.readU16le(48);
    const std::uint16_t shstrndx = bytes.readU16le(50);

    if (info.machine != kMachineMips)
        throw FormatError("ELF machine is not MIPS");
    // The variant sits in bits 16 to 23: flags 0x20924001 shifted right by 16 give 0x2092, and the
    // mask leaves 0x92.
    info.isR5900 = ((info.flags >> 16) & 0xFF) == kMachineVariantR5900;
    if (phnum > kMaxHeaders || shnum > kMaxHeaders)
        throw FormatError("too many ELF headers");
    if (phnum != 0 && phentsize < kMinProgramHeaderSize)
        throw FormatError("bad program header size");
    if (shnum != 0 && shentsize < kMinSectionHeaderSize)
        throw FormatError("bad section header size");
    // Tested even for empty tables: an offset past the end marks a damaged file.
    bytes.require(phoff, std::uint64_t(phnum) * phentsize, "program headers");
    bytes.require(shoff, std::uint64_t(shnum) * shentsize, "section headers");

    info.segments.reserve(phnum);
    for (std::uint32_t i = 0; i < phnum; ++i)
        info.segments.push_back(readSegment(bytes, std::uint64_t(phoff) + std::uint64_t(i) * phentsize));

    ByteSpan names;
    bool hasNames = false;
    // An index outside the section table means there are no names; sections are then still read,
    // with empty names. With no sections at all there is nothing left to do.
    if (shstrndx < shnum) {
        const std::uint64_t at = std::uint64_t(shoff) + std::uint64_t(shstrndx) * shentsize;
        // Words +16 and +20 of that section header are its file offset and size; subSpan throws if
        // they reach outside the file.
        names = bytes.subSpan(bytes.readU32le(at + 16), bytes.readU32le(at + 20));
        hasNames = true;
    } else if (shnum == 0) {
        return info;
    }

    info.sections.reserve(shnum);
    for (std::uint32_t i = 0; i < shnum; ++i) {
        const std::uint64_t at = std::uint64_t(shoff) + std::uint64_t(i) * shentsize;
        ElfSection s;
        const std::uint32_t nameOffset = bytes.readU32le(at + 0);
        s.type = bytes.readU32le(at + 4);
        s.flags = bytes.readU32le(at + 8);
        s.addr = bytes.readU32le(at + 12);
        s.offset = bytes.readU32le(at + 16);
        s.size = bytes.readU32le(at + 20);
        if (hasNames)
            s.name = sectionName(names, nameOffset);
        // Other sections' data ranges are not checked, since their contents are not read here.
        if (s.type == kSectionSymbolTable) {
            const std::uint32_t entrySize = bytes.readU32le(at + 36);
            // An entry size below 16 skips the count without an error, which also rules out
            // division by zero.
            if (s.size != 0 && entrySize >= kMinSymbolEntrySize) {
                bytes.require(s.offset, s.size, "symbol table");
                const std::uint64_t entries = s.size / entrySize;
                // The first entry is the null symbol: 160 bytes at 16 each make 10 entries and add
                // 9. The test keeps the unsigned subtraction from wrapping when the table is
                // smaller than one entry.
                if (entries > 0)
                    info.symbolCount += entries - 1;
            }
        }
        info.sections.push_back(std::move(s));
    }
    return info;
}

} // namespace ps2
