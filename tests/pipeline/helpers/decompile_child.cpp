// Decompiles a project in a process of its own, with the stand-in tools, so
// that a test can kill it (SIGKILL) in the middle of a step and look at what
// the next run makes of the remains. QVRL_KILL_AT_RENAME names a rename to be
// killed at instead (tests/support/killpoint.h).
//
// Usage: decompile_child <data root> <project id> <compile jobs>
#include "core/library.h"
#include "core/toolset.h"
#include "pipeline/decompilepipeline.h"
#include "pipeline/pipelineoptions.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: decompile_child ROOT ID JOBS\n");
        return 2;
    }
    qvrl::Library library(args[1]);
    QString error;
    if (!library.load(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    const qvrl::ToolSet tools = qvrl::ToolSet::discover(QStringLiteral(QVRL_LAUNCHER_DIR), &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    qvrl::PipelineOptions options;
    options.jobs = args[3].toInt();
    options.lowPriority = false;
    qvrl::DecompilePipeline pipeline(&library, args[2], tools, options);
    const qvrl::PipelineResult result = pipeline.decompile({}, nullptr);
    if (result.status != qvrl::PipelineStatus::Succeeded) {
        std::fprintf(stderr, "%s\n", qPrintable(result.message));
        return 1;
    }
    return 0;
}
