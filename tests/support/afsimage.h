#pragma once
// AFS archives built in memory: the header, the entry table, the name-table
// pair, then each entry's data in turn, and the 48-byte name records last.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct AfsFixtureEntry {
    std::vector<std::uint8_t> data;
    std::string name;
};

// With `withNames`, a name table of one 48-byte record per entry follows the data.
std::vector<std::uint8_t> makeAfs(const std::vector<AfsFixtureEntry>& entries, bool withNames);

// Little-endian field writer for the damaging tests.
void putU32le(std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint32_t value);

} // namespace testsupport
