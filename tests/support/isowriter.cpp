/*
 * Builds an ISO 9660 volume in memory from a tree of nodes and can wrap such an image in raw CD
 * sectors. The add calls only collect nodes, linked by index with the root at 0. build then
 * settles record order, directory sizes and block numbers in that sequence, since each depends on
 * the one before, and only afterwards writes bytes. The resulting image is a map of byte pieces by
 * offset plus a total size. Later patches change the pieces, while the remembered record offsets
 * and extents stay as they were at build time.
 */
#include "support/isowriter.h"

#include <QFile>

#include <algorithm>
#include <deque>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

namespace {

std::uint64_t roundUp(std::uint64_t n)
{
    // Gives the next multiple of the block size: 0 stays 0, 2048 stays 2048 and 2049 becomes 4096.
    return (n + kIsoBlock - 1) / kIsoBlock * kIsoBlock;
}

void putU16le(char* p, std::uint16_t v)
{
    p[0] = char(v & 0xFF);
    p[1] = char(v >> 8);
}
void putU16be(char* p, std::uint16_t v)
{
    p[0] = char(v >> 8);
    p[1] = char(v & 0xFF);
}
void putU32le(char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}
void putU32be(char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * (3 - i))) & 0xFF);
}
void putBoth16(char* p, std::uint16_t v)
{
    // ISO 9660 stores many numbers twice, little-endian first. 0x0102 becomes 02 01 01 02.
    putU16le(p, v);
    putU16be(p + 2, v);
}
void putBoth32(char* p, std::uint32_t v)
{
    putU32le(p, v);
    putU32be(p + 4, v);
}
void putText(char* p, const QByteArray& text, int width)
{
    // Text fields are padded with spaces, not zeros. Text longer than the field is cut at its
    // width.
    std::fill(p, p + width, ' ');
    std::copy_n(text.constData(), std::min<int>(width, int(text.size())), p);
}

int recordLength(const QByteArray& name)
{
    // 33 fixed bytes come before the name, and the total is made even: a 7-byte name gives 40, an
    // 8-byte name gives 41 and so 42. build places records with this length and directoryRecord
    // allocates it, so both must keep using the same function.
    const int n = 33 + int(name.size());
    return n + (n & 1);
}

// One directory record; the date is fixed so images are reproducible.
QByteArray directoryRecord(const QByteArray& name, std::uint32_t extent, std::uint32_t size, std::uint8_t flags)
{
    QByteArray r(recordLength(name), '\0');
    char* p = r.data();
    p[0] = char(r.size());
    putBoth32(p + 2, extent);
    putBoth32(p + 10, size);
    // The year counts from 1900, so 126 is 2026. The last byte is the zone offset, zero for UTC.
    const char date[7] = {126, 1, 1, 0, 0, 0, 0};
    std::copy_n(date, 7, p + 18);
    p[25] = char(flags);
    putBoth16(p + 28, 1);
    p[32] = char(name.size());
    std::copy_n(name.constData(), name.size(), p + 33);
    return r;
}

void setDescriptorHeader(char* p, std::uint8_t type)
{
    p[0] = char(type);
    std::copy_n("CD001", 5, p + 1);
    p[6] = 1;
}

} // namespace

// ---- IsoImage ----

QByteArray IsoImage::bytes() const
{
    QByteArray out(qsizetype(size_), '\0');
    for (const auto& [offset, data] : pieces_) {
        if (offset >= size_)
            continue;
        // A patch can leave a piece that reaches past the end of the image; only the part inside
        // is copied.
        const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(data.size()), size_ - offset);
        std::copy_n(data.constData(), n, out.data() + offset);
    }
    return out;
}

bool IsoImage::write(const QString& path, QString* error) const
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Setting the full length first makes every range not written below a hole, and gives the file
    // its right size even when it ends in zeros.
    bool ok = fd >= 0 && ::ftruncate(fd, off_t(size_)) == 0;
    for (auto it = pieces_.begin(); ok && it != pieces_.end(); ++it) {
        // Pieces are sorted by offset, so all the following ones lie past the end too.
        if (it->first >= size_)
            break;
        const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(it->second.size()), size_ - it->first);
        std::uint64_t done = 0;
        while (ok && done < n) {
            // pwrite may store less than asked, so the loop goes on from the bytes already done. A
            // result of zero or less ends the whole write as a failure.
            const ssize_t w = ::pwrite(fd, it->second.constData() + done, n - done, off_t(it->first + done));
            ok = w > 0;
            done += ok ? std::uint64_t(w) : 0;
        }
    }
    // Runs after a failed write too, so the descriptor is not leaked. close can itself report a
    // late write error.
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (!ok && error)
        *error = "cannot write image " + path;
    return ok;
}

std::uint64_t IsoImage::recordOffset(const std::string& path) const
{
    return records_.at(path);
}

std::uint32_t IsoImage::extentOf(const std::string& path) const
{
    return extents_.at(path);
}

void IsoImage::patch(std::uint64_t offset, const QByteArray& data)
{
    const std::uint64_t end = offset + std::uint64_t(data.size());
    // upper_bound finds the first piece that starts after the offset. As pieces do not overlap,
    // the one before it is the only piece that can contain the offset.
    auto it = pieces_.upper_bound(offset);
    if (it != pieces_.begin()) {
        auto prev = std::prev(it);
        const std::uint64_t pieceEnd = prev->first + std::uint64_t(prev->second.size());
        if (offset < pieceEnd) {
            if (end > pieceEnd)
                throw std::logic_error("patch runs past written bytes");
            // The piece keeps its length. Non-const data() detaches a shared buffer, so patching
            // one copy of an image leaves other copies alone.
            std::copy_n(data.constData(), data.size(), prev->second.data() + (offset - prev->first));
            return;
        }
    }
    if (it != pieces_.end() && it->first < end)
        throw std::logic_error("patch overlaps written bytes");
    // The image size does not grow here. Bytes patched past the end stay out of bytes() and
    // write() until resize takes them in.
    pieces_[offset] = data;
}

void IsoImage::patchU8(std::uint64_t offset, std::uint8_t value)
{
    patch(offset, QByteArray(1, char(value)));
}
void IsoImage::patchU16le(std::uint64_t offset, std::uint16_t value)
{
    QByteArray b(2, '\0');
    putU16le(b.data(), value);
    patch(offset, b);
}
void IsoImage::patchU32le(std::uint64_t offset, std::uint32_t value)
{
    QByteArray b(4, '\0');
    putU32le(b.data(), value);
    patch(offset, b);
}
void IsoImage::patchU32be(std::uint64_t offset, std::uint32_t value)
{
    QByteArray b(4, '\0');
    putU32be(b.data(), value);
    patch(offset, b);
}

void IsoImage::setRecordExtent(const std::string& path, std::uint32_t value, std::optional<std::uint32_t> bigEndian)
{
    const std::uint64_t at = recordOffset(path);
    // The extent takes bytes 2 to 9 of a record, little-endian half first. Only the record
    // changes: extentOf still gives the block chosen by build, and no data moves.
    patchU32le(at + 2, value);
    patchU32be(at + 6, bigEndian.value_or(value));
}

void IsoImage::setRecordSize(const std::string& path, std::uint32_t value, std::optional<std::uint32_t> bigEndian)
{
    const std::uint64_t at = recordOffset(path);
    patchU32le(at + 10, value);
    patchU32be(at + 14, bigEndian.value_or(value));
}

void IsoImage::setRecordFlags(const std::string& path, std::uint8_t flags)
{
    // Replaces the whole flag byte, so a directory stays one only if the new value includes 0x02.
    patchU8(recordOffset(path) + 25, flags);
}

void IsoImage::setVolumeBlocks(std::uint32_t value, std::optional<std::uint32_t> bigEndian)
{
    patchU32le(kPrimaryDescriptorOffset + 80, value);
    patchU32be(kPrimaryDescriptorOffset + 84, bigEndian.value_or(value));
}

void IsoImage::resize(std::uint64_t newSize)
{
    // Only the length and the pieces change; the volume size in the descriptor and volumeBlocks()
    // keep their values, which gives a truncated or over-long image. Cut bytes are dropped for
    // good, so growing again brings back zeros.
    size_ = newSize;
    for (auto it = pieces_.begin(); it != pieces_.end();) {
        if (it->first >= newSize) {
            it = pieces_.erase(it);
            continue;
        }
        if (it->first + std::uint64_t(it->second.size()) > newSize)
            it->second.truncate(qsizetype(newSize - it->first));
        ++it;
    }
}

// ---- IsoWriter ----

IsoWriter::IsoWriter()
{
    // The root must be node 0: path lookups start there, and build treats that index as the root.
    Node root;
    root.isDirectory = true;
    nodes_.push_back(root);
}

IsoWriter& IsoWriter::setVolumeId(const QByteArray& id)
{
    volumeId_ = id;
    return *this;
}

IsoWriter& IsoWriter::setSystemId(const QByteArray& id)
{
    systemId_ = id;
    return *this;
}

int IsoWriter::directoryNode(const std::string& path)
{
    // Walks the path one component at a time and creates what is missing. Empty components are
    // skipped, so "/A//B/" and "A/B" reach the same node, and an empty path gives the root.
    int current = 0;
    std::size_t pos = 0;
    while (pos < path.size()) {
        if (path[pos] == '/') {
            ++pos;
            continue;
        }
        const std::size_t next = std::min(path.find('/', pos), path.size());
        const QByteArray name = QByteArray::fromStdString(path.substr(pos, next - pos));
        pos = next;
        int found = -1;
        // Only directories match, so a file of the same name does not stand in for a folder.
        for (int child : nodes_[current].children)
            if (nodes_[child].isDirectory && nodes_[child].name == name)
                found = child;
        if (found < 0) {
            Node dir;
            dir.name = name;
            dir.isDirectory = true;
            dir.parent = current;
            // Links are indexes because push_back may move the nodes, which would break pointers
            // and references.
            found = int(nodes_.size());
            nodes_.push_back(dir);
            nodes_[current].children.push_back(found);
        }
        current = found;
    }
    return current;
}

IsoWriter& IsoWriter::addDirectory(const std::string& path, const IsoDirectoryOptions& options)
{
    // Options are replaced as a whole, not merged with those set earlier. The path "/" reaches the
    // root's own options.
    nodes_[directoryNode(path)].dir = options;
    return *this;
}

IsoWriter& IsoWriter::addFile(const std::string& path, const QByteArray& data, const IsoFileOptions& options)
{
    const std::size_t slash = path.rfind('/');
    // "/DATA/MOVIE.PSS" splits into folder "/DATA" and name "MOVIE.PSS"; a path without a slash
    // goes into the root. No check is made for an existing name, which is how duplicates arise.
    const int parent = directoryNode(slash == std::string::npos ? std::string() : path.substr(0, slash));
    Node file;
    file.name = QByteArray::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
    file.data = data;
    file.file = options;
    file.parent = parent;
    nodes_.push_back(file);
    nodes_[parent].children.push_back(int(nodes_.size()) - 1);
    return *this;
}

IsoWriter& IsoWriter::addDescriptorBeforePrimary(std::uint8_t type)
{
    extraDescriptors_.push_back(type);
    return *this;
}

QByteArray IsoWriter::recordNameOf(const Node& node) const
{
    // A given record name changes only what is written to the image. Lookups by path still use the
    // component passed to the add call.
    if (node.isDirectory)
        return node.dir.recordName.isEmpty() ? node.name : node.dir.recordName;
    return node.file.recordName.isEmpty() ? node.name + ";1" : node.file.recordName;
}

IsoImage IsoWriter::build() const
{
    const std::size_t count = nodes_.size();
    // Records of each directory in name order (stable: duplicates keep theirs).
    std::vector<std::vector<int>> ordered(count);
    for (std::size_t i = 0; i < count; ++i) {
        ordered[i] = nodes_[i].children;
        // Sorting uses the written names, ";1" included, so an overriding record name also moves
        // the record.
        std::stable_sort(ordered[i].begin(), ordered[i].end(),
                         [&](int a, int b) { return recordNameOf(nodes_[a]) < recordNameOf(nodes_[b]); });
    }

    // Directories breadth first: the order of the path table and of their data.
    std::vector<int> dirs;
    std::vector<std::string> paths(count);
    std::deque<int> queue{0};
    while (!queue.empty()) {
        const int d = queue.front();
        queue.pop_front();
        dirs.push_back(d);
        for (int c : ordered[d]) {
            // The root's path is empty, so its children become "/NAME" whether or not the caller
            // gave a leading slash.
            paths[c] = paths[d] + "/" + nodes_[c].name.toStdString();
            if (nodes_[c].isDirectory)
                queue.push_back(c);
        }
    }

    // Each directory's record sequence, with positions, before extents are known.
    struct Slot {
        int node; // -1 ".", -2 ".."
        std::uint64_t at;
    };
    std::vector<std::vector<Slot>> placed(count);
    std::vector<std::uint32_t> dirSize(count, 0);
    for (int d : dirs) {
        const Node& dir = nodes_[d];
        std::vector<int> seq;
        if (dir.dir.dotRecords && !dir.dir.dotsLast)
            seq = {-1, -2};
        seq.insert(seq.end(), ordered[d].begin(), ordered[d].end());
        if (dir.dir.dotRecords && dir.dir.dotsLast) {
            seq.push_back(-1);
            seq.push_back(-2);
        }
        std::uint64_t pos = 0;
        for (int n : seq) {
            // A dot record has a one-byte name, hence 33 + 1 = 34 bytes.
            const int len = n < 0 ? 34 : recordLength(recordNameOf(nodes_[n]));
            // A record that would cross a block boundary moves to the next block: at position 2030
            // a 40-byte record would end at 2070, so it starts at 2048 and the gap stays zero.
            // Packed directories skip this step.
            if (!dir.dir.packed && pos % kIsoBlock + std::uint64_t(len) > kIsoBlock)
                pos = roundUp(pos);
            placed[d].push_back({n, pos});
            pos += std::uint64_t(len);
        }
        dirSize[d] = std::uint32_t(std::max<std::uint64_t>(roundUp(pos), kIsoBlock)); // never shares a block
    }

    // Path table (little-endian copy; the big-endian one mirrors it).
    std::vector<int> dirNumber(count, 0);
    // Path table numbers start at 1. Breadth-first order puts each parent before its children, so
    // parents have the lower numbers.
    for (std::size_t i = 0; i < dirs.size(); ++i)
        dirNumber[dirs[i]] = int(i) + 1;
    std::uint32_t pathTableSize = 0;
    for (int d : dirs) {
        const int nameLen = d == 0 ? 1 : int(recordNameOf(nodes_[d]).size());
        // An entry is 8 bytes plus the name, padded to an even length: 10 for the root, 12 for
        // "DATA". The loop that writes the tables must advance by the same amounts.
        pathTableSize += std::uint32_t(8 + nameLen + (nameLen & 1));
    }

    // Blocks.
    const std::uint32_t primaryBlock = 16 + std::uint32_t(extraDescriptors_.size());
    const std::uint32_t pathTableBlocks = std::uint32_t(roundUp(pathTableSize) / kIsoBlock);
    // The block between the primary descriptor and this table holds the terminator. With no extra
    // descriptors and a table of one block, the order is primary 16, terminator 17, tables 18 and
    // 19, root directory 20.
    const std::uint32_t lTable = primaryBlock + 2;
    const std::uint32_t mTable = lTable + pathTableBlocks;
    std::uint32_t next = mTable + pathTableBlocks;
    std::vector<std::uint32_t> extent(count, 0);
    for (int d : dirs) {
        extent[d] = next;
        next += std::uint32_t(dirSize[d] / kIsoBlock);
    }
    const std::uint32_t headBlocks = next;
    std::uint64_t volumeEnd = next;
    for (std::size_t i = 0; i < count; ++i) {
        const Node& n = nodes_[i];
        if (n.isDirectory)
            continue;
        // Space is reserved for the larger of real and declared size: 100 bytes declared as 10000
        // take 5 blocks, and the rest reads as zeros. An empty file takes none, so the next file
        // may get the same block number.
        const std::uint64_t bytes = std::max<std::uint64_t>(std::uint64_t(n.data.size()), n.file.size.value_or(0));
        if (n.file.extent) {
            // A fixed extent does not advance the next free block, so files added later still
            // follow the directories closely.
            extent[i] = *n.file.extent;
        } else {
            extent[i] = next;
            next += std::uint32_t(roundUp(bytes) / kIsoBlock);
        }
        // A file placed far out stretches the volume to its end, with no bytes stored for the gap.
        volumeEnd = std::max<std::uint64_t>(volumeEnd, extent[i] + roundUp(bytes) / kIsoBlock);
    }
    volumeEnd = std::max<std::uint64_t>(volumeEnd, next);

    IsoImage image;
    image.volumeBlocks_ = std::uint32_t(volumeEnd);
    image.size_ = volumeEnd * kIsoBlock;
    // One buffer covers everything before the file data, from the system area to the last
    // directory. File contents become separate pieces, which keeps distant ones cheap.
    QByteArray head(qsizetype(headBlocks * kIsoBlock), '\0');
    char* h = head.data();

    for (std::size_t i = 0; i < extraDescriptors_.size(); ++i)
        setDescriptorHeader(h + IsoImage::descriptorOffset(int(i)), extraDescriptors_[i]);
    char* pvd = h + std::uint64_t(primaryBlock) * kIsoBlock;
    setDescriptorHeader(pvd, 1);
    putText(pvd + 8, systemId_, 32);
    putText(pvd + 40, volumeId_, 32);
    putBoth32(pvd + 80, image.volumeBlocks_);
    putBoth16(pvd + 120, 1);
    putBoth16(pvd + 124, 1);
    putBoth16(pvd + 128, std::uint16_t(kIsoBlock));
    putBoth32(pvd + 132, pathTableSize);
    putU32le(pvd + 140, lTable);
    putU32be(pvd + 148, mTable);
    // The root has no parent record, so the descriptor carries a copy. Its name is a single zero
    // byte, and 0x02 marks a directory.
    const QByteArray rootRecord = directoryRecord(QByteArray(1, '\0'), extent[0], dirSize[0], 0x02);
    std::copy_n(rootRecord.constData(), 34, pvd + 156);
    for (int off : {190, 318, 446, 574})
        putText(pvd + off, QByteArray(), 128);
    for (int off : {702, 739, 776})
        putText(pvd + off, QByteArray(), 37);
    // Sixteen '0' digits followed by a zero byte mean that the date is not specified. That 17th
    // byte is already zero from the buffer.
    for (int off : {813, 830, 847, 864})
        std::fill(pvd + off, pvd + off + 16, '0');
    pvd[881] = 1;
    setDescriptorHeader(pvd + kIsoBlock, 255);

    char* lt = h + std::uint64_t(lTable) * kIsoBlock;
    char* mt = h + std::uint64_t(mTable) * kIsoBlock;
    std::uint32_t pt = 0;
    for (int d : dirs) {
        const QByteArray name = d == 0 ? QByteArray(1, '\0') : recordNameOf(nodes_[d]);
        // The root names itself as parent, number 1.
        const auto parentNo = std::uint16_t(d == 0 ? 1 : dirNumber[nodes_[d].parent]);
        // Both tables hold the same entries at the same offsets; only the byte order of the
        // numbers differs.
        for (char* t : {lt, mt}) {
            t[pt] = char(name.size());
            std::copy_n(name.constData(), name.size(), t + pt + 8);
        }
        putU32le(lt + pt + 2, extent[d]);
        putU16le(lt + pt + 6, parentNo);
        putU32be(mt + pt + 2, extent[d]);
        putU16be(mt + pt + 6, parentNo);
        pt += std::uint32_t(8 + name.size() + (name.size() & 1));
    }

    // "/" means the copy inside the descriptor, so patching it leaves the root directory's own "."
    // record unchanged.
    image.records_["/"] = kPrimaryDescriptorOffset + std::uint64_t(extraDescriptors_.size()) * kIsoBlock + 156;
    image.extents_["/"] = extent[0];
    for (int d : dirs) {
        const std::uint64_t base = std::uint64_t(extent[d]) * kIsoBlock;
        for (const Slot& s : placed[d]) {
            QByteArray rec;
            if (s.node == -1) {
                rec = directoryRecord(QByteArray(1, '\0'), extent[d], dirSize[d], 0x02);
            } else if (s.node == -2) {
                // The root's ".." points back to the root.
                const int p = d == 0 ? 0 : nodes_[d].parent;
                rec = directoryRecord(QByteArray(1, '\1'), extent[p], dirSize[p], 0x02);
            } else {
                const Node& n = nodes_[s.node];
                // The declared size wins over the real one here, so a record can promise more or
                // less than the data holds.
                const std::uint32_t size =
                    n.isDirectory ? dirSize[s.node] : n.file.size.value_or(std::uint32_t(n.data.size()));
                const std::uint8_t flags = std::uint8_t((n.isDirectory ? 0x02 : 0x00) | n.file.extraFlags);
                rec = directoryRecord(recordNameOf(n), extent[s.node], size, flags);
                // emplace keeps the first entry for a path, so a later duplicate is written to the
                // image but cannot be looked up.
                image.records_.emplace(paths[s.node], base + s.at);
                image.extents_.emplace(paths[s.node], extent[s.node]);
            }
            std::copy_n(rec.constData(), rec.size(), h + base + s.at);
        }
    }
    // Must be in place before the file data, so that patch can check each file against it.
    image.pieces_[0] = head;

    for (std::size_t i = 0; i < count; ++i) {
        const Node& n = nodes_[i];
        // A file with a fixed extent may land on bytes already written. If it lies wholly inside
        // one piece it overwrites them; if it overlaps only partly, patch throws std::logic_error
        // and build fails.
        if (!n.isDirectory && !n.data.isEmpty())
            image.patch(std::uint64_t(extent[i]) * kIsoBlock, n.data);
    }
    return image;
}

// ---- raw CD sectors ----

namespace {

constexpr int kRawSector = 2352;

std::uint8_t bcd(int v)
{
    // Each decimal digit takes four bits, so 59 becomes 0x59. Values must stay within 0 to 99.
    return std::uint8_t(((v / 10) << 4) | (v % 10));
}

void rawSector(char* out, const char* user, std::uint64_t lba, int mode)
{
    std::fill(out, out + kRawSector, '\0');
    // The sync pattern is a zero byte, ten 0xFF bytes and another zero byte; the fill above
    // supplies both zeros.
    std::fill(out + 1, out + 11, char(0xFF));
    // The address is minute, second and frame at 75 frames a second. Sector 0 becomes 150, written
    // 00:02:00, and sector 16 becomes 00:02:16.
    const std::uint64_t address = lba + 150; // two seconds of lead-in
    out[12] = char(bcd(int(address / (75 * 60))));
    out[13] = char(bcd(int(address / 75 % 60)));
    out[14] = char(bcd(int(address % 75)));
    out[15] = char(mode);
    int data = 16;
    if (mode == 2) {
        const char sub[4] = {0, 0, 0x08, 0}; // file, channel, submode "data", coding
        std::copy_n(sub, 4, out + 16);
        // The format carries the subheader twice, which moves the user data from byte 16 to byte
        // 24.
        std::copy_n(sub, 4, out + 20);
        data = 24;
    }
    std::copy_n(user, kIsoBlock, out + data);
}

} // namespace

QByteArray toRawCd(const QByteArray& iso, int mode)
{
    // A partial last block still gets a full sector: 5000 bytes make 3 sectors, 7056 bytes in all.
    // Empty input gives empty output.
    const std::uint64_t sectors = roundUp(std::uint64_t(iso.size())) / kIsoBlock;
    QByteArray out(qsizetype(sectors * kRawSector), '\0');
    QByteArray user(qsizetype(kIsoBlock), '\0');
    for (std::uint64_t s = 0; s < sectors; ++s) {
        user.fill('\0');
        const std::uint64_t n = std::min<std::uint64_t>(kIsoBlock, std::uint64_t(iso.size()) - s * kIsoBlock);
        std::copy_n(iso.constData() + s * kIsoBlock, n, user.data());
        rawSector(out.data() + s * kRawSector, user.constData(), s, mode);
    }
    return out;
}

bool convertToRawCd(const QString& isoPath, const QString& rawPath, int mode, QString* error)
{
    QFile in(isoPath);
    QFile out(rawPath);
    // Opening the output truncates it. The input is tried first, so a missing source leaves an
    // existing output file untouched.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = "cannot open " + isoPath + " or " + rawPath;
        return false;
    }
    QByteArray user(qsizetype(kIsoBlock), '\0');
    QByteArray raw(kRawSector, '\0');
    for (std::uint64_t s = 0;; ++s) {
        // Without this, a short last read would leave bytes of the previous sector behind the new
        // ones.
        user.fill('\0');
        const qint64 n = in.read(user.data(), qint64(kIsoBlock));
        if (n < 0 || (n == 0 && in.atEnd()))
            break;
        rawSector(raw.data(), user.constData(), s, mode);
        if (out.write(raw) != raw.size()) {
            if (error)
                *error = "cannot write " + rawPath;
            return false;
        }
    }
    return true;
}

QByteArray rawCdCueSheet(const QString& binName, int mode)
{
    // The index counts from the start of the file, so it is zero although the first sector header
    // says 00:02:00.
    return "FILE \"" + binName.toUtf8() + "\" BINARY\n  TRACK 01 MODE" + QByteArray::number(mode)
        + "/2352\n    INDEX 01 00:00:00\n";
}

} // namespace testsupport
