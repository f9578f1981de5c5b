// Cover, logo and banner lookup, and installing a user's cover.
#include "core/coverstore.h"
#include "core/project.h"
#include "support/childprocess.h"
#include "support/files.h"
#include "support/killpoint.h"
#include "support/readrights.h"
#include "support/scratchmount.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

#include <unistd.h>

using testsupport::writeFile;

namespace {

// The first bytes of each format, enough to recognize it but no image that could be decoded. The
// lengths are given because the WebP header holds zero bytes, at which a plain C string would end:
// 4 for RIFF, 4 zeros, 4 for WEBP and 4 more make 16.
const QByteArray kPng("\x89PNG\r\n\x1a\n....", 12);
const QByteArray kJpeg("\xff\xd8\xff\xe0....", 8);
const QByteArray kWebp("RIFF\0\0\0\0WEBPVP8 ", 16);

// Fills the three fields the cover look-up goes by, in the order it tries them: the project's own
// id, the serial, then the game id. The rest keep their defaults.
qvrl::Project project(const QString& id, const QString& serial, const QString& gameId)
{
    qvrl::Project p;
    p.id = id;
    p.serial = serial;
    p.gameId = gameId;
    return p;
}

} // namespace

// The temporary folder lasts for the whole class, with the data root and the assets folder inside
// it. init() empties those two before each test, but images written directly into the folder stay,
// so names such as missing.png and gone.png must not be created by another test.
class TestCoverStore : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString root() const { return dir.filePath("data"); }
    QString covers() const { return root() + "/Library/covers"; }
    QString assets() const { return dir.filePath("assets"); }

    // Makes a new store at each call, so no test can pass thanks to something an earlier store
    // remembered. The second extra folder does not exist, which makes every look-up cope with a
    // missing one.
    qvrl::CoverStore store() const
    {
        qvrl::CoverStore s(root());
        s.setExtraDirs({assets(), dir.filePath("missing-assets")});
        return s;
    }

private slots:
    // Runs before each test function and each data row, so an image from one row cannot answer the
    // next. The folders are not made again here; whatever writes into them has to create them.
    void init()
    {
        QDir(root()).removeRecursively();
        QDir(assets()).removeRecursively();
    }

    void coversFolderWinsOverAssets()
    {
        const auto p = project("ABCD-12345_0123456789ab", "ABCD-12345", "qvr1");
        QVERIFY(writeFile(assets() + "/ABCD-12345_0123456789ab.jpg", kJpeg));
        // With nothing in the covers folder yet, the asset has to be found first; otherwise the
        // next check would not show that one folder wins over the other.
        QCOMPARE(store().coverPath(p), assets() + "/ABCD-12345_0123456789ab.jpg");
        QVERIFY(writeFile(covers() + "/ABCD-12345_0123456789ab.png", kPng));
        QCOMPARE(store().coverPath(p), covers() + "/ABCD-12345_0123456789ab.png");
        // Folders before names: a covers-folder image under the last name beats an
        // asset image under the first one.
        QFile::remove(covers() + "/ABCD-12345_0123456789ab.png");
        QVERIFY(writeFile(covers() + "/qvr1.webp", kWebp));
        QCOMPARE(store().coverPath(p), covers() + "/qvr1.webp");
    }

    // Each row puts a single image in the assets folder, under the name being tried, and says
    // whether the look-up should reach it.
    void coverNamesAndRegion_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("gameId");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("found");
        QTest::newRow("serial") << "SLES-50001" << "qvr1" << "SLES-50001" << true;
        QTest::newRow("game and region") << "SLES-50001" << "qvr1" << "qvr1_eu" << true;
        QTest::newRow("japan") << "SLPM-60001" << "qvr1" << "qvr1_jp" << true;
        // ZZZZ has no region code, so the name would end in a bare underscore. That name must not
        // be tried, even though such a file exists.
        QTest::newRow("unknown prefix skips region") << "ZZZZ-00001" << "qvr1" << "qvr1_" << false;
        QTest::newRow("game only") << "ZZZZ-00001" << "qvr1" << "qvr1" << true;
        // Likewise, without a game id the region code alone must not make a name.
        QTest::newRow("empty game id") << "SLES-50001" << "" << "_eu" << false;
    }
    void coverNamesAndRegion()
    {
        QFETCH(QString, serial);
        QFETCH(QString, gameId);
        QFETCH(QString, file);
        QFETCH(bool, found);
        QVERIFY(writeFile(assets() + "/" + file + ".png", kPng));
        // No image carries this project id, so the search has to move on to the serial, the game
        // with its region and the game alone.
        const QString got = store().coverPathFor("X_000000000000", serial, gameId);
        QCOMPARE(got, found ? assets() + "/" + file + ".png" : QString());
    }

    void foldersAreNotImages()
    {
        // A folder with the name tried first: checking that the path exists would stop here, so
        // the look-up has to check for a file and go on to .jpeg.
        QDir().mkpath(covers() + "/P_1.png");
        QVERIFY(writeFile(covers() + "/P_1.jpeg", kJpeg));
        QCOMPARE(store().resolveImage({"P_1"}), covers() + "/P_1.jpeg");
    }

    // A whole library at once gives each project what its own look-up gives:
    // folders named like images, links to images and broken links included.
    void aWholeLibraryAtOnce()
    {
        // One case for each project: a plain image, a folder in the way of a .jpeg, a link to an
        // image elsewhere, a broken link that falls back to the serial in the assets, a game with
        // its region (SLPM gives jp), and nothing at all.
        QVERIFY(writeFile(covers() + "/A_1.png", kPng));
        QDir().mkpath(covers() + "/B_2.png");
        QVERIFY(writeFile(covers() + "/B_2.jpeg", kJpeg));
        QVERIFY(writeFile(dir.filePath("elsewhere.webp"), kWebp));
        QVERIFY(QFile::link(dir.filePath("elsewhere.webp"), covers() + "/C_3.webp"));
        QVERIFY(QFile::link(dir.filePath("gone.png"), covers() + "/D_4.png"));
        QVERIFY(writeFile(assets() + "/SLES-50004.png", kPng));
        QVERIFY(writeFile(assets() + "/qvr2_jp.jpg", kJpeg));
        const QList<qvrl::Project> projects{
            project("A_1", "SLES-50001", "qvr1"), project("B_2", "SLES-50002", "qvr1"),
            project("C_3", "SLES-50003", "qvr1"), project("D_4", "SLES-50004", "qvr1"),
            project("E_5", "SLPM-60005", "qvr2"), project("F_6", "ZZZZ-00006", "qvr3")};
        const QStringList expected{covers() + "/A_1.png",       covers() + "/B_2.jpeg",
                                   covers() + "/C_3.webp",      assets() + "/SLES-50004.png",
                                   assets() + "/qvr2_jp.jpg",   QString()};
        const QHash<QString, QString> all = store().coverPaths(projects);
        // The project without a cover must be in the result too, with an empty path. value() gives
        // an empty string for a missing key as well, so this count is what shows that the key is
        // there.
        QCOMPARE(all.size(), projects.size());
        for (int i = 0; i < projects.size(); ++i) {
            QCOMPARE(store().coverPath(projects[i]), expected[i]);
            QCOMPARE(all.value(projects[i].id), expected[i]);
        }
    }

    void logosAndBanners()
    {
        // Without a game id the answer is an empty path, not an image that happens to bear the
        // prefix alone.
        QCOMPARE(store().logoPath(""), QString());
        QCOMPARE(store().bannerPath(""), QString());
        QVERIFY(writeFile(assets() + "/logos/qvr1.png", kPng));
        QCOMPARE(store().logoPath("qvr1"), assets() + "/logos/qvr1.png");
        // The two folders name logos differently: logos/qvr1 in the assets, logo_qvr1 in the
        // covers folder, which wins here as it does for covers. The banner has its prefix in the
        // assets too.
        QVERIFY(writeFile(covers() + "/logo_qvr1.jpg", kJpeg));
        QCOMPARE(store().logoPath("qvr1"), covers() + "/logo_qvr1.jpg");
        QVERIFY(writeFile(assets() + "/banner_qvr1.webp", kWebp));
        QCOMPARE(store().bannerPath("qvr1"), assets() + "/banner_qvr1.webp");
    }

    void setCoverByMagicBytesWithBackup()
    {
        const auto p = project("P_0123456789ab", "", "");
        QVERIFY(writeFile(covers() + "/P_0123456789ab.png", kPng));
        const QString source = dir.filePath("cover.png");
        // The extension of the installed cover comes from the content, so the result is a .jpg
        // although the source is called cover.png.
        QVERIFY(writeFile(source, kJpeg)); // a JPEG whatever its name says
        QString error = "untouched";
        QVERIFY(store().setCover(p, source, &error));
        QCOMPARE(error, QString("untouched"));
        QVERIFY(QFileInfo::exists(covers() + "/P_0123456789ab.jpg"));
        // The old cover has another extension, so placing the new one does not overwrite it. It
        // has to be moved away, or the project would be left with two covers.
        QVERIFY(!QFileInfo::exists(covers() + "/P_0123456789ab.png"));
        const QStringList backups = QDir(root() + "/Library/Backups/covers").entryList(QDir::Files);
        QCOMPARE(backups.size(), 1);
        // The backup keeps the project's id and the old extension, with the date in eight digits
        // and the time in six between them. The name is therefore unique to the second only, which
        // sameSecondBackupClash relies on.
        QVERIFY(QRegularExpression("^P_0123456789ab-\\d{8}-\\d{6}\\.png$").match(backups.first()).hasMatch());
        QCOMPARE(QDir(covers()).entryList(QDir::Files), QStringList{"P_0123456789ab.jpg"});
    }

    void setCoverRefusals()
    {
        const auto p = project("P_0123456789ab", "", "");
        const QString riff = dir.filePath("short.webp");
        // Eleven bytes, one short of the twelve a WebP header needs to be recognized: the word
        // WEBP starts at offset 8 and is cut after its third letter.
        QVERIFY(writeFile(riff, QByteArray("RIFF\0\0\0\0WEB", 11)));
        QString error;
        QVERIFY(!store().setCover(p, riff, &error));
        QCOMPARE(error, riff + " n'est pas une image PNG, JPEG ou WebP");
        // A file that cannot be read gets the same text as one of the wrong type.
        QVERIFY(!store().setCover(p, dir.filePath("missing.png"), &error));
        QCOMPARE(error, dir.filePath("missing.png") + " n'est pas une image PNG, JPEG ou WebP");
        QVERIFY(!store().setCover(p, riff, nullptr));

        // Covers folder blocked by a plain file.
        QVERIFY(writeFile(root() + "/Library/covers", "not a folder"));
        const QString png = dir.filePath("good.png");
        QVERIFY(writeFile(png, kPng));
        QVERIFY(!store().setCover(p, png, &error));
        QCOMPARE(error, "impossible de créer " + covers() + " (Not a directory)");
    }

    void failedCopyKeepsTheOldCover()
    {
        const auto p = project("P_0123456789ab", "", "");
        QVERIFY(writeFile(covers() + "/P_0123456789ab.png", kPng));
        // A covers folder closed to writes makes the copy fail.
        testsupport::ReadRightsSetAside setAside;
        // Root may write to a folder whatever its mode says. The copy would then succeed and the
        // test show nothing, so it is skipped when those rights cannot be set aside.
        if (!setAside.isValid())
            QSKIP(qPrintable(setAside.whyNot()));
        QVERIFY(QFile::setPermissions(covers(), QFile::ReadOwner | QFile::ExeOwner));
        const QString src = dir.filePath("new.jpg");
        QVERIFY(writeFile(src, kJpeg));
        QString error;
        const bool set = store().setCover(p, src, &error);
        // The rights are given back before the result is checked, because a failed QVERIFY leaves
        // the function at once and the closed folder would then hinder the next init().
        QVERIFY(QFile::setPermissions(covers(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(!set);
        QCOMPARE(error, "copie impossible vers " + covers() + "/P_0123456789ab.jpg (Permission denied)");
        QCOMPARE(QDir(covers()).entryList(QDir::Files), QStringList{"P_0123456789ab.png"});
        // No backups folder was made, so the copy comes before the old cover is touched: a copy
        // that fails leaves nothing to undo.
        QVERIFY(!QFileInfo::exists(root() + "/Library/Backups/covers"));
    }

    // An old cover that cannot be moved aside: the text names it and the
    // cause, whether the backups folder is on a disk that cannot be written
    // or cannot be made, and the project keeps the cover it had, the new
    // image's copy gone.
    void oldCoverThatCannotBeMovedAside_data()
    {
        QTest::addColumn<QString>("backups");
        QTest::addColumn<QString>("reason");
        QTest::newRow("backups folder on a read-only disk") << "read-only" << "Read-only file system";
        QTest::newRow("a file where the backups folder goes") << "file" << "Not a directory";
    }
    void oldCoverThatCannotBeMovedAside()
    {
        QFETCH(QString, backups);
        QFETCH(QString, reason);
        const auto p = project("SLUS-21187_0123456789ab", "", "");
        const QString folder = root() + "/Library/Backups";
        // Declared outside the branch so that the mount lives until the end of the test and is
        // still there when setCover runs.
        std::unique_ptr<testsupport::ScratchMount> disk;
        if (backups == "read-only") {
            disk = std::make_unique<testsupport::ScratchMount>(1 << 20, folder);
            QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(*disk);
            QVERIFY(disk->setReadOnly(true));
        } else {
            QVERIFY(writeFile(folder + "/covers", "not a folder"));
        }
        QVERIFY(writeFile(covers() + "/SLUS-21187_0123456789ab.png", kPng));
        const QString src = dir.filePath("new.png");
        // The same type as the old cover, so both want the same name, but with other bytes. The
        // last check can then tell which of the two is left.
        QVERIFY(writeFile(src, kPng + "new"));
        QString error;
        QVERIFY(!store().setCover(p, src, &error));
        QCOMPARE(error, "impossible de mettre de côté " + covers() + "/SLUS-21187_0123456789ab.png (" + reason + ")");
        // Hidden files are listed too, so that a leftover copy with a dot in front would not go
        // unseen.
        QCOMPARE(QDir(covers()).entryList(QDir::Files | QDir::Hidden), QStringList{"SLUS-21187_0123456789ab.png"});
        QCOMPARE(testsupport::readFile(covers() + "/SLUS-21187_0123456789ab.png"), kPng);
    }

    // The copy made before a cover is placed carries its process: another
    // launcher's copy in progress stays, whatever its name, that of a
    // launcher that ended goes, and neither is ever taken for a cover.
    void stagingCopiesOfOtherLaunchers()
    {
        const auto p = project("P_0123456789ab", "", "");
        const qint64 dead = testsupport::deadProcessId();
        QVERIFY(dead > 0);
        // The parent process is sure to be another one, and normally runs for as long as the test
        // does, so it stands for a launcher still at work.
        const QString running = QStringLiteral("P_0123456789ab.jpg.%1-1f2e.part").arg(::getppid());
        const QString ended = QStringLiteral("P_0123456789ab.jpg.%1-1f2e.part").arg(dead);
        // This name has no process number, so nothing tells whether its owner has ended; it is
        // expected to stay.
        const QString legacy = QStringLiteral("P_0123456789ab.jpg.part");
        for (const QString& name : {running, ended, legacy})
            QVERIFY(writeFile(covers() + "/" + name, kJpeg));
        // The three copies begin with the project's id and .jpg, yet the look-up must not take
        // them for images.
        QCOMPARE(store().coverPath(p), QString());
        const QString src = dir.filePath("new.png");
        QVERIFY(writeFile(src, kPng));
        QString error;
        QVERIFY2(store().setCover(p, src, &error), qPrintable(error));
        QCOMPARE(testsupport::readFile(covers() + "/P_0123456789ab.png"), kPng);
        QCOMPARE(testsupport::readFile(covers() + "/" + running), kJpeg);
        // Of the three copies only that of the ended process is gone. They were .jpg copies while
        // the new cover is a .png, so the clearing is not limited to the extension being placed.
        QStringList left{legacy, running, "P_0123456789ab.png"};
        left.sort();
        QCOMPARE(QDir(covers()).entryList(QDir::Files), left);
        QCOMPARE(store().coverPath(p), covers() + "/P_0123456789ab.png");
    }

    // Two launchers setting covers at once: the other one stopped with its
    // copy made, just before it places it. This one's setCover, which
    // removes the copies of launchers that ended, leaves that copy; the other
    // places it once it goes on.
    void anotherLaunchersCopyInProgressStays()
    {
        const QString theirs = dir.filePath("theirs.jpg");
        QVERIFY(writeFile(theirs, kJpeg));
        // The child runs setCover for P_1 on the same data root and is held at the rename onto
        // P_1.jpg, when its copy is complete but the cover is not yet in place.
        testsupport::ChildThatStops other(testsupport::stoppedAtRename(
            QStringLiteral(QVRL_SETCOVER_CHILD_HELPER), {root(), "P_1", theirs}, {1, "/covers/P_1.jpg"}));
        // A child that ended before the rename would leave nothing to test. Its exit code tells
        // why: 2 for wrong arguments, 1 for a cover refused, 0 for one set without a stop.
        QVERIFY2(other.stopped(), qPrintable(QStringLiteral("the other launcher ended first, code %1, signal %2")
                                                 .arg(other.ended.exitCode).arg(other.ended.signal)));
        const QStringList copy = QDir(covers()).entryList({"P_1.jpg.*.part"}, QDir::Files);
        QCOMPARE(copy.size(), 1);

        const QString mine = dir.filePath("mine.png");
        QVERIFY(writeFile(mine, kPng));
        QString error;
        QVERIFY2(store().setCover(project("Q_2", "", ""), mine, &error), qPrintable(error));
        // The list holds no P_1.jpg, which also proves that the other launcher has not placed its
        // cover yet.
        QCOMPARE(QDir(covers()).entryList(QDir::Files), (QStringList{copy.first(), "Q_2.png"}));

        const testsupport::ChildEnd end = other.resume();
        QCOMPARE(end.exitCode, 0);
        // The copy has become P_1.jpg and its .part name is gone. Had this process removed it, the
        // child's rename would have failed for want of a source.
        QCOMPARE(QDir(covers()).entryList(QDir::Files), (QStringList{"P_1.jpg", "Q_2.png"}));
        QCOMPARE(testsupport::readFile(covers() + "/P_1.jpg"), kJpeg);
    }

    void sameSecondBackupClash()
    {
        const auto p = project("P_0123456789ab", "", "");
        const QString src = dir.filePath("c.png");
        QVERIFY(writeFile(src, kPng));
        // This first cover replaces nothing, so it makes no backup and takes no name that the
        // attempts below could run into.
        QVERIFY(store().setCover(p, src, nullptr));
        // Two replacements just after the clock's second ticks: the first puts
        // the cover in Backups, the second finds that backup name taken. A tick
        // between them is no clash, and only a reason to try again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const qint64 second = QDateTime::currentSecsSinceEpoch();
            // Waits for a fresh second, to leave nearly all of it for the two calls. If 100 is
            // read, the loop ends at 101 and start is 101. It also keeps a new attempt clear of
            // the backup names of the one before.
            while (QDateTime::currentSecsSinceEpoch() == second)
                QThread::msleep(1);
            const qint64 start = second + 1;
            QVERIFY(store().setCover(p, src, nullptr));
            QString error;
            const bool ok = store().setCover(p, src, &error);
            // Read after both calls and before their outcome is judged. Still 101 means both
            // backups wanted the same name; 102 means they may have had different ones, so the
            // outcome proves nothing either way.
            if (QDateTime::currentSecsSinceEpoch() != start)
                continue;
            QVERIFY2(!ok, "a second backup within one second went through");
            // The cause shows that the earlier backup is kept and not overwritten, at the price of
            // refusing the new cover.
            QCOMPARE(error, "impossible de mettre de côté " + covers() + "/P_0123456789ab.png (File exists)");
            // The project keeps its cover.
            QVERIFY(QFileInfo::exists(covers() + "/P_0123456789ab.png"));
            return;
        }
        QFAIL("the clock's second ticked between the two replacements of every attempt");
    }
};

QTEST_GUILESS_MAIN(TestCoverStore)
#include "tst_coverstore.moc"
