// Step 5: both static translators at once, into a temporary folder of their
// own; only when both ended well and left the image and its report does their
// output replace the workspace's source folder.
#include "pipeline/decompilepipeline.h"

#include "core/jsonfile.h"
#include "core/library.h"
#include "core/paths.h"
#include "pipeline/buildunits.h"
#include "pipeline/extraction.h"
#include "pipeline/processrunner.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace qvrl {

namespace {

// The plain files the translators left: no folder, no hidden file, no link
// (a link could lead the move and the digests outside the temporary folder).
QStringList translatedFiles(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::NoSymLinks, QDir::NoSort);
    std::sort(names.begin(), names.end());
    return names;
}

bool folderHasEntries(const QString& folder)
{
    return !QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort).isEmpty();
}

// Whether what source/ shows is what a run of this step began to move there
// and never recorded (it was stopped among its moves, or before its record):
// the files its unfinished record lists, with their digests, and nothing else.
// Such a folder is no user's: it is emptied, not kept among the backups.
bool leftByUnrecordedRun(const QJsonObject& record, const QString& folder)
{
    const QJsonValue done = record.value(QLatin1String("done"));
    const QJsonValue sources = record.value(QLatin1String("sources"));
    if (!done.isBool() || done.toBool() || !sources.isObject())
        return false;
    const QJsonObject placed = sources.toObject();
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
    return std::all_of(entries.begin(), entries.end(), [&](const QFileInfo& entry) {
        if (!entry.isFile() || entry.isSymLink())
            return false;
        const QString digest = placed.value(entry.fileName()).toString();
        return !digest.isEmpty() && sha256FileHex(entry.filePath()) == digest;
    });
}

bool removeFiles(const QString& folder)
{
    QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    return std::all_of(names.begin(), names.end(), [&](const QString& name) { return dir.remove(name); });
}

// Library/Backups/<id>-source-<local time>; a second translation within the
// same second gets a numbered name instead of failing on the first one's folder.
QString sourceBackupPath(const QString& backups, const QString& projectId)
{
    const QString base = backups + QLatin1Char('/') + projectId + QStringLiteral("-source-")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = base;
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = base + QLatin1Char('-') + QString::number(n);
    return path;
}

} // namespace

bool DecompilePipeline::stepTranslate(Ctx& ctx)
{
    const int index = int(PipelineStep::Translate);
    ctx.beginStep(index);
    const QJsonObject earlier = ctx.stepRecord(index);

    // The translators get the image's path: it must still name the file this
    // run verified, when they start and once they have ended.
    QString error;
    if (!ctx.discImage(&error))
        return ctx.fail(error);
    if (!ctx.imageUnchanged())
        return false;

    const QString root = library->root();
    const QString temporary = paths::temporaryDir(root) + QStringLiteral("/translate-") + ctx.project.id;
    QDir(temporary).removeRecursively();
    if (!QDir().mkpath(temporary))
        return ctx.fail(QStringLiteral("impossible de créer %1").arg(temporary));

    const QList<ProcessJob> jobs{
        {QStringLiteral("traduction du code EE (ps2-morvek)"),
         {tools.translatorPath(), ctx.project.isoPath, QStringLiteral("--select"), QStringLiteral("all"),
          QStringLiteral("--out"), temporary + QStringLiteral("/module.c"), QStringLiteral("--split"),
          QString::number(options.eeSplitParts), QStringLiteral("--image-out"), temporary + QLatin1Char('/') + paths::imageFileName(),
          QStringLiteral("--report"), temporary + QLatin1Char('/') + paths::recompReportName()},
         QString()},
        {QStringLiteral("traduction des microprogrammes VU1 (ps2-vumorvek)"),
         {tools.vuTranslatorPath(), ctx.project.isoPath, QStringLiteral("--out"), temporary + QStringLiteral("/vu1.c"),
          QStringLiteral("--split"), QString::number(options.vuSplitParts), QStringLiteral("--report"),
          temporary + QStringLiteral("/vu1.json")},
         QString()},
    };
    ctx.progress.filesTotal = int(jobs.size());

    const auto translateJobDone = [&ctx, &jobs](int jobIndex, qint64) {
        ctx.progress.filesDone += 1;
        ctx.setProgress(ctx.progress.filesDone * 0.5, jobs.at(jobIndex).label + QStringLiteral(" : terminé"));
    };
    ProcessRunner runner(ctx.environment, ctx.logFile.get(), options.lowPriority);
    const ProcessRunResult ran = runner.run(jobs, 2, ctx.cancel, translateJobDone);
    if (ran.cancelled) {
        QDir(temporary).removeRecursively();
        return ctx.cancelled();
    }
    if (!ran.ok)
        return ctx.fail(ran.error);
    if (!ctx.imageUnchanged())
        return false;

    const QStringList names = translatedFiles(temporary);
    if (!names.contains(paths::imageFileName()) || !names.contains(paths::recompReportName()))
        return ctx.fail(QStringLiteral("la traduction n'a pas produit image.bin / recomp.json"));

    QJsonObject sources;
    for (const QString& name : names)
        sources.insert(name, sha256FileHex(temporary + QLatin1Char('/') + name));
    const QJsonObject record{
        {QStringLiteral("sources"), sources},
        {QStringLiteral("moduleParts"), options.eeSplitParts},
        {QStringLiteral("vuParts"), options.vuSplitParts},
    };

    if (folderHasEntries(ctx.sourceDir) && leftByUnrecordedRun(earlier, ctx.sourceDir)) {
        if (!removeFiles(ctx.sourceDir))
            return ctx.fail(QStringLiteral("impossible de mettre de côté %1").arg(ctx.sourceDir));
    } else if (folderHasEntries(ctx.sourceDir)) {
        const QString backups = paths::backupsDir(root);
        QDir().mkpath(backups);
        const QString backup = sourceBackupPath(backups, ctx.project.id);
        if (!QDir().rename(ctx.sourceDir, backup))
            return ctx.fail(QStringLiteral("impossible de mettre de côté %1").arg(ctx.sourceDir));
        ctx.warn(QStringLiteral("ancien dossier source/ conservé dans %1").arg(backup));
        QDir().mkpath(ctx.sourceDir);
    }

    // The record, unfinished, goes first: a run stopped among the moves or
    // before the record is done then knows source/ for its own.
    QJsonObject unfinished = record;
    unfinished.insert(QStringLiteral("done"), false);
    QJsonObject steps = ctx.manifest.value(QLatin1String("steps")).toObject();
    steps.insert(stepKey(index), unfinished);
    ctx.manifest.insert(QStringLiteral("steps"), steps);
    if (!writeJsonObject(paths::workspaceManifestPath(ctx.workspace), ctx.manifest, &error))
        return ctx.fail(error);

    for (const QString& name : names) {
        if (!QFile::rename(temporary + QLatin1Char('/') + name, ctx.sourceDir + QLatin1Char('/') + name))
            return ctx.fail(QStringLiteral("impossible de placer %1 dans source/").arg(name));
    }
    QDir(temporary).removeRecursively();

    if (!ctx.markStepDone(index, record, &error))
        return ctx.fail(error);
    return true;
}

} // namespace qvrl
