// The AFS overlay over disc images made by the test ISO writer and by
// genisoimage, reached through look-up and sector callbacks over the image
// file: replacements and every refusal, reads laid over the disc, and the
// overlaid archive against one rebuilt with the replacement in place.
#include "mods/runtime/afsoverlay.h"

#include "disc/discimage.h"
#include "support/afsimage.h"
#include "support/isotools.h"
#include "support/isowriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kSector = AFS_SECTOR_SIZE;

Bytes pattern(std::size_t size, std::uint8_t seed)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = std::uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

QByteArray toQ(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

Bytes fromQ(const QByteArray& b)
{
    return Bytes(b.begin(), b.end());
}

std::uint32_t le32At(const Bytes& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// An archive with a header only, claiming `count` entries, `size` bytes long.
Bytes headerOnly(std::uint32_t count, std::size_t size)
{
    Bytes b = {'A', 'F', 'S', 0};
    testsupport::putU32le(b, 4, count);
    b.resize(size, 0);
    return b;
}

// The files of the test disc, all under /DATA.
struct DiscFile {
    std::string name;
    Bytes data;
};

std::vector<DiscFile> discFiles()
{
    std::vector<DiscFile> files;
    // Sector-aligned, no names: entry 0 has three sectors of room, entry 1
    // one, entry 2 is empty (offset 0), entry 3 is last and the archive ends
    // 952 bytes into its second sector.
    files.push_back({"MAIN.AFS", testsupport::makeAfs({{pattern(5000, 1), ""},
                                                       {pattern(2048, 2), ""},
                                                       {{}, ""},
                                                       {pattern(3000, 3), ""}},
                                                      false, kSector)});
    // Ends on a sector boundary: the last entry's room is exactly its 4096 bytes.
    files.push_back(
        {"SOUND.AFS", testsupport::makeAfs({{pattern(100, 4), ""}, {pattern(4096, 5), ""}}, false, kSector)});
    // Data packed right after the table: entry 0 starts in the table's sector,
    // entry 1 at 3032, which is no sector boundary, and runs to the end.
    files.push_back({"LOOSE.AFS", testsupport::makeAfs({{pattern(3000, 6), ""}, {pattern(5000, 7), ""}}, false)});
    // Fifty one-sector entries and their 2400 bytes of name records, which
    // start on the sector after the last entry.
    std::vector<testsupport::AfsFixtureEntry> named;
    for (int i = 0; i < 50; ++i)
        named.push_back({pattern(2048, std::uint8_t(i)), "N" + std::to_string(i) + ".BIN"});
    files.push_back({"NAMED.AFS", testsupport::makeAfs(named, true, kSector)});
    files.push_back({"TEXT.BIN", fromQ(QByteArray("not an archive at all\n").repeated(200))});
    files.push_back({"TINY.AFS", headerOnly(1, 12)});
    files.push_back({"ZERO.AFS", headerOnly(0, 4096)});
    files.push_back({"TIGHT.AFS", headerOnly(3, 39)});                      // the table needs 40 bytes
    files.push_back({"MANY.AFS", headerOnly(1000001, 8 * 1000001 + 16)});   // the table fits, the count does not
    return files;
}

// Writes the files into an image made by `maker` ("writer" or "genisoimage").
// Empty, with `error`, when the tool is missing or fails.
QString makeImage(const QString& maker, const QString& dir, const std::vector<DiscFile>& files, QString* error)
{
    const QString image = dir + "/" + maker + ".iso";
    if (maker == QLatin1String("writer")) {
        testsupport::IsoWriter w;
        for (const DiscFile& f : files)
            w.addFile("/DATA/" + f.name, toQ(f.data));
        return w.build().write(image, error) ? image : QString();
    }
    QList<testsupport::TreeFile> tree;
    for (const DiscFile& f : files)
        tree.append({"DATA/" + QString::fromStdString(f.name), toQ(f.data)});
    const QString root = dir + "/tree";
    if (!testsupport::writeTree(root, tree, error) || !testsupport::makeIsoWithTool(maker, root, image, error))
        return QString();
    return image;
}

// An image file seen through the overlay's two callbacks: the disc library's
// listing answers look-ups, the volume's bytes give sectors.
struct ImageDisc {
    std::unique_ptr<qvrl::DiscImage> image;

    bool open(const QString& path)
    {
        image = qvrl::DiscImage::open(path);
        return image && image->filesystem();
    }

    static int find(void* user, const char* path, std::uint32_t* lba, std::uint32_t* size)
    {
        const auto* disc = static_cast<ImageDisc*>(user);
        const auto entry = disc->image->filesystem()->find(path);
        if (!entry || entry->isDirectory)
            return 0;
        *lba = entry->extent;
        *size = entry->size;
        return 1;
    }

    static int read(void* user, std::uint32_t lba, std::uint32_t count, void* buffer)
    {
        const auto* disc = static_cast<ImageDisc*>(user);
        const ps2::Source* source = disc->image->source();
        const std::uint64_t offset = std::uint64_t(lba) * kSector, length = std::uint64_t(count) * kSector;
        if (offset + length > source->size())
            return 0;
        try {
            source->read(offset, buffer, length);
        } catch (...) {
            return 0;
        }
        return 1;
    }

    std::uint32_t lbaOf(const char* path) const
    {
        std::uint32_t lba = 0, size = 0;
        find(const_cast<ImageDisc*>(this), path, &lba, &size);
        return lba;
    }
};

struct OverlayDeleter {
    void operator()(AfsOverlay* o) const { afs_overlay_destroy(o); }
};
using Overlay = std::unique_ptr<AfsOverlay, OverlayDeleter>;

Overlay makeOverlay(ImageDisc& disc)
{
    return Overlay(afs_overlay_create(&disc, &ImageDisc::find, &ImageDisc::read, 7));
}

struct Replaced {
    int ok;
    QString message;
};

Replaced replace(AfsOverlay* o, const std::string& path, std::uint32_t entry, const Bytes& data)
{
    char msg[512] = "untouched";
    const int ok =
        afs_overlay_replace(o, path.c_str(), entry, data.data(), std::uint32_t(data.size()), msg, sizeof msg);
    return {ok, QString::fromUtf8(msg)};
}

// `count` sectors from `lba` through the overlay; empty when the read fails.
Bytes readThrough(AfsOverlay* o, std::uint32_t lba, std::uint32_t count)
{
    Bytes b(std::size_t(count) * kSector, 0xEE);
    return afs_overlay_read(o, lba, count, b.data()) ? b : Bytes();
}

// The archive `path` as the game reads it: whole sectors through the overlay,
// cut to the size the disc gives.
Bytes archiveThrough(AfsOverlay* o, const char* path)
{
    std::uint32_t lba = 0, size = 0;
    if (!afs_overlay_find(o, path, &lba, &size))
        return {};
    Bytes b = readThrough(o, lba, (size + kSector - 1) / kSector);
    b.resize(size);
    return b;
}

const Bytes& fileData(const std::vector<DiscFile>& files, const std::string& name)
{
    for (const DiscFile& f : files)
        if (f.name == name)
            return f.data;
    qFatal("no test file %s", name.c_str());
}

} // namespace

class TestAfsOverlay : public QObject {
    Q_OBJECT

    QTemporaryDir images_;
    std::map<QString, QString> imageOf_; // maker -> the test disc it made
    std::vector<DiscFile> files_ = discFiles();
    std::unique_ptr<QTemporaryDir> tmp_;

    // The test disc made by `maker` (once per run), opened; false after a
    // skip or a failure.
    bool openDisc(const QString& maker, ImageDisc& disc, QString* imagePath = nullptr)
    {
        QString& image = imageOf_[maker];
        if (image.isEmpty()) {
            QString error;
            image = makeImage(maker, images_.path(), files_, &error);
            if (image.isEmpty()) {
                if (maker != QLatin1String("writer") && !testsupport::haveTool(maker))
                    QTest::qSkip(qPrintable(testsupport::notInstalledMessage(maker, maker)), __FILE__, __LINE__);
                else
                    QTest::qFail(qPrintable(error), __FILE__, __LINE__);
                return false;
            }
        }
        if (!disc.open(image)) {
            QTest::qFail("the test image does not open", __FILE__, __LINE__);
            return false;
        }
        if (imagePath)
            *imagePath = image;
        return true;
    }

    static void makers()
    {
        QTest::addColumn<QString>("maker");
        QTest::newRow("test writer") << QStringLiteral("writer");
        QTest::newRow("genisoimage") << QStringLiteral("genisoimage");
    }

private slots:
    void initTestCase() { QVERIFY(images_.isValid()); }

    void init()
    {
        tmp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp_->isValid());
    }

    void replacedArchiveReadsAsRebuilt_data() { makers(); }
    // Each replacement fills its entry's room or leaves part of it; the archive
    // read through the overlay is the one rebuilt with it in place, and the
    // image itself still holds the original.
    void replacedArchiveReadsAsRebuilt()
    {
        QFETCH(QString, maker);
        ImageDisc disc;
        QString image;
        if (!openDisc(maker, disc, &image))
            return;
        Overlay o = makeOverlay(disc);
        QVERIFY(o);

        struct Step {
            const char* path;
            const char* name;
            std::uint32_t entry;
            Bytes data;
        };
        const std::vector<Step> steps = {
            {"/DATA/MAIN.AFS", "MAIN.AFS", 0, pattern(3 * kSector, 0x40)}, // exactly its room
            {"/DATA/MAIN.AFS", "MAIN.AFS", 1, pattern(10, 0x50)},          // far less than its room
            {"/DATA/MAIN.AFS", "MAIN.AFS", 3, pattern(kSector, 0x60)},     // the last entry, rounded room
            {"/DATA/SOUND.AFS", "SOUND.AFS", 1, pattern(2 * kSector, 0x70)},
            {"/DATA/NAMED.AFS", "NAMED.AFS", 49, Bytes()},                 // an empty file takes one sector
        };
        std::map<std::string, Bytes> expected;
        for (const DiscFile& f : files_)
            expected[f.name] = f.data;
        std::uint32_t replaced = 0;
        for (const Step& s : steps) {
            const Replaced r = replace(o.get(), s.path, s.entry, s.data);
            QVERIFY2(r.ok == 1, qPrintable(r.message));
            QCOMPARE(afs_overlay_replaced_count(o.get()), ++replaced);
            expected[s.name] = testsupport::withEntryReplaced(expected[s.name], s.entry, s.data);
        }
        const std::uint64_t readsBefore = afs_overlay_read_count(o.get());
        for (const char* name : {"MAIN.AFS", "SOUND.AFS", "NAMED.AFS", "LOOSE.AFS", "TEXT.BIN"}) {
            const std::string path = std::string("/DATA/") + name;
            QVERIFY2(archiveThrough(o.get(), path.c_str()) == expected[name], name);
        }
        // Each held archive's read had its table laid over; the others none.
        QCOMPARE(afs_overlay_read_count(o.get()), readsBefore + 3);

        QVRL_SKIP_WITHOUT_TOOL("isoinfo", "genisoimage");
        for (const char* name : {"MAIN.AFS", "SOUND.AFS", "NAMED.AFS"}) {
            QByteArray original;
            QString error;
            QVERIFY2(testsupport::isoinfoExtract(image, QStringLiteral("/DATA/%1;1").arg(name), &original, &error),
                     qPrintable(error));
            QVERIFY2(fromQ(original) == fileData(files_, name), name);
        }
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("path");
        QTest::addColumn<uint>("entry");
        QTest::addColumn<uint>("size");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("held"); // the refused call read the archive's table, which stays held

        const std::string tooLong = "/DATA/" + std::string(250, 'L');
        const std::string longest = "/DATA/" + std::string(249, 'L');
        struct Row {
            const char* tag;
            std::string path;
            uint entry;
            uint size;
            QString message;
            bool held;
        };
        const QString big = QStringLiteral(" bytes (a larger file is not supported)");
        const std::vector<Row> rows = {
            {"missing", "/DATA/NONE.AFS", 0, 10, "/DATA/NONE.AFS: not on the disc", false},
            {"folder", "/DATA", 0, 10, "/DATA: not on the disc", false},
            {"256-byte path", tooLong, 0, 10, QString::fromStdString(tooLong) + ": path too long", false},
            {"255-byte path, looked up whole", longest, 0, 10, QString::fromStdString(longest) + ": not on the disc",
             false},
            {"no signature", "/DATA/TEXT.BIN", 0, 10, "/DATA/TEXT.BIN: not an AFS archive", false},
            {"under 16 bytes", "/DATA/TINY.AFS", 0, 10, "/DATA/TINY.AFS: not an AFS archive", false},
            {"no entries", "/DATA/ZERO.AFS", 0, 10, "/DATA/ZERO.AFS: bad entry count", false},
            {"table past the end", "/DATA/TIGHT.AFS", 0, 10, "/DATA/TIGHT.AFS: bad entry count", false},
            {"1,000,001 entries", "/DATA/MANY.AFS", 0, 10, "/DATA/MANY.AFS: bad entry count", false},
            {"entry past the end", "/DATA/MAIN.AFS", 4, 10, "/DATA/MAIN.AFS: entry 4 past the 4 entries", true},
            {"empty entry at offset 0", "/DATA/MAIN.AFS", 2, 10, "/DATA/MAIN.AFS entry 2: inside the archive's table",
             true},
            {"entry in the table's sector", "/DATA/LOOSE.AFS", 0, 10,
             "/DATA/LOOSE.AFS entry 0: inside the archive's table", true},
            {"misaligned", "/DATA/LOOSE.AFS", 1, 10,
             "/DATA/LOOSE.AFS entry 1: 10 bytes, the original's room is 4096" + big,
             true},
            {"one byte over the room", "/DATA/MAIN.AFS", 0, 3 * kSector + 1,
             "/DATA/MAIN.AFS entry 0: 6145 bytes, the original's room is 6144" + big, true},
            {"last entry, one byte over", "/DATA/SOUND.AFS", 1, 2 * kSector + 1,
             "/DATA/SOUND.AFS entry 1: 4097 bytes, the original's room is 4096" + big, false},
            // The archive ends 952 bytes into the entry's second sector: its
            // own size no longer fits once the room is counted in sectors.
            {"last entry, its own size", "/DATA/MAIN.AFS", 3, 3000,
             "/DATA/MAIN.AFS entry 3: 3000 bytes, the original's room is 2048" + big, true},
            {"last entry before the names", "/DATA/NAMED.AFS", 49, kSector + 1,
             "/DATA/NAMED.AFS entry 49: 2049 bytes, the original's room is 2048" + big, true},
        };
        for (const QString maker : {"writer", "genisoimage"}) {
            for (const Row& r : rows) {
                QTest::addRow("%s, %s", qPrintable(maker), r.tag)
                    << maker << QString::fromStdString(r.path) << r.entry << r.size << r.message << r.held;
            }
        }
    }

    // Each refusal says why, and leaves the overlay and what it reads as before.
    void refusals()
    {
        QFETCH(QString, maker);
        QFETCH(QString, path);
        QFETCH(uint, entry);
        QFETCH(uint, size);
        QFETCH(QString, message);
        QFETCH(bool, held);
        ImageDisc disc;
        if (!openDisc(maker, disc))
            return;
        Overlay o = makeOverlay(disc);
        // One replacement already active, which no refusal may disturb.
        QCOMPARE(replace(o.get(), "/DATA/SOUND.AFS", 0, pattern(300, 9)).ok, 1);
        const Bytes soundBefore = archiveThrough(o.get(), "/DATA/SOUND.AFS");
        const std::uint32_t mainLba = disc.lbaOf("/DATA/MAIN.AFS");
        const Bytes mainBefore = readThrough(o.get(), mainLba, 8);

        const Replaced r = replace(o.get(), path.toStdString(), entry, pattern(size, 1));
        QCOMPARE(r.ok, 0);
        QCOMPARE(r.message, message);
        QCOMPARE(o->archive_count, held ? 2u : 1u);
        QCOMPARE(o->extent_count, held ? 3u : 2u);
        QCOMPARE(afs_overlay_replaced_count(o.get()), 1u);
        QVERIFY(archiveThrough(o.get(), "/DATA/SOUND.AFS") == soundBefore);
        QVERIFY(readThrough(o.get(), mainLba, 8) == mainBefore);
    }

    // The message is cut to the caller's buffer and always ends there.
    void messageCutToBuffer()
    {
        ImageDisc disc;
        if (!openDisc("writer", disc))
            return;
        Overlay o = makeOverlay(disc);
        char msg[8];
        std::memset(msg, 'x', sizeof msg);
        const Bytes data = pattern(10, 0);
        QCOMPARE(afs_overlay_replace(o.get(), "/DATA/NONE.AFS", 0, data.data(), 10, msg, sizeof msg), 0);
        QCOMPARE(QByteArray(msg), QByteArray("/DATA/N"));
        QCOMPARE(afs_overlay_replace(o.get(), "/DATA/NONE.AFS", 0, data.data(), 10, nullptr, 0), 0);
    }

    // A table whose second sector cannot be read: the image file loses its
    // end once opened, as a disc with a read error there would. The archive
    // is not held, and nothing is laid over its first sector.
    void unreadableTable()
    {
        testsupport::IsoWriter w;
        w.addFile("/DATA/CUT.AFS",
                  toQ(testsupport::makeAfs(std::vector<testsupport::AfsFixtureEntry>(300, {pattern(16, 1), ""}),
                                           false)));
        const testsupport::IsoImage built = w.build();
        const QString image = tmp_->path() + "/cut.iso";
        QVERIFY(built.write(image));
        ImageDisc disc;
        QVERIFY(disc.open(image));
        QVERIFY(QFile::resize(image, qint64(built.extentOf("/DATA/CUT.AFS") + 1) * kSector));
        Overlay o = makeOverlay(disc);
        const Replaced r = replace(o.get(), "/DATA/CUT.AFS", 0, pattern(10, 2));
        QCOMPARE(r.ok, 0);
        QCOMPARE(r.message, QStringLiteral("/DATA/CUT.AFS: table unreadable"));
        QCOMPARE(o->archive_count, 0u);
        QCOMPARE(o->extent_count, 0u);
        QCOMPARE(readThrough(o.get(), disc.lbaOf("/DATA/CUT.AFS"), 1).size(), std::size_t(kSector));
        QCOMPARE(afs_overlay_read_count(o.get()), 0u);
    }

    // Replacing an entry again, here through another spelling of the path
    // that the look-up finds at the same place: the earlier replacement is
    // dropped, the new one takes an extent of its own, and the archive and
    // the entry stay counted once.
    void replacedAgain()
    {
        ImageDisc disc;
        if (!openDisc("writer", disc))
            return;
        Overlay o = makeOverlay(disc);
        const Bytes first = pattern(3 * kSector, 0x11), second = pattern(100, 0x22);
        QCOMPARE(replace(o.get(), "/DATA/MAIN.AFS", 0, first).ok, 1);
        QCOMPARE(replace(o.get(), "DATA/MAIN.AFS", 0, second).ok, 1);
        QCOMPARE(o->archive_count, 1u);
        QCOMPARE(afs_overlay_replaced_count(o.get()), 1u);
        QCOMPARE(o->extent_count, 3u);
        QCOMPARE(o->extents[1].sectors, 0u);
        QVERIFY(o->extents[1].data == nullptr);
        QCOMPARE(o->extents[2].sectors, 1u);
        // Past the second one's single sector, the rest of the room reads
        // from the disc again: nothing of the first replacement shows through.
        QVERIFY(archiveThrough(o.get(), "/DATA/MAIN.AFS") ==
                testsupport::withEntryReplaced(fileData(files_, "MAIN.AFS"), 0, second));
    }

    // Reads that touch the table, part of a replacement, nothing, or fail.
    void readsLaidOver()
    {
        ImageDisc disc;
        if (!openDisc("writer", disc))
            return;
        Overlay o = makeOverlay(disc);
        const std::uint32_t lba = disc.lbaOf("/DATA/MAIN.AFS");
        const Bytes original = fileData(files_, "MAIN.AFS");
        const Bytes data = pattern(kSector, 0x33);
        QCOMPARE(replace(o.get(), "/DATA/MAIN.AFS", 1, data).ok, 1);   // archive sector 4
        QCOMPARE(replace(o.get(), "/DATA/MAIN.AFS", 1, Bytes(5, 0x44)).ok, 1);

        Bytes table = readThrough(o.get(), lba, 1);
        QCOMPARE(afs_overlay_read_count(o.get()), 1u);
        QCOMPARE(le32At(table, 12 + 8 * 1), 5u);
        QCOMPARE(le32At(table, 8 + 8 * 1), 4 * kSector);
        QVERIFY(std::equal(table.begin() + 24, table.end(), original.begin() + 24));

        // Sectors 3 to 5 of the archive: only the middle one is replaced.
        const Bytes span = readThrough(o.get(), lba + 3, 3);
        QCOMPARE(afs_overlay_read_count(o.get()), 2u);
        QVERIFY(std::equal(span.begin(), span.begin() + kSector, original.begin() + 3 * kSector));
        QVERIFY(std::equal(span.begin() + kSector, span.begin() + kSector + 5, Bytes(5, 0x44).begin()));
        QVERIFY(std::all_of(span.begin() + kSector + 5, span.begin() + 2 * kSector, [](auto b) { return b == 0; }));
        QVERIFY(std::equal(span.begin() + 2 * kSector, span.end(), original.begin() + 5 * kSector));

        // The sectors just before the archive and a failed read lay nothing over.
        Bytes before(kSector);
        QVERIFY(ImageDisc::read(&disc, lba - 1, 1, before.data()));
        QVERIFY(readThrough(o.get(), lba - 1, 1) == before);
        QVERIFY(readThrough(o.get(), 0xFFFFFF00u, 2).empty());
        QCOMPARE(afs_overlay_read_count(o.get()), 2u);
    }

    // Sixteen archives at most; another spelling of a held archive's path,
    // in other letter case or found at the same place, is that archive and
    // no seventeenth.
    void archiveLimitAndCaseFolding()
    {
        std::vector<DiscFile> files;
        for (int i = 0; i < 17; ++i)
            files.push_back({QStringLiteral("A%1.AFS").arg(i, 2, 10, QLatin1Char('0')).toStdString(),
                             testsupport::makeAfs({{pattern(kSector, std::uint8_t(i)), ""}}, false, kSector)});
        testsupport::IsoWriter w;
        for (const DiscFile& f : files)
            w.addFile("/DATA/" + f.name, toQ(f.data));
        const QString image = tmp_->path() + "/seventeen.iso";
        QVERIFY(w.build().write(image));
        ImageDisc disc;
        QVERIFY(disc.open(image));
        Overlay o = makeOverlay(disc);
        for (int i = 0; i < 16; ++i) {
            const std::string path = QStringLiteral("/DATA/A%1.AFS").arg(i, 2, 10, QLatin1Char('0')).toStdString();
            const Replaced r = replace(o.get(), path, 0, pattern(50, 1));
            QVERIFY2(r.ok == 1, qPrintable(r.message));
        }
        const Replaced r = replace(o.get(), "/DATA/A16.AFS", 0, pattern(50, 1));
        QCOMPARE(r.ok, 0);
        QCOMPARE(r.message, QStringLiteral("too many archives"));
        const Replaced again = replace(o.get(), "/data/a03.Afs", 0, pattern(60, 2));
        QVERIFY2(again.ok == 1, qPrintable(again.message));
        // A spelling that only the look-up ties to a held archive is still
        // that archive when sixteen are held.
        const Replaced relative = replace(o.get(), "DATA/A05.AFS", 0, pattern(70, 3));
        QVERIFY2(relative.ok == 1, qPrintable(relative.message));
        QCOMPARE(o->archive_count, 16u);
        QCOMPARE(afs_overlay_replaced_count(o.get()), 16u);
        QCOMPARE(le32At(archiveThrough(o.get(), "/DATA/A03.AFS"), 12), 60u);
        QCOMPARE(le32At(archiveThrough(o.get(), "/DATA/A05.AFS"), 12), 70u);
    }

    // Replacing one entry until every extent is used, then once more: the
    // refusal leaves the last replacement in place, in the table and in the data.
    void extentLimitKeepsLastReplacement()
    {
        ImageDisc disc;
        if (!openDisc("writer", disc))
            return;
        Overlay o = makeOverlay(disc);
        Bytes last;
        for (std::uint32_t i = 1; i < AFS_MAX_EXTENTS; ++i) {
            last = pattern(100 + i, std::uint8_t(i));
            const Replaced r = replace(o.get(), "/DATA/MAIN.AFS", 1, last);
            QVERIFY2(r.ok == 1, qPrintable(QStringLiteral("replacement %1: %2").arg(i).arg(r.message)));
        }
        QCOMPARE(o->extent_count, AFS_MAX_EXTENTS);
        const Bytes before = archiveThrough(o.get(), "/DATA/MAIN.AFS");
        QVERIFY(before == testsupport::withEntryReplaced(fileData(files_, "MAIN.AFS"), 1, last));

        const Replaced r = replace(o.get(), "/DATA/MAIN.AFS", 1, pattern(7, 0x99));
        QCOMPARE(r.ok, 0);
        QCOMPARE(r.message, QStringLiteral("out of memory"));
        QCOMPARE(afs_overlay_replaced_count(o.get()), 1u);
        QVERIFY(archiveThrough(o.get(), "/DATA/MAIN.AFS") == before);
        // A new archive needs an extent for its table too.
        QCOMPARE(replace(o.get(), "/DATA/SOUND.AFS", 0, pattern(7, 0x99)).message, QStringLiteral("out of memory"));
        QCOMPARE(o->archive_count, 1u);
    }

};

QTEST_GUILESS_MAIN(TestAfsOverlay)
#include "tst_afsoverlay.moc"
