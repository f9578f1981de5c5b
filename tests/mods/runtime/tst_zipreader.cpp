// The ZIP reader: archives written by Info-ZIP zip and Python's zipfile read
// back byte for byte, and hand-built archives that reach each refusal without
// crashing or allocating more than the archive justifies.
#include "mods/runtime/zipreader.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/allocations.h"
#include "support/files.h"
#include "support/isotools.h"
#include "support/zlibref.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

// Appends the low 16 bits, low byte first, as ZIP stores its numbers. Higher bits are dropped
// silently, so a name length or count too large for its field wraps instead of failing.
void put16(Bytes& b, std::uint32_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
// Low half first, which makes the signature 0x04034b50 come out as the bytes 50 4B 03 04, the "PK"
// mark at the start of a local header.
void put32(Bytes& b, std::uint32_t v)
{
    put16(b, v & 0xFFFFu);
    put16(b, v >> 16);
}
void put64(Bytes& b, std::uint64_t v)
{
    put32(b, std::uint32_t(v));
    put32(b, std::uint32_t(v >> 32));
}
// The seed 0 is zlib's starting value, and empty content also gives 0, which is the right CRC for
// folders and empty files.
std::uint32_t crcOf(const Bytes& data)
{
    return std::uint32_t(::crc32(0, data.data(), uInt(data.size())));
}

// The terminating NUL is not copied, and text with an embedded NUL would be cut there. The name
// test that needs one therefore builds a std::string with an explicit length.
Bytes bytesOf(const char* text)
{
    return Bytes(text, text + std::strlen(text));
}

// One entry of a hand-built archive; every field can be bent to make a
// fault.
struct FakeEntry {
    // Lets entries be written inline as {name, content, deflated}. The faults are then set on a
    // named entry before it is pushed.
    FakeEntry(std::string n, Bytes c, bool d = false) : name(std::move(n)), content(std::move(c)), deflated(d) {}
    std::string name;
    Bytes content; // the uncompressed bytes
    bool deflated = false;
    // The "not set" value lies outside the 16-bit field, so 0 and every other method that can be
    // stored remain available as overrides.
    std::uint32_t method = 0xFFFFFFFF; // stored value; default from `deflated`
    // Written to both the local header and the central record. Bit 0 declares encryption; the data
    // itself stays in clear.
    std::uint32_t flags = 0;
    // These overrides are signed 64-bit so that the whole 32-bit range, 0 and 0xFFFFFFFF included,
    // stays distinct from the -1 that means "use the real value".
    std::int64_t crc = -1;   // default: real CRC
    std::int64_t csize = -1; // default: real compressed size
    std::int64_t usize = -1; // default: real size
    // Goes into the central record alone; the local header is written with an extra length of 0.
    Bytes centralExtra;
    bool zip64Sizes = false; // sizes 0xFFFFFFFF with the real ones in a ZIP64 field
    bool brokenLocalSignature = false;
    // Changes just the offset in the central record. The entry's own local header is still
    // appended at its natural place, where no record then points at it.
    std::int64_t localOffset = -1;
};

// Describes a whole archive as plain values that can be copied and bent one at a time. A default
// instance builds the smallest archive: a 22-byte end record and nothing else.
struct FakeArchive {
    std::vector<FakeEntry> entries;
    // Goes into both count fields, the entries on this disk and the total, while the records
    // actually written stay the same.
    std::int64_t totalEntries = -1; // default: entries.size()
    std::string comment;
    std::uint32_t commentLengthField = 0xFFFFFFFF; // default: comment length
    Bytes trailing;
    // With zip64End set this moves to the ZIP64 record and the classic end record says 0, so a
    // refusal has to come from reading the ZIP64 one.
    std::uint32_t diskNumber = 0;
    bool zip64End = false;
    // Replaces the total alone; the neighbouring count for this disk keeps the value taken from
    // totalEntries or the entry list.
    std::uint64_t zip64Total = 0xFFFFFFFFFFFFFFFFull; // default: real count
    std::uint64_t zip64DirSize = 0xFFFFFFFFFFFFFFFFull;
    // Counted in the directory size that build() declares, so the padding belongs to the directory
    // as far as a reader can tell.
    Bytes directoryPadding; // bytes added after the central records

    // Writes local headers with their data, the central directory, the optional ZIP64 record and
    // locator, the end record, its comment and then the trailing bytes. Central records are
    // gathered in a second buffer because each needs an offset known only once the entries before
    // it are laid out.
    Bytes build() const
    {
        Bytes out;
        Bytes central;
        for (const FakeEntry& e : entries) {
            // The bytes stored depend on `deflated` and the content alone. Overriding method, CRC
            // or sizes makes the headers lie about the data without altering it.
            const Bytes stored = e.deflated ? qvrl::test::zlibDeflate(e.content) : e.content;
            const std::uint32_t method = e.method != 0xFFFFFFFF ? e.method : (e.deflated ? 8u : 0u);
            const std::uint32_t crc = e.crc >= 0 ? std::uint32_t(e.crc) : crcOf(e.content);
            const std::uint64_t csize = e.csize >= 0 ? std::uint64_t(e.csize) : stored.size();
            const std::uint64_t usize = e.usize >= 0 ? std::uint64_t(e.usize) : e.content.size();
            // Must be read before the header is appended: at this point the end of `out` is where
            // this entry's header will start.
            const std::uint64_t offset = e.localOffset >= 0 ? std::uint64_t(e.localOffset) : out.size();

            put32(out, e.brokenLocalSignature ? 0x04034b51u : 0x04034b50u);
            put16(out, 20);
            put16(out, e.flags);
            put16(out, method);
            // Modification time and date, two 16-bit fields written as one zero.
            put32(out, 0);
            put32(out, crc);
            put32(out, std::uint32_t(csize));
            put32(out, std::uint32_t(usize));
            put16(out, std::uint32_t(e.name.size()));
            put16(out, 0);
            out.insert(out.end(), e.name.begin(), e.name.end());
            out.insert(out.end(), stored.begin(), stored.end());

            Bytes extra = e.centralExtra;
            // The ZIP64 field has id 1 and 16 bytes of data: uncompressed size first, then
            // compressed. The order is fixed by the format and is the reverse of the 32-bit
            // fields, where the compressed size comes first. The local header keeps the real
            // sizes.
            if (e.zip64Sizes) {
                put16(extra, 1);
                put16(extra, 16);
                put64(extra, usize);
                put64(extra, csize);
            }
            put32(central, 0x02014b50u);
            put16(central, 20);
            put16(central, 20);
            put16(central, e.flags);
            put16(central, method);
            put32(central, 0);
            put32(central, crc);
            put32(central, e.zip64Sizes ? 0xFFFFFFFFu : std::uint32_t(csize));
            put32(central, e.zip64Sizes ? 0xFFFFFFFFu : std::uint32_t(usize));
            put16(central, std::uint32_t(e.name.size()));
            put16(central, std::uint32_t(extra.size()));
            // Comment length, starting disk and internal attributes, then 32 bits of external
            // attributes. With the offset that follows, the fixed part of a central record is 46
            // bytes, the figure the directory size cases below count with.
            put16(central, 0);
            put16(central, 0);
            put16(central, 0);
            put32(central, 0);
            put32(central, std::uint32_t(offset));
            central.insert(central.end(), e.name.begin(), e.name.end());
            central.insert(central.end(), extra.begin(), extra.end());
        }
        central.insert(central.end(), directoryPadding.begin(), directoryPadding.end());
        // Taken before the directory is appended, so it is the directory's start; both end records
        // use it.
        const std::uint64_t dirOffset = out.size();
        out.insert(out.end(), central.begin(), central.end());
        const std::uint64_t count = totalEntries >= 0 ? std::uint64_t(totalEntries) : entries.size();

        if (zip64End) {
            const std::uint64_t recordOffset = out.size();
            put32(out, 0x06064b50u);
            // The record's size leaves out its own signature and this size field: 56 bytes in all,
            // less 4 and 8, gives 44.
            put64(out, 44);
            put16(out, 45);
            put16(out, 45);
            put32(out, diskNumber);
            put32(out, 0);
            put64(out, count);
            put64(out, zip64Total != 0xFFFFFFFFFFFFFFFFull ? zip64Total : count);
            put64(out, zip64DirSize != 0xFFFFFFFFFFFFFFFFull ? zip64DirSize : central.size());
            put64(out, dirOffset);
            // The 20-byte locator sits directly before the classic end record and gives the
            // position of the ZIP64 record, so that a reader working back from the end can find
            // it.
            put32(out, 0x07064b50u);
            put32(out, 0);
            put64(out, recordOffset);
            put32(out, 1);
        }
        put32(out, 0x06054b50u);
        put16(out, zip64End ? 0 : diskNumber);
        put16(out, 0);
        // Saturated fields tell the reader that the real count, size and offset are in the ZIP64
        // record.
        put16(out, zip64End ? 0xFFFFu : std::uint32_t(count));
        put16(out, zip64End ? 0xFFFFu : std::uint32_t(count));
        put32(out, zip64End ? 0xFFFFFFFFu : std::uint32_t(central.size()));
        put32(out, zip64End ? 0xFFFFFFFFu : std::uint32_t(dirOffset));
        put16(out, commentLengthField != 0xFFFFFFFF ? commentLengthField : std::uint32_t(comment.size()));
        out.insert(out.end(), comment.begin(), comment.end());
        out.insert(out.end(), trailing.begin(), trailing.end());
        return out;
    }
};

// Ties a memory reader to a scope. The reader keeps a pointer to the caller's bytes, so those must
// outlive this object; tests declare them first. Closing also runs after a failed open, which
// works because a refusal leaves the reader all zero. Copying is disabled since two copies would
// close the same reader.
struct Opened {
    ZipReader reader{};
    int ok = 0;
    explicit Opened(const Bytes& bytes) { ok = zip_open_memory(&reader, bytes.data(), bytes.size()); }
    ~Opened() { zip_close(&reader); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

// Compares raw bytes, so a leftover pointer or length fails it even when the entry count is 0.
// Used to check that a refused open and a close leave nothing behind.
bool isZero(const ZipReader& r)
{
    static const ZipReader zero{};
    return std::memcmp(&r, &zero, sizeof r) == 0;
}

// Extracts an entry into bytes; false when the reader refuses.
bool extract(const ZipReader& r, std::uint32_t index, Bytes& out, std::uint64_t limit = 1u << 30)
{
    void* p = zip_extract(&r, index, limit);
    if (!p)
        return false;
    const std::uint8_t* b = static_cast<const std::uint8_t*>(p);
    // The length comes from the entry table, as zip_extract returns just a pointer. The table is
    // read after the null check, so an index past the end is refused by the reader before it is
    // used here.
    out.assign(b, b + r.entries[index].size);
    // The buffer belongs to the caller and is released with free(), not delete.
    std::free(p);
    return true;
}

// The same seed gives the same bytes on every run and platform, since the generator's sequence is
// set by the standard. Such noise hardly compresses, which exercises deflate differently from the
// repeated text below.
Bytes randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = std::uint8_t(rng());
    return b;
}

// Repeats one line and cuts the result to exactly n bytes. Two calls with the same n are equal, so
// a test can rebuild the expected content instead of keeping it. The repetition makes it compress
// strongly.
Bytes textBytes(size_t n)
{
    Bytes b;
    while (b.size() < n) {
        const char* line = "texture 0123456789abcdef replaces the title screen; \"enabled_by_default\": true\n";
        b.insert(b.end(), line, line + std::strlen(line));
    }
    b.resize(n);
    return b;
}

} // namespace

// The archives made by external tools are all compared with one source tree, prepared once in
// initTestCase. The remaining tests build their archives in memory with FakeArchive and use the
// tree not at all.
class TestZipReader : public QObject {
    Q_OBJECT

    QTemporaryDir tree_;
    // relative path -> content; folders end with "/"
    std::map<std::string, Bytes> files_;

    Bytes readAll(const QString& path)
    {
        // A file that cannot be opened gives the same empty result as an empty one, so
        // checkArchive rejects empty bytes before going on.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray a = f.readAll();
        return Bytes(a.begin(), a.end());
    }

    // Every file of the tree is listed; those stored or deflated without
    // encryption come back whole, the others are refused; folders are listed
    // as such and never extracted.
    void checkAgainstTree(const ZipReader& r)
    {
        // The comparison runs both ways: the loop rejects names the tree does not have, and the
        // final pass over files_ finds names the archive lost.
        std::map<std::string, bool> seen;
        for (std::uint32_t i = 0; i < r.count; ++i) {
            const ZipEntry& e = r.entries[i];
            const std::string name = e.name;
            // A failed check here leaves this helper, not the test that called it; the failure is
            // still recorded. It also has to precede name.back(), which needs a name that is not
            // empty, and no key of files_ is.
            QVERIFY2(files_.count(name), name.c_str());
            seen[name] = true;
            QCOMPARE(bool(e.is_dir), name.back() == '/');
            if (e.is_dir) {
                QVERIFY(zip_extract(&r, i, 1u << 30) == nullptr);
                continue;
            }
            const Bytes& want = files_.at(name);
            QCOMPARE(e.size, std::uint32_t(want.size()));
            Bytes got;
            // Catches bzip2 (12) as well as encrypted deflate, because the reader adds
            // ZIP_METHOD_ENCRYPTED to the 8. The size was compared just before, so even entries
            // that cannot be read must list it correctly.
            if (e.method != 0 && e.method != 8) {
                QVERIFY2(!extract(r, i, got), name.c_str());
                continue;
            }
            QVERIFY2(extract(r, i, got), name.c_str());
            QVERIFY2(got == want, name.c_str());
        }
        for (const auto& f : files_)
            QVERIFY2(seen.count(f.first), f.first.c_str());
    }

    // The value for a missing name matches no method the tests expect, so an absent entry shows up
    // as a failed comparison.
    std::uint32_t methodOf(const ZipReader& r, const char* name)
    {
        for (std::uint32_t i = 0; i < r.count; ++i)
            if (std::strcmp(r.entries[i].name, name) == 0)
                return r.entries[i].method;
        return 0xFFFFFFFFu;
    }

    // Opens the archive from memory and from its file; both give the same.
    void checkArchive(const QString& path, std::uint32_t method)
    {
        const Bytes bytes = readAll(path);
        QVERIFY(!bytes.empty());
        Opened mem(bytes);
        QVERIFY(mem.ok);
        checkAgainstTree(mem.reader);
        // texte.txt is the probe because it is large and repetitive. Zip stores data that does not
        // shrink, so the noise or the empty file might not show the requested method.
        QCOMPARE(methodOf(mem.reader, "texte.txt"), method);

        ZipReader file{};
        QVERIFY(zip_open_file(&file, path.toUtf8().constData()));
        // A null data pointer marks a reader working from a file; it keeps the path instead.
        QVERIFY(file.data == nullptr);
        QCOMPARE(QString::fromUtf8(file.path), path);
        QCOMPARE(file.count, mem.reader.count);
        checkAgainstTree(file);
        zip_close(&file);
        QVERIFY(isZero(file));
    }

private slots:
    // Runs once before the other tests. The tree covers compressible text, noise, an empty file,
    // nested folders and a name outside ASCII.
    void initTestCase()
    {
        QVERIFY(tree_.isValid());
        files_["texte.txt"] = textBytes(300000);
        files_["bruit.bin"] = randomBytes(70000, 5);
        files_["vide.txt"] = {};
        files_["dossier/"] = {};
        files_["dossier/sous/"] = {};
        files_["dossier/sous/mod.json"] = bytesOf("{\"format\": 1, \"id\": \"demo\"}\n");
        files_["données/é.txt"] = bytesOf("accents\n");
        // The map's sorted order puts a folder before its content. The QFile closes at the end of
        // each round, so everything is on disk before a tool reads it.
        for (const auto& [name, content] : files_) {
            const QString path = tree_.filePath(QString::fromStdString(name));
            if (name.back() == '/') {
                QVERIFY(QDir().mkpath(path));
                continue;
            }
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(reinterpret_cast<const char*>(content.data()), qint64(content.size()));
        }
        // This folder was created as the parent of é.txt rather than from an entry of its own. The
        // archives list it, so it has to be known to checkAgainstTree, which rejects unknown
        // names.
        files_["données/"] = {};
    }

    void infoZipArchives_data()
    {
        // Each row gives zip's extra options and the method expected for texte.txt. "-fz" forces
        // ZIP64 structures on small files, so that path is tested without gigabytes of data.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("method");
        QTest::newRow("deflated") << QStringList{"-9"} << 8;
        QTest::newRow("stored") << QStringList{"-0"} << 0;
        QTest::newRow("zip64") << QStringList{"-fz"} << 8;
        QTest::newRow("encrypted") << QStringList{"-P", "secret"} << int(8 | ZIP_METHOD_ENCRYPTED);
        QTest::newRow("bzip2") << QStringList{"-Z", "bzip2"} << 12;
    }
    void infoZipArchives()
    {
        QFETCH(QStringList, options);
        QFETCH(int, method);
        QVRL_SKIP_WITHOUT_TOOL("zip", "zip");
        QTemporaryDir out;
        const QString archive = out.filePath("archive.zip");
        QString error;
        // The tool runs inside the tree and is given ".", so the stored names are relative and
        // match the keys of files_. "-X" leaves out extra file attributes.
        QVERIFY2(testsupport::runTool("zip", QStringList{"-q", "-r", "-X"} + options + QStringList{archive, "."},
                                      nullptr, &error, 60000, tree_.path()),
                 qPrintable(error));
        checkArchive(archive, std::uint32_t(method));
    }

    void pythonArchives_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("method");
        QTest::newRow("deflated") << "deflated" << 8;
        QTest::newRow("stored") << "stored" << 0;
        QTest::newRow("zip64 local records") << "zip64" << 8;
        QTest::newRow("bzip2") << "bzip2" << 12;
    }
    void pythonArchives()
    {
        QFETCH(QString, mode);
        QFETCH(int, method);
        QVRL_SKIP_WITHOUT_TOOL("python3", "python3");
        const QString python = QStandardPaths::findExecutable("python3");
        // Run with "-c", so argv[1] is the archive and argv[2] the mode. Folders are written
        // explicitly, with a trailing slash, because zipfile adds no entry for a file's parents.
        // In zip64 mode force_zip64 puts ZIP64 fields in the local headers, which FakeArchive does
        // not do.
        static const char* script = R"(
import os, sys, zipfile
out, mode = sys.argv[1], sys.argv[2]
comp = {'stored': zipfile.ZIP_STORED, 'bzip2': zipfile.ZIP_BZIP2}.get(mode, zipfile.ZIP_DEFLATED)
with zipfile.ZipFile(out, 'w', comp) as z:
    for root, dirs, files in sorted(os.walk('.')):
        for d in sorted(dirs):
            z.writestr(os.path.relpath(os.path.join(root, d), '.') + '/', b'')
        for f in sorted(files):
            rel = os.path.relpath(os.path.join(root, f), '.')
            data = open(rel, 'rb').read()
            if mode == 'zip64':
                with z.open(rel, 'w', force_zip64=True) as w:
                    w.write(data)
            else:
                z.writestr(rel, data)
)";
        QTemporaryDir out;
        const QString archive = out.filePath("archive.zip");
        QString error;
        QVERIFY2(testsupport::runTool(python, QStringList{"-c", script, archive, mode}, nullptr, &error, 60000,
                                      tree_.path()),
                 qPrintable(error));
        checkArchive(archive, std::uint32_t(method));
    }

    void openingRefusals_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("count");
        // QByteArray copies the bytes, which is needed as the built vector ends with the lambda.
        // The test turns them back into Bytes.
        auto bytes = [](const FakeArchive& a) {
            const Bytes b = a.build();
            return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
        };
        // Base of most rows: local data takes 40 + 32 = 72 bytes and the directory (46 + 5) + (46
        // + 2) = 99. Each variant copies it and changes little, so that one cause explains the
        // outcome.
        FakeArchive two;
        two.entries.push_back({"a.txt", bytesOf("alpha")});
        two.entries.push_back({"b/", {}});

        QTest::newRow("end record only") << bytes(FakeArchive{}) << true << 0;
        // One byte short of the 22-byte end record.
        QTest::newRow("21 bytes") << bytes(FakeArchive{}).left(21) << false << 0;
        QTest::newRow("two entries") << bytes(two) << true << 2;

        FakeArchive commented = two;
        commented.comment = "made for a test";
        QTest::newRow("comment reaches the end") << bytes(commented) << true << 2;
        // The end record declares a 5-byte comment, but more bytes follow it. The record is
        // accepted only when its comment ends exactly at the end of the archive.
        FakeArchive trailing = two;
        trailing.comment = "short";
        trailing.trailing = bytesOf("garbage after the comment");
        QTest::newRow("bytes after the comment") << bytes(trailing) << false << 0;
        FakeArchive appended = two;
        appended.trailing = bytesOf("x");
        QTest::newRow("one byte after the end record") << bytes(appended) << false << 0;

        // The 46 bytes of padding make the directory 145 bytes, enough for three records of 46 by
        // size alone. Refusal thus depends on noticing that the third record has no signature.
        FakeArchive more = two;
        more.totalEntries = 3;
        more.directoryPadding = Bytes(46, 0);
        QTest::newRow("more entries than records") << bytes(more) << false << 0;
        // 0xFFFE is the highest count that is not the ZIP64 marker 0xFFFF. Its 65534 records would
        // need at least 3014564 bytes, against the 99 present.
        FakeArchive huge = two;
        huge.totalEntries = 0xFFFE;
        QTest::newRow("count the directory cannot hold") << bytes(huge) << false << 0;
        FakeArchive extraBytes = two;
        extraBytes.directoryPadding = bytesOf("bytes after the last record are ignored");
        QTest::newRow("bytes after the last record") << bytes(extraBytes) << true << 2;

        FakeArchive split = two;
        split.diskNumber = 1;
        QTest::newRow("split archive") << bytes(split) << false << 0;

        FakeArchive z64 = two;
        z64.zip64End = true;
        QTest::newRow("zip64 end record") << bytes(z64) << true << 2;
        FakeArchive z64Split = z64;
        z64Split.diskNumber = 2;
        QTest::newRow("zip64 split archive") << bytes(z64Split) << false << 0;
        // 0x1000001 is 16777217, one more than the highest count accepted.
        FakeArchive z64Many = z64;
        z64Many.zip64Total = 0x1000001;
        QTest::newRow("zip64 more than 16777216 entries") << bytes(z64Many) << false << 0;
        // This count is within the limit, so the directory size must expose it: 16777216 records
        // need at least 771751936 bytes. Allocating the table from the count first would break the
        // memory bound checked below.
        FakeArchive z64Claim = z64;
        z64Claim.zip64Total = 0x1000000;
        QTest::newRow("zip64 16777216 entries in a tiny directory") << bytes(z64Claim) << false << 0;
        FakeArchive z64Big = z64;
        z64Big.zip64DirSize = 0x40000001ull;
        QTest::newRow("zip64 directory over 1 GiB") << bytes(z64Big) << false << 0;
        // The directory has 99 bytes before the ZIP64 record; a size of 1000 runs over the end
        // records and past the end of the 269-byte archive.
        FakeArchive z64Past = z64;
        z64Past.zip64DirSize = 1000;
        QTest::newRow("zip64 directory past its bound") << bytes(z64Past) << false << 0;

        // An unusable name drops its entry without failing the archive. 255 bytes is the longest
        // name kept; 256 bytes, an empty name and an embedded NUL are left out, so two of the five
        // remain.
        FakeArchive names;
        names.entries.push_back({std::string(255, 'n'), bytesOf("kept")});
        names.entries.push_back({std::string(256, 'n'), bytesOf("too long")});
        names.entries.push_back({"", bytesOf("empty name")});
        names.entries.push_back({std::string("nul\0name", 8), bytesOf("nul")});
        names.entries.push_back({"last.txt", bytesOf("kept too")});
        QTest::newRow("unusable names left out") << bytes(names) << true << 2;
    }
    void openingRefusals()
    {
        QFETCH(QByteArray, archive);
        QFETCH(bool, opens);
        QFETCH(int, count);
        const Bytes bytes(archive.begin(), archive.end());
        // Created before the reader so that it covers the allocations made while opening.
        testsupport::LargestAllocation seen;
        Opened mem(bytes);
        QCOMPARE(bool(mem.ok), opens);
        // The bound follows the bytes present, not the counts claimed. 65557 is 22 + 65535, an end
        // record with the longest comment; the rest allows 288 bytes for each 46-byte record that
        // could fit, plus one. For the 269-byte ZIP64 archive above: 269 / 46 = 5, so 65557 + 288
        // * 6 = 67285.
        if (seen.recording())
            QVERIFY2(seen.bytes() <= 65557 + 288 * (bytes.size() / 46 + 1), QByteArray::number(qulonglong(seen.bytes())));
        if (!opens) {
            QVERIFY(isZero(mem.reader));
            return;
        }
        QCOMPARE(int(mem.reader.count), count);
        // The memory reader borrows the caller's bytes instead of copying them.
        QVERIFY(mem.reader.data == bytes.data());

        QTemporaryDir dir;
        const QString path = testsupport::writeFileIn(dir, "f.zip", archive);
        ZipReader file{};
        QVERIFY(zip_open_file(&file, path.toUtf8().constData()));
        QCOMPARE(int(file.count), count);
        zip_close(&file);
    }

    void keptNamesAndOrder()
    {
        // Four entries go in and three come out: the 256-byte name leaves no gap, so later entries
        // move down by one. Extraction indexes count kept entries, not central records.
        FakeArchive a;
        a.entries.push_back({std::string(255, 'n'), bytesOf("kept")});
        a.entries.push_back({std::string(256, 'n'), bytesOf("too long")});
        a.entries.push_back({"dir/", {}});
        a.entries.push_back({"dir/last.txt", bytesOf("kept too")});
        const Bytes bytes = a.build();
        Opened mem(bytes);
        QVERIFY(mem.ok);
        QCOMPARE(mem.reader.count, 3u);
        QCOMPARE(std::string(mem.reader.entries[0].name), std::string(255, 'n'));
        QCOMPARE(std::string(mem.reader.entries[1].name), std::string("dir/"));
        QCOMPARE(mem.reader.entries[1].is_dir, 1u);
        QCOMPARE(std::string(mem.reader.entries[2].name), std::string("dir/last.txt"));
        Bytes got;
        QVERIFY(extract(mem.reader, 0, got));
        QVERIFY(got == bytesOf("kept"));
        QVERIFY(extract(mem.reader, 2, got));
        QVERIFY(got == bytesOf("kept too"));
        QVERIFY(!extract(mem.reader, 1, got));
        // Index 3 equals the count. It existed in the archive as written, but must be refused as
        // past the end.
        QVERIFY(!extract(mem.reader, 3, got));
    }

    void extractionChecks()
    {
        // The numbers beside the entries are their indexes, which the checks below use directly.
        // Adding an entry anywhere but at the end shifts them. Each damaged entry breaks one
        // thing, and all of them must still let the archive open.
        const Bytes text = textBytes(5000);
        FakeArchive a;
        a.entries.push_back({"good.txt", text, true});                   // 0
        a.entries.push_back({"stored.txt", text});                       // 1
        FakeEntry enc{"secret.txt", text, true};
        enc.flags = 1;
        a.entries.push_back(enc);                                        // 2
        FakeEntry bz{"bz.txt", text};
        bz.method = 12;
        a.entries.push_back(bz);                                         // 3
        FakeEntry sizes{"sizes.txt", text};
        // A stored entry needs equal sizes; this one claims 4999 compressed bytes for 5000.
        sizes.csize = std::int64_t(text.size()) - 1;
        a.entries.push_back(sizes);                                      // 4
        FakeEntry crc{"crc.txt", text, true};
        // One flipped bit: the data inflates normally to the right length, and the checksum alone
        // gives it away.
        crc.crc = crcOf(text) ^ 1u;
        a.entries.push_back(crc);                                        // 5
        a.entries.push_back({"empty.txt", {}});                          // 6
        FakeEntry localSig{"local.txt", text};
        localSig.brokenLocalSignature = true;
        a.entries.push_back(localSig);                                   // 7
        FakeEntry shortSize{"short.txt", text, true};
        // Claims 5001 bytes where the stream yields 5000. Without a refusal the last byte of the
        // buffer would pass for content.
        shortSize.usize = std::int64_t(text.size()) + 1;
        a.entries.push_back(shortSize);                                  // 8
        FakeEntry past{"past.txt", text};
        // Both sizes agree, so the stored-size rule is satisfied and the refusal must come from
        // data running past the end of the archive. As this data cannot be read, its overlap with
        // later entries does not stop the archive from opening.
        past.csize = 1 << 20;
        past.usize = 1 << 20;
        a.entries.push_back(past);                                       // 9
        FakeEntry z64{"z64.txt", text, true};
        z64.zip64Sizes = true;
        a.entries.push_back(z64);                                        // 10
        FakeEntry noZ64{"noz64.txt", text};
        // The ZIP64 marker with no ZIP64 field to resolve it: the entry is listed with
        // ZIP_SIZE_UNKNOWN and cannot be extracted.
        noZ64.usize = 0xFFFFFFFF;
        a.entries.push_back(noZ64);                                      // 11
        FakeEntry offsetOut{"offset.txt", text};
        // Far beyond the archive, so there is no local header to read.
        offsetOut.localOffset = 0x7FFFFFF0;
        a.entries.push_back(offsetOut);                                  // 12
        const Bytes bytes = a.build();
        Opened mem(bytes);
        QVERIFY(mem.ok);
        QCOMPARE(mem.reader.count, 13u);
        const ZipEntry* e = mem.reader.entries;

        Bytes got;
        QVERIFY(extract(mem.reader, 0, got) && got == text);
        QVERIFY(extract(mem.reader, 1, got) && got == text);
        QCOMPARE(e[2].method, 8u | ZIP_METHOD_ENCRYPTED);
        QVERIFY(!extract(mem.reader, 2, got));
        QCOMPARE(e[3].method, 12u);
        QVERIFY(!extract(mem.reader, 3, got));
        QVERIFY(!extract(mem.reader, 4, got));
        QVERIFY(!extract(mem.reader, 5, got));
        // An empty entry succeeds even with a limit of 0 and returns a pointer that is not null,
        // since null means refusal. That pointer must still be freed.
        void* empty = zip_extract(&mem.reader, 6, 0);
        QVERIFY(empty != nullptr);
        std::free(empty);
        QVERIFY(!extract(mem.reader, 7, got));
        QVERIFY(!extract(mem.reader, 8, got));
        QVERIFY(!extract(mem.reader, 9, got));
        QCOMPARE(e[10].size, std::uint32_t(text.size()));
        QVERIFY(extract(mem.reader, 10, got) && got == text);
        QCOMPARE(e[11].size, ZIP_SIZE_UNKNOWN);
        QVERIFY(!extract(mem.reader, 11, got));
        QVERIFY(!extract(mem.reader, 12, got));

        // The limit is inclusive.
        QVERIFY(extract(mem.reader, 0, got, text.size()));
        QVERIFY(!extract(mem.reader, 0, got, text.size() - 1));
        // A damaged entry leaves the others readable.
        QVERIFY(extract(mem.reader, 1, got) && got == text);
    }

    // Central records aimed at one entry's local data would make every
    // consumer inflate it once per record: such an archive does not open, from
    // memory or from a file. Entries that merely touch, or whose data cannot be
    // read anyway, still open.
    void sharedLocalDataRefused_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<bool>("opens");
        auto bytes = [](const FakeArchive& a) {
            const Bytes b = a.build();
            return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
        };
        const Bytes big = textBytes(1 << 20);
        const Bytes packed = qvrl::test::zlibDeflate(big);
        // Makes a record describing the deflated stream of `big` at a chosen offset. The content
        // is empty, so the entry adds a header and name but no data; repeating it keeps the
        // archive small while each record promises 1 MiB.
        auto aimedAt = [&](std::int64_t offset, const std::string& name) {
            FakeEntry e{name, {}};
            e.method = 8;
            e.crc = crcOf(big);
            e.csize = std::int64_t(packed.size());
            e.usize = std::int64_t(big.size());
            e.localOffset = offset;
            return e;
        };

        FakeArchive many;
        many.entries.push_back({"textures.txt", big, true});
        // With the real entry that makes 1001 records sharing offset 0, about 1 GiB of output from
        // a single stream.
        for (int i = 0; i < 1000; ++i)
            many.entries.push_back(aimedAt(0, "textures.txt"));
        QTest::newRow("a thousand records on one entry") << bytes(many) << false;

        FakeArchive later;
        later.entries.push_back({"a.txt", bytesOf("alpha")});
        later.entries.push_back({"textures.txt", big, true});
        // The first entry takes a 30-byte header, 5 bytes of name and 5 of data, so the second
        // starts at 40.
        later.entries.push_back(aimedAt(30 + 5 + 5, "copy.txt")); // the second entry's own header
        QTest::newRow("a later record on an earlier entry") << bytes(later) << false;

        FakeArchive inside;
        inside.entries.push_back({"a.txt", bytesOf("alpha")});
        FakeEntry longer{"b.txt", bytesOf("beta")};
        // The 4 real bytes, then the next entry's 30-byte header and its 5-byte name. The claimed
        // data stops exactly where "gamma" begins, so covering another entry's header is enough
        // for a refusal, without sharing any content.
        longer.csize = 4 + 30 + 5; // reaches over the next entry's header
        longer.usize = longer.csize;
        inside.entries.push_back(longer);
        inside.entries.push_back({"c.txt", bytesOf("gamma")});
        QTest::newRow("data reaching into the next header") << bytes(inside) << false;

        FakeArchive unreadable;
        unreadable.entries.push_back({"a.txt", bytesOf("alpha")});
        // Offset 3 falls inside the first entry's signature. No local header can be recognised
        // there, so the record cannot be extracted and does not count as sharing data.
        unreadable.entries.push_back(aimedAt(3, "inside.txt")); // no local header there
        QTest::newRow("a record on no local header") << bytes(unreadable) << true;

        // Each entry ends where the next begins, and the folder has a header but no data.
        // Comparing ends with starts must therefore allow equality.
        FakeArchive adjacent;
        adjacent.entries.push_back({"a.txt", bytesOf("alpha")});
        adjacent.entries.push_back({"empty/", {}});
        adjacent.entries.push_back({"b.txt", big, true});
        QTest::newRow("entries that touch") << bytes(adjacent) << true;
    }
    void sharedLocalDataRefused()
    {
        QFETCH(QByteArray, archive);
        QFETCH(bool, opens);
        const Bytes bytes(archive.begin(), archive.end());
        Opened mem(bytes);
        QCOMPARE(bool(mem.ok), opens);
        if (!opens)
            QVERIFY(isZero(mem.reader));

        QTemporaryDir dir;
        const QString path = testsupport::writeFileIn(dir, "f.zip", archive);
        ZipReader file{};
        QCOMPARE(bool(zip_open_file(&file, path.toUtf8().constData())), opens);
        // Also reached after a refusal, where the reader is all zero.
        zip_close(&file);
    }

    void zip64ExtraField_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<quint32>("size");
        QTest::addColumn<quint32>("compressed");
        // Writes each field as id, length and data, the layout of a ZIP extra block.
        auto field = [](std::initializer_list<std::pair<std::uint32_t, Bytes>> fields) {
            Bytes b;
            for (const auto& [id, data] : fields) {
                put16(b, id);
                put16(b, std::uint32_t(data.size()));
                b.insert(b.end(), data.begin(), data.end());
            }
            return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
        };
        auto u64s = [](std::initializer_list<std::uint64_t> v) {
            Bytes b;
            for (auto x : v)
                put64(b, x);
            return b;
        };
        QTest::newRow("both sizes") << field({{1, u64s({1000, 400})}}) << 1000u << 400u;
        // The first field must be stepped over by its declared length, 4 + 5 bytes, to reach the
        // ZIP64 one.
        QTest::newRow("after another field") << field({{0x5455, Bytes(5, 0)}, {1, u64s({1000, 400})}}) << 1000u
                                             << 400u;
        // Values are taken in order, so the single one is the uncompressed size and the compressed
        // size stays unknown.
        QTest::newRow("only room for one") << field({{1, u64s({1000})}}) << 1000u << 0xFFFFFFFFu;
        // A size that does not fit in 32 bits is reported as unknown, not cut to 0. Its 8 bytes
        // are still consumed, so the compressed size after it is read correctly.
        QTest::newRow("over 32 bits") << field({{1, u64s({0x100000000ull, 400})}}) << 0xFFFFFFFFu << 400u;
        QTest::newRow("0xFFFFFFFF itself") << field({{1, u64s({0xFFFFFFFFull, 400})}}) << 0xFFFFFFFFu << 400u;
        QByteArray cut = field({{1, u64s({1000, 400})}});
        // The field declares 16 bytes but 15 remain. Neither value is taken, although the first is
        // complete.
        cut.chop(1);
        QTest::newRow("field overruns the extra") << cut << 0xFFFFFFFFu << 0xFFFFFFFFu;
        QTest::newRow("no zip64 field") << field({{0x7875, Bytes(11, 0)}}) << 0xFFFFFFFFu << 0xFFFFFFFFu;
    }
    void zip64ExtraField()
    {
        QFETCH(QByteArray, extra);
        QFETCH(quint32, size);
        QFETCH(quint32, compressed);
        FakeArchive a;
        FakeEntry e{"x.bin", Bytes(10, 7)};
        // Both 32-bit sizes are saturated so that the reader has to look in the extra field. The
        // field is supplied through centralExtra, as zip64Sizes would append a valid one of its
        // own.
        e.csize = 0xFFFFFFFF;
        e.usize = 0xFFFFFFFF;
        e.centralExtra.assign(extra.begin(), extra.end());
        a.entries.push_back(e);
        const Bytes bytes = a.build();
        Opened mem(bytes);
        QVERIFY(mem.ok);
        QCOMPARE(mem.reader.entries[0].size, size);
        QCOMPARE(mem.reader.entries[0].compressed_size, compressed);
    }

    // Random damage to a real archive never crashes, never reads or writes out
    // of bounds, and never allocates beyond what the archive's size allows.
    void damagedArchives()
    {
        // Mixes a folder, stored and deflated data and ZIP64 structures, so that random damage can
        // reach each of those paths.
        FakeArchive a;
        a.entries.push_back({"t/", {}});
        a.entries.push_back({"t/0123456789abcdef.png", randomBytes(3000, 1), true});
        a.entries.push_back({"textures.txt", textBytes(2000), true});
        a.entries.push_back({"mod.json", bytesOf("{\"id\": \"x\"}"), false});
        FakeEntry z{"z.bin", textBytes(4000), true};
        z.zip64Sizes = true;
        a.entries.push_back(z);
        a.zip64End = true;
        const Bytes good = a.build();
        // The fixed seed makes a failing round come back on every run.
        std::mt19937 rng(4242);
        for (int round = 0; round < 3000; ++round) {
            Bytes bad = good;
            const int flips = 1 + int(rng() % 6);
            for (int i = 0; i < flips; ++i) {
                // Favour the directory and end records, where the structure is.
                const size_t at = (rng() % 2) ? bad.size() - 1 - rng() % std::min<size_t>(bad.size(), 400)
                                              : rng() % bad.size();
                // One time in three the byte becomes 0xFF, which pushes sizes, counts and offsets
                // towards their maximum and the ZIP64 markers far more often than random values
                // would.
                bad[at] = (rng() % 3 == 0) ? 0xFF : std::uint8_t(rng());
            }
            // One round in eight also cuts the archive, to any length from 0 up to one byte less
            // than before.
            if (rng() % 8 == 0)
                bad.resize(rng() % bad.size());
            testsupport::LargestAllocation seen;
            Opened mem(bad);
            if (!mem.ok) {
                QVERIFY(isZero(mem.reader));
                continue;
            }
            for (std::uint32_t i = 0; i < mem.reader.count; ++i) {
                // Either result is acceptable for a damaged entry, so the pointer goes straight to
                // free(), which ignores null. The 1 MiB limit caps what an entry with an inflated
                // size may allocate.
                void* p = zip_extract(&mem.reader, i, 1u << 20);
                std::free(p);
            }
            // The largest single allocation may be the output buffer, up to 1 MiB, or the entry
            // table for the bytes present; the final term allows for the tail searched for the end
            // record.
            if (seen.recording())
                QVERIFY(seen.bytes() <= std::max<size_t>(1u << 20, 288 * (bad.size() / 46 + 1)) + 65557);
        }
    }

    void fileReaderBasics()
    {
        QTemporaryDir dir;
        // The file is closed, and so flushed, when the lambda returns. The path it returns lives
        // until the end of the calling statement, long enough for constData() in the same call.
        auto write = [&](const char* name, const Bytes& b) {
            const QString path = dir.filePath(name);
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size()));
            return path.toUtf8();
        };
        ZipReader r{};
        const Bytes end = FakeArchive{}.build();
        QVERIFY(!zip_open_file(&r, write("short.zip", Bytes(end.begin(), end.begin() + 21)).constData()));
        QVERIFY(isZero(r));
        // The same reader is used throughout, which is possible because refusals and zip_close
        // both leave it all zero.
        QVERIFY(zip_open_file(&r, write("end.zip", end).constData()));
        QCOMPARE(r.count, 0u);
        zip_close(&r);
        QVERIFY(!zip_open_file(&r, dir.filePath("missing.zip").toUtf8().constData()));
        QVERIFY(!zip_open_file(&r, dir.path().toUtf8().constData())); // a folder
        QVERIFY(!zip_open_file(&r, nullptr));
        QVERIFY(!zip_open_file(&r, ""));
        QVERIFY(isZero(r));
        zip_close(&r); // an all-zero reader may be closed

        // A path longer than the platform's wide-path limit is refused.
        const std::string longPath = "/" + std::string(5000, 'a');
        QVERIFY(fopen_utf8(longPath.c_str()) == nullptr);

        // The file reader opens the file again for each extraction.
        FakeArchive a;
        a.entries.push_back({"a.txt", textBytes(1000), true});
        const QByteArray path = write("one.zip", a.build());
        QVERIFY(zip_open_file(&r, path.constData()));
        Bytes got;
        QVERIFY(extract(r, 0, got) && got == textBytes(1000));
        QFile::remove(QString::fromUtf8(path));
        // The entry list is still in memory, but the data is gone with the file, so extraction
        // must fail instead of returning stale content.
        QVERIFY(!extract(r, 0, got));
        zip_close(&r);
    }

    void readAt()
    {
        const Bytes data = {1, 2, 3, 4, 5};
        // A source has either a memory pointer or a FILE, with the other null, and the size
        // against which reads are checked.
        const ZipSource mem{data.data(), nullptr, data.size()};
        std::uint8_t out[8] = {};
        QVERIFY(zip_read_at(&mem, 3, out, 2));
        QCOMPARE(int(out[1]), 5);
        // A read of nothing is valid exactly at the end, offset 5, yet refused at 6: the offset is
        // checked even when the length is 0.
        QVERIFY(zip_read_at(&mem, 5, out, 0));
        QVERIFY(!zip_read_at(&mem, 6, out, 0));
        QVERIFY(!zip_read_at(&mem, 4, out, 2));
        // 1 + UINT64_MAX wraps to 0, so a check that adds offset and length would accept this
        // read. The length has to be compared with what remains after the offset.
        QVERIFY(!zip_read_at(&mem, 1, out, UINT64_MAX));

        FILE* f = std::tmpfile();
        QVERIFY(f);
        // Leaves the file position at the end, so the next read works only if zip_read_at seeks to
        // its own offset.
        std::fwrite(data.data(), 1, data.size(), f);
        const ZipSource file{nullptr, f, data.size()};
        QVERIFY(zip_read_at(&file, 1, out, 4));
        QCOMPARE(int(out[0]), 2);
        QVERIFY(!zip_read_at(&file, 2, out, 4));
        // 3 + 8 = 11 lies within the claimed 100, so the bounds check passes; the short read from
        // a 5-byte file has to be caught separately.
        const ZipSource lying{nullptr, f, 100}; // claims more than the file holds
        QVERIFY(!zip_read_at(&lying, 3, out, 8));
        std::fclose(f);
    }

    void safePaths_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("a/b") << QByteArray("a/b") << true;
        // One trailing slash is accepted because folder entries are named that way; "a//" below is
        // not, as it contains an empty component.
        QTest::newRow("a/") << QByteArray("a/") << true;
        // A leading dot is fine within a name; just the whole components "." and ".." are refused.
        QTest::newRow("a/.b") << QByteArray("a/.b") << true;
        // These UTF-8 bytes are negative where char is signed, so a control-character test on
        // plain char would wrongly refuse them.
        QTest::newRow("utf-8") << QByteArray("données/é.png") << true;
        QTest::newRow("a//b") << QByteArray("a//b") << false;
        QTest::newRow("./a") << QByteArray("./a") << false;
        QTest::newRow("a/../b") << QByteArray("a/../b") << false;
        QTest::newRow("..") << QByteArray("..") << false;
        QTest::newRow("a//") << QByteArray("a//") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("absolute") << QByteArray("/etc/passwd") << false;
        QTest::newRow("backslash") << QByteArray("a\\b") << false;
        QTest::newRow("drive") << QByteArray("C:x") << false;
        QTest::newRow("control") << QByteArray("a\tb") << false;
        QTest::newRow("delete") << QByteArray("a\x7f") << false;
    }
    void safePaths()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, safe);
        QCOMPARE(bool(zip_path_is_safe(name.constData())), safe);
    }
};

// The tests need no display, so the runner starts without a GUI application. The moc output is
// included after it because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestZipReader)
#include "tst_zipreader.moc"
