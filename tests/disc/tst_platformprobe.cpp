// Console detection over disc images the tests build: PlayStation 2 discs with
// a real MIPS executable, PlayStation and PlayStation 3 volumes, GameCube and
// Wii headers, a sparse Xbox image, ambiguous discs and files that are no disc.
#include "disc/discimage.h"
#include "disc/platformprobe.h"
#include "disc/ps2/iso.h"

#include "support/bytes.h"
#include "support/files.h"
#include "support/isotools.h"
#include "support/isowriter.h"
#include "support/ps2disc.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using qvrl::PlatformVerdict;
using qvrl::ProbeConfidence;
using qvrl::ProbeResult;
using testsupport::TreeFile;
using testsupport::writeFile;

// Checks how a disc image becomes a platform verdict, from the single matches to the French
// summary shown to the user. Most tests write a small image into one shared temporary folder, run
// it through PlatformDetector and compare the matches as a short string such as "ps2=2,ps3=1". The
// executable that initTestCase compiles goes into many of these images, so it has to exist before
// the data functions run. The last test adds fake probes with fixed answers to check ranking, ties
// and ambiguity apart from any disc format.
Q_DECLARE_METATYPE(QList<TreeFile>)

namespace {

const QString kBoot2Detail = QStringLiteral("SYSTEM.CNF (BOOT2 = cdrom0:\\SLUS_211.87;1), exécutable ELF MIPS R5900 présent");
const QString kNoPlatform = QStringLiteral(
    "Système de fichiers lu, mais aucune plateforme reconnue (pas de SYSTEM.CNF ni d'autre signature connue).");
const QString kNoDisc =
    QStringLiteral("Aucune signature de disque reconnue : ce fichier n'est pas une image de disque prise en charge.");
const QString kAmbiguous =
    QStringLiteral("Signatures de plusieurs plateformes trouvées : plateforme incertaine, aucune action proposée.");

QString unsupportedSummary(const QString& name, const QString& detail)
{
    // Both values go in with one arg call. Two chained calls would let a "%1" inside the name be
    // replaced by the detail.
    return QStringLiteral("Disque %1 reconnu (%2). Cette plateforme n'est pas encore prise en charge par le lanceur.")
        .arg(name, detail);
}

// "id=confidence" for every match, in run order.
QString matchList(const PlatformVerdict& v)
{
    // The confidence is printed as its number: 1 is Probable and 2 is Certain. An empty string
    // means that no probe matched.
    QStringList out;
    for (const ProbeResult& m : v.matches)
        out << QStringLiteral("%1=%2").arg(m.id).arg(int(m.confidence));
    return out.join(QLatin1Char(','));
}

// Returns null after logging the reason, so a caller has to test the pointer before using it.
std::unique_ptr<qvrl::DiscImage> openImage(const QString& path)
{
    QString error;
    auto image = qvrl::DiscImage::open(path, &error);
    if (!image)
        qWarning("cannot open %s: %s", qPrintable(path), qPrintable(error));
    return image;
}

// A file that cannot be opened gives a default verdict. Tests compare the match list before they
// dereference best, so such a failure stops them at that comparison. The image is destroyed on
// return, and only the verdict is kept.
PlatformVerdict detectFile(const QString& path)
{
    const auto image = openImage(path);
    return image ? qvrl::PlatformDetector().detect(*image) : PlatformVerdict();
}

// A GameCube disc start of the given game code and region word.
QByteArray nintendoStart(const QByteArray& gameCode, quint32 region)
{
    // The last argument, 3, is the disc version that nintendoHeaders expects back as "3".
    return testsupport::gameCubeHeader(gameCode, "Quorvane Echos", region, 0, 3);
}

// A probe that ignores the image and gives the answer it was built with, so the detector's choice
// depends only on the probes and their order.
class FakeProbe final : public qvrl::PlatformProbe {
public:
    FakeProbe(QString id, ProbeConfidence confidence, QString detail, bool supported = false)
        : id_(std::move(id)), confidence_(confidence), detail_(std::move(detail)), supported_(supported)
    {
    }
    QString id() const override { return id_; }
    QString name() const override { return id_.toUpper(); }
    bool isSupported() const override { return supported_; }
    ProbeResult probe(qvrl::DiscImage&) const override
    {
        // Only confidence and detail are set here, so the id seen in the match list comes from the
        // base class's initial result.
        ProbeResult r = initialResult();
        r.confidence = confidence_;
        r.detail = detail_;
        return r;
    }

private:
    QString id_;
    ProbeConfidence confidence_;
    QString detail_;
    bool supported_;
};

} // namespace

class TestPlatformProbe : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Filled once by initTestCase and then shared by the tests, which change only copies of it.
    QByteArray elf_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // An ISO 9660 image of the given files, in that order.
    QString makeIso(const QString& name, const QList<TreeFile>& files)
    {
        testsupport::IsoWriter writer;
        for (const TreeFile& f : files)
            writer.addFile("/" + f.path.toStdString(), f.data);
        const QString image = path(name);
        QString error;
        // A failed build or write is only logged, and the path is returned either way. The problem
        // then shows in the caller's checks on the verdict.
        if (!writer.build().write(image, &error))
            qWarning("%s", qPrintable(error));
        return image;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QString error;
        QVRL_SKIP_WITHOUT_MIPS_COMPILER();
        // Qt Test runs this slot before the data functions, which copy elf_ into their rows. An
        // empty array would turn the rows with a valid boot file into wrong expectations, so it is
        // refused here.
        elf_ = testsupport::compiledMipsElf(&error);
        QVERIFY2(!elf_.isEmpty(), qPrintable("no MIPS executable: " + error));
    }

    void playStation2Disc_data()
    {
        QTest::addColumn<bool>("byTool");
        QTest::newRow("test writer") << false;
        QTest::newRow("genisoimage") << true;
    }

    void playStation2Disc()
    {
        QFETCH(bool, byTool);
        // Each row has its own file name because both images land in the same folder.
        const QString image = path(byTool ? "ps2-tool.iso" : "ps2.iso");
        QString error;
        if (byTool) {
            QVRL_SKIP_WITHOUT_TOOL("genisoimage", "genisoimage");
            const QString tree = path("ps2-tree");
            // The && keeps the tool from running on a tree that could not be written, and one
            // error string serves both steps.
            QVERIFY2(testsupport::writeTree(tree, {{"SYSTEM.CNF", testsupport::ps2SystemCnf("SLUS_211.87")},
                                                   {"SLUS_211.87", elf_}}, &error)
                         && testsupport::makeIsoWithTool(QStringLiteral("genisoimage"), tree, image, &error),
                     qPrintable(error));
        } else {
            // The empty options leave the disc at its defaults, which must agree with the boot
            // name, version and video mode expected below.
            QVERIFY2(testsupport::makePs2Disc(image, {}, &error), qPrintable(error));
        }
        const PlatformVerdict v = detectFile(image);
        QCOMPARE(matchList(v), QStringLiteral("ps2=2"));
        QVERIFY(v.best);
        QVERIFY(!v.ambiguous);
        QCOMPARE(v.best->name, QStringLiteral("PlayStation 2"));
        QVERIFY(v.best->supported);
        QCOMPARE(v.best->detail, kBoot2Detail);
        QCOMPARE(v.summary, QStringLiteral("Disque PlayStation 2 : %1.").arg(kBoot2Detail));
        // The serial is derived from the boot file's name: SLUS_211.87 becomes SLUS-21187, with
        // the underscore turned into a hyphen and the dot dropped. The boot path loses the device
        // prefix and the ";1", and its backslash becomes a slash.
        const QMap<QString, QString> expected{{"serial", "SLUS-21187"},
                                              {"bootPath", "/SLUS_211.87"},
                                              {"version", "1.00"},
                                              {"videoMode", "NTSC"}};
        QCOMPARE(v.best->values, expected);
    }

    void playStation2BootFile_data()
    {
        QTest::addColumn<QList<TreeFile>>("files");
        QTest::addColumn<int>("confidence");
        QTest::addColumn<QString>("detail");

        const QByteArray cnf = testsupport::ps2SystemCnf("SLUS_211.87");
        // Keeps SYSTEM.CNF and the file name fixed, so that a row differs only in the bytes of the
        // boot file.
        const auto withBoot = [&](const QByteArray& boot) {
            return QList<TreeFile>{{"SYSTEM.CNF", cnf}, {"SLUS_211.87", boot}};
        };
        // Changes one header byte in a copy of the good executable, so each patched row fails for
        // a single reason.
        const auto patched = [&](int at, char value) {
            QByteArray b = elf_;
            b[at] = value;
            return withBoot(b);
        };
        const QString absent = QStringLiteral(
            "SYSTEM.CNF avec BOOT2, mais l'exécutable %1 est absent : disque incomplet ou endommagé");
        const QString notMips = QStringLiteral("SYSTEM.CNF avec BOOT2, mais l'exécutable n'est pas un ELF MIPS");

        QTest::newRow("missing") << QList<TreeFile>{{"SYSTEM.CNF", cnf}} << 1 << absent.arg("/SLUS_211.87");
        // A 32-bit ELF header is 52 bytes long. With one byte less, the file is reported in the
        // same words as a missing one.
        QTest::newRow("51 bytes") << withBoot(elf_.left(51)) << 1 << absent.arg("/SLUS_211.87");
        // The header alone is enough for a certain answer, because the segments and sections
        // behind it are not required.
        QTest::newRow("first 52 bytes") << withBoot(elf_.left(52)) << 2 << kBoot2Detail;
        QTest::newRow("text") << withBoot(QByteArray(200, 'x')) << 1 << notMips;
        // In an ELF header byte 4 is the class, byte 5 the byte order and bytes 18 and 19 the
        // machine. Value 2 means 64-bit in the first and big-endian in the second, and machine 3
        // is not MIPS.
        QTest::newRow("64-bit class") << patched(4, 2) << 1 << notMips;
        QTest::newRow("big-endian") << patched(5, 2) << 1 << notMips;
        QTest::newRow("not MIPS") << patched(18, 3) << 1 << notMips;
        // BOOTDIR exists here, but as a folder. A boot path that leads to a folder has to count as
        // absent.
        QTest::newRow("folder")
            << QList<TreeFile>{{"SYSTEM.CNF", testsupport::ps2SystemCnf("BOOTDIR")}, {"BOOTDIR/X.ELF", elf_}} << 1
            << absent.arg("/BOOTDIR");
        // The key and the path are in lower case while the disc has upper-case names, so both
        // lookups must ignore case. The detail still quotes the line as it was written.
        QTest::newRow("in a folder, lower case")
            << QList<TreeFile>{{"SYSTEM.CNF", "boot2=cdrom0:\\data\\slus_211.87;1\n"}, {"DATA/SLUS_211.87", elf_}}
            << 2 << "SYSTEM.CNF (BOOT2 = cdrom0:\\data\\slus_211.87;1), exécutable ELF MIPS R5900 présent";
    }

    void playStation2BootFile()
    {
        QFETCH(QList<TreeFile>, files);
        QFETCH(int, confidence);
        QFETCH(QString, detail);
        // The row's tag becomes the file name. Tags therefore have to be distinct across the tests
        // that share the folder, and must not hold a slash.
        const PlatformVerdict v = detectFile(makeIso(QTest::currentDataTag() + QStringLiteral(".iso"), files));
        QCOMPARE(matchList(v), QStringLiteral("ps2=%1").arg(confidence));
        QVERIFY(v.best);
        QCOMPARE(v.best->detail, detail);
        if (confidence == 1)
            QCOMPARE(v.summary, QStringLiteral("Plateforme probable : PlayStation 2 (%1). Détection non certaine.").arg(detail));
        // The count is the same for each row, even the one whose SYSTEM.CNF has nothing but a boot
        // line, so a missing setting may not remove its key.
        QCOMPARE(v.best->values.size(), 4); // serial, bootPath, version, videoMode
    }

    void unreadableBootFile()
    {
        // The image shrinks after the volume was listed: SYSTEM.CNF is still
        // there, the boot file's sectors are gone.
        const QString image = path("shrunk.iso");
        QString error;
        QVERIFY2(testsupport::makePs2Disc(image, {}, &error), qPrintable(error));
        // The image is opened and its volume listed while the file is still whole. After the cut
        // the listing goes on naming a boot file whose data is gone.
        const auto disc = openImage(image);
        QVERIFY(disc);
        const ps2::IsoReader* reader = disc->filesystem();
        QVERIFY(reader);
        const auto cnf = reader->find("/SYSTEM.CNF");
        const auto boot = reader->find("/SLUS_211.87");
        // The boot file has to lie behind SYSTEM.CNF, or the cut would remove both and the test
        // would no longer reach the boot file check.
        QVERIFY(cnf && boot && boot->extent > cnf->extent);
        // Cuts exactly at the first byte of the boot file. The extent is widened before the
        // multiplication so that the product is not limited to 32 bits.
        QVERIFY(QFile::resize(image, qint64(boot->extent) * 2048));

        // Runs on the disc that is already open. detectFile would open the shortened file afresh
        // and lose the earlier listing.
        const PlatformVerdict v = qvrl::PlatformDetector().detect(*disc);
        QCOMPARE(matchList(v), QStringLiteral("ps2=1"));
        QCOMPARE(v.best->detail, QStringLiteral("exécutable de démarrage illisible"));
        // The serial comes from SYSTEM.CNF, which can still be read, so it survives the loss of
        // the executable.
        QCOMPARE(v.best->values.value("serial"), QStringLiteral("SLUS-21187"));
    }

    void otherVolumes_data()
    {
        QTest::addColumn<QList<TreeFile>>("files");
        QTest::addColumn<QString>("matches");
        QTest::addColumn<QString>("summary");

        const QByteArray cnf = testsupport::ps2SystemCnf("SLUS_211.87");
        const TreeFile ps2Cnf{"SYSTEM.CNF", cnf};
        const TreeFile ps2Boot{"SLUS_211.87", elf_};
        // The length is given because the literal holds zero bytes. Without it the array would end
        // after ".SFB".
        const TreeFile sfb{"PS3_DISC.SFB", QByteArray(".SFB\0\0\0\1", 8)};
        const TreeFile psx{"PSX.EXE", "PS-X EXE"};
        const QString ps1Detail = QStringLiteral("SYSTEM.CNF avec BOOT (et non BOOT2)");
        QByteArray oversized = cnf;
        // Pads the valid text with spaces to 16385 bytes, one more than 16 KiB. Its row expects
        // the BOOT2 line to be ignored at that size, although the boot file is there.
        oversized.append(QByteArray(16385 - cnf.size(), ' '));

        // Leading blanks, a lower-case key and spaces before the equals sign must not hide the
        // line. The executable it names is not on the disc, and the answer is still certain.
        QTest::newRow("PlayStation boot line")
            << QList<TreeFile>{{"SYSTEM.CNF", "  boot   = cdrom:\\SLUS_000.01;1\r\n"}, psx} << "ps1=2"
            << unsupportedSummary("PlayStation", ps1Detail);
        // BOOT2 decides when both keys are present, and PlayStation is not even listed as a second
        // match.
        QTest::newRow("BOOT and BOOT2")
            << QList<TreeFile>{{"SYSTEM.CNF", cnf + "BOOT = cdrom:\\SLUS_211.87;1\r\n"}, ps2Boot} << "ps2=2"
            << QStringLiteral("Disque PlayStation 2 : %1.").arg(kBoot2Detail);
        QTest::newRow("PSX.EXE only") << QList<TreeFile>{psx} << "ps1=1"
                                      << "Plateforme probable : PlayStation (PSX.EXE à la racine). Détection non certaine.";
        QTest::newRow("oversized SYSTEM.CNF") << QList<TreeFile>{{"SYSTEM.CNF", oversized}, ps2Boot, psx} << "ps1=1"
                                              << "Plateforme probable : PlayStation (PSX.EXE à la racine). Détection non certaine.";
        // A SYSTEM.CNF with content but no boot line rules out PlayStation even with PSX.EXE
        // beside it. In the row with an empty SYSTEM.CNF, PSX.EXE counts again.
        QTest::newRow("SYSTEM.CNF without boot line")
            << QList<TreeFile>{{"SYSTEM.CNF", "VMODE = PAL\r\n"}, psx} << "" << kNoPlatform;
        QTest::newRow("empty SYSTEM.CNF") << QList<TreeFile>{{"SYSTEM.CNF", ""}, psx} << "ps1=1"
                                          << "Plateforme probable : PlayStation (PSX.EXE à la racine). Détection non certaine.";
        QTest::newRow("PlayStation 3") << QList<TreeFile>{sfb} << "ps3=2"
                                       << unsupportedSummary("PlayStation 3", "PS3_DISC.SFB (signature .SFB)");
        QTest::newRow("PS3_DISC.SFB too short") << QList<TreeFile>{{"PS3_DISC.SFB", ".SF"}} << "ps3=1"
                                                << "Plateforme probable : PlayStation 3 (PS3_DISC.SFB sans signature). "
                                                   "Détection non certaine.";
        // The four bytes are the right letters in the wrong order, so the signature has to match
        // by position.
        QTest::newRow("PS3_DISC.SFB other bytes") << QList<TreeFile>{{"PS3_DISC.SFB", "SFB."}} << "ps3=1"
                                                  << "Plateforme probable : PlayStation 3 (PS3_DISC.SFB sans signature). "
                                                     "Détection non certaine.";
        QTest::newRow("PlayStation 2 and 3") << QList<TreeFile>{ps2Cnf, ps2Boot, sfb} << "ps2=2,ps3=2" << kAmbiguous;
        // One certain match outranks a probable one, so this is no ambiguity. The next row has two
        // probable matches for different platforms, and that is one.
        QTest::newRow("certain 2, probable 3") << QList<TreeFile>{ps2Cnf, ps2Boot, {"PS3_DISC.SFB", ""}} << "ps2=2,ps3=1"
                                               << QStringLiteral("Disque PlayStation 2 : %1.").arg(kBoot2Detail);
        QTest::newRow("probable 2 and 3") << QList<TreeFile>{ps2Cnf, {"PS3_DISC.SFB", ""}} << "ps2=1,ps3=1"
                                          << kAmbiguous;
        QTest::newRow("no signature") << QList<TreeFile>{{"README.TXT", "hello"}} << "" << kNoPlatform;
    }

    void otherVolumes()
    {
        QFETCH(QList<TreeFile>, files);
        QFETCH(QString, matches);
        QFETCH(QString, summary);
        const PlatformVerdict v = detectFile(makeIso(QTest::currentDataTag() + QStringLiteral(".iso"), files));
        QCOMPARE(matchList(v), matches);
        QCOMPARE(v.summary, summary);
        // The expected summary also decides the flags: ambiguous is set just for the ambiguity
        // text, and best just when something matched and that text is not expected.
        QCOMPARE(v.ambiguous, summary == kAmbiguous);
        QCOMPARE(bool(v.best), !matches.isEmpty() && summary != kAmbiguous);
        for (const ProbeResult& m : v.matches)
            QCOMPARE(m.supported, m.id == QLatin1String("ps2"));
    }

    void nintendoHeaders()
    {
        const QString gcDetail = QStringLiteral("en-tête de disque GameCube (0xC2339F3D à 0x1C), code jeu %1");

        // Region word 1 is the one expected back as "États-Unis" in the values below.
        QVERIFY(writeFile(path("gc.gcm"), nintendoStart("GQTE8P", 1)));
        PlatformVerdict v = detectFile(path("gc.gcm"));
        QCOMPARE(matchList(v), QStringLiteral("gamecube=2"));
        QCOMPARE(v.best->name, QStringLiteral("GameCube"));
        QCOMPARE(v.best->detail, gcDetail.arg("GQTE8P"));
        QCOMPARE(v.summary, unsupportedSummary("GameCube", gcDetail.arg("GQTE8P")));
        const QMap<QString, QString> values{
            {"serial", "GQTE8P"}, {"version", "3"}, {"region", "États-Unis"}, {"title", "Quorvane Echos"}};
        QCOMPARE(v.best->values, values);

        // A game code the header parser refuses still gives a GameCube answer, without values.
        QVERIFY(writeFile(path("gc-lower.gcm"), nintendoStart("gqte8p", 1)));
        v = detectFile(path("gc-lower.gcm"));
        QCOMPARE(matchList(v), QStringLiteral("gamecube=2"));
        QCOMPARE(v.best->detail, gcDetail.arg("gqte8p"));
        QVERIFY(v.best->values.isEmpty());

        // Both magics: the GameCube test comes first.
        QByteArray both = nintendoStart("GQTE8P", 0);
        // The Wii magic fills bytes 0x18 to 0x1B and the GameCube magic starts at 0x1C, so one
        // header can carry both without overlap.
        both.replace(0x18, 4, QByteArray::fromHex("5D1C9EA3"));
        QVERIFY(writeFile(path("both.gcm"), both));
        QCOMPARE(matchList(detectFile(path("both.gcm"))), QStringLiteral("gamecube=2"));

        QByteArray wii(0x8000, '\0');
        wii.replace(0, 6, "RQTP8P");
        wii.replace(0x18, 4, QByteArray::fromHex("5D1C9EA3"));
        QVERIFY(writeFile(path("wii.iso"), wii));
        v = detectFile(path("wii.iso"));
        QCOMPARE(matchList(v), QStringLiteral("wii=2"));
        QCOMPARE(v.best->name, QStringLiteral("Wii"));
        QVERIFY(!v.best->supported);
        // The disc starts with a game code, yet the Wii answer reports no values from it.
        QVERIFY(v.best->values.isEmpty());
        QCOMPARE(v.summary, unsupportedSummary("Wii", "en-tête de disque Wii (0x5D1C9EA3 à 0x18)"));
    }

    void xboxImages_data()
    {
        QTest::addColumn<QList<qint64>>("offsets");
        QTest::addColumn<QString>("shown");
        QTest::newRow("0x10000") << QList<qint64>{0x10000} << "10000";
        QTest::newRow("0xFDA0000 only") << QList<qint64>{0xFDA0000} << "fda0000";
        // The higher offset is written first, but the lower one must be reported, so the answer
        // does not depend on the order of writing.
        QTest::newRow("0x2090000 and 0x10000") << QList<qint64>{0x2090000, 0x10000} << "10000";
        QTest::newRow("0x18310000") << QList<qint64>{0x18310000} << "18310000";
        // The minus sign is a mark for the test body, which writes the magic at the positive
        // offset without its last byte.
        QTest::newRow("cut short") << QList<qint64>{-0xFDA0000} << "";
    }

    void xboxImages()
    {
        QFETCH(QList<qint64>, offsets);
        QFETCH(QString, shown);
        // Sparse files: only the magic is written.
        static const QByteArray magic("MICROSOFT*XBOX*MEDIA");
        const QString image = path(QTest::currentDataTag() + QStringLiteral(".xiso"));
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (const qint64 offset : offsets) {
            // A negative offset writes the magic with its last byte cut off by the file's end.
            const qint64 at = offset < 0 ? -offset : offset;
            // Seeking past the end leaves a gap that reads as zeros. This keeps the 0x18310000 row
            // cheap on file systems with sparse files, although its file is over 387 MiB long.
            QVERIFY(f.seek(at));
            // The whole magic is 20 bytes. The short form writes 19 and ends the file there, so a
            // probe that asks for all 20 gets an incomplete read.
            QCOMPARE(f.write(offset < 0 ? magic.left(19) : magic), offset < 0 ? 19 : 20);
        }
        // Closing flushes the buffered magic to disk before detectFile opens the same path.
        f.close();

        const PlatformVerdict v = detectFile(image);
        if (shown.isEmpty()) {
            QCOMPARE(matchList(v), QString());
            QCOMPARE(v.summary, kNoDisc);
            return;
        }
        QCOMPARE(matchList(v), QStringLiteral("xbox=2"));
        const QString detail = QStringLiteral("système de fichiers XDVDFS (MICROSOFT*XBOX*MEDIA à 0x%1)").arg(shown);
        QCOMPARE(v.best->detail, detail);
        QCOMPARE(v.summary, unsupportedSummary("Xbox", detail));
    }

    void filesThatAreNoDisc()
    {
        // The GameCube magic ends at byte 32, so a file of 31 bytes stops one short of it. The
        // bytes repeat the first byte of that magic.
        QVERIFY(writeFile(path("tiny.bin"), QByteArray(31, '\xC2')));
        QVERIFY(writeFile(path("empty.bin"), QByteArray()));
        QByteArray noise(256 * 1024, '\0');
        // The fixed seed gives the same noise on each run, so a chance match could not come and
        // go.
        QRandomGenerator rng(20261218);
        for (char& c : noise)
            c = char(rng.bounded(256));
        QVERIFY(writeFile(path("noise.bin"), noise));
        for (const char* name : {"tiny.bin", "empty.bin", "noise.bin"}) {
            const PlatformVerdict v = detectFile(path(name));
            QVERIFY2(v.matches.isEmpty(), name);
            QVERIFY(!v.best);
            QVERIFY(!v.ambiguous);
            QCOMPARE(v.summary, kNoDisc);
        }
    }

    void detectorChoosesAndRefuses()
    {
        // None of the built-in probes matches 64 zero bytes, so the verdicts below hold only
        // answers from the fakes.
        QVERIFY(writeFile(path("plain.bin"), QByteArray(64, '\0')));
        const auto image = openImage(path("plain.bin"));
        QVERIFY(image);

        qvrl::PlatformDetector standard;
        QStringList ids;
        // The "+" marks a supported platform. The list has no separate Wii probe, so the "wii"
        // answer in nintendoHeaders comes from one of these five.
        for (qvrl::PlatformProbe* p : standard.probes())
            ids << p->id() + QLatin1Char(':') + p->name() + (p->isSupported() ? "+" : "");
        QCOMPARE(ids, QStringList({"ps2:PlayStation 2+", "ps1:PlayStation", "ps3:PlayStation 3", "gamecube:GameCube",
                                   "xbox:Xbox"}));

        // A tie keeps the earlier answer; a stricter one later replaces it; the
        // same id twice is no ambiguity; a detail holding "%1" stays as written.
        qvrl::PlatformDetector d;
        d.add(std::make_shared<FakeProbe>("a", ProbeConfidence::Probable, "premier"));
        d.add(std::make_shared<FakeProbe>("b", ProbeConfidence::Certain, "vu %1 et %2", true));
        d.add(std::make_shared<FakeProbe>("b", ProbeConfidence::Certain, "second"));
        d.add(std::make_shared<FakeProbe>("c", ProbeConfidence::None, "ignoré"));
        d.add(nullptr);
        // A new detector already holds the five built-in probes. Four fakes make nine, and the
        // null pointer is not counted.
        QCOMPARE(d.probes().size(), 9);
        PlatformVerdict v = d.detect(*image);
        // Matches keep the order in which the probes were added. The probe that answered None
        // leaves no entry.
        QCOMPARE(matchList(v), QStringLiteral("a=1,b=2,b=2"));
        QVERIFY(!v.ambiguous);
        // The first "b" replaces the merely probable "a", and the second "b" cannot replace it
        // with equal confidence, so the first one's detail stays.
        QCOMPARE(v.best->detail, QStringLiteral("vu %1 et %2"));
        QCOMPARE(v.summary, QStringLiteral("Disque B : vu %1 et %2."));

        // A second certain answer under another id makes the result ambiguous. Best is then empty,
        // but the four matches a, b, b and d stay listed.
        d.add(std::make_shared<FakeProbe>("d", ProbeConfidence::Certain, "autre"));
        v = d.detect(*image);
        QVERIFY(v.ambiguous);
        QVERIFY(!v.best);
        QCOMPARE(v.matches.size(), 4);
        QCOMPARE(v.summary, kAmbiguous);
    }
};

QTEST_GUILESS_MAIN(TestPlatformProbe)
#include "tst_platformprobe.moc"
