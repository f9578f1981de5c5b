// Disc inspections: the image chosen by the user is inspected on a worker thread
// while the ISO page follows it.
#include "ui/mainwindow.h"

#include "core/appcontext.h"
#include "core/logger.h"
#include "core/paths.h"
#include "ui/filedialogs.h"
#include "ui/homepage.h"
#include "ui/isopage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>

#include <utility>

namespace qvrl::ui {

namespace {

// Everything an inspection thread works with, copied when it starts: it never
// looks at the window or the service bundle.
struct InspectionInput {
    QPointer<MainWindow> window;
    QList<GameVersion> catalogue;
    QString cachePath;
    QString path;
};

void inspectionWorker(InspectionInput& input, const std::atomic_bool* cancel)
{
    WorkerRun::ProgressGate gate;
    QElapsedTimer runStart;
    runStart.start();
    const IsoInspector inspector(std::move(input.catalogue), std::move(input.cachePath));
    const QPointer<MainWindow> window = input.window;
    // Called for every hashed chunk (and once, done = total, for a digest from
    // the cache). A fast disc must not flood the GUI thread, but the final
    // record always passes: a cache hit is a single call and must still fill
    // the bar.
    const auto progress = [&gate, &runStart, &window](qint64 done, qint64 total) {
        if (!gate.pass(done >= total))
            return;
        const qint64 ms = runStart.elapsed();
        const double bytesPerSecond = ms <= 200 ? 0.0 : double(done) * 1000.0 / double(ms);
        WorkerRun::post(window, [done, total, bytesPerSecond](MainWindow& w) {
            w.onInspectProgress(done, total, bytesPerSecond);
        });
    };
    const IsoReport report = inspector.inspect(input.path, progress, cancel);
    WorkerRun::post(window, [report](MainWindow& w) { w.onInspectFinished(report); });
}

} // namespace

QString shaCachePath(const AppContext& ctx)
{
    if (!ctx.settings.value(settingkeys::cacheEnabled).toBool(false))
        return QString();
    return paths::digestCachePath(ctx.dataRoot);
}

void MainWindow::chooseIso()
{
    if (operation.isBusy()) {
        showMessage(this, QMessageBox::Information, QStringLiteral("Opération en cours"),
                    QStringLiteral("Attendez la fin de l'opération en cours (ou annulez-la) avant d'ajouter une ISO."));
        return;
    }
    QString startFolder = lastIsoFolder;
    if (startFolder.isEmpty() || !QFileInfo(startFolder).isDir())
        startFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Whatever is chosen is inspected, which says what is wrong with a file
    // that cannot be read.
    const QString path = FileDialogs::current().openAnyFile(
        this, QStringLiteral("Choisir l'ISO de votre jeu"), startFolder,
        QStringLiteral("Images de disque (*.iso *.bin *.img);;Tous les fichiers (*)"));
    if (path.isEmpty())
        return;
    lastIsoFolder = QFileInfo(path).absolutePath();
    startInspect(path);
}

void MainWindow::startInspect(const QString& path)
{
    operation.begin(OperationKind::Inspect);
    isoPage->beginInspection(path);
    showPage(isoPage);
    setBusyText(QStringLiteral("Vérification de l'ISO…"));
    logInfo(QStringLiteral("ui"), QStringLiteral("vérification de %1").arg(path));

    InspectionInput input{this, appContext.catalogue, shaCachePath(appContext), path};
    operation.run([input = std::move(input)](const std::atomic_bool* cancel) mutable {
        inspectionWorker(input, cancel);
    });
}

void MainWindow::onInspectProgress(qint64 done, qint64 total, double bytesPerSecond)
{
    isoPage->setHashProgress(done, total, bytesPerSecond);
}

void MainWindow::onInspectFinished(const IsoReport& report)
{
    operation.finish();
    setBusyText(QString());
    logInfo(QStringLiteral("ui"), QStringLiteral("verdict %1 : %2").arg(isoVerdictName(report.verdict), report.message));

    if (report.verdict == IsoVerdict::Cancelled) {
        if (appContext.library.findById(currentProjectId)) {
            showProjectOrHome();
        } else {
            refresh();
            showPage(homePage);
            homePage->focusDefault();
        }
        return;
    }
    lastReport = report;

    QString existingProjectId;
    if (report.verdict == IsoVerdict::Ready) {
        if (const auto project = appContext.library.findBySha256(report.sha256)) {
            existingProjectId = project->id;
            // Its bytes are the ones added again.
            if (project->isoPath == report.path)
                changedImages.remove(project->id);
            // Only a disc that has gone from its old place follows the new one:
            // a second copy elsewhere leaves the project where it is.
            if (project->isoPath != report.path && !QFileInfo::exists(project->isoPath)) {
                QString error;
                if (appContext.library.relinkIso(project->id, report.path, &error))
                    logInfo(QStringLiteral("ui"), QStringLiteral("ISO de %1 retrouvée : %2").arg(project->id, report.path));
                else
                    logWarning(QStringLiteral("ui"), error);
            }
        }
    }
    isoPage->showReport(report, existingProjectId,
                        appContext.settings.value(settingkeys::showTechnicalInfo).toBool(false),
                        appContext.toolsError);
    refresh();
}

} // namespace qvrl::ui
