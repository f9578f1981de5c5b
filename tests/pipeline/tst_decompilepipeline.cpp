// The rebuild frame: its run context, the two run modes, resuming, failures,
// cancellation, the workspace manifest, the run logs and the project's state.
// The steps are scripted by a subclass, so only the frame is under test here.
#include "core/library.h"
#include "core/logger.h"
#include "pipeline/decompilepipeline.h"
#include "support/registereddisc.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <array>
#include <stdexcept>

using namespace qvrl;
using Ctx = DecompilePipeline::Ctx;

namespace {

// A digest of 64 lower-case hex digits, given to the registration and expected back as the
// manifest's "sha256". Its letter case matters: the row "digest in upper case" further down
// expects the same digits in capitals to be refused.
const QString kSha = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// A pipeline whose steps are the test's: by default each step begins, reports
// itself finished and (all but the verification) records itself.
class ScriptedPipeline : public DecompilePipeline {
public:
    using Step = std::function<bool(Ctx&)>;
    using DecompilePipeline::DecompilePipeline;

    // Empty functions by default, so a test sets only the indexes it cares about. Indexes start at
    // 0, whereas the step numbers in reports and logs start at 1: steps[3] is "étape 4/7".
    std::array<Step, kPipelineStepCount> steps;
    QList<int> ran;

    // Static and public so that a scripted step can do its own checks first and then finish as a
    // normal step would, by returning standardStep(ctx, index).
    static bool standardStep(Ctx& ctx, int index)
    {
        ctx.beginStep(index);
        ctx.setProgress(1, QStringLiteral("fini"));
        if (index == int(PipelineStep::Verify))
            return true;
        QJsonObject record{{QStringLiteral("mine"), index}};
        // What a later run looks for before it passes over these two steps.
        if (index == int(PipelineStep::Extract))
            layDownExtraction(ctx.workspace);
        if (index == int(PipelineStep::Translate))
            record.insert(QStringLiteral("sources"), layDownTranslation(ctx.workspace));
        QString error;
        // A record that cannot be written makes the step fail with the writer's text. Returning
        // true here would let the run go on with nothing on disk to resume from.
        if (!ctx.markStepDone(index, record, &error))
            return ctx.fail(error);
        return true;
    }

    // The file is left empty: opening it for writing creates it, and the resume tests show that
    // its presence is enough for the extraction to be passed over.
    static void layDownExtraction(const QString& workspace)
    {
        QDir().mkpath(workspace + QStringLiteral("/extracted"));
        QFile manifest(workspace + QStringLiteral("/extracted/manifest.json"));
        manifest.open(QIODevice::WriteOnly);
    }

    // The translator outputs of a record's "sources".
    static QJsonObject layDownTranslation(const QString& workspace)
    {
        QDir().mkpath(workspace + QStringLiteral("/source"));
        QJsonObject sources;
        for (const QString& name : {QStringLiteral("image.bin"), QStringLiteral("recomp.json"), QStringLiteral("a.c")}) {
            QFile file(workspace + QStringLiteral("/source/") + name);
            file.open(QIODevice::WriteOnly);
            sources.insert(name, QString());
        }
        return sources;
    }

    bool stepVerify(Ctx& ctx) override { return play(ctx, 0); }
    bool stepFilesystem(Ctx& ctx) override { return play(ctx, 1); }
    bool stepExtract(Ctx& ctx) override { return play(ctx, 2); }
    bool stepAnalyze(Ctx& ctx) override { return play(ctx, 3); }
    bool stepTranslate(Ctx& ctx) override { return play(ctx, 4); }
    bool stepCompile(Ctx& ctx) override { return play(ctx, 5); }
    bool stepFinal(Ctx& ctx) override { return play(ctx, 6); }

private:
    // The index is noted before the step runs, so a step that fails, cancels or throws still
    // appears in `ran`. The tests use this to see where a run stopped.
    bool play(Ctx& ctx, int index)
    {
        ran << index;
        return steps[index] ? steps[index](ctx) : standardStep(ctx, index);
    }
};

// A file that cannot be opened gives an empty list, as an empty file does, so tests that need to
// know whether a log exists ask QFile::exists() instead.
QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Lines end with a newline, so splitting "a\nb\n" gives "a", "b" and an empty piece. That last
    // piece alone is dropped; blank lines inside the file stay and are compared.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The texts of a run log, each line checked for its UTC time stamp.
QStringList runLogTexts(const QString& path)
{
    static const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ (.*)$"));
    QStringList texts;
    for (const QString& line : readLines(path)) {
        const QRegularExpressionMatch m = stamped.match(line);
        // "2020-01-01T00:00:00Z annulé" gives "annulé". A line without a valid stamp is not
        // dropped but marked, so the comparison in the calling test fails and shows the faulty
        // line.
        texts << (m.hasMatch() ? m.captured(1) : QStringLiteral("<sans heure> ") + line);
    }
    return texts;
}

// An absent file, invalid JSON and a top-level array all give an empty object. A test that expects
// a member to be there therefore fails on its own comparison, without a separate check of the
// read.
QJsonObject readObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// QVERIFY returns from this helper, not from its caller: after a failed open the test is marked as
// failed but its remaining lines still run. Fixture::setState() behaves the same way.
void writeObject(const QString& path, const QJsonObject& object)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
}

// The caller chooses "finished", so that a record put there beforehand can be told from one the
// run has just written with the current time.
QJsonObject doneRecord(const QString& finished)
{
    return QJsonObject{{QStringLiteral("done"), true}, {QStringLiteral("finished"), finished}, {QStringLiteral("seconds"), 1.5}};
}

// A data root with one registered project.
struct Fixture {
    QTemporaryDir dir;
    QString root = dir.path() + QStringLiteral("/data");
    Library library{root};
    QString id;
    QString workspace;
    QList<PipelineProgress> reports;

    // A setup that fails ends the whole program through qFatal, since no test could mean anything
    // without a registered project. After it, `id` and `workspace` are set and the workspace holds
    // a manifest bearing kSha.
    Fixture()
    {
        QString error;
        if (!library.load(&error))
            qFatal("library: %s", qPrintable(error));
        const RegisterResult registered = testsupport::registerPs2Disc(library, dir.path() + QStringLiteral("/jeu.iso"),
                                                                       QStringLiteral("SLES-12345"), kSha, 2048 * 32);
        if (!registered.project)
            qFatal("register: %s", qPrintable(registered.error));
        id = registered.project->id;
        workspace = registered.project->workspace;
    }

    QString manifestPath() const { return workspace + QStringLiteral("/manifest.json"); }
    QString decompileLog() const { return workspace + QStringLiteral("/logs/decompile.log"); }
    QString buildLog() const { return workspace + QStringLiteral("/logs/build.log"); }

    // Loads a second Library from disk, so the answer is what was really saved and not what
    // `library` holds in memory. If the project is not found the result is -1, which no test
    // expects.
    ProjectState state() const
    {
        Library fresh(root);
        fresh.load(nullptr);
        const std::optional<Project> project = fresh.findById(id);
        return project ? project->state : ProjectState(-1);
    }
    void setState(ProjectState state) { QVERIFY(library.setState(id, state, nullptr)); }

    // Records the three steps that a rebuild requires (or only some of them).
    void recordSteps(const QStringList& keys)
    {
        QJsonObject manifest = readObject(manifestPath());
        QJsonObject steps = manifest.value(QStringLiteral("steps")).toObject();
        for (const QString& key : keys) {
            QJsonObject record = doneRecord(QStringLiteral("2020-01-01T00:00:00Z"));
            if (key == QStringLiteral("extract"))
                ScriptedPipeline::layDownExtraction(workspace);
            if (key == QStringLiteral("translate"))
                record.insert(QStringLiteral("sources"), ScriptedPipeline::layDownTranslation(workspace));
            steps.insert(key, record);
        }
        manifest.insert(QStringLiteral("steps"), steps);
        writeObject(manifestPath(), manifest);
    }

    // The callback keeps a pointer to this fixture and stores a copy of every report in order of
    // arrival, so the fixture must outlive the run that uses it.
    PipelineProgressCallback collector()
    {
        return [this](const PipelineProgress& p) { reports << p; };
    }
};

// A context on its own, over a scratch workspace, for the context operations.
struct LooseCtx {
    QTemporaryDir dir;
    Ctx ctx;
    QList<PipelineProgress> reports;
    LooseCtx()
    {
        ctx.project.id = QStringLiteral("SLES-12345_0123456789ab");
        ctx.workspace = dir.path();
        ctx.progressCallback = [this](const PipelineProgress& p) { reports << p; };
        ctx.logFile = std::make_unique<QFile>(dir.filePath(QStringLiteral("run.log")));
        // The tests read this log through a second handle while this one is still open, so they
        // also depend on each line having reached the file by the time log(), warn() or fail()
        // returns.
        ctx.logFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
        ctx.totalTimer.start();
        ctx.stepTimer.start();
    }
    QStringList logTexts() { return runLogTexts(dir.filePath(QStringLiteral("run.log"))); }
};

} // namespace

// Each test builds its own Fixture or LooseCtx, so none depends on what another left in a
// workspace. What they share is the Logger singleton and its directory, which is why the launcher
// log is searched for lines and not compared as a whole.
class TestDecompilePipeline : public QObject {
    Q_OBJECT

    QTemporaryDir logDir_;

private slots:
    // Qt Test calls this once before the other slots. The logger must be open by then, since
    // logWarnFailCancel() reads launcher.log from this directory.
    void initTestCase()
    {
        QVERIFY(Logger::instance().open(logDir_.path(), 5 * 1024 * 1024));
    }

    void stepTableAndTimeStamps()
    {
        QCOMPARE(DecompilePipeline::stepNames(),
                 (QStringList{"Vérification de l'ISO", "Analyse du système de fichiers", "Extraction des données",
                              "Analyse des exécutables et des formats", "Traduction statique du code", "Compilation native",
                              "Vérification finale"}));
        // The keys are the member names under "steps" in manifests already on disk; changing one
        // would make older workspaces lose their record of that step. Indexes outside 0 to 6, such
        // as 7 and -1, give an empty key.
        QCOMPARE(DecompilePipeline::stepKey(0), QStringLiteral("verify"));
        QCOMPARE(DecompilePipeline::stepKey(6), QStringLiteral("final"));
        QVERIFY(DecompilePipeline::stepKey(7).isEmpty());
        QVERIFY(DecompilePipeline::stepKey(-1).isEmpty());
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(nowIsoUtc()).hasMatch());
    }

    // The expected values fix the weight of the steps. The first takes 0.04, and the first five
    // together 0.19. Half of step 6 adds 0.585 - 0.19 = 0.395, so the whole step weighs 0.79 and
    // ends at 0.98, which leaves 0.02 for step 7. Changing one weight means working these rows out
    // again.
    void overallFraction_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<double>("overall");
        QTest::newRow("start of step 1") << 0 << 0.0 << 0.0;
        QTest::newRow("end of step 1") << 0 << 1.0 << 0.04;
        QTest::newRow("half of step 3") << 2 << 0.5 << 0.11;
        QTest::newRow("end of step 5") << 4 << 1.0 << 0.19;
        QTest::newRow("start of step 6") << 5 << 0.0 << 0.19;
        QTest::newRow("half of step 6") << 5 << 0.5 << 0.585;
        QTest::newRow("end of step 7") << 6 << 1.0 << 1.0;
    }

    void overallFraction()
    {
        QFETCH(int, index);
        QFETCH(double, fraction);
        QFETCH(double, overall);
        LooseCtx loose;
        loose.ctx.beginStep(index);
        loose.ctx.setProgress(fraction);
        // Compared with a tolerance because sums of decimal weights are not exact in binary
        // floating point. The next check shows the shift from the index, counted from 0, to the
        // reported step, counted from 1.
        QVERIFY(qAbs(loose.reports.last().overallFraction - overall) < 1e-9);
        QCOMPARE(loose.reports.last().step, index + 1);
        QCOMPARE(loose.reports.last().stepCount, 7);
    }

    void progressRecord()
    {
        LooseCtx loose;
        Ctx& ctx = loose.ctx;
        ctx.beginStep(2);
        // beginStep() sends a report by itself, before any setProgress(), so a listener learns the
        // new step's name at once.
        QCOMPARE(loose.reports.size(), 1);
        QCOMPARE(loose.reports.last().stepName, QStringLiteral("Extraction des données"));
        QCOMPARE(loose.logTexts().last(), QStringLiteral("étape 3/7 : Extraction des données"));

        // Fractions are clamped to the range 0 to 1: 2.5 is reported as 1.0, and -1 further down
        // as 0.0. A step may thus pass a rough estimate without pushing the overall value past its
        // own share.
        ctx.setProgress(2.5, QStringLiteral("fichier A"));
        QCOMPARE(loose.reports.last().stepFraction, 1.0);
        QCOMPARE(loose.reports.last().detail, QStringLiteral("fichier A"));
        ctx.setProgress(-1);
        QCOMPARE(loose.reports.last().stepFraction, 0.0);
        QCOMPARE(loose.reports.last().detail, QStringLiteral("fichier A")); // a null detail keeps it
        ctx.setProgress(0.5, QStringLiteral(""));
        QCOMPARE(loose.reports.last().detail, QString()); // an empty one empties it

        // Gives the counters and the flag values other than their defaults, so that the checks
        // after beginStep(3) prove a reset. The warning count is the exception and must carry
        // over.
        ctx.progress.bytesDone = 1000;
        ctx.progress.filesDone = 3;
        ctx.progress.skipped = true;
        ctx.warn(QStringLiteral("prudence"));
        ctx.beginStep(3);
        // A reference into the list, valid until another report is appended. Nothing is appended
        // while it is used: the callback is removed before the next setProgress().
        const PipelineProgress& p = loose.reports.last();
        QCOMPARE(p.step, 4);
        QCOMPARE(p.bytesDone, 0);
        QCOMPARE(p.filesDone, 0);
        QCOMPARE(p.stepFraction, 0.0);
        QVERIFY(p.detail.isEmpty());
        QVERIFY(!p.skipped);
        QCOMPARE(p.warnings, 1); // counted for the whole run

        // Nothing breaks without a callback.
        ctx.progressCallback = nullptr;
        ctx.setProgress(0.3);
        QCOMPARE(ctx.progress.stepFraction, 0.3);
    }

    void throughputWaitsForTheStepToRun()
    {
        LooseCtx loose;
        Ctx& ctx = loose.ctx;
        ctx.beginStep(2);
        // The steps write the counters straight into ctx.progress; emitProgress() then derives the
        // rate and sends the report. Just after the step has begun the rate is held at 0, as a
        // division by a few milliseconds would give a meaningless peak.
        ctx.progress.bytesDone = 50'000'000;
        ctx.emitProgress();
        QCOMPARE(loose.reports.last().bytesPerSecond, 0.0);
        QThread::msleep(260);
        ctx.emitProgress();
        const double rate = loose.reports.last().bytesPerSecond;
        // The rate is bytes * 1000 / milliseconds. The bounds accept a measured time from 201 ms
        // to just under 2000 ms, that is from about 248.8 million down to 25 million bytes per
        // second. After exactly 260 ms it would be about 192.3 million. The wide lower bound
        // leaves room for a slow machine.
        QVERIFY2(rate > 50'000'000 * 1000.0 / 2000 && rate <= 50'000'000 * 1000.0 / 201, qPrintable(QString::number(rate)));
        QVERIFY(loose.reports.last().elapsedMs >= 260);
        // With no bytes the rate must return to 0; the figure of the previous report must not
        // linger.
        ctx.progress.bytesDone = 0;
        ctx.emitProgress();
        QCOMPARE(loose.reports.last().bytesPerSecond, 0.0);
    }

    void logWarnFailCancel()
    {
        LooseCtx loose;
        Ctx& ctx = loose.ctx;
        // The text holds a "%1" on purpose: it has to reach both logs unchanged, which would not
        // be so if the message were itself used as a format for arg().
        ctx.log(QStringLiteral("bonjour %1"));
        ctx.warn(QStringLiteral("un avertissement"));
        ctx.warn(QStringLiteral("un autre"));
        QCOMPARE(ctx.result.warnings, (QStringList{"un avertissement", "un autre"}));
        QCOMPARE(ctx.progress.warnings, 2);
        QVERIFY(loose.reports.isEmpty()); // a warning does not emit

        // fail() and cancelled() both return false, so a step can set the outcome and stop in one
        // statement: "return ctx.fail(...)". Note that cancelled() is an action, not a question;
        // cancelRequested() is the question. Calling it after fail() replaces the status and the
        // message.
        QVERIFY(!ctx.fail(QStringLiteral("ça casse")));
        QCOMPARE(ctx.result.status, PipelineStatus::Failed);
        QCOMPARE(ctx.result.message, QStringLiteral("ça casse"));
        QVERIFY(!ctx.cancelled());
        QCOMPARE(ctx.result.status, PipelineStatus::Cancelled);
        QCOMPARE(ctx.result.message, QStringLiteral("Opération annulée. Le travail déjà fait est conservé et sera repris."));

        QCOMPARE(loose.logTexts(), (QStringList{"bonjour %1", "AVERTISSEMENT un avertissement", "AVERTISSEMENT un autre",
                                                "ÉCHEC : ça casse", "annulé"}));
        const QString launcherLog = QString::fromUtf8([&] {
            QFile f(logDir_.filePath(QStringLiteral("launcher.log")));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }());
        // The same events also go to the launcher log, there with the project id in front. The
        // "AVERTISSEMENT" prefix belongs to the run log; here the level in brackets plays that
        // part.
        QVERIFY(launcherLog.contains(QStringLiteral("[info] pipeline: SLES-12345_0123456789ab: bonjour %1\n")));
        QVERIFY(launcherLog.contains(QStringLiteral("[warning] pipeline: SLES-12345_0123456789ab: un autre\n")));

        // Without a run log the lines are dropped and nothing else changes.
        ctx.logFile.reset();
        ctx.warn(QStringLiteral("perdu"));
        QCOMPARE(ctx.progress.warnings, 3);
    }

    // Each row is a value for the manifest's "steps" member. The manifest is a file that anyone
    // can edit, so wrong types must read as "not done" without failing: the text "true" is not the
    // boolean true, and a record that is not an object reads as an empty one.
    void stepRecords_data()
    {
        QTest::addColumn<QJsonValue>("steps");
        QTest::addColumn<bool>("done");
        QTest::addColumn<bool>("hasRecord");
        const QString key = QStringLiteral("extract");
        QTest::newRow("done") << QJsonValue(QJsonObject{{key, doneRecord("t")}}) << true << true;
        QTest::newRow("done false") << QJsonValue(QJsonObject{{key, QJsonObject{{"done", false}}}}) << false << true;
        QTest::newRow("done as text") << QJsonValue(QJsonObject{{key, QJsonObject{{"done", "true"}}}}) << false << true;
        QTest::newRow("record not an object") << QJsonValue(QJsonObject{{key, true}}) << false << false;
        QTest::newRow("steps not an object") << QJsonValue(QJsonArray{1}) << false << false;
        QTest::newRow("no steps") << QJsonValue() << false << false;
    }

    void stepRecords()
    {
        QFETCH(QJsonValue, steps);
        QFETCH(bool, done);
        QFETCH(bool, hasRecord);
        LooseCtx loose;
        if (!steps.isUndefined())
            loose.ctx.manifest.insert(QStringLiteral("steps"), steps);
        QCOMPARE(loose.ctx.isStepDone(2), done);
        QCOMPARE(!loose.ctx.stepRecord(2).isEmpty(), hasRecord);
        // Step 4 has no record in any row, and 9 lies beyond the last step. Both give false, so a
        // caller need not check the range first.
        QVERIFY(!loose.ctx.isStepDone(4));
        QVERIFY(!loose.ctx.isStepDone(9));
    }

    void markStepDoneRewritesTheManifest()
    {
        LooseCtx loose;
        Ctx& ctx = loose.ctx;
        // The extraction already has a record with the stale member "ancien", while the analysis
        // and two members outside "steps" must come through untouched. Together they show that one
        // record is replaced whole and the rest of the manifest is kept.
        ctx.manifest = QJsonObject{{"sha256", kSha},
                                   {"version", 1},
                                   {"unitsKey", "k"},
                                   {"autre", "gardé"},
                                   {"steps", QJsonObject{{"extract", QJsonObject{{"done", true}, {"ancien", 1}}},
                                                         {"analysis", doneRecord("2020-01-01T00:00:00Z")}}}};
        ctx.beginStep(2);
        // Gives the step a measurable length: "seconds" must be at least 0.03 further down, which
        // proves that it counts from beginStep() and is not left at 0.
        QThread::msleep(30);
        QString error;
        QVERIFY(ctx.markStepDone(2, QJsonObject{{"files", 4}, {"bytes", 100}}, &error));
        QVERIFY(error.isEmpty());

        const QJsonObject onDisk = readObject(loose.dir.filePath(QStringLiteral("manifest.json")));
        // The manifest in memory and the one on disk must agree after each record, since
        // isStepDone() answers from memory while a later run reads the file.
        QCOMPARE(onDisk, ctx.manifest);
        QCOMPARE(onDisk.value("autre").toString(), QStringLiteral("gardé"));
        QCOMPARE(onDisk.value("unitsKey").toString(), QStringLiteral("k"));
        const QJsonObject steps = onDisk.value("steps").toObject();
        QCOMPARE(steps.value("analysis").toObject(), doneRecord("2020-01-01T00:00:00Z"));
        const QJsonObject record = steps.value("extract").toObject();
        // QJsonObject returns its keys sorted, whatever the order of insertion. The list is the
        // caller's "bytes" and "files" plus "done", "finished" and "seconds", which markStepDone()
        // adds.
        QCOMPARE(record.keys(), (QStringList{"bytes", "done", "files", "finished", "seconds"})); // "ancien" is gone
        QCOMPARE(record.value("done").toBool(), true);
        QCOMPARE(record.value("files").toInt(), 4);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(record.value("finished").toString())
                    .hasMatch());
        QVERIFY(record.value("seconds").toDouble() >= 0.03 && record.value("seconds").toDouble() < 10);
        QVERIFY(ctx.isStepDone(2));

        // A workspace that cannot hold the manifest: false with the writer's text.
        ctx.workspace = loose.dir.filePath(QStringLiteral("absent"));
        QVERIFY(!ctx.markStepDone(3, {}, &error));
        QVERIFY2(error.startsWith(ctx.workspace + QStringLiteral("/manifest.json : ")), qPrintable(error));
        // Passing null for the error text is allowed even when the call fails.
        QVERIFY(!ctx.markStepDone(7, {}, nullptr));
    }

    // The id is looked up before anything else: no step runs and no report is sent. The message
    // names the id, so the caller can show it as it is.
    void unknownProject()
    {
        Fixture f;
        ScriptedPipeline pipeline(&f.library, QStringLiteral("SLES-99999_000000000000"), ToolSet(), PipelineOptions());
        const PipelineResult result = pipeline.decompile(f.collector(), nullptr);
        QCOMPARE(result.status, PipelineStatus::Failed);
        QCOMPARE(result.message, QStringLiteral("projet inconnu : SLES-99999_000000000000"));
        QVERIFY(pipeline.ran.isEmpty());
        QVERIFY(f.reports.isEmpty());
    }

    // Ways in which a manifest can fail to prove that the workspace belongs to the registered
    // disc. Each must be refused alike, in both run modes, before the run writes anything.
    void manifestOfAnotherDisc_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no manifest at all
        QTest::addColumn<bool>("decompile");
        QTest::newRow("deleted") << QByteArray() << true;
        QTest::newRow("deleted, rebuild") << QByteArray() << false;
        QTest::newRow("another disc") << QByteArray("{\"sha256\": \"" + QByteArray(64, 'e') + "\", \"version\": 1}") << true;
        QTest::newRow("digest in upper case") << QByteArray("{\"sha256\": \"" + kSha.toUpper().toLatin1() + "\"}") << true;
        QTest::newRow("no digest") << QByteArray("{\"version\": 1, \"steps\": {}}") << true;
        QTest::newRow("not JSON") << QByteArray("{\"sha256\": ") << true;
        QTest::newRow("an array") << QByteArray("[\"" + kSha.toLatin1() + "\"]") << true;
    }

    void manifestOfAnotherDisc()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, decompile);
        Fixture f;
        f.setState(ProjectState::Failed);
        QFile::remove(f.manifestPath());
        if (!content.isEmpty()) {
            QFile file(f.manifestPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        ScriptedPipeline pipeline(&f.library, f.id, ToolSet(), PipelineOptions());
        const PipelineResult result =
            decompile ? pipeline.decompile(f.collector(), nullptr) : pipeline.build(true, f.collector(), nullptr);
        QCOMPARE(result.status, PipelineStatus::Failed);
        QCOMPARE(result.message, QStringLiteral("manifest.json absent ou d'un autre disque : rien n'est fait"));
        QVERIFY(pipeline.ran.isEmpty());
        QVERIFY(f.reports.isEmpty());
        QVERIFY(!QFile::exists(f.decompileLog()));
        QVERIFY(!QFile::exists(f.buildLog()));
        QCOMPARE(f.state(), ProjectState::Failed);
    }

    void fullDecompilation()
    {
        Fixture f;
        // A member the frame does not know survives the run.
        QJsonObject manifest = readObject(f.manifestPath());
        manifest.insert(QStringLiteral("extra"), QStringLiteral("conservé"));
        writeObject(f.manifestPath(), manifest);

        ScriptedPipeline pipeline(&f.library, f.id, ToolSet(), PipelineOptions());
        QString seenZig, seenLocalZig;
        bool inherited = false;
        pipeline.steps[1] = [&](Ctx& ctx) {
            seenZig = ctx.environment.value(QStringLiteral("ZIG_GLOBAL_CACHE_DIR"));
            seenLocalZig = ctx.environment.value(QStringLiteral("ZIG_LOCAL_CACHE_DIR"));
            // The two cache variables are added to the inherited environment and do not replace
            // it. Without PATH, tools started by a step might not find the programs they call.
            inherited = ctx.environment.value(QStringLiteral("PATH")) == qEnvironmentVariable("PATH");
            for (const QString& dir : {ctx.extractedDir, ctx.sourceDir, ctx.buildDir, ctx.reportsDir, ctx.logsDir})
                if (!QFileInfo(dir).isDir())
                    return ctx.fail(QStringLiteral("dossier absent : ") + dir);
            return ScriptedPipeline::standardStep(ctx, 1);
        };
        pipeline.steps[3] = [](Ctx& ctx) {
            ctx.beginStep(3);
            ctx.warn(QStringLiteral("format inconnu"));
            return ctx.markStepDone(3, {}, nullptr);
        };
        const PipelineResult result = pipeline.decompile(f.collector(), nullptr);
        QCOMPARE(result.status, PipelineStatus::Succeeded);
        QVERIFY2(QRegularExpression(QStringLiteral("^Décompilation terminée et vérifiée en \\d+\\.\\d s\\.$")).match(result.message).hasMatch(),
                 qPrintable(result.message));
        QCOMPARE(result.warnings, QStringList{"format inconnu"});
        QCOMPARE(pipeline.ran, (QList<int>{0, 1, 2, 3, 4, 5, 6}));
        QCOMPARE(f.state(), ProjectState::Decompiled);
        QCOMPARE(seenZig, f.root + QStringLiteral("/Library/Cache/zig"));
        QCOMPARE(seenLocalZig, seenZig);
        QVERIFY(inherited);

        const QJsonObject after = readObject(f.manifestPath());
        QCOMPARE(after.value("extra").toString(), QStringLiteral("conservé"));
        QCOMPARE(after.value("sha256").toString(), kSha);
        // Six keys for seven steps, in alphabetical order: the verification is never recorded.
        QCOMPARE(after.value("steps").toObject().keys(),
                 (QStringList{"analysis", "compile", "extract", "filesystem", "final", "translate"}));

        // Progress: steps in order, and the end of the run at 1.
        int lastStep = 0;
        // The step number may repeat from one report to the next but must not go back.
        for (const PipelineProgress& p : f.reports) {
            QVERIFY(p.step >= lastStep);
            lastStep = p.step;
        }
        QCOMPARE(f.reports.last().step, 7);
        QCOMPARE(f.reports.last().overallFraction, 1.0);
        QCOMPARE(f.reports.last().warnings, 1);

        // The first run writes nine lines: one per step, the warning right after the line of step
        // 4 that raised it, and the closing message, which is the same text as the result's.
        QStringList expected;
        for (int i = 0; i < 7; ++i) {
            expected << QStringLiteral("étape %1/7 : %2").arg(i + 1).arg(DecompilePipeline::stepNames().at(i));
            if (i == 3)
                expected << QStringLiteral("AVERTISSEMENT format inconnu");
        }
        expected << result.message;
        QCOMPARE(runLogTexts(f.decompileLog()), expected);
        QVERIFY(!QFile::exists(f.buildLog()));

        // Without a callback or a cancel flag a second run goes to its end and
        // appends to the same run log.
        ScriptedPipeline again(&f.library, f.id, ToolSet(), PipelineOptions());
        const PipelineResult second = again.decompile({}, nullptr);
        QCOMPARE(second.status, PipelineStatus::Succeeded);
        // The verification, the filesystem analysis, the compilation and the final check run each
        // time, even where a record exists. Extraction, analysis and translation are the three
        // that a record can spare.
        QCOMPARE(again.ran, (QList<int>{0, 1, 5, 6})); // recorded steps are passed over
        const QStringList both = runLogTexts(f.decompileLog());
        QCOMPARE(both.mid(0, expected.size()), expected);
        // The second run adds eight lines: seven step lines, as a step passed over still gets its
        // own, and the closing message. It has no warning, because this pipeline uses the standard
        // step 3. That makes 9 + 8 = 17 lines in all.
        QCOMPARE(both.size(), expected.size() + 8);
    }

    void resumePassesOverRecordedSteps()
    {
        Fixture f;
        f.recordSteps({"extract", "analysis", "translate"});
        const QJsonObject before = readObject(f.manifestPath()).value("steps").toObject();
        ScriptedPipeline pipeline(&f.library, f.id, ToolSet(), PipelineOptions());
        const PipelineResult result = pipeline.decompile(f.collector(), nullptr);
        QCOMPARE(result.status, PipelineStatus::Succeeded);
        QCOMPARE(pipeline.ran, (QList<int>{0, 1, 5, 6}));

        // A step passed over never reaches its step method, so its report has to come from the
        // frame: complete, flagged as skipped and with its name, so that a display can still tick
        // it off.
        for (int index : {2, 3, 4}) {
            const auto it = std::find_if(f.reports.begin(), f.reports.end(),
                                         [&](const PipelineProgress& p) { return p.step == index + 1 && p.skipped; });
            QVERIFY(it != f.reports.end());
            QCOMPARE(it->stepFraction, 1.0);
            QCOMPARE(it->detail, QStringLiteral("déjà fait"));
            QCOMPARE(it->stepName, DecompilePipeline::stepNames().at(index));
        }
        const QJsonObject steps = readObject(f.manifestPath()).value("steps").toObject();
        // Passing over a step must not rewrite its record: the date from 2020 is still there,
        // where a step done again would bear the current time.
        for (const char* key : {"extract", "analysis", "translate"})
            QCOMPARE(steps.value(key).toObject(), before.value(key).toObject()); // old "finished" kept
        QVERIFY(runLogTexts(f.decompileLog()).contains(QStringLiteral("étape 4/7 : Analyse des exécutables et des formats")));
    }

    // A record whose files are gone is no reason to pass a step over: the run
    // does the step again, so that starting the decompilation again always helps.
    void recordedStepWithoutItsOutputsRunsAgain_data()
    {
        QTest::addColumn<QString>("removed"); // relative to the workspace; empty: the record's C units
        QTest::addColumn<QList<int>>("ran");
        // One step alone is repeated. With the extraction done again, the recorded analysis and
        // translation are still passed over, so the list goes from 2 straight to 5.
        QTest::newRow("extraction manifest") << QStringLiteral("extracted/manifest.json") << QList<int>{0, 1, 2, 5, 6};
        QTest::newRow("image") << QStringLiteral("source/image.bin") << QList<int>{0, 1, 4, 5, 6};
        QTest::newRow("report") << QStringLiteral("source/recomp.json") << QList<int>{0, 1, 4, 5, 6};
        QTest::newRow("a C unit") << QStringLiteral("source/a.c") << QList<int>{0, 1, 4, 5, 6};
        QTest::newRow("no C unit recorded") << QString() << QList<int>{0, 1, 4, 5, 6};
    }

    void recordedStepWithoutItsOutputsRunsAgain()
    {
        QFETCH(QString, removed);
        QFETCH(QList<int>, ran);
        Fixture f;
        f.recordSteps({"extract", "analysis", "translate"});
        // Here a.c stays on disk and only its entry in the record goes. QJsonObject values are
        // copies, so after the change each level has to be put back into its parent, from
        // "sources" up to the manifest; leaving one out would lose the change.
        if (removed.isEmpty()) {
            QJsonObject manifest = readObject(f.manifestPath());
            QJsonObject steps = manifest.value("steps").toObject();
            QJsonObject translate = steps.value("translate").toObject();
            QJsonObject sources = translate.value("sources").toObject();
            sources.remove("a.c");
            translate.insert("sources", sources);
            steps.insert("translate", translate);
            manifest.insert("steps", steps);
            writeObject(f.manifestPath(), manifest);
        } else {
            QVERIFY(QFile::remove(f.workspace + QLatin1Char('/') + removed));
        }
        ScriptedPipeline pipeline(&f.library, f.id, ToolSet(), PipelineOptions());
        const PipelineResult result = pipeline.decompile(f.collector(), nullptr);
        QCOMPARE(result.status, PipelineStatus::Succeeded);
        QCOMPARE(pipeline.ran, ran);
        // In every row the repeated step is the third one run, after 0 and 1. For the image row
        // that is index 4, so the log line must read "étape 5/7".
        const int redone = ran.at(2);
        QVERIFY(runLogTexts(f.decompileLog())
                    .contains(QStringLiteral("étape %1/7 : fichiers produits absents, l'étape est refaite").arg(redone + 1)));
        for (const PipelineProgress& p : f.reports)
            QVERIFY(!(p.step == redone + 1 && p.skipped));
    }

    // A failure stops the run at once, but the work before it stays recorded: "extract" and
    // "filesystem" are in the manifest and "analysis" is not, so the next run can resume from the
    // analysis.
    void failedStepEndsTheRun()
    {
        Fixture f;
        ScriptedPipeline pipeline(&f.library, f.id, ToolSet(), PipelineOptions());
        pipeline.steps[3] = [](Ctx& ctx) {
            ctx.beginStep(3);
            return ctx.fail(QStringLiteral("analyse impossible : boom"));
        };
        const PipelineResult result = pipeline.decompile(f.collector(), nullptr);
        QCOMPARE(result.status, PipelineStatus::Failed);
        QCOMPARE(result.message, QStringLiteral("analyse impossible : boom"));
        QCOMPARE(pipeline.ran, (QList<int>{0, 1, 2, 3}));
        QCOMPARE(f.state(), ProjectState::Failed);
        QCOMPARE(runLogTexts(f.decompileLog()).last(), QStringLiteral("ÉCHEC : analyse impossible : boom"));
        QCOMPARE(readObject(f.manifestPath()).value("steps").toObject().keys(), (QStringList{"extract", "filesystem"}));
    }

    // The step returns false without having called fail() or cancelled(). The frame must then
    // supply the outcome itself: a failure with some text, never a false success or an empty
    // message.
    void stepStoppingWithoutReason()
    {
        Fixture f;
        ScriptedPipeline pipeline(&f.library, f.id, ToolSet(), PipelineOptions());
        pipeline.steps[1] = [](Ctx& ctx) {
            ctx.beginStep(1);
            return false;
        };
        const PipelineResult result = pipeline.decompile({}, nullptr);
        QCOMPARE(result.status, PipelineStatus::Failed);
        QVERIFY(!result.message.isEmpty());
        QCOMPARE(f.state(), ProjectState::Failed);
    }

    // The flag can be noticed in three places: before the first step, by the frame between two
    // steps, or by the step that is running. In the second row step 5 returns true as if all were
    // well, and the frame must stop before step 6.
    void cancellation_data()
    {
        QTest::addColumn<int>("when"); // -1: set before the run; else the step that sets it
        QTest::addColumn<bool>("stepNotices");
        QTest::addColumn<QList<int>>("ran");
        QTest::newRow("before the run") << -1 << false << QList<int>{};
        QTest::newRow("seen between steps") << 5 << false << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("seen inside a step") << 5 << true << QList<int>{0, 1, 2, 3, 4, 5};
    }

    void cancellation()
    {
        QFETCH(int, when);
        QFETCH(bool, stepNotices);
        QFETCH(QList<int>, ran);
        Fixture f;
        std::atomic_bool cancel{when < 0};
        ScriptedPipeline pipeline(&f.library, f.id, ToolSet(), PipelineOptions());
        if (when >= 0) {
            pipeline.steps[when] = [&, when, stepNotices](Ctx& ctx) {
                ctx.beginStep(when);
                cancel = true;
                // Reads as (stepNotices && cancelRequested()) ? cancelled() : true. The step
                // writes no record in either case, hence the check below that "compile" is absent.
                return stepNotices && ctx.cancelRequested() ? ctx.cancelled() : true;
            };
        }
        const PipelineResult result = pipeline.decompile(f.collector(), &cancel);
        QCOMPARE(result.status, PipelineStatus::Cancelled);
        QCOMPARE(result.message, QStringLiteral("Opération annulée. Le travail déjà fait est conservé et sera repris."));
        QCOMPARE(pipeline.ran, ran);
        QCOMPARE(f.state(), ProjectState::Decompiling);
        QCOMPARE(runLogTexts(f.decompileLog()).last(), QStringLiteral("annulé"));
        QVERIFY(!readObject(f.manifestPath()).value("steps").toObject().contains("compile"));
    }

    void exceptionsNeverLeaveTheRun_data()
    {
        QTest::addColumn<bool>("decompile");
        QTest::addColumn<bool>("standard");
        QTest::addColumn<QString>("message");
        QTest::newRow("decompile, standard exception") << true << true << QStringLiteral("erreur inattendue : disque rayé");
        QTest::newRow("decompile, anything else") << true << false << QStringLiteral("erreur inattendue");
        QTest::newRow("rebuild") << false << true << QStringLiteral("erreur inattendue : disque rayé");
    }

    void exceptionsNeverLeaveTheRun()
    {
        QFETCH(bool, decompile);
        QFETCH(bool, standard);
        QFETCH(QString, message);
        Fixture f;
        f.recordSteps({"extract", "analysis", "translate"});
        f.setState(ProjectState::Decompiled);
        ScriptedPipeline pipeline(&f.library, f.id, ToolSet(), PipelineOptions());
        // The return type must be spelled out: the body has no return statement, so it would be
        // deduced as void, which does not fit a function returning bool.
        pipeline.steps[5] = [standard](Ctx& ctx) -> bool {
            ctx.beginStep(5);
            if (standard)
                throw std::runtime_error("disque rayé");
            throw 42;
        };
        PipelineResult result;
        try {
            // The rebuild skips the verification, so the throwing compilation is the first step it
            // reaches. The thrown 42 has no what(), which is why its expected message ends without
            // a colon and a detail.
            result = decompile ? pipeline.decompile({}, nullptr) : pipeline.build(false, {}, nullptr);
        } catch (...) {
            QFAIL("an exception left the run");
        }
        QCOMPARE(result.status, PipelineStatus::Failed);
        QCOMPARE(result.message, message);
        // A decompilation that fails is recorded as failed; a rebuild changes nothing.
        QCOMPARE(f.state(), decompile ? ProjectState::Failed : ProjectState::Decompiled);
        QCOMPARE(runLogTexts(decompile ? f.decompileLog() : f.buildLog()).last(), QStringLiteral("ÉCHEC : ") + message);
    }

    // `missing` is the number, counted from 1, of the first step without a record. With nothing
    // recorded that is 3, the extraction: the filesystem analysis is not demanded, although it is
    // never recorded here either.
    void rebuildNeedsTheRecordedSteps_data()
    {
        QTest::addColumn<QStringList>("recorded");
        QTest::addColumn<int>("missing");
        QTest::newRow("nothing recorded") << QStringList{} << 3;
        QTest::newRow("no analysis") << QStringList{"extract", "translate"} << 4;
        QTest::newRow("no translation") << QStringList{"extract", "analysis"} << 5;
    }

    void rebuildNeedsTheRecordedSteps()
    {
        QFETCH(QStringList, recorded);
        QFETCH(int, missing);
        Fixture f;
        f.recordSteps(recorded);
        f.setState(ProjectState::Failed);
        ScriptedPipeline pipeline(&f.library, f.id, ToolSet(), PipelineOptions());
        const PipelineResult result = pipeline.build(true, f.collector(), nullptr);
        const QString message =
            QStringLiteral("La décompilation n'est pas terminée (étape %1/7) : relancez DÉCOMPILER.").arg(missing);
        QCOMPARE(result.status, PipelineStatus::Failed);
        QCOMPARE(result.message, message);
        QVERIFY(pipeline.ran.isEmpty()); // not even the verification
        QCOMPARE(f.state(), ProjectState::Failed);
        // The refusal is the only line of the build log: the records are checked before any step
        // is announced, even with the verification asked for.
        QCOMPARE(runLogTexts(f.buildLog()), QStringList{QStringLiteral("ÉCHEC : ") + message});
        QVERIFY(!QFile::exists(f.decompileLog()));
    }

    void rebuild_data()
    {
        QTest::addColumn<bool>("verifyFirst");
        QTest::addColumn<QList<int>>("ran");
        QTest::newRow("verify first") << true << QList<int>{0, 5, 6};
        QTest::newRow("without verifying") << false << QList<int>{5, 6};
    }

    void rebuild()
    {
        QFETCH(bool, verifyFirst);
        QFETCH(QList<int>, ran);
        Fixture f;
        f.recordSteps({"extract", "analysis", "translate"});
        // Starting from Failed shows that a successful rebuild makes the project usable again. A
        // rebuild that fails or is cancelled leaves the state as it was, as the tests below check.
        f.setState(ProjectState::Failed);
        ScriptedPipeline pipeline(&f.library, f.id, ToolSet(), PipelineOptions());
        bool linkDecided = false;
        // Stands in for a compilation that found nothing to link. All steps get the same context,
        // so `needsLink` set here must still be false in step 6, and the two counters must turn up
        // in the closing message.
        pipeline.steps[5] = [](Ctx& ctx) {
            ctx.result.compiled = 3;
            ctx.result.reused = 2;
            ctx.needsLink = false;
            return ScriptedPipeline::standardStep(ctx, 5);
        };
        pipeline.steps[6] = [&](Ctx& ctx) {
            linkDecided = !ctx.needsLink;
            return ScriptedPipeline::standardStep(ctx, 6);
        };
        const PipelineResult result = pipeline.build(verifyFirst, f.collector(), nullptr);
        QCOMPARE(result.status, PipelineStatus::Succeeded);
        QCOMPARE(result.message, QStringLiteral("Jeu prêt : 3 unité(s) recompilée(s), 2 réutilisée(s)."));
        QCOMPARE(result.compiled, 3);
        QCOMPARE(pipeline.ran, ran);
        QVERIFY(linkDecided);
        QCOMPARE(f.state(), ProjectState::Decompiled);
        QCOMPARE(runLogTexts(f.buildLog()).last(), result.message);
        QVERIFY(!QFile::exists(f.decompileLog()));
        // The overall value still ends at 1 although steps were left out, because it depends on
        // the current step's place in the table and not on how many steps ran.
        QCOMPARE(f.reports.last().overallFraction, 1.0);
    }

    void rebuildStopsWhenTheImageFailsVerification()
    {
        Fixture f;
        f.recordSteps({"extract", "analysis", "translate"});
        f.setState(ProjectState::Decompiled);
        ScriptedPipeline pipeline(&f.library, f.id, ToolSet(), PipelineOptions());
        pipeline.steps[0] = [](Ctx& ctx) {
            ctx.beginStep(0);
            return ctx.fail(QStringLiteral("l'image a changé"));
        };
        const PipelineResult result = pipeline.build(true, {}, nullptr);
        QCOMPARE(result.status, PipelineStatus::Failed);
        QCOMPARE(result.message, QStringLiteral("l'image a changé"));
        QCOMPARE(pipeline.ran, QList<int>{0});
        QCOMPARE(f.state(), ProjectState::Decompiled);
    }

    void rebuildCancelledKeepsTheState()
    {
        Fixture f;
        f.recordSteps({"extract", "analysis", "translate"});
        f.setState(ProjectState::Failed);
        std::atomic_bool cancel{true};
        ScriptedPipeline pipeline(&f.library, f.id, ToolSet(), PipelineOptions());
        const PipelineResult result = pipeline.build(true, {}, &cancel);
        QCOMPARE(result.status, PipelineStatus::Cancelled);
        QVERIFY(pipeline.ran.isEmpty());
        QCOMPARE(f.state(), ProjectState::Failed);
    }

    // The final state must be saved before success is announced. If saving fails, the result is a
    // failure and the run log must not end with the success line.
    void successNotRecordedIsAFailure()
    {
        Fixture f;
        ScriptedPipeline pipeline(&f.library, f.id, ToolSet(), PipelineOptions());
        const QString index = f.root + QStringLiteral("/Library/library.json");
        // Once the steps are done, the library can no longer write its index.
        pipeline.steps[6] = [&](Ctx& ctx) {
            QFile::remove(index);
            QDir().mkpath(index);
            return ScriptedPipeline::standardStep(ctx, 6);
        };
        const PipelineResult result = pipeline.decompile({}, nullptr);
        QCOMPARE(result.status, PipelineStatus::Failed);
        QVERIFY2(result.message.startsWith(QStringLiteral("état du projet non enregistré : ")), qPrintable(result.message));
        QVERIFY(!runLogTexts(f.decompileLog()).last().startsWith(QStringLiteral("Décompilation terminée")));
        QCOMPARE(runLogTexts(f.decompileLog()).last(), QStringLiteral("ÉCHEC : ") + result.message);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// defined in a .cpp file, so the generated .moc has to be included after it, or the program would
// not link.
QTEST_GUILESS_MAIN(TestDecompilePipeline)
#include "tst_decompilepipeline.moc"
