// The AFS overlay over a fuzzed disc image: the archive at a chosen sector
// with a chosen size, a few replacements, then every sector read back. After
// an accepted replacement the game sees the new size in the table and the new
// bytes, padded with zeros, inside the archive; sectors outside every
// archive read exactly as the disc holds them.
//
// Input: sector of the archive, its size (4 bytes), the number of
// replacements, then per replacement its entry (1 byte) and size (2 bytes);
// the rest is the disc.

#include "fuzz.h"

#include "mods/runtime/afsoverlay.h"

#include <algorithm>
#include <vector>

namespace {

struct Disc {
    std::vector<std::uint8_t> bytes;
    std::uint32_t lba = 0;
    std::uint32_t size = 0;
};

int find(void* user, const char* path, std::uint32_t* lba, std::uint32_t* size)
{
    const Disc* disc = static_cast<const Disc*>(user);
    if (std::strcmp(path, "/DATA/A.AFS") != 0 && std::strcmp(path, "/data/a.afs") != 0)
        return 0;
    *lba = disc->lba;
    *size = disc->size;
    return 1;
}

int read(void* user, std::uint32_t lba, std::uint32_t count, void* buffer)
{
    const Disc* disc = static_cast<const Disc*>(user);
    const std::uint64_t sectors = (disc->bytes.size() + AFS_SECTOR_SIZE - 1) / AFS_SECTOR_SIZE;
    if (std::uint64_t(lba) + count > sectors)
        return 0;
    std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
    std::memset(out, 0, std::size_t(count) * AFS_SECTOR_SIZE);
    const std::uint64_t from = std::uint64_t(lba) * AFS_SECTOR_SIZE;
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(count) * AFS_SECTOR_SIZE, disc->bytes.size() - from);
    std::memcpy(out, disc->bytes.data() + from, n);
    return 1;
}

std::uint32_t u32at(const std::vector<std::uint8_t>& b, std::uint64_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16
         | std::uint32_t(b[at + 3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    Disc disc;
    disc.lba = in.byte() % 4;
    disc.size = in.u32() % (1u << 20);
    const unsigned replacements = in.byte() % 4;
    struct Replacement {
        std::uint32_t entry;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    };
    std::vector<Replacement> asked;
    for (unsigned i = 0; i < replacements; ++i) {
        Replacement r;
        r.entry = in.byte() % 8;
        const std::uint32_t length = (std::uint32_t(in.byte()) | std::uint32_t(in.byte()) << 8) % 12000;
        r.bytes.resize(length);
        for (std::uint32_t k = 0; k < length; ++k)
            r.bytes[k] = std::uint8_t(k * 7 + i + 1);
        r.accepted = false;
        asked.push_back(std::move(r));
    }
    disc.bytes.assign(in.data(), in.data() + in.size());
    if (disc.bytes.size() > (1u << 20))
        disc.bytes.resize(1u << 20);

    AfsOverlay* overlay = afs_overlay_create(&disc, find, read, 0);
    FUZZ_CHECK(overlay);
    for (std::size_t i = 0; i < asked.size(); ++i) {
        char msg[200];
        std::memset(msg, 'x', sizeof msg);
        const char* path = i % 2 ? "/data/a.afs" : "/DATA/A.AFS";
        asked[i].accepted = afs_overlay_replace(overlay, path, asked[i].entry, asked[i].bytes.data(),
                                                std::uint32_t(asked[i].bytes.size()), msg, sizeof msg)
                         == 1;
        if (!asked[i].accepted)
            FUZZ_CHECK(std::memchr(msg, '\0', sizeof msg) != nullptr && msg[0] != '\0');
        // A later replacement of the same entry drops the earlier one.
        for (std::size_t k = 0; k < i; ++k)
            if (asked[i].accepted && asked[k].entry == asked[i].entry)
                asked[k].accepted = false;
    }
    FUZZ_CHECK(overlay->archive_count <= 1);
    FUZZ_CHECK(afs_overlay_replaced_count(overlay)
               == std::uint32_t(std::count_if(asked.begin(), asked.end(), [](const Replacement& r) { return r.accepted; })));

    // The disc as the game sees it through the overlay.
    const std::uint64_t sectors = (disc.bytes.size() + AFS_SECTOR_SIZE - 1) / AFS_SECTOR_SIZE;
    std::vector<std::uint8_t> seen(sectors * AFS_SECTOR_SIZE);
    for (std::uint64_t s = 0; s < sectors; ++s)
        FUZZ_CHECK(afs_overlay_read(overlay, std::uint32_t(s), 1, seen.data() + s * AFS_SECTOR_SIZE) == 1);
    std::vector<std::uint8_t> plain(seen.size());
    if (sectors)
        FUZZ_CHECK(read(&disc, 0, std::uint32_t(sectors), plain.data()) == 1);
    const std::uint64_t archiveStart = std::uint64_t(disc.lba) * AFS_SECTOR_SIZE;
    const std::uint64_t archiveEnd =
        archiveStart + (std::uint64_t(disc.size) + AFS_SECTOR_SIZE - 1) / AFS_SECTOR_SIZE * AFS_SECTOR_SIZE;
    for (std::uint64_t at = 0; at < seen.size(); ++at)
        if (at < archiveStart || at >= archiveEnd)
            FUZZ_CHECK(seen[at] == plain[at]);
    for (const Replacement& r : asked) {
        if (!r.accepted)
            continue;
        const std::uint64_t field = archiveStart + 8 + 8 * std::uint64_t(r.entry);
        if (field + 8 > seen.size())
            continue;
        FUZZ_CHECK(u32at(seen, field + 4) == r.bytes.size());
        const std::uint64_t offset = u32at(seen, field);
        FUZZ_CHECK(offset % AFS_SECTOR_SIZE == 0 && offset < disc.size);
        const std::uint64_t padded =
            std::max<std::uint64_t>(1, (r.bytes.size() + AFS_SECTOR_SIZE - 1) / AFS_SECTOR_SIZE) * AFS_SECTOR_SIZE;
        FUZZ_CHECK(archiveStart + offset + padded <= archiveEnd);
        // Entries that share an offset share their room: the last one laid there shows.
        bool sharedLater = false;
        for (const Replacement& other : asked)
            if (&other > &r && other.accepted && other.entry != r.entry
                && archiveStart + 16 + 8 * std::uint64_t(other.entry) <= seen.size()
                && u32at(seen, archiveStart + 8 + 8 * std::uint64_t(other.entry)) == offset)
                sharedLater = true;
        if (sharedLater)
            continue;
        for (std::uint64_t k = 0; k < padded && archiveStart + offset + k < seen.size(); ++k)
            FUZZ_CHECK(seen[archiveStart + offset + k] == (k < r.bytes.size() ? r.bytes[k] : 0));
    }
    afs_overlay_destroy(overlay);
    return 0;
}
