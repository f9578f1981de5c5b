/*
 * Turns a disc image into one sorted list of its files and folders. The constructor reads the
 * volume descriptors first, because the directory walk needs the root extent and the volume size
 * found there, and then visits the folders breadth first through a queue. Damage that makes the
 * structure unreliable throws FormatError, while tolerable oddities are collected by warn. find
 * and open work on the finished list, and an opened IsoFileSource reads straight from the image by
 * block offset.
 */
#include "disc/ps2/iso.h"

#include "disc/ps2/bytes.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

namespace ps2 {

namespace {

constexpr std::uint64_t kBlock = 2048;
// Byte 32768: the 16 blocks before it belong to the system area and are not read here.
constexpr std::uint64_t kDescriptorStart = 16 * kBlock;
constexpr int kMaxDescriptors = 64;

// Paths below deep folders with long names run to thousands of bytes, so the
// entry limit alone would let a few megabytes of records hold gigabytes of
// text. The listing's paths, and the warnings, get this much room per entry.
constexpr std::uint64_t kTextBytesPerEntry = 256;

std::uint64_t textBudget(const IsoLimits& limits)
{
    // Tested by division so that the product below cannot wrap. The default of 1000000 entries
    // gives 256000000 bytes.
    if (limits.maxEntries > UINT64_MAX / kTextBytesPerEntry)
        return UINT64_MAX;
    return limits.maxEntries * kTextBytesPerEntry;
}

// Whole 2048-byte blocks needed for `size` bytes, in 64 bits: a size from
// 0xFFFFF801 up must not wrap to 0 blocks.
std::uint64_t blocksFor(std::uint32_t size)
{
    // Rounds up: 0 bytes need 0 blocks, 2048 need 1 and 2049 need 2.
    return (static_cast<std::uint64_t>(size) + kBlock - 1) / kBlock;
}

// Strips the padding of a fixed-width field from its end only; leading and inner spaces stay, and
// a blank field becomes an empty string.
std::string trimIdentifier(const std::uint8_t* data, std::size_t length)
{
    std::size_t end = length;
    while (end > 0 && (data[end - 1] == 0x20 || data[end - 1] == 0x00))
        --end;
    return std::string(reinterpret_cast<const char*>(data), end);
}

// The root's path is kept empty so that a child's path is simply parent + "/" + name; messages
// show it as "/".
std::string shown(const std::string& directory)
{
    return directory.empty() ? std::string("/") : directory;
}

// A folder that has been found but not yet read. Its path has no trailing slash, and the root has
// depth 0.
struct PendingDirectory {
    std::uint32_t extent;
    std::uint32_t size;
    std::uint32_t depth;
    std::string path;
};

} // namespace

IsoFileSource::IsoFileSource(const Source& image, const IsoEntry& entry)
    : image_(&image), path_(entry.path), extent_(entry.extent), size_(entry.size), isDirectory_(entry.isDirectory)
{
}

std::uint64_t IsoFileSource::size() const
{
    return size_;
}

void IsoFileSource::read(std::uint64_t offset, WritableSpan span) const
{
    const std::uint64_t total = size();
    // The offset is tested first, so the subtraction cannot wrap, whereas offset + span.size
    // could. Reading 0 bytes exactly at the end is allowed.
    if (offset > total || span.size > total - offset)
        throw FormatError("read beyond end of ISO file " + path_);
    // The file's data is contiguous, so one offset is enough. It is worked out in 64 bits because
    // extent 0x200000 already starts at 4 GiB.
    image_->read(static_cast<std::uint64_t>(extent_) * kBlock + offset, span);
}

IsoReader::IsoReader(const Source& source, IsoLimits limits) : source_(&source), limits_(limits)
{
    if (source_->size() % kBlock != 0)
        warn("image size is not a multiple of 2048 bytes");
    readVolumeDescriptors();
    scanDirectories();
}

void IsoReader::readVolumeDescriptors()
{
    const std::uint64_t sourceSize = source_->size();
    bool havePrimary = false;
    std::vector<std::uint8_t> block(kBlock);
    for (int i = 0; i < kMaxDescriptors; ++i) {
        const std::uint64_t at = kDescriptorStart + kBlock * static_cast<std::uint64_t>(i);
        if (at > sourceSize || sourceSize - at < kBlock)
            throw FormatError("volume descriptor area truncated");
        source_->read(at, block.data(), kBlock);
        const ByteSpan vd(block.data(), block.size());
        // The signature fills bytes 1 to 5, right after the type byte.
        if (std::string_view(reinterpret_cast<const char*>(block.data()) + 1, 5) != "CD001")
            throw FormatError("missing ISO 9660 signature CD001");
        const std::uint8_t type = vd.readU8(0);
        // Type 255 ends the descriptor set.
        if (type == 255)
            break;
        // Other descriptor types, and any primary one after the first, are passed over.
        if (type != 1 || havePrimary)
            continue;
        havePrimary = true;
        systemId_ = trimIdentifier(block.data() + 8, 32);
        volumeId_ = trimIdentifier(block.data() + 40, 32);
        volumeBlocks_ = vd.readU32le(80);
        // ISO 9660 stores such numbers twice, little-endian and then big-endian. The little-endian
        // copy is the one used; a difference only earns a warning.
        if (vd.readU32be(84) != volumeBlocks_)
            warn("PVD volume size LE/BE mismatch");
        blockSize_ = vd.readU16le(128);
        // The root's directory record is embedded at byte 156, so its extent (+2), size (+10) and
        // flags (+25) fall at 158, 166 and 181. scanDirectories reads the same fields at the same
        // relative offsets.
        rootExtent_ = vd.readU32le(158);
        rootSize_ = vd.readU32le(166);
        if ((vd.readU8(181) & 0x02) == 0)
            throw FormatError("root record is not a directory");
    }
    if (!havePrimary)
        throw FormatError("no primary volume descriptor");
    if (blockSize_ != kBlock)
        throw FormatError("unsupported logical block size");
    const std::uint64_t volumeBytes = static_cast<std::uint64_t>(volumeBlocks_) * kBlock;
    // Fatal, because checkInsideVolume compares extents with the declared volume only. This test
    // is what makes an extent inside the volume also lie inside the image.
    if (volumeBytes > sourceSize)
        throw FormatError("image truncated: volume declares " + std::to_string(volumeBytes) + " bytes, file has "
                          + std::to_string(sourceSize));
    if (volumeBytes < sourceSize)
        warn("image has bytes beyond the declared volume size");
}

// Dot records make no entry, so a volume full of misplaced ones could grow the
// warnings far past the listing; they never outnumber the entry limit, nor
// outgrow the listing's room for text. Once one is dropped, all later ones are.
void IsoReader::warn(std::string text)
{
    const std::uint64_t budget = textBudget(limits_);
    // warningBytes_ never exceeds the budget, so the subtraction cannot wrap.
    if (warnings_.size() >= limits_.maxEntries || text.size() > budget - warningBytes_) {
        // Marks the room as used up, so that a shorter text arriving later is not kept after a
        // longer one was dropped.
        warningBytes_ = budget;
        return;
    }
    warningBytes_ += text.size();
    warnings_.push_back(std::move(text));
}

void IsoReader::checkInsideVolume(std::uint32_t extent, std::uint32_t size, const std::string& what) const
{
    // The first test protects the subtraction. In a volume of 100 blocks, extent 98 with 4096
    // bytes needs 2 blocks and fits, while 4097 bytes need 3 and are refused.
    if (extent > volumeBlocks_ || blocksFor(size) > static_cast<std::uint64_t>(volumeBlocks_ - extent))
        throw FormatError("extent outside volume: " + what);
}

void IsoReader::scanDirectories()
{
    std::deque<PendingDirectory> queue;
    queue.push_back({rootExtent_, rootSize_, 0, std::string()});
    std::unordered_set<std::uint32_t> seen;
    std::vector<std::uint8_t> data;
    // Distinct extents alone do not stop directories that overlap one another
    // from making the walk re-read the same bytes again and again; directories
    // of a sound volume never overlap, so together they fit inside it.
    const std::uint64_t volumeBytes = static_cast<std::uint64_t>(volumeBlocks_) * kBlock;
    std::uint64_t directoryBytes = 0;
    const std::uint64_t pathBudget = textBudget(limits_);
    std::uint64_t pathBytes = 0;

    while (!queue.empty()) {
        // Moved out before pop_front destroys the element; the loop below adds to the same queue.
        const PendingDirectory dir = std::move(queue.front());
        queue.pop_front();
        const std::string where = shown(dir.path);

        if (dir.depth > limits_.maxDepth)
            throw FormatError("directory depth limit exceeded: " + where);
        // Keyed by the first block, so a second folder that shares an extent is refused just like
        // a true loop.
        if (!seen.insert(dir.extent).second)
            throw FormatError("directory loop detected: " + where);
        if (dir.size > limits_.maxDirectoryBytes)
            throw FormatError("directory too large: " + where);
        checkInsideVolume(dir.extent, dir.size, where);
        // Added and tested before the read, so an oversized total stops the walk without reading
        // the folder that crossed the line.
        directoryBytes += dir.size;
        if (directoryBytes > volumeBytes)
            throw FormatError("directory data exceeds volume size: " + where);

        data.resize(dir.size);
        source_->read(static_cast<std::uint64_t>(dir.extent) * kBlock, data.data(), data.size());
        const ByteSpan bytes(data.data(), data.size());

        int dotRecords = 0;
        bool noRegularYet = true;
        std::uint64_t p = 0;
        while (p < bytes.size()) {
            const std::uint8_t length = bytes.readU8(p);
            if (length == 0) {
                // A zero length means this block holds no more records, as none may cross into the
                // next. From p = 2000 this moves to 2048, and from 2048 to 4096, so the walk
                // always advances.
                p = (p / kBlock + 1) * kBlock;
                continue;
            }
            // 33 fixed bytes plus at least one byte of name. This also keeps the fixed-offset
            // reads below within the record.
            if (length < 34)
                throw FormatError("directory record too short in " + where);
            // A record of 48 bytes at 2000 ends at 2047 and is accepted; one of 50 bytes ends at
            // 2049, in the next block, and is refused.
            if (p / kBlock != (p + length - 1) / kBlock)
                throw FormatError("directory record crosses sector boundary in " + where);
            const ByteSpan record = bytes.subSpan(p, length);

            std::uint32_t extent = record.readU32le(2);
            std::uint32_t size = record.readU32le(10);
            if (extent != record.readU32be(6) || size != record.readU32be(14))
                warn("LE/BE mismatch in directory record of " + where);

            const std::uint8_t nameLength = record.readU8(32);
            if (nameLength + 33u > length)
                throw FormatError("record name overflows record in " + where);
            const char* namePtr = reinterpret_cast<const char*>(record.data() + 33);

            // A one-byte name of 0 is the folder itself and 1 is its parent. Queuing either would
            // send the walk back to a folder it has already seen.
            if (nameLength == 1 && (namePtr[0] == 0 || namePtr[0] == 1)) {
                if (!noRegularYet)
                    warn("misplaced '.'/'..' record in " + where);
                ++dotRecords;
                p += length;
                continue;
            }

            const std::uint8_t flags = record.readU8(25);
            // This flag says that the file goes on in a further record, but an IsoEntry can
            // describe only one extent.
            if (flags & 0x80)
                throw FormatError("multi-extent files are not supported: " + where);
            const bool isDirectory = (flags & 0x02) != 0;

            std::string_view name(namePtr, nameLength);
            if (!isDirectory) {
                // Drops the version and then one trailing dot: "FILE.TXT;1" becomes "FILE.TXT" and
                // "README.;1" becomes "README". Folder names are left as they are.
                name = name.substr(0, name.find(';'));
                if (!name.empty() && name.back() == '.')
                    name.remove_suffix(1);
            }
            // Tested after the cleaning, since the cleaned name is what goes into the path.
            if (!isSafeName(name))
                throw FormatError("unsafe file name in " + where);

            std::string path;
            path.reserve(dir.path.size() + 1 + name.size());
            path.append(dir.path).append(1, '/').append(name);
            checkInsideVolume(extent, size, path);
            if (entries_.size() >= limits_.maxEntries)
                throw FormatError("too many directory entries");
            if (path.size() > pathBudget - pathBytes)
                throw FormatError("directory listing too large");
            pathBytes += path.size();
            // Has to come before the entry is stored: this copies path, while the line below moves
            // it away.
            if (isDirectory)
                queue.push_back({extent, size, dir.depth + 1, path});
            entries_.push_back({std::move(path), extent, size, isDirectory});

            noRegularYet = false;
            p += length;
        }
        if (dotRecords != 2)
            warn("directory without exactly two '.'/'..' records: " + where);
    }

    // Stable, so that records with the same cleaned name (two versions of one
    // file) keep their record order and every look-up gives the same answer.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const IsoEntry& a, const IsoEntry& b) { return a.path < b.path; });
}

std::optional<IsoEntry> IsoReader::find(std::string_view path) const
{
    // Upper-cased once here, so the comparison below only has to convert the entry's side.
    std::string key = asciiUpper(path);
    if (key.empty() || key.front() != '/')
        key.insert(key.begin(), '/');
    // A plain scan from the front: the list is sorted by exact bytes, so a binary search that
    // ignores case could miss a match.
    for (const IsoEntry& entry : entries_) {
        // std::equal takes its length from the first range alone, so the sizes must already agree.
        if (entry.path.size() != key.size())
            continue;
        if (std::equal(entry.path.begin(), entry.path.end(), key.begin(),
                       [](char a, char b) { return asciiUpper(a) == b; }))
            return entry;
    }
    return std::nullopt;
}

IsoFileSource IsoReader::open(const IsoEntry& entry) const
{
    if (entry.isDirectory)
        throw FormatError("cannot open a directory as a file: " + entry.path);
    return IsoFileSource(*source_, entry);
}

} // namespace ps2
