// What each write into the data folder says when the folder is full or
// read-only: the message names what could not be written and the system's
// reason, and the failed write leaves the data folder as it was.
#include "core/coverstore.h"
#include "core/library.h"
#include "core/paths.h"
#include "mods/modmanager.h"
#include "support/files.h"
#include "support/modfixture.h"
#include "support/registereddisc.h"
#include "support/scratchmount.h"
#include "support/workgate.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

#include <unistd.h>

using namespace qvrl;
using testsupport::modJson;
using testsupport::treeBelow;
using testsupport::writeFile;

namespace {

const QString kSha = QStringLiteral("5f0c").repeated(16);

// The expected text as a whole-text pattern: "{name}" stands for a value of
// the row's folder and "{stamp}" for the time stamp of a backup.
QRegularExpression expectedText(QString text, const QHash<QString, QString>& values)
{
    QString pattern = QRegularExpression::escape(text);
    pattern.replace(QStringLiteral("\\{stamp\\}"), QStringLiteral("\\d{8}-\\d{6}-\\d{3}"));
    for (auto it = values.begin(); it != values.end(); ++it)
        pattern.replace(QStringLiteral("\\{") + it.key() + QStringLiteral("\\}"), QRegularExpression::escape(it.value()));
    return QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$'));
}

} // namespace

class TestDataFolderWrites : public QObject {
    Q_OBJECT

private slots:
    // Each row: what is written, on a disk filled (with only `leave` bytes
    // left) or mounted read-only, and the exact text that comes back.
    void eachFailureNamesItsCause_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<bool>("full");
        QTest::addColumn<qint64>("leave");
        QTest::addColumn<QString>("expected");
        const QString full = QStringLiteral("No space left on device");
        const QString readOnly = QStringLiteral("Read-only file system");
        for (const bool isFull : {true, false}) {
            const QString reason = isFull ? full : readOnly;
            const char* kind = isFull ? "full" : "read-only";
            QTest::addRow("archive imported, %s", kind)
                << "import archive" << isFull << qint64(0) << "Copie impossible vers {mods}/n.zip (" + reason + ")";
            QTest::addRow("backup of a reset, %s", kind)
                << "reset" << isFull << qint64(0)
                << "Copie de sauvegarde impossible : {backups}/mods.ini.{stamp} (" + reason + "). Rien n'a été changé.";
            QTest::addRow("cover chosen, %s", kind)
                << "cover" << isFull << qint64(0) << "copie impossible vers {covers}/P_0123456789ab.png (" + reason + ")";
        }
        // Folders take no room: only a read-only disk refuses the covers folder.
        QTest::newRow("covers folder made for a cover, read-only")
            << "covers folder" << false << qint64(0) << "impossible de créer {covers} (" + readOnly + ")";
        // A full disk takes the folder of a new mod but not its files; a
        // read-only one not even the folder.
        QTest::newRow("folder imported, full") << "import folder" << true << qint64(0)
                                               << "Copie impossible : mod.json (" + full + ")";
        QTest::newRow("folder imported, read-only")
            << "import folder" << false << qint64(0)
            << "Impossible d'ajouter le mod « Mod g » au dossier des mods {mods} (" + readOnly + ")";
        // A full disk gives room back when a copied archive goes; a linked
        // one gives none, and the page left takes the state lock but not
        // the new mods.ini.
        QTest::newRow("linked archive removed, room for the lock only")
            << "remove" << true << qint64(::sysconf(_SC_PAGESIZE))
            << "Le mod est retiré ({mods}/m.zip supprimé), mais mods.ini n'a pas pu être mis à jour : Écriture "
               "impossible : {root}/mods.ini ("
                   + full + ")\nSa ligne, que le jeu ignore, disparaîtra au prochain changement des mods.";
        QTest::newRow("archive removed, read-only")
            << "remove" << false << qint64(0) << "Suppression impossible : {mods}/m.zip (" + readOnly + ")";
        // Folders take no room: a full disk refuses the disc's first file.
        QTest::newRow("disc added, full") << "register" << true << qint64(0)
                                          << "{temporary}/new-{id}/metadata.json : écriture impossible (" + full + ")";
        QTest::newRow("disc added, read-only")
            << "register" << false << qint64(0) << "impossible de créer {temporary}/new-{id} (" + readOnly + ")";
        QTest::newRow("data folder laid out at start-up, read-only")
            << "lay out" << false << qint64(0)
            << "impossible de créer le dossier {disk}/autre/Library/Games (" + readOnly + ")";
    }
    void eachFailureNamesItsCause()
    {
        QFETCH(QString, write);
        QFETCH(bool, full);
        QFETCH(qint64, leave);
        QFETCH(QString, expected);
        testsupport::ScratchMount disk(4 << 20);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);
        QTemporaryDir user; // the user's own files, on another volume
        QVERIFY(user.isValid());

        // A data folder as the launcher lays it out, with a folder mod and an
        // archive linked from the user's files of the same volume.
        const QString root = disk.path() + QStringLiteral("/data");
        QVERIFY(paths::ensureDataDirs(root));
        const QString mods = paths::modsDir(root);
        QVERIFY(testsupport::writeModFolder(mods + QStringLiteral("/f"), modJson("f")));
        const QString linked = disk.path() + QStringLiteral("/user/m.zip");
        QVERIFY(testsupport::writeZip(linked, {{QStringLiteral("mod.json"), modJson("m")}}));
        QVERIFY(::link(QFile::encodeName(linked).constData(), QFile::encodeName(mods + "/m.zip").constData()) == 0);
        QVERIFY(writeFile(root + QStringLiteral("/mods.ini"), testsupport::modsIniHeader() + "f=1\nm=1\n"));
        const QString archive = user.filePath(QStringLiteral("n.zip"));
        QVERIFY(testsupport::writeZip(archive, {{QStringLiteral("mod.json"), modJson("n")}}));
        QVERIFY(testsupport::writeModFolder(user.filePath(QStringLiteral("g")), modJson("g")));
        Library library(root);
        QVERIFY(library.load());
        const QString cover = user.filePath(QStringLiteral("jaquette.png"));
        QVERIFY(writeFile(cover, QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(65536, 'p')));
        if (write == QLatin1String("covers folder"))
            QVERIFY(QDir(paths::coversDir(root)).removeRecursively());

        const QStringList before = treeBelow(disk.path());
        QVERIFY(full ? disk.fill(leave) : disk.setReadOnly(true));
        const ModManager manager(root, paths::backupsDir(root));
        QString error;
        QStringList gone; // what the write takes away even when it fails
        if (write == QLatin1String("import archive")) {
            error = manager.importArchive(archive).error;
        } else if (write == QLatin1String("import folder")) {
            error = manager.importFolder(user.filePath(QStringLiteral("g"))).error;
        } else if (write == QLatin1String("reset")) {
            const RestoreResult r = manager.restore({}, false);
            QVERIFY(r.backupPath.isEmpty());
            error = r.error;
        } else if (write == QLatin1String("remove")) {
            QVERIFY(!manager.remove(QStringLiteral("m"), &error));
            if (full)
                gone << QStringLiteral("data/mods/m.zip");
        } else if (write == QLatin1String("register")) {
            const RegisterResult r = testsupport::registerPs2Disc(library, user.filePath(QStringLiteral("jeu.iso")),
                                                                  QStringLiteral("SLUS-21187"), kSha, 2048);
            QVERIFY(!r.project);
            error = r.error;
        } else if (write.startsWith(QLatin1String("cover"))) {
            Project project;
            project.id = QStringLiteral("P_0123456789ab");
            QVERIFY(!CoverStore(root).setCover(project, cover, &error));
        } else {
            QVERIFY(!paths::ensureDataDirs(disk.path() + QStringLiteral("/autre"), &error));
        }

        const QRegularExpression text = expectedText(
            expected, {{QStringLiteral("root"), root},
                       {QStringLiteral("mods"), mods},
                       {QStringLiteral("backups"), paths::backupsDir(root)},
                       {QStringLiteral("covers"), paths::coversDir(root)},
                       {QStringLiteral("temporary"), paths::temporaryDir(root)},
                       {QStringLiteral("id"), QStringLiteral("SLUS-21187_") + kSha.left(12)},
                       {QStringLiteral("disk"), disk.path()}});
        QVERIFY2(text.match(error).hasMatch(), qPrintable(error));
        QStringList after = before;
        for (const QString& name : gone)
            after.removeAll(name);
        after << QStringLiteral("filler");
        after.sort();
        QCOMPARE(treeBelow(disk.path()), full ? after : before);
        QCOMPARE(testsupport::readFile(root + QStringLiteral("/mods.ini")), testsupport::modsIniHeader() + "f=1\nm=1\n");
    }

    // The last step of an import, under the state lock: the copy made, the
    // mods folder turns read-only before it is renamed into place (a mods
    // folder of its own volume, the lock beside it still writable). The
    // refusal names the system's reason; nothing is placed or switched on.
    // (A full disk never refuses a rename.)
    void importPlacedUnderTheLockNamesItsCause()
    {
        QTemporaryDir data; // the data folder, writable throughout
        QVERIFY(data.isValid());
        const QString root = data.path();
        const QString mods = paths::modsDir(root);
        testsupport::ScratchMount modsDisk(1 << 20, mods);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(modsDisk);
        QTemporaryDir user; // the user's archive, on another volume: copied, not linked
        QVERIFY(user.isValid());
        const QString archive = user.filePath(QStringLiteral("n.zip"));
        QVERIFY(testsupport::writeZip(archive, {{QStringLiteral("mod.json"), modJson("n")}}));
        QVERIFY(writeFile(root + QStringLiteral("/mods.ini"), testsupport::modsIniHeader()));

        const ModManager manager(root, paths::backupsDir(root));
        ImportResult result;
        {
            // The import waits where it takes the lock, its copy made.
            testsupport::WorkGate gate(paths::modsLockPath(root));
            std::thread import([&] { result = manager.importArchive(archive); });
            const bool held = gate.waitHeld();
            if (held)
                QVERIFY(modsDisk.setReadOnly(true));
            gate.release();
            import.join();
            QVERIFY2(held, qPrintable(gate.failure()));
        }
        QVERIFY(!result.ok);
        QCOMPARE(result.error, "Copie impossible vers " + mods + "/n.zip (Read-only file system)");
        QVERIFY(!QFileInfo::exists(mods + QStringLiteral("/n.zip")));
        QCOMPARE(manager.list().size(), 0);
        QCOMPARE(testsupport::readFile(root + QStringLiteral("/mods.ini")), testsupport::modsIniHeader());
    }
};

QTEST_GUILESS_MAIN(TestDataFolderWrites)
#include "tst_datafolderwrites.moc"
