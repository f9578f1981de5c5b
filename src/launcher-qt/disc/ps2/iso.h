#pragma once
// ISO 9660 file system of a disc image: the primary volume descriptor and the
// whole directory tree, flattened into one list sorted by path.
//
// Only a strict, plain subset is read: the first primary volume descriptor,
// 2048-byte logical blocks, single-extent files and names that cannot leave
// their folder. Anything outside it refuses the volume as a whole. The images
// come from users, so the caller's limits bound depth, entry count (and with
// it the text the listing holds) and the size of one directory, and the walk
// refuses loops.

#include "disc/ps2/source.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ps2 {

struct IsoLimits {
    std::uint32_t maxDepth = 32;                 // deepest level read; the root is level 0
    std::uint64_t maxEntries = 1000000;          // files and directories together
    std::uint32_t maxDirectoryBytes = 0x1000000; // largest directory data read (16 MiB)
};

struct IsoEntry {
    std::string path;          // absolute, "/DIR/FILE"; never the root itself
    std::uint32_t extent = 0;  // first 2048-byte block of the data
    std::uint32_t size = 0;    // data length in bytes
    bool isDirectory = false;

    // Byte offset of the data inside the volume.
    std::uint64_t offset() const { return static_cast<std::uint64_t>(extent) * 2048u; }
};

// One file of a volume, read through the image's own source. It keeps no
// pointer to the reader, so it may outlive it, but not the image source.
class IsoFileSource final : public Source {
public:
    IsoFileSource(const Source& image, const IsoEntry& entry);

    std::uint64_t size() const override;
    void read(std::uint64_t offset, WritableSpan span) const override;
    using Source::read;

    const std::string& path() const { return path_; }
    std::uint32_t extent() const { return extent_; }
    bool isDirectory() const { return isDirectory_; }

private:
    const Source* image_;
    std::string path_;
    std::uint32_t extent_;
    std::uint32_t size_;
    bool isDirectory_;
};

class IsoReader {
public:
    // Builds the whole listing or throws FormatError for a refused volume; the
    // source's own exceptions pass through. The source must outlive the reader
    // and every IsoFileSource opened from it.
    IsoReader(const Source& source, IsoLimits limits);

    const std::string& systemId() const { return systemId_; }
    const std::string& volumeId() const { return volumeId_; }
    std::uint32_t volumeBlocks() const { return volumeBlocks_; }
    std::uint16_t blockSize() const { return blockSize_; }
    std::uint32_t rootExtent() const { return rootExtent_; }
    std::uint32_t rootSize() const { return rootSize_; }
    // Sorted by path in byte order; entries with equal paths stay in the order
    // their records were read, so one image always lists the same way.
    const std::vector<IsoEntry>& entries() const { return entries_; }
    // In the order they arose; never more than limits().maxEntries of them,
    // nor more text than the listing may hold.
    const std::vector<std::string>& warnings() const { return warnings_; }
    const Source& source() const { return *source_; }
    const IsoLimits& limits() const { return limits_; }

    // The first entry, in listing order, whose path equals `path` ignoring the
    // case of ASCII letters; a missing leading "/" is added.
    std::optional<IsoEntry> find(std::string_view path) const;

    // Throws FormatError for a directory.
    IsoFileSource open(const IsoEntry& entry) const;

private:
    void readVolumeDescriptors();
    void scanDirectories();
    void warn(std::string text);
    void checkInsideVolume(std::uint32_t extent, std::uint32_t size, const std::string& what) const;

    const Source* source_;
    IsoLimits limits_;
    std::string systemId_;
    std::string volumeId_;
    std::uint32_t volumeBlocks_ = 0;
    std::uint16_t blockSize_ = 0;
    std::uint32_t rootExtent_ = 0;
    std::uint32_t rootSize_ = 0;
    std::vector<IsoEntry> entries_;
    std::vector<std::string> warnings_;
    std::uint64_t warningBytes_ = 0;
};

} // namespace ps2
