// The whole rebuild with the real steps, the stand-in translators and game
// runner and this machine's C compiler: a disc image made here is inspected,
// registered and decompiled into a game.dll that the runner accepts; then the
// incremental rebuilds, a cancel at each step, and a decompilation killed in
// the middle of its compile step, each followed by a run that completes.
#include "core/jsonfile.h"
#include "core/library.h"
#include "core/logger.h"
#include "disc/sha256file.h"
#include "pipeline/decompilepipeline.h"
#include "support/buildsteps.h"
#include "support/bytes.h"
#include "support/childprocess.h"
#include "support/files.h"
#include "support/killpoint.h"
#include "support/ps2disc.h"
#include "support/scratchmount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qvrl;
using testsupport::BuildFixture;
using testsupport::readFile;
using testsupport::treeBelow;
using testsupport::writeFile;

namespace {

// Whether any process still running names this path on its command line.
bool processMentions(const QString& path)
{
    const QByteArray needle = QFile::encodeName(path);
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toLongLong() <= 0 || pid.toLongLong() == QCoreApplication::applicationPid())
            continue;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0 || close + 2 >= stat.size() || stat.at(close + 2) == 'Z')
            continue;
        if (readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(needle))
            return true;
    }
    return false;
}

// What a run leaves in a data root, to compare two: every name, the bytes of
// every file of the workspace that holds no time, and the records without
// their times and without the counts of one run's own work.
struct Outcome {
    QStringList names;
    QStringList digests; // "<path> <sha256>"
    QStringList records; // "<file or step> <compact JSON>"
};

Outcome outcomeOf(const BuildFixture& p)
{
    Outcome o;
    o.names = treeBelow(p.root);
    const QStringList withTimes{"manifest.json", "metadata.json", "build/build.json", "build/units.json"};
    for (const QString& name : treeBelow(p.workspace)) {
        const QString path = p.path(name);
        if (QFileInfo(path).isFile() && !withTimes.contains(name) && !name.startsWith(QLatin1String("logs/")))
            o.digests << name + ' ' + testsupport::hexOf(readFile(path));
    }
    const auto compact = [](const QJsonObject& object) {
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    };
    const QJsonObject steps = p.manifest().value("steps").toObject();
    for (const QString& key : steps.keys()) {
        QJsonObject record = steps.value(key).toObject();
        for (const char* perRun : {"finished", "seconds", "compiled", "reused"})
            record.remove(QLatin1String(perRun));
        o.records << key + ' ' + compact(record);
    }
    QJsonObject project = readJsonObject(p.path("metadata.json")).value_or(QJsonObject());
    for (const char* time : {"added", "updated"})
        project.remove(QLatin1String(time));
    o.records << "metadata.json " + compact(project);
    QJsonObject build = readJsonObject(p.path("build/build.json")).value_or(QJsonObject());
    build.remove("built");
    o.records << "build.json " + compact(build);
    const QJsonObject units = readJsonObject(p.path("build/units.json")).value_or(QJsonObject());
    for (const QString& unit : units.keys())
        o.records << "units.json " + unit + ' ' + units.value(unit).toObject().value("key").toString();
    return o;
}

// The names, bytes and records of two runs' outcomes, each compared apart so
// that a failure shows the first that differs.
void compareOutcomes(const Outcome& got, const Outcome& expected)
{
    QCOMPARE(got.names, expected.names);
    QCOMPARE(got.digests, expected.digests);
    QCOMPARE(got.records, expected.records);
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<BuildFixture> cleanRun_; // one uninterrupted decompilation, made once

    // A disc of three hashing chunks (/DATA/D3/F003.BIN in the first, then
    // /DATA/BIG.BIN), another disc to put in its place, and one uninterrupted
    // decompilation of the first, made once.
    QString bigDisc_;
    QByteArray bigBytes_;
    QByteArray otherBytes_;
    qint64 f003Offset_ = 0;
    qint64 bigEnd_ = 0; // just past /DATA/BIG.BIN's bytes in the image
    std::unique_ptr<BuildFixture> cleanBig_;

    QTemporaryDir work_;
    QTemporaryDir logDir_;
    QString disc_;
    ToolSet tools_;
    PipelineOptions options_;

    PipelineResult decompile(BuildFixture& p, const std::atomic_bool* cancel = nullptr,
                             std::function<void(const PipelineProgress&)> also = {})
    {
        p.reports.clear();
        DecompilePipeline pipeline(&p.library, p.id, tools_, options_);
        return pipeline.decompile(
            [&p, also](const PipelineProgress& report) {
                p.reports << report;
                if (also)
                    also(report);
            },
            cancel);
    }

    // Whatever a row does to the big disc's image, the next one starts from
    // the right image, dated as one copied long ago (so that a write surely
    // shows).
    // Dated so when made, put back and dated so again when it goes.
    struct BigDiscPutBack {
        const QString& path;
        const QByteArray& bytes;
        bool dated = testsupport::backdate(path);
        ~BigDiscPutBack() { testsupport::replaceByRename(path, bytes) && testsupport::backdate(path); }
    };

    // A row over the big disc: its image put back when the row ends, what
    // the uninterrupted decompilation of it left, and a fresh project of it.
    struct BigDiscRow {
        explicit BigDiscRow(TestEndToEnd& test)
            : putBack{test.bigDisc_, test.bigBytes_},
              clean(test.cleanBigOutcome()),
              p(BuildFixture::Inspected(), test.bigDisc_),
              project(*p.library.findById(p.id))
        {
        }
        BigDiscPutBack putBack;
        std::optional<Outcome> clean;
        BuildFixture p;
        Project project;
    };

    // What the uninterrupted decompilation of the big disc left, that run
    // made at the first call; none (its reason shown) when it failed.
    std::optional<Outcome> cleanBigOutcome()
    {
        if (!cleanBig_) {
            auto run = std::make_unique<BuildFixture>(BuildFixture::Inspected(), bigDisc_);
            const PipelineResult r = decompile(*run);
            if (r.status != PipelineStatus::Succeeded) {
                qWarning("%s", qPrintable(r.message));
                return std::nullopt;
            }
            cleanBig_ = std::move(run);
        }
        return outcomeOf(*cleanBig_);
    }

    // The game runner's own verdict on a library.
    bool runnerAccepts(const QString& library)
    {
        QProcess check;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PS2_RUNNER_GAMELIB"), library);
        check.setProcessEnvironment(env);
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(tools_.runnerPath(), {QStringLiteral("--check-lib")});
        if (!check.waitForFinished(30000))
            return false;
        if (check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0)
            qWarning("--check-lib: %s", check.readAll().constData());
        return check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
    }

    // Runs the decompilation in a process of its own, with TMPDIR set to tmp;
    // killAfterMs >= 0 kills it (SIGKILL) after that long if it still runs.
    // The exit code, -1 when it was killed.
    int runChild(const BuildFixture& p, const QString& tmp, int killAfterMs)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp);
        return testsupport::runOrKill(QStringLiteral(QVRL_DECOMPILE_CHILD_HELPER), {p.root, p.id, QStringLiteral("3")},
                                      killAfterMs, env);
    }

    // Until no process names the workspace any more (what a kill left running).
    static bool stragglersGone(const QString& workspace)
    {
        QElapsedTimer waited;
        waited.start();
        while (processMentions(workspace) && waited.elapsed() < 10000)
            QThread::msleep(20);
        return !processMentions(workspace);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Logger::instance().open(logDir_.path(), 5 * 1024 * 1024));
        QString error;
        tools_ = ToolSet::discover(QStringLiteral(QVRL_LAUNCHER_DIR), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        disc_ = work_.filePath(QStringLiteral("jeu.iso"));
        testsupport::Ps2Disc disc;
        disc.extraFiles.append(testsupport::TreeFile{QStringLiteral("DATA/SOUND.BIN"), QByteArray(70000, 's')});
        QVRL_SKIP_WITHOUT_MIPS_COMPILER();
        QVERIFY2(testsupport::makePs2Disc(disc_, disc, &error), qPrintable(error));
        options_.jobs = 4;
        options_.lowPriority = false;

        testsupport::Ps2Disc big;
        big.extraFiles.append(testsupport::TreeFile{QStringLiteral("DATA/D3/F003.BIN"), QByteArray(30000, 'f')});
        big.extraFiles.append(testsupport::TreeFile{QStringLiteral("DATA/BIG.BIN"), QByteArray(9 << 20, 'b')});
        testsupport::IsoImage image;
        QVERIFY2(testsupport::buildPs2Disc(big, image, &error), qPrintable(error));
        bigBytes_ = image.bytes();
        f003Offset_ = qint64(image.extentOf("/DATA/D3/F003.BIN")) * 2048;
        bigEnd_ = qint64(image.extentOf("/DATA/BIG.BIN")) * 2048 + (9 << 20);
        QVERIFY(f003Offset_ + 30000 < qvrl::kHashChunkSize && bigEnd_ > 2 * qvrl::kHashChunkSize);
        testsupport::Ps2Disc other;
        other.volumeId = "AUTRE";
        other.extraFiles.append(testsupport::TreeFile{QStringLiteral("DATA/AUTRE.BIN"), QByteArray(50000, 'a')});
        testsupport::IsoImage otherImage;
        QVERIFY2(testsupport::buildPs2Disc(other, otherImage, &error), qPrintable(error));
        otherBytes_ = otherImage.bytes();
        bigDisc_ = work_.filePath(QStringLiteral("grand jeu.iso"));
        QVERIFY(writeFile(bigDisc_, bigBytes_));
    }

    void decompileThenRebuild()
    {
        BuildFixture p(BuildFixture::Inspected(), disc_);
        const PipelineResult first = decompile(p);
        QVERIFY2(first.status == PipelineStatus::Succeeded, qPrintable(first.message));
        QCOMPARE(p.state(), ProjectState::Decompiled);
        const QJsonObject steps = p.manifest().value("steps").toObject();
        QCOMPARE(steps.keys(), (QStringList{"analysis", "compile", "extract", "filesystem", "final", "translate"}));
        for (const QString& key : steps.keys())
            QVERIFY2(steps.value(key).toObject().value("done").toBool(), qPrintable(key));
        QCOMPARE(readFile(p.path("extracted/files/DATA/SOUND.BIN")), QByteArray(70000, 's'));
        QVERIFY(QFileInfo::exists(p.path("reports/analysis.json")));
        const int units = p.units().size();
        QVERIFY(units > 0);
        QCOMPARE(first.compiled, units);
        QVERIFY(runnerAccepts(p.path("build/game.dll")));

        // Again: the image and its listing are looked at again, steps 3 to 5 are
        // passed over, nothing is compiled or linked.
        const QDateTime linked = QFileInfo(p.path("build/game.dll")).lastModified();
        const PipelineResult second = decompile(p);
        QVERIFY2(second.status == PipelineStatus::Succeeded, qPrintable(second.message));
        for (int step = 1; step <= 7; ++step) {
            const bool skipped = std::any_of(p.reports.begin(), p.reports.end(), [&](const PipelineProgress& r) {
                return r.step == step && r.skipped && r.detail == QStringLiteral("déjà fait");
            });
            QCOMPARE(skipped, step >= 3 && step <= 5);
        }
        QCOMPARE(second.compiled, 0);
        QCOMPARE(second.reused, units);
        QCOMPARE(QFileInfo(p.path("build/game.dll")).lastModified(), linked);

        // One unit touched: a rebuild before playing compiles it alone and links again.
        const QString unit = p.units().at(units / 2);
        QByteArray source = readFile(p.path("source/" + unit));
        source.append("\n/* retouché */\nint qvrl_retouche = 1;\n"); // new code: another library
        QVERIFY(writeFile(p.path("source/" + unit), source));
        DecompilePipeline rebuild(&p.library, p.id, tools_, options_);
        const PipelineResult third = rebuild.build(true, {}, nullptr);
        QVERIFY2(third.status == PipelineStatus::Succeeded, qPrintable(third.message));
        QCOMPARE(third.compiled, 1);
        QCOMPARE(third.modifiedSources, QStringList{unit});
        QCOMPARE(third.message, QStringLiteral("Jeu prêt : 1 unité(s) recompilée(s), %1 réutilisée(s).").arg(units - 1));
        QVERIFY(QFileInfo::exists(p.path("build/game.dll.prev")));
        QVERIFY(QFileInfo(p.path("build/game.dll")).lastModified() >= linked);
        QVERIFY(runnerAccepts(p.path("build/game.dll")));

        // Files of recorded steps deleted: the rebuild cannot go on, and
        // decompiling again does those steps again instead of passing them over.
        QVERIFY(QFile::remove(p.path("extracted/manifest.json")));
        QVERIFY(QFile::remove(p.path("source/recomp.json")));
        DecompilePipeline blocked(&p.library, p.id, tools_, options_);
        QCOMPARE(blocked.build(false, {}, nullptr).message,
                 QStringLiteral("extraction incomplète : extracted/manifest.json absent"));
        const PipelineResult again = decompile(p);
        QVERIFY2(again.status == PipelineStatus::Succeeded, qPrintable(again.message));
        for (int step : {3, 5})
            QVERIFY(std::none_of(p.reports.begin(), p.reports.end(),
                                 [&](const PipelineProgress& r) { return r.step == step && r.skipped; }));
        QVERIFY(QFileInfo::exists(p.path("extracted/manifest.json")));
        QVERIFY(QFileInfo::exists(p.path("source/recomp.json")));
        QCOMPARE(again.warnings.size(), 1); // the previous source/ kept in the backups
        QVERIFY(runnerAccepts(p.path("build/game.dll")));
    }

    // Cancelled once inside each step in turn, each run resuming the last;
    // the run after them completes.
    void cancelAtEachStepThenComplete()
    {
        BuildFixture p(BuildFixture::Inspected(), disc_);
        for (int step = 1; step <= 7; ++step) {
            std::atomic_bool cancel{false};
            // In the translation and compile steps once a job is done, so that the
            // others are stopped and, for the compile step, some work is kept.
            const PipelineResult r = decompile(p, &cancel, [&](const PipelineProgress& report) {
                if (report.step == step && ((step != 5 && step != 6) || report.filesDone >= 1))
                    cancel = true;
            });
            QVERIFY2(r.status == PipelineStatus::Cancelled, qPrintable(QStringLiteral("étape %1 : %2").arg(step).arg(r.message)));
            QCOMPARE(r.message, QStringLiteral("Opération annulée. Le travail déjà fait est conservé et sera repris."));
            QVERIFY2(p.reports.last().step >= step, qPrintable(QString::number(step)));
            QCOMPARE(p.state(), ProjectState::Decompiling);
            QVERIFY(!QFileInfo::exists(p.root + "/Library/Temporary/translate-" + p.id));
        }
        const PipelineResult done = decompile(p);
        QVERIFY2(done.status == PipelineStatus::Succeeded, qPrintable(done.message));
        QCOMPARE(p.state(), ProjectState::Decompiled);
        QVERIFY(done.reused >= 1); // what the cancelled compile step finished
        QCOMPARE(done.compiled + done.reused, p.units().size());
        QVERIFY(runnerAccepts(p.path("build/game.dll")));
    }

    // Builds killed again and again at random instants, the next one started
    // at once while what the kill left may still run, then one left to finish:
    // the data folder then holds what a clean build leaves, the library is one
    // the runner accepts, and no compiler wrote into the system's temporary
    // folder.
    void killedAtRandomInstantsLeavesWhatACleanBuildLeaves()
    {
        // A decompiled project whose build folder is gone: every unit to
        // compile, the library to link.
        const auto decompiledWithoutBuild = [&](BuildFixture& p) {
            const PipelineResult done = decompile(p);
            QVERIFY2(done.status == PipelineStatus::Succeeded, qPrintable(done.message));
            QVERIFY(QDir(p.path("build")).removeRecursively());
        };
        QTemporaryDir systemTmp;
        BuildFixture clean(BuildFixture::Inspected(), disc_);
        decompiledWithoutBuild(clean);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(runChild(clean, systemTmp.path(), -1), 0);
        const int duration = int(timer.elapsed());
        // A library replaced once more keeps the one before it: not a leftover.
        const auto withoutPrevious = [](const QStringList& names) {
            QStringList kept;
            for (const QString& name : names) {
                if (!name.endsWith(QLatin1String("/build/game.dll.prev")))
                    kept << name;
            }
            return kept;
        };
        const QStringList expected = withoutPrevious(treeBelow(clean.root));

        BuildFixture p(BuildFixture::Inspected(), disc_);
        decompiledWithoutBuild(p);
        QRandomGenerator rng(20261219);
        int kills = 0;
        for (int round = 0; round < 40 && kills < 12; ++round) {
            const int code = runChild(p, systemTmp.path(), int(rng.bounded(20, std::max(40, duration / 2))));
            QVERIFY2(code == 0 || code == -1, qPrintable(QString::number(code)));
            if (code == 0) {
                // Finished before its kill: more work for the next ones.
                QVERIFY(stragglersGone(p.workspace));
                QVERIFY(QDir(p.path("build")).removeRecursively());
            }
            kills += code == -1;
        }
        QVERIFY2(kills >= 8, qPrintable(QString::number(kills)));
        QVERIFY2(stragglersGone(p.workspace), "a compiler outlived its killed build for 10 s");
        QCOMPARE(runChild(p, systemTmp.path(), -1), 0);

        QCOMPARE(p.id, clean.id); // one disc, one project id
        QCOMPARE(withoutPrevious(treeBelow(p.root)), expected);
        QVERIFY(runnerAccepts(p.path("build/game.dll")));
        QCOMPARE(testsupport::entryNames(systemTmp.path()), QStringList());
    }

    // A decompilation killed at a chosen instant of the translation's moves
    // into source/ or while build.json is saved, then completed by the next
    // run: the data folder holds what an uninterrupted run leaves, to the
    // byte and to the record (times and this run's own counts aside), with
    // nothing kept in the backups and no earlier library beside game.dll.
    void killedAtAChosenInstantEndsLikeACleanRun_data()
    {
        using testsupport::RenameKill;
        QTest::addColumn<int>("when");
        QTest::addColumn<QString>("destination");
        QTest::newRow("first file moved into source/") << int(RenameKill::After) << "/source/";
        QTest::newRow("half the files moved into source/") << int(RenameKill::After) << "/source/recomp.json";
        QTest::newRow("every file moved, translation not recorded") << int(RenameKill::After) << "/source/vu1.json";
        QTest::newRow("game.dll in place, build.json being saved") << int(RenameKill::Before) << "/build/build.json";
    }
    void killedAtAChosenInstantEndsLikeACleanRun()
    {
        QFETCH(int, when);
        QFETCH(QString, destination);
        if (!cleanRun_) {
            cleanRun_ = std::make_unique<BuildFixture>(BuildFixture::Inspected(), disc_);
            const PipelineResult r = decompile(*cleanRun_);
            QVERIFY2(r.status == PipelineStatus::Succeeded, qPrintable(r.message));
            QCOMPARE(r.warnings, QStringList());
        }
        const Outcome clean = outcomeOf(*cleanRun_);

        BuildFixture p(BuildFixture::Inspected(), disc_);
        const testsupport::RenameKill point{testsupport::RenameKill::When(when), 1, destination};
        const testsupport::ChildEnd end =
            testsupport::runKilledAtRename(QStringLiteral(QVRL_DECOMPILE_CHILD_HELPER), {p.root, p.id, "3"}, point);
        QVERIFY2(end.signal == SIGKILL, qPrintable(point.text() + ": never reached"));
        QVERIFY2(stragglersGone(p.workspace), "a translator or compiler outlived the killed run");
        const PipelineResult done = decompile(p);
        QVERIFY2(done.status == PipelineStatus::Succeeded, qPrintable(done.message));

        QCOMPARE(done.warnings, QStringList());
        QCOMPARE(testsupport::entryNames(p.root + "/Library/Backups"), QStringList());
        QVERIFY(!QFileInfo::exists(p.path("build/game.dll.prev")));
        compareOutcomes(outcomeOf(p), clean);
        QVERIFY(runnerAccepts(p.path("build/game.dll")));
    }

    // The disc image changed from outside at a chosen instant of a step that
    // reads it: another disc renamed over it, or bytes written into it in
    // place. The run fails with the "a changé" message, the new digest being
    // unknown, and keeps no record of that step or any after it; once the
    // right image is back, the next run ends as an uninterrupted one does,
    // to the byte and to the record.
    void imageChangedDuringARunThenPutBack_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("instant");
        QTest::addColumn<bool>("inPlace"); // else another disc renamed over it
        QTest::newRow("renamed over while step 1 hashes") << 1 << "hashing" << false;
        QTest::newRow("written in place where step 1 has hashed") << 1 << "hashing" << true;
        QTest::newRow("renamed over as the listing begins") << 2 << "start" << false;
        // Listed whole and reported, its record not saved yet.
        QTest::newRow("renamed over at the listing's report") << 2 << "N fichiers, M Mo" << false;
        QTest::newRow("renamed over during the extraction") << 3 << "/DATA/BIG.BIN" << false;
        QTest::newRow("written in place ahead of the extraction") << 3 << "/DATA/BIG.BIN" << true;
        QTest::newRow("renamed over before the analysis reads") << 4 << "ELF, modules IOP, archives AFS" << false;
        QTest::newRow("renamed over as the translation begins") << 5 << "start" << false;
        QTest::newRow("renamed over while the translators run") << 5 << "one translator done" << false;
    }
    void imageChangedDuringARunThenPutBack()
    {
        QFETCH(int, step);
        QFETCH(QString, instant);
        QFETCH(bool, inPlace);
        BigDiscRow row(*this);
        QVERIFY(row.putBack.dated && row.clean);
        BuildFixture& p = row.p;
        bool changed = false;
        const auto now = [&](const PipelineProgress& r) {
            if (r.step != step)
                return false;
            if (instant == "hashing")
                return r.bytesDone > 0 && r.bytesDone < r.bytesTotal;
            if (instant == "start")
                return true;
            if (instant == "one translator done")
                return r.filesDone == 1;
            if (instant == "N fichiers, M Mo")
                return QRegularExpression(QStringLiteral("^[0-9]+ fichiers, [0-9]+ Mo$")).match(r.detail).hasMatch();
            return r.detail == instant;
        };
        const PipelineResult failed = decompile(p, nullptr, [&](const PipelineProgress& r) {
            if (changed || !now(r))
                return;
            changed = true;
            // In place: in the part step 1 has hashed already, or in the part
            // of the file being extracted that is still to be read.
            const qint64 at = step == 1 ? f003Offset_ : bigEnd_ - 16;
            QVERIFY(inPlace ? testsupport::overwriteAt(bigDisc_, at, QByteArray("16 octets ecrits"))
                            : testsupport::replaceByRename(bigDisc_, otherBytes_));
        });
        QVERIFY2(changed, "the chosen instant never came");
        QCOMPARE(failed.status, PipelineStatus::Failed);
        QCOMPARE(failed.message, QStringLiteral("L'ISO %1 a changé depuis son ajout (SHA-256 inconnu au lieu de %2). "
                                                "Elle n'est pas utilisée : ajoutez-la comme nouveau projet si c'est voulu.")
                                     .arg(row.project.isoPath, row.project.sha256));
        QCOMPARE(p.reports.last().step, step);
        QCOMPARE(p.state(), ProjectState::Failed);
        // Only the steps before the one that saw the change are recorded.
        QStringList recorded = QStringList{"filesystem", "extract", "analysis"}.mid(0, std::max(0, step - 2));
        recorded.sort();
        QCOMPARE(p.manifest().value("steps").toObject().keys(), recorded);
        QVERIFY(!QFileInfo::exists(p.path("extracted/manifest.json")) || step > 3);
        QVERIFY(!QFileInfo::exists(p.path("reports/analysis.json")) || step > 4);

        QVERIFY(inPlace ? testsupport::overwriteAt(bigDisc_, 0, bigBytes_)
                        : testsupport::replaceByRename(bigDisc_, bigBytes_));
        const PipelineResult done = decompile(p);
        QVERIFY2(done.status == PipelineStatus::Succeeded, qPrintable(done.message));
        QCOMPARE(done.warnings, QStringList());
        compareOutcomes(outcomeOf(p), *row.clean);
    }

    // The disc image's status alone changed from outside while step 1
    // hashes it, or while the extraction writes /DATA/BIG.BIN: same file,
    // size and modification time. A change of mode (a permission fix, a
    // backup tool) leaves the bytes as they were: the image is hashed again,
    // shown as the verification shows it, and the run ends as an
    // uninterrupted one does, to the byte and to the record, having copied
    // every byte once (the part being written is kept). Bytes written in
    // place, in the part hashed or extracted already, with the modification
    // time set back change the digest: the run fails with that digest (while
    // step 1 hashes, its two readings disagree and a third gives the digest).
    void statusOfTheImageChangedDuringARun_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("bytesWritten"); // else its mode changed
        QTest::addColumn<int>("readings");      // of the whole image in that step, beyond a clean run's
        QTest::newRow("mode changed while step 1 hashes") << 1 << false << 1;
        QTest::newRow("bytes written while step 1 hashes, time set back") << 1 << true << 2;
        QTest::newRow("mode changed during the extraction") << 3 << false << 1;
        QTest::newRow("bytes written during the extraction, time set back") << 3 << true << 1;
    }
    void statusOfTheImageChangedDuringARun()
    {
        QFETCH(int, step);
        QFETCH(bool, bytesWritten);
        QFETCH(int, readings);
        BigDiscRow row(*this);
        QVERIFY(row.putBack.dated && row.clean);
        BuildFixture& p = row.p;
        const QByteArray native = QFile::encodeName(bigDisc_);
        struct stat before;
        QVERIFY(::stat(native.constData(), &before) == 0);
        const QByteArray patch("16 octets ecrits");
        QByteArray patched = bigBytes_;
        patched.replace(f003Offset_, patch.size(), patch);
        const auto change = [&] {
            if (!bytesWritten)
                return ::chmod(native.constData(), 0664) == 0;
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            return testsupport::overwriteAt(bigDisc_, f003Offset_, patch)
                   && ::utimensat(AT_FDCWD, native.constData(), times, 0) == 0;
        };
        const QString hashing = QStringLiteral("Empreinte SHA-256 de ") + QFileInfo(bigDisc_).fileName();
        bool changed = false;
        const PipelineResult result = decompile(p, nullptr, [&](const PipelineProgress& r) {
            const bool now = step == 1 ? r.detail == hashing && r.bytesDone > 0 && r.bytesDone < r.bytesTotal
                                       : r.detail == QLatin1String("/DATA/BIG.BIN");
            if (changed || r.step != step || !now)
                return;
            changed = true;
            // Far enough into the step for it to show a rate (a fifth of a
            // second), which the readings that follow must not take over.
            QThread::msleep(250);
            QVERIFY(testsupport::changeStatus(bigDisc_, change));
            struct stat st;
            QVERIFY(::stat(native.constData(), &st) == 0);
            QCOMPARE(st.st_size, before.st_size);
            QCOMPARE(st.st_mtim.tv_sec, before.st_mtim.tv_sec);
            QCOMPARE(st.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        });
        QVERIFY2(changed, "the chosen instant never came");
        // The bars never go back, the step's own as the whole run's, and from
        // the first reading of the image beyond the step's own (in the
        // verification, any after its first) the step shows no rate: its
        // time holds readings of bytes that are none of its own.
        double reached = 0;
        double stepReached = 0;
        int readingsEnded = 0;
        bool readAgain = false;
        for (const PipelineProgress& r : p.reports) {
            const QString where = QStringLiteral("step %1 \"%2\" at %3 of %4")
                                      .arg(r.step).arg(r.detail).arg(r.bytesDone).arg(r.bytesTotal);
            QVERIFY2(r.overallFraction >= reached,
                     qPrintable(where + QStringLiteral(": overall %1 after %2").arg(r.overallFraction).arg(reached)));
            reached = std::max(reached, r.overallFraction);
            if (r.step != step)
                continue;
            QVERIFY2(r.stepFraction >= stepReached,
                     qPrintable(where + QStringLiteral(": step %1 after %2").arg(r.stepFraction).arg(stepReached)));
            stepReached = std::max(stepReached, r.stepFraction);
            if (r.detail == hashing && (step > 1 || readingsEnded > 0))
                readAgain = true;
            if (readAgain)
                QVERIFY2(r.bytesPerSecond == 0.0, qPrintable(where + QStringLiteral(": %1 B/s").arg(r.bytesPerSecond)));
            if (r.detail == hashing && r.bytesDone == r.bytesTotal)
                ++readingsEnded;
        }
        QVERIFY(readAgain);

        if (bytesWritten) {
            QCOMPARE(result.status, PipelineStatus::Failed);
            QCOMPARE(result.message, QStringLiteral("L'ISO %1 a changé depuis son ajout (SHA-256 %2 au lieu de %3). "
                                                    "Elle n'est pas utilisée : ajoutez-la comme nouveau projet si c'est "
                                                    "voulu.")
                                         .arg(row.project.isoPath, testsupport::hexOf(patched), row.project.sha256));
        } else {
            QVERIFY2(result.status == PipelineStatus::Succeeded, qPrintable(result.message));
            QCOMPARE(result.warnings, QStringList());
        }
        // Read whole again in the step that saw the change: each reading
        // reports its first chunk once.
        const auto readingsOf = [&](const QList<PipelineProgress>& reports) {
            return int(std::count_if(reports.begin(), reports.end(), [&](const PipelineProgress& r) {
                return r.step == step && r.detail == hashing && r.bytesTotal == bigBytes_.size()
                       && r.bytesDone == kHashChunkSize;
            }));
        };
        QCOMPARE(readingsOf(p.reports), readingsOf(cleanBig_->reports) + readings);
        if (bytesWritten) {
            QCOMPARE(p.manifest().value("steps").toObject().keys(),
                     step == 3 ? QStringList{"filesystem"} : QStringList());
            QVERIFY(!QFileInfo::exists(p.path("extracted/manifest.json")));
            return;
        }
        // The bytes the extraction copied, its own reports only: each once.
        qint64 copied = 0;
        qint64 last = 0;
        for (const PipelineProgress& r : p.reports) {
            if (r.step != 3 || r.detail == hashing)
                continue;
            copied += std::max<qint64>(0, r.bytesDone - last);
            last = r.bytesDone;
        }
        QCOMPARE(copied, p.step(QStringLiteral("filesystem")).value("bytes").toInteger());
        // And the step shows its own progress again, as it ends in a clean run.
        const auto lastOfTheStep = [](const QList<PipelineProgress>& reports) {
            const auto it = std::find_if(reports.rbegin(), reports.rend(), [](const PipelineProgress& r) { return r.step == 3; });
            return it == reports.rend() ? QStringList()
                                        : QStringList{it->detail, QString::number(it->bytesDone),
                                                      QString::number(it->filesDone), QString::number(it->stepFraction)};
        };
        QCOMPARE(lastOfTheStep(p.reports), lastOfTheStep(cleanBig_->reports));
        compareOutcomes(outcomeOf(p), *row.clean);
    }

    // The disc image's mode changed again during every reading of it, as a
    // backup or indexing tool may keep doing, while step 1 hashes it or once
    // the extraction has seen it change: its bytes never change. The readings
    // stay three, the run ends in that step with the text that says so and
    // when to start again, never as a disc changed since it was added; once
    // nothing touches it, the next run ends as an uninterrupted one does.
    void statusOfTheImageKeepsChanging_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("while step 1 hashes") << 1;
        QTest::newRow("once the extraction saw it change") << 3;
    }
    void statusOfTheImageKeepsChanging()
    {
        QFETCH(int, step);
        BigDiscRow row(*this);
        QVERIFY(row.putBack.dated && row.clean);
        BuildFixture& p = row.p;
        const QByteArray native = QFile::encodeName(bigDisc_);
        const auto chmodIt = [&] { return testsupport::changeStatus(bigDisc_, [&] { return ::chmod(native.constData(), 0664) == 0; }); };
        const QString hashing = QStringLiteral("Empreinte SHA-256 de ") + QFileInfo(bigDisc_).fileName();
        int changes = 0;
        const PipelineResult failed = decompile(p, nullptr, [&](const PipelineProgress& r) {
            if (r.step != step)
                return;
            // At the first chunk of every reading; in the extraction, first
            // as it copies /DATA/BIG.BIN, for the image to be read again.
            const bool now = (r.detail == hashing && r.bytesDone == kHashChunkSize)
                             || (step == 3 && changes == 0 && r.detail == QLatin1String("/DATA/BIG.BIN"));
            if (now) {
                ++changes;
                QVERIFY(chmodIt());
            }
        });
        QCOMPARE(failed.status, PipelineStatus::Failed);
        QCOMPARE(failed.message,
                 QStringLiteral("ISO modifiée sans cesse pendant sa lecture : %1\nSes droits, ses liens ou ses attributs "
                                "ont changé à chaque lecture (une sauvegarde ou une indexation ?) : son contenu n'a pas "
                                "pu être vérifié. Relancez quand plus aucun programme n'y touche.")
                     .arg(row.project.isoPath));
        QVERIFY(!failed.message.contains(QStringLiteral("depuis son ajout")));
        QVERIFY(!failed.message.contains(QStringLiteral("nouveau projet")));
        QCOMPARE(p.reports.last().step, step);
        const qint64 readings = std::count_if(p.reports.begin(), p.reports.end(), [&](const PipelineProgress& r) {
            return r.step == step && r.detail == hashing && r.bytesDone == kHashChunkSize;
        });
        QCOMPARE(readings, qint64(3));
        QCOMPARE(p.manifest().value("steps").toObject().keys(), step == 3 ? QStringList{"filesystem"} : QStringList());
        QVERIFY(!QFileInfo::exists(p.path("extracted/manifest.json")));
        QCOMPARE(p.state(), ProjectState::Failed);

        const PipelineResult done = decompile(p);
        QVERIFY2(done.status == PipelineStatus::Succeeded, qPrintable(done.message));
        QCOMPARE(done.warnings, QStringList());
        compareOutcomes(outcomeOf(p), *row.clean);
    }

    // A disk that fills to its last byte while the extraction writes: the run
    // fails with the system's reason. Once the room is made again, the next
    // run on the same volume, one that held a clean run with nothing to
    // spare, asks room only for what is still to be written, and ends as an
    // uninterrupted run does, to the byte and to the record.
    void fullDiskDuringTheExtractionThenRoomMade()
    {
        // A clean run with room to spare shows what the volume holds when
        // the listing checks the room, and how much the extraction writes.
        testsupport::ScratchMount roomy(qint64(640) << 20);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(roomy);
        BuildFixture clean(BuildFixture::Inspected(), bigDisc_, roomy.path() + QStringLiteral("/data"));
        qint64 usedAtTheCheck = -1;
        const PipelineResult cleanRun = decompile(clean, nullptr, [&](const PipelineProgress& r) {
            if (r.step == 2 && r.stepFraction == 1 && usedAtTheCheck < 0) {
                const QStorageInfo volume(roomy.path());
                usedAtTheCheck = volume.bytesTotal() - volume.bytesAvailable();
            }
        });
        QVERIFY2(cleanRun.status == PipelineStatus::Succeeded, qPrintable(cleanRun.message));
        QVERIFY(usedAtTheCheck > 0);
        const qint64 extracted = clean.step(QStringLiteral("filesystem")).value("bytes").toInteger();
        QVERIFY(extracted > 9 << 20);

        // A volume that holds the same clean run with a few pages to spare:
        // the room the check asks for (the extraction and 512 MiB) beyond
        // what is there at that instant.
        const qint64 page = ::sysconf(_SC_PAGESIZE);
        const qint64 size = (usedAtTheCheck + extracted + 536870912 + (qint64(256) << 10) + page - 1) / page * page;
        testsupport::ScratchMount disk(size);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);
        BuildFixture p(BuildFixture::Inspected(), bigDisc_, disk.path() + QStringLiteral("/data"));
        // Filled halfway through /DATA/BIG.BIN, a few blocks of it written.
        bool filled = false;
        const PipelineResult failed = decompile(p, nullptr, [&](const PipelineProgress& r) {
            if (filled || r.step != 3 || r.detail != QLatin1String("/DATA/BIG.BIN") || r.bytesDone < r.bytesTotal / 2)
                return;
            filled = true;
            QVERIFY(disk.fill());
        });
        QVERIFY2(filled, "the chosen instant never came");
        QCOMPARE(failed.status, PipelineStatus::Failed);
        QCOMPARE(failed.message, QStringLiteral("écriture de %1 impossible : No space left on device (disque plein ?)")
                                     .arg(p.path(QStringLiteral("extracted/files/DATA/BIG.BIN.part"))));
        QCOMPARE(p.manifest().value("steps").toObject().keys(), QStringList{"filesystem"});
        QVERIFY(QFileInfo(p.path(QStringLiteral("extracted/.journal"))).size() > 0);

        QVERIFY(disk.release());
        const PipelineResult done = decompile(p);
        QVERIFY2(done.status == PipelineStatus::Succeeded, qPrintable(done.message));
        QCOMPARE(done.warnings, QStringList());
        compareOutcomes(outcomeOf(p), outcomeOf(clean));
    }

    // A launcher killed while it compiles: its compilers go with it, and the
    // next run compiles only the units it had not finished.
    void killedDuringCompilation()
    {
        BuildFixture p(BuildFixture::Inspected(), disc_);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(QVRL_DECOMPILE_CHILD_HELPER), {p.root, p.id, QStringLiteral("2")});
        QVERIFY(child.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(p.path("build/units.json")) && child.state() == QProcess::Running
               && waited.elapsed() < 60000)
            QThread::msleep(2);
        QCOMPARE(child.state(), QProcess::Running);
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));

        waited.restart();
        while (processMentions(p.workspace) && waited.elapsed() < 5000)
            QThread::msleep(20);
        QVERIFY2(!processMentions(p.workspace), "a compiler outlived the killed launcher");
        QVERIFY(!p.manifest().value("steps").toObject().contains("compile"));
        const int kept = readJsonObject(p.path("build/units.json")).value_or(QJsonObject()).size();
        QVERIFY(kept >= 1);

        const PipelineResult done = decompile(p);
        QVERIFY2(done.status == PipelineStatus::Succeeded, qPrintable(done.message));
        QCOMPARE(done.reused, kept);
        QCOMPARE(done.compiled, p.units().size() - kept);
        QVERIFY(runnerAccepts(p.path("build/game.dll")));
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
