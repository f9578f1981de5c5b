// The conflict analysis over real mods in a temporary data folder: shared
// texture keys (and the spellings that make one key), disc archive entries
// replaced with equal or different bytes, overlapping memory patches, the
// cancel flag in each step, and the bound on hostile numbers of patches.
#include "core/paths.h"
#include "mods/modmanager.h"

#include "support/files.h"
#include "support/modfixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace qvrl;
using testsupport::modJson;
using testsupport::writeModFolder;

namespace {

// Spliced into mod.json so that a mod takes part in the analysis without a setEnabled call. The
// tests that need a mod switched off call writeModFolder directly and leave this out.
const QByteArray kOn = "\"enabled_by_default\": true";

QString hashKey(int n)
{
    // Fills all 16 digits, the length a texture's file name needs to count as a hash key: 1 gives
    // abc0000000000001. As only the low digits change, small numbers sort as text in numeric
    // order, which the expected messages of sharedTextures rely on.
    return QStringLiteral("%1").arg(0xabc0000000000000ull + qulonglong(n), 16, 16, QChar('0'));
}

// Texture files named after hash keys.
testsupport::ZipEntries hashTextures(const QString& folder, const QList<int>& keys)
{
    testsupport::ZipEntries files;
    // An empty folder name puts the files at the top of the archive, without a leading slash, as a
    // bare texture pack needs. The content "png" is no real image: the tests that use it look at
    // names alone.
    for (const int k : keys)
        files.append({(folder.isEmpty() ? QString() : folder + "/") + hashKey(k) + ".png", "png"});
    return files;
}

} // namespace

// Each test writes its mods to disk, then asks a new ModManager for a report and compares it with
// the groups, warnings and losers expected. The tests share no mods, because init() replaces the
// data folder before each test function and each data row.
class TestModConflicts : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::ModsDataFolder> data_;
    // Copies of the fixture's paths, set again by init(). They are valid only while data_ holds
    // the folder they were taken from.
    QString root_;
    QString mods_;

    // Returns a new manager at each call, so nothing kept only inside one object reaches the next.
    // An order or a switch set through one call has to be found again by the manager that runs the
    // analysis.
    ModManager manager() const { return data_->manager(); }

    // Writes one mod that is on. The extra JSON members must come without a leading comma:
    // "textures": "tex" is joined after kOn with ", ", and empty extra adds nothing, which keeps
    // the JSON valid. A failed QVERIFY here returns from this helper and marks the test failed,
    // but does not itself return from the calling test.
    void mod(const QString& name, const QByteArray& extra, const testsupport::ZipEntries& files = {})
    {
        QVERIFY(writeModFolder(mods_ + "/" + name, modJson(name.toUtf8(), kOn + (extra.isEmpty() ? "" : ", " + extra)),
                               files));
    }

    // Priority: the order given, highest first.
    void order(const QStringList& ids)
    {
        QString error;
        QVERIFY2(manager().setOrder(ids, &error), qPrintable(error));
    }

private slots:
    // QtTest runs this before each test function and again for each data row, so a row never sees
    // mods written by the one before it.
    void init()
    {
        data_ = std::make_unique<testsupport::ModsDataFolder>();
        QVERIFY(data_->isValid());
        root_ = data_->root;
        mods_ = data_->mods;
    }

    // The total is the number of mods taking part plus one for the rest of the work, so it is
    // never zero: no mods give the single report 1 of 1, and one mod gives 1 of 2, then 2 of 2.
    void progressOverModsPlusOne()
    {
        QList<QPair<qint64, qint64>> seen;
        auto record = [&](qint64 done, qint64 total) { seen.append({done, total}); };
        ConflictReport report = manager().analyzeConflicts(QString(), record, nullptr);
        QCOMPARE(seen, (QList<QPair<qint64, qint64>>{{1, 1}}));
        QVERIFY(report.groups.isEmpty());

        mod("one", "\"patches\": [{\"address\": 256, \"value\": 1}]");
        // Written without kOn, so it is off. It writes another value to the address used by "one"
        // and would give a critical group if it were analysed; it must not raise the total either.
        QVERIFY(writeModFolder(mods_ + "/off", modJson("off", "\"patches\": [{\"address\": 256, \"value\": 2}]")));
        seen.clear();
        report = manager().analyzeConflicts(QString(), record, nullptr);
        QCOMPARE(seen, (QList<QPair<qint64, qint64>>{{1, 2}, {2, 2}}));
        QVERIFY(report.groups.isEmpty());
        QVERIFY(report.warnings.isEmpty());
        QVERIFY(!report.cancelled);
    }

    // The keys are given in mixed order and with extras on one side, so the rows check the
    // intersection, the sorting and the count. With {1, 2, 3, 9} and {3, 2, 1, 7} the shared keys
    // are 1, 2 and 3. From four on, the text names the first three and ends with an ellipsis,
    // while the count stays complete.
    void sharedTextures_data()
    {
        QTest::addColumn<QList<int>>("a");
        QTest::addColumn<QList<int>>("b");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("three") << QList<int>{1, 2, 3, 9} << QList<int>{3, 2, 1, 7} << 3
                               << "3 texture(s) en commun (" + hashKey(1) + ", " + hashKey(2) + ", " + hashKey(3) + ")";
        QTest::newRow("four") << QList<int>{4, 3, 2, 1} << QList<int>{1, 2, 3, 4, 5} << 4
                              << QString::fromUtf8("4 texture(s) en commun (") + hashKey(1) + ", " + hashKey(2) + ", "
                                     + hashKey(3) + QString::fromUtf8(", …)");
    }

    void sharedTextures()
    {
        QFETCH(QList<int>, a);
        QFETCH(QList<int>, b);
        QFETCH(int, count);
        QFETCH(QString, text);
        // The two mods keep their textures in folders of different name and depth. They still
        // collide, because a key is taken relative to the textures folder.
        mod("a", "\"textures\": \"tex\"", hashTextures("tex", a));
        mod("b", "\"textures\": \"img/hd\"", hashTextures("img/hd", b));
        // Puts b above a, against the alphabet, so that the winner is seen to come from the order
        // set and not from the names.
        order({"b", "a"});
        const ConflictReport report = manager().analyzeConflicts(QString());
        QCOMPARE(report.groups.size(), 1);
        const ConflictGroup& g = report.groups[0];
        QCOMPARE(g.kind, int(ConflictKind::Textures));
        QCOMPARE(g.modIds, QStringList({"b", "a"}));
        QCOMPARE(g.winnerId, QString("b"));
        // A shared texture only means that one picture hides the other, so the group is not
        // critical and the loser, a, must not appear in criticalLosers().
        QCOMPARE(g.critical, false);
        QCOMPARE(g.itemCount, count);
        QCOMPARE(g.text, text);
        QVERIFY(report.criticalLosers().isEmpty());
    }

    // Letter case of the folder and of the hexadecimal digits, and leading
    // zeros, do not make another archive-entry texture.
    void archiveEntryKeys()
    {
        // Both names are written in their short form. The key has the folder in capitals, the
        // entry on four digits, the hexadecimal part in lower case and the last number on three
        // digits: menu/e12_0x3F80_t0 becomes MENU/e0012_0x3f80_t000.
        mod("a", "\"textures\": \"t\"", {{"t/menu/e12_0x3F80_t0.png", "x"}, {"t/menu/e12_0x3F80_t1.png", "x"}});
        QString error;
        ModRecords records;
        ModManager::scan(mods_, QByteArray(), records);
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(ModManager::textureKeys(records[0], &error),
                 QSet<QString>({"MENU/e0012_0x3f80_t000", "MENU/e0012_0x3f80_t001"}));
        // Records filled by scan() are released with this call. It comes after the last use of
        // records[0], and before the analysis, which makes its own reading of the folder.
        destroyModRecords(records);

        // Spelled in the full form already, and only for t000. The t001 key of mod a has no
        // partner, so one texture is shared, not two.
        mod("b", "\"textures\": \"t\"", {{"t/MENU/e0012_0x3f80_t000.png", "y"}});
        const ConflictReport report = manager().analyzeConflicts(QString());
        QCOMPARE(report.groups.size(), 1);
        QCOMPARE(report.groups[0].text, QString("1 texture(s) en commun (MENU/e0012_0x3f80_t000)"));
    }

    // Keys of each kind of texture source, and the walk not following links.
    void textureKeysOfEachSource()
    {
        QString error;
        // An archive without mod.json is a bare pack: its textures are read from the top, and its
        // id is "pack-" followed by the file's base name. It can mix hash names with archive-entry
        // names.
        QVERIFY(testsupport::writeZip(mods_ + "/bare.zip", hashTextures("", {1, 2})
                                                                << qMakePair(QString("menu/e1_0x10_t2.png"), QByteArray("x"))));
        // With a mod.json inside, only the folder it names is read. Key 4 lies in "other" and must
        // not come out.
        QVERIFY(testsupport::writeZip(mods_ + "/inzip.zip",
                                      testsupport::ZipEntries{{"mod.json", modJson("inzip", "\"textures\": \"tex\"")}}
                                          + hashTextures("tex", {3}) + hashTextures("other", {4})));
        mod("linked", "\"textures\": \"tex\"", hashTextures("tex", {5}) + hashTextures("elsewhere", {6}));
        // Three links inside a real textures folder: one to a folder, one to the root of the disk,
        // and one to a single file under a valid key name. Following the first would add key 6,
        // the second could walk the whole disk, and the third would add key 7. Only key 5 may
        // remain.
        QVERIFY(QFile::link(mods_ + "/linked/elsewhere", mods_ + "/linked/tex/link"));
        QVERIFY(QFile::link("/", mods_ + "/linked/tex/root"));
        QVERIFY(QFile::link(mods_ + "/linked/elsewhere/" + hashKey(6) + ".png", mods_ + "/linked/tex/" + hashKey(7) + ".png"));
        // The folder holds a texture but mod.json names no textures folder, so the mod has no
        // keys: the name "tex" has no meaning of its own.
        mod("plain", QByteArray(), hashTextures("tex", {8}));
        // A textures folder that is itself a link, or lies behind one, may be
        // any folder of the disk: it is not walked.
        QVERIFY(testsupport::writeFile(root_ + "/outside/" + hashKey(9) + ".png", "png"));
        mod("rootlink", "\"textures\": \"tex\"");
        QVERIFY(QFile::link(root_ + "/outside", mods_ + "/rootlink/tex"));
        // Here the last part of the path, "outside", is a real folder and the link is one step
        // above it. Testing only the final folder for being a link would let this one through.
        mod("deeplink", "\"textures\": \"via/outside\"");
        QVERIFY(QFile::link(root_, mods_ + "/deeplink/via"));

        ModRecords records;
        ModManager::scan(mods_, QByteArray(), records);
        QMap<QString, QSet<QString>> keys;
        for (const ModRecord& r : records)
            keys.insert(QString::fromUtf8(r.id), ModManager::textureKeys(r, &error));
        destroyModRecords(records);
        QCOMPARE(keys.value("pack-bare"), QSet<QString>({hashKey(1), hashKey(2), "MENU/e0001_0x10_t002"}));
        QCOMPARE(keys.value("inzip"), QSet<QString>({hashKey(3)}));
        QCOMPARE(keys.value("linked"), QSet<QString>({hashKey(5)}));
        QCOMPARE(keys.value("plain"), QSet<QString>());
        // value() returns an empty set for an unknown id too, so this line makes sure that the mod
        // was scanned before its set is compared with an empty one.
        QVERIFY(keys.contains("rootlink"));
        QCOMPARE(keys.value("rootlink"), QSet<QString>());
        QCOMPARE(keys.value("deeplink"), QSet<QString>());
    }

    // A "%2" in a folder or archive name from a mod stays as written: it is
    // not filled with the entry number, so that "F%2" and "F0001" stay two
    // folders and share no texture.
    void percentInNamesStaysAsWritten()
    {
        // Both mods replace entry 9 of one archive with different bytes, so one group is expected
        // from the disc files. That gives the report a message in which "%3" must also survive the
        // filling in of the entry number.
        mod("p", "\"textures\": \"t\", \"files\": [{\"archive\": \"/A%3.AFS\", \"entry\": 9, \"file\": \"9.bin\"}]",
            {{"t/F%2/e1_0x10_t0.png", "x"}, {"9.bin", "un"}});
        mod("q", "\"textures\": \"t\", \"files\": [{\"archive\": \"/A%3.AFS\", \"entry\": 9, \"file\": \"9.bin\"}]",
            {{"t/F0001/e1_0x10_t0.png", "x"}, {"9.bin", "deux"}});
        order({"p", "q"});
        ModRecords records;
        ModManager::scan(mods_, QByteArray(), records);
        QCOMPARE(records.size(), std::size_t(2));
        QCOMPARE(ModManager::textureKeys(records[0]), QSet<QString>({"F%2/e0001_0x10_t000"}));
        destroyModRecords(records);
        const ConflictReport report = manager().analyzeConflicts(QString());
        // If "F%2" had turned into "F0001", both mods would hold F0001/e0001_0x10_t000 and a
        // texture group would appear beside this one.
        QCOMPARE(report.groups.size(), 1);
        QCOMPARE(report.groups[0].kind, int(ConflictKind::DiscFile));
        QCOMPARE(report.groups[0].text, QString::fromUtf8("/A%3.AFS entrée 9 remplacée par des contenus différents"));
    }

    // A bare pack without textures is reported with the index's reason and
    // takes part in nothing.
    void packWithoutTextures()
    {
        QVERIFY(testsupport::writeZip(mods_ + "/empty.zip", {{"readme.txt", "rien"}}));
        QVERIFY(testsupport::writeZip(mods_ + "/full.zip", hashTextures("", {1})));
        mod("notex", "\"textures\": \"missing\"");
        // A bare pack has no mod.json that could switch it on, so it is enabled by its id. The mod
        // "notex" is already on through mod().
        QVERIFY(manager().setEnabled("pack-empty", true));
        QVERIFY(manager().setEnabled("pack-full", true));
        // "pack-full" is the only one with a texture, so it has nobody to share it with, and it
        // gets no warning. The other two are each named with the path that was searched, the
        // folder for one and the archive for the other.
        const ConflictReport report = manager().analyzeConflicts(QString());
        QVERIFY(report.groups.isEmpty());
        QCOMPARE(report.warnings,
                 QStringList({QString::fromUtf8("notex : aucune texture lisible (") + mods_
                                  + "/notex/missing: no texture (<16 hex digits>.png, or textures.txt))",
                              QString::fromUtf8("pack-empty : aucune texture lisible (") + mods_
                                  + "/empty.zip: no texture (<16 hex digits>.png, or textures.txt))"}));
    }

    // Mod a always supplies "contenu"; the rows vary the archive names and the bytes of b. Equal
    // bytes still make a group, but not a critical one. A file that cannot be read counts as
    // different, since equality cannot be shown. In the last row the bytes c3 a9 and c3 89 are the
    // small and capital accented e in UTF-8, and they remain two archives.
    void discFiles_data()
    {
        QTest::addColumn<QByteArray>("archiveA");
        QTest::addColumn<QByteArray>("archiveB");
        QTest::addColumn<QByteArray>("bytesB"); // empty: B's file is missing
        QTest::addColumn<int>("groups");
        QTest::addColumn<bool>("critical");
        QTest::addColumn<QString>("text");
        const QByteArray same = "contenu";
        QTest::newRow("equal bytes") << QByteArray("/data/menu.afs") << QByteArray("/DATA/MENU.AFS") << same << 1 << false
                                     << QString::fromUtf8("/DATA/MENU.AFS entrée 3 remplacée par le même contenu");
        QTest::newRow("different bytes")
            << QByteArray("/data/menu.afs") << QByteArray("/DATA/MENU.AFS") << QByteArray("autre") << 1 << true
            << QString::fromUtf8("/DATA/MENU.AFS entrée 3 remplacée par des contenus différents");
        QTest::newRow("missing file") << QByteArray("/DATA/MENU.AFS") << QByteArray("/DATA/MENU.AFS") << QByteArray()
                                      << 1 << true
                                      << QString::fromUtf8("/DATA/MENU.AFS entrée 3 remplacée par des contenus différents");
        // Only ASCII letters are folded, as the game runner's overlay does.
        QTest::newRow("non-ASCII letters kept apart")
            << QByteArray("/data/\xc3\xa9t\xc3\xa9.afs") << QByteArray("/DATA/\xc3\x89T\xc3\x89.AFS") << same << 0 << false
            << QString();
    }

    void discFiles()
    {
        QFETCH(QByteArray, archiveA);
        QFETCH(QByteArray, archiveB);
        QFETCH(QByteArray, bytesB);
        QFETCH(int, groups);
        QFETCH(bool, critical);
        QFETCH(QString, text);
        auto files = [](const QByteArray& archive) {
            return "\"files\": [{\"archive\": \"" + archive + "\", \"entry\": 3, \"file\": \"f/3.bin\"}]";
        };
        mod("a", files(archiveA), {{"f/3.bin", "contenu"}});
        // Without bytes, b still declares the replacement in its mod.json, but the file it names
        // does not exist.
        mod("b", files(archiveB), bytesB.isEmpty() ? testsupport::ZipEntries() : testsupport::ZipEntries{{"f/3.bin", bytesB}});
        order({"b", "a"});
        const ConflictReport report = manager().analyzeConflicts(QString());
        QCOMPARE(report.groups.size(), groups);
        // Leaves before groups[0] is read, as the list is empty in this row.
        if (!groups)
            return;
        const ConflictGroup& g = report.groups[0];
        QCOMPARE(g.kind, int(ConflictKind::DiscFile));
        QCOMPARE(g.modIds, QStringList({"b", "a"}));
        QCOMPARE(g.critical, critical);
        QCOMPARE(g.itemCount, 1);
        QCOMPARE(g.text, text);
        // b is first in the order, so a is the loser, and it is named only when the contents
        // differ.
        QCOMPARE(report.criticalLosers(), critical ? QStringList{"a"} : QStringList());
    }

    // Replacement files are hashed in pieces as they are read: bytes that
    // differ only at the very end still differ, and an archive's entry
    // compares with a folder's file by its bytes alone.
    void largeReplacementsCompareEveryByte_data()
    {
        QTest::addColumn<bool>("zipped");
        QTest::addColumn<bool>("lastByteDiffers");
        QTest::newRow("folders, equal") << false << false;
        QTest::newRow("folders, last byte differs") << false << true;
        QTest::newRow("archive and folder, equal") << true << false;
        QTest::newRow("archive and folder, last byte differs") << true << true;
    }
    void largeReplacementsCompareEveryByte()
    {
        QFETCH(bool, zipped);
        QFETCH(bool, lastByteDiffers);
        // Three mebibytes and 17 bytes: the size is no multiple of a round block size, so a reader
        // working in such blocks ends on a short piece, and the changed byte lies in it.
        QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        // The pattern starts 0, 131, 11 and repeats every 251 bytes. As 251 is odd and prime,
        // blocks of a power-of-two size do not line up with it, and neighbouring blocks differ.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 131 % 251);
        QByteArray other = bytes;
        // Flipping the lowest bit changes the byte whatever its value was, and leaves the length
        // equal, so sizes alone cannot tell the files apart.
        if (lastByteDiffers)
            other[other.size() - 1] = char(other.back() ^ 1);
        const QByteArray files = "\"files\": [{\"archive\": \"/A.AFS\", \"entry\": 1, \"file\": \"d/f.bin\"}]";
        mod("a", files, {{"d/f.bin", bytes}});
        if (zipped) {
            QString error;
            // This archive does not pass through mod(), so kOn and the comma are added by hand.
            // Without kOn, b would be off and there would be no group.
            QVERIFY2(testsupport::writeZip(mods_ + "/b.zip", {{"mod.json", modJson("b", kOn + ", " + files)}, {"d/f.bin", other}},
                                           &error),
                     qPrintable(error));
        } else {
            mod("b", files, {{"d/f.bin", other}});
        }
        const ConflictReport report = manager().analyzeConflicts(QString());
        QCOMPARE(report.groups.size(), 1);
        QCOMPARE(report.groups[0].kind, int(ConflictKind::DiscFile));
        QCOMPARE(report.groups[0].critical, lastByteDiffers);
    }

    // One mod alone replacing an entry twice is no conflict, even with
    // different contents; two mods sharing an entry compare every item.
    void entryReplacedTwiceByOneMod()
    {
        // The two archive names differ only in letter case, so both items replace the same entry,
        // with different contents.
        mod("a", "\"files\": [{\"archive\": \"/X.AFS\", \"entry\": 1, \"file\": \"1.bin\"}, {\"archive\": \"/x.afs\", \"entry\": 1, \"file\": \"2.bin\"}]",
            {{"1.bin", "un"}, {"2.bin", "deux"}});
        QVERIFY(manager().analyzeConflicts(QString()).groups.isEmpty());
        // b's bytes equal a's first file but not its second. Comparing only the first item of each
        // mod would call the contents equal; the group is critical because of "2.bin".
        mod("b", "\"files\": [{\"archive\": \"/X.AFS\", \"entry\": 1, \"file\": \"1.bin\"}]", {{"1.bin", "un"}});
        const ConflictReport report = manager().analyzeConflicts(QString());
        QCOMPARE(report.groups.size(), 1);
        QCOMPARE(report.groups[0].modIds, QStringList({"a", "b"}));
        QCOMPARE(report.groups[0].critical, true);
    }

    // Only the mods the game runner loads for the version analysed take part:
    // on, and made for no version or for exactly that serial (the runner
    // compares serials byte for byte). A mod for another version neither
    // wins nor loses, however it overlaps. Each mod writes its own value to
    // the same address, so that every pair analysed is one critical group.
    void onlyTheModsLoadedForTheVersion_data()
    {
        // "analysed" lists the mods that must take part, in priority order; the groups, losers and
        // total are derived from it. An empty serial matches only mods made for no version, so in
        // the row "no version shown" a is left out.
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QStringList>("games"); // mod.json's "game" of a, b, c; "-" for none
        QTest::addColumn<QStringList>("analysed");
        const QString us = QStringLiteral("SLUS-21187");
        QTest::newRow("no version named") << us << QStringList{"-", "-", "-"} << QStringList{"a", "b", "c"};
        QTest::newRow("this version and none") << us << QStringList{us, "-", us} << QStringList{"a", "b", "c"};
        QTest::newRow("another version left out") << us << QStringList{"SLES-53120", "-", "-"} << QStringList{"b", "c"};
        QTest::newRow("the serial in another case") << us << QStringList{"slus-21187", us, "-"} << QStringList{"b", "c"};
        QTest::newRow("all for another version") << us << QStringList{"SLES-53120", "SLES-53120", "SLES-53120"}
                                                 << QStringList{};
        QTest::newRow("no version shown") << QString() << QStringList{us, "-", "-"} << QStringList{"b", "c"};
        QTest::newRow("the other version shown") << QStringLiteral("SLES-53120") << QStringList{"SLES-53120", "-", us}
                                                 << QStringList{"a", "b"};
    }
    void onlyTheModsLoadedForTheVersion()
    {
        QFETCH(QString, serial);
        QFETCH(QStringList, games);
        QFETCH(QStringList, analysed);
        const QStringList ids{"a", "b", "c"};
        for (int i = 0; i < ids.size(); ++i) {
            const QByteArray game =
                games[i] == "-" ? QByteArray() : ", \"game\": \"" + games[i].toUtf8() + "\"";
            // The values are 1, 2 and 3 for a, b and c, so no two mods agree on what they write at
            // address 256.
            mod(ids[i], "\"patches\": [{\"address\": 256, \"value\": " + QByteArray::number(i + 1) + "}]" + game);
        }
        // An off mod stays out whatever it is made for.
        QVERIFY(writeModFolder(mods_ + "/d", modJson("d", "\"patches\": [{\"address\": 256, \"value\": 9}]")));
        order({"a", "b", "c", "d"});
        QList<qint64> totals;
        const ConflictReport report =
            manager().analyzeConflicts(serial, [&](qint64, qint64 total) { totals << total; }, nullptr);
        QStringList seen;
        for (const ConflictGroup& group : report.groups) {
            QVERIFY(group.critical);
            for (const QString& id : group.modIds)
                if (!seen.contains(id))
                    seen << id;
        }
        std::sort(seen.begin(), seen.end());
        // A mod shows up in the groups only when it has a partner, so fewer than two analysed mods
        // must leave this list empty.
        QCOMPARE(seen, analysed.size() >= 2 ? analysed : QStringList());
        // One group per pair: three mods give 3, two give 1 and none gives 0.
        QCOMPARE(report.groups.size(), int(analysed.size() * (analysed.size() - 1) / 2));
        // The first mod analysed wins over the others, and each of those loses to it at least.
        // When a is left out, b moves up to winner and only c is a loser.
        QCOMPARE(report.criticalLosers(), analysed.mid(1));
        // Mods left out do not count in the progress: with b and c analysed, the total is 3.
        QCOMPARE(totals.value(0), qint64(analysed.size()) + 1);
    }

    // The first row has a u32 at 0x100, which covers 0x100 to 0x103, and a u8 at 0x102 inside it;
    // 305419896 is 0x12345678. In the others the address is shared. Agreement needs the same value
    // under the same condition, while "once" makes no difference. A float is compared and shown by
    // its bits, so 1.5 reads 0x3fc00000.
    void memory_data()
    {
        QTest::addColumn<QByteArray>("patchA");
        QTest::addColumn<QByteArray>("patchB");
        QTest::addColumn<bool>("critical");
        QTest::addColumn<QString>("text");
        QTest::newRow("u32 and u8 sharing a byte")
            << QByteArray("{\"address\": 256, \"value\": 305419896}") << QByteArray("{\"type\": \"u8\", \"address\": 258, \"value\": 7}")
            << true << QString::fromUtf8("mémoire commune : 0x00000100 (u32/f32) = 0x12345678 contre 0x00000102 (u8) = 0x7");
        QTest::newRow("one u16 value, once or always")
            << QByteArray("{\"type\": \"u16\", \"address\": \"0x100\", \"value\": 31}")
            << QByteArray("{\"type\": \"u16\", \"address\": 256, \"value\": 31, \"when\": \"once\"}") << false
            << QString::fromUtf8("même valeur écrite : 0x00000100 (u16) = 0x1f");
        QTest::newRow("same value, other condition")
            << QByteArray("{\"address\": 256, \"value\": 1, \"if\": {\"address\": 512, \"equals\": 1}}")
            << QByteArray("{\"address\": 256, \"value\": 1, \"if\": {\"address\": 512, \"equals\": 2}}") << true
            << QString::fromUtf8("mémoire commune : 0x00000100 (u32/f32) = 0x1 contre 0x00000100 (u32/f32) = 0x1");
        QTest::newRow("f32 bits") << QByteArray("{\"type\": \"f32\", \"address\": 256, \"value\": 1.5}")
                                  << QByteArray("{\"type\": \"f32\", \"address\": 256, \"value\": 1.5}") << false
                                  << QString::fromUtf8("même valeur écrite : 0x00000100 (u32/f32) = 0x3fc00000");
    }

    // One group per pair of patches, at the first byte they share.
    void memory()
    {
        QFETCH(QByteArray, patchA);
        QFETCH(QByteArray, patchB);
        QFETCH(bool, critical);
        QFETCH(QString, text);
        mod("a", "\"patches\": [" + patchA + "]");
        // The extra patch at 4096 touches nothing in a, so the count of one group also shows that
        // patches without overlap add none.
        mod("b", "\"patches\": [" + patchB + ", {\"address\": 4096, \"value\": 1}]");
        const ConflictReport report = manager().analyzeConflicts(QString());
        QCOMPARE(report.groups.size(), 1);
        const ConflictGroup& g = report.groups[0];
        QCOMPARE(g.kind, int(ConflictKind::MemoryValue));
        QCOMPARE(g.modIds, QStringList({"a", "b"}));
        QCOMPARE(g.critical, critical);
        QCOMPARE(g.itemCount, 1);
        QCOMPARE(g.text, text);
        QVERIFY(report.warnings.isEmpty());
    }

    // Groups of every kind, in kind order, and the losers of the critical ones.
    void kindsInOrderAndLosers()
    {
        const QByteArray tex = "\"textures\": \"t\"";
        const QByteArray file = "\"files\": [{\"archive\": \"/A.AFS\", \"entry\": 0, \"file\": \"f\"}]";
        // The mods are built so that each kind has its pair: a and c share a texture, b and c
        // replace one disc entry with different bytes, and all three write to address 0. There a
        // and c agree on 1 while b writes 2, so of the three memory groups only a>c is not
        // critical.
        mod("a", tex + ", " + "\"patches\": [{\"address\": 0, \"value\": 1}]", hashTextures("t", {1}));
        mod("b", file + ", " + "\"patches\": [{\"address\": 0, \"value\": 2}]", {{"f", "1"}});
        mod("c", tex + ", " + file + ", " + "\"patches\": [{\"address\": 0, \"value\": 1}]",
            hashTextures("t", {1}) + testsupport::ZipEntries{{"f", "2"}});
        const ConflictReport report = manager().analyzeConflicts(QString());
        QList<int> kinds;
        QStringList pairs;
        for (const ConflictGroup& g : report.groups) {
            kinds << g.kind;
            pairs << g.modIds.join('>') + (g.critical ? "!" : "");
        }
        QCOMPARE(kinds, QList<int>({0, 1, 2, 2, 2}));
        QCOMPARE(pairs, QStringList({"a>c", "b>c!", "a>b!", "a>c", "b>c!"}));
        // Losers come in the order in which they are first met, not by priority: c from the disc
        // group, then b from a>b. The later b>c does not name c a second time.
        QCOMPARE(report.criticalLosers(), QStringList({"c", "b"}));

        ConflictReport byHand;
        auto group = [](QStringList ids, bool critical) {
            ConflictGroup g;
            g.modIds = ids;
            g.winnerId = ids.first();
            g.critical = critical;
            return g;
        };
        // B loses twice but is listed once. C loses only in a group that is not critical, so it
        // stays out.
        byHand.groups = {group({"A", "B"}, true), group({"A", "C"}, false), group({"C", "B"}, true)};
        QCOMPARE(byHand.criticalLosers(), QStringList({"B"}));
    }

    // Two mods give a total of three steps. A flag set in the first report stops before any group
    // is made; one set in the second still lets the texture group out, but the disc files are not
    // compared.
    void cancel_data()
    {
        QTest::addColumn<int>("at"); // the progress report that sets the flag
        QTest::addColumn<int>("groups");
        QTest::newRow("before the analysis") << 0 << 0;
        QTest::newRow("during the textures") << 1 << 0;
        QTest::newRow("before the disc files") << 2 << 1;
    }

    void cancel()
    {
        QFETCH(int, at);
        QFETCH(int, groups);
        const QByteArray both = "\"textures\": \"t\", \"files\": [{\"archive\": \"/A.AFS\", \"entry\": 0, \"file\": \"f\"}]";
        mod("a", both, hashTextures("t", {1}) + testsupport::ZipEntries{{"f", "1"}});
        mod("b", both, hashTextures("t", {1}) + testsupport::ZipEntries{{"f", "2"}});
        // For row 0 the flag is already set when the analysis starts. In the other rows the
        // progress callback sets it, from inside the run.
        std::atomic<bool> cancel{at == 0};
        QList<qint64> seen;
        const ConflictReport report = manager().analyzeConflicts(QString(),
            [&](qint64 done, qint64) {
                seen << done;
                if (done == at)
                    cancel = true;
            },
            &cancel);
        QVERIFY(report.cancelled);
        QCOMPARE(report.groups.size(), groups);
        // Report 3 would be the last of the three, so its absence shows that a cancelled run does
        // not claim to be complete.
        QVERIFY(!seen.contains(3));
        for (const ConflictGroup& g : report.groups)
            QCOMPARE(g.kind, int(ConflictKind::Textures));
    }

    // 64 mods with 256 u32 patches at one address would make about 1.3e8
    // groups: 1,000 are detailed, the rest folded into one group per pair of
    // mods, and every loser of a critical overlap is still named.
    void hostileOverlapsAreFolded()
    {
        // Each mod writes the values 0 to 255 to one address, so a pair of mods has 256 x 256 =
        // 65,536 overlaps, of which 256 write equal values and the others differ.
        QByteArray patches;
        for (int p = 0; p < 256; ++p)
            patches += (p ? "," : "") + QByteArray("{\"address\": 4096, \"value\": ") + QByteArray::number(p) + "}";
        QStringList ids;
        for (int m = 0; m < 64; ++m) {
            // Two digits keep the names in numeric order, m00 to m63. No order is set here, and
            // the expected losers rely on m00 coming first.
            ids << QString("m%1").arg(m, 2, 10, QChar('0'));
            mod(ids.last(), "\"patches\": [" + patches + "]");
        }
        const ConflictReport report = manager().analyzeConflicts(QString());
        int detailed = 0;
        int folded = 0;
        qint64 foldedItems = 0;
        QSet<QString> foldedPairs;
        for (const ConflictGroup& g : report.groups) {
            QCOMPARE(g.kind, int(ConflictKind::MemoryValue));
            // Detailed groups are told from folded ones by how their text begins, as both have the
            // same kind.
            if (g.text.startsWith(QString::fromUtf8("mémoire commune")) || g.text.startsWith(QString::fromUtf8("même valeur"))) {
                QCOMPARE(folded, 0); // every detailed group comes first
                ++detailed;
                continue;
            }
            ++folded;
            foldedItems += g.itemCount;
            QCOMPARE(g.text, QString::fromUtf8("%1 autres recouvrements de mémoire").arg(g.itemCount));
            QVERIFY(g.critical);
            foldedPairs.insert(g.modIds.join('>'));
        }
        QCOMPARE(detailed, 1000);
        // 64 mods make 2,016 pairs. Each of them needs a folded group, since even one pair has far
        // more overlaps than the 1,000 that are detailed.
        QCOMPARE(folded, 64 * 63 / 2);
        QCOMPARE(foldedPairs.size(), folded);
        // Nothing is lost or counted twice: 2,016 x 65,536 = 132,120,576 overlaps, less the 1,000
        // detailed, leaves 132,119,576 in the folded groups.
        QCOMPARE(foldedItems, qint64(64 * 63 / 2) * 256 * 256 - 1000);
        QCOMPARE(report.warnings,
                 QStringList(QString::fromUtf8("Trop de recouvrements de mémoire : seuls les 1000 premiers sont détaillés.")));
        // The first detailed groups: m00's first patch against m01's, in order.
        QCOMPARE(report.groups[0].text, QString::fromUtf8("même valeur écrite : 0x00001000 (u32/f32) = 0x0"));
        QCOMPARE(report.groups[0].critical, false);
        QCOMPARE(report.groups[1].text,
                 QString::fromUtf8("mémoire commune : 0x00001000 (u32/f32) = 0x0 contre 0x00001000 (u32/f32) = 0x1"));
        QCOMPARE(report.groups[1].critical, true);
        // All but m00 lose to it at least once. Most of these overlaps lie beyond the detailed
        // thousand, so the names have to come from the folded groups too.
        QCOMPARE(report.criticalLosers(), ids.mid(1));
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc file is included
// after it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestModConflicts)
#include "tst_modconflicts.moc"
