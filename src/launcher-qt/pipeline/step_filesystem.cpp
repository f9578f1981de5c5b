// Step 2: the disc's file system listed into reports/filesystem.json, its
// files handed to the extraction in disc order, and room checked for those
// the extraction will still write.
#include "pipeline/decompilepipeline.h"
#include "pipeline/extraction.h"

#include "core/jsonfile.h"
#include "core/paths.h"
#include "disc/discimage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStorageInfo>

#include <algorithm>

namespace qvrl {

namespace {

// Kept free beyond the extracted files, for the sources and the build.
constexpr qint64 kSpareBytes = 536870912;

} // namespace

bool DecompilePipeline::stepFilesystem(Ctx& ctx)
{
    ctx.beginStep(int(PipelineStep::Filesystem));

    QString error;
    DiscImage* image = ctx.discImage(&error);
    if (!image)
        return ctx.fail(QStringLiteral("système de fichiers illisible : %1").arg(error));
    if (!ctx.imageUnchanged())
        return false;
    const ps2::IsoReader* reader = image->filesystem();
    if (!reader)
        return ctx.fail(QStringLiteral("système de fichiers illisible : %1").arg(image->readerError()));

    ctx.files.clear();
    QJsonArray entries;
    qint64 total = 0;
    for (const ps2::IsoEntry& entry : reader->entries()) {
        entries.append(QJsonObject{{QStringLiteral("path"), discPathText(entry.path)},
                                   {QStringLiteral("lba"), qint64(entry.extent)},
                                   {QStringLiteral("size"), qint64(entry.size)},
                                   {QStringLiteral("directory"), entry.isDirectory}});
        if (!entry.isDirectory) {
            ctx.files.push_back(entry);
            total += entry.size;
        }
    }
    // Disc order, so the image is read front to back; stable, so one disc
    // always gives the same order.
    std::stable_sort(ctx.files.begin(), ctx.files.end(),
                     [](const ps2::IsoEntry& a, const ps2::IsoEntry& b) { return a.extent < b.extent; });

    QJsonArray warnings;
    for (const std::string& warning : reader->warnings())
        warnings.append(QString::fromUtf8(warning.data(), qsizetype(warning.size())));
    const QJsonObject report{
        {QStringLiteral("volume"), QString::fromUtf8(reader->volumeId().data(), qsizetype(reader->volumeId().size())).trimmed()},
        {QStringLiteral("blocks"), qint64(reader->volumeBlocks())},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("warnings"), warnings}};
    if (!writeJsonObject(paths::filesystemReportPath(ctx.workspace), report, &error))
        return ctx.fail(error);

    // Room for what the extraction will still write: a run that stopped on a
    // full disk resumes once as much room is made as it still needs, not the
    // whole disc again.
    const qint64 needed = kSpareBytes
        + (ctx.isStepDone(int(PipelineStep::Extract)) ? 0
                                                      : ExtractionResume(ctx.workspace, ctx.files).bytesStillToWrite());
    const QStorageInfo volume(ctx.workspace);
    if (volume.isValid() && volume.bytesAvailable() < needed)
        return ctx.fail(notEnoughRoomText(volume.rootPath(), needed, volume.bytesAvailable()));

    ctx.progress.filesDone = ctx.progress.filesTotal = int(ctx.files.size());
    ctx.setProgress(1, QStringLiteral("%1 fichiers, %2 Mo").arg(ctx.files.size()).arg(total / 1048576));

    const QJsonObject record{{QStringLiteral("files"), qint64(ctx.files.size())}, {QStringLiteral("bytes"), total}};
    if (!ctx.imageUnchanged())
        return false;
    if (!ctx.markStepDone(int(PipelineStep::Filesystem), record, &error))
        return ctx.fail(error);
    return true;
}

} // namespace qvrl
