// Step 1: the project's disc image is still there and still the same disc.
#include "pipeline/decompilepipeline.h"

#include "core/catalogue.h"
#include "core/library.h"
#include "core/paths.h"
#include "disc/imagecheck.h"
#include "disc/imagefile.h"

namespace qvrl {

bool DecompilePipeline::stepVerify(Ctx& ctx)
{
    ctx.beginStep(int(PipelineStep::Verify));

    const QString isoPath = ctx.project.isoPath;
    const FileAccess access = fileAccess(isoPath);
    if (access.state == FileAccess::Missing)
        return ctx.fail(QStringLiteral("ISO introuvable : %1\nRebranchez le disque qui la contient, ou ajoutez-la à "
                                       "nouveau (AJOUTER / REMPLACER) si elle a été déplacée.")
                            .arg(isoPath));
    if (access.state == FileAccess::Refused)
        return ctx.fail(unreadableIsoMessage(isoPath, access.reason));

    const QString cachePath =
        options.cacheEnabled && library ? paths::digestCachePath(library->root()) : QString();
    const IsoInspector inspector(loadCatalogue(), cachePath);
    const auto verifyHashProgress = [&ctx](qint64 bytesDone, qint64 bytesTotal) { ctx.showHashing(bytesDone, bytesTotal); };
    // The image the inspection read stays open for the whole run: the later
    // steps read the very bytes hashed here.
    ctx.image.reset();
    const IsoReport report = inspector.inspect(isoPath, verifyHashProgress, ctx.cancel, &ctx.image);

    if (report.verdict == IsoVerdict::Cancelled)
        return ctx.cancelled();
    // Its status moved through every reading the inspection made: another
    // reading would only move with it. Whether the path still names a file
    // this process may read, and the same one, chooses the message.
    if (report.sha256Unsteady) {
        bool statusMoved = false;
        if (!ctx.lookAtImage(&statusMoved))
            return false;
        return ctx.failImageUnsteady();
    }
    // Written to, or renamed over, while it was inspected: what the path holds
    // now is not what was hashed, whatever digest came out.
    if (!ctx.imageUnchanged())
        return false;
    // Without a digest the image did not change: it could not be read, and the
    // inspection says why.
    if (report.sha256.isEmpty())
        return ctx.fail(report.message);
    if (report.sha256 != ctx.project.sha256)
        return ctx.failImageChanged(report.sha256);
    if (report.verdict != IsoVerdict::Ready)
        return ctx.fail(report.message);

    ctx.setProgress(1, report.sha256FromCache ? QStringLiteral("empreinte connue (fichier inchangé)")
                                              : QStringLiteral("empreinte vérifiée"));
    return true;
}

} // namespace qvrl
