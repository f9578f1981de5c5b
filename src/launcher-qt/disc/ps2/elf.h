#pragma once
// Reader of 32-bit little-endian MIPS executables: the header values, every
// program and section header, and the number of symbols. The whole file is
// validated up front; any fault throws FormatError and nothing partial is
// returned.

#include "disc/ps2/bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ps2 {

// One program header. The physical address and alignment are not kept.
struct ElfSegment {
    std::uint32_t type = 0; // 1 is a loadable segment
    std::uint32_t offset = 0;
    std::uint32_t vaddr = 0;
    std::uint32_t fileSize = 0;
    std::uint32_t memSize = 0;
    std::uint32_t flags = 0;
};

// One section header. Link, info, alignment and entry size are not kept.
struct ElfSection {
    std::string name; // raw bytes from the section-name table; empty without one
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t addr = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

struct ElfInfo {
    std::uint16_t type = 0;
    std::uint16_t machine = 0; // always 8 (MIPS) in a returned value
    std::uint32_t entry = 0;
    std::uint32_t flags = 0;
    bool isR5900 = false; // the machine-variant field of flags marks the PS2 EE core
    std::vector<ElfSegment> segments; // every program header, file order
    std::vector<ElfSection> sections; // every section header, the null one included
    std::uint64_t symbolCount = 0;    // static symbol tables only, null symbols excluded
};

// Parses a whole ELF file held in memory. Throws FormatError at the first fault.
ElfInfo parseElf(ByteSpan bytes);

} // namespace ps2
