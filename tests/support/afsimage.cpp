/*
 * Builds AFS archives as byte vectors and overwrites entries in finished ones. makeAfs reserves
 * the table first, then appends the data and goes back to fill in each pair, since an offset is
 * known only after padding. withEntryReplaced reads that offset back from the table. Both write
 * their fields through putU32le, and no state is kept between calls.
 */
#include "support/afsimage.h"

#include <algorithm>

namespace testsupport {

// Lowest byte first: 0x01020304 is stored as 04 03 02 01. A field past the end grows the buffer
// with zeros.
void putU32le(std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint32_t value)
{
    if (bytes.size() < at + 4)
        bytes.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

namespace {

// Rounds the size up: with 2048, 40 bytes become 2048 and 2048 stay as they are.
void padTo(std::vector<std::uint8_t>& bytes, std::uint32_t align)
{
    if (align > 1)
        bytes.resize((bytes.size() + align - 1) / align * align, 0);
}

} // namespace

std::vector<std::uint8_t> makeAfs(const std::vector<AfsFixtureEntry>& entries, bool withNames, std::uint32_t align)
{
    const auto count = static_cast<std::uint32_t>(entries.size());
    std::vector<std::uint8_t> out = {'A', 'F', 'S', 0};
    putU32le(out, 4, count);
    // Eight header bytes, eight per entry and eight for the name pair: 32 for two entries. Without
    // names that last pair stays zero.
    std::uint64_t dataAt = 16 + 8 * std::uint64_t(count);
    out.resize(dataAt, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto& data = entries[i].data;
        if (!data.empty())
            padTo(out, align);
        // Taken after the padding and before the insertion, so it is where the data starts.
        putU32le(out, 8 + 8 * i, data.empty() ? 0 : static_cast<std::uint32_t>(out.size()));
        putU32le(out, 12 + 8 * i, static_cast<std::uint32_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    if (withNames) {
        padTo(out, align);
        const auto namesAt = static_cast<std::uint32_t>(out.size());
        putU32le(out, 8 + 8 * std::uint64_t(count), namesAt);
        putU32le(out, 12 + 8 * std::uint64_t(count), 48 * count);
        out.resize(namesAt + 48 * std::uint64_t(count), 0);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string& name = entries[i].name;
            // Longer names are cut at 48 bytes, leaving no terminator.
            std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 48), out.begin() + namesAt + 48 * i);
        }
    }
    return out;
}

std::vector<std::uint8_t> withEntryReplaced(std::vector<std::uint8_t> archive, std::uint32_t entry,
                                            const std::vector<std::uint8_t>& data)
{
    constexpr std::size_t kSector = 2048;
    const std::size_t at = 8 + 8 * std::size_t(entry);
    const std::size_t offset = std::size_t(archive[at]) | std::size_t(archive[at + 1]) << 8 |
                               std::size_t(archive[at + 2]) << 16 | std::size_t(archive[at + 3]) << 24;
    putU32le(archive, 12 + 8 * std::uint64_t(entry), static_cast<std::uint32_t>(data.size()));
    const std::size_t sectors = data.empty() ? 1 : (data.size() + kSector - 1) / kSector;
    const std::size_t end = std::min(archive.size(), offset + sectors * kSector);
    // An offset beyond the archive gives an empty range, so nothing is written.
    const std::size_t from = std::min(offset, end);
    std::fill(archive.begin() + from, archive.begin() + end, 0);
    std::copy_n(data.begin(), std::min(data.size(), end - from), archive.begin() + from);
    return archive;
}

} // namespace testsupport
