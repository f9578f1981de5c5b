// The compile and final steps, run through the frame with the stand-in
// translators and game runner and this machine's C compiler; the steps before
// them stand in for themselves (a verified, extracted disc).
#include "core/jsonfile.h"
#include "core/logger.h"
#include "pipeline/decompilepipeline.h"
#include "support/buildsteps.h"
#include "support/bytes.h"
#include "support/envguard.h"
#include "support/files.h"
#include "support/ps2disc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

using namespace qvrl;
using namespace testsupport;
using Fixture = testsupport::BuildFixture;

namespace {

// What runs were making in a folder: "<name>.<run tag>.new" files.
QStringList runTemporaries(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("*.new")}, QDir::Files | QDir::Hidden, QDir::Name);
}

QStringList objectFiles(const QString& buildDir)
{
    return QDir(buildDir + QStringLiteral("/obj")).entryList(QDir::Files, QDir::Name);
}

} // namespace

class TestBuildSteps : public QObject {
    Q_OBJECT

    BuildHarness h_;

private slots:
    void initTestCase() { QVRL_SET_UP_BUILD_HARNESS(h_); }

    void fullBuildThenNothingToDo()
    {
        Fixture f(h_.disc);
        const PipelineResult first = h_.decompile(f);
        QVERIFY2(first.status == PipelineStatus::Succeeded, qPrintable(first.message));

        // Translation: every file of the translators in source/ with its digest.
        const QJsonObject translate = f.step("translate");
        const QJsonObject sources = translate.value("sources").toObject();
        QStringList files = QDir(f.path("source")).entryList(QDir::Files, QDir::Name);
        QCOMPARE(sources.keys(), files);
        for (const char* name : {"image.bin", "recomp.json", "vu1.json", "module.c", "vu1.c"})
            QVERIFY2(files.contains(name), qPrintable(name));
        for (const QString& name : files)
            QCOMPARE(sources.value(name).toString(), hexOf(readFile(f.path("source/" + name))));
        QCOMPARE(translate.value("moduleParts").toInt(), 16);
        QCOMPARE(translate.value("vuParts").toInt(), 12);
        QVERIFY(!QFileInfo::exists(f.temporary()));
        QVERIFY(!QFileInfo::exists(f.backups()) || QDir(f.backups()).isEmpty());
        QVERIFY(first.warnings.isEmpty());
        QVERIFY(f.sawDetail(5, "traduction du code EE (ps2-morvek) : terminé"));
        QVERIFY(f.sawDetail(5, "traduction des microprogrammes VU1 (ps2-vumorvek) : terminé"));

        // Compile: every unit compiled, its key and duration kept.
        const QStringList units = f.units();
        QCOMPARE(units.size(), 30);
        QCOMPARE(first.compiled, units.size());
        QCOMPARE(first.reused, 0);
        QVERIFY(first.modifiedSources.isEmpty());
        QStringList objects;
        for (const QString& unit : units)
            objects << unit + ".o";
        QCOMPARE(objectFiles(f.path("build")), objects);
        const QJsonObject unitsJson = f.unitsJson();
        QCOMPARE(unitsJson.keys(), units);
        QStringList keys;
        for (const QString& unit : units) {
            const QJsonObject member = unitsJson.value(unit).toObject();
            QCOMPARE(member.value("key").toString().size(), 64);
            QVERIFY(member.value("seconds").toDouble() > 0);
            keys << member.value("key").toString();
        }
        const QString unitsKey = hexOf(keys.join(',').toUtf8());
        QCOMPARE(f.manifest().value("unitsKey").toString(), unitsKey);
        const QJsonObject compile = f.step("compile");
        QCOMPARE(compile.value("units").toInt(), units.size());
        QCOMPARE(compile.value("compiled").toInt(), units.size());
        QCOMPARE(compile.value("reused").toInt(), 0);

        // Final: the checked library in place, described by build.json.
        QVERIFY(QFileInfo(f.path("build/game.dll")).isFile());
        QCOMPARE(runTemporaries(f.path("build")), QStringList());
        QVERIFY(!QFileInfo::exists(f.path("build/game.dll.prev")));
        const QJsonObject build = readJsonObject(f.path("build/build.json")).value_or(QJsonObject());
        QCOMPARE(build.keys(), (QStringList{"built", "compiler", "cpu", "isoSha256", "units", "version"}));
        QCOMPARE(build.value("units").toString(), unitsKey);
        QCOMPARE(build.value("compiler").toString(), h_.tools.compilerLabel);
        QCOMPARE(build.value("cpu").toString(), h_.tools.cpuSignature);
        QCOMPARE(build.value("version").toString(), QStringLiteral("dev"));
        QCOMPARE(build.value("isoSha256").toString(), QString::fromLatin1(kBuildDiscSha));
        QVERIFY(f.sawDetail(7, "game.dll vérifiée"));
        QVERIFY(f.step("final").value("done").toBool());

        // A second decompilation compiles and links nothing.
        const QByteArray library = readFile(f.path("build/game.dll"));
        const QDateTime linked = QFileInfo(f.path("build/game.dll")).lastModified();
        f.reports.clear();
        const PipelineResult second = h_.decompile(f);
        QVERIFY2(second.status == PipelineStatus::Succeeded, qPrintable(second.message));
        QCOMPARE(second.compiled, 0);
        QCOMPARE(second.reused, units.size());
        QVERIFY(f.sawDetail(6, "aucune unité à recompiler"));
        QVERIFY(f.sawDetail(7, "bibliothèque du jeu à jour"));
        QCOMPARE(readFile(f.path("build/game.dll")), library);
        QCOMPARE(QFileInfo(f.path("build/game.dll")).lastModified(), linked);
        QVERIFY(!QFileInfo::exists(f.path("build/game.dll.prev")));
        QCOMPARE(f.step("compile").value("reused").toInt(), units.size());

        // Without game.dll nothing is compiled but the library is linked again.
        QVERIFY(QFile::remove(f.path("build/game.dll")));
        const PipelineResult third = h_.rebuild(f);
        QVERIFY2(third.status == PipelineStatus::Succeeded, qPrintable(third.message));
        QCOMPARE(third.message, QStringLiteral("Jeu prêt : 0 unité(s) recompilée(s), 30 réutilisée(s)."));
        QVERIFY(QFileInfo(f.path("build/game.dll")).isFile());
        QVERIFY(!QFileInfo::exists(f.path("build/game.dll.prev")));
    }

    void incrementalCompile()
    {
        Fixture f = h_.built();
        const QStringList units = f.units();
        const QJsonObject before = f.unitsJson();
        const QByteArray firstLibrary = readFile(f.path("build/game.dll"));

        // One object file gone: only it is compiled, and no link is needed.
        QVERIFY(QFile::remove(f.path("build/obj/vu1.03.c.o")));
        QVERIFY(writeFile(f.path("build/game.dll.prev"), "stale"));
        PipelineResult r = h_.rebuild(f);
        QVERIFY2(r.status == PipelineStatus::Succeeded, qPrintable(r.message));
        QCOMPARE(r.compiled, 1);
        QCOMPARE(compiledInOrder(f.path("logs/build.log")), QStringList{"vu1.03.c"});
        QVERIFY(f.sawDetail(7, "bibliothèque du jeu à jour"));
        QCOMPARE(f.unitsJson().value("vu1.03.c").toObject().value("key"), before.value("vu1.03.c").toObject().value("key"));

        // One source edited after the translation: named, compiled alone, linked again.
        QFile::remove(f.path("logs/build.log"));
        QByteArray edited = readFile(f.path("source/module.03.c"));
        edited.append("\n/* retouché */\nint qvrl_retouche = 1;\n"); // new code: another library
        QVERIFY(writeFile(f.path("source/module.03.c"), edited));
        const QString oldKey = f.manifest().value("unitsKey").toString();
        f.reports.clear();
        r = h_.rebuild(f);
        QVERIFY2(r.status == PipelineStatus::Succeeded, qPrintable(r.message));
        QCOMPARE(r.modifiedSources, QStringList{"module.03.c"});
        QCOMPARE(r.compiled, 1);
        QCOMPARE(r.reused, units.size() - 1);
        QCOMPARE(compiledInOrder(f.path("logs/build.log")), QStringList{"module.03.c"});
        QVERIFY(runLogTexts(f.path("logs/build.log")).contains("sources modifiées depuis la traduction : module.03.c"));
        QVERIFY(f.manifest().value("unitsKey").toString() != oldKey);
        QVERIFY(f.sawDetail(7, "game.dll vérifiée"));
        // The stale ".prev" made way for the library that was in place.
        QCOMPARE(readFile(f.path("build/game.dll.prev")), firstLibrary);
        QCOMPARE(readJsonObject(f.path("build/build.json"))->value("units").toString(),
                 f.manifest().value("unitsKey").toString());
    }

    // Whatever enters the base key makes every object file stale.
    void baseKeyChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("processor") << QStringLiteral("cpu");
        QTest::newRow("compiler") << QStringLiteral("compiler");
        QTest::newRow("game runner") << QStringLiteral("runner");
    }

    void baseKeyChanges()
    {
        QFETCH(QString, change);
        Fixture f = h_.built();
        ToolSet changed = h_.tools;
        WrappedTools wrapped(h_.tools);
        if (change == "cpu")
            changed.cpuSignature += QStringLiteral(" autre");
        else if (change == "compiler")
            changed.compilerLabel = QStringLiteral("<paquet>/toolchain/zig/zig cc");
        else
            changed = wrapped.tools; // another ps2-kindra
        const PipelineResult r = h_.decompile(f, changed);
        QVERIFY2(r.status == PipelineStatus::Succeeded, qPrintable(r.message));
        QCOMPARE(r.compiled, f.units().size());
        QCOMPARE(r.reused, 0);
        QVERIFY(f.sawDetail(7, "game.dll vérifiée"));
    }

    // Longest first: the last measured duration, else the size with VU1 units
    // counted three times.
    void jobOrder()
    {
        // Jobs start strictly in list order, so the run log shows the queue.
        Fixture f(h_.disc);
        QVERIFY(h_.decompile(f).status == PipelineStatus::Succeeded);
        const QStringList units = f.units();

        auto bySize = [&](QStringList list) {
            auto cost = [&](const QString& unit) {
                return (unit.startsWith("vu1.") ? 3.0 : 1.0) * double(QFileInfo(f.path("source/" + unit)).size());
            };
            std::stable_sort(list.begin(), list.end(), [&](const QString& a, const QString& b) { return cost(a) > cost(b); });
            return list;
        };
        QCOMPARE(compiledInOrder(f.path("logs/decompile.log")), bySize(units));

        // Measured durations come first; a negative or non-numeric one counts as
        // none. Every key is wrong, so every unit is compiled again.
        QJsonObject unitsJson;
        unitsJson.insert("vu1.c", QJsonObject{{"key", "x"}, {"seconds", 9.0}});
        unitsJson.insert("module.05.c", QJsonObject{{"key", "x"}, {"seconds", 7.0}});
        unitsJson.insert("module.c", QJsonObject{{"key", "x"}, {"seconds", -1}});
        unitsJson.insert("module.01.c", QJsonObject{{"key", "x"}, {"seconds", "12"}});
        QVERIFY(writeJsonObject(f.path("build/units.json"), unitsJson));
        QFile::remove(f.path("logs/build.log"));
        QVERIFY(h_.rebuild(f).status == PipelineStatus::Succeeded);
        QStringList rest = units;
        rest.removeOne("vu1.c");
        rest.removeOne("module.05.c");
        QCOMPARE(compiledInOrder(f.path("logs/build.log")), QStringList({"vu1.c", "module.05.c"}) + bySize(rest));

        // An unreadable units.json: every unit, by size.
        QVERIFY(writeFile(f.path("build/units.json"), "{ pas du JSON"));
        QFile::remove(f.path("logs/build.log"));
        const PipelineResult r = h_.rebuild(f);
        QVERIFY(r.status == PipelineStatus::Succeeded);
        QCOMPARE(r.compiled, units.size());
        QCOMPARE(compiledInOrder(f.path("logs/build.log")), bySize(units));
    }

    // A compiler that fails keeps the units finished before it; the next run
    // compiles only the others.
    void compilerFailureKeepsFinishedUnits()
    {
        Fixture f(h_.disc);
        PipelineResult r;
        {
            // One compiler at a time: the units before the broken one are exactly those finished.
            h_.options.jobs = 1;
            const auto restore = qScopeGuard([this] { h_.options.jobs = 4; });
            EnvGuard bad("PS2_MORVEK_FAIL", "bad-unit");
            r = h_.decompile(f);
        }
        QCOMPARE(r.status, PipelineStatus::Failed);
        QVERIFY2(r.message.startsWith("compilation de module.00.c : échec (code 1)\n"), qPrintable(r.message));
        QVERIFY(!f.step("compile").value("done").toBool());
        QVERIFY(!f.manifest().contains("unitsKey"));
        const QStringList order = compiledInOrder(f.path("logs/decompile.log"));
        const QStringList finished = order.mid(0, order.indexOf("module.00.c"));
        QVERIFY(!finished.isEmpty());
        QStringList recorded = finished;
        recorded.sort();
        QCOMPARE(f.unitsJson().keys(), recorded);
        QVERIFY(!QFileInfo::exists(f.path("build/game.dll")));

        // A sound translation: the units finished before are reused, the others compiled.
        QVERIFY(f.forget("translate"));
        r = h_.decompile(f);
        QVERIFY2(r.status == PipelineStatus::Succeeded, qPrintable(r.message));
        QCOMPARE(r.reused, finished.size());
        QCOMPARE(r.compiled, f.units().size() - finished.size());
    }

    // The record of the finished units reaches the disk while the step still
    // compiles, so that a launcher stopped at any moment keeps them: once the
    // third unit is reported, the record on disk comes to hold three units
    // while the step waits on its report.
    void finishedUnitsAreSavedWhileTheStepRuns()
    {
        Fixture f(h_.disc);
        int saved = -1;
        const PipelineResult r = h_.decompile(f, h_.tools, nullptr, [&](const PipelineProgress& p) {
            if (p.step != 6 || p.filesDone != 3 || saved >= 0)
                return;
            QElapsedTimer waited;
            waited.start();
            while ((saved = f.unitsJson().size()) < 3 && waited.elapsed() < 10000)
                QThread::msleep(5);
        });
        QVERIFY2(r.status == PipelineStatus::Succeeded, qPrintable(r.message));
        QCOMPARE(saved, 3);
    }

    // What a killed run left running (an assembler, a linker) keeps writing
    // into that run's temporary objects for a moment; a run started meanwhile
    // makes its objects under names of its own, so none of them gets a byte of
    // the straggler's.
    void stragglerOfAKilledRunTouchesNoObject()
    {
        Fixture f = h_.built();
        const QString obj = f.path("build/obj");
        for (const QString& name : objectFiles(f.path("build")))
            QVERIFY(QFile::remove(obj + '/' + name));
        QStringList names;
        for (const QString& unit : f.units())
            names << '"' + unit + ".o.new\"";
        QProcess straggler;
        straggler.setWorkingDirectory(obj);
        straggler.start("sh", {"-c", "while [ ! -e ../stop ]; do for f in " + names.join(' ')
                                         + "; do printf STRAGGLER >> \"$f\"; done; done"});
        QVERIFY(straggler.waitForStarted());
        const PipelineResult r = h_.rebuild(f);
        QVERIFY(writeFile(f.path("build/stop"), ""));
        QVERIFY(straggler.waitForFinished(10000));
        QVERIFY2(r.status == PipelineStatus::Succeeded, qPrintable(r.message));
        QCOMPARE(r.compiled, f.units().size());
        for (const QString& unit : f.units())
            QVERIFY2(!readFile(obj + '/' + unit + ".o").contains("STRAGGLER"), qPrintable(unit));
    }

    // An object whose temporary cannot be moved into place fails the step, and
    // its new key is never recorded.
    void objectThatCannotBePlaced()
    {
        Fixture f(h_.disc);
        QVERIFY(QDir().mkpath(f.path("build/obj/module.02.c.o")));
        QVERIFY(writeFile(f.path("build/obj/module.02.c.o/occupé"), "x"));
        const PipelineResult r = h_.decompile(f);
        QCOMPARE(r.status, PipelineStatus::Failed);
        QCOMPARE(r.message, QStringLiteral("impossible de placer %1").arg(f.path("build/obj/module.02.c.o")));
        const QJsonObject unitsJson = f.unitsJson();
        QVERIFY(!unitsJson.contains("module.02.c"));
        QCOMPARE(unitsJson.size(), f.units().size() - 1);
        QVERIFY(!f.step("compile").value("done").toBool());

        // Once the way is clear the next run compiles that unit alone.
        QVERIFY(QDir(f.path("build/obj/module.02.c.o")).removeRecursively());
        const PipelineResult again = h_.decompile(f);
        QVERIFY2(again.status == PipelineStatus::Succeeded, qPrintable(again.message));
        QCOMPARE(again.compiled, 1);
    }

    void compileRefusals()
    {
        Fixture f = h_.built();

        QVERIFY(QFile::remove(f.path("source/vu1.07.c")));
        PipelineResult r = h_.rebuild(f);
        QCOMPARE(r.status, PipelineStatus::Failed);
        QCOMPARE(r.message, QStringLiteral("source manquante : %1").arg(f.path("source/vu1.07.c")));

        ToolSet longInclude = h_.tools;
        longInclude.engineInclude = QString(1100, QLatin1Char('i'));
        QVERIFY(QFile::remove(f.path("build/obj/module.c.o")));
        QVERIFY(writeFile(f.path("source/vu1.07.c"), "int x;\n"));
        BuildPipeline pipeline(&f.library, f.id, longInclude, h_.options);
        r = pipeline.build(false, {}, nullptr);
        QCOMPARE(r.status, PipelineStatus::Failed);
        QCOMPARE(r.message, QStringLiteral("arguments du compilateur trop longs pour module.c"));
        QCOMPARE(runTemporaries(f.path("build/obj")), QStringList());
    }

    void checkEnvironment()
    {
        Fixture f(h_.disc);
        WrappedTools wrapped(h_.tools, QString(), QStringLiteral("env > \"$(dirname \"$0\")/check.env\""));
        const QString linkEnv = wrapped.dir.filePath("link.env");
        wrapped.write("cc", QStringLiteral("case \" $* \" in *\" -shared \"*) env > \"%1\";; esac\nexec %2 \"$@\"")
                                .arg(linkEnv, h_.tools.compilerCommand.join(' ')));
        wrapped.tools.compilerCommand = QStringList{wrapped.dir.filePath("cc")};
        EnvGuard unset("PS2_RUNNER_GAMELIB", nullptr);
        QVERIFY(h_.decompile(f, wrapped.tools).status == PipelineStatus::Succeeded);
        const QString check = QString::fromUtf8(readFile(wrapped.dir.filePath("check.env")));
        // The library being checked is the run's own temporary.
        const QRegularExpression checked("\nPS2_RUNNER_GAMELIB=" + QRegularExpression::escape(f.path("build/game.dll."))
                                         + "[0-9]+-[0-9a-f]{8}\\.new\n");
        QVERIFY2(checked.match(check).hasMatch(), qPrintable(check));
        QVERIFY(check.contains("\nZIG_GLOBAL_CACHE_DIR=" + f.root + "/Library/Cache/zig\n"));
        QVERIFY(check.contains("\nZIG_LOCAL_CACHE_DIR=" + f.root + "/Library/Cache/zig\n"));
        const QString link = QString::fromUtf8(readFile(linkEnv));
        QVERIFY(link.contains("ZIG_GLOBAL_CACHE_DIR="));
        QVERIFY(!link.contains("PS2_RUNNER_GAMELIB"));
    }

    // A library the runner rejects never replaces the one in place.
    void rejectedLibrary_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("check fails") << QByteArray("PS2_KINDRA_CHECK_FAIL") << QByteArray("exit:1")
                                     << QStringLiteral("vérification de game.dll : échec (code 1)");
        QTest::newRow("symbol unresolved") << QByteArray("PS2_MORVEK_FAIL") << QByteArray("unresolved")
                                           << QStringLiteral("vérification de game.dll : échec (code 1)");
        QTest::newRow("check crashes") << QByteArray("PS2_KINDRA_CHECK_FAIL") << QByteArray("crash")
                                       << QStringLiteral("vérification de game.dll : échec (code -1)");
    }

    void rejectedLibrary()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, message);
        Fixture f = h_.built();
        const QByteArray accepted = readFile(f.path("build/game.dll"));
        // As after a link that did not get through: build.json describes another set of units.
        QJsonObject described = readJsonObject(f.path("build/build.json")).value_or(QJsonObject());
        described.insert("units", "autre");
        QVERIFY(writeJsonObject(f.path("build/build.json"), described));
        const QByteArray build = readFile(f.path("build/build.json"));
        QVERIFY(f.forget("translate"));
        PipelineResult r;
        {
            EnvGuard guard(variable.constData(), value.constData());
            r = h_.decompile(f);
        }
        QCOMPARE(r.status, PipelineStatus::Failed);
        QVERIFY2(r.message.startsWith(message), qPrintable(r.message));
        QCOMPARE(readFile(f.path("build/game.dll")), accepted);
        QCOMPARE(runTemporaries(f.path("build")).size(), 1);
        QCOMPARE(readFile(f.path("build/build.json")), build);
        QVERIFY(!f.step("final").value("finished").toString().isEmpty()); // the old record stays

        // The next run links again and clears the rejected temporary away. The
        // same units give the same bytes: the library replaced is no earlier
        // one, and is not kept beside it.
        QVERIFY(f.forget("translate"));
        const PipelineResult again = h_.decompile(f);
        QVERIFY2(again.status == PipelineStatus::Succeeded, qPrintable(again.message));
        QCOMPARE(runTemporaries(f.path("build")), QStringList());
        QCOMPARE(readFile(f.path("build/game.dll")), accepted);
        QVERIFY(!QFileInfo::exists(f.path("build/game.dll.prev")));
    }

    // A checked library meets a way out that is blocked: when the old one
    // cannot be moved aside it stays, with the new one left as its temporary; when
    // build.json cannot be written the new one is in place and the step fails.
    void swapAndStampFailures_data()
    {
        QTest::addColumn<QString>("blocked"); // made a non-empty folder
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("old library cannot go aside")
            << "build/game.dll.prev" << QStringLiteral("impossible de remplacer %1") << false;
        QTest::newRow("build.json cannot be written") << "build/build.json" << QString() << true;
    }

    void swapAndStampFailures()
    {
        QFETCH(QString, blocked);
        QFETCH(QString, message);
        QFETCH(bool, replaced);
        Fixture f = h_.built();
        // Marks the library in place, so that a replacement shows.
        QVERIFY(writeFile(f.path("build/game.dll"), readFile(f.path("build/game.dll")) + "ancienne"));
        const QByteArray old = readFile(f.path("build/game.dll"));
        // A build.json that describes other units asks for a link.
        QJsonObject described = readJsonObject(f.path("build/build.json")).value_or(QJsonObject());
        described.insert("units", "autre");
        QVERIFY(writeJsonObject(f.path("build/build.json"), described));
        QVERIFY(QFile::remove(f.path(blocked)) || !QFileInfo::exists(f.path(blocked)));
        QVERIFY(QDir().mkpath(f.path(blocked)));
        QVERIFY(writeFile(f.path(blocked) + "/occupé", "x"));

        const PipelineResult r = h_.decompile(f);
        QCOMPARE(r.status, PipelineStatus::Failed);
        if (!message.isEmpty())
            QCOMPARE(r.message, message.arg(f.path("build/game.dll")));
        else
            QVERIFY(!r.message.isEmpty());
        QVERIFY(QFileInfo(f.path("build/game.dll")).isFile());
        if (replaced) {
            QVERIFY(readFile(f.path("build/game.dll")) != old);
            QCOMPARE(readFile(f.path("build/game.dll.prev")), old);
            QCOMPARE(runTemporaries(f.path("build")), QStringList());
        } else {
            QCOMPARE(readFile(f.path("build/game.dll")), old);
            QCOMPARE(runTemporaries(f.path("build")).size(), 1);
        }
    }

    void finalStepNeedsTheGameFiles_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("message");
        QTest::newRow("extraction manifest") << QStringLiteral("extracted/manifest.json")
                                             << QStringLiteral("extraction incomplète : extracted/manifest.json absent");
        QTest::newRow("image") << QStringLiteral("source/image.bin")
                               << QStringLiteral("fichier nécessaire au jeu absent : source/image.bin");
        QTest::newRow("report") << QStringLiteral("source/recomp.json")
                                << QStringLiteral("fichier nécessaire au jeu absent : source/recomp.json");
    }

    // Checked before any command, even when nothing is to be linked; a
    // decompilation then does the step that made the file again.
    void finalStepNeedsTheGameFiles()
    {
        QFETCH(QString, removed);
        QFETCH(QString, message);
        Fixture f = h_.built();
        const QDateTime linked = QFileInfo(f.path("build/game.dll")).lastModified();
        QVERIFY(QFile::remove(f.path(removed)));
        const PipelineResult r = h_.rebuild(f);
        QCOMPARE(r.status, PipelineStatus::Failed);
        QCOMPARE(r.message, message);
        QCOMPARE(QFileInfo(f.path("build/game.dll")).lastModified(), linked);
        QVERIFY(!runLogTexts(f.path("logs/build.log")).join('\n').contains("--check-lib"));

        const PipelineResult again = h_.decompile(f);
        QVERIFY2(again.status == PipelineStatus::Succeeded, qPrintable(again.message));
        QVERIFY(QFileInfo::exists(f.path(removed)));
    }

    // Each command stopped by the cancel flag: nothing is recorded, the
    // library in place stays, the temporary folder of the translators goes.
    void cancelDuringACommand_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("translators") << 5 << QByteArray("PS2_MORVEK_FAIL") << QByteArray("hang");
        QTest::newRow("compilers") << 6 << QByteArray() << QByteArray();
        QTest::newRow("check") << 7 << QByteArray("PS2_KINDRA_CHECK_FAIL") << QByteArray("hang");
    }

    void cancelDuringACommand()
    {
        QFETCH(int, step);
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        Fixture f(h_.disc);
        std::atomic_bool cancel{false};
        PipelineResult r;
        {
            EnvGuard guard(variable.isEmpty() ? "QVRL_UNUSED" : variable.constData(),
                           value.isEmpty() ? nullptr : value.constData());
            // Raised while the step's commands run: after the first translator or
            // the first unit, or once the check has started.
            r = h_.decompile(f, h_.tools, &cancel, [&](const PipelineProgress& p) {
                if (p.step == step && (p.filesDone >= 1 || p.detail.startsWith("ps2-kindra")))
                    cancel = true;
            });
        }
        QCOMPARE(r.status, PipelineStatus::Cancelled);
        QCOMPARE(f.reports.last().step, step);
        QVERIFY(!f.step(DecompilePipeline::stepKey(step - 1)).value("done").toBool());
        QVERIFY(!QFileInfo::exists(f.temporary()));
        QVERIFY(!QFileInfo::exists(f.path("build/game.dll")));
        if (step == 6)
            QVERIFY(f.unitsJson().size() >= 1);

        const PipelineResult again = h_.decompile(f);
        QVERIFY2(again.status == PipelineStatus::Succeeded, qPrintable(again.message));
        QCOMPARE(again.compiled + again.reused, f.units().size());
    }
};

QTEST_GUILESS_MAIN(TestBuildSteps)
#include "tst_buildsteps.moc"
