// Our listing and our raw sector view against Debian's own tools on the same
// images: isoinfo for paths, extents and sizes; bchunk for raw CD images.
#include "disc/discimage.h"
#include "disc/ps2/iso.h"
#include "support/files.h"
#include "support/isotools.h"
#include "support/isowriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <tuple>

using testsupport::readFile;
using testsupport::TreeFile;

namespace {

// Builds disc images from one sample tree and checks that the reader agrees with outside tools
// about them. Each image is listed twice, through IsoReader and through isoinfo, and both listings
// become lists of Row that are compared whole. Only the isoinfo side is sorted, so equality also
// requires the reader to yield its entries in Row order, path first. The raw CD test turns an ISO
// into 2352-byte sectors, lets bchunk turn it back, and requires the raw view to give the same
// bytes and the same listing.
struct Row {
    QString path;
    std::uint32_t extent;
    std::uint32_t size;
    bool isDirectory;
    bool operator==(const Row& o) const
    {
        return std::tie(path, extent, size, isDirectory) == std::tie(o.path, o.extent, o.size, o.isDirectory);
    }
    bool operator<(const Row& o) const
    {
        return std::tie(path, extent, size, isDirectory) < std::tie(o.path, o.extent, o.size, o.isDirectory);
    }
};

QString describe(const QList<Row>& rows)
{
    QStringList out;
    for (const Row& r : rows)
        out << QString("%1 %2 %3 %4").arg(r.path).arg(r.extent).arg(r.size).arg(r.isDirectory ? "d" : "f");
    return out.join('\n');
}

// A record name as our reader cleans it: files lose their version and one final dot.
QString cleaned(QString name, bool isDirectory)
{
    // Folder names pass through unchanged, so a dot or a semicolon in one survives.
    if (isDirectory)
        return name;
    // The version goes first because it hides the final dot: "README.;1" becomes "README." and
    // then "README". Without a semicolon indexOf gives -1, and the full size is used instead.
    name = name.left(name.indexOf(';') < 0 ? name.size() : name.indexOf(';'));
    if (name.endsWith('.'))
        name.chop(1);
    return name;
}

// Keeps the order of the reader's entries. Sorting here would hide a listing that comes out in the
// wrong order.
QList<Row> ourRows(const ps2::IsoReader& reader)
{
    QList<Row> rows;
    for (const ps2::IsoEntry& e : reader.entries())
        rows.append({QString::fromStdString(e.path), e.extent, e.size, e.isDirectory});
    return rows;
}

QList<Row> isoinfoRows(const QString& image, QString* error)
{
    QList<Row> rows;
    for (const testsupport::IsoinfoRecord& r : testsupport::isoinfoListing(image, error))
        rows.append({r.folder + cleaned(r.name, r.isDirectory), r.extent, r.size, r.isDirectory});
    // isoinfo reports records in its own order, so they are put into Row order to line up with the
    // reader's list.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QStringList isoinfoCleanPaths(const QString& image, QString* error)
{
    QStringList paths;
    for (const QString& p : testsupport::isoinfoPaths(image, error)) {
        // A path without a slash gives -1, which makes the folder part empty and leaves the whole
        // string as the name.
        const int slash = int(p.lastIndexOf('/'));
        // isoinfo -f does not say which lines are folders; only files carry ";".
        paths << p.left(slash + 1) + cleaned(p.mid(slash + 1), !p.contains(';'));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

QList<TreeFile> sampleTree()
{
    // 3 MiB plus 17 bytes fills 1536 sectors of 2048 bytes and leaves 17 bytes in one more, so the
    // file's end falls inside a sector.
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 131) >> 3);
    // The sizes cover the edges of sector allocation: no data at all, exactly one sector of 2048
    // bytes, and files that end partway through a sector. The nested folders give the listing
    // several levels to walk.
    QList<TreeFile> files = {
        {"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_209.46;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n"},
        {"SLUS_209.46", QByteArray(70000, 'e')},
        {"EMPTY.DAT", QByteArray()},
        {"BLOCK.DAT", QByteArray(2048, 'b')},
        {"DATA/BIG.BIN", big},
        {"DATA/A.B", "ab"},
        {"DATA/SUB/DEEPER/LEAF.TXT", "leaf"},
        {"MOVIE/INTRO.PSS", QByteArray(5000, 'm')},
    };
    // At 44 bytes or more per record, 150 names take at least 6600 bytes, so the MANY directory
    // runs over several sectors. Sizes go from 0 for F0000.DAT to 5513 for F0149.DAT.
    for (int i = 0; i < 150; ++i)
        files.append({QString("MANY/F%1.DAT").arg(i, 4, 10, QChar('0')), QByteArray(i * 37, char(i))});
    return files;
}

} // namespace

class TestIsoCrossCheck : public QObject {
    Q_OBJECT
private slots:
    void listingMatchesIsoinfo_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::newRow("genisoimage") << "genisoimage";
        QTest::newRow("xorriso") << "xorriso";
        // An empty tool name selects the branch that builds the image with IsoWriter.
        QTest::newRow("our writer") << "";
    }
    void listingMatchesIsoinfo()
    {
        QFETCH(QString, tool);
        QVRL_SKIP_WITHOUT_TOOL("isoinfo", "genisoimage");
        QTemporaryDir dir;
        const QString tree = dir.filePath("tree");
        const QString image = dir.filePath("image.iso");
        const QList<TreeFile> files = sampleTree();
        QString error;
        if (tool.isEmpty()) {
            testsupport::IsoWriter w;
            for (const TreeFile& f : files)
                w.addFile("/" + f.path.toStdString(), f.data);
            QVERIFY2(w.build().write(image, &error), qPrintable(error));
        } else {
            QVERIFY2(testsupport::writeTree(tree, files, &error), qPrintable(error));
            QVRL_SKIP_WITHOUT_TOOL(tool, tool); // each tool's package bears its name
            QVERIFY2(testsupport::makeIsoWithTool(tool, tree, image, &error), qPrintable(error));
        }

        ps2::ReadOnlyFile file(image.toStdString());
        ps2::IsoReader reader(file, {});
        QCOMPARE(reader.warnings().size(), std::size_t(0));
        const QList<Row> ours = ourRows(reader);
        const QList<Row> theirs = isoinfoRows(image, &error);
        // Must come before the comparison: if isoinfo failed and the reader found nothing, two
        // empty lists would count as equal.
        QVERIFY2(!theirs.isEmpty(), qPrintable(error));
        QVERIFY2(ours == theirs, qPrintable("ours:\n" + describe(ours) + "\nisoinfo:\n" + describe(theirs)));

        QStringList ourPaths;
        for (const Row& r : ours)
            ourPaths << r.path;
        // A second isoinfo listing, in its path-only form, has to give the same paths. Row order
        // compares the path first, so ourPaths is already sorted by path like the other side.
        QCOMPARE(ourPaths, isoinfoCleanPaths(image, &error));

        // And every file reads back as the bytes that went in.
        for (const TreeFile& f : files) {
            const auto entry = reader.find("/" + f.path.toStdString());
            QVERIFY2(entry, qPrintable(f.path));
            QByteArray got(qsizetype(entry->size), '\0');
            reader.open(*entry).read(0, got.data(), std::uint64_t(got.size()));
            QVERIFY2(got == f.data, qPrintable(f.path));
        }
    }

    void rawViewMatchesBchunk_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("MODE1/2352") << 1;
        QTest::newRow("MODE2/2352") << 2;
    }
    void rawViewMatchesBchunk()
    {
        QFETCH(int, mode);
        QVRL_SKIP_WITHOUT_TOOL("bchunk", "bchunk");
        QTemporaryDir dir;
        const QString tree = dir.filePath("tree");
        const QString iso = dir.filePath("disc.iso");
        QString error;
        QVERIFY2(testsupport::writeTree(tree, sampleTree(), &error), qPrintable(error));
        QVRL_SKIP_WITHOUT_TOOL("genisoimage", "genisoimage");
        QVERIFY2(testsupport::makeIsoWithTool("genisoimage", tree, iso, &error), qPrintable(error));

        const QString bin = dir.filePath("disc.bin");
        QVERIFY2(testsupport::convertToRawCd(iso, bin, mode, &error), qPrintable(error));
        {
            // The inner scope destroys the QFile, which flushes and closes the cue sheet before
            // bchunk reads it.
            QFile cue(dir.filePath("disc.cue"));
            QVERIFY(cue.open(QIODevice::WriteOnly));
            cue.write(testsupport::rawCdCueSheet("disc.bin", mode));
        }
        QVERIFY2(testsupport::runTool("bchunk", {bin, dir.filePath("disc.cue"), dir.filePath("back")}, nullptr, &error),
                 qPrintable(error));
        const QByteArray original = readFile(iso);
        // bchunk adds the track number and extension to the base name it was given, so track 1 of
        // "back" is back01.iso.
        const QByteArray back = readFile(dir.filePath("back01.iso"));
        QCOMPARE(back.size(), original.size());
        QVERIFY(back == original);

        auto image = qvrl::DiscImage::open(bin, &error);
        QVERIFY2(image, qPrintable(error));
        QCOMPARE(image->format(), qvrl::ImageFormat::RawCd);
        // The source has to expose only the user data of each raw sector, so its size is that of
        // the ISO and not that of the larger bin file.
        QCOMPARE(image->source()->size(), std::uint64_t(back.size()));
        // Read the whole volume in uneven pieces so that many cross sectors.
        QByteArray ours(back.size(), '\0');
        std::uint64_t at = 0;
        // Pieces grow as 1, 1003, 4009, 13027 and so on, so reads start at 0, 1, 1004 and 5013.
        // The third already crosses the sector limits at 2048 and 4096.
        for (std::uint64_t piece = 1; at < std::uint64_t(ours.size()); piece = piece * 3 + 1000) {
            // Cuts the last piece to what is left, so the read stays inside the buffer and the
            // loop ends exactly at its size.
            const std::uint64_t n = std::min<std::uint64_t>(piece, std::uint64_t(ours.size()) - at);
            image->source()->read(at, ours.data() + at, n);
            at += n;
        }
        QVERIFY(ours == back);

        const ps2::IsoReader* fs = image->filesystem();
        QVERIFY2(fs, qPrintable(image->readerError()));
        ps2::ReadOnlyFile plain(iso.toStdString());
        ps2::IsoReader direct(plain, {});
        // The same volume read through the raw view and straight from the ISO must give identical
        // rows, extents included.
        QVERIFY(ourRows(*fs) == ourRows(direct));
    }
};

QTEST_GUILESS_MAIN(TestIsoCrossCheck)
#include "tst_isocrosscheck.moc"
