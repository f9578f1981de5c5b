#pragma once
// A small ISO 9660 image writer for tests and benchmarks, and a converter to
// raw 2352-byte CD sectors.
//
// Ordinary volumes:
//
//     testsupport::IsoWriter w;
//     w.setVolumeId("MYGAME");
//     w.addFile("/SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\n");
//     w.addFile("/SLUS_123.45", elfBytes);
//     w.addFile("/DATA/MOVIE.PSS", movie);          // parent folders are made as needed
//     testsupport::IsoImage img = w.build();
//     img.write(path);                               // or img.bytes() for small images
//
// The layout is plain and deterministic: system area, primary descriptor at
// block 16 (after any extra descriptors asked for), terminator, the two path
// tables, the directories breadth first, then the file data in the order the
// files were added. Records in a directory follow the byte order of their
// names, each directory starts with its "." and ".." records, every time stamp
// is 2026-01-01 00:00:00 UTC, and file names get ";1" unless a record name is
// given. Such images read back with isoinfo and xorriso.
//
// Hostile volumes are made in two ways:
//  - knobs at build time: IsoFileOptions / IsoDirectoryOptions (record names as
//    written, e.g. ";1", "README.;1" or "DIR;1"; extra flags such as the
//    multi-extent bit; data placed at a chosen block, far beyond 4 GiB, which
//    gives a sparse image; a declared size larger than the data; directories
//    without dot records, with dot records after the others, or whose records
//    cross 2048-byte boundaries); extra volume descriptors before the primary one.
//  - patches after build: IsoImage knows where every record lies
//    (recordOffset) and offers setRecordExtent / setRecordSize (both byte
//    orders, or only one for LE/BE mismatches), setRecordFlags,
//    setVolumeBlocks, raw patches and resize. A loop is a directory record
//    whose extent is set to an ancestor's; depth is just nested folders.
//
// An IsoImage is sparse: it holds only the bytes written, the rest reads as
// zeros, and write() leaves the holes as holes, so a 5 GiB volume costs a few
// kilobytes of disk.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

constexpr std::uint64_t kIsoBlock = 2048;
constexpr std::uint64_t kPrimaryDescriptorOffset = 16 * kIsoBlock;

struct IsoFileOptions {
    // Name as written in the record; empty means the last component + ";1".
    QByteArray recordName;
    // First block of the data; unset means the next free block after the
    // directories and the files added before. A far block makes a sparse image.
    std::optional<std::uint32_t> extent;
    // Declared data length; unset means the size of the data. Bytes past the
    // data read as zeros.
    std::optional<std::uint32_t> size;
    // OR-ed into the record's flags (0x80 is the multi-extent bit).
    std::uint8_t extraFlags = 0;

    static IsoFileOptions named(const QByteArray& recordName)
    {
        IsoFileOptions o;
        o.recordName = recordName;
        return o;
    }
    static IsoFileOptions placed(std::uint32_t extent, std::optional<std::uint32_t> size = {})
    {
        IsoFileOptions o;
        o.extent = extent;
        o.size = size;
        return o;
    }
    static IsoFileOptions flagged(std::uint8_t extraFlags)
    {
        IsoFileOptions o;
        o.extraFlags = extraFlags;
        return o;
    }
};

struct IsoDirectoryOptions {
    // Name as written in the parent's record; empty means the last component.
    QByteArray recordName;
    bool dotRecords = true; // write "." and ".."
    bool dotsLast = false;  // write them after the other records
    bool packed = false;    // let records cross 2048-byte boundaries

    static IsoDirectoryOptions named(const QByteArray& recordName)
    {
        IsoDirectoryOptions o;
        o.recordName = recordName;
        return o;
    }
    static IsoDirectoryOptions withoutDots()
    {
        IsoDirectoryOptions o;
        o.dotRecords = false;
        return o;
    }
    static IsoDirectoryOptions dotsAtEnd()
    {
        IsoDirectoryOptions o;
        o.dotsLast = true;
        return o;
    }
    static IsoDirectoryOptions packedRecords()
    {
        IsoDirectoryOptions o;
        o.packed = true;
        return o;
    }
};

class IsoImage {
public:
    std::uint64_t size() const { return size_; }
    std::uint32_t volumeBlocks() const { return volumeBlocks_; }

    // The whole image in memory; meant for images of a few megabytes.
    QByteArray bytes() const;
    // Writes the image file, holes left as holes. False (and error) on failure.
    bool write(const QString& path, QString* error = nullptr) const;

    // Byte offset of the directory record of `path` ("/DIR/FILE.BIN"; for "/"
    // the root record inside the primary descriptor). Throws std::out_of_range
    // for an unknown path. With duplicate names, the first one added.
    std::uint64_t recordOffset(const std::string& path) const;
    // First block of the data of `path` ("/" for the root directory).
    std::uint32_t extentOf(const std::string& path) const;
    // Byte offset of volume descriptor slot i (block 16 + i).
    static std::uint64_t descriptorOffset(int i) { return kPrimaryDescriptorOffset + kIsoBlock * std::uint64_t(i); }

    // Raw patches. A patch lies inside written bytes or entirely outside them.
    void patch(std::uint64_t offset, const QByteArray& data);
    void patchU8(std::uint64_t offset, std::uint8_t value);
    void patchU16le(std::uint64_t offset, std::uint16_t value);
    void patchU32le(std::uint64_t offset, std::uint32_t value);
    void patchU32be(std::uint64_t offset, std::uint32_t value);

    // Record fields. Without `bigEndian`, both copies get `value`; with it, the
    // big-endian copy gets that value instead (an LE/BE mismatch).
    void setRecordExtent(const std::string& path, std::uint32_t value, std::optional<std::uint32_t> bigEndian = {});
    void setRecordSize(const std::string& path, std::uint32_t value, std::optional<std::uint32_t> bigEndian = {});
    void setRecordFlags(const std::string& path, std::uint8_t flags);
    // Volume space size of the primary descriptor (same rule for `bigEndian`).
    void setVolumeBlocks(std::uint32_t value, std::optional<std::uint32_t> bigEndian = {});

    // Cuts the image or extends it with zeros.
    void resize(std::uint64_t newSize);

private:
    friend class IsoWriter;
    std::map<std::uint64_t, QByteArray> pieces_; // non-overlapping, by offset
    std::uint64_t size_ = 0;
    std::uint32_t volumeBlocks_ = 0;
    std::map<std::string, std::uint64_t> records_;
    std::map<std::string, std::uint32_t> extents_;
};

class IsoWriter {
public:
    IsoWriter();

    IsoWriter& setVolumeId(const QByteArray& id);
    IsoWriter& setSystemId(const QByteArray& id);
    // Adds a folder (or sets the options of one made before). Parents are made.
    IsoWriter& addDirectory(const std::string& path, const IsoDirectoryOptions& options = {});
    // Adds a file; adding the same path twice gives two records.
    IsoWriter& addFile(const std::string& path, const QByteArray& data, const IsoFileOptions& options = {});
    // A volume descriptor of this type (its body zero) before the primary one.
    IsoWriter& addDescriptorBeforePrimary(std::uint8_t type);

    IsoImage build() const;

private:
    struct Node {
        QByteArray name; // component as given
        bool isDirectory = false;
        QByteArray data;
        IsoFileOptions file;
        IsoDirectoryOptions dir;
        int parent = -1;
        std::vector<int> children;
    };
    int directoryNode(const std::string& path);
    QByteArray recordNameOf(const Node& node) const;

    std::vector<Node> nodes_;
    QByteArray volumeId_ = "TESTVOL";
    QByteArray systemId_ = "PLAYSTATION";
    std::vector<std::uint8_t> extraDescriptors_;
};

// Raw 2352-byte sectors of a 2048-byte-sector image: sync, address, mode
// byte, for mode 2 an 8-byte form-1 subheader, then the 2048 user bytes at 16
// (mode 1) or 24 (mode 2). Error-correction bytes are left zero: readers of
// the user data never look at them. `mode` is 1 or 2.
QByteArray toRawCd(const QByteArray& iso, int mode);
// The same from file to file, sector by sector.
bool convertToRawCd(const QString& isoPath, const QString& rawPath, int mode, QString* error = nullptr);
// A one-track cue sheet for `binName` in that mode ("MODE1/2352" or "MODE2/2352").
QByteArray rawCdCueSheet(const QString& binName, int mode);

} // namespace testsupport
