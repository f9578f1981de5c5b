// Inspection of image files: the checks and verdicts for each kind of disc,
// the catalogue match, and the digest cache.
#include "core/logger.h"
#include "disc/discimage.h"
#include "disc/imagecheck.h"
#include "disc/imagefile.h"

#include "support/bytes.h"
#include "support/childprocess.h"
#include "support/elfimage.h"
#include "support/files.h"
#include "support/isowriter.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qvrl;
using testsupport::gameCubeHeader;
using testsupport::hexOf;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The sentence expected for a disc built from the default DiscOptions; it repeats their boot name,
// so the two must change together.
const QString kSummaryPs2 = QString::fromUtf8(
    "Disque PlayStation 2 : SYSTEM.CNF (BOOT2 = cdrom0:\\SLUS_200.01;1), exécutable ELF MIPS R5900 présent.");

// The length is passed explicitly because an ELF file is full of zero bytes, and the bytes are
// copied, so the result outlives the local image.
QByteArray elfBytes()
{
    const testsupport::ElfImage elf;
    return QByteArray(reinterpret_cast<const char*>(elf.bytes.data()), int(elf.bytes.size()));
}

// The knobs of a test disc; the defaults describe a complete PlayStation 2 disc. volumeId has to
// stay first, since one test sets it by position with ps2Image({"OMEGA"}).
struct DiscOptions {
    QByteArray volumeId = "ALPHA";
    // Used twice by ps2Image(), for the BOOT2 line and for the path of the executable, so the two
    // agree unless withElf is off.
    QByteArray boot = "SLUS_200.01";
    bool withElf = true;
    // Adds the marker file of another console, which makes the disc match two platforms at once.
    bool withPs3Signature = false;
};

testsupport::IsoImage ps2Image(const DiscOptions& o = {})
{
    testsupport::IsoWriter w;
    w.setVolumeId(o.volumeId);
    w.addFile("/SYSTEM.CNF", "BOOT2 = cdrom0:\\" + o.boot + ";1\r\nVER = 1.02\r\nVMODE = NTSC\r\n");
    if (o.withElf)
        w.addFile("/" + o.boot.toStdString(), elfBytes());
    // With the DATA folder, SYSTEM.CNF and the executable, this makes the "4 fichiers et dossiers"
    // expected in the filesystem check.
    w.addFile("/DATA/LEVEL.BIN", QByteArray(5000, 'L'));
    if (o.withPs3Signature)
        w.addFile("/PS3_DISC.SFB", QByteArray(".SFB") + QByteArray(60, '\0'));
    return w.build();
}

// Builds a catalogue entry whose texts derive from its arguments, so an expected message can be
// written by hand: gameId "alpha" gives "Titre alpha". The region comes from the real
// regionForSerial(), and an entry counts as verified exactly when it is playable.
GameVersion version(const QString& serial, const QString& gameId, const QString& platform, GameSupport support,
                    const QStringList& digests = {})
{
    GameVersion v;
    v.serial = serial;
    v.gameId = gameId;
    v.title = QStringLiteral("Titre ") + gameId;
    v.localTitle = QStringLiteral("Local ") + gameId;
    v.edition = QStringLiteral("Édition ") + serial;
    v.platform = platform;
    v.region = regionForSerial(serial);
    v.support = support;
    v.verified = support == GameSupport::Playable;
    v.sha256 = digests;
    return v;
}

// One row per check: "id|status|detail".
QStringList rows(const IsoReport& r)
{
    // Flattening the checks to strings lets one comparison cover their number, order, status and
    // detail, and a failure prints readable text.
    QStringList out;
    for (const IsoCheck& c : r.checks)
        out << c.id + QLatin1Char('|') + isoCheckStatusName(c.status) + QLatin1Char('|') + c.detail;
    return out;
}

QStringList ids(const IsoReport& r)
{
    QStringList out;
    for (const IsoCheck& c : r.checks)
        out << c.id;
    return out;
}

} // namespace

// Each test writes its own image, inspects it and compares the report. The tests share the
// temporary folder, one cache file that init() deletes, and one log that keeps growing through the
// run.
class TestIsoInspector : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    QString logDir_;

    QString cachePath() const { return tmp_.filePath(QStringLiteral("cache/sha256.json")); }

    // A disc image file in a fresh folder of its own.
    QString put(const QString& name, const QByteArray& bytes)
    {
        // The counter gives each call a new folder, so tests can reuse the name "alpha.iso"
        // without sharing a path, and therefore without sharing a cache entry.
        static int serial = 0;
        const QString dir = tmp_.filePath(QStringLiteral("d%1").arg(++serial));
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + name;
        // QVERIFY contains a plain return and cannot be used in a function that returns a value,
        // so a failed write ends the whole run instead.
        if (!writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        // The cache folder has to be made here: storing a digest does not create it, as
        // failedCacheWriteChangesNothingElse() relies on.
        QVERIFY(QDir().mkpath(tmp_.filePath(QStringLiteral("cache"))));
        logDir_ = tmp_.filePath(QStringLiteral("logs"));
        // Opened for the whole run because two tests look for their lines in launcher.log.
        // Messages of earlier tests stay in it, so those tests search for text holding their own
        // path.
        QVERIFY(Logger::instance().open(logDir_, 5242880));
    }
    void cleanupTestCase() { Logger::instance().close(); }

    // Qt Test calls this before each test function and each data row. Starting without a cache
    // file makes a first inspection a miss and gives meaning to the checks that no cache was
    // written.
    void init() { QFile::remove(cachePath()); }

    void namesOfVerdictsAndStatuses()
    {
        QCOMPARE(isoVerdictName(IsoVerdict::Ready), QStringLiteral("ready"));
        QCOMPARE(isoVerdictName(IsoVerdict::Unsupported), QStringLiteral("unsupported"));
        QCOMPARE(isoVerdictName(IsoVerdict::Invalid), QStringLiteral("invalid"));
        QCOMPARE(isoVerdictName(IsoVerdict::Cancelled), QStringLiteral("cancelled"));
        // Values outside the enumerations have a fixed answer too: an unknown verdict reads as
        // invalid, an unknown status as skipped, and neither reads as a success.
        QCOMPARE(isoVerdictName(IsoVerdict(7)), QStringLiteral("invalid"));
        QCOMPARE(isoCheckStatusName(IsoCheckStatus::Passed), QStringLiteral("passed"));
        QCOMPARE(isoCheckStatusName(IsoCheckStatus::Warning), QStringLiteral("warning"));
        QCOMPARE(isoCheckStatusName(IsoCheckStatus::Failed), QStringLiteral("failed"));
        QCOMPARE(isoCheckStatusName(IsoCheckStatus(-1)), QStringLiteral("skipped"));
    }

    void missingPathAndFolder()
    {
        const IsoInspector inspector({}, cachePath());
        const QString relative = QStringLiteral("no/such/disc.iso");
        const IsoReport missing = inspector.inspect(relative);
        // A single row: the inspection stops at the first check it cannot get past, and the later
        // ones are left out, not listed as skipped.
        QCOMPARE(rows(missing), QStringList{QString::fromUtf8("exists|failed|le fichier n'existe pas")});
        QCOMPARE(missing.verdict, IsoVerdict::Invalid);
        QCOMPARE(missing.message, QStringLiteral("Fichier introuvable."));
        // The report holds an absolute path even when the file does not exist, so it does not
        // depend on the current folder later.
        QCOMPARE(missing.path, QDir::current().absoluteFilePath(relative));
        QCOMPARE(missing.fileName, QStringLiteral("disc.iso"));
        QCOMPARE(missing.size, qint64(0));
        QVERIFY(missing.sha256.isEmpty());

        const IsoReport folder = inspector.inspect(tmp_.path());
        QCOMPARE(rows(folder), QStringList{QString::fromUtf8("exists|failed|ce chemin n'est pas un fichier")});
        QCOMPARE(folder.verdict, IsoVerdict::Invalid);
        QCOMPARE(folder.message, QStringLiteral("Ce chemin n'est pas un fichier."));
        // Neither inspection reached the hashing, so there was nothing to store.
        QVERIFY(!QFile::exists(cachePath()));
    }

    void playableIsoWithKnownDigestIsReady()
    {
        const QByteArray bytes = ps2Image().bytes();
        const QString path = put(QStringLiteral("alpha.iso"), bytes);
        // The digest of the whole image is put in the catalogue entry, which is what turns a
        // merely well-formed disc into a known reference copy.
        const QString digest = hexOf(bytes);
        const IsoInspector inspector({version("SLUS-20001", "alpha", "ps2", GameSupport::Playable, {digest})},
                                     cachePath());
        const IsoReport r = inspector.inspect(path);
        // The full sequence for a good disc. The file and its volume are checked first, then the
        // digest, then what the disc is; other tests index into this order, with platform at 5,
        // serial at 6 and support at 7.
        QCOMPARE(rows(r), (QStringList{
                              "exists|passed|",
                              "readable|passed|",
                              QString::fromUtf8("format|passed|ISO 9660 (secteurs de 2048 octets)"),
                              QString::fromUtf8("filesystem|passed|volume « ALPHA », 4 fichiers et dossiers"),
                              QString::fromUtf8("sha256|passed|%1 (copie de référence connue)").arg(digest),
                              "platform|passed|" + kSummaryPs2,
                              QString::fromUtf8("serial|passed|SLUS-20001 — États-Unis"),
                              "support|passed|version reconstruite par ce moteur",
                          }));
        QCOMPARE(r.verdict, IsoVerdict::Ready);
        QCOMPARE(r.message, QString::fromUtf8("Titre alpha (États-Unis) : prêt pour la décompilation."));
        // The canonical path is expected because the temporary folder may itself be reached
        // through a symbolic link.
        QCOMPARE(r.path, QFileInfo(path).canonicalFilePath());
        QCOMPARE(r.size, qint64(bytes.size()));
        // The format is stored as a number: 1 for 2048-byte ISO, 2 for raw CD and 0 for unknown,
        // as the other tests show.
        QCOMPARE(r.format, 1);
        QCOMPARE(r.volumeId, QStringLiteral("ALPHA"));
        QCOMPARE(r.platformId, QStringLiteral("ps2"));
        QCOMPARE(r.platformName, QStringLiteral("PlayStation 2"));
        QVERIFY(r.platformSupported);
        QCOMPARE(r.serial, QStringLiteral("SLUS-20001"));
        QCOMPARE(r.version, QStringLiteral("1.02"));
        QCOMPARE(r.videoMode, QStringLiteral("NTSC"));
        QCOMPARE(r.title, QStringLiteral("Titre alpha"));
        QCOMPARE(r.localTitle, QStringLiteral("Local alpha"));
        QCOMPARE(r.edition, QString::fromUtf8("Édition SLUS-20001"));
        QCOMPARE(r.gameId, QStringLiteral("alpha"));
        QCOMPARE(r.catalogueSupport, qint32(GameSupport::Playable));
        QVERIFY(r.catalogueVerified);
        QVERIFY(r.knownReferenceCopy);
        QCOMPARE(r.sha256, digest);
        // init() removed the cache, so this digest was computed from the bytes.
        QVERIFY(!r.sha256FromCache);
        QCOMPARE(r.platformSummary, kSummaryPs2);
    }

    // The layout sentence of the raw image, the catalogue's other outcomes and
    // the "playable versions" list, on otherwise identical discs.
    void supportOutcomes_data()
    {
        QTest::addColumn<QByteArray>("boot");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QList<GameVersion>>("catalogue");
        QTest::addColumn<QString>("serialDetail");
        QTest::addColumn<QString>("message");

        // These entries differ in one respect at a time: playable or merely recognised, same game
        // or another, right or wrong console. Each row then picks the ones that lead to its
        // message.
        const GameVersion playable = version("SLUS-20001", "alpha", "ps2", GameSupport::Playable);
        const GameVersion recognised = version("SLES-20002", "alpha", "ps2", GameSupport::Recognized);
        const GameVersion otherGame = version("SLPM-20003", "beta", "ps2", GameSupport::Recognized);
        const GameVersion playable2 = version("SLUS-20004", "alpha", "ps2", GameSupport::Playable);
        const GameVersion wrongPlatform = version("SLUS-20001", "alpha", "gamecube", GameSupport::Playable);

        // The serial is playable and the catalogue agrees, so the sector layout alone turns this
        // disc down.
        QTest::newRow("raw CD of a playable disc")
            << QByteArray("SLUS_200.01") << true << QList<GameVersion>{playable}
            << QString::fromUtf8("SLUS-20001 — États-Unis")
            << QString::fromUtf8("Format image CD brute BIN/IMG (secteurs de 2352 octets) reconnu, mais la "
                                 "reconstruction n'accepte pour l'instant que les ISO à secteurs de 2048 octets "
                                 "(le runtime lit ce format seulement).");
        // The message lists the playable versions of the same game in catalogue order. SLUS-20001
        // and SLUS-20004 share the id "alpha" and appear; SLPM-20003 belongs to "beta" and does
        // not.
        QTest::newRow("recognised, playable versions listed")
            << QByteArray("SLES_200.02") << false << QList<GameVersion>{playable, recognised, otherGame, playable2}
            << QString::fromUtf8("SLES-20002 — Europe")
            << QString::fromUtf8("Titre alpha (Europe, SLES-20002) est reconnu, mais le moteur ne reconstruit pour "
                                 "l'instant que les versions SLUS-20001, SLUS-20004 : le code de cette version est "
                                 "différent et n'a jamais été traduit ni testé.");
        // The catalogue has a playable entry, but for "alpha". A "beta" disc has none of its own,
        // so the sentence speaks of other games and names no serial.
        QTest::newRow("recognised, no playable version of that game")
            << QByteArray("SLPM_200.03") << false << QList<GameVersion>{playable, otherGame}
            << QString::fromUtf8("SLPM-20003 — Japon")
            << QString::fromUtf8("Titre beta (Japon, SLPM-20003) est reconnu, mais le moteur ne reconstruit pour "
                                 "l'instant que d'autres jeux : le code de cette version est différent et n'a "
                                 "jamais été traduit ni testé.");
        QTest::newRow("not in the catalogue")
            << QByteArray("SCKA_200.05") << false << QList<GameVersion>{playable}
            << QString::fromUtf8("SCKA-20005 — Corée")
            << QString::fromUtf8("Jeu PlayStation 2 SCKA-20005 : il ne fait pas partie des jeux reconstruits par ce "
                                 "moteur.");
        // The serial matches letter for letter, but the entry is for a GameCube. Serial and
        // platform must both agree, so the disc is treated as not in the catalogue.
        QTest::newRow("same serial on another console is no match")
            << QByteArray("SLUS_200.01") << false << QList<GameVersion>{wrongPlatform}
            << QString::fromUtf8("SLUS-20001 — États-Unis")
            << QString::fromUtf8("Jeu PlayStation 2 SLUS-20001 : il ne fait pas partie des jeux reconstruits par ce "
                                 "moteur.");
        // "GAME.ELF" does not have the shape of a serial. That is a warning on the serial check,
        // and the message says "inconnu" where the serial would stand.
        QTest::newRow("no serial, no region")
            << QByteArray("GAME.ELF") << false << QList<GameVersion>{playable}
            << QString::fromUtf8("serial introuvable dans SYSTEM.CNF")
            << QString::fromUtf8("Jeu PlayStation 2 inconnu : il ne fait pas partie des jeux reconstruits par ce "
                                 "moteur.");
    }
    void supportOutcomes()
    {
        QFETCH(QByteArray, boot);
        QFETCH(bool, raw);
        QFETCH(QList<GameVersion>, catalogue);
        QFETCH(QString, serialDetail);
        QFETCH(QString, message);
        DiscOptions o;
        o.boot = boot;
        QByteArray bytes = ps2Image(o).bytes();
        // Converted before the file is written, so the digest expected further down is that of the
        // raw file, sector headers included, and not of the volume inside.
        if (raw)
            bytes = testsupport::toRawCd(bytes, 1);
        const QString path = put(QStringLiteral("disc.img"), bytes);
        // An empty cache path turns caching off, so these rows depend on nothing but the image and
        // the catalogue.
        const IsoReport r = IsoInspector(catalogue, QString()).inspect(path);

        // Comparing the ids first also guards the indexing below: QCOMPARE leaves the test on a
        // mismatch, so checks[7] is not reached with a shorter list.
        QCOMPARE(ids(r), (QStringList{"exists", "readable", "format", "filesystem", "sha256", "platform", "serial",
                                      "support"}));
        QCOMPARE(r.checks[2].detail, raw ? QStringLiteral("image CD brute BIN/IMG (secteurs de 2352 octets)")
                                         : QStringLiteral("ISO 9660 (secteurs de 2048 octets)"));
        QCOMPARE(r.checks[3].status, IsoCheckStatus::Passed);
        // The catalogue entries carry no digests here, hence the wording for an unlisted copy. It
        // is still a pass: an unknown digest does not count against a disc.
        QCOMPARE(r.checks[4].detail,
                 QString::fromUtf8("%1 (copie non répertoriée : vérifiée par sa structure)").arg(hexOf(bytes)));
        QCOMPARE(r.checks[5].status, IsoCheckStatus::Passed);
        QCOMPARE(r.checks[6].detail, serialDetail);
        // An underscore in the boot name marks the rows that have a serial; GAME.ELF has none and
        // expects the warning.
        QCOMPARE(r.checks[6].status, boot.contains('_') ? IsoCheckStatus::Passed : IsoCheckStatus::Warning);
        QCOMPARE(r.checks[7].status, IsoCheckStatus::Failed);
        QCOMPARE(r.checks[7].detail, message);
        QCOMPARE(r.verdict, IsoVerdict::Unsupported);
        QCOMPARE(r.message, message);
        QCOMPARE(r.format, raw ? 2 : 1);
    }

    void probablePs2IsInvalid()
    {
        DiscOptions o;
        // SYSTEM.CNF still names the executable, but the file is not on the disc.
        o.withElf = false;
        const QString path = put(QStringLiteral("broken.iso"), ps2Image(o).bytes());
        const IsoReport r = IsoInspector({}, QString()).inspect(path);
        const QString summary = QString::fromUtf8(
            "Plateforme probable : PlayStation 2 (SYSTEM.CNF avec BOOT2, mais l'exécutable /SLUS_200.01 est absent : "
            "disque incomplet ou endommagé). Détection non certaine.");
        // value() gives a default-made check when the index is out of range, so a short list fails
        // the comparison instead of stopping the program.
        QCOMPARE(r.checks.value(5).status, IsoCheckStatus::Warning);
        QCOMPARE(r.checks.value(5).detail, summary);
        QCOMPARE(r.checks.value(7).id, QStringLiteral("support"));
        QCOMPARE(r.checks.value(7).detail, summary);
        // Invalid and not Unsupported: the disc looks like the right kind but is incomplete, so
        // the file is to blame and not the game.
        QCOMPARE(r.verdict, IsoVerdict::Invalid);
        QCOMPARE(r.message, summary);
    }

    void twoConsolesAreAmbiguous()
    {
        DiscOptions o;
        o.withPs3Signature = true;
        const QByteArray bytes = ps2Image(o).bytes();
        const IsoReport r = IsoInspector({}, QString()).inspect(put(QStringLiteral("both.iso"), bytes));
        const QString summary = QString::fromUtf8(
            "Signatures de plusieurs plateformes trouvées : plateforme incertaine, aucune action proposée.");
        // mid(4) skips the four rows about the file and its volume. The list ends at the platform:
        // with two candidates there is no serial to read and no support to judge.
        QCOMPARE(rows(r).mid(4), (QStringList{"sha256|passed|" + hexOf(bytes), "platform|failed|" + summary}));
        // The image is sound, so this is Unsupported, unlike a file with no disc signature at all,
        // which is Invalid.
        QCOMPARE(r.verdict, IsoVerdict::Unsupported);
        QCOMPARE(r.message, summary);
        QVERIFY(r.platformId.isEmpty());
    }

    void fileThatIsNoDiscImage()
    {
        // Long enough to reach past the ISO signature at 32768, and 16 bytes more than 17 raw
        // sectors (39984), so both layouts are ruled out by the content or the length, not by the
        // file being tiny.
        QByteArray bytes(40000, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);
        const IsoReport r = IsoInspector({}, QString()).inspect(put(QStringLiteral("notes.bin"), bytes));
        const QString summary = QString::fromUtf8(
            "Aucune signature de disque reconnue : ce fichier n'est pas une image de disque prise en charge.");
        // An unknown format is just a warning, because a disc may be recognised in another way.
        // There is no filesystem row without a volume, and the failure comes from the platform
        // check.
        QCOMPARE(rows(r), (QStringList{"exists|passed|", "readable|passed|", "format|warning|format inconnu",
                                       "sha256|passed|" + hexOf(bytes), "platform|failed|" + summary}));
        QCOMPARE(r.verdict, IsoVerdict::Invalid);
        QCOMPARE(r.message, summary);
        QCOMPARE(r.format, 0);
    }

    void gameCubeDisc_data()
    {
        QTest::addColumn<QList<GameVersion>>("catalogue");
        QTest::addColumn<QString>("message");
        QTest::newRow("not catalogued")
            << QList<GameVersion>{}
            << QString::fromUtf8("Disque GameCube reconnu (en-tête de disque GameCube (0xC2339F3D à 0x1C), code jeu "
                                 "GQVE01). Cette plateforme n'est pas encore prise en charge par le lanceur.");
        // Being in the catalogue changes the sentence, which now has the title and region, but not
        // the verdict: both rows end Unsupported.
        QTest::newRow("catalogued")
            << QList<GameVersion>{version("GQVE01", "cube", "gamecube", GameSupport::Recognized)}
            << QString::fromUtf8("Titre cube (GameCube, États-Unis, GQVE01) est reconnu, mais ce moteur ne "
                                 "reconstruit que des jeux PlayStation 2 : non pris en charge (QVR Studio peut lire "
                                 "ses fichiers).");
    }
    void gameCubeDisc()
    {
        QFETCH(QList<GameVersion>, catalogue);
        QFETCH(QString, message);
        // The header is followed by 4096 zero bytes, far from the 32768 where an ISO signature
        // would be, so the disc is recognised by its header alone.
        const QString path = put(QStringLiteral("cube.gcm"), gameCubeHeader("GQVE01", "Jeu de cube", 1, 0, 1) + QByteArray(4096, '\0'));
        const IsoReport r = IsoInspector(catalogue, QString()).inspect(path);
        // No filesystem row here, so the later checks stand one index lower than on a PlayStation
        // 2 disc: platform at 4, serial at 5, support at 6.
        QCOMPARE(ids(r), (QStringList{"exists", "readable", "format", "sha256", "platform", "serial", "support"}));
        QCOMPARE(r.checks[2].status, IsoCheckStatus::Passed);
        QCOMPARE(r.checks[2].detail, QStringLiteral("disque GameCube (GCM)"));
        QCOMPARE(r.checks[4].status, IsoCheckStatus::Passed);
        QCOMPARE(r.checks[5].status, IsoCheckStatus::Passed);
        QCOMPARE(r.checks[5].detail, QString::fromUtf8("GQVE01 — États-Unis"));
        QCOMPARE(r.checks[6].status, IsoCheckStatus::Failed);
        QCOMPARE(r.checks[6].detail, message);
        QCOMPARE(r.verdict, IsoVerdict::Unsupported);
        QCOMPARE(r.message, message);
        QCOMPARE(r.platformId, QStringLiteral("gamecube"));
        // The platform is identified but not handled, two facts the report keeps apart.
        QVERIFY(!r.platformSupported);
    }

    // A file shorter than its volume: the French sentence with both sizes, and
    // no digest computed or cached.
    void truncatedImage_data()
    {
        QTest::addColumn<int>("cutBlocks");
        QTest::newRow("one block short") << 1;
        QTest::newRow("cut inside the file data") << 3;
    }
    void truncatedImage()
    {
        QFETCH(int, cutBlocks);
        testsupport::IsoImage image = ps2Image();
        // The size the volume claims for itself, in 2048-byte blocks. The file is then cut below
        // it while the descriptor keeps the old count, so the two disagree.
        const quint64 declared = quint64(image.volumeBlocks()) * 2048;
        image.resize(declared - 2048 * cutBlocks);
        const QString path = put(QStringLiteral("cut.iso"), image.bytes());
        const IsoReport r = IsoInspector({}, cachePath()).inspect(path);
        QCOMPARE(rows(r).last(), QString::fromUtf8("filesystem|failed|image tronquée : %1 octets lus, le volume en "
                                                   "déclare %2")
                                     .arg(declared - 2048 * cutBlocks)
                                     .arg(declared));
        // exists, readable, format and filesystem: the list stops before the digest, which is why
        // nothing is hashed or stored for a cut file.
        QCOMPARE(r.checks.size(), 4);
        QCOMPARE(r.verdict, IsoVerdict::Invalid);
        QCOMPARE(r.message, QString::fromUtf8("Image incomplète ou endommagée (fichier plus court que le volume)."));
        QVERIFY(r.sha256.isEmpty());
        QVERIFY(!QFile::exists(cachePath()));
    }

    void unreadableVolumeQuotesTheReader()
    {
        testsupport::IsoImage image = ps2Image();
        // Bytes 128 and 129 of the primary descriptor hold the block size in little-endian order.
        // 1024 there leaves the signature alone, so the image is still seen as ISO and the failure
        // comes from reading the volume.
        image.patchU16le(testsupport::kPrimaryDescriptorOffset + 128, 1024); // block size
        const IsoReport r = IsoInspector({}, QString()).inspect(put(QStringLiteral("bad.iso"), image.bytes()));
        QCOMPARE(rows(r).last(), QStringLiteral("filesystem|failed|unsupported logical block size"));
        QCOMPARE(r.message, QString::fromUtf8("Image endommagée : système de fichiers illisible (unsupported logical "
                                              "block size)."));
        QCOMPARE(r.verdict, IsoVerdict::Invalid);
    }

    // Placeholders in the file name or the volume id are never filled in later.
    void placeholdersInNamesStayLiteral()
    {
        DiscOptions o;
        // If the sentence were built by chained arg() calls, this volume id would itself be
        // replaced by the next argument, here the number of entries.
        o.volumeId = "%1";
        const QByteArray bytes = ps2Image(o).bytes();
        const QString path = put(QStringLiteral("jeu %1 %2.iso"), bytes);
        const IsoInspector inspector({version("SLUS-20001", "alpha", "ps2", GameSupport::Playable)}, QString());
        const IsoReport r = inspector.inspect(path);
        QCOMPARE(r.fileName, QStringLiteral("jeu %1 %2.iso"));
        QCOMPARE(r.checks.value(3).detail, QString::fromUtf8("volume « %1 », 4 fichiers et dossiers"));
        QCOMPARE(r.verdict, IsoVerdict::Ready);
        // The two-argument form of arg() fills both places in one pass, so the "%1" and "%2"
        // inside the path are left alone in the expected line as well.
        const QString line = QString::fromUtf8("[info] iso: %1 : ready (%2)").arg(r.path, r.message);
        QVERIFY2(QString::fromUtf8(readFile(logDir_ + "/launcher.log")).contains(line), qPrintable(line));
    }

    void symbolicLinkIsResolved()
    {
        const QString target = put(QStringLiteral("real.iso"), ps2Image().bytes());
        const QString link = tmp_.filePath(QStringLiteral("link.iso"));
        QVERIFY(QFile::link(target, link));
        const IsoReport r = IsoInspector({}, QString()).inspect(link);
        // The report follows the link to its target. As this path is also the key of the cache, a
        // disc reached by link or directly shares one entry.
        QCOMPARE(r.path, QFileInfo(target).canonicalFilePath());
        QCOMPARE(r.fileName, QStringLiteral("real.iso"));
        // The disc itself is good; with an empty catalogue it cannot be Ready.
        QCOMPARE(r.verdict, IsoVerdict::Unsupported);
    }

    void cancelledWhileHashing()
    {
        const QString path = put(QStringLiteral("alpha.iso"), ps2Image().bytes());
        // Set before the inspection begins, yet the four quick checks still complete: the flag is
        // looked at when hashing.
        std::atomic_bool cancel{true};
        const IsoReport r = IsoInspector({}, cachePath()).inspect(path, {}, &cancel);
        QCOMPARE(ids(r), (QStringList{"exists", "readable", "format", "filesystem", "sha256"}));
        // The interrupted check is listed as skipped, not failed, and nothing follows it.
        QCOMPARE(rows(r).last(), QString::fromUtf8("sha256|skipped|annulé"));
        QCOMPARE(r.verdict, IsoVerdict::Cancelled);
        QCOMPARE(r.message, QString::fromUtf8("Vérification annulée."));
        // No digest of a part of the file may reach the cache, where it would later pass for the
        // whole.
        QVERIFY(!QFile::exists(cachePath()));
    }

    // Everything an inspection says comes from the one file it opened, and
    // the caller may go on reading that very file. Written to while it is
    // hashed, also with its times set back, it gets no digest and no cache
    // entry. Renamed over, it keeps being read where it was opened and no
    // digest of the other file appears. A change of its mode, which touches
    // no byte, moves its status alone: it is read once more, and the digest
    // of the two readings and its new identity are kept.
    void fileChangedWhileHashed_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("readings"); // changed at the first chunk of each of so many readings
        QTest::addColumn<bool>("digest"); // else the hashing fails
        // The columns give the kind of change, how many readings it disturbs, and whether a digest
        // is expected in the end.
        QTest::newRow("written in place where it was hashed") << "write" << 1 << false;
        QTest::newRow("written in place, its times set back") << "write, times back" << 1 << false;
        QTest::newRow("another disc renamed over it") << "rename" << 1 << true;
        QTest::newRow("its mode changed") << "mode" << 1 << true;
        // Given up after three readings that moved, not read on until one is steady.
        QTest::newRow("its mode changed during every reading") << "mode" << 5 << false;
    }
    void fileChangedWhileHashed()
    {
        QFETCH(QString, change);
        QFETCH(int, readings);
        QFETCH(bool, digest);
        // The volume, then 9 MiB more: three hashing chunks, the first holding
        // the volume and the start of the rest.
        const QByteArray bytes = ps2Image().bytes() + QByteArray(9 * 1024 * 1024, '\0');
        // Another volume id is enough for another digest, so the last check of this test can tell
        // whether the replacing file was ever hashed.
        const QByteArray other = ps2Image({"OMEGA"}).bytes();
        const QString path = put(QStringLiteral("alpha.iso"), bytes);
        QVERIFY(testsupport::backdate(path));
        const QByteArray native = QFile::encodeName(path);
        struct stat before;
        // Taken after backdate() and before the inspection, so these are the times the "times
        // back" row has to restore for the file to look untouched.
        QVERIFY(::stat(native.constData(), &before) == 0);
        const IsoInspector inspector({version("SLUS-20001", "alpha", "ps2", GameSupport::Playable)}, cachePath());
        int calls = 0;
        // The progress callback serves as the hook: it runs in the middle of the inspection, after
        // a chunk was hashed, so the change falls at a known point without a second thread.
        const auto changeIt = [&](qint64, qint64) {
            // Three progress calls to a reading.
            ++calls;
            // Calls 1, 4 and 7 are the first chunks of successive readings. With readings at 1
            // only call 1 changes the file; with 5 the limit is 15 calls, more than the inspection
            // ever makes.
            if (calls % 3 != 1 || calls > 3 * readings)
                return;
            if (change == QLatin1String("write")) {
                // Offset 1 MiB lies in the zeros after the volume and inside the first chunk.
                // These bytes have been hashed already, so going on to the end would yield a
                // digest of content that no longer exists.
                QVERIFY(testsupport::overwriteAt(path, 1024 * 1024, "patch"));
            } else if (change == QLatin1String("rename")) {
                QVERIFY(testsupport::replaceByRename(path, other));
            } else {
                // Where it was hashed already, so that only a second reading tells.
                QVERIFY(testsupport::changeStatus(path, [&] {
                    if (change == QLatin1String("mode"))
                        return ::chmod(native.constData(), 0664) == 0;
                    const struct timespec times[2] = {before.st_atim, before.st_mtim};
                    // The write has to come first, because it sets the modification time itself.
                    // utimensat() then restores both times to the nanosecond, but doing so moves
                    // the status time, which a program cannot set back.
                    return testsupport::overwriteAt(path, 1024 * 1024, "patch")
                           && ::utimensat(AT_FDCWD, native.constData(), times, 0) == 0;
                }));
            }
        };
        std::unique_ptr<DiscImage> opened;
        // The last argument receives the image that was inspected, so the checks below go through
        // the same open file and not through the path, which may name another one by now.
        const IsoReport r = inspector.inspect(path, changeIt, nullptr, &opened);
        QVERIFY(opened);
        QCOMPARE(opened->file().size(), std::uint64_t(bytes.size()));
        if (!digest) {
            // Three calls are one reading. A new modification time settles it after the first.
            // With the times put back, a second reading is needed to find different bytes, making
            // 6. A status that moves each time uses up all three, making 9.
            QCOMPARE(calls, readings > 1 ? 9 : change == QLatin1String("write") ? 3 : 6);
            QCOMPARE(rows(r).last(), QString::fromUtf8("sha256|failed|fichier modifié pendant la lecture"));
            QCOMPARE(r.message, QString::fromUtf8("Lecture complète impossible : fichier modifié pendant la lecture"));
            QCOMPARE(r.verdict, IsoVerdict::Invalid);
            // Only a status that never settled, the readings agreeing, is not
            // taken for bytes that changed.
            QCOMPARE(r.sha256Unsteady, readings > 1);
            QVERIFY(!QFile::exists(cachePath()));
        } else {
            // Also for the renamed row: the digest is that of the file first opened, not of the
            // one now at that path.
            QCOMPARE(r.sha256, hexOf(bytes));
            QCOMPARE(r.verdict, IsoVerdict::Ready);
        }
        if (change == QLatin1String("mode") && digest) {
            // The first reading is followed by a second, undisturbed one that confirms it.
            QCOMPARE(calls, 6);
            // The opened image has taken over the identity the file got from the mode change,
            // which is why the path still matches it.
            QCOMPARE(fileIdentity(path), opened->openedIdentity());
            QVERIFY(readFile(cachePath()).contains(hexOf(bytes).toLatin1()));
        } else {
            QVERIFY(fileIdentity(path) != opened->openedIdentity());
        }
        if (change == QLatin1String("rename")) {
            // The name it lost moves its status time: read once more, when the system shows it at once.
            QVERIFY2(calls == 3 || calls == 6, qPrintable(QString::number(calls)));
            // Still the first disc's bytes, through what was opened.
            QByteArray volume(6, '\0');
            // The volume id starts 40 bytes into the primary descriptor, which itself is at 32768.
            // "ALPHA" there, and not "OMEGA", proves that the descriptor still leads to the first
            // file.
            QVERIFY(opened->readRaw(32768 + 40, ps2::WritableSpan{reinterpret_cast<std::uint8_t*>(volume.data()), 5}));
            QCOMPARE(volume.left(5), QByteArray("ALPHA"));
        }
        // Checked for all rows: the bytes of the replacing disc must not be recorded under this
        // path.
        QVERIFY(!readFile(cachePath()).contains(hexOf(other).toLatin1()));
    }

    // Second inspection of an unchanged image: the digest comes from the
    // cache, without hashing (a set cancel flag is never looked at), with one
    // progress report of (size, size), and the cache is not rewritten.
    void secondInspectionUsesTheCache()
    {
        QByteArray big(6 * 1024 * 1024, 'B'); // more than one hashing chunk
        testsupport::IsoWriter w;
        w.addFile("/SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_200.01;1\r\n");
        w.addFile("/SLUS_200.01", elfBytes());
        w.addFile("/BIG.BIN", big);
        const QByteArray bytes = w.build().bytes();
        const QString path = put(QStringLiteral("alpha.iso"), bytes);
        const IsoInspector inspector({version("SLUS-20001", "alpha", "ps2", GameSupport::Playable)}, cachePath());

        std::vector<std::pair<qint64, qint64>> calls;
        const auto record = [&](qint64 done, qint64 total) { calls.emplace_back(done, total); };
        const IsoReport first = inspector.inspect(path, record);
        QCOMPARE(first.verdict, IsoVerdict::Ready);
        QVERIFY(!first.sha256FromCache);
        // One call for each chunk: a little over 6 MiB gives two, as a little over 9 MiB gives
        // three in the test above, in keeping with chunks of 4 MiB.
        QCOMPARE(calls.size(), std::size_t(2));

        const QByteArray cacheText = readFile(cachePath());
        const QJsonObject cache = QJsonDocument::fromJson(cacheText).object();
        QCOMPARE(cache.value("version").toInt(), 1);
        // Entries are keyed by the path in the report. A missing member turns into an empty object
        // at each step, so a changed file layout fails the comparisons below and does not crash.
        const QJsonObject entry = cache.value("entries").toObject().value(first.path).toObject();
        QCOMPARE(entry.value("sha256").toString(), hexOf(bytes));
        QCOMPARE(entry.value("size").toInteger(), qint64(bytes.size()));
        // Size and modification time in milliseconds are what a later inspection compares with, so
        // they must be those of the file as it was hashed.
        QCOMPARE(entry.value("mtimeMs").toInteger(), QFileInfo(path).lastModified().toMSecsSinceEpoch());
        const QDateTime written = QFileInfo(cachePath()).lastModified();

        calls.clear();
        // Works as a probe: had the second inspection hashed anything, this flag would have made
        // it Cancelled.
        std::atomic_bool cancel{true};
        const IsoReport second = inspector.inspect(path, record, &cancel);
        QVERIFY(second.sha256FromCache);
        QCOMPARE(second.sha256, first.sha256);
        QCOMPARE(second.verdict, IsoVerdict::Ready);
        // A single report of completion, so a progress display still reaches its end when no chunk
        // is read.
        QCOMPARE(calls, (std::vector<std::pair<qint64, qint64>>{{bytes.size(), bytes.size()}}));
        QCOMPARE(readFile(cachePath()), cacheText);
        // Equal text alone would also follow from writing the same content again; the unchanged
        // time makes that visible as well.
        QCOMPARE(QFileInfo(cachePath()).lastModified(), written);

        // Without a cache path nothing is read or written.
        QFile::remove(cachePath());
        const IsoInspector uncached({}, QString());
        // The second call would find a digest if the first had kept one anywhere, so both have to
        // be misses.
        QVERIFY(!uncached.inspect(path).sha256FromCache);
        QVERIFY(!uncached.inspect(path).sha256FromCache);
        QVERIFY(!QFile::exists(cachePath()));
    }

    void changedTimeHashesAgainAndReplacesTheEntry()
    {
        const QByteArray bytes = ps2Image().bytes();
        const QString path = put(QStringLiteral("alpha.iso"), bytes);
        const IsoInspector inspector({}, cachePath());
        const IsoReport first = inspector.inspect(path);
        QVERIFY(!first.sha256FromCache);

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // The time moves one hour ahead while the bytes stay the same, so the time alone has to
        // invalidate the entry.
        const QDateTime later = QFileInfo(path).lastModified().addSecs(3600);
        QVERIFY(f.setFileTime(later, QFileDevice::FileModificationTime));
        f.close();

        std::atomic_bool cancel{true};
        // This run also leaves the old entry in place, as a cancelled hashing stores nothing.
        QCOMPARE(inspector.inspect(path, {}, &cancel).verdict, IsoVerdict::Cancelled); // a miss: hashing starts
        const IsoReport again = inspector.inspect(path);
        QVERIFY(!again.sha256FromCache);
        const QJsonObject entries = QJsonDocument::fromJson(readFile(cachePath())).object().value("entries").toObject();
        // The new digest replaces the old entry under the same path; a second entry would let the
        // cache grow with each change.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.value(first.path).toObject().value("mtimeMs").toInteger(), later.toMSecsSinceEpoch());
        QVERIFY(inspector.inspect(path).sha256FromCache);
    }

    // A cached digest counts only when it is 64 characters of 0-9a-f; anything
    // else is hashed again and overwritten with the true digest.
    void untrustedCachedDigests_data()
    {
        QTest::addColumn<QJsonValue>("digest");
        // Each row breaks one rule: 63 characters is one too few, while the next three have the
        // full 64 with capitals, a "g", or dots and slashes among them. The last is not even a
        // string.
        QTest::newRow("63 characters") << QJsonValue(QString(63, QLatin1Char('a')));
        QTest::newRow("upper case") << QJsonValue(QString(64, QLatin1Char('A')));
        QTest::newRow("not hexadecimal") << QJsonValue(QString(63, QLatin1Char('a')) + QLatin1Char('g'));
        QTest::newRow("path characters") << QJsonValue(QStringLiteral("../../") + QString(58, QLatin1Char('a')));
        QTest::newRow("a number") << QJsonValue(12);
    }
    void untrustedCachedDigests()
    {
        QFETCH(QJsonValue, digest);
        const QByteArray bytes = ps2Image().bytes();
        const QString path = put(QStringLiteral("alpha.iso"), bytes);
        const QFileInfo info(path);
        // Size and time match the file exactly, so nothing but the form of the digest can make
        // this entry a miss.
        QJsonObject entry{{"size", qint64(bytes.size())},
                          {"mtimeMs", info.lastModified().toMSecsSinceEpoch()},
                          {"sha256", digest}};
        // The extra member "keep" means nothing to the cache and shows whether an update rewrites
        // the whole document or just its own entry.
        const QJsonObject doc{{"version", 1}, {"keep", "me"}, {"entries", QJsonObject{{info.canonicalFilePath(), entry}}}};
        QVERIFY(writeFile(cachePath(), QJsonDocument(doc).toJson()));

        const IsoInspector inspector({}, cachePath());
        // Asked directly as well as through inspect(), so the refusal is seen at the lookup
        // itself.
        QVERIFY(inspector.cachedSha256(info.canonicalFilePath(), bytes.size(), info.lastModified().toMSecsSinceEpoch())
                    .isEmpty());
        const IsoReport r = inspector.inspect(path);
        QVERIFY(!r.sha256FromCache);
        QCOMPARE(r.sha256, hexOf(bytes));
        const QJsonObject after = QJsonDocument::fromJson(readFile(cachePath())).object();
        QCOMPARE(after.value("keep").toString(), QStringLiteral("me")); // other members carried over
        QCOMPARE(after.value("entries").toObject().value(r.path).toObject().value("sha256").toString(), hexOf(bytes));
    }

    void cacheLookupNeedsSizeAndTime()
    {
        const IsoInspector inspector({}, cachePath());
        const QString digest(64, QLatin1Char('c'));
        // The path need not exist: storing and looking up work on the given values and do not open
        // the disc.
        inspector.storeSha256("/x.iso", 10, 20, digest);
        QCOMPARE(inspector.cachedSha256("/x.iso", 10, 20), digest);
        // Path, size and time are each changed alone in these three lines, and each is enough for
        // a miss.
        QVERIFY(inspector.cachedSha256("/x.iso", 11, 20).isEmpty());
        QVERIFY(inspector.cachedSha256("/x.iso", 10, 21).isEmpty());
        QVERIFY(inspector.cachedSha256("/y.iso", 10, 20).isEmpty());
        // Without a cache path the lookup answers empty, although the entry exists in the other
        // inspector's file.
        QVERIFY(IsoInspector({}, QString()).cachedSha256("/x.iso", 10, 20).isEmpty());

        // An unreadable cache is a miss, and is replaced by the next store.
        QVERIFY(writeFile(cachePath(), "not json"));
        QVERIFY(inspector.cachedSha256("/x.iso", 10, 20).isEmpty());
        inspector.storeSha256("/x.iso", 10, 20, digest);
        QCOMPARE(inspector.cachedSha256("/x.iso", 10, 20), digest);
    }

    // Two inspections of one process never lose each other's entries.
    void concurrentStoresKeepEveryEntry()
    {
        // One inspector is shared by all the threads, so they all update the same file at the same
        // time.
        const IsoInspector inspector({}, cachePath());
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // The thread number is captured by value, because the loop changes it while earlier
            // threads are still running. It also makes the digest, 64 times a digit from 0 to 7,
            // which keeps to the accepted form.
            threads.emplace_back([&inspector, t] {
                for (int i = 0; i < 5; ++i)
                    inspector.storeSha256(QStringLiteral("/disc-%1-%2.iso").arg(t).arg(i), i, t,
                                          QString(64, QLatin1Char(char('0' + t))));
            });
        }
        // All the threads must have finished before the file is read, or the count could be taken
        // too early.
        for (std::thread& th : threads)
            th.join();
        const QJsonObject entries = QJsonDocument::fromJson(readFile(cachePath())).object().value("entries").toObject();
        // 8 threads with 5 paths each. A store reads the file, adds its entry and writes it back;
        // if two overlapped, one would write over the other's entry and fewer than 40 would
        // remain.
        QCOMPARE(entries.size(), 40);
    }

    void failedCacheWriteChangesNothingElse()
    {
        const QString path = put(QStringLiteral("alpha.iso"), ps2Image().bytes());
        // The folder is never created, so the write fails for root too, which a removed permission
        // would not ensure.
        const QString blocked = tmp_.filePath(QStringLiteral("no-such-folder/sha256.json"));
        const IsoInspector inspector({version("SLUS-20001", "alpha", "ps2", GameSupport::Playable)}, blocked);
        const IsoReport r = inspector.inspect(path);
        // The digest was computed and the disc judged as usual. The cache merely saves time, so
        // its failure goes to the log and not into the report.
        QCOMPARE(r.verdict, IsoVerdict::Ready);
        QVERIFY(!r.sha256FromCache);
        QVERIFY(!QFile::exists(blocked));
        QVERIFY(QString::fromUtf8(readFile(logDir_ + "/launcher.log")).contains("[warning] iso: " + blocked + " : "));
    }

    // Tests run as root, who reads everything: the refusal is seen from a
    // child process that runs as a user without privileges. A file behind a
    // folder that may not be gone through cannot even be said to be there.
    void unreadableFile_data()
    {
        QTest::addColumn<QString>("locked"); // the file, or its folder
        QTest::addColumn<QStringList>("rows"); // %1: the folder
        QTest::addColumn<QString>("message");
        // The file can be seen but not opened, so "exists" passes and "readable" fails. In the
        // other row its presence cannot be established, so there is no "exists" row at all.
        QTest::newRow("no read right on the file")
            << "file"
            << QStringList{"exists|passed|",
                           "readable|failed|permissions insuffisantes : lecture du fichier non autorisée"}
            << "Le fichier ne peut pas être lu (permissions insuffisantes : lecture du fichier non autorisée).";
        // The folder is made by put() during the test, after these rows are built, so its path is
        // left as %1 and filled in there.
        QTest::newRow("no right on its folder")
            << "folder" << QStringList{"readable|failed|permissions insuffisantes : accès au dossier %1 non autorisé"}
            << "Le fichier ne peut pas être lu (permissions insuffisantes : accès au dossier %1 non autorisé).";
    }
    void unreadableFile()
    {
        QFETCH(QString, locked);
        QFETCH(QStringList, rows);
        QFETCH(QString, message);
        const QString path = put(QStringLiteral("secret.iso"), ps2Image().bytes());
        const QString folder = QFileInfo(path).absolutePath();
        // A temporary folder is private to its owner, so the child needs a way through first. This
        // must come before the right is taken away below, or it could undo the very refusal under
        // test.
        QVERIFY(testsupport::letOthersThrough(folder, tmp_.path()));
        // Refused to the owner too: a plain user running the tests meets the
        // refusal that nobody meets under root.
        QVERIFY(QFile::setPermissions(locked == "file" ? path : folder, QFileDevice::WriteOwner));
        QString why;
        // The result is empty when no such child could be run, with the reason in "why"; the test
        // is then skipped, not failed.
        const std::optional<QString> seen = testsupport::unprivileged(
            [&] {
                const IsoReport r = IsoInspector({}, cachePath()).inspect(path);
                // The child can hand back one string, so all the parts are joined by line breaks
                // and split again below. "::rows" is needed because the fetched variable of that
                // name hides the function.
                return (::rows(r) << isoVerdictName(r.verdict) << r.message << r.path).join('\n');
            },
            &why);
        // Done before any way out of the test, the skip included: without these rights a plain
        // user could not remove the temporary folder at the end.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!seen)
            QSKIP(qPrintable(why));
        // Appended in the order the child used: verdict, message, path. The placeholder is then
        // replaced in all of them, since the message may name the folder too.
        rows << "invalid" << message << path;
        rows.replaceInStrings("%1", folder);
        QCOMPARE(seen->split('\n'), rows);
        QVERIFY(!QFile::exists(cachePath()));
    }
};

QTEST_GUILESS_MAIN(TestIsoInspector)
#include "tst_imagecheck.moc"
