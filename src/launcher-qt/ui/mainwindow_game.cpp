// The game process: started from the launch plan, followed to its end.
#include "ui/mainwindow.h"

#include "core/appcontext.h"

namespace qvrl::ui {

LaunchPlan MainWindow::prepareLaunch(const Project& project)
{
    return GameLauncher(appContext.dataRoot, appContext.tools, loadCatalogue()).prepare(project);
}

void MainWindow::launchGame(const Project&) {}

void MainWindow::onGameError(QProcess::ProcessError) {}

void MainWindow::onGameFinished(int, QProcess::ExitStatus) {}

} // namespace qvrl::ui
