// The mods manager's listing and state on real folders in a temporary data
// folder: which entries are mods and in which order they are met, the limits
// on the mods folder and on mods.ini, the exact bytes of mods.ini after each
// change, and a mod's version compatibility over the built-in catalogue.
#include "core/catalogue.h"
#include "core/paths.h"
#include "mods/modmanager.h"

#include "support/childprocess.h"
#include "support/files.h"
#include "support/modfixture.h"
#include "support/scratchmount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

using namespace qvrl;
using testsupport::modJson;
using testsupport::readFile;
using testsupport::writeModFolder;

namespace {

// Every mods.ini expected below is this header followed by "id=0" or "id=1" lines, so comparing
// against it covers the whole file and not just the lines of interest.
const QByteArray kHeader = testsupport::modsIniHeader();

// Keeps the order of the list, so one comparison checks both which mods were found and where they
// stand.
QStringList idsOf(const QList<ModInfo>& mods)
{
    QStringList ids;
    for (const ModInfo& mod : mods)
        ids << mod.id;
    return ids;
}

} // namespace

// Qt Test calls init() before each test function and again for each data row, so every row starts
// on a fresh data folder. Files that one test leaves behind, whatever their permissions, cannot be
// seen by the next.
class TestModManager : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::ModsDataFolder> data_;
    // root_ and mods_ are copies of the fixture's paths. They name real folders only while data_
    // holds that same fixture, so init() sets all three together.
    QString root_;
    QString mods_;

    // Returned by value: a test may keep one manager across several changes, or ask again and
    // check that the state is read back from disk.
    ModManager manager() const { return data_->manager(); }

    // The extra argument is raw JSON members, written without outer braces or a leading comma. A
    // failed QVERIFY in this helper marks the test as failed but returns from the helper only, so
    // the caller still runs its next line.
    void folderMod(const QString& name, const QByteArray& id, const QByteArray& extra = QByteArray())
    {
        QVERIFY(writeModFolder(mods_ + "/" + name, modJson(id, extra)));
    }

    void zipMod(const QString& name, const testsupport::ZipEntries& entries)
    {
        QString error;
        QVERIFY2(testsupport::writeZip(mods_ + "/" + name, entries, &error), qPrintable(error));
    }

private slots:
    void init()
    {
        // The new fixture is built before the assignment destroys the previous one, so the two
        // folders exist side by side for a moment and cannot share a path.
        data_ = std::make_unique<testsupport::ModsDataFolder>();
        // When a check fails in init(), Qt Test does not run the test function, so no test works
        // on a folder that could not be made.
        QVERIFY(data_->isValid());
        root_ = data_->root;
        mods_ = data_->mods;
    }

    void paths()
    {
        // Other tests write root_ + "/mods.ini" directly and expect the manager to read it. A
        // change to this layout must be made in them too.
        const ModManager m = manager();
        QCOMPARE(m.dataDir, root_);
        QCOMPARE(m.modsDir, root_ + "/mods");
        QCOMPARE(m.stateFile, root_ + "/mods.ini");
        QCOMPARE(m.backupsDir, root_ + "/Library/Backups");
    }

    void emptyOrMissingFolder()
    {
        QVERIFY(manager().list().isEmpty());
        // A mods folder that does not exist counts as an empty one: no mod, and no warning either.
        // The first call above also shows that the warnings argument may be left out.
        QVERIFY(QDir(mods_).removeRecursively());
        QStringList warnings;
        QVERIFY(manager().list(&warnings).isEmpty());
        QVERIFY(warnings.isEmpty());
    }

    // Three entries with one id show the order in which entries are met: by
    // bytes, capitals first, a name before the longer names it begins.
    void scanOrderAndEntryKinds()
    {
        // "A" (0x41) sorts before "a.zip" (0x61), which sorts before "b". The folder A is met
        // first and keeps the id "dup"; the other two are refused with a warning each.
        folderMod("A", "dup");
        zipMod("a.zip", {{"mod.json", modJson("dup")}});
        folderMod("b", "dup");
        // A mod.json that is present but not accepted gives a warning, while the next folder,
        // which has no mod.json at all, is passed over silently.
        QVERIFY(writeModFolder(mods_ + "/bad", "{\"format\": 2}"));
        QVERIFY(writeModFolder(mods_ + "/nomod", QByteArray(), {{"readme.txt", "x"}}));
        // Names that begin with a dot are skipped without a warning, even with a valid mod inside.
        // That covers ".zip" too, which is not taken for an archive with an empty name.
        folderMod(".hidden", "hidden");
        zipMod(".zip", {{"mod.json", modJson("dotzip")}});
        QVERIFY(testsupport::writeFile(mods_ + "/notes.txt", "notes"));
        // The .zip ending is matched whatever its case.
        zipMod("x.ZIP", {{"mod.json", modJson("x")}});
        // A folder whose name ends in .zip is still read as a folder: what the entry is on disk
        // decides, not its name.
        folderMod("y.zip", "y");

        QStringList warnings;
        const QList<ModInfo> mods = manager().list(&warnings);
        // Three of the ten entries are left.
        QCOMPARE(idsOf(mods), QStringList({"dup", "x", "y"}));
        QCOMPARE(mods[0].fileName, QString("A"));
        QCOMPARE(mods[0].isZip, false);
        QCOMPARE(mods[1].fileName, QString("x.ZIP"));
        QCOMPARE(mods[1].isZip, true);
        QCOMPARE(mods[2].fileName, QString("y.zip"));
        QCOMPARE(mods[2].isZip, false);
        // Warnings come in scan order and name the entry on disk, not only the id. The entries
        // nomod, .hidden, .zip and notes.txt must not appear here.
        QCOMPARE(warnings,
                 QStringList({QString::fromUtf8("a.zip : l'identifiant « dup » est déjà utilisé par un autre mod (ignoré)"),
                              QString::fromUtf8("b : l'identifiant « dup » est déjà utilisé par un autre mod (ignoré)"),
                              QString::fromUtf8("bad : mod.json: format: 1 expected (ignoré)")}));
    }

    // A name that is not UTF-8 cannot be named again once decoded: it is left
    // out, never loaded under a mangled path (a .zip would become a bare pack).
    void nonUtf8NamesLeftOut()
    {
        // The names are built as bytes and handed to POSIX calls, because a QString path is
        // encoded on its way to the file system and could not carry a lone 0xfe or 0xff.
        const QByteArray base = QFile::encodeName(mods_);
        // The byte 0xfe never occurs in valid UTF-8, nor does the 0xff used below.
        const QByteArray dir = base + "/dir\xfe";
        QCOMPARE(::mkdir(dir.constData(), 0755), 0);
        const QByteArray json = modJson("bad-dir");
        const int fd = ::open((dir + "/mod.json").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, json.constData(), size_t(json.size())), ssize_t(json.size()));
        ::close(fd);
        // The archive is written under a plain name first, since zipMod() takes a QString, and
        // then renamed by bytes.
        zipMod("good.zip", {{"mod.json", modJson("bad-zip")}});
        QCOMPARE(::rename((base + "/good.zip").constData(), (base + "/bad\xff.zip").constData()), 0);
        // This mod sorts after both bad names, so finding it shows that they do not end the scan.
        folderMod("ok", "ok");

        QStringList warnings;
        QCOMPARE(idsOf(manager().list(&warnings)), QStringList({"ok"}));
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void fieldsOfEachKind()
    {
        // Two patches and one file entry, so that patchCount (2) and fileCount (1) cannot be
        // mistaken for one another.
        folderMod("full", "full",
                  R"("version": "1.2", "author": "Élise", "description": "Des couleurs", "game": "SLUS-21187",
                     "scope": "game", "enabled_by_default": true, "textures": "tex",
                     "patches": [{"address": 256, "value": 1}, {"address": 260, "value": 2}],
                     "files": [{"archive": "/DATA/MENU.AFS", "entry": 3, "file": "menu/3.bin"}])");
        // There is no mod.json here, so the id is made from the file name: "My Pack!.zip" loses
        // its ending, goes to lower case, and has the space and the "!" each replaced by "-",
        // which gives "pack-my-pack-".
        zipMod("My Pack!.zip", {{"0123456789abcdef.png", "png"}});

        const QList<ModInfo> mods = manager().list();
        QCOMPARE(idsOf(mods), QStringList({"full", "pack-my-pack-"}));
        const ModInfo& full = mods[0];
        QCOMPARE(full.name, QString("Mod full"));
        QCOMPARE(full.version, QString("1.2"));
        QCOMPARE(full.author, QString::fromUtf8("Élise"));
        QCOMPARE(full.description, QString("Des couleurs"));
        QCOMPARE(full.game, QString("SLUS-21187"));
        QCOMPARE(full.path, mods_ + "/full");
        QCOMPARE(full.isZip, false);
        QCOMPARE(full.textureOnly, false);
        // No mods.ini exists in this test, so the switch comes from enabled_by_default. The pack
        // below has no such setting and is off.
        QCOMPARE(full.enabled, true);
        QCOMPARE(full.enabledByDefault, true);
        QCOMPARE(full.gameScope, true);
        QCOMPARE(full.patchCount, 2);
        QCOMPARE(full.fileCount, 1);
        QCOMPARE(full.texturesDir, QString("tex"));
        // The index is the place in the returned list, starting at 0.
        QCOMPARE(full.index, 0);

        const ModInfo& pack = mods[1];
        // Without a mod.json the shown name is the file name without its ending, with case and
        // punctuation kept.
        QCOMPARE(pack.name, QString("My Pack!"));
        QCOMPARE(pack.description, QString("Pack de textures (.zip sans mod.json)"));
        QCOMPARE(pack.path, mods_ + "/My Pack!.zip");
        QCOMPARE(pack.fileName, QString("My Pack!.zip"));
        QCOMPARE(pack.isZip, true);
        QCOMPARE(pack.textureOnly, true);
        QCOMPARE(pack.enabled, false);
        QCOMPARE(pack.gameScope, false);
        QCOMPARE(pack.index, 1);
    }

    // mods.ini decides on/off and order; mods it does not name follow in id
    // order with their default.
    void stateOrdersAndSwitches()
    {
        folderMod("a", "a", R"("enabled_by_default": true)");
        folderMod("b", "b");
        folderMod("c", "c", R"("enabled_by_default": true)");
        folderMod("d", "d");
        // "gone" has no folder and is dropped. c=0 overrides a default of on and b=1 a default of
        // off. Neither a nor d is named, so they come last with their defaults: on for a, off for
        // d.
        QVERIFY(testsupport::writeFile(root_ + "/mods.ini", kHeader + "gone=1\nc=0\nb=1\n"));
        const QList<ModInfo> mods = manager().list();
        QCOMPARE(idsOf(mods), QStringList({"c", "b", "a", "d"}));
        QList<bool> on;
        QList<int> index;
        for (const ModInfo& m : mods) {
            on << m.enabled;
            index << m.index;
        }
        QCOMPARE(on, QList<bool>({false, true, true, false}));
        // The dropped "gone" line leaves no gap in the numbering.
        QCOMPARE(index, QList<int>({0, 1, 2, 3}));
    }

    void folderLimit_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::newRow("a 65th mod") << "mod";
        QTest::newRow("a file that is no mod") << "file";
        QTest::newRow("a hidden entry") << "hidden";
    }

    // The test comes before an entry is looked at: whatever follows the 64th
    // mod ends the scan with the warning.
    void folderLimit()
    {
        QFETCH(QString, extra);
        // The numbers are padded to two digits, m00 to m63, so that byte order is also numeric
        // order and m63 is the last mod taken.
        for (int i = 0; i < 64; ++i)
            folderMod(QString("m%1").arg(i, 2, 10, QChar('0')), QString("m%1").arg(i, 2, 10, QChar('0')).toUtf8());
        // The extra entry must be met after m63 for the limit to matter. "zz" sorts after every
        // "m" name, and so does "~" (0x7e); a name with a leading dot would come before m00 and be
        // passed over before the limit is reached.
        if (extra == "mod")
            folderMod("zz", "zz");
        else if (extra == "file")
            QVERIFY(testsupport::writeFile(mods_ + "/zz.txt", "x"));
        else
            QVERIFY(testsupport::writeFile(mods_ + "/~hidden", "x"));
        QStringList warnings;
        const QList<ModInfo> mods = manager().list(&warnings);
        QCOMPARE(mods.size(), 64);
        QCOMPARE(mods.last().id, QString("m63"));
        QCOMPARE(warnings, QStringList(QString::fromUtf8("Plus de 64 mods : les suivants sont ignorés (limite du jeu).")));

        // 64 mods and nothing else: no warning.
        QVERIFY(QFile::remove(mods_ + "/zz.txt") || QFile::remove(mods_ + "/~hidden")
                || QDir(mods_ + "/zz").removeRecursively());
        // Emptied so that the check below speaks of the second listing alone.
        warnings.clear();
        QCOMPARE(manager().list(&warnings).size(), 64);
        QVERIFY(warnings.isEmpty());
    }

    void stateFileLimits_data()
    {
        QTest::addColumn<QString>("kind");
        // True when the m=0 line in the file must win over the mod's default.
        QTest::addColumn<bool>("honoured");
        QTest::newRow("1 MiB") << "max" << true;
        QTest::newRow("1 MiB + 1") << "over" << false;
        QTest::newRow("a FIFO") << "fifo" << false;
        QTest::newRow("a folder") << "folder" << false;
    }

    // A state file that is too large, or no regular file, counts as absent:
    // the mod keeps its default (on), and a FIFO does not hang the listing.
    void stateFileLimits()
    {
        QFETCH(QString, kind);
        QFETCH(bool, honoured);
        // The default is on and the file says off, so the enabled field alone tells whether the
        // file was read.
        folderMod("m", "m", R"("enabled_by_default": true)");
        const QString ini = root_ + "/mods.ini";
        const QByteArray line = kHeader + "m=0\n";
        if (kind == "max" || kind == "over") {
            const qint64 size = kind == "max" ? 1048576 : 1048577;
            // The state line comes first, then one long line of "#" fills the file. The padding is
            // size - line.size() - 1 because the final line feed takes one byte, which makes the
            // total exactly size.
            QVERIFY(testsupport::writeFile(ini, line + QByteArray(size - line.size() - 1, '#') + '\n'));
            QCOMPARE(QFileInfo(ini).size(), size);
        } else if (kind == "fifo") {
            // Opening a FIFO to read blocks until someone opens it to write, and nobody does here.
            // A listing that opened it the plain way would never return.
            QCOMPARE(::mkfifo(QFile::encodeName(ini).constData(), 0644), 0);
        } else {
            QVERIFY(QDir().mkpath(ini));
        }
        const QList<ModInfo> mods = manager().list();
        QCOMPARE(mods.size(), 1);
        // An honoured file switches the mod off; otherwise the default stays.
        QCOMPARE(mods[0].enabled, !honoured);
    }

    void changesWriteState()
    {
        folderMod("a", "a", R"("enabled_by_default": true)");
        folderMod("b", "b");
        folderMod("c", "c");
        const QString ini = root_ + "/mods.ini";
        // One manager serves the whole test while mods.ini is removed under it. The expected
        // results hold only if each change starts from what is on disk.
        const ModManager m = manager();
        QString error;

        QVERIFY2(m.setEnabled("b", true, &error), qPrintable(error));
        // The first change writes a line for every mod, not only for b: the default of a becomes
        // an explicit 1 and that of c an explicit 0.
        QCOMPARE(readFile(ini), kHeader + "a=1\nb=1\nc=0\n");

        // Written even when nothing changes.
        QVERIFY(QFile::remove(ini));
        QVERIFY(m.setEnabled("b", true, &error));
        QCOMPARE(readFile(ini), kHeader + "a=1\nb=1\nc=0\n");

        // Ids are compared exactly, so "B" does not find "b".
        QVERIFY(!m.setEnabled("B", false, &error));
        QCOMPARE(error, QString("Mod introuvable : B"));

        // The offset counts places in the current order: a, b, c becomes a, c, b.
        QVERIFY(m.move("c", -1, &error));
        QCOMPARE(readFile(ini), kHeader + "a=1\nc=0\nb=1\n");
        // An offset past the end stops at the last place: a, c, b becomes c, b, a.
        QVERIFY(m.move("a", +100, &error));
        QCOMPARE(readFile(ini), kHeader + "c=0\nb=1\na=1\n");

        // Staying in place writes nothing: the file is removed to see it.
        QVERIFY(QFile::remove(ini));
        // Without mods.ini the order is a, b, c.
        QVERIFY(m.move("a", -1, &error));
        // These moves succeed although nothing moves: a is already first, c already last, and an
        // offset of 0 changes nothing.
        QVERIFY(m.move("c", +5, &error));
        QVERIFY(m.move("b", 0, &error));
        QVERIFY(!QFileInfo::exists(ini));
        // An unknown id is an error, unlike a move that has no effect.
        QVERIFY(!m.move("zz", 1, &error));
        QCOMPARE(error, QString("Mod introuvable : zz"));

        // Given ids first (unknown and repeated ones passed over), then the rest.
        QVERIFY(m.setOrder({"c", "zz", "c", "b"}, &error));
        // The second "c" and the unknown "zz" are dropped and a, which was not given, goes last.
        // Its 1 is its default, since mods.ini was removed above.
        QCOMPARE(readFile(ini), kHeader + "c=0\nb=0\na=1\n");
        QCOMPARE(idsOf(m.list()), QStringList({"c", "b", "a"}));
    }

    void saveStateRefusesBadIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << "" << "Identifiant de mod invalide : ";
        // One byte over the longest id, which is checked as accepted at the end of the test.
        QTest::newRow("65 bytes") << QString(65, 'a') << "Identifiant de mod invalide : " + QString(65, 'a');
        QTest::newRow("capital") << "Mod" << "Identifiant de mod invalide : Mod";
        // Written as it stands and switched on, this id would give the two lines "a=1" and "b=1",
        // and so set the state of two other mods.
        QTest::newRow("line feed") << "a=1\nb" << "Identifiant de mod invalide : a=1\nb";
        QTest::newRow("accent") << QString::fromUtf8("é") << QString::fromUtf8("Identifiant de mod invalide : é");
        QTest::newRow("equals") << "a=1" << "Identifiant de mod invalide : a=1";
        QTest::newRow("leading dot") << ".import-a" << "Identifiant de mod invalide : .import-a";
    }

    // An id that would add a line of its own is refused before anything is
    // written, and never reported as a state that is too long.
    void saveStateRefusesBadIds()
    {
        QFETCH(QString, id);
        QFETCH(QString, error);
        const QString ini = root_ + "/mods.ini";
        const QByteArray before = kHeader + "ok=1\n";
        QVERIFY(testsupport::writeFile(ini, before));
        ModInfo good;
        good.id = "ok";
        ModInfo bad;
        bad.id = id;
        bad.enabled = true;
        QString got;
        // The valid mod comes first in the list, so a save that checked ids while writing could
        // already have touched the file. The comparison with the old bytes rules that out.
        QVERIFY(!manager().saveState({good, bad}, &got));
        QCOMPARE(got, error);
        QCOMPARE(readFile(ini), before);

        // 64 bytes is the longest id.
        ModInfo longest;
        longest.id = QString(64, 'z');
        // saveState() writes the list it is given: no folder exists for this id, and the earlier
        // "ok" line is gone because the file is replaced as a whole.
        QVERIFY(manager().saveState({longest}, &got));
        // The 0 shows that a ModInfo is switched off until told otherwise.
        QCOMPARE(readFile(ini), kHeader + QByteArray(64, 'z') + "=0\n");
    }

    // A data folder that cannot be written keeps the old mods.ini byte for
    // byte. Root writes anywhere: the write is tried as a user without
    // privileges.
    void failedWriteKeepsOldState()
    {
        folderMod("a", "a");
        const QString ini = root_ + "/mods.ini";
        const QByteArray before = kHeader + "a=0\n";
        QVERIFY(testsupport::writeFile(ini, before));
        // QFileDevice permissions have one hex digit each for owner, user, group and others, where
        // 4 is read, 2 write and 1 execute. 0x5555 thus lets everyone list and enter the folder
        // but nobody create or rename in it.
        QVERIFY(QFile::setPermissions(root_, QFileDevice::Permissions(0x5555)));
        // QTemporaryDir makes its folder for the owner only. Each folder from the data folder's
        // parent up to it is opened to others, or the unprivileged user could not even reach
        // mods.ini and would fail for another reason.
        for (QString dir = QFileInfo(root_).path(); dir.startsWith(data_->tmp.path()); dir = QFileInfo(dir).path())
            QFile::setPermissions(dir, QFileDevice::Permissions(0x7755));
        QFile::setPermissions(data_->tmp.path(), QFileDevice::Permissions(0x7755));
        const ModManager m = manager();
        QString why;
        const std::optional<QString> error = testsupport::unprivileged(
            [&] {
                QString error;
                // A success gives a text of its own, so it cannot be confused with a failure that
                // left the error empty.
                return m.setEnabled("a", true, &error) ? QStringLiteral("<changed>") : error;
            },
            &why);
        // The permissions go back before QSKIP or a failed comparison can leave the function,
        // because removing the temporary folder needs write access inside root_.
        QFile::setPermissions(data_->tmp.path(), QFileDevice::Permissions(0x7700));
        QFile::setPermissions(root_, QFileDevice::Permissions(0x7755));
        // No value means that the change could not be tried as another user, and why then holds
        // the reason.
        if (!error)
            QSKIP(qPrintable(why));
        QCOMPARE(*error, "Écriture impossible dans " + root_ + " (Permission denied) : l'état des mods n'a pas été changé.");
        QCOMPARE(readFile(ini), before);
        // Neither a lock nor a half-written temporary stays behind.
        QCOMPARE(testsupport::entryNames(root_), QStringList({"mods", "mods.ini"}));
    }

    // Two launchers switch their own mods while a third imports archives, all
    // at once on one data folder: every change re-reads mods.ini under the
    // lock, so that none is lost.
    void launchersSideBySideLoseNoChange()
    {
        QStringList first, second;
        for (int i = 0; i < 4; ++i) {
            first << QStringLiteral("a%1").arg(i);
            second << QStringLiteral("b%1").arg(i);
        }
        for (const QString& id : first + second)
            folderMod(id, id.toUtf8());
        QStringList archives;
        for (int i = 0; i < 3; ++i) {
            archives << data_->tmp.path() + QStringLiteral("/user/z%1.zip").arg(i);
            QString error;
            QVERIFY2(testsupport::writeZip(archives.last(), {{"mod.json", modJson(QByteArray("z") + QByteArray::number(i))}},
                                           &error),
                     qPrintable(error));
        }
        const ModManager m = manager();
        // Returns the work of one child process. The manager and the ids are captured by value,
        // since the inner lambda runs after this call has returned.
        auto switcher = [m](const QStringList& ids) {
            return [m, ids] {
                // Off and on again, ending on.
                for (int round = 0; round < 6; ++round) {
                    for (const QString& id : ids) {
                        // Even rounds switch off and odd rounds on, so the last one, round 5,
                        // leaves each id on. With four ids that is 24 changes for each of the two
                        // launchers.
                        if (!m.setEnabled(id, round % 2 == 1))
                            return 1;
                    }
                }
                return 0;
            };
        };
        auto importer = [m, archives] {
            for (const QString& archive : archives) {
                const ImportResult r = m.importArchive(archive);
                // A note counts as a failure as well, so an import that succeeds only with a
                // remark makes the child return 1.
                if (!r.ok || !r.notes.isEmpty())
                    return 1;
            }
            return 0;
        };
        QCOMPARE(testsupport::runInChildrenAtOnce({switcher(first), switcher(second), importer}), QList<int>({0, 0, 0}));
        const QList<ModInfo> mods = manager().list();
        // Four a mods, four b mods and the three imported archives.
        QCOMPARE(mods.size(), 11);
        // The imported mods do not ask to be on by default, so this also checks that an import
        // switches its mod on and that no later change by a switcher undoes it.
        for (const ModInfo& mod : mods)
            QVERIFY2(mod.enabled, qPrintable(mod.id + " was switched on and reads back off"));
        // The lock file and the temporaries of all three processes must be gone.
        QCOMPARE(testsupport::entryNames(root_), QStringList({"mods", "mods.ini"}));
    }

    // Another launcher that keeps the lock longer than a change may wait
    // gets its own text, and nothing is written; a lock whose holder was
    // killed is taken over at once.
    void stateLock()
    {
        folderMod("a", "a");
        const QString ini = root_ + "/mods.ini";
        const QByteArray before = kHeader + "a=0\n";
        QVERIFY(testsupport::writeFile(ini, before));
        const QString held =
            QString::fromUtf8("Un autre lanceur modifie l'état des mods (%1) : rien n'a été écrit. Réessayez dans un instant.")
                .arg(ini);
        {
            // The inner block limits how long the other holder lives: its lock must be out of the
            // way before the second half leaves one of its own at the same path.
            testsupport::LockHeldElsewhere other(paths::modsLockPath(root_));
            QVERIFY(other.held);
            QElapsedTimer waited;
            waited.start();
            QString error;
            QVERIFY(!manager().setEnabled("a", true, &error));
            QCOMPARE(error, held);
            // Checks that the change really waited for the lock instead of giving up at once. The
            // 100 ms allow for a wait that ends slightly early.
            QVERIFY(waited.elapsed() >= ModManager::kStateLockWaitMs - 100);
            QCOMPARE(readFile(ini), before);
            // An import copies without the lock, then is not placed at all.
            QVERIFY(writeModFolder(data_->tmp.path() + "/user/b", modJson("b"), {{"data.bin", "b"}}));
            const ImportResult r = manager().importFolder(data_->tmp.path() + "/user/b");
            QVERIFY(!r.ok);
            QCOMPARE(r.error, held);
            // Neither the imported folder nor a partial copy may be left among the mods.
            QCOMPARE(testsupport::entryNames(mods_), QStringList({"a"}));
            QCOMPARE(readFile(ini), before);
        }
        // A holder killed before it unlocked leaves its lock file behind.
        QVERIFY(testsupport::leaveLockOfAGoneProcess(paths::modsLockPath(root_)));
        QVERIFY(QFileInfo::exists(paths::modsLockPath(root_)));
        QElapsedTimer waited;
        waited.start();
        QString error;
        QVERIFY2(manager().setEnabled("a", true, &error), qPrintable(error));
        // The lock of a dead process must be recognised, not waited out. A change that sat through
        // the whole wait would fail here.
        QVERIFY(waited.elapsed() < ModManager::kStateLockWaitMs);
        QCOMPARE(readFile(ini), kHeader + "a=1\n");
        // The lock taken over is released and its file removed, like any other.
        QVERIFY(!QFileInfo::exists(paths::modsLockPath(root_)));
    }

    // A data folder that is full or read-only cannot take the state lock:
    // that is said with the system's reason, never as another launcher, also
    // when a launcher that is gone left its lock where it cannot be removed.
    void stateLockThatCannotBeMade_data() { testsupport::addUnwritableRows(true); }
    void stateLockThatCannotBeMade()
    {
        QFETCH(bool, full);
        QFETCH(bool, leftLock);
        QFETCH(QString, reason);
        // A disk of 1 MiB of its own, so that filling it or making it read-only is quick and
        // leaves the rest of the system alone.
        testsupport::ScratchMount disk(1 << 20);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);
        // This test does not use root_: the whole data folder has to lie on the scratch disk.
        const QString root = disk.path() + "/data";
        QVERIFY(writeModFolder(root + "/mods/a", modJson("a")));
        const QByteArray before = kHeader + "a=0\n";
        QVERIFY(testsupport::writeFile(root + "/mods.ini", before));
        // The left lock has to be made now, since nothing can be created once the disk is full or
        // read-only.
        if (leftLock)
            QVERIFY(testsupport::leaveLockOfAGoneProcess(paths::modsLockPath(root)));
        QVERIFY(full ? disk.fill() : disk.setReadOnly(true));
        // Built by hand, because manager() would point at the fixture's data folder.
        const ModManager m(root, paths::backupsDir(root));
        QString error;
        QVERIFY(!m.setEnabled("a", true, &error));
        QCOMPARE(error, "Écriture impossible dans " + root + " (" + reason + ") : l'état des mods n'a pas été changé.");
        QCOMPARE(readFile(root + "/mods.ini"), before);
        // A lock that was already there stays, and none appears where there was none. The leading
        // dot sorts it first.
        QCOMPARE(testsupport::entryNames(root),
                 leftLock ? QStringList({".mods.lock", "mods", "mods.ini"}) : QStringList({"mods", "mods.ini"}));
    }

    // mods.ini's temporary carries its process: one left by a launcher
    // killed before its rename goes at the next save, that of a launcher
    // still saving stays.
    void killedSaveLeavesNoTemporary()
    {
        folderMod("a", "a");
        const pid_t child = ::fork();
        // _exit() ends the child without running exit handlers or flushing the output buffers it
        // shares with the test process.
        if (child == 0)
            _exit(0);
        QVERIFY(child > 0);
        ::waitpid(child, nullptr, 0);
        // The child has been waited for, so its process id no longer exists. Without waitpid() it
        // would linger as a zombie, which still counts as an existing process.
        const QString killed = QStringLiteral("mods.ini.%1-0.saving").arg(child);
        // The parent of the test is a process that is alive and is not this one, which is what
        // another launcher still saving looks like.
        const QString running = QStringLiteral("mods.ini.%1-3.saving").arg(::getppid());
        QVERIFY(testsupport::writeFile(root_ + "/" + killed, "a=1"));
        QVERIFY(testsupport::writeFile(root_ + "/" + running, "a=1"));
        QString error;
        QVERIFY2(manager().setEnabled("a", true, &error), qPrintable(error));
        QCOMPARE(readFile(root_ + "/mods.ini"), kHeader + "a=1\n");
        // Only the running launcher's temporary is left; the killed one's is gone, and so is the
        // one this save made itself.
        QCOMPARE(testsupport::entryNames(root_), QStringList({"mods", "mods.ini", running}));
    }

    void compatibility_data()
    {
        QTest::addColumn<QString>("game");
        QTest::addColumn<bool>("bare");
        QTest::addColumn<QString>("chosen");
        // The enum is carried as an int and cast the same way in the test, so a failure prints
        // both numbers.
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("note");
        // A version found in the catalogue is shown by this label in the notes, one that is not by
        // its serial alone.
        const QString usa = QString::fromUtf8("Quorvane: Tessarok, États-Unis (SLUS-21187)");
        QTest::newRow("this version, in the catalogue")
            << "SLUS-21187" << false << "SLUS-21187" << int(ModCompatibility::ThisVersion)
            << "Fait pour cette version : " + usa + ".";
        // An exact match with the chosen version is enough, even when the catalogue does not know
        // the serial.
        QTest::newRow("this version, not in the catalogue")
            << "SLUS-99999" << false << "SLUS-99999" << int(ModCompatibility::ThisVersion)
            << "Fait pour cette version (SLUS-99999).";
        QTest::newRow("no version, a mod")
            << "" << false << "SLUS-21187" << int(ModCompatibility::Unspecified)
            << QString::fromUtf8("Le mod ne précise pas sa version : chargé par toutes les versions (non vérifié).");
        // Being a bare pack changes the note but not the result, which is the same as in the row
        // above.
        QTest::newRow("no version, a bare pack")
            << "" << true << "" << int(ModCompatibility::Unspecified)
            << QString::fromUtf8("Pack de textures sans version : chargé par toutes les versions ; une texture ne "
                                 "change que si la version affiche la même image (non vérifié).");
        QTest::newRow("other version")
            << "SLUS-21187" << false << "SLES-53120" << int(ModCompatibility::OtherVersion)
            << QString::fromUtf8("Fait pour ") + usa + QString::fromUtf8(" : ignoré par SLES-53120.");
        // An empty choice matches no version, so a mod made for one still counts as made for
        // another.
        QTest::newRow("other version, none chosen")
            << "SLUS-21187" << false << "" << int(ModCompatibility::OtherVersion)
            << QString::fromUtf8("Fait pour ") + usa + QString::fromUtf8(" : ignoré par les autres versions.");
        // Differing only in case from the chosen version is not a match. The catalogue is still
        // used to find the right spelling for the note.
        QTest::newRow("letter case")
            << "slus-21187" << false << "SLUS-21187" << int(ModCompatibility::UnknownVersion)
            << QString::fromUtf8("Version écrite « slus-21187 » : le jeu compare exactement et ignore ce mod "
                                 "(attendu « SLUS-21187 »).");
        // Unlike SLUS-99999 above, this serial is neither chosen nor in the catalogue, so nothing
        // can vouch for it.
        QTest::newRow("unknown serial")
            << "SLUS-00000" << false << "SLES-53120" << int(ModCompatibility::UnknownVersion)
            << QString::fromUtf8("Version inconnue « SLUS-00000 » : le jeu ignore ce mod.");
    }

    void compatibility()
    {
        QFETCH(QString, game);
        QFETCH(bool, bare);
        QFETCH(QString, chosen);
        QFETCH(int, expected);
        QFETCH(QString, note);
        const QList<GameVersion> catalogue = loadCatalogue();
        // With an empty catalogue the rows that expect a label would fail with a misleading text,
        // so this is checked first.
        QVERIFY(!catalogue.isEmpty());
        ModInfo mod;
        mod.id = "m";
        mod.game = game;
        mod.textureOnly = bare;
        QString got;
        QCOMPARE(int(mod.compatibility(chosen, catalogue, &got)), expected);
        QCOMPARE(got, note);
        // The note is optional, and leaving it out must not change the result.
        QCOMPARE(int(mod.compatibility(chosen, catalogue, nullptr)), expected);
    }
};

// Makes a main() without a GUI application, so the test runs without a display. The .moc file is
// included below because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestModManager)
#include "tst_modmanager.moc"
