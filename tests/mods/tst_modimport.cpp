// Importing, removing and resetting mods on real folders in a temporary data
// folder: what is accepted and refused with its exact text, that a refused or
// cancelled import leaves the mods folder as it was, hard links and copies
// across file systems, links never followed, and the reset's backup and its
// check of the disc images against sha256sum.
#include "core/paths.h"
#include "mods/modmanager.h"

#include "support/childprocess.h"
#include "support/files.h"
#include "support/isotools.h"
#include "support/modfixture.h"
#include "support/scratchmount.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>

using namespace qvrl;
using testsupport::deadProcessId;
using testsupport::entryNames;
using testsupport::modJson;
using testsupport::readFile;
using testsupport::writeFile;
using testsupport::writeModFolder;

namespace {

// Expected mods.ini contents are written as this header plus one line per mod, such as "m=1\n",
// and compared byte for byte, so a stray line, another order or a lost header fails a test. With
// no mod listed, the file is the header alone.
const QByteArray kHeader = testsupport::modsIniHeader();

// stat() follows symbolic links, so a link reports the inode of its target; a test that must tell
// a link from a file needs isSymLink() as well. Failure gives 0, so two missing paths would
// compare equal: check that the files are there before trusting equality.
ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The 0 for a failed stat() is used on purpose: the test across file systems reads it as "no
// /dev/shm here" and skips.
dev_t deviceOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : 0;
}

// The tool prints the digest as 64 hexadecimal digits followed by the file name, hence left(64).
// An empty string means that the tool did not run properly, which callers must check before they
// rely on the digest.
QString sha256sum(const QString& path)
{
    QByteArray out;
    return testsupport::runTool("sha256sum", {path}, &out) ? QString::fromLatin1(out.left(64)) : QString();
}

} // namespace

// Qt Test runs each private slot as a test, except init() and the _data functions, and calls
// init() before every data row, so no row sees what an earlier one left on disk. Helpers therefore
// stay outside the slots section, or they would be run as tests.
class TestModImport : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::ModsDataFolder> data_;
    // Copies of the fixture's paths, valid only for the current row because init() replaces the
    // fixture. mods.ini lies directly in root_, beside the mods folder and not in it.
    QString root_;
    QString mods_;
    QString src_; // the user's files, outside the data folder

    // Returns a manager by value, so two steps of a test, such as an import and the list() after
    // it, go through separate objects.
    ModManager manager() const { return data_->manager(); }

    // Writes into the user's folder, never into the mods folder. A failed write is only a warning
    // and the path is returned all the same, because QVERIFY cannot be used in a function that
    // returns a value; the test then fails at its own checks.
    QString zip(const QString& name, const testsupport::ZipEntries& entries)
    {
        const QString path = src_ + "/" + name;
        QString error;
        if (!testsupport::writeZip(path, entries, &error))
            qWarning("%s", qPrintable(error));
        return path;
    }

private slots:
    void init()
    {
        // The new fixture is built before the assignment destroys the old one, so two data folders
        // exist for a moment and cannot share a path.
        data_ = std::make_unique<testsupport::ModsDataFolder>();
        QVERIFY(data_->isValid());
        root_ = data_->root;
        mods_ = data_->mods;
        // Kept in the same temporary folder as the data folder, hence on one file system: the hard
        // link tests depend on it, since a hard link cannot cross file systems.
        src_ = data_->tmp.path() + "/user";
        QVERIFY(QDir().mkpath(src_));
    }

    void sameOrInside()
    {
        QVERIFY(QDir().mkpath(src_ + "/a/b"));
        QVERIFY(QDir().mkpath(src_ + "/ab"));
        // With this link, "link/b" and "a/b" are the same folder under two spellings, so the check
        // has to resolve links before it compares paths.
        QVERIFY(QFile::link(src_ + "/a", src_ + "/link"));
        QVERIFY(isSameOrInside(src_ + "/a", src_ + "/a"));
        QVERIFY(isSameOrInside(src_ + "/a/b", src_ + "/a"));
        QVERIFY(isSameOrInside(src_ + "/link/b", src_ + "/a"));
        // The root is the one folder whose path already ends in a slash; a prefix test that adds
        // another would look for "//" and miss everything.
        QVERIFY(isSameOrInside(src_ + "/a/b", "/"));
        // "/ab" begins with the text "/a" but is its sibling: the comparison must stop at a whole
        // path component.
        QVERIFY(!isSameOrInside(src_ + "/ab", src_ + "/a"));
        QVERIFY(!isSameOrInside(src_ + "/a", src_ + "/a/b"));
        // A path that does not exist is inside nothing, although its parent is the folder asked
        // about. The same holds for "A" below on a file system that tells case apart, where only
        // "a" was made.
        QVERIFY(!isSameOrInside(src_ + "/missing", src_));
        QVERIFY(!isSameOrInside(src_ + "/A", src_ + "/a"));
    }

    // The first column picks the set-up in folderRefusals(), so a new row needs a branch there
    // too, or it imports an intact folder. A "%1" in the expected text is filled with the path
    // handed to the import.
    void folderRefusals_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("error");
        QTest::newRow("a file") << "file" << "Ce n'est pas un dossier : %1";
        QTest::newRow("missing") << "missing" << "Ce n'est pas un dossier : %1";
        QTest::newRow("the mods folder") << "mods" << QString::fromUtf8("Ce dossier est déjà dans le dossier des mods.");
        QTest::newRow("inside the mods folder")
            << "inside" << QString::fromUtf8("Ce dossier est déjà dans le dossier des mods.");
        QTest::newRow("the data folder") << "data" << "Ce dossier contient le dossier des mods.";
        QTest::newRow("above the data folder") << "above" << "Ce dossier contient le dossier des mods.";
        QTest::newRow("the root folder") << "root" << "Ce dossier contient le dossier des mods.";
        QTest::newRow("no mod.json") << "nojson" << QString::fromUtf8("Ce dossier n'est pas un mod : pas de mod.json à sa racine.");
        QTest::newRow("faulty mod.json") << "faulty" << QString::fromUtf8("Mod refusé : mod.json: format: 1 expected");
        QTest::newRow("id installed under another name")
            << "installed"
            << QString::fromUtf8("Un mod avec l'identifiant « new » est déjà installé (other). Retirez-le d'abord.");
        QTest::newRow("stray folder at the target")
            << "stray" << QString::fromUtf8("new existe déjà dans le dossier des mods : rien n'est écrasé.");
        // QFileInfo::exists() follows links and says false for a dangling one, so this row fails
        // if the import looks only at that before it takes the name.
        QTest::newRow("dangling link at the target")
            << "dangling" << QString::fromUtf8("new existe déjà dans le dossier des mods : rien n'est écrasé.");
        QTest::newRow("mod.json a link to a file outside")
            << "json link"
            << QString::fromUtf8("mod.json est un lien symbolique : il ne serait pas copié. Mettez le fichier lui-même "
                                 "à la racine du mod.");
        // Staging copies are named ".import-" plus the mod's name and a process id, and leftovers
        // of that form are removed before an import. Refusing ids with a leading dot keeps an
        // installed mod from ever having such a name.
        const QString dotId = QString::fromUtf8("Mod refusé : mod.json: id: 1 to 64 characters a-z 0-9 . _ -, the first not .");
        QTest::newRow("a hidden id") << ".hidden" << dotId;
        QTest::newRow("the staging name of another id") << ".import-base" << dotId;
    }

    // Starts from a folder that would be accepted and spoils one thing per row, so the refusal can
    // come only from that. The mod "kept" gives the mods folder something to lose.
    void folderRefusals()
    {
        QFETCH(QString, which);
        QFETCH(QString, error);
        QVERIFY(writeModFolder(mods_ + "/kept", modJson("kept"), {{"data.bin", "x"}}));
        QString folder = src_ + "/new";
        QVERIFY(writeModFolder(folder, modJson("new")));
        if (which == "file")
            folder = folder + "/mod.json";
        else if (which == "missing")
            folder = src_ + "/nothing";
        else if (which == "mods")
            folder = mods_;
        else if (which == "inside")
            folder = mods_ + "/kept";
        else if (which == "data")
            folder = root_;
        else if (which == "above")
            folder = data_->tmp.path();
        else if (which == "root")
            folder = "/";
        else if (which == "nojson")
            QVERIFY(QFile::remove(folder + "/mod.json"));
        else if (which == "faulty")
            QVERIFY(writeFile(folder + "/mod.json", "{\"format\": 2}"));
        else if (which == "installed")
            QVERIFY(writeModFolder(mods_ + "/other", modJson("new")));
        else if (which == "stray")
            QVERIFY(writeModFolder(mods_ + "/new", QByteArray(), {{"notes.txt", "x"}}));
        else if (which == "dangling")
            QVERIFY(QFile::link(src_ + "/gone", mods_ + "/new"));
        else if (which == "json link") {
            QVERIFY(writeFile(src_ + "/elsewhere.json", modJson("elsewhere")));
            QVERIFY(QFile::remove(folder + "/mod.json"));
            QVERIFY(QFile::link(src_ + "/elsewhere.json", folder + "/mod.json"));
        } else if (which.startsWith('.')) {
            // Here the row's own name is the id: the folder is still called "new", and only the id
            // inside mod.json starts with a dot.
            QVERIFY(writeFile(folder + "/mod.json", modJson(which.toUtf8())));
        }
        // Taken after the set-up, since several rows add to the mods folder themselves ("other",
        // "new"); only what the import changes may show up as a difference.
        const QStringList before = entryNames(mods_);
        const QByteArray state = readFile(root_ + "/mods.ini");

        const ImportResult r = manager().importFolder(folder);
        QVERIFY(!r.ok);
        // QString::arg() warns when the text has no place marker, so it is called only for the
        // rows that have one.
        QCOMPARE(r.error, error.contains("%1") ? error.arg(folder) : error);
        QCOMPARE(entryNames(mods_), before);
        QCOMPARE(readFile(root_ + "/mods.ini"), state);
    }

    // Regular files are copied, subfolders and hidden files included; links,
    // FIFOs and empty folders are not; notes say what is missing.
    void folderImport()
    {
        // The folder's name has a space and differs from the id "my-mod"; the checks below show
        // that the mod is installed under its id, not under the name of the user's folder.
        const QString folder = src_ + "/my mod";
        // Two faults are built in that must give notes and not a refusal: afs/2.bin is declared
        // but never written, and the texture folder "tex" does not exist.
        QVERIFY(writeModFolder(folder,
                               modJson("my-mod", "\"textures\": \"tex\", \"files\": ["
                                                 "{\"archive\": \"/DATA/A.AFS\", \"entry\": 1, \"file\": \"afs/1.bin\"},"
                                                 "{\"archive\": \"/DATA/A.AFS\", \"entry\": 2, \"file\": \"afs/2.bin\"}]"),
                               {{"afs/1.bin", "one"}, {".hidden", "h"}, {"deep/er/file.txt", "deep"}}));
        QVERIFY(QDir().mkpath(folder + "/empty/sub"));
        QVERIFY(writeFile(src_ + "/outside.txt", "outside"));
        QVERIFY(QFile::link(src_ + "/outside.txt", folder + "/file-link"));
        QVERIFY(QFile::link(src_, folder + "/dir-link"));
        // Opening a FIFO for reading blocks until something writes to it, so an import that
        // treated it as a file would hang here rather than fail.
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/fifo").constData(), 0644), 0);

        QList<QPair<qint64, qint64>> seen;
        const ImportResult r =
            manager().importFolder(folder, [&](qint64 done, qint64 total) { seen.append({done, total}); });
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.id, QString("my-mod"));
        QCOMPARE(r.name, QString("Mod my-mod"));
        QCOMPARE(r.installedPath, mods_ + "/my-mod");
        QCOMPARE(r.linked, false);
        // The notes come in a fixed order: missing files, missing texture folder, skipped links.
        // The count of 2 is file-link and dir-link; the FIFO and the empty folder are left out
        // without a note.
        QCOMPARE(r.notes, QStringList({QString::fromUtf8("Fichier absent du mod : afs/2.bin (entrée 2 non remplacée)"),
                                       QString::fromUtf8("Dossier de textures absent : tex"),
                                       QString::fromUtf8("2 lien(s) symbolique(s) non copié(s).")}));
        // The total counts regular files: mod.json, .hidden, afs/1.bin and deep/er/file.txt make
        // 4. Progress is reported after each file, so the first pair is {1, 4} and there is no
        // call with 0.
        QCOMPARE(seen, (QList<QPair<qint64, qint64>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));

        QCOMPARE(entryNames(mods_), QStringList({"my-mod"}));
        const QString installed = mods_ + "/my-mod";
        QCOMPARE(entryNames(installed), QStringList({".hidden", "afs", "deep", "mod.json"}));
        QCOMPARE(readFile(installed + "/afs/1.bin"), QByteArray("one"));
        QCOMPARE(readFile(installed + "/deep/er/file.txt"), QByteArray("deep"));
        // A newly imported mod is written as enabled, although its mod.json does not ask for that.
        QCOMPARE(readFile(root_ + "/mods.ini"), kHeader + "my-mod=1\n");
        QCOMPARE(manager().list().value(0).enabled, true);
    }

    // The folder holds three files (mod.json, a, b/c). The number is how many are done when the
    // cancel is raised, so 2 leaves just the last one to copy.
    void cancelledFolderImportLeavesNothing_data()
    {
        QTest::addColumn<int>("at");
        QTest::newRow("before the first file") << 0;
        QTest::newRow("after the first file") << 1;
        QTest::newRow("before the last file") << 2;
    }

    void cancelledFolderImportLeavesNothing()
    {
        QFETCH(int, at);
        const QString folder = src_ + "/m";
        QVERIFY(writeModFolder(folder, modJson("m"), {{"a", "1"}, {"b/c", "2"}}));
        // For 0 the flag is already set when the import starts, because the progress callback
        // first runs after a file is done and could not cancel any earlier.
        std::atomic<bool> cancel{at == 0};
        // The callback raises the flag that the import itself reads, so the cancel arrives at an
        // exact file count with no second thread or timing involved. Once raised, it stays raised.
        const ImportResult r = manager().importFolder(
            folder, [&](qint64 done, qint64) { cancel = cancel || done == at; }, &cancel);
        QVERIFY(!r.ok);
        QCOMPARE(r.error, QString::fromUtf8("Import annulé : rien n'a été ajouté."));
        QCOMPARE(entryNames(mods_), QStringList());
        // A cancelled import must not even create mods.ini; an empty file or a bare header would
        // count as a change.
        QVERIFY(!QFileInfo::exists(root_ + "/mods.ini"));
    }

    // A staging copy left by a process that is gone goes before the next
    // import, a link as a link (what it points to stays whole); that of a
    // process still running is its import in progress and stays.
    void leftoverStaging_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        QTest::newRow("a folder of a killed import") << "folder" << true;
        QTest::newRow("a link of a killed import") << "link" << true;
        QTest::newRow("an archive copy of a killed import") << "file" << true;
        QTest::newRow("a folder of a running import") << "running" << false;
    }

    void leftoverStaging()
    {
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        QVERIFY(writeModFolder(src_ + "/m", modJson("m"), {{"a", "1"}}));
        QVERIFY(writeFile(src_ + "/precious/keep.txt", "keep"));
        // The parent process is sure to be running while the test runs and is not the test itself,
        // so its id stands in for another launcher that is still importing.
        const qint64 pid = kind == "running" ? qint64(::getppid()) : deadProcessId();
        QVERIFY(pid > 0);
        // Builds a staging name such as ".import-m.1234-1f2e", or ".import-o.zip.1234-1f2e" for an
        // archive. The process id between the last dot and the dash decides whether the leftover
        // is removed, so this format must follow the one the import uses.
        const QString leftover = QStringLiteral("%1/.import-%2.%3-1f2e").arg(mods_, kind == "file" ? "o.zip" : "m").arg(pid);
        if (kind == "link")
            QVERIFY(QFile::link(src_ + "/precious", leftover));
        else if (kind == "file")
            QVERIFY(writeFile(leftover, "part of an archive"));
        else
            QVERIFY(writeFile(leftover + "/junk", "junk"));
        const ImportResult r = manager().importFolder(src_ + "/m");
        QVERIFY2(r.ok, qPrintable(r.error));
        // The leftover belongs to the same mod "m" as the new import. Even when it stays, the
        // import succeeds, since its own staging folder has another name.
        QCOMPARE(entryNames(mods_), removed ? QStringList({"m"}) : QStringList({QFileInfo(leftover).fileName(), "m"}));
        QCOMPARE(entryNames(mods_ + "/m"), QStringList({"a", "mod.json"}));
        QCOMPARE(readFile(src_ + "/precious/keep.txt"), QByteArray("keep"));
    }

    // Two launchers import one folder at the same instant: each copies into a
    // staging folder of its own, the first to finish installs the whole mod,
    // the other is refused, and nothing of the refused copy is left.
    void sameFolderImportedByTwoLaunchers()
    {
        // With 300 small files and mod.json, a copy takes many steps, so neither process can be
        // finished by its first progress call, where the two meet.
        testsupport::ZipEntries files;
        for (int i = 0; i < 300; ++i)
            files.append({QStringLiteral("data/%1.bin").arg(i), QByteArray::number(i)});
        QVERIFY(writeModFolder(src_ + "/big", modJson("big"), files));
        const QString marks = data_->tmp.path();
        // Each waits, after its first file, until the other has begun too.
        auto importer = [&](int self) {
            // Captures by value because the inner function runs after importer() has returned,
            // when a reference to its parameter "self" would dangle.
            return [=, this] {
                const ImportResult r = manager().importFolder(src_ + "/big", [&](qint64 done, qint64) {
                    if (done != 1)
                        return;
                    writeFile(QStringLiteral("%1/began-%2").arg(marks).arg(self), "");
                    // Ends after 1000 waits of 10 ms, about ten seconds, so a child whose partner
                    // never starts goes on alone and the test fails on its results instead of
                    // hanging.
                    for (int wait = 0; wait < 1000 && !QFileInfo::exists(QStringLiteral("%1/began-%2").arg(marks).arg(1 - self)); ++wait)
                        QThread::msleep(10);
                });
                // The children are separate processes and share no memory with the test: the exit
                // code tells only success from refusal, so the text comes back through a file.
                writeFile(QStringLiteral("%1/error-%2").arg(marks).arg(self), r.error.toUtf8());
                return r.ok ? 0 : 1;
            };
        };
        const QList<int> codes = testsupport::runInChildrenAtOnce({importer(0), importer(1)});
        QCOMPARE(codes.size(), 2);
        // Exactly one may succeed, but which one is left open, as it depends on scheduling. Two
        // successes would mean that one mod overwrote the other, two failures that they blocked
        // each other.
        QVERIFY2((codes[0] == 0) != (codes[1] == 0), qPrintable(QStringLiteral("exit codes %1 %2").arg(codes[0]).arg(codes[1])));
        const int refused = codes[0] == 0 ? 1 : 0;
        QCOMPARE(QString::fromUtf8(readFile(QStringLiteral("%1/error-%2").arg(marks).arg(refused))),
                 QString::fromUtf8("Un mod avec l'identifiant « big » est déjà installé (big). Retirez-le d'abord."));
        QCOMPARE(entryNames(mods_), QStringList({"big"}));
        QCOMPARE(entryNames(mods_ + "/big/data").size(), 300);
        QCOMPARE(readFile(mods_ + "/big/data/299.bin"), QByteArray("299"));
        QCOMPARE(readFile(root_ + "/mods.ini"), kHeader + "big=1\n");
    }

    void archiveNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("pack.ZIP") << "pack.ZIP" << true;
        QTest::newRow("a.zip") << "a.zip" << true;
        QTest::newRow("200 bytes") << QString(196, 'a') + ".zip" << true;
        // The limit counts bytes, not characters: é takes two bytes in UTF-8, so 98 × 2 + 4 for
        // ".zip" is 200. The row before reaches 200 as 196 + 4, and the 201 row below is one byte
        // over.
        QTest::newRow("200 bytes, accents") << QString(98, QChar(0xe9)) + ".zip" << true;
        QTest::newRow(".zip") << ".zip" << false;
        QTest::newRow(".hidden.zip") << ".hidden.zip" << false;
        QTest::newRow("mod.zip.bak") << "mod.zip.bak" << false;
        QTest::newRow("my:mod.zip") << "my:mod.zip" << false;
        QTest::newRow("201 bytes") << QString(197, 'a') + ".zip" << false;
        QTest::newRow("tab") << "a\tb.zip" << false;
        // These characters are legal in Linux file names, so the test can create the files; only
        // the import's own rule refuses them.
        for (const char* c : {"\\", "*", "?", "\"", "<", ">", "|"})
            QTest::newRow(qPrintable(QString("with %1").arg(c))) << QString("a%1b.zip").arg(c) << false;
    }

    void archiveNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        // The contents are a valid mod in every row, so the name alone decides between accepted
        // and refused.
        const QString path = zip(name, {{"mod.json", modJson("named")}});
        QVERIFY(QFileInfo(path).isFile());
        const ImportResult r = manager().importArchive(path);
        QCOMPARE(r.ok, accepted);
        if (accepted) {
            QCOMPARE(r.installedPath, mods_ + "/" + name);
            QCOMPARE(entryNames(mods_), QStringList({name}));
        } else {
            QCOMPARE(r.error,
                     QString::fromUtf8("Nom de fichier refusé (un nom en .zip sans caractère réservé est attendu) : ") + name);
            QCOMPARE(entryNames(mods_), QStringList());
        }
    }

    void archiveRefusals_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << "missing" << "Fichier introuvable : %1";
        QTest::newRow("a folder") << "folder" << "Fichier introuvable : %1";
        QTest::newRow("a FIFO") << "fifo" << "Fichier introuvable : %1";
        QTest::newRow("no archive") << "text" << QString::fromUtf8("Ce fichier n'est pas une archive .zip lisible.");
        QTest::newRow("faulty mod.json") << "faulty" << QString::fromUtf8("Mod refusé : mod.json: format: 1 expected");
        QTest::newRow("a pack without textures")
            << "empty"
            << QString::fromUtf8("Ce .zip n'est pas un mod (pas de mod.json) et ne contient aucune texture du jeu. Noms "
                                 "attendus : ceux de l'export (16 chiffres hexadécimaux) ou de QVR Studio "
                                 "(eNNNN_0x…_tNNN.png), ou un textures.txt.");
        // The text names the folder that holds the id (z-folder), not the id again, so that the
        // user knows what to remove.
        QTest::newRow("id installed")
            << "installed"
            << QString::fromUtf8("Un mod avec l'identifiant « z » est déjà installé (z-folder). Retirez-le d'abord.");
        QTest::newRow("name taken")
            << "taken" << QString::fromUtf8("m.zip existe déjà dans le dossier des mods : rien n'est écrasé.");
        QTest::newRow("cancelled") << "cancel" << QString::fromUtf8("Import annulé : rien n'a été ajouté.");
    }

    // Each row prepares m.zip in its own way and leaves it absent for "missing". In the end
    // mods.ini must not exist at all, as no row writes one beforehand.
    void archiveRefusals()
    {
        QFETCH(QString, which);
        QFETCH(QString, error);
        QString path = src_ + "/m.zip";
        std::atomic<bool> cancel{which == "cancel"};
        if (which == "folder")
            QVERIFY(QDir().mkpath(path));
        else if (which == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        else if (which == "text")
            QVERIFY(writeFile(path, "not an archive"));
        else if (which == "faulty")
            zip("m.zip", {{"mod.json", "{\"format\": 2}"}, {"0123456789abcdef.png", "x"}});
        else if (which == "empty")
            zip("m.zip", {{"readme.txt", "x"}, {"images/", {}}});
        else if (which != "missing")
            zip("m.zip", {{"mod.json", modJson("z")}});
        // Separate from the chain above because these two rows need the valid archive as well as
        // something in its way in the mods folder: a mod with the same id, or a file with the same
        // name.
        if (which == "installed")
            QVERIFY(writeModFolder(mods_ + "/z-folder", modJson("z")));
        if (which == "taken")
            QVERIFY(writeFile(mods_ + "/m.zip", "mine"));
        const QStringList before = entryNames(mods_);
        const ImportResult r = manager().importArchive(path, {}, &cancel);
        QVERIFY(!r.ok);
        QCOMPARE(r.error, error.contains("%1") ? error.arg(path) : error);
        QCOMPARE(entryNames(mods_), before);
        QVERIFY(!QFileInfo::exists(root_ + "/mods.ini"));
    }

    // On one file system the archive is a hard link to the user's file, which
    // removing the mod leaves in place; notes name missing entries.
    void archiveHardLinkedAndRemoved()
    {
        // Entry 4 names a file that is in the archive and entry 5 one that is not, so exactly one
        // note is expected, and it must name the second.
        const QString path = zip("m.zip", {{"mod.json", modJson("m", "\"files\": ["
                                                                    "{\"archive\": \"/A.AFS\", \"entry\": 4, \"file\": \"in.bin\"},"
                                                                    "{\"archive\": \"/A.AFS\", \"entry\": 5, \"file\": \"out.bin\"}]")},
                                           {"in.bin", "x"}});
        QList<QPair<qint64, qint64>> seen;
        const ImportResult r = manager().importArchive(path, [&](qint64 d, qint64 t) { seen.append({d, t}); });
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.id, QString("m"));
        QCOMPARE(r.linked, true);
        QCOMPARE(r.notes, QStringList(QString::fromUtf8("Fichier absent de l'archive : out.bin (entrée 5 non remplacée)")));
        // Placing a link copies no data and is reported as a single step, 1 of 1.
        QCOMPARE(seen, (QList<QPair<qint64, qint64>>{{1, 1}}));
        // An equal inode number on one file system means one file under two names: this is what
        // proves the hard link, where equal contents would also fit a copy.
        QCOMPARE(inodeOf(mods_ + "/m.zip"), inodeOf(path));
        QCOMPARE(readFile(root_ + "/mods.ini"), kHeader + "m=1\n");

        QString error;
        QVERIFY2(manager().remove("m", &error), qPrintable(error));
        QVERIFY(!somethingAtPath(mods_ + "/m.zip"));
        QVERIFY(QFileInfo(path).isFile());
        // Removing the last mod leaves the file with its header; mods.ini is not deleted.
        QCOMPARE(readFile(root_ + "/mods.ini"), kHeader);

        // Handed a symbolic link, the mods folder gets the file itself.
        QVERIFY(QFile::link(path, src_ + "/via-link.zip"));
        // On Linux link() does not follow a symbolic link but makes a second name for the link
        // itself, so the import must resolve the path first or the mods folder would hold a link.
        const ImportResult viaLink = manager().importArchive(src_ + "/via-link.zip");
        QVERIFY2(viaLink.ok, qPrintable(viaLink.error));
        QCOMPARE(viaLink.linked, true);
        // Needed beside the inode check, which follows links and would give the same number for a
        // symbolic link to the archive.
        QVERIFY(!QFileInfo(mods_ + "/via-link.zip").isSymLink());
        QCOMPARE(inodeOf(mods_ + "/via-link.zip"), inodeOf(path));
    }

    // A "%2" in a name from the mod stays as written, never filled with the
    // entry number that follows it.
    void notesKeepPercentInNames()
    {
        // If the name were filled in first and the number by a second arg(), that call would
        // replace the lowest marker it finds, the "%1" inside the name: "x%2y7%3.bin", with the
        // real place for the number left unfilled.
        const QByteArray files = "\"files\": [{\"archive\": \"/A.AFS\", \"entry\": 7, \"file\": \"x%2y%1%3.bin\"}]";
        QVERIFY(writeModFolder(src_ + "/f", modJson("f", files)));
        const ImportResult folder = manager().importFolder(src_ + "/f");
        QVERIFY2(folder.ok, qPrintable(folder.error));
        QCOMPARE(folder.notes,
                 QStringList(QString::fromUtf8("Fichier absent du mod : x%2y%1%3.bin (entrée 7 non remplacée)")));
        const ImportResult archive = manager().importArchive(zip("z.zip", {{"mod.json", modJson("z", files)}}));
        QVERIFY2(archive.ok, qPrintable(archive.error));
        QCOMPARE(archive.notes,
                 QStringList(QString::fromUtf8("Fichier absent de l'archive : x%2y%1%3.bin (entrée 7 non remplacée)")));
    }

    // From another file system the archive is copied through its staging
    // name, of which nothing is left.
    void archiveCopiedAcrossFileSystems()
    {
        // Without a second file system the import would make a hard link, and this test would
        // check nothing of the copy, so it skips.
        if (deviceOf("/dev/shm") == 0 || deviceOf("/dev/shm") == deviceOf(mods_))
            QSKIP("no second file system (a tmpfs at /dev/shm) beside the test folder");
        QTemporaryDir other("/dev/shm/qvrl-modimport-XXXXXX");
        QVERIFY(other.isValid());
        const QString path = other.filePath("pack.zip");
        QVERIFY(testsupport::writeZip(path, {{"0123456789abcdef.png", "a"},
                                             {"fedcba9876543210.png", "b"},
                                             {"menu/e1_0x10_t0.png", "c"}}));
        const ImportResult r = manager().importArchive(path);
        QVERIFY2(r.ok, qPrintable(r.error));
        // Without a mod.json the id is made from the archive's name: pack.zip gives "pack-pack".
        // The name in the mods folder stays pack.zip.
        QCOMPARE(r.id, QString("pack-pack"));
        QCOMPARE(r.linked, false);
        QCOMPARE(r.notes, QStringList(QString::fromUtf8("Pack de textures (sans mod.json) : 3 texture(s).")));
        QCOMPARE(entryNames(mods_), QStringList({"pack.zip"}));
        QCOMPARE(readFile(mods_ + "/pack.zip"), readFile(path));
        QVERIFY(inodeOf(mods_ + "/pack.zip") != inodeOf(path));
        QCOMPARE(readFile(root_ + "/mods.ini"), kHeader + "pack-pack=1\n");
    }

    void removeKinds()
    {
        QVERIFY(writeModFolder(mods_ + "/folder", modJson("folder")));
        QString error;
        // Only archives are deleted by remove(); a folder may be the user's sole copy of a mod, so
        // the call fails, names the path and leaves the folder alone.
        QVERIFY(!manager().remove("folder", &error));
        QCOMPARE(error, QString::fromUtf8("Ce mod est un dossier : le lanceur ne le supprime pas. Désactivez-le, ou "
                                          "supprimez vous-même ") + mods_ + "/folder");
        QVERIFY(QFileInfo(mods_ + "/folder/mod.json").isFile());
        // Ids are compared with case, so "Folder" does not find the mod "folder" and gives the
        // not-found text, not the refusal for folders.
        QVERIFY(!manager().remove("Folder", &error));
        QCOMPARE(error, QString("Mod introuvable : Folder"));

        // A .zip of the mods folder that is a link to the user's archive goes
        // as a link; the user's archive stays.
        const QString users = zip("users.zip", {{"mod.json", modJson("linked")}});
        QVERIFY(QFile::link(users, mods_ + "/linked.zip"));
        QVERIFY(testsupport::writeZip(mods_ + "/a.zip", {{"mod.json", modJson("a")}}));
        QVERIFY(testsupport::writeZip(mods_ + "/z.zip", {{"mod.json", modJson("z")}}));
        // Writes a line for each mod in an order that is not alphabetical, so the checks after
        // each removal can show that the remaining lines keep their order.
        QVERIFY(manager().setOrder({"z", "linked", "folder", "a"}, &error));
        QVERIFY2(manager().remove("linked", &error), qPrintable(error));
        QVERIFY(!somethingAtPath(mods_ + "/linked.zip"));
        QVERIFY(QFileInfo(users).isFile());
        QCOMPARE(readFile(root_ + "/mods.ini"), kHeader + "z=0\nfolder=0\na=0\n");
        QVERIFY2(manager().remove("z", &error), qPrintable(error));
        QCOMPARE(readFile(root_ + "/mods.ini"), kHeader + "folder=0\na=0\n");
        QCOMPARE(entryNames(mods_), QStringList({"a.zip", "folder"}));
    }

    // Three projects the image check cannot confirm (no digest, moved away,
    // modified) and one it can; the digests are those of sha256sum.
    void restoreBacksUpAndChecksImages()
    {
        QVRL_SKIP_WITHOUT_TOOL("sha256sum", "coreutils");
        // On by default and absent from mods.ini, so it is active without a line of its own. The
        // reset must write "a=0" for it; deleting or only editing the existing lines would leave
        // it on.
        QVERIFY(writeModFolder(mods_ + "/a", modJson("a", "\"enabled_by_default\": true")));
        QVERIFY(writeModFolder(mods_ + "/b", modJson("b")));
        QVERIFY(writeModFolder(mods_ + "/c", modJson("c")));
        const QByteArray oldState = kHeader + "c=1\nb=0\n";
        QVERIFY(writeFile(root_ + "/mods.ini", oldState));

        QList<Project> projects;
        // Records the digest when the image is written, as if the project were added then;
        // whatever the test does to the file later is a change since that moment. qFatal() is used
        // because QVERIFY cannot leave a function that returns a value.
        auto project = [&](const QString& title, const QString& serial, const QByteArray& bytes) {
            Project p;
            p.title = title;
            p.serial = serial;
            p.isoPath = src_ + "/" + title + ".iso";
            if (!writeFile(p.isoPath, bytes))
                qFatal("cannot write an image");
            p.sha256 = sha256sum(p.isoPath);
            return p;
        };
        projects << project("Sans", "SLUS-00001", QByteArray(1000, 'a'));
        projects[0].sha256.clear();
        projects << project("Parti", "SLUS-00002", QByteArray(2000, 'b'));
        QVERIFY(QFile::rename(projects[1].isoPath, src_ + "/moved.iso"));
        projects << project("Change", "SLUS-00003", QByteArray(3000, 'c'));
        // The size stays at 3000 bytes and only the contents differ, so a check of the size would
        // not notice.
        QVERIFY(writeFile(projects[2].isoPath, QByteArray(3000, 'C')));
        projects << project("Intact", "SLUS-00004", QByteArray(5000000, 'd'));
        QVERIFY(!projects[3].sha256.isEmpty());
        // The digest in a project may be in upper case; the image must still count as identical,
        // so the comparison has to ignore case.
        projects[3].sha256 = projects[3].sha256.toUpper();

        qint64 last = 0, lastTotal = 0;
        bool monotonic = true;
        const RestoreResult r = manager().restore(projects, true, [&](qint64 done, qint64 total) {
            monotonic = monotonic && done >= last;
            last = done;
            lastTotal = total;
        });
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(r.error.isEmpty());
        QCOMPARE(r.totalCount, 3);
        // c is on by its line and a by its default, which makes 2; b was already off and counts
        // only in the total of 3.
        QCOMPARE(r.disabledCount, 2);
        QVERIFY(r.allOff);
        QVERIFY(monotonic);
        // The total covers the images that are present, the one without a digest included; the
        // 2000 bytes of the moved image are not in it.
        QCOMPARE(lastTotal, qint64(1000 + 3000 + 5000000));
        // An image without a digest has nothing to be compared with and is not read, so progress
        // ends at 5003000 of 5004000. A progress display must not wait for the two to be equal.
        QCOMPARE(last, qint64(3000 + 5000000));

        QCOMPARE(QFileInfo(r.backupPath).path(), paths::backupsDir(root_));
        QVERIFY2(QRegularExpression("^mods\\.ini\\.\\d{8}-\\d{6}-\\d{3}$").match(QFileInfo(r.backupPath).fileName()).hasMatch(),
                 qPrintable(r.backupPath));
        QCOMPARE(readFile(r.backupPath), oldState);
        // Existing lines keep their order, and the mod that had none is added at the end.
        QCOMPARE(readFile(root_ + "/mods.ini"), kHeader + "c=0\nb=0\na=0\n");

        auto label = [](const Project& p) { return p.title + " " + p.serial + " : " + p.isoPath; };
        QCOMPARE(r.unverified, QStringList(label(projects[0])));
        QCOMPARE(r.missing, QStringList(label(projects[1])));
        QCOMPARE(r.different, QStringList(label(projects[2])));
        QCOMPARE(r.identical, QStringList(label(projects[3])));
        // The lines are shown to the user in this order. The count of images comes last, which the
        // shorter checks below rely on.
        QCOMPARE(r.lines,
                 QStringList({QString::fromUtf8("Copie de l'ancien mods.ini : ") + r.backupPath,
                              QString::fromUtf8("2 mod(s) désactivé(s) sur 3 ; les mods restent dans ") + mods_
                                  + QString::fromUtf8(" (rien n'est supprimé)."),
                              QString::fromUtf8("Vérifié : relu comme le jeu le lit, aucun mod n'est actif."),
                              QString::fromUtf8("Les mods n'agissent qu'en mémoire au lancement du jeu (couche de lecture "
                                                "du disque, textures, valeurs) : l'ISO n'est jamais écrite."),
                              QString::fromUtf8("ISO identiques à leur ajout (SHA-256) : 1 ; différentes : 1 ; absentes : "
                                                "1 ; non vérifiées : 1.")}));

        // The three records alone give 0, 1, 1 and 1; a cancelled check says so.
        std::atomic<bool> cancel{true};
        // Passes no cancel flag, so the check runs in full even though "cancel" is already true;
        // it is meant for the next call only.
        const RestoreResult three = manager().restore(projects.mid(0, 3), true, {}, nullptr);
        QCOMPARE(three.lines.last(), QString::fromUtf8("ISO identiques à leur ajout (SHA-256) : 0 ; différentes : 1 ; "
                                                       "absentes : 1 ; non vérifiées : 1."));
        // The mods are switched off whatever becomes of the image check, so a cancel there still
        // gives ok. The flag is up from the start, so neither of the two images reaches any of the
        // four counts.
        const RestoreResult cancelled = manager().restore(projects.mid(2), true, {}, &cancel);
        QVERIFY(cancelled.ok);
        QCOMPARE(cancelled.lines.mid(cancelled.lines.size() - 2),
                 QStringList({QString::fromUtf8("Vérification des ISO annulée."),
                              QString::fromUtf8("ISO identiques à leur ajout (SHA-256) : 0 ; différentes : 0 ; "
                                                "absentes : 0 ; non vérifiées : 0.")}));
    }

    void restoreWithNothingWritesNothing()
    {
        // With the mods folder gone too, the data folder starts empty, and the last check can
        // demand that the reset creates nothing: no mods.ini, no backup, no lock file.
        QVERIFY(QDir(mods_).removeRecursively());
        const RestoreResult r = manager().restore({}, false);
        QVERIFY(r.ok);
        QVERIFY(r.allOff);
        QVERIFY(r.backupPath.isEmpty());
        // The image check was not asked for, so there is no line about images, not even one with
        // zeros.
        QCOMPARE(r.lines,
                 QStringList({QString::fromUtf8("Pas de mods.ini : aucun mod n'avait été activé par un lanceur."),
                              QString::fromUtf8("0 mod(s) désactivé(s) sur 0 ; les mods restent dans ") + mods_
                                  + QString::fromUtf8(" (rien n'est supprimé)."),
                              QString::fromUtf8("Vérifié : relu comme le jeu le lit, aucun mod n'est actif."),
                              QString::fromUtf8("Les mods n'agissent qu'en mémoire au lancement du jeu (couche de lecture "
                                                "du disque, textures, valeurs) : l'ISO n'est jamais écrite.")}));
        QCOMPARE(entryNames(root_), QStringList());
    }

    // A data folder that fills or turns read-only: an archive of its own
    // volume, which a link places without a byte, is refused on a full disk
    // for the state lock with the system's reason (a read-only one refuses
    // the link itself, then the copy). Nothing changes. (What each other
    // write says there is in the test of the data folder's writes.)
    void fullOrReadOnlyDataFolder_data() { testsupport::addUnwritableRows(); }
    void fullOrReadOnlyDataFolder()
    {
        QFETCH(bool, full);
        QFETCH(QString, reason);
        // One MiB is enough for the set-up and quick to fill.
        testsupport::ScratchMount disk(1 << 20);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);
        const QString root = disk.path() + "/data";
        const QString mods = paths::modsDir(root);
        QVERIFY(writeModFolder(mods + "/f", modJson("f", "\"enabled_by_default\": true")));
        const QString archive = disk.path() + "/user/n.zip";
        QVERIFY(testsupport::writeZip(archive, {{"mod.json", modJson("n")}}));
        const QByteArray state = kHeader + "f=1\n";
        QVERIFY(writeFile(root + "/mods.ini", state));
        QVERIFY(QDir().mkpath(paths::backupsDir(root)));
        // Has to come after all of the set-up, as nothing more can be written once the disk is
        // full or read-only.
        QVERIFY(full ? disk.fill() : disk.setReadOnly(true));
        // Built by hand because manager() belongs to the temporary data folder, and this one has
        // to work on the scratch mount.
        const ModManager m(root, paths::backupsDir(root));

        const ImportResult imported = m.importArchive(archive);
        QVERIFY(!imported.ok);
        QCOMPARE(imported.error, full ? "Écriture impossible dans " + root + " (" + reason
                                            + ") : l'état des mods n'a pas été changé."
                                      : "Copie impossible vers " + mods + "/n.zip (" + reason + ")");
        // On the full disk the link was already in place when the state could not be written, so
        // it must have been taken back; a mod left there without its line would be a half-done
        // import.
        QCOMPARE(entryNames(mods), QStringList({"f"}));
        QCOMPARE(readFile(root + "/mods.ini"), state);
    }

    // On a full disk the removal of a linked archive gets no room back: the
    // archive is gone but mods.ini keeps its line, and the text says so; the
    // line goes at the next change once there is room, and the game never
    // sees the mod meanwhile.
    void removalOnAFullDisk()
    {
        testsupport::ScratchMount disk(1 << 20);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);
        const QString root = disk.path() + "/data";
        const QString mods = paths::modsDir(root);
        QVERIFY(writeModFolder(mods + "/f", modJson("f")));
        const QString archive = disk.path() + "/user/m.zip";
        QVERIFY(testsupport::writeZip(archive, {{"mod.json", modJson("m")}}));
        const ModManager m(root, paths::backupsDir(root));
        const ImportResult imported = m.importArchive(archive);
        // The case depends on a hard link: the user's name keeps the blocks in use, so deleting
        // the one in the mods folder frees no space. A copy would give room back and mods.ini
        // could be written.
        QVERIFY2(imported.ok && imported.linked, qPrintable(imported.error));
        const QByteArray state = kHeader + "f=0\nm=1\n";
        QCOMPARE(readFile(root + "/mods.ini"), state);
        QVERIFY(disk.fill());

        QString error;
        // False although the archive is gone: the result covers the whole operation, so a caller
        // must show the text and read the list again, not assume that nothing happened.
        QVERIFY(!m.remove("m", &error));
        QCOMPARE(error, "Le mod est retiré (" + mods + "/m.zip supprimé), mais mods.ini n'a pas pu être mis à jour : "
                            "Écriture impossible dans " + root + " (No space left on device) : l'état des mods n'a pas "
                            "été changé.\nSa ligne, que le jeu ignore, disparaîtra au prochain changement des mods.");
        QCOMPARE(entryNames(mods), QStringList({"f"}));
        QVERIFY(QFileInfo(archive).isFile());
        QCOMPARE(readFile(root + "/mods.ini"), state);
        // The line "m=1" is still in mods.ini, but a line without a mod behind it does not appear
        // in the list.
        QCOMPARE(m.list().size(), 1);

        QVERIFY(disk.release());
        // Any later change writes the file anew from the mods that exist, so switching on f also
        // drops the line of m.
        QVERIFY2(m.setEnabled("f", true, &error), qPrintable(error));
        QCOMPARE(readFile(root + "/mods.ini"), kHeader + "f=1\n");
    }

    // The reset's copy is made before it waits for the state lock: when
    // another launcher changes mods.ini in the meantime, the copy is made
    // again under the lock, of the very state that is replaced.
    void restoreBacksUpTheStateItReplaces()
    {
        QVERIFY(writeModFolder(mods_ + "/a", modJson("a")));
        QVERIFY(writeFile(root_ + "/mods.ini", kHeader + "a=0\n"));
        const QString backups = paths::backupsDir(root_);
        auto other = std::make_unique<testsupport::LockHeldElsewhere>(paths::modsLockPath(root_));
        QVERIFY(other->held);
        RestoreResult r;
        // The reset blocks on the lock, so it runs in a thread while the test plays the other
        // launcher. It fills r by reference; r may be read only after wait() has returned true.
        QThread* reset = QThread::create([&] { r = manager().restore({}, false); });
        reset->start();
        // The backup's appearance shows that the reset has made its first copy and is about to
        // wait or waiting. Half of the lock wait is the limit, so that mods.ini can be changed
        // before the reset gives up.
        QTRY_COMPARE_WITH_TIMEOUT(entryNames(backups).size(), qsizetype(1), ModManager::kStateLockWaitMs / 2);
        const QByteArray changed = kHeader + "a=1\n";
        // Must happen while the lock is still held: after the release the reset may replace
        // mods.ini at once, and this write would land on top of its result.
        QVERIFY(writeFile(root_ + "/mods.ini", changed));
        other.reset();
        QVERIFY(reset->wait(ModManager::kStateLockWaitMs * 2));
        delete reset;
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(readFile(r.backupPath), changed);
        // Just one copy may remain: the first, of the state "a=0", was outdated and has to go when
        // the second is made.
        QCOMPARE(entryNames(backups), QStringList(QFileInfo(r.backupPath).fileName()));
        QCOMPARE(readFile(root_ + "/mods.ini"), kHeader + "a=0\n");
    }

    // A reset while another launcher holds the state lock longer than the
    // wait: refused with nothing written, and the backup it made before
    // waiting goes again (no stray mods.ini.<date>).
    void restoreWhileAnotherLauncherHoldsTheLock()
    {
        QVERIFY(writeModFolder(mods_ + "/a", modJson("a")));
        const QByteArray state = kHeader + "a=1\n";
        QVERIFY(writeFile(root_ + "/mods.ini", state));
        const QString backups = paths::backupsDir(root_);
        testsupport::LockHeldElsewhere other(paths::modsLockPath(root_));
        QVERIFY(other.held);
        // The lock is held until the end of the test, so this call comes back only when its own
        // wait runs out, and the test takes at least that long.
        const RestoreResult r = manager().restore({}, false);
        QVERIFY(!r.ok);
        QCOMPARE(r.error, "Un autre lanceur modifie l'état des mods (" + root_
                              + "/mods.ini) : rien n'a été écrit. Réessayez dans un instant.");
        // An empty path tells the caller that there is no backup to point to, in line with the
        // empty folder checked next.
        QVERIFY(r.backupPath.isEmpty());
        QCOMPARE(entryNames(backups), QStringList());
        QCOMPARE(readFile(root_ + "/mods.ini"), state);
    }

private:
    // exists() follows a link and is false when the target is gone, so isSymLink() is needed as
    // well: after a removal, a dangling link left behind must count as something still there.
    static bool somethingAtPath(const QString& path)
    {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    }
};

// Starts the tests with a QCoreApplication, so they need no display. The .moc include below is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestModImport)
#include "tst_modimport.moc"
