// Runs the file-system and extraction steps of a project in a process of its
// own, so that a test can kill it anywhere (SIGKILL) and look at what a later
// run makes of the remains: after a delay, or at the rename that
// QVRL_KILL_AT_RENAME names (tests/support/killpoint.h).
//
// Usage: extract_child <data root> <project id> <read chunk bytes> <pause per block, µs>
#include "support/workspacefixture.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: extract_child ROOT ID CHUNK PAUSE_US\n");
        return 2;
    }
    testsupport::ProjectFixture fixture(args[1]);
    if (!fixture.useProject(args[2])) {
        std::fprintf(stderr, "%s\n", qPrintable(fixture.error));
        return 2;
    }
    qvrl::PipelineOptions options;
    options.readChunkBytes = args[3].toLongLong();
    const auto pause = std::chrono::microseconds(args[4].toLongLong());

    auto ctx = fixture.context();
    // Slowed down so that a kill at a random moment lands inside a file as
    // often as between two.
    ctx->progressCallback = [pause](const qvrl::PipelineProgress&) { std::this_thread::sleep_for(pause); };
    qvrl::DecompilePipeline pipeline(&fixture.library, fixture.project.id, {}, options);
    if (!pipeline.stepFilesystem(*ctx) || !pipeline.stepExtract(*ctx)) {
        std::fprintf(stderr, "%s\n", qPrintable(ctx->result.message));
        return 1;
    }
    return 0;
}
