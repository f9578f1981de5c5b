// Pipeline runs: decompilations and the rebuild before playing, on a worker
// thread behind the cross-process build lock; cancel and close.
#include "ui/mainwindow.h"

#include <QCloseEvent>

namespace qvrl::ui {

void MainWindow::decompileInspectedIso() {}

void MainWindow::runPrimaryAction() {}

void MainWindow::playCurrent() {}

void MainWindow::startPipeline(const QString&, bool) {}

void MainWindow::onPipelineFinished(const QString&, bool, const PipelineResult&) {}

void MainWindow::cancelOperation() {}

void MainWindow::notify(const QString&) {}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
}

} // namespace qvrl::ui
