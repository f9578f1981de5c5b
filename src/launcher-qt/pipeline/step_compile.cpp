// Step 6: the translated C units compiled in parallel into build/obj, each
// only when its key (source, compiler, processor, version, game runner)
// changed or its object file is gone; it also decides whether step 7 links.
#include "pipeline/decompilepipeline.h"

#include "core/jsonfile.h"
#include "core/paths.h"
#include "pipeline/buildunits.h"
#include "pipeline/extraction.h"
#include "pipeline/processrunner.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qvrl {

namespace {

QString sha256Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// What every unit key of a run shares: a change of compiler, processor,
// launcher version or game runner makes every object file stale.
QString baseKey(const ToolSet& tools)
{
    const QFileInfo runner(tools.runnerPath());
    const qint64 size = runner.exists() ? runner.size() : 0;
    const qint64 modified = runner.exists() ? runner.lastModified().toMSecsSinceEpoch() : 0;
    return QStringLiteral("%1|%2|%3|%4")
        .arg(tools.compilerLabel, tools.cpuSignature, buildVersionText(),
             QStringLiteral("%1:%2").arg(size).arg(modified));
}

// The expected cost of compiling a unit: its last measured duration, or else
// its size, VU1 units counting three times (their code is denser).
double unitCost(const QJsonObject& unitsJson, const QString& unit, const QString& source)
{
    const QJsonValue seconds = unitsJson.value(unit).toObject().value(QLatin1String("seconds"));
    if (seconds.isDouble() && seconds.toDouble() >= 0)
        return seconds.toDouble();
    const double weight = unit.startsWith(QLatin1String("vu1.")) ? 3.0 : 1.0;
    return weight * double(QFileInfo(source).size()) / 100000.0;
}

// Saves units.json away from the thread that starts the compilers: each
// unit's end hands over the record as it then stands, and the latest one is
// written as soon as the one before is on disk, so that a save waiting on a
// busy disk holds up no compiler slot, and the units that end meanwhile go
// into the next save. finish() (and the destructor) returns once the last
// record handed over is written.
class UnitsSaver {
public:
    explicit UnitsSaver(QString path) : path_(std::move(path)), thread_([this] { saveLoop(); }) {}
    UnitsSaver(const UnitsSaver&) = delete;
    UnitsSaver& operator=(const UnitsSaver&) = delete;
    ~UnitsSaver() { finish(); }

    void save(const QJsonObject& record)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            pending_ = record;
        }
        wake_.notify_one();
    }

    void finish()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void saveLoop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return pending_.has_value() || stopping_; });
            if (!pending_)
                return;
            const QJsonObject record = std::move(*pending_);
            pending_.reset();
            lock.unlock();
            writeJsonObject(path_, record, nullptr);
            lock.lock();
        }
    }

    const QString path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<QJsonObject> pending_;
    bool stopping_ = false;
    std::thread thread_; // last, so that it starts once the rest is set
};

struct CompileJob {
    ProcessJob job;
    int unit = 0; // position in the unit list
    double cost = 0;
};

} // namespace

bool DecompilePipeline::stepCompile(Ctx& ctx)
{
    const int index = int(PipelineStep::Compile);
    ctx.beginStep(index);

    const QJsonObject translation = ctx.stepRecord(int(PipelineStep::Translate));
    const QStringList units = compileUnits(translation);
    if (units.isEmpty())
        return ctx.fail(QStringLiteral("aucune source C : la traduction (étape 5) n'est pas faite"));

    QDir().mkpath(paths::objectsDir(ctx.workspace));
    removeRunTemporaries(paths::objectsDir(ctx.workspace));
    const QString tag = newRunTag();
    const QString unitsPath = paths::unitsPath(ctx.workspace);
    QJsonObject unitsJson = readJsonObject(unitsPath).value_or(QJsonObject());

    const QString base = baseKey(tools);
    const QJsonObject recorded = translation.value(QLatin1String("sources")).toObject();
    ctx.result.modifiedSources.clear();

    // Every check happens before any compiler runs, so a refusal leaves build/ as it was.
    QStringList keys;
    std::vector<CompileJob> pending;
    for (int i = 0; i < units.size(); ++i) {
        const QString& unit = units.at(i);
        const QString source = ctx.sourceDir + QLatin1Char('/') + unit;
        if (!QFileInfo::exists(source))
            return ctx.fail(QStringLiteral("source manquante : %1").arg(source));
        const QString fileSha = sha256FileHex(source);
        if (fileSha != recorded.value(unit).toString())
            ctx.result.modifiedSources << unit;
        const QString key = sha256Hex(fileSha + QLatin1Char('|') + base);
        keys << key;

        const QString object = unitObjectPath(ctx.workspace, unit);
        const QJsonValue known = unitsJson.value(unit);
        if (known.isObject() && known.toObject().value(QLatin1String("key")).toString() == key
            && QFileInfo(object).isFile()) {
            ctx.result.reused += 1;
            continue;
        }
        const QStringList command = tools.compileArguments(source, runTemporaryPath(object, tag));
        if (command.isEmpty())
            return ctx.fail(QStringLiteral("arguments du compilateur trop longs pour %1").arg(unit));
        pending.push_back({ProcessJob{QStringLiteral("compilation de %1").arg(unit), command, QString()}, i,
                           unitCost(unitsJson, unit, source)});
    }

    if (!ctx.result.modifiedSources.isEmpty())
        ctx.log(QStringLiteral("sources modifiées depuis la traduction : %1")
                    .arg(ctx.result.modifiedSources.join(QStringLiteral(", "))));

    // Longest first, so that the last jobs to finish are short ones.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const CompileJob& a, const CompileJob& b) { return a.cost > b.cost; });
    QList<ProcessJob> jobs;
    for (const CompileJob& p : pending)
        jobs << p.job;

    ctx.progress.filesTotal = int(jobs.size());
    if (jobs.isEmpty()) {
        ctx.progress.stepFraction = 1;
        ctx.progress.detail = QStringLiteral("aucune unité à recompiler");
    } else {
        ctx.progress.stepFraction = 0;
        ctx.progress.detail = QStringLiteral("%1 unité(s) à compiler avec %2 tâche(s) (%3)")
                                  .arg(jobs.size())
                                  .arg(options.jobs)
                                  .arg(tools.compilerLabel);
    }
    ctx.emitProgress();

    // An object whose temporary cannot be put in place keeps its old key in
    // units.json, so it is never taken for the object of the new source.
    QStringList notPlaced;
    // Saved after every unit, so that an interrupted run keeps each one that finished.
    UnitsSaver saver(unitsPath);
    const auto compileJobDone = [&](int jobIndex, qint64 elapsedMs) {
        const int unitIndex = pending.at(std::size_t(jobIndex)).unit;
        const QString& unit = units.at(unitIndex);
        const QString object = unitObjectPath(ctx.workspace, unit);
        if (!replaceFile(runTemporaryPath(object, tag), object)) {
            notPlaced << object;
            return;
        }
        unitsJson.insert(unit, QJsonObject{{QStringLiteral("key"), keys.at(unitIndex)},
                                           {QStringLiteral("seconds"), double(elapsedMs) / 1000.0}});
        saver.save(unitsJson);
        ctx.result.compiled += 1;
        ctx.progress.filesDone += 1;
        ctx.setProgress(double(ctx.progress.filesDone) / double(jobs.size()), QStringLiteral("%1 compilé").arg(unit));
    };
    ProcessRunner runner(compilerEnvironment(ctx.environment, ctx.workspace), ctx.logFile.get(), options.lowPriority);
    const ProcessRunResult ran = runner.run(jobs, options.jobs, ctx.cancel, compileJobDone);
    saver.finish();
    if (ran.cancelled)
        return ctx.cancelled();
    if (!ran.ok)
        return ctx.fail(ran.error);
    if (!notPlaced.isEmpty())
        return ctx.fail(QStringLiteral("impossible de placer %1").arg(notPlaced.join(QStringLiteral(", "))));

    const QString unitsKey = sha256Hex(keys.join(QLatin1Char(',')));
    const std::optional<QJsonObject> built = readJsonObject(paths::buildRecordPath(ctx.workspace));
    if (built && built->value(QLatin1String("units")).toString() == unitsKey)
        ctx.needsLink = !QFileInfo::exists(ctx.buildDir + QLatin1Char('/') + gameDllName());
    else
        ctx.needsLink = true;

    ctx.manifest.insert(QStringLiteral("unitsKey"), unitsKey);
    const QJsonObject record{
        {QStringLiteral("units"), int(units.size())},
        {QStringLiteral("compiled"), ctx.result.compiled},
        {QStringLiteral("reused"), ctx.result.reused},
    };
    QString error;
    if (!ctx.markStepDone(index, record, &error))
        return ctx.fail(error);
    return true;
}

} // namespace qvrl
