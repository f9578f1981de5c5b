// Settings reactions and the window's project actions.
#include "ui/mainwindow.h"

namespace qvrl::ui {

void MainWindow::applySettings() {}

void MainWindow::onSettingChanged(const QString&) {}

QString MainWindow::diagnosticsText() const
{
    return QString();
}

void MainWindow::clearCache() {}

void MainWindow::resetSettings() {}

void MainWindow::removeProject(const QString&) {}

void MainWindow::changeCover() {}

void MainWindow::startLegacyLauncher() {}

} // namespace qvrl::ui
