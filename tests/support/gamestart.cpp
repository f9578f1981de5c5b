#include "support/gamestart.h"

#include "core/library.h"
#include "pipeline/decompilepipeline.h"
#include "pipeline/pipelineoptions.h"
#include "support/files.h"
#include "support/ps2disc.h"
#include "support/registereddisc.h"

#include <QProcess>

#include <atomic>

namespace testsupport {

std::optional<qvrl::Project> decompiledProject(const QString& root, const qvrl::ToolSet& tools, const QString& isoPath,
                                               const Ps2Disc& disc, QString* error, bool* skipped)
{
    if (skipped)
        *skipped = false;
    // A disc that brings its own boot ELF needs no compiler, so the check applies only when none
    // is given.
    if (disc.bootElf.isEmpty() && !haveTool(kMipsCompiler)) {
        if (error)
            *error = notInstalledMessage(kMipsCompiler, kMipsCompilerPackage);
        if (skipped)
            *skipped = true;
        return std::nullopt;
    }
    if (!makePs2Disc(isoPath, disc, error))
        return std::nullopt;
    qvrl::Library library(root);
    const std::optional<qvrl::Project> registered = inspectAndRegister(library, isoPath, error);
    if (!registered)
        return std::nullopt;
    std::atomic_bool cancel{false};
    qvrl::DecompilePipeline pipeline(&library, registered->id, tools, qvrl::PipelineOptions());
    const qvrl::PipelineResult result = pipeline.decompile({}, &cancel);
    if (result.status != qvrl::PipelineStatus::Succeeded) {
        if (error)
            *error = result.message + "\n" + QString::fromUtf8(readFile(registered->workspace + "/logs/decompile.log"));
        return std::nullopt;
    }
    qvrl::Library reloaded(root);
    reloaded.load(nullptr);
    return reloaded.findById(registered->id);
}

int startGame(const qvrl::LaunchPlan& plan)
{
    QProcess game;
    game.setProgram(plan.program);
    game.setArguments(plan.arguments);
    game.setProcessEnvironment(plan.environment);
    game.setProcessChannelMode(QProcess::MergedChannels);
    game.setStandardOutputFile(plan.logPath);
    game.start();
    if (!game.waitForStarted(10000) || !game.waitForFinished(60000)) {
        // Waiting after the kill lets the process end before the QProcess goes out of scope.
        game.kill();
        game.waitForFinished(5000);
        return -1;
    }
    return game.exitStatus() == QProcess::NormalExit ? game.exitCode() : -2;
}

} // namespace testsupport
