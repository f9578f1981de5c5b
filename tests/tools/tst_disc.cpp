// The stand-ins' disc reader: files looked up by path and sectors read from
// images in 2048-byte sectors and in raw 2352-byte sectors of both modes,
// checked against isoinfo and against the 2048-byte image itself.
#include "disc.h"

#include "support/files.h"
#include "support/isotools.h"
#include "support/isowriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <vector>

namespace {

// Data bytes one sector yields whatever the image layout, so a buffer for n sectors takes n * 2048
// bytes even when the file stores 2352 bytes per sector.
constexpr std::uint32_t kSector = 2048;

// The i >> 9 term makes sectors differ. i * 13 alone repeats after 256 bytes, so all sectors would
// look alike; with the term, a byte is 4 higher than the one 2048 bytes before it (modulo 256),
// and a sector read from the wrong place compares unequal.
QByteArray pattern(int size, int seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i * 13 + (i >> 9));
    return b;
}

// The sizes cover the sector edge cases: 5000 bytes fill two sectors and 904 bytes of a third, 3 *
// 2048 ends exactly on a sector boundary, and the empty file has no data. Paths carry no leading
// slash; the tests add it.
const QList<testsupport::TreeFile>& treeFiles()
{
    static const QList<testsupport::TreeFile> files = {
        {"README.TXT", "ten bytes\n"},
        {"DATA/MAIN.AFS", pattern(5000, 1)},
        {"DATA/SUB/DEEP.BIN", pattern(3 * kSector, 2)},
        {"DATA/EMPTY.BIN", QByteArray()},
    };
    return files;
}

// Ties disc_open and disc_close to a scope. disc_close also runs after a failed open, on a Disc
// that began zeroed. Copying is disabled because two copies would close the same disc twice.
struct OpenedDisc {
    Disc disc{};
    bool ok = false;
    QString error;

    explicit OpenedDisc(const QString& path)
    {
        char err[512] = "";
        ok = disc_open(&disc, QFile::encodeName(path).constData(), err, sizeof err) == 1;
        error = QString::fromUtf8(err);
    }
    ~OpenedDisc() { disc_close(&disc); }
    OpenedDisc(const OpenedDisc&) = delete;
    OpenedDisc& operator=(const OpenedDisc&) = delete;
};

} // namespace

// initTestCase writes the same tree into one image per maker; image() derives the raw layouts from
// those on first use, and the tests open them through OpenedDisc. Expected values come from
// treeFiles(), from isoinfo and from the 2048-byte image, so the reader is not checked against
// itself.
class TestDisc : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    QString iso_[2]; // 0: the test writer's image, 1: genisoimage's

    // The image of `maker` in `layout` ("iso", "raw1", "raw2"); empty after a skip.
    QString image(int maker, const QString& layout)
    {
        // Happens for maker 1 when genisoimage is not installed. qSkip is called directly because
        // the QSKIP macro returns without a value, which a function returning QString cannot do;
        // the caller has to return on the empty path.
        if (iso_[maker].isEmpty()) {
            QTest::qSkip(qPrintable(testsupport::notInstalledMessage(QStringLiteral("genisoimage"),
                                                                     QStringLiteral("genisoimage"))),
                         __FILE__, __LINE__);
            return {};
        }
        if (layout == QLatin1String("iso"))
            return iso_[maker];
        // The raw file is kept beside its source, as in writer.iso.raw1, so later rows and tests
        // reuse it instead of converting again.
        const QString raw = iso_[maker] + "." + layout;
        if (!QFile::exists(raw) && !testsupport::convertToRawCd(iso_[maker], raw, layout.endsWith('1') ? 1 : 2)) {
            QTest::qFail("cannot convert to raw sectors", __FILE__, __LINE__);
            return {};
        }
        return raw;
    }

    static void layouts()
    {
        QTest::addColumn<int>("maker");
        QTest::addColumn<QString>("layout");
        for (int maker : {0, 1}) {
            for (const char* layout : {"iso", "raw1", "raw2"})
                QTest::addRow("%s, %s", maker ? "genisoimage" : "test writer", layout) << maker << QString(layout);
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        testsupport::IsoWriter w;
        for (const testsupport::TreeFile& f : treeFiles())
            w.addFile("/" + f.path.toStdString(), f.data);
        iso_[0] = tmp_.path() + "/writer.iso";
        QVERIFY(w.build().write(iso_[0]));
        QString error;
        QVERIFY2(testsupport::writeTree(tmp_.path() + "/tree", treeFiles(), &error), qPrintable(error));
        // A missing genisoimage is no failure here: iso_[1] stays empty and image() skips the rows
        // that need it.
        if (testsupport::haveTool("genisoimage")) {
            iso_[1] = tmp_.path() + "/genisoimage.iso";
            QVERIFY2(testsupport::makeIsoWithTool("genisoimage", tmp_.path() + "/tree", iso_[1], &error),
                     qPrintable(error));
        }
    }

    void filesAndSectors_data() { layouts(); }
    // Every file is where isoinfo lists it, its sectors hold its bytes, and the
    // whole volume read in one call is the 2048-byte image, sector for sector.
    void filesAndSectors()
    {
        QFETCH(int, maker);
        QFETCH(QString, layout);
        const QString path = image(maker, layout);
        if (path.isEmpty())
            return;
        OpenedDisc d(path);
        QVERIFY2(d.ok, qPrintable(d.error));
        // Placed after the open check, so that opening the image is still tested on a machine
        // without isoinfo.
        QVRL_SKIP_WITHOUT_TOOL("isoinfo", "genisoimage");
        QString error;
        // The listing is taken from the 2048-byte image for the raw layouts too, since a sector
        // number means the same sector in all three.
        const QList<testsupport::IsoinfoRecord> listing = testsupport::isoinfoListing(iso_[maker], &error);
        QVERIFY2(!listing.isEmpty(), qPrintable(error));

        for (const testsupport::TreeFile& f : treeFiles()) {
            const QString abs = "/" + f.path;
            // Start values no file here has, so a lookup that reports success without filling in
            // both results fails the comparisons below.
            std::uint32_t lba = 0xDEAD, size = 0xDEAD;
            QVERIFY2(disc_find_file(&d.disc, abs.toUtf8().constData(), &lba, &size) == 1, qPrintable(abs));
            bool listed = false;
            for (const testsupport::IsoinfoRecord& r : listing) {
                if (r.folder + r.name == abs + ";1") {
                    listed = true;
                    QCOMPARE(size, r.size);
                    if (r.size) // isoinfo shows no meaningful extent for an empty file
                        QCOMPARE(lba, r.extent);
                }
            }
            QVERIFY2(listed, qPrintable(abs));
            if (size == 0)
                continue;
            // Rounds up to whole sectors: 5000 bytes give (5000 + 2047) / 2048 = 3. The bytes
            // after the file's end in the last sector are cut off again before comparing.
            const std::uint32_t sectors = (size + kSector - 1) / kSector;
            QByteArray bytes(qsizetype(sectors) * kSector, '\xEE');
            QCOMPARE(disc_read_sectors(&d.disc, lba, sectors, bytes.data()), 1);
            QByteArray theirs;
            QVERIFY2(testsupport::isoinfoExtract(iso_[maker], abs + ";1", &theirs, &error), qPrintable(error));
            QCOMPARE(bytes.left(size), theirs);
            QCOMPARE(theirs, f.data);
        }

        const QByteArray iso = testsupport::readFile(iso_[maker]);
        const std::uint32_t blocks = std::uint32_t(iso.size() / kSector);
        QByteArray volume(iso.size(), '\xEE');
        QCOMPARE(disc_read_sectors(&d.disc, 0, blocks, volume.data()), 1);
        QVERIFY(volume == iso);
        // The last sector reads; one more, or a count that runs past the end, does not.
        QCOMPARE(disc_read_sectors(&d.disc, blocks - 1, 1, volume.data()), 1);
        QCOMPARE(disc_read_sectors(&d.disc, blocks, 1, volume.data()), 0);
        QCOMPARE(disc_read_sectors(&d.disc, blocks - 1, 2, volume.data()), 0);
        // In 32 bits 0xFFFFFFFF + 1 wraps to 0, and the next call's sum wraps to 0xFFFFFFFE. A
        // range check that adds start and count in 32 bits could take the first for a read inside
        // the image; both have to be refused.
        QCOMPARE(disc_read_sectors(&d.disc, 0xFFFFFFFFu, 1, volume.data()), 0);
        QCOMPARE(disc_read_sectors(&d.disc, 0xFFFFFFFFu, 0xFFFFFFFFu, volume.data()), 0);
        // Reading no sectors right at the end succeeds: the start equals the sector count, and
        // nothing lies beyond it.
        QCOMPARE(disc_read_sectors(&d.disc, blocks, 0, volume.data()), 1);
    }

    void lookUp_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("found");
        QTest::newRow("as written") << QByteArray("/DATA/MAIN.AFS") << true;
        QTest::newRow("no leading slash") << QByteArray("DATA/MAIN.AFS") << true;
        QTest::newRow("backslashes") << QByteArray("\\DATA\\MAIN.AFS") << true;
        QTest::newRow("doubled separators") << QByteArray("//DATA//MAIN.AFS") << true;
        QTest::newRow("lower case") << QByteArray("/data/Main.afs") << true;
        QTest::newRow("two folders down") << QByteArray("/DATA/SUB/DEEP.BIN") << true;
        QTest::newRow("a folder") << QByteArray("/DATA") << false;
        QTest::newRow("the root") << QByteArray("/") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("missing") << QByteArray("/DATA/NONE.BIN") << false;
        QTest::newRow("wrong folder") << QByteArray("/MAIN.AFS") << false;
        QTest::newRow("below a file") << QByteArray("/DATA/MAIN.AFS/X") << false;
        QTest::newRow("name cut short") << QByteArray("/DATA/MAIN.AF") << false;
    }

    // Paths as the runner's callers spell them; only files are found.
    void lookUp()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, found);
        const QString raw = image(0, "raw2");
        if (raw.isEmpty())
            return;
        for (const QString& file : {iso_[0], raw}) {
            OpenedDisc d(file);
            QVERIFY2(d.ok, qPrintable(d.error));
            std::uint32_t lba = 0, size = 0;
            QCOMPARE(disc_find_file(&d.disc, path.constData(), &lba, &size) == 1, found);
        }
    }

    // A raw image cut inside its last sector: that sector is unreadable, the
    // one before reads; an image that is no volume, or no file, does not open.
    void cutAndRefusedImages()
    {
        const QString raw = image(0, "raw1");
        if (raw.isEmpty())
            return;
        const QString cut = tmp_.path() + "/cut.bin";
        QVERIFY(QFile::copy(raw, cut));
        const qint64 sectors = QFileInfo(cut).size() / 2352;
        // Keeps all sectors but the last whole, then 16 bytes of sync and header and 2047 of the
        // last one's 2048 data bytes. One missing data byte must be enough to refuse the sector.
        QVERIFY(QFile::resize(cut, (sectors - 1) * 2352 + 16 + 2047));
        {
            OpenedDisc d(cut);
            QVERIFY2(d.ok, qPrintable(d.error));
            QByteArray sector(kSector, '\0');
            QCOMPARE(disc_read_sectors(&d.disc, std::uint32_t(sectors - 2), 1, sector.data()), 1);
            QCOMPARE(disc_read_sectors(&d.disc, std::uint32_t(sectors - 1), 1, sector.data()), 0);
        }

        const QString noise = tmp_.path() + "/noise.iso";
        // 40 sectors reach past sector 16, where an ISO 9660 volume descriptor belongs, so the
        // image is refused for its content and not for being too short.
        QVERIFY(testsupport::writeFile(noise, pattern(40 * kSector, 3)));
        const QString missing = tmp_.path() + "/missing.iso";
        struct Case {
            QString path;
            QString error;
        };
        for (const Case& c : {Case{noise, "not an ISO 9660 image: " + noise},
                              Case{missing, "cannot open disc image " + missing}}) {
            OpenedDisc d(c.path);
            QVERIFY(!d.ok);
            QCOMPARE(d.error, c.error);
            // After a failed open the handle has to be null, because the destructor still passes
            // this Disc to disc_close.
            QVERIFY(d.disc.f == nullptr);
        }
    }
};

QTEST_GUILESS_MAIN(TestDisc)
#include "tst_disc.moc"
