/*
 * Opens a volume from a source under small limits and holds the reader to its word: the listing is
 * bounded, sorted and inside the volume, a lookup ignores letter case, and a read stops at the end
 * of a file. A ps2::FormatError is the accepted way to turn an image down and ends the checks
 * quietly; an exception of another type goes on to the caller. The entries drive the rest, since
 * their paths are looked up and their files opened.
 */
#pragma once
// The ISO reader's checks, shared by the 2048-byte and the raw-CD targets:
// list the volume, find each entry again, and read every file whole.

#include "fuzz.h"

#include "disc/ps2/errors.h"
#include "disc/ps2/iso.h"

#include <algorithm>
#include <cctype>

namespace fuzz {

inline void checkVolume(const ps2::Source& source)
{
    ps2::IsoLimits limits;
    limits.maxDepth = 8;
    limits.maxEntries = 512;
    limits.maxDirectoryBytes = 1 << 20;
    try {
        const ps2::IsoReader reader(source, limits);
        const auto& entries = reader.entries();
        FUZZ_CHECK(entries.size() <= limits.maxEntries);
        FUZZ_CHECK(reader.warnings().size() <= limits.maxEntries);
        FUZZ_CHECK(reader.blockSize() == 2048);
        const std::uint64_t volumeBytes = std::uint64_t(reader.volumeBlocks()) * 2048u;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const ps2::IsoEntry& e = entries[i];
            FUZZ_CHECK(e.path.size() > 1 && e.path[0] == '/');
            FUZZ_CHECK(e.path.find("/../") == std::string::npos && e.path.find("/./") == std::string::npos);
            // Subtracting, once the offset is known to fit, avoids an offset plus size that wraps
            // round and passes.
            FUZZ_CHECK(e.offset() <= volumeBytes && e.size <= volumeBytes - e.offset());
            if (i > 0)
                FUZZ_CHECK(entries[i - 1].path <= e.path);
        }
        std::uint64_t budget = 4u << 20; // bytes read from files, so one input stays quick
        std::vector<std::uint8_t> buffer;
        for (const ps2::IsoEntry& e : entries) {
            std::string lower = e.path.substr(1);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            const auto found = reader.find(lower);
            FUZZ_CHECK(found.has_value());
            // Length rather than text, so a lookup that lands on a twin differing only in letter
            // case still passes.
            FUZZ_CHECK(found->path.size() == e.path.size());
            if (e.isDirectory) {
                bool refused = false;
                try {
                    reader.open(e);
                } catch (const ps2::FormatError&) {
                    refused = true;
                }
                FUZZ_CHECK(refused);
                continue;
            }
            const ps2::IsoFileSource file = reader.open(e);
            FUZZ_CHECK(file.size() == e.size);
            // Once the budget is spent n is 0: later files get an empty read, but their other
            // checks still run.
            const std::uint64_t n = std::min<std::uint64_t>(file.size(), budget);
            budget -= n;
            buffer.resize(n);
            try {
                file.read(0, buffer.data(), n);
            } catch (const ps2::FormatError&) {
                // The volume may claim more blocks than the image holds.
            }
            bool refused = false;
            try {
                // One byte from the end must be refused for an empty file too, where this offset
                // is 0.
                file.read(file.size(), buffer.data(), 1);
            } catch (const ps2::FormatError&) {
                refused = true;
            }
            FUZZ_CHECK(refused);
        }
    } catch (const ps2::FormatError&) {
    }
}

} // namespace fuzz
