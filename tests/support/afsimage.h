#pragma once
// AFS archives built in memory: the header, the entry table, the name-table
// pair, then each entry's data in turn, and the 48-byte name records last.
// An empty entry is recorded at offset 0. With `align` (2048 for an archive
// laid out in disc sectors, as games ship them), each entry's data and the name
// records start at a multiple of it, the gaps zero; the archive ends right
// after the last byte written, so its size need not be a multiple.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct AfsFixtureEntry {
    std::vector<std::uint8_t> data;
    std::string name;
};

// With `withNames`, a name table of one 48-byte record per entry follows the data.
std::vector<std::uint8_t> makeAfs(const std::vector<AfsFixtureEntry>& entries, bool withNames,
                                  std::uint32_t align = 1);

// The archive with entry `entry` replaced in place, as a game reads it once a
// replacement is laid over the disc: the new size in the table, the data at the
// entry's unchanged offset, padded with zeros to whole 2048-byte sectors (one
// sector for empty data), nothing past the archive's end written.
std::vector<std::uint8_t> withEntryReplaced(std::vector<std::uint8_t> archive, std::uint32_t entry,
                                            const std::vector<std::uint8_t>& data);

// Little-endian field writer for the damaging tests.
void putU32le(std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint32_t value);

} // namespace testsupport
