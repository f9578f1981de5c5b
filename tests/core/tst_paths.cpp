// Location of the data root and creation of the data folders.
#include "core/paths.h"
#include "support/envguard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvrl;

// Checks how the data root is chosen from the environment, how the other paths are built from a
// root, and how the folders are made on disk. The root is looked up in QVR_LAUNCHER_DATA, then
// APPDATA, then the home folder. The other path functions take the root as an argument, so their
// tests need no environment and the folder tests can work in a temporary folder.
class TestPaths : public QObject {
    Q_OBJECT
private slots:
    void dataRoot_data()
    {
        QTest::addColumn<QByteArray>("launcherData");
        QTest::addColumn<QByteArray>("appData");
        QTest::addColumn<QString>("expected");
        const QString home = QDir::homePath();
        // The double slash collapses, Data/.. cancels out and the last slash goes, which leaves
        // /srv/Launcher. The override is the root itself, while the APPDATA and home rows get a
        // subfolder added.
        QTest::newRow("override cleaned, no suffix") << QByteArray("/srv//Data/../Launcher/") << QByteArray("/x")
                                                     << QString("/srv/Launcher");
        QTest::newRow("relative override stays relative") << QByteArray("./data/") << QByteArray("/x")
                                                          << QString("data");
        QTest::newRow("empty override is unset") << QByteArray("") << QByteArray("/appdata/")
                                                 << QString("/appdata/qvr-tessarok-recomp");
        QTest::newRow("no APPDATA: home folder") << QByteArray() << QByteArray("")
                                                 << home + "/AppData/Roaming/qvr-tessarok-recomp";
    }
    void dataRoot()
    {
        QFETCH(QByteArray, launcherData);
        QFETCH(QByteArray, appData);
        QFETCH(QString, expected);
        // A null array is passed as a null pointer and an empty one as an empty string, which
        // keeps the two cases apart. The guards are named objects so that they live past the
        // dataRoot call.
        EnvGuard a("QVR_LAUNCHER_DATA", launcherData.isNull() ? nullptr : launcherData.constData());
        EnvGuard b("APPDATA", appData.isNull() ? nullptr : appData.constData());
        QCOMPARE(paths::dataRoot(), expected);
    }

    void derivedPathsAreNotCleaned()
    {
        QCOMPARE(paths::coversDir("/x"), QString("/x/Library/covers"));
        // The root is joined as it stands, so a trailing slash gives a double one. Code that
        // compares such paths as text must start from the same spelling of the root.
        QCOMPARE(paths::coversDir("/x/"), QString("/x//Library/covers"));
        QCOMPARE(paths::libraryIndexPath("r"), QString("r/Library/library.json"));
        QCOMPARE(paths::buildLockPath("r"), QString("r/Library/.build.lock"));
        QCOMPARE(paths::settingsPath("r"), QString("r/Library/settings.json"));
    }

    void ensureDataDirsCreatesAll()
    {
        QTemporaryDir tmp;
        // Neither deep nor root exists yet, so missing parents have to be created as well.
        const QString root = tmp.filePath("deep/root");
        // The preset text shows that success leaves the caller's string alone.
        QString error = "untouched";
        QVERIFY(paths::ensureDataDirs(root, &error));
        QCOMPARE(error, QString("untouched"));
        for (const QString& d : {paths::gamesDir(root), paths::coversDir(root), paths::cacheDir(root),
                                 paths::backupsDir(root), paths::temporaryDir(root), paths::logsDir(root)})
            QVERIFY2(QFileInfo(d).isDir(), qPrintable(d));
        QVERIFY(paths::ensureDataDirs(root, &error)); // existing folders count as made
    }

    void ensureDataDirsStopsAtFirstFailure()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path();
        // QFile::open creates no folders, so the library folder is made before the blocker goes
        // in.
        QVERIFY(QDir().mkpath(paths::libraryDir(root)));
        // A plain file takes the name of the cache folder, so that one step fails while those
        // before it can succeed.
        QFile blocker(paths::cacheDir(root));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QString error;
        QVERIFY(!paths::ensureDataDirs(root, &error));
        // The message names the folder that failed and gives the usual system text for ENOTDIR,
        // not the "File exists" that a bare mkdir would report here.
        QCOMPARE(error, QString("impossible de créer le dossier %1 (Not a directory)").arg(paths::cacheDir(root)));
        // Folders made before the failure stay, with no rollback, and those after it are not
        // attempted. Changing the order of creation would therefore break these five checks.
        QVERIFY(QFileInfo(paths::gamesDir(root)).isDir());
        QVERIFY(QFileInfo(paths::coversDir(root)).isDir());
        QVERIFY(!QFileInfo::exists(paths::backupsDir(root)));
        QVERIFY(!QFileInfo::exists(paths::temporaryDir(root)));
        QVERIFY(!QFileInfo::exists(paths::logsDir(root)));
        // The error pointer may be null; the blocker is still there, so the call fails again.
        QVERIFY(!paths::ensureDataDirs(root, nullptr));
    }
};

QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
