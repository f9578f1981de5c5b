/*
 * Drives a project's seven steps in order and turns whatever happens into one PipelineResult. A
 * run builds a Ctx, refuses a workspace whose manifest names another disc, then passes the Ctx
 * from step to step; progress, log lines, status and message all go through it. A step that
 * returns false ends the loop at once, its reason already stored by fail or cancelled. Records in
 * the manifest let a later run pass over finished work, and imageUnchanged ties the open disc
 * image to the path it came from.
 */
#include "pipeline/decompilepipeline.h"

#include "core/jsonfile.h"
#include "core/library.h"
#include "core/logger.h"
#include "core/paths.h"
#include "disc/sha256file.h"
#include "pipeline/buildunits.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonValue>

#include <algorithm>
#include <exception>

namespace qvrl {

namespace {

struct StepInfo {
    const char* key;
    const char* name; // UTF-8
    int weight;       // out of 100 for the whole run
};

// Rows must stay in PipelineStep order, because the enum value is the row index. The weights add
// up to 100 (4+1+12+1+1+79+2), the divisor emitProgress uses for the overall fraction.
constexpr StepInfo kSteps[kPipelineStepCount] = {
    {"verify", "Vérification de l'ISO", 4},
    {"filesystem", "Analyse du système de fichiers", 1},
    {"extract", "Extraction des données", 12},
    {"analysis", "Analyse des exécutables et des formats", 1},
    {"translate", "Traduction statique du code", 1},
    {"compile", "Compilation native", 79},
    {"final", "Vérification finale", 2},
};

// A step's throughput is shown only once it has run long enough to mean something.
constexpr qint64 kMinMsForRate = 201;

bool validIndex(int index)
{
    return index >= 0 && index < kPipelineStepCount;
}

// The steps passed over when their record says they are done.
bool skippedWhenDone(int index)
{
    return index == int(PipelineStep::Extract) || index == int(PipelineStep::Analysis)
           || index == int(PipelineStep::Translate);
}

// A recorded step is passed over only while what later steps need of it is
// still there; otherwise every later run would fail the same way, however
// often the decompilation is started again.
bool recordedOutputsPresent(const DecompilePipeline::Ctx& ctx, int index)
{
    const auto present = [](const QString& path) { return QFileInfo::exists(path); };
    switch (PipelineStep(index)) {
    case PipelineStep::Extract:
        return present(paths::extractionManifestPath(ctx.workspace));
    case PipelineStep::Translate: {
        if (!present(ctx.sourceDir + QLatin1Char('/') + paths::imageFileName())
            || !present(ctx.sourceDir + QLatin1Char('/') + paths::recompReportName()))
            return false;
        // The empty list is tested first because all_of is true for an empty range: a record
        // naming no C unit would otherwise count as complete.
        const QStringList units = compileUnits(ctx.stepRecord(index));
        return !units.isEmpty() && std::all_of(units.begin(), units.end(), [&](const QString& unit) {
            return present(ctx.sourceDir + QLatin1Char('/') + unit);
        });
    }
    // Of the steps that can be passed over, the analysis alone lands here: its record is enough,
    // with no file looked for.
    default:
        return true;
    }
}

QString cancelMessage()
{
    return QStringLiteral("Opération annulée. Le travail déjà fait est conservé et sera repris.");
}

} // namespace

QString nowIsoUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// --- run context ------------------------------------------------------------

void DecompilePipeline::Ctx::writeRunLog(const QString& line)
{
    if (!logFile || !logFile->isOpen())
        return;
    logFile->write(line.toUtf8());
    logFile->write("\n");
    // Flushed after each line, so that the log already holds the last line if the process dies in
    // the middle of a step.
    logFile->flush();
}

void DecompilePipeline::Ctx::beginStep(int index)
{
    // Index 2 is shown as step 3. The counters of the step restart here, while the warning count
    // belongs to the whole run and is kept.
    progress.step = index + 1;
    progress.stepName = validIndex(index) ? QString::fromUtf8(kSteps[index].name) : QString();
    progress.stepFraction = 0;
    progress.bytesDone = 0;
    progress.bytesTotal = 0;
    progress.filesDone = 0;
    progress.filesTotal = 0;
    progress.bytesPerSecond = 0;
    progress.detail.clear();
    progress.skipped = false;
    readAgain = false;
    // The rate shown by emitProgress and the "seconds" stored by markStepDone both count from this
    // restart, so a step that did not call beginStep would be charged the time of the one before
    // it.
    stepTimer.restart();
    log(QStringLiteral("étape %1/%2 : %3").arg(progress.step).arg(kPipelineStepCount).arg(progress.stepName));
    emitProgress();
}

void DecompilePipeline::Ctx::setProgress(double fraction, const QString& detail)
{
    progress.stepFraction = std::clamp(fraction, 0.0, 1.0);
    // A null string keeps the present detail; an empty string that is not null clears it.
    if (!detail.isNull())
        progress.detail = detail;
    emitProgress();
}

void DecompilePipeline::Ctx::emitProgress()
{
    // Finished steps count with their whole weight and the current one in proportion. Halfway
    // through step 3, current is 2 and the sum is 4 + 1 + 12 * 0.5 = 11, an overall fraction of
    // 0.11. Before the first step current is -1 and nothing is added.
    const int current = progress.step - 1;
    double weighted = 0;
    for (int i = 0; i < kPipelineStepCount && i < current; ++i)
        weighted += kSteps[i].weight;
    if (validIndex(current))
        weighted += kSteps[current].weight * progress.stepFraction;
    progress.overallFraction = std::clamp(weighted / 100.0, 0.0, 1.0);
    progress.elapsedMs = totalTimer.isValid() ? totalTimer.elapsed() : 0;
    const qint64 stepMs = stepTimer.isValid() ? stepTimer.elapsed() : 0;
    // Bytes over milliseconds, scaled to seconds: 50,000,000 bytes after 2,000 ms give 25,000,000
    // per second. A step that read the image again shows 0, since its clock also covers that extra
    // reading.
    progress.bytesPerSecond = (!readAgain && progress.bytesDone >= 1 && stepMs >= kMinMsForRate)
                                  ? double(progress.bytesDone) * 1000.0 / double(stepMs)
                                  : 0.0;
    if (progressCallback)
        progressCallback(progress);
}

void DecompilePipeline::Ctx::log(const QString& text)
{
    logInfo(QStringLiteral("pipeline"), project.id + QStringLiteral(": ") + text);
    writeRunLog(nowIsoUtc() + QLatin1Char(' ') + text);
}

void DecompilePipeline::Ctx::warn(const QString& text)
{
    // The text is kept for the final result and progress carries just the count, which reaches the
    // callback with the next emitProgress; nothing is emitted here.
    result.warnings.append(text);
    progress.warnings += 1;
    logWarning(QStringLiteral("pipeline"), project.id + QStringLiteral(": ") + text);
    writeRunLog(nowIsoUtc() + QStringLiteral(" AVERTISSEMENT ") + text);
}

bool DecompilePipeline::Ctx::fail(const QString& message)
{
    // A later call replaces the status and message of an earlier one. Warnings and imageChanged
    // are left alone, which is why failImageChanged can set its flag before calling this.
    result.status = PipelineStatus::Failed;
    result.message = message;
    log(QStringLiteral("ÉCHEC : ") + message);
    return false;
}

bool DecompilePipeline::Ctx::cancelled()
{
    result.status = PipelineStatus::Cancelled;
    result.message = cancelMessage();
    log(QStringLiteral("annulé"));
    return false;
}

DiscImage* DecompilePipeline::Ctx::discImage(QString* error)
{
    // The path is opened once; later calls return the same image and leave error untouched. The
    // pointer belongs to the Ctx and must not outlive it.
    if (!image)
        image = DiscImage::open(project.isoPath, error);
    return image.get();
}

bool DecompilePipeline::Ctx::lookAtImage(bool* statusMoved)
{
    *statusMoved = false;
    if (!image)
        return true;
    // The translators are handed the path: an image this process may no
    // longer read there cannot be built on, whatever else changed. Asked at
    // every look, for a reading that saw the status move and settle again
    // takes the new status for the image's own.
    const FileAccess access = fileAccess(project.isoPath);
    // Just a refusal ends the run here. Any other access state goes on to the identity comparison,
    // where a file that has no identity to compare counts as changed.
    if (access.state == FileAccess::Refused)
        return fail(unreadableIsoMessage(project.isoPath, access.reason));
    const std::optional<FileIdentity> opened = image->openedIdentity();
    const std::optional<FileIdentity> now = fileIdentity(project.isoPath);
    if (opened && now && *now == *opened)
        return true;
    // A missing identity on either side cannot prove that this is the same file, so it is handled
    // like a different one. Past this test, the status time is the one thing that can differ.
    if (!opened || !now || !now->sameButStatusTime(*opened))
        return failImageChanged();
    *statusMoved = true;
    return true;
}

bool DecompilePipeline::Ctx::imageUnchanged()
{
    // Each digest that matches makes the status it ends on the image's; one
    // that moves again after every digest, or a fault that would keep it
    // from being taken, ends the run instead of reading without end.
    constexpr int kDigestsAtMost = 2;
    // With a limit of 2 the longest path is look, digest, look, digest, look. If that third look
    // still finds the status moved, the loop ends as unsteady without a third digest. Every digest
    // is thus followed by another look before the image is accepted.
    for (int digests = 0; digests <= kDigestsAtMost; ++digests) {
        bool statusMoved = false;
        if (!lookAtImage(&statusMoved))
            return false;
        if (!statusMoved)
            return true;
        if (digests == kDigestsAtMost)
            break;

        // Its mode, owner or links changed, which a backup or a permission fix
        // does to a disc it never writes: only its digest tells whether the
        // bytes are still the ones this run read.
        log(QStringLiteral("état de l'ISO modifié (droits, propriétaire ou liens) : nouvelle empreinte"));
        // Hashing overwrites the byte counts and the detail, so the step's own progress is saved
        // and put back afterwards. readAgain lies outside that record and stays set, which keeps
        // the rate hidden until the next beginStep.
        const PipelineProgress step = progress;
        readAgain = true;
        const HashResult hash =
            image->sha256([this](qint64 done, qint64 total) { showHashing(done, total); }, cancel);
        progress = step;
        emitProgress();
        if (hash.status == HashResult::Cancelled)
            return cancelled();
        if (hash.status == HashResult::Unsteady)
            return failImageUnsteady();
        if (hash.status == HashResult::Changed)
            return failImageChanged();
        // Cancelled, unsteady and changed were handled above, each with its own message; what
        // remains is a reading that failed, reported with its error text.
        if (hash.status != HashResult::Done)
            return fail(unreadableIsoMessage(project.isoPath, hash.error));
        // A finished hash proves just that the bytes could be read. They are the project's disc if
        // the digest equals the stored one, and this is the one failure here that can quote the
        // new digest.
        if (hash.hex != project.sha256)
            return failImageChanged(hash.hex);
        // The same bytes: the path is looked at again, for a rename over it
        // while they were read.
    }
    return failImageUnsteady();
}

void DecompilePipeline::Ctx::showHashing(qint64 bytesDone, qint64 bytesTotal)
{
    // Counts grow within one reading, so 100 after 800 means that it started over. An equal count
    // is taken the same way. The first report cannot trigger this while bytesDone is still 0.
    if (progress.bytesDone > 0 && bytesDone <= progress.bytesDone)
        readAgain = true;
    progress.bytesDone = bytesDone;
    progress.bytesTotal = bytesTotal;
    progress.detail = QStringLiteral("Empreinte SHA-256 de %1").arg(project.isoFileName);
    // An empty image counts as fully read, which also avoids dividing by zero.
    if (!readAgain)
        progress.stepFraction = bytesTotal < 1 ? 1.0 : std::clamp(double(bytesDone) / double(bytesTotal), 0.0, 1.0);
    emitProgress();
}

bool DecompilePipeline::Ctx::failImageChanged(const QString& newDigest)
{
    // Lets the caller tell a replaced disc from other failures without parsing the message.
    result.imageChanged = true;
    return fail(QStringLiteral("L'ISO %1 a changé depuis son ajout (SHA-256 %2 au lieu de %3). Elle n'est pas "
                               "utilisée : ajoutez-la comme nouveau projet si c'est voulu.")
                    .arg(project.isoPath, newDigest.isEmpty() ? QStringLiteral("inconnu") : newDigest, project.sha256));
}

bool DecompilePipeline::Ctx::failImageUnsteady()
{
    return fail(QStringLiteral("ISO modifiée sans cesse pendant sa lecture : %1\nSes droits, ses liens ou ses "
                               "attributs ont changé à chaque lecture (une sauvegarde ou une indexation ?) : son "
                               "contenu n'a pas pu être vérifié. Relancez quand plus aucun programme n'y touche.")
                    .arg(project.isoPath));
}

bool DecompilePipeline::Ctx::isStepDone(int index) const
{
    // Only a JSON true counts: a missing record, a number or a string leaves the step to be run
    // again.
    const QJsonValue done = stepRecord(index).value(QLatin1String("done"));
    return done.isBool() && done.toBool();
}

QJsonObject DecompilePipeline::Ctx::stepRecord(int index) const
{
    const QString key = stepKey(index);
    // An unknown index and a step without a record both give an empty object, so callers need no
    // separate test.
    if (key.isEmpty())
        return {};
    return manifest.value(QLatin1String("steps")).toObject().value(key).toObject();
}

bool DecompilePipeline::Ctx::markStepDone(int index, QJsonObject record, QString* error)
{
    const QString key = stepKey(index);
    if (key.isEmpty()) {
        if (error)
            *error = QStringLiteral("étape inconnue : %1").arg(index + 1);
        return false;
    }
    // These three keys replace any of the same name that the step put in its record.
    record.insert(QLatin1String("done"), true);
    record.insert(QLatin1String("finished"), nowIsoUtc());
    record.insert(QLatin1String("seconds"), double(stepTimer.isValid() ? stepTimer.elapsed() : 0) / 1000.0);
    // QJsonObject has value semantics: this is a copy, and without the insert back into manifest
    // the new record would be lost. The records of other steps are carried over unchanged.
    QJsonObject steps = manifest.value(QLatin1String("steps")).toObject();
    steps.insert(key, record);
    manifest.insert(QLatin1String("steps"), steps);
    // The manifest in memory already says done when this write fails, so a caller that gets false
    // must end the run rather than go on.
    return writeJsonObject(paths::workspaceManifestPath(workspace), manifest, error);
}

// --- pipeline ---------------------------------------------------------------

DecompilePipeline::DecompilePipeline(Library* library, QString projectId, ToolSet tools, PipelineOptions options)
    : library(library), projectId(std::move(projectId)), tools(std::move(tools)), options(options)
{
}

DecompilePipeline::~DecompilePipeline() = default;

QStringList DecompilePipeline::stepNames()
{
    QStringList names;
    for (const StepInfo& step : kSteps)
        names << QString::fromUtf8(step.name);
    return names;
}

QString DecompilePipeline::stepKey(int index)
{
    return validIndex(index) ? QString::fromLatin1(kSteps[index].key) : QString();
}

PipelineResult DecompilePipeline::decompile(PipelineProgressCallback progress, const std::atomic_bool* cancel)
{
    return run(true, false, std::move(progress), cancel);
}

PipelineResult DecompilePipeline::build(bool verifyFirst, PipelineProgressCallback progress,
                                        const std::atomic_bool* cancel)
{
    return run(false, verifyFirst, std::move(progress), cancel);
}

bool DecompilePipeline::runStep(Ctx& ctx, int index)
{
    // Without a default label, compilers can warn when a PipelineStep has no case. A value outside
    // the enum falls through to the failure below.
    switch (PipelineStep(index)) {
    case PipelineStep::Verify: return stepVerify(ctx);
    case PipelineStep::Filesystem: return stepFilesystem(ctx);
    case PipelineStep::Extract: return stepExtract(ctx);
    case PipelineStep::Analysis: return stepAnalyze(ctx);
    case PipelineStep::Translate: return stepTranslate(ctx);
    case PipelineStep::Compile: return stepCompile(ctx);
    case PipelineStep::Final: return stepFinal(ctx);
    }
    return ctx.fail(QStringLiteral("étape inconnue : %1").arg(index + 1));
}

bool DecompilePipeline::runSteps(Ctx& ctx, int first, int last)
{
    for (int index = first; index <= last; ++index) {
        // Looked at before each step, including those passed over. A cancel that arrives during
        // the last step is seen here no more and takes effect only if that step checks the flag
        // itself.
        if (ctx.cancelRequested())
            return ctx.cancelled();
        if (skippedWhenDone(index) && ctx.isStepDone(index)) {
            if (recordedOutputsPresent(ctx, index)) {
                // A step passed over still goes through beginStep, so that the callback sees its
                // number and name; the fraction of 1 then moves the overall bar by its whole
                // weight.
                ctx.beginStep(index);
                ctx.progress.skipped = true;
                ctx.progress.stepFraction = 1;
                ctx.progress.detail = QStringLiteral("déjà fait");
                ctx.emitProgress();
                continue;
            }
            // The old record stays in the manifest while the step is redone, until markStepDone
            // replaces it.
            ctx.log(QStringLiteral("étape %1/%2 : fichiers produits absents, l'étape est refaite")
                        .arg(index + 1)
                        .arg(kPipelineStepCount));
        }
        if (!runStep(ctx, index))
            return false;
    }
    return true;
}

bool DecompilePipeline::runBuildSteps(Ctx& ctx, bool verifyFirst)
{
    // Looks at the records alone, before any hashing, so an unfinished project is refused at once.
    // Extraction has index 2 and is named as step 3/7.
    for (PipelineStep needed : {PipelineStep::Extract, PipelineStep::Analysis, PipelineStep::Translate}) {
        if (!ctx.isStepDone(int(needed)))
            return ctx.fail(QStringLiteral("La décompilation n'est pas terminée (étape %1/7) : relancez DÉCOMPILER.")
                                .arg(int(needed) + 1));
    }
    // A disc that no longer verifies must not be built on.
    if (verifyFirst && !runSteps(ctx, int(PipelineStep::Verify), int(PipelineStep::Verify)))
        return false;
    // Steps 2 to 5 are not run in a build; what they produced is taken from the workspace.
    return runSteps(ctx, int(PipelineStep::Compile), int(PipelineStep::Final));
}

PipelineResult DecompilePipeline::run(bool decompileMode, bool verifyFirst, PipelineProgressCallback progress,
                                      const std::atomic_bool* cancel)
{
    // Its result starts as Failed, so the early returns below set just a message.
    Ctx ctx;
    // A null library finds no project, so past the next test library is known to be non-null and
    // is used without further checks.
    const std::optional<Project> found = library ? library->findById(projectId) : std::nullopt;
    if (!found) {
        ctx.result.message = QStringLiteral("projet inconnu : %1").arg(projectId);
        return ctx.result;
    }
    ctx.project = *found;
    ctx.progressCallback = std::move(progress);
    ctx.cancel = cancel;
    ctx.workspace = ctx.project.workspace;
    ctx.extractedDir = paths::extractedDir(ctx.workspace);
    ctx.sourceDir = paths::sourceDir(ctx.workspace);
    ctx.buildDir = paths::buildDir(ctx.workspace);
    ctx.reportsDir = paths::reportsDir(ctx.workspace);
    ctx.logsDir = paths::workspaceLogsDir(ctx.workspace);
    // A folder that cannot be made shows up as a failure of the step that needs it.
    for (const QString& dir : {ctx.extractedDir, ctx.sourceDir, ctx.buildDir, ctx.reportsDir, ctx.logsDir})
        QDir().mkpath(dir);

    const QString manifestPath = paths::workspaceManifestPath(ctx.workspace);
    // An unreadable manifest becomes an empty object, which the digest test below then refuses.
    ctx.manifest = readJsonObject(manifestPath).value_or(QJsonObject());
    const QString discSha = ctx.manifest.value(QLatin1String("sha256")).toString();
    // The empty case is tested apart, or a manifest without a digest would match a project without
    // one. Both early returns come before any setState, so the library keeps the project's state.
    if (discSha.isEmpty() || discSha != ctx.project.sha256) {
        ctx.result.message = QStringLiteral("manifest.json absent ou d'un autre disque : rien n'est fait");
        return ctx.result;
    }

    ctx.logFile = std::make_unique<QFile>(decompileMode ? paths::decompileLogPath(ctx.workspace)
                                                        : paths::buildLogPath(ctx.workspace));
    // The run log is optional: when it cannot be opened it is dropped, writeRunLog does nothing
    // and the run goes on. Append keeps the lines of earlier runs.
    if (!ctx.logFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        ctx.logFile.reset();

    ctx.environment = QProcessEnvironment::systemEnvironment();
    // Derived from the library's root and not from the workspace, so the projects of one library
    // share the compiler cache.
    const QString zigCache = paths::compilerCacheDir(library->root());
    ctx.environment.insert(QStringLiteral("ZIG_GLOBAL_CACHE_DIR"), zigCache);
    ctx.environment.insert(QStringLiteral("ZIG_LOCAL_CACHE_DIR"), zigCache);

    ctx.totalTimer.start();
    ctx.stepTimer.start();

    bool ok = false;
    // Whatever a step throws ends this run as a failure with its message; it
    // never reaches the worker thread.
    try {
        if (decompileMode) {
            // The error is not asked for: a failure to store this state does not stop the run. The
            // state that decides the outcome is stored, and checked, at the end.
            library->setState(ctx.project.id, ProjectState::Decompiling, nullptr);
            ok = runSteps(ctx, int(PipelineStep::Verify), int(PipelineStep::Final));
        } else {
            ok = runBuildSteps(ctx, verifyFirst);
        }
        // The status starts as Failed, so a step that returns false without calling fail would end
        // the run with no text at all; this gives the user at least the step number.
        if (!ok && ctx.result.status == PipelineStatus::Failed && ctx.result.message.isEmpty())
            ctx.fail(QStringLiteral("l'étape %1/7 s'est arrêtée sans en donner la raison").arg(ctx.progress.step));
    } catch (const std::exception& e) {
        ok = false;
        ctx.fail(QStringLiteral("erreur inattendue : %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        ok = false;
        ctx.fail(QStringLiteral("erreur inattendue"));
    }

    if (ok) {
        const QString message =
            decompileMode
                ? QStringLiteral("Décompilation terminée et vérifiée en %1 s.")
                      .arg(QString::number(double(ctx.totalTimer.elapsed()) / 1000.0, 'f', 1))
                : QStringLiteral("Jeu prêt : %1 unité(s) recompilée(s), %2 réutilisée(s).")
                      .arg(ctx.result.compiled)
                      .arg(ctx.result.reused);
        // A run whose outcome the library does not hold is not reported as a success:
        // the interface would offer to play a project it still shows as unfinished.
        QString error;
        if (library->setState(ctx.project.id, ProjectState::Decompiled, &error)) {
            ctx.result.status = PipelineStatus::Succeeded;
            ctx.result.message = message;
            ctx.log(message);
        } else {
            ctx.fail(QStringLiteral("état du projet non enregistré : %1").arg(error));
        }
    }
    if (decompileMode && ctx.result.status == PipelineStatus::Failed)
        library->setState(ctx.project.id, ProjectState::Failed, nullptr);

    return ctx.result;
}

} // namespace qvrl
