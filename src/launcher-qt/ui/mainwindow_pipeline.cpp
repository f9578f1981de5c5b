// Pipeline runs: decompilations and the rebuild before playing, on a worker
// thread behind the cross-process build lock; cancel and close.
#include "ui/mainwindow.h"

#include "core/appcontext.h"
#include "core/library.h"
#include "core/logger.h"
#include "core/paths.h"
#include "pipeline/pipelineoptions.h"
#include "ui/progresspage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLockFile>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <functional>
#include <utility>

namespace qvrl::ui {

namespace {

const QString kCategory = QStringLiteral("ui");

// Lets a record through to the GUI thread at most every 100 ms within a step,
// but always the first record of a step and every record of a finished step,
// so that the progress page never misses a transition. Worker thread only.
class ProgressForwarder {
public:
    explicit ProgressForwarder(std::function<void(const PipelineProgress&)> post) : post(std::move(post))
    {
        lastPost.start();
    }

    void operator()(const PipelineProgress& progress)
    {
        if (progress.step == lastStep && lastPost.elapsed() < 100 && progress.stepFraction < 1.0)
            return;
        lastStep = progress.step;
        lastPost.restart();
        post(progress);
    }

private:
    std::function<void(const PipelineProgress&)> post;
    QElapsedTimer lastPost;
    int lastStep = 0;
};

// What one pipeline run owns on its thread: copies only, and the shared flag.
struct PipelineRun {
    Library library;
    ToolSet tools;
    PipelineOptions options;
    bool verifyBeforePlay = false;
    std::shared_ptr<std::atomic_bool> cancel;
    QString projectId;
    bool rebuild = false;
    std::function<void(const PipelineProgress&)> postProgress;
    std::function<void(const PipelineResult&)> postResult;

    void operator()()
    {
        ProgressForwarder forward(postProgress);
        DecompilePipeline pipeline(&library, projectId, tools, options);
        const auto progress = [&forward](const PipelineProgress& p) { forward(p); };
        const PipelineResult result = rebuild ? pipeline.build(verifyBeforePlay, progress, cancel.get())
                                              : pipeline.decompile(progress, cancel.get());
        postResult(result);
    }
};

} // namespace

void MainWindow::decompileInspectedIso()
{
    if (!lastReport || lastReport->verdict != IsoVerdict::Ready || operation != OperationKind::Idle)
        return;
    const RegisterResult registered = appContext.library.registerIso(*lastReport);
    if (!registered.project) {
        showMessage(this, QMessageBox::Warning, QStringLiteral("Ajout impossible"), registered.error);
        return;
    }
    selectProject(registered.project->id);
    refresh();
    startPipeline(registered.project->id, false);
}

void MainWindow::playProject(const std::optional<Project>& project)
{
    if (!project || operation != OperationKind::Idle || game || project->state != ProjectState::Decompiled)
        return;
    playAfterPipeline = true;
    startPipeline(project->id, true);
    if (operation == OperationKind::Idle)
        playAfterPipeline = false;
}

void MainWindow::runPrimaryAction()
{
    const std::optional<Project> project = projectForSelectedGame();
    if (!project) {
        chooseIso();
        return;
    }
    selectProject(project->id);
    if (project->state == ProjectState::Decompiled)
        playProject(appContext.library.findById(currentProjectId));
    else
        startPipeline(project->id, false);
}

void MainWindow::playCurrent()
{
    playProject(appContext.library.findById(currentProjectId));
}

void MainWindow::startPipeline(const QString& projectId, bool rebuild)
{
    if (operation != OperationKind::Idle)
        return;
    const std::optional<Project> project = appContext.library.findById(projectId);
    if (!project)
        return;
    // The game reads the workspace's game.dll and files: rebuilding them under
    // it would change what it runs.
    if (game && gameProjectId == projectId) {
        showMessage(this, QMessageBox::Information, QStringLiteral("Jeu en cours"),
                QStringLiteral("Fermez le jeu avant de reconstruire son projet."));
        return;
    }
    if (!appContext.toolsError.isEmpty()) {
        showMessage(this, QMessageBox::Warning, QStringLiteral("Outils manquants"), appContext.toolsError);
        return;
    }

    // Tried once, never broken by age: a long compile step must not lose the
    // lock to another launcher instance.
    buildLock = std::make_unique<QLockFile>(paths::buildLockPath(appContext.dataRoot));
    buildLock->setStaleLockTime(0);
    if (!buildLock->tryLock(0)) {
        buildLock.reset();
        warnAnotherBuildRuns(this);
        return;
    }

    operation = rebuild ? OperationKind::Rebuild : OperationKind::Decompile;
    pipelineProjectId = projectId;
    cancelFlag = std::make_shared<std::atomic_bool>(false);

    const bool verifyBeforePlay =
        appContext.settings.value(settingkeys::verifyBeforePlay).toBool(false);
    progressPage->begin(project->title, rebuild, !rebuild || verifyBeforePlay);
    showPage(progressPage);
    setBusyText(rebuild ? QStringLiteral("Préparation du jeu…") : QStringLiteral("Décompilation…"));
    logInfo(kCategory, QStringLiteral("%1 de %2")
                           .arg(rebuild ? QStringLiteral("reconstruction") : QStringLiteral("décompilation"),
                                projectId));
    refresh();

    const QPointer<MainWindow> window(this);
    PipelineRun run{appContext.library,
                    appContext.tools,
                    PipelineOptions::fromSettings(appContext.settings),
                    verifyBeforePlay,
                    cancelFlag,
                    projectId,
                    rebuild,
                    [window](const PipelineProgress& progress) {
                        QMetaObject::invokeMethod(
                            qApp,
                            [window, progress] {
                                if (window)
                                    window->showPipelineProgress(progress);
                            },
                            Qt::QueuedConnection);
                    },
                    [window, projectId, rebuild](const PipelineResult& result) {
                        QMetaObject::invokeMethod(
                            qApp,
                            [window, projectId, rebuild, result] {
                                if (window)
                                    window->onPipelineFinished(projectId, rebuild, result);
                            },
                            Qt::QueuedConnection);
                    }};
    worker = QThread::create(std::move(run));
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void MainWindow::showPipelineProgress(const PipelineProgress& progress)
{
    if (closing)
        return;
    progressPage->setProgress(progress);
    // Cut toward zero: 99.9 % done is not shown as 100.
    setBusyText(QStringLiteral("%1 — %2 %").arg(progress.stepName).arg(int(progress.overallFraction * 100)));
}

void MainWindow::onPipelineFinished(const QString& projectId, bool rebuild, const PipelineResult& result)
{
    worker = nullptr;
    operation = OperationKind::Idle;
    if (buildLock) {
        buildLock->unlock();
        buildLock.reset();
    }
    if (closing) {
        // The window has gone away under the user: nothing more is shown or started.
        playAfterPipeline = false;
        logInfo(kCategory, QStringLiteral("fin après fermeture : %1").arg(result.message));
        return;
    }
    // A game started before the run still runs: the button keeps leading to it.
    setBusyText(game ? QStringLiteral("● Jeu en cours") : QString());

    QString error;
    if (!appContext.library.load(&error))
        logWarning(kCategory, error);
    modifiedSourcesByProject.insert(projectId, result.modifiedSources);

    const std::optional<Project> project = appContext.library.findById(projectId);
    QString logPath;
    if (project)
        logPath = rebuild ? paths::buildLogPath(project->workspace) : paths::decompileLogPath(project->workspace);
    progressPage->finish(result, logPath);
    refresh();
    logInfo(kCategory, QStringLiteral("fin : %1").arg(result.message));

    const bool play = playAfterPipeline;
    playAfterPipeline = false;
    if (rebuild) {
        if (play && result.status == PipelineStatus::Succeeded && project) {
            showProjectOrHome();
            launchGame(*project);
        }
        return;
    }
    notify(result.status == PipelineStatus::Succeeded ? QStringLiteral("Décompilation terminée : le jeu est prêt.")
                                                       : result.message);
}

void MainWindow::notify(const QString& message)
{
    if (!appContext.settings.value(settingkeys::notifications).toBool(false) || isActiveWindow())
        return;
    QApplication::alert(this, 0);
    logInfo(kCategory, QStringLiteral("notification : %1").arg(message));
}

void MainWindow::cancelOperation()
{
    if (operation == OperationKind::Idle || !cancelFlag || cancelFlag->load())
        return;
    if (operation >= OperationKind::Decompile
        && !askConfirmation(this, QStringLiteral("Annuler"),
                            QStringLiteral("Arrêter l'opération en cours ?\nLe travail déjà terminé est conservé et "
                                           "sera repris la prochaine fois."),
                            QStringLiteral("Arrêter"), QStringLiteral("Continuer")))
        return;
    cancelFlag->exchange(true);
    progressPage->setCancelling();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    const auto refuseWhileGameRuns = [this, event] {
        if (!game)
            return false;
        showMessage(this, QMessageBox::Information, QStringLiteral("Jeu en cours"),
                QStringLiteral("Le jeu est en cours d'exécution. Fermez-le avant de quitter le lanceur."));
        event->ignore();
        return true;
    };
    if (refuseWhileGameRuns())
        return;
    if (operation >= OperationKind::Decompile
        && !askConfirmation(this, QStringLiteral("Quitter"),
                            QStringLiteral("Une décompilation est en cours. Quitter l'arrête ; le travail déjà "
                                           "terminé est conservé et sera repris."),
                            QStringLiteral("Arrêter et quitter"), QStringLiteral("Rester"))) {
        event->ignore();
        return;
    }
    // The run may have ended while the question was open, and a play rebuild
    // then started the game: closing now would end it under the player.
    if (refuseWhileGameRuns())
        return;
    // From here on, results still queued for this window only release the lock.
    closing = true;
    if (worker) {
        if (cancelFlag)
            cancelFlag->exchange(true);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        worker->wait();
        QApplication::restoreOverrideCursor();
        worker = nullptr;
    }
    if (buildLock)
        buildLock->unlock();
    event->accept();
}

} // namespace qvrl::ui
