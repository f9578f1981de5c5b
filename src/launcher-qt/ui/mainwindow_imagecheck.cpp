// Disc inspections: the image chosen by the user is inspected on a worker thread
// while the ISO page follows it.
#include "ui/mainwindow.h"

#include "core/appcontext.h"
#include "core/logger.h"
#include "core/paths.h"
#include "ui/filedialogs.h"
#include "ui/homepage.h"
#include "ui/isopage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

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
    std::shared_ptr<std::atomic_bool> cancel;
};

// Called by the inspection for every hashed chunk (and once, done = total, for
// a digest from the cache). Passes one record every 100 ms at most, so that a
// fast disc cannot flood the GUI thread, but never drops the final one: a cache
// hit is a single call and must still fill the bar.
void forwardInspectProgress(qint64 done, qint64 total, QElapsedTimer& lastPost, const QElapsedTimer& runStart,
                            const QPointer<MainWindow>& window)
{
    if (done < total && lastPost.elapsed() < 100)
        return;
    lastPost.restart();
    const qint64 ms = runStart.elapsed();
    const double bytesPerSecond = ms <= 200 ? 0.0 : double(done) * 1000.0 / double(ms);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [window, done, total, bytesPerSecond] {
            if (window)
                window->onInspectProgress(done, total, bytesPerSecond);
        },
        Qt::QueuedConnection);
}

void inspectionWorker(InspectionInput& input)
{
    QElapsedTimer lastPost;
    QElapsedTimer runStart;
    lastPost.start();
    runStart.start();
    const IsoInspector inspector(std::move(input.catalogue), std::move(input.cachePath));
    const QPointer<MainWindow> window = input.window;
    const IsoReport report = inspector.inspect(
        input.path,
        [&lastPost, &runStart, &window](qint64 done, qint64 total) {
            forwardInspectProgress(done, total, lastPost, runStart, window);
        },
        input.cancel.get());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [window, report] {
            if (window)
                window->onInspectFinished(report);
        },
        Qt::QueuedConnection);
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
    if (operation != OperationKind::Idle) {
        showMessage(this, QMessageBox::Information, QStringLiteral("Opération en cours"),
                    QStringLiteral("Attendez la fin de l'opération en cours (ou annulez-la) avant d'ajouter une ISO."));
        return;
    }
    QString startFolder = lastIsoFolder;
    if (startFolder.isEmpty() || !QFileInfo(startFolder).isDir())
        startFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString path = FileDialogs::current().openFile(
        this, QStringLiteral("Choisir l'ISO de votre jeu"), startFolder,
        QStringLiteral("Images de disque (*.iso *.bin *.img);;Tous les fichiers (*)"));
    if (path.isEmpty())
        return;
    lastIsoFolder = QFileInfo(path).absolutePath();
    startInspect(path);
}

void MainWindow::startInspect(const QString& path)
{
    operation = OperationKind::Inspect;
    cancelFlag = std::make_shared<std::atomic_bool>(false);
    isoPage->beginInspection(path);
    showPage(isoPage);
    setBusyText(QStringLiteral("Vérification de l'ISO…"));
    logInfo(QStringLiteral("ui"), QStringLiteral("vérification de %1").arg(path));

    InspectionInput input{this, appContext.catalogue, shaCachePath(appContext), path, cancelFlag};
    worker = QThread::create([input = std::move(input)]() mutable { inspectionWorker(input); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void MainWindow::onInspectProgress(qint64 done, qint64 total, double bytesPerSecond)
{
    isoPage->setHashProgress(done, total, bytesPerSecond);
}

void MainWindow::onInspectFinished(const IsoReport& report)
{
    worker = nullptr;
    operation = OperationKind::Idle;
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
