// Disc inspections: the image chosen by the user is inspected on a worker thread
// while the ISO page follows it.
#include "ui/mainwindow.h"

namespace qvrl::ui {

void MainWindow::chooseIso() {}

void MainWindow::startInspect(const QString&) {}

void MainWindow::onInspectFinished(const IsoReport&) {}

} // namespace qvrl::ui
