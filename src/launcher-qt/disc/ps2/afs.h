#pragma once
// AFS archives: a table of (offset, size) pairs followed by the packed entries,
// optionally with a table of 48-byte name records. Only the tables are read.
// Also the four-byte signature text used to tell file formats apart.

#include "disc/ps2/source.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ps2 {

struct AfsEntry {
    std::uint32_t offset = 0; // from the start of the archive
    std::uint32_t size = 0;
    std::string name; // raw bytes; empty without a usable name table
};

struct AfsTable {
    std::vector<AfsEntry> entries; // table order
    bool hasNameTable = false;
};

// True when the source holds at least 8 bytes starting with "AFS\0".
bool isAfs(const Source& source);

// Reads the entry table and, when it is usable, the name table. Throws
// FormatError for a malformed archive; the source's own errors pass through.
AfsTable readAfs(const Source& source);

// Describes the first four bytes of the stretch [offset, offset + size):
// "(empty)" for size 0, "(tiny)" below 4 bytes, the four characters when all are
// printable ASCII, else eight lower-case hexadecimal digits in file order.
std::string describeMagic(const Source& source, std::uint64_t offset, std::uint32_t size);

} // namespace ps2
