// Step 1: the project's disc image is still there and still the same disc.
#include "pipeline/decompilepipeline.h"

#include "core/catalogue.h"
#include "core/library.h"
#include "core/paths.h"
#include "disc/imagecheck.h"

#include <QFileInfo>

#include <algorithm>

namespace qvrl {

bool DecompilePipeline::stepVerify(Ctx& ctx)
{
    ctx.beginStep(int(PipelineStep::Verify));

    const QString isoPath = ctx.project.isoPath;
    if (!QFileInfo::exists(isoPath))
        return ctx.fail(QStringLiteral("ISO introuvable : %1\nRebranchez le disque qui la contient, ou ajoutez-la à "
                                       "nouveau (AJOUTER / REMPLACER) si elle a été déplacée.")
                            .arg(isoPath));

    const QString cachePath =
        options.cacheEnabled && library ? paths::digestCachePath(library->root()) : QString();
    const IsoInspector inspector(loadCatalogue(), cachePath);
    const QString hashing = QStringLiteral("Empreinte SHA-256 de %1").arg(ctx.project.isoFileName);
    const auto verifyHashProgress = [&ctx, &hashing](qint64 bytesDone, qint64 bytesTotal) {
        ctx.progress.bytesDone = bytesDone;
        ctx.progress.bytesTotal = bytesTotal;
        ctx.progress.detail = hashing;
        ctx.progress.stepFraction =
            bytesTotal < 1 ? 1.0 : std::clamp(double(bytesDone) / double(bytesTotal), 0.0, 1.0);
        ctx.emitProgress();
    };
    const IsoReport report = inspector.inspect(isoPath, verifyHashProgress, ctx.cancel);

    if (report.verdict == IsoVerdict::Cancelled)
        return ctx.cancelled();
    // Without a digest the image did not change: it could not be read, and the
    // inspection says why.
    if (report.sha256.isEmpty())
        return ctx.fail(report.message);
    if (report.sha256 != ctx.project.sha256)
        return ctx.fail(QStringLiteral("L'ISO %1 a changé depuis son ajout (SHA-256 %2 au lieu de %3). Elle n'est pas "
                                       "utilisée : ajoutez-la comme nouveau projet si c'est voulu.")
                            .arg(isoPath, report.sha256, ctx.project.sha256));
    if (report.verdict != IsoVerdict::Ready)
        return ctx.fail(report.message);

    ctx.setProgress(1, report.sha256FromCache ? QStringLiteral("empreinte connue (fichier inchangé)")
                                              : QStringLiteral("empreinte vérifiée"));
    return true;
}

} // namespace qvrl
