// Pipeline runs: decompilations and the rebuild before playing, on a worker
// thread behind the cross-process build lock, and their cancel.
#include "ui/mainwindow.h"

#include "core/appcontext.h"
#include "core/library.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/writecheck.h"
#include "pipeline/pipelineoptions.h"
#include "ui/progresspage.h"

#include <QApplication>
#include <QLockFile>
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <utility>

namespace qvrl::ui {

namespace {

const QString kCategory = QStringLiteral("ui");

// What one pipeline run owns on its thread: copies only.
struct PipelineRun {
    Library library;
    ToolSet tools;
    PipelineOptions options;
    bool verifyBeforePlay = false;
    QString projectId;
    bool rebuild = false;
    std::function<void(const PipelineProgress&)> postProgress;
    std::function<void(const PipelineResult&)> postResult;

    // The result is posted once, after the last progress record and whatever its status, because
    // onPipelineFinished is where the build lock is released. The cancel flag is handed down to
    // the pipeline and not read here.
    void operator()(const std::atomic_bool* cancel)
    {
        // A record passes at most every 100 ms within a step, but the first of
        // a step and every one of a finished step always do, so that the
        // progress page never misses a transition.
        WorkerRun::ProgressGate gate;
        int lastStep = 0;
        const auto progress = [this, &gate, &lastStep](const PipelineProgress& p) {
            // With lastStep at 2, a record of step 3 at 0.0 is forced through, those at 0.4 are
            // left to the gate's timing, and the one at 1.0 is forced again.
            if (!gate.pass(p.step != lastStep || p.stepFraction >= 1.0))
                return;
            lastStep = p.step;
            postProgress(p);
        };
        // The pipeline works on this run's own library, not on the window's, which is why
        // onPipelineFinished has to load the library again.
        DecompilePipeline pipeline(&library, projectId, tools, options);
        const PipelineResult result = rebuild ? pipeline.build(verifyBeforePlay, progress, cancel)
                                              : pipeline.decompile(progress, cancel);
        postResult(result);
    }
};

} // namespace

void MainWindow::decompileInspectedIso()
{
    if (!lastReport || lastReport->verdict != IsoVerdict::Ready || operation.isBusy())
        return;
    const RegisterResult registered = appContext.library.registerIso(*lastReport);
    if (!registered.project) {
        showMessage(this, QMessageBox::Warning, QStringLiteral("Ajout impossible"), registered.error);
        return;
    }
    // Selected and shown before the run is tried, so that the new project is on screen even when
    // startPipeline refuses to start.
    selectProject(registered.project->id);
    refresh();
    startPipeline(registered.project->id, false);
}

void MainWindow::playProject(const std::optional<Project>& project)
{
    if (!project || operation.isBusy() || game || project->state != ProjectState::Decompiled)
        return;
    playAfterPipeline = true;
    startPipeline(project->id, true);
    // startPipeline returns nothing, so isBusy tells whether the run began. After a refusal, such
    // as a lock held by another launcher, the flag would otherwise stay set with no run to consume
    // it.
    if (!operation.isBusy())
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

// The checks and the lock come before any change of state, so a refusal leaves operation,
// pipelineProjectId and the page shown as they were.
void MainWindow::startPipeline(const QString& projectId, bool rebuild)
{
    if (operation.isBusy())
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
        // The reason is asked of the lock object before it is dropped. The member is then reset,
        // since a non-null buildLock stands for a lock this window holds.
        QString reason;
        const bool held = lockHeldElsewhere(*buildLock, &reason);
        buildLock.reset();
        if (held)
            warnAnotherBuildRuns(this);
        else
            showMessage(this, QMessageBox::Warning, QStringLiteral("Dossier de données"),
                        unwritableDataFolderText(appContext.dataRoot, reason)
                            + QStringLiteral(" : rien n'a été lancé."));
        return;
    }

    // Done before refresh() below, which reads isBusy to disable the buttons.
    operation.begin(rebuild ? OperationKind::Rebuild : OperationKind::Decompile);
    pipelineProjectId = projectId;

    const bool verifyBeforePlay =
        appContext.settings.value(settingkeys::verifyBeforePlay).toBool(false);
    progressPage->begin(project->title, rebuild, !rebuild || verifyBeforePlay);
    showPage(progressPage);
    setBusyText(rebuild ? QStringLiteral("Préparation du jeu…") : QStringLiteral("Décompilation…"));
    logInfo(kCategory, QStringLiteral("%1 de %2")
                           .arg(rebuild ? QStringLiteral("reconstruction") : QStringLiteral("décompilation"),
                                projectId));
    refresh();

    // The callbacks outlive this call and are invoked from the worker. A QPointer becomes null if
    // the window is destroyed, where a captured this would dangle.
    const QPointer<MainWindow> window(this);
    // The settings are read here, on the window's thread: a change made during the run counts from
    // the next one.
    PipelineRun run{appContext.library,
                    appContext.tools,
                    PipelineOptions::fromSettings(appContext.settings),
                    verifyBeforePlay,
                    projectId,
                    rebuild,
                    [window](const PipelineProgress& progress) {
                        // Captured by value, as the posted call may run after the worker's record
                        // is gone.
                        WorkerRun::post(window, [progress](MainWindow& w) { w.showPipelineProgress(progress); });
                    },
                    [window, projectId, rebuild](const PipelineResult& result) {
                        WorkerRun::post(window, [projectId, rebuild, result](MainWindow& w) {
                            w.onPipelineFinished(projectId, rebuild, result);
                        });
                    }};
    operation.run(std::move(run));
}

void MainWindow::showPipelineProgress(const PipelineProgress& progress)
{
    if (closing)
        return;
    progressPage->setProgress(progress);
    // Cut toward zero: 99.9 % done is not shown as 100.
    setBusyText(QStringLiteral("%1 — %2 %").arg(progress.stepName).arg(int(progress.overallFraction * 100)));
}

// operation and the lock are released first, even when the window is closing, so that refresh()
// finds an idle window and another launcher can build.
void MainWindow::onPipelineFinished(const QString& projectId, bool rebuild, const PipelineResult& result)
{
    operation.finish();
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
    // The identity kept is that of the changed file as it is now, for changedImageSize to compare
    // with later. A run that fails for another reason leaves an earlier mark in place.
    if (result.imageChanged && project) {
        if (const std::optional<FileIdentity> found = fileIdentity(project->isoPath))
            changedImages.insert(projectId, *found);
    } else if (result.status == PipelineStatus::Succeeded) {
        changedImages.remove(projectId);
    }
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

// Gives a size only while the file on disk is still the one recorded as changed. Once the original
// image is put back, or the file is gone, the identities differ and the result is empty, though
// the mark stays in changedImages.
std::optional<qint64> MainWindow::changedImageSize(const Project& project) const
{
    const auto found = changedImages.constFind(project.id);
    if (found == changedImages.constEnd() || fileIdentity(project.isoPath) != *found)
        return std::nullopt;
    return found->size;
}

void MainWindow::notify(const QString& message)
{
    if (!appContext.settings.value(settingkeys::notifications).toBool(false) || isActiveWindow())
        return;
    // A duration of 0 keeps the alert until the window becomes active. The message itself goes to
    // the log only.
    QApplication::alert(this, 0);
    logInfo(kCategory, QStringLiteral("notification : %1").arg(message));
}

void MainWindow::cancelOperation()
{
    if (!operation.isBusy() || operation.isCancelling())
        return;
    if (operation.kind() >= OperationKind::Decompile
        && !askConfirmation(this, QStringLiteral("Annuler"),
                            QStringLiteral("Arrêter l'opération en cours ?\nLe travail déjà terminé est conservé et "
                                           "sera repris la prochaine fois."),
                            QStringLiteral("Arrêter"), QStringLiteral("Continuer")))
        return;
    operation.cancel();
    progressPage->setCancelling();
}

} // namespace qvrl::ui
