#pragma once
// A disc rebuilt for real with the stand-in tools, and the game runner started
// from a launch plan as the main window starts it, for the tests that follow a
// disc all the way to a running game.
//
//     const std::optional<qvrl::Project> project = testsupport::decompiledProject(root, tools, iso, testsupport::Ps2Disc(), &error);
//     const qvrl::LaunchPlan plan = qvrl::GameLauncher(root, tools, qvrl::loadCatalogue()).prepare(*project);
//     const int code = testsupport::startGame(plan); // output in plan.logPath

#include "core/project.h"
#include "core/toolset.h"
#include "pipeline/gamelauncher.h"
#include "support/ps2disc.h"

#include <QString>

#include <optional>

namespace testsupport {

// Writes the PS2 test disc at isoPath, registers it in
// the library of root and decompiles it. Nothing, with the reason in error,
// when a step fails; *skipped is set (when given) when the MIPS compiler the
// disc needs is not installed, which is no fault of the code under test.
std::optional<qvrl::Project> decompiledProject(const QString& root, const qvrl::ToolSet& tools, const QString& isoPath,
                                               const Ps2Disc& disc, QString* error, bool* skipped = nullptr);

// Starts the plan's program with its arguments and environment, output and
// errors into plan.logPath, and waits up to 60 s for it. Its exit code; -1
// when it did not start or end in time (it is then killed), -2 when it crashed.
int startGame(const qvrl::LaunchPlan& plan);

} // namespace testsupport
