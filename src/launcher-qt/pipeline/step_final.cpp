// Step 7: everything the game runner needs is in the workspace; when the
// compile step asked for it, the units are linked into a temporary of the run's
// own, which replaces game.dll only once the game runner has accepted it.
#include "pipeline/decompilepipeline.h"

#include "core/fileops.h"
#include "core/jsonfile.h"
#include "core/paths.h"
#include "pipeline/buildunits.h"
#include "pipeline/processrunner.h"

#include <QFile>
#include <QFileInfo>

namespace qvrl {

bool DecompilePipeline::stepFinal(Ctx& ctx)
{
    const int index = int(PipelineStep::Final);
    ctx.beginStep(index);

    if (!QFileInfo::exists(paths::extractionManifestPath(ctx.workspace)))
        return ctx.fail(QStringLiteral("extraction incomplète : extracted/manifest.json absent"));
    for (const QString& name : {paths::imageFileName(), paths::recompReportName()}) {
        if (!QFileInfo::exists(ctx.sourceDir + QLatin1Char('/') + name))
            return ctx.fail(QStringLiteral("fichier nécessaire au jeu absent : source/%1").arg(name));
    }

    QString error;
    if (!ctx.needsLink) {
        ctx.setProgress(1, QStringLiteral("bibliothèque du jeu à jour"));
        if (!ctx.markStepDone(index, {}, &error))
            return ctx.fail(error);
        return true;
    }

    QStringList objects;
    for (const QString& unit : compileUnits(ctx.stepRecord(int(PipelineStep::Translate))))
        objects << unitObjectPath(ctx.workspace, unit);
    const QString library = ctx.buildDir + QLatin1Char('/') + gameDllName();
    removeRunTemporaries(ctx.buildDir);
    const QString fresh = runTemporaryPath(library, newRunTag());
    const QString previous = library + QStringLiteral(".prev");

    ctx.progress.filesTotal = 2;
    ctx.setProgress(0.1, QStringLiteral("édition de liens"));
    {
        ProcessRunner runner(compilerEnvironment(ctx.environment, ctx.workspace), ctx.logFile.get(),
                             options.lowPriority);
        const ProcessRunResult linked = runner.run(
            {ProcessJob{QStringLiteral("édition de liens de %1").arg(gameDllName()), tools.linkArguments(objects, fresh),
                        QString()}},
            1, ctx.cancel, {});
        if (linked.cancelled)
            return ctx.cancelled();
        if (!linked.ok)
            return ctx.fail(linked.error);
    }

    ctx.progress.filesDone = 1;
    ctx.setProgress(0.6, QStringLiteral("ps2-kindra --check-lib : chaque symbole du jeu doit être résolu"));
    {
        QProcessEnvironment environment = ctx.environment;
        environment.insert(QStringLiteral("PS2_RUNNER_GAMELIB"), fresh);
        ProcessRunner runner(environment, ctx.logFile.get(), false);
        const ProcessRunResult checked = runner.run(
            {ProcessJob{QStringLiteral("vérification de %1").arg(gameDllName()),
                        {tools.runnerPath(), QStringLiteral("--check-lib")}, QString()}},
            1, ctx.cancel, {});
        if (checked.cancelled)
            return ctx.cancelled();
        if (!checked.ok)
            return ctx.fail(checked.error);
    }

    // The library in place is always one the runner accepted; the one it
    // replaces stays as ".prev" until the next swap.
    QFile::remove(previous);
    if (QFileInfo::exists(library) && !QFile::rename(library, previous))
        return ctx.fail(QStringLiteral("impossible de remplacer %1").arg(library));
    if (!QFile::rename(fresh, library)) {
        QFile::rename(previous, library);
        return ctx.fail(QStringLiteral("impossible de placer %1").arg(library));
    }
    // A run stopped after its swap but before build.json makes the next one
    // link the same units again: the library it replaced is then its own
    // bytes, no earlier library worth keeping.
    if (sameBytes(previous, library))
        QFile::remove(previous);

    const QJsonObject build{
        {QStringLiteral("units"), ctx.manifest.value(QLatin1String("unitsKey")).toString()},
        {QStringLiteral("compiler"), tools.compilerLabel},
        {QStringLiteral("cpu"), tools.cpuSignature},
        {QStringLiteral("version"), buildVersionText()},
        {QStringLiteral("isoSha256"), ctx.project.sha256},
        {QStringLiteral("built"), nowIsoUtc()},
    };
    if (!writeJsonObject(paths::buildRecordPath(ctx.workspace), build, &error))
        return ctx.fail(error);

    ctx.progress.filesDone = 2;
    ctx.setProgress(1, QStringLiteral("%1 vérifiée").arg(gameDllName()));
    if (!ctx.markStepDone(index, {}, &error))
        return ctx.fail(error);
    return true;
}

} // namespace qvrl
