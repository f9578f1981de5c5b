// The launcher and the game runner read the same mods: changes made through the
// mods manager are what the stand-in runner lists when a decompiled disc is
// started through GameLauncher::prepare.
#include "core/catalogue.h"
#include "core/paths.h"
#include "core/toolset.h"
#include "mods/modmanager.h"
#include "pipeline/gamelauncher.h"

#include "support/envguard.h"
#include "support/files.h"
#include "support/gamestart.h"
#include "support/modfixture.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <stdio.h>

using namespace qvrl;
using testsupport::modJson;
using testsupport::readFile;

class TestModsGameStart : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    // A folder inside tmp_, not tmp_ itself, so that the disc image and the archive to import lie
    // outside the data root.
    QString root_;
    ToolSet tools_;
    // Empty until initTestCase has succeeded. QtTest runs no test function after a failed or
    // skipped initTestCase, which is why the tests dereference it unchecked.
    std::optional<Project> project_;

    ModManager manager() const { return ModManager(root_, paths::backupsDir(root_)); }

    // Starts the game and gives the runner's mod lines, in the order printed.
    QStringList runnerModLines()
    {
        // Prepared anew on each call, so a test that starts the game twice gets a plan made after
        // its latest change to the mods.
        const LaunchPlan plan = GameLauncher(root_, tools_, loadCatalogue()).prepare(*project_);
        if (!plan.error.isEmpty()) {
            // QFAIL ends in a bare return, which a function returning a list cannot use. qFail
            // records the failure, and the empty list goes back to the caller, whose own
            // comparison still runs.
            QTest::qFail(qPrintable(plan.error), __FILE__, __LINE__);
            return {};
        }
        const int code = testsupport::startGame(plan);
        // Read before the exit code is looked at, so that a failed start can show the runner's own
        // output as the failure message.
        const QByteArray log = readFile(plan.logPath);
        if (code != 0) {
            QTest::qFail(log.constData(), __FILE__, __LINE__);
            return {};
        }
        QStringList lines;
        const QByteArray prefix = "ps2-kindra: ";
        for (const QByteArray& line : log.split('\n')) {
            // Cuts the 12 characters of the prefix: "ps2-kindra: mod a: off" becomes "mod a: off".
            // On a line shorter than the prefix mid gives an empty array, and the startsWith test
            // below rejects lines of another origin. Lines that begin with "mod patches" also
            // match "mod " and are dropped by name, so a test mod needs an id that does not begin
            // with "patches".
            const QByteArray said = line.mid(prefix.size());
            if (line.startsWith(prefix) && (said.startsWith("mods:") || said.startsWith("mod "))
                && !said.startsWith("mod patches"))
                lines << QString::fromUtf8(said);
        }
        return lines;
    }

    // The lines the runner prints for what list() shows.
    static QStringList expectedLines(const QList<ModInfo>& mods)
    {
        // Keeps the order of the listing, since the order of the runner's lines is compared too. A
        // mod that is off gets no patch count.
        QStringList lines;
        int on = 0;
        for (const ModInfo& m : mods) {
            if (m.enabled) {
                lines << QStringLiteral("mod %1: on, %2 patches").arg(m.id).arg(m.patchCount);
                ++on;
            } else {
                lines << QStringLiteral("mod %1: off").arg(m.id);
            }
        }
        // The total comes last and counts the mods that are off as well: one on among three gives
        // "mods: 1 of 3 on for this game".
        lines << QStringLiteral("mods: %1 of %2 on for this game").arg(on).arg(mods.size());
        return lines;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        root_ = tmp_.path() + "/data";
        QVERIFY(QDir().mkpath(root_));
        QString error;
        tools_ = ToolSet::discover(QStringLiteral(QVRL_LAUNCHER_DIR), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        bool skipped = false;
        project_ = testsupport::decompiledProject(root_, tools_, tmp_.path() + "/disc.iso", testsupport::Ps2Disc(), &error,
                                                  &skipped);
        // Looked at before project_, so that a reason to skip is reported as a skip and not as a
        // failed check.
        if (skipped)
            QSKIP(qPrintable(error));
        QVERIFY2(project_, qPrintable(error));
    }

    // QtTest calls this before each test function. The two removals go unchecked because there may
    // be nothing to remove; the new empty folder is checked, as the tests write into it.
    void init()
    {
        QDir(paths::modsDir(root_)).removeRecursively();
        QFile::remove(paths::modsStatePath(root_));
        QVERIFY(QDir().mkpath(paths::modsDir(root_)));
    }

    void switchedAndMovedModsReachTheRunner()
    {
        // A named object, so that it lives until the end of the test, past the start of the game.
        EnvGuard noFailure("PS2_KINDRA_FAIL", nullptr);
        const QString mods = paths::modsDir(root_);
        QVERIFY(testsupport::writeModFolder(mods + "/a", modJson("a", R"("enabled_by_default": true)")));
        QVERIFY(testsupport::writeModFolder(
            mods + "/b", modJson("b", R"("enabled_by_default": true, "patches": [{"address": 256, "value": 1},
                                                                                {"address": 512, "value": 2}])")));
        QVERIFY(testsupport::writeModFolder(mods + "/c", modJson("c")));

        const ModManager m = manager();
        QString error;
        QVERIFY2(m.setEnabled("a", false, &error), qPrintable(error));
        // Two places up from the last: a, b, c becomes c, a, b. Mod c is off without having been
        // switched, as its description does not ask to be on.
        QVERIFY2(m.move("c", -2, &error), qPrintable(error));
        const QList<ModInfo> listed = m.list();
        QCOMPARE(listed.size(), 3);
        QCOMPARE(listed[0].id, QString("c"));
        // Checked against literal lines first. Otherwise a mistake shared by the listing and the
        // runner would pass the comparison that follows.
        QCOMPARE(expectedLines(listed),
                 QStringList({"mod c: off", "mod a: off", "mod b: on, 2 patches", "mods: 1 of 3 on for this game"}));
        QCOMPARE(runnerModLines(), expectedLines(listed));
    }

    // The runner counts the entries of the mods folder as the listing does: a
    // folder or .zip whose name is not UTF-8, which the user can neither see
    // nor switch off, is not loaded either.
    void entriesTheListingSkipsAreNotLoaded()
    {
        EnvGuard noFailure("PS2_KINDRA_FAIL", nullptr);
        const QString mods = paths::modsDir(root_);
        const QByteArray on = R"("enabled_by_default": true)";
        QVERIFY(testsupport::writeModFolder(mods + "/shown", modJson("shown", on)));
        QVERIFY(testsupport::writeModFolder(mods + "/dir", modJson("bad-dir", on)));
        QString error;
        QVERIFY2(testsupport::writeZip(mods + "/bad.zip", {{"mod.json", modJson("bad-zip", on)}}, &error), qPrintable(error));
        // The bytes 0xfe and 0xff occur in no UTF-8 text, so the names below are put together as
        // raw bytes and given to the C library's rename. Both entries are first written under
        // plain names that Qt can handle.
        const QByteArray base = QFile::encodeName(mods);
        // Named back afterwards: removing a folder through Qt cannot name them.
        const auto nameBack = qScopeGuard([&] {
            ::rename((base + "/dir\xfe").constData(), (base + "/dir").constData());
            ::rename((base + "/bad\xff.zip").constData(), (base + "/bad.zip").constData());
        });
        // The guard above already exists at this point, so a check that fails from here on still
        // gives the folder its plain names back.
        QCOMPARE(::rename((base + "/dir").constData(), (base + "/dir\xfe").constData()), 0);
        QCOMPARE(::rename((base + "/bad.zip").constData(), (base + "/bad\xff.zip").constData()), 0);
        QVERIFY(testsupport::writeModFolder(mods + "/.hidden", modJson("hidden", on)));

        const QList<ModInfo> listed = manager().list();
        // Each of the four mods asks to be on by default, so an entry wrongly taken up would add a
        // line and change the total.
        QCOMPARE(expectedLines(listed), QStringList({"mod shown: on, 0 patches", "mods: 1 of 1 on for this game"}));
        QCOMPARE(runnerModLines(), expectedLines(listed));
    }

    // The conflicts are analysed over the mods the runner loads for the
    // version started, and only those: made for no version or for that serial
    // exactly, switched on. Each mod writes its own value to one address, so
    // that every mod analysed is in a conflict group.
    void theConflictAnalysisTakesTheModsTheRunnerLoads()
    {
        EnvGuard noFailure("PS2_KINDRA_FAIL", nullptr);
        const QString mods = paths::modsDir(root_);
        const QString serial = project_->serial;
        // Each id is also the folder name. "lower" differs from "this" only in the case of its
        // serial, and "off" names the right serial but does not ask to be on, so each of the last
        // three fails one condition.
        const QList<QPair<QByteArray, QString>> made{{"any", QString()},
                                                     {"this", serial},
                                                     {"other", QStringLiteral("SLES-53120")},
                                                     {"lower", serial.toLower()},
                                                     {"off", serial}};
        int value = 0;
        for (const auto& [id, game] : made) {
            // The values run from 1 for "any" to 5 for "off", all at address 256.
            QByteArray extra = "\"patches\": [{\"address\": 256, \"value\": " + QByteArray::number(++value) + "}]";
            if (!game.isEmpty())
                extra += ", \"game\": \"" + game.toUtf8() + "\"";
            if (id != "off")
                extra += ", \"enabled_by_default\": true";
            QVERIFY(testsupport::writeModFolder(mods + "/" + QString::fromLatin1(id), modJson(id, extra)));
        }
        QStringList loaded;
        for (const QString& line : runnerModLines()) {
            // Takes the id between "mod " and the colon: in "mod any: on, 1 patches" the colon is
            // at 7, so 3 characters are taken from position 4. The total begins with "mods" and
            // does not match.
            if (line.startsWith(QLatin1String("mod ")) && line.contains(QLatin1String(": on, 1 patches")))
                loaded << line.mid(4, line.indexOf(QLatin1Char(':')) - 4);
        }
        QStringList analysed;
        for (const ConflictGroup& group : manager().analyzeConflicts(serial).groups)
            for (const QString& id : group.modIds)
                if (!analysed.contains(id))
                    analysed << id;
        std::sort(loaded.begin(), loaded.end());
        std::sort(analysed.begin(), analysed.end());
        // The literal list comes first, so that two empty lists, such as a failed start would help
        // to produce, cannot pass as equal.
        QCOMPARE(loaded, QStringList({"any", "this"}));
        QCOMPARE(analysed, loaded);
    }

    // An imported archive is on at the next start; after the reset it is off.
    void importedThenResetReachesTheRunner()
    {
        EnvGuard noFailure("PS2_KINDRA_FAIL", nullptr);
        const QString archive = tmp_.path() + "/user/imported.zip";
        QString error;
        // The description has no "enabled_by_default", which left mod c off in the first test, so
        // the "on" seen below comes from the import.
        QVERIFY2(testsupport::writeZip(archive, {{"mod.json", modJson("imported", "\"patches\": [{\"address\": 64, \"value\": 1}]")}},
                                       &error),
                 qPrintable(error));
        const ModManager m = manager();
        const ImportResult imported = m.importArchive(archive);
        QVERIFY2(imported.ok, qPrintable(imported.error));
        QCOMPARE(runnerModLines(), QStringList({"mod imported: on, 1 patches", "mods: 1 of 1 on for this game"}));

        const RestoreResult reset = m.restore({*project_}, false);
        QVERIFY2(reset.ok, qPrintable(reset.error));
        // The reset switches the mod off without removing it: the total stays 1 while the number
        // on falls to 0.
        QCOMPARE(runnerModLines(), QStringList({"mod imported: off", "mods: 0 of 1 on for this game"}));
    }
};

QTEST_GUILESS_MAIN(TestModsGameStart)
#include "tst_modsgamestart.moc"
