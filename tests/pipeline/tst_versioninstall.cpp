// Installing a project's rebuilt files into a version folder, and giving the
// version its own saves and display settings.
#include "pipeline/versioninstall.h"

#include "support/builtproject.h"
#include "support/childprocess.h"
#include "support/files.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace qvrl;
using testsupport::entryNames;
using testsupport::readFile;
using testsupport::writeFile;

namespace {
// The two digests differ from their first character, so a stamp left by one project cannot pass
// for the other's.
const QString kShaA = "aaaaaaaaaaaa0000000000000000000000000000000000000000000000000001";
const QString kShaB = "bbbbbbbbbbbb0000000000000000000000000000000000000000000000000002";
const QStringList kInstalled = {"game.dll", "image.bin", "recomp.json"};

// A missing stamp, or one that is not a JSON object, comes back as an empty object, so the
// comparisons that follow fail instead of crashing.
QJsonObject stampOf(const QString& versionDir)
{
    QFile f(versionDir + "/version.json");
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}
} // namespace

// Qt Test runs each private slot as a test, except init() and the _data table. Tests share nothing
// but tmp_ and root_, which init() renews, so none depends on what an earlier one left on disc.
class TestVersionInstall : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp_;
    // Both the workspaces and the installed versions live under this one folder, along with the
    // shared save folder and display.ini.
    QString root_;

    QString versionDir() const { return root_ + "/QVR1/EUR"; }
    // Repeated calls in one test build further projects under the same root; another digest and
    // other contents make them distinct.
    Project built(const QString& sha = kShaA, const testsupport::BuiltFiles& files = {})
    {
        // QVERIFY expands to a bare return, which a function returning a Project cannot contain,
        // so the check sits in a lambda. A failure is recorded, but p is still returned to the
        // caller.
        Project p = testsupport::makeBuiltProject(root_, "SLES-12345", sha, files);
        [&] { QVERIFY(!p.id.isEmpty()); }();
        return p;
    }

private slots:
    // Runs before each test and before each row of a data-driven one.
    void init()
    {
        // Assigning the new folder destroys the previous QTemporaryDir, which deletes its tree.
        tmp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp_->isValid());
        root_ = tmp_->path();
    }

    // One to four components are accepted. The refused rows cover a fifth component, a parent
    // reference, an empty component, a leading slash, an empty string and a space.
    void pathsOfAFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("valid");
        QTest::newRow("two components") << "QVR1/EUR" << true;
        QTest::newRow("one component") << "qvr_1-jp" << true;
        QTest::newRow("four components") << "a/b/c/d" << true;
        QTest::newRow("five components") << "a/b/c/d/e" << false;
        QTest::newRow("climbs out") << "../x" << false;
        QTest::newRow("empty component") << "a//b" << false;
        QTest::newRow("absolute") << "/QVR1" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << "QVR 1" << false;
    }
    void pathsOfAFolder()
    {
        QFETCH(QString, folder);
        QFETCH(bool, valid);
        // The valid rows only compare strings, so /R need not exist.
        const VersionPaths p = versionPaths("/R", folder);
        if (valid) {
            QCOMPARE(p.dir, "/R/" + folder);
            QCOMPARE(p.saveDir, "/R/save/" + folder);
            QCOMPARE(p.configDir, "/R/config/" + folder);
            QCOMPARE(displayIniPath(p), "/R/config/" + folder + "/display.ini");
        } else {
            // Three empty paths are how versionPaths reports a refused folder. The calls below
            // check that passing them on unchecked ends in an error and not in files written
            // somewhere else.
            QVERIFY(p.dir.isEmpty() && p.saveDir.isEmpty() && p.configDir.isEmpty());
            const VersionInstallResult r = installVersion(built(), p.dir);
            QVERIFY(!r.ok);
            QCOMPARE(r.error, QStringLiteral("Dossier de version invalide."));
            QString error;
            // The result is a count of copied files, so 0 is a success and -1 marks the failure.
            QCOMPARE(copyVersionUserData(root_, p, true, &error), -1);
            QVERIFY(error.startsWith("Impossible de créer les dossiers de la version"));
        }
    }

    void firstInstallCopiesEverythingAndStamps()
    {
        const Project p = built();
        QVERIFY(QDir().mkpath(versionDir()));
        // A partial copy from an interrupted install must neither block the new one nor remain;
        // the exact folder listing below would show it.
        QVERIFY(writeFile(versionDir() + "/game.dll.part", "left by a crash"));
        // The stamp holds whole seconds, so it can read earlier than the moment it was written: an
        // install at 10:00:05.7 is stamped 10:00:05. Starting one second back, at 10:00:04.7,
        // keeps the lower bound true.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

        const VersionInstallResult r = installVersion(p, versionDir());
        QVERIFY2(r.ok, qPrintable(r.error));
        // Only the game's files are counted: the folder ends up with four entries, but
        // version.json is not a copy.
        QCOMPARE(r.copied, 3);
        QVERIFY(r.error.isEmpty());
        QCOMPARE(entryNames(versionDir()), QStringList({"game.dll", "image.bin", "recomp.json", "version.json"}));
        for (const InstallFile& f : installFiles(p.workspace)) {
            const QString target = versionDir() + "/" + f.fileName;
            QCOMPARE(readFile(target), readFile(f.sourcePath));
            // The copy takes over the source's modification time. A later start can then recognise
            // an unchanged file, which laterStartsCopyOnlyWhatChanged relies on.
            QCOMPARE(QFileInfo(target).lastModified(), QFileInfo(f.sourcePath).lastModified());
        }

        const QJsonObject stamp = stampOf(versionDir());
        // QJsonObject returns its keys sorted, so this list is alphabetical whatever the order of
        // writing. A key added to the stamp has to be added here too.
        QCOMPARE(stamp.keys(), QStringList({"format", "installed", "project", "serial", "sha256"}));
        QCOMPARE(stamp["format"].toString(), "qvrl-version-install/1");
        QCOMPARE(stamp["serial"].toString(), p.serial);
        QCOMPARE(stamp["project"].toString(), p.id);
        QCOMPARE(stamp["sha256"].toString(), p.sha256);
        const QString installed = stamp["installed"].toString();
        // The final Z makes the parsed time UTC, the same base as the two bounds it is compared
        // with.
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(installed).hasMatch(),
                 qPrintable(installed));
        const QDateTime when = QDateTime::fromString(installed, Qt::ISODate);
        QVERIFY(when >= before && when <= QDateTime::currentDateTimeUtc());
    }

    // Repeated starts must be cheap and must not touch a stamp that is right;
    // a rebuild copies only what changed and says so in a fresh stamp.
    void laterStartsCopyOnlyWhatChanged()
    {
        const Project p = built();
        QVERIFY(installVersion(p, versionDir()).ok);

        // A mark in the stamp shows whether it was rewritten.
        QJsonObject marked = stampOf(versionDir());
        // The installer writes no such key, so a rewritten stamp loses it.
        marked["mark"] = true;
        QVERIFY(writeFile(versionDir() + "/version.json", QJsonDocument(marked).toJson()));

        VersionInstallResult again = installVersion(p, versionDir());
        QVERIFY(again.ok);
        QCOMPARE(again.copied, 0);
        QVERIFY(stampOf(versionDir()).contains("mark"));

        // Same size, new time: still a new build.
        const QString dll = p.workspace + "/build/game.dll";
        // Both versions of the text are 15 bytes long, so the size cannot give the change away.
        QVERIFY(writeFile(dll, "game library v2"));
        QFile touched(dll);
        QVERIFY(touched.open(QIODevice::ReadWrite));
        // Setting the time five seconds ahead makes it differ even if both builds were written
        // within one tick of the file system's clock. The file is opened for reading and writing
        // because write-only would empty it.
        QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        touched.close();

        const VersionInstallResult rebuilt = installVersion(p, versionDir());
        QVERIFY(rebuilt.ok);
        // The image and recomp.json kept their size and time, so the library alone is copied.
        QCOMPARE(rebuilt.copied, 1);
        QCOMPARE(readFile(versionDir() + "/game.dll"), QByteArray("game library v2"));
        QVERIFY(!stampOf(versionDir()).contains("mark"));
        QCOMPARE(stampOf(versionDir())["project"].toString(), p.id);
    }

    void secondProjectOfTheSameVersionTakesOver()
    {
        const Project first = built(kShaA);
        QVERIFY(installVersion(first, versionDir()).ok);

        testsupport::BuiltFiles other;
        // The image is the one file given other contents here, which is why the count below is
        // checked as at least 1: the others depend on their file times.
        other.image = "another dump's image";
        const Project second = built(kShaB, other);
        // Its files get their own modification times, so all three differ.
        const VersionInstallResult r = installVersion(second, versionDir());
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(r.copied >= 1);
        QCOMPARE(readFile(versionDir() + "/image.bin"), other.image);
        QCOMPARE(stampOf(versionDir())["project"].toString(), second.id);
        QCOMPARE(stampOf(versionDir())["sha256"].toString(), kShaB);

        // Nothing to copy, but the stamp names another project: rewritten.
        QJsonObject foreign = stampOf(versionDir());
        // The digest still matches the second project, so the project field alone must be enough
        // to have the stamp rewritten.
        foreign["project"] = first.id;
        QVERIFY(writeFile(versionDir() + "/version.json", QJsonDocument(foreign).toJson()));
        const VersionInstallResult again = installVersion(second, versionDir());
        QVERIFY(again.ok);
        QCOMPARE(again.copied, 0);
        QCOMPARE(stampOf(versionDir())["project"].toString(), second.id);
    }

    void missingSourceStopsAfterTheFilesBeforeIt()
    {
        const Project p = built();
        // This file comes last in the install order, so the two before it are already in place
        // when the gap is found.
        const QString recomp = p.workspace + "/source/recomp.json";
        QVERIFY(QFile::remove(recomp));

        const VersionInstallResult r = installVersion(p, versionDir());
        QVERIFY(!r.ok);
        QCOMPARE(r.error,
                 QString("Fichier du jeu manquant : %1. Relancez DÉCOMPILER pour le reconstruire.").arg(recomp));
        QCOMPARE(r.copied, 2);
        // There is no version.json: the stamp is written only after the whole set is in place, so
        // a half-finished install does not carry one.
        QCOMPARE(entryNames(versionDir()), QStringList({"game.dll", "image.bin"}));
    }

    void versionFolderThatCannotBeCreated()
    {
        const Project p = built();
        // A regular file in the parent's place stops the folder's creation even for root, which
        // denied permissions would not.
        QVERIFY(writeFile(root_ + "/QVR1", "a file where the folder goes"));
        const VersionInstallResult r = installVersion(p, versionDir());
        QVERIFY(!r.ok);
        QCOMPARE(r.error, "Impossible de créer " + versionDir());
        QCOMPARE(r.copied, 0);
    }

    // The installed file cannot be replaced: it stays exactly as it was and no
    // ".part" is left behind.
    void installedFileThatCannotBeReplaced()
    {
        const Project p = built();
        // A folder that is not empty can be neither deleted as a file nor replaced by a rename,
        // whoever runs the test.
        QVERIFY(QDir().mkpath(versionDir() + "/game.dll/held"));
        const VersionInstallResult r = installVersion(p, versionDir());
        QVERIFY(!r.ok);
        QCOMPARE(r.error, "Fichier installé verrouillé (jeu encore ouvert ?) : " + versionDir() + "/game.dll");
        QCOMPARE(r.copied, 0);
        QVERIFY(QFileInfo(versionDir() + "/game.dll/held").isDir());
        // The listing also shows that the install stopped at this first file: no image, no
        // recomp.json and no stamp followed.
        QCOMPARE(entryNames(versionDir()), QStringList({"game.dll"}));
    }

    // A regular installed file owned by someone else in a sticky folder: the
    // new copy can be written beside it but not moved over it. The old build
    // must still be complete afterwards.
    void oldBuildSurvivesAFailedReplacement()
    {
        // Root can both own the installed files and drop to another user for the second install.
        if (geteuid() != 0)
            QSKIP("needs root to install as one user and replace as another");
        // QTemporaryDir creates its folder for the owner alone. These flags amount to 0755, so the
        // unprivileged user can reach what is inside.
        QVERIFY(QFile::setPermissions(root_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                 | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                 | QFile::ExeOther));
        const Project p = built();
        QVERIFY(installVersion(p, versionDir()).ok);
        QVERIFY(::chmod(QFile::encodeName(root_ + "/QVR1").constData(), 0755) == 0);
        // Mode 01777 lets anyone create files here, but the sticky bit leaves renaming over or
        // deleting a file to its owner, the folder's owner or root. So the .part can be written
        // and the final move fails.
        QVERIFY(::chmod(QFile::encodeName(versionDir()).constData(), 01777) == 0);
        // The new text is 29 bytes against the installed 15, so the file counts as changed and a
        // copy is attempted.
        QVERIFY(writeFile(p.workspace + "/build/game.dll", "a longer rebuilt game library"));

        const QString target = versionDir() + "/game.dll";
        QString why;
        // The outcome comes back as a string. The marker for a success equals no error message, so
        // an install that unexpectedly works fails the comparison below.
        const std::optional<QString> error = testsupport::unprivileged(
            [&] {
                const VersionInstallResult r = installVersion(p, versionDir());
                return r.ok ? QStringLiteral("<installed>") : r.error;
            },
            &why);
        // No value means the step could not be run as another user, which says nothing about the
        // installer, so the test is skipped with the reason.
        if (!error)
            QSKIP(qPrintable(why));
        QCOMPARE(*error, "Fichier installé verrouillé (jeu encore ouvert ?) : " + target);
        QCOMPARE(readFile(target), QByteArray("game library v1"));
        QVERIFY(!QFileInfo::exists(target + ".part"));
    }

    void stalePartThatCannotBeRemoved()
    {
        const Project p = built();
        // Unlike the plain leftover file in firstInstallCopiesEverythingAndStamps, a folder with
        // contents cannot be removed as a file.
        QVERIFY(QDir().mkpath(versionDir() + "/game.dll.part/inside"));
        const VersionInstallResult r = installVersion(p, versionDir());
        QVERIFY(!r.ok);
        QCOMPARE(r.error, "Impossible de retirer " + versionDir() + "/game.dll.part");
        QVERIFY(!QFileInfo::exists(versionDir() + "/game.dll"));
    }

    // The disc fills up while the new build is copied: the installed one stays.
    void failedCopyKeepsTheInstalledFile()
    {
        const Project p = built();
        QVERIFY(installVersion(p, versionDir()).ok);
        // The 64 KiB source is written before the 16 KiB limit applies, so it is complete and the
        // copy is what breaks off partway.
        QVERIFY(writeFile(p.workspace + "/build/game.dll", QByteArray(64 * 1024, 'n')));

        const QString source = p.workspace + "/build/game.dll";
        const QString part = versionDir() + "/game.dll.part";
        const int code = testsupport::runWithFileSizeLimit(16 * 1024, [&] {
            const VersionInstallResult r = installVersion(p, versionDir());
            // The conditional binds last: the result is 0 only when the install failed and with
            // exactly this message.
            return !r.ok && r.error == QString("Copie impossible : %1 -> %2").arg(source, part) ? 0 : 1;
        });
        QCOMPARE(code, 0);
        QCOMPARE(readFile(versionDir() + "/game.dll"), QByteArray("game library v1"));
        // These are the four entries of the first install; the broken .part was cleared away.
        QCOMPARE(entryNames(versionDir()), QStringList({"game.dll", "image.bin", "recomp.json", "version.json"}));
    }

    void userDataWithoutLegacyOnlyMakesTheFolders()
    {
        // Shared data is put in place first, so that the 0 below comes from the flag and not from
        // having nothing to copy.
        QVERIFY(QDir().mkpath(root_ + "/save"));
        QVERIFY(writeFile(root_ + "/save/card0.ps2", "shared card"));
        QVERIFY(writeFile(root_ + "/display.ini", "window = 640x480\n"));
        const VersionPaths p = versionPaths(root_, "QVR1/EUR");

        // The preset text shows that a successful call leaves the caller's string alone.
        QString error = "untouched";
        QCOMPARE(copyVersionUserData(root_, p, false, &error), 0);
        QCOMPARE(error, "untouched");
        QVERIFY(QFileInfo(p.saveDir).isDir());
        QVERIFY(QFileInfo(p.configDir).isDir());
        QVERIFY(entryNames(p.saveDir).isEmpty());
        QVERIFY(entryNames(p.configDir).isEmpty());
    }

    // Shared saves go over only while the version has none, the shared
    // display.ini only while it has none of its own.
    void legacyDataIsCopiedOnce()
    {
        QVERIFY(QDir().mkpath(root_ + "/save/sub"));
        QVERIFY(writeFile(root_ + "/save/card0.ps2", "card zero"));
        QVERIFY(writeFile(root_ + "/save/card1.ps2", "card one"));
        QVERIFY(writeFile(root_ + "/save/.index", "hidden"));
        QVERIFY(writeFile(root_ + "/save/sub/deep.ps2", "not copied"));
        QVERIFY(writeFile(root_ + "/display.ini", "window = 640x480\n"));
        const VersionPaths p = versionPaths(root_, "QVR1/EUR");

        // Four is the three files directly in the shared save folder, the hidden one included,
        // plus display.ini. The subfolder is not followed.
        QCOMPARE(copyVersionUserData(root_, p, true), 4);
        QCOMPARE(entryNames(p.saveDir), QStringList({".index", "card0.ps2", "card1.ps2"}));
        QCOMPARE(readFile(p.saveDir + "/card1.ps2"), QByteArray("card one"));
        QCOMPARE(readFile(displayIniPath(p)), QByteArray("window = 640x480\n"));

        // The version's own files are never overwritten by the shared ones.
        QVERIFY(writeFile(p.saveDir + "/card0.ps2", "played since"));
        QVERIFY(writeFile(displayIniPath(p), "window = 1280x800\n"));
        // This card has no counterpart in the version, so a file-by-file merge would bring it
        // over. It must stay out, because a version with saves of its own takes no shared ones.
        QVERIFY(writeFile(root_ + "/save/card2.ps2", "new shared card"));
        QCOMPARE(copyVersionUserData(root_, p, true), 0);
        QCOMPARE(readFile(p.saveDir + "/card0.ps2"), QByteArray("played since"));
        QCOMPARE(readFile(displayIniPath(p)), QByteArray("window = 1280x800\n"));
        QVERIFY(!QFileInfo::exists(p.saveDir + "/card2.ps2"));
    }

    void legacyDataWithNothingShared()
    {
        const VersionPaths p = versionPaths(root_, "QVR1/EUR");
        // Missing shared data is no failure: the result is 0, and the version's folders are still
        // made.
        QCOMPARE(copyVersionUserData(root_, p, true), 0);
        QVERIFY(QFileInfo(p.saveDir).isDir());
    }

    // The cases share one root and follow the order of the work: folders, saves, display settings.
    // Each obstacle has to be cleared before the next case, or the call would stop at the earlier
    // error.
    void userDataFailures()
    {
        const VersionPaths p = versionPaths(root_, "QVR1/EUR");
        // The message names both folders, though only the configuration one is blocked below.
        const QString foldersError =
            QString("Impossible de créer les dossiers de la version : %1, %2").arg(p.saveDir, p.configDir);

        // A regular file where the configuration folder goes.
        QVERIFY(writeFile(root_ + "/config", "not a folder"));
        QString error;
        QCOMPARE(copyVersionUserData(root_, p, true, &error), -1);
        QCOMPARE(error, foldersError);
        // The error text is optional; a null pointer must still give -1.
        QCOMPARE(copyVersionUserData(root_, p, true, nullptr), -1);
        QVERIFY(QFile::remove(root_ + "/config"));

        // A folder in the version's save folder that blocks a shared card.
        QVERIFY(QDir().mkpath(root_ + "/save"));
        QVERIFY(writeFile(root_ + "/save/card0.ps2", "card"));
        // The folder does not count as a save of the version's own, so the copy is attempted and
        // fails on the taken name.
        QVERIFY(QDir().mkpath(p.saveDir + "/card0.ps2"));
        QCOMPARE(copyVersionUserData(root_, p, true, &error), -1);
        QCOMPARE(error, "Copie de la sauvegarde impossible : " + root_ + "/save/card0.ps2");
        QVERIFY(QDir(p.saveDir + "/card0.ps2").removeRecursively());

        // display.ini that cannot be copied (a folder in its place upstream).
        QVERIFY(QFile::remove(root_ + "/save/card0.ps2"));
        QVERIFY(QDir().mkpath(root_ + "/display.ini"));
        QCOMPARE(copyVersionUserData(root_, p, true, &error), -1);
        QCOMPARE(error, "Copie des réglages d'affichage impossible : " + root_ + "/display.ini");
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc output
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestVersionInstall)
#include "tst_versioninstall.moc"
