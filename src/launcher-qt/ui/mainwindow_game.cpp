// The game process: started from the launch plan, followed to its end.
#include "ui/mainwindow.h"

#include "core/appcontext.h"
#include "core/logger.h"
#include "mods/runtime/runnerexit.h"
#include "ui/gamepadnavigator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>

namespace qvrl::ui {

namespace {

// What the runner last wrote: the end of its log, where it says why it stopped.
// Empty when the log cannot be read.
QString gameLogTail(const QString& logPath)
{
    constexpr qint64 kTailBytes = 4000;
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    if (log.size() > kTailBytes)
        log.seek(log.size() - kTailBytes);
    // The cut may fall inside a character; the decoder replaces its broken start.
    return QString::fromUtf8(log.readAll()).trimmed();
}

} // namespace

LaunchPlan MainWindow::prepareLaunch(const Project& project)
{
    return GameLauncher(appContext.dataRoot, appContext.tools, loadCatalogue()).prepare(project);
}

void MainWindow::launchGame(const Project& project)
{
    const LaunchPlan plan = prepareLaunch(project);
    if (!plan.error.isEmpty()) {
        showMessage(this, QMessageBox::Warning, QStringLiteral("Lancement impossible"), plan.error);
        return;
    }
    QDir().mkpath(QFileInfo(plan.logPath).absolutePath());

    game = new QProcess(this);
    gameProjectId = project.id;
    gameLogPath = plan.logPath;
    game->setProgram(plan.program);
    game->setArguments(plan.arguments);
    game->setProcessEnvironment(plan.environment);
    game->setWorkingDirectory(project.workspace);
    game->setProcessChannelMode(QProcess::MergedChannels);
    game->setStandardOutputFile(plan.logPath, QIODevice::Truncate);
    connect(game, &QProcess::errorOccurred, this, &MainWindow::onGameError);
    connect(game, &QProcess::finished, this, &MainWindow::onGameFinished);
    logInfo(QStringLiteral("ui"),
            QStringLiteral("lancement : %1 %2").arg(plan.program, plan.arguments.join(QLatin1Char(' '))));

    // The running state is in place before the start: a start that fails does
    // so from inside start(), and its handler has to find something to undo.
    if (gamepad)
        gamepad->setPaused(true);
    setBusyText(QStringLiteral("● Jeu en cours"));
    refresh();
    game->start(QIODevice::ReadWrite);
}

void MainWindow::endGame()
{
    game = nullptr;
    if (gamepad)
        gamepad->setPaused(false);
    setBusyText(QString());
    refresh();
}

void MainWindow::onGameError(QProcess::ProcessError error)
{
    // A process that failed to start reports it more than once; only the first
    // report, while it is still the game, ends the game.
    auto* process = qobject_cast<QProcess*>(sender());
    if (error != QProcess::FailedToStart || !process || process != game)
        return;
    const QString message = process->errorString();
    endGame();
    showMessage(this, QMessageBox::Warning, QStringLiteral("Lancement impossible"),
            QStringLiteral("Le jeu n'a pas pu démarrer : %1").arg(message));
    // Only now: the box's event loop would delete it inside its own start().
    process->deleteLater();
}

void MainWindow::onGameFinished(int exitCode, QProcess::ExitStatus status)
{
    auto* process = qobject_cast<QProcess*>(sender());
    if (!process || process != game)
        return;
    logInfo(QStringLiteral("ui"), QStringLiteral("jeu terminé (code %1)").arg(exitCode));
    endGame();
    raise();
    activateWindow();
    showGameEnd(exitCode, status);
    // Only once the box is closed, so that its event loop cannot delete the
    // process inside its own signal.
    process->deleteLater();
}

void MainWindow::showGameEnd(int exitCode, QProcess::ExitStatus status)
{
    const bool crashed = status == QProcess::CrashExit;
    if (!crashed && exitCode == RUNNER_EXIT_ALREADY_RUNNING) {
        showMessage(this, QMessageBox::Information, QStringLiteral("Le jeu est déjà lancé"),
                QStringLiteral("Une seule partie à la fois, pour protéger votre sauvegarde."));
        return;
    }
    if (!crashed && (exitCode == 0 || exitCode == RUNNER_EXIT_QUIT))
        return;
    showMessage(this, QMessageBox::Warning, QStringLiteral("Le jeu s'est arrêté"),
            crashed ? QStringLiteral("Le jeu s'est arrêté brutalement.")
                    : QStringLiteral("Le jeu s'est terminé avec le code %1.").arg(exitCode),
            QStringLiteral("Journal : %1").arg(gameLogPath), gameLogTail(gameLogPath));
}

} // namespace qvrl::ui
