// Steps whose work this build of the launcher does not have yet. Each starts its
// step like a real one and ends the run with a clear failure, so a run never
// records a step that did nothing. A step's own file replaces its definition here.
#include "pipeline/decompilepipeline.h"

namespace qvrl {

namespace {

bool notAvailable(DecompilePipeline::Ctx& ctx, PipelineStep step)
{
    const int index = int(step);
    ctx.beginStep(index);
    return ctx.fail(QStringLiteral("L'étape %1/7 (%2) n'est pas encore disponible dans cette version du lanceur.")
                        .arg(index + 1)
                        .arg(DecompilePipeline::stepNames().value(index)));
}

} // namespace

bool DecompilePipeline::stepVerify(Ctx& ctx)
{
    return notAvailable(ctx, PipelineStep::Verify);
}

bool DecompilePipeline::stepFilesystem(Ctx& ctx)
{
    return notAvailable(ctx, PipelineStep::Filesystem);
}

bool DecompilePipeline::stepExtract(Ctx& ctx)
{
    return notAvailable(ctx, PipelineStep::Extract);
}

} // namespace qvrl
