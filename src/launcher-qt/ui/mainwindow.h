#pragma once
// The launcher's only top-level window: a top bar above a stack of pages. It
// keeps the selection (a current project, a current catalogue game), connects
// every page signal to a reaction of its own, and owns what outlives a page: its
// one long operation (an inspection or a pipeline run on a worker, with its
// cancel flag), the cross-process build lock, the last inspection report and the
// game process.
//
// Its member functions are split by concern over mainwindow*.cpp: the frame and
// navigation (mainwindow.cpp), the view models (mainwindow_viewmodels.cpp),
// settings and project actions (mainwindow_settings.cpp), inspections
// (mainwindow_imagecheck.cpp), pipeline runs (mainwindow_pipeline.cpp) and the
// game (mainwindow_game.cpp). Everything runs on the GUI thread; a worker sees
// only its copies and the atomic cancel flag.

#include "disc/imagecheck.h"
#include "disc/imagefile.h"
#include "pipeline/decompilepipeline.h"
#include "pipeline/gamelauncher.h"
#include "ui/workerrun.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPair>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

class QCheckBox;
class QLockFile;
class QPushButton;
class QScreen;
class QStackedWidget;

namespace qvrl {
struct AppContext;
struct GameVersion;
}

namespace qvrl::ui {

class GamepadNavigator;
class SecretShortcut;
class HomePage;
class GamePage;
class IsoPage;
class ProgressPage;
class LibraryPage;
class SettingsPage;
class SettingsSaves;
class ModsPage;

// The long operation the window runs, at most one at a time. Rebuild is
// Decompile plus the rebuild flag: "Decompile or more" means a pipeline runs.
enum class OperationKind : int {
    Idle = 0,
    Inspect = 1,
    Decompile = 2,
    Rebuild = 3,
};

// The window's one long operation at a time: what it is, and its work on a
// worker thread. Busy from begin() until its result reached the window.
class WindowOperation {
public:
    OperationKind kind() const { return kind_; }
    bool isBusy() const { return kind_ != OperationKind::Idle; }

    // The window shows the operation, then starts its work.
    void begin(OperationKind kind) { kind_ = kind; }
    void run(WorkerRun::Work work) { worker_.start(std::move(work)); }
    // Asks the work to stop; false when none runs or it was asked already.
    bool cancel() { return worker_.cancel(); }
    bool isCancelling() const { return worker_.isCancelling(); }
    // The work's result reached the window: idle again.
    void finish()
    {
        kind_ = OperationKind::Idle;
        worker_.finish();
    }
    // A worker thread that has not delivered yet; cancelAndWait waits for it.
    bool hasWorker() const { return worker_.isBusy(); }
    void cancelAndWait() { worker_.cancelAndWait(); }

private:
    OperationKind kind_ = OperationKind::Idle;
    WorkerRun worker_;
};

// A question box: the accept button, then the reject button, which is the
// default and the Escape button. Every text is shown as given (plain text, no
// shortcut marks in the button texts). A given check box is shown under the text and
// stays the caller's: it outlives the box with the state the user left.
// True only when the accept button was clicked.
bool askConfirmation(QWidget* parent, const QString& title, const QString& text, const QString& acceptText,
                     const QString& rejectText, QCheckBox* checkBox = nullptr);
// A modal box with one OK button; its texts (the informative and the detailed
// one too) are plain, whatever they quote.
void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                 const QString& informative = QString(), const QString& details = QString());
// The warning that another launcher instance holds the build lock.
void warnAnotherBuildRuns(QWidget* parent);

// One (gameId, title) pair per game of the catalogue, in catalogue order; the
// first entry of a game gives its title.
QList<QPair<QString, QString>> listGames(const QList<GameVersion>& catalogue);

// The digest cache file inspections use: Library/Cache/sha256.json while
// "performance/cacheEnabled" is on, else empty (no cache).
QString shaCachePath(const AppContext& ctx);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppContext& context, GamepadNavigator* gamepad, SecretShortcut* shortcut, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppContext& context() { return appContext; }

    // Navigation.
    void showHome();
    void showLibrary();
    void showSettings();
    void showMods();
    void showProjectOrHome();
    void showPage(QWidget* page);
    void setBusyText(const QString& text);

    // Selection and view models.
    void refresh();
    void selectGame(const QString& gameId);
    void selectProject(const QString& projectId);
    void cycleGame(int delta);
    std::optional<Project> currentProject() const;
    std::optional<Project> projectForSelectedGame() const;
    void updateSettingsVersions();

    // Settings reactions and project actions.
    void applySettings();
    void onSettingChanged(const QString& key);
    QString diagnosticsText() const;
    void clearCache();
    void resetSettings();
    void removeProject(const QString& id);
    void changeCover();
    void startLegacyLauncher();
    // Tries the build lock once and lets it go: true, after the "Opération en
    // cours" warning, while another launcher instance holds it; false when it
    // is free or cannot be made at all (no one else can hold it then).
    bool refuseWhileAnotherInstanceBuilds();

    // Disc inspections.
    void chooseIso();
    void startInspect(const QString& path);
    void onInspectFinished(const IsoReport& report);
    // A hashing progress record of the running inspection, on the GUI thread.
    void onInspectProgress(qint64 done, qint64 total, double bytesPerSecond);
    // The last inspection that was not cancelled, the one "DÉCOMPILER" registers.
    const std::optional<IsoReport>& lastInspection() const { return lastReport; }

    // Pipeline runs.
    void decompileInspectedIso();
    void runPrimaryAction();
    void playCurrent();
    void startPipeline(const QString& projectId, bool rebuild);
    void onPipelineFinished(const QString& projectId, bool rebuild, const PipelineResult& result);
    void cancelOperation();
    void notify(const QString& message);

    // The game.
    void launchGame(const Project& project);
    void onGameError(QProcess::ProcessError error);
    void onGameFinished(int exitCode, QProcess::ExitStatus status);

    // The sizes the window is made for (the smallest, the one it opens with),
    // each given up, where the screen has less room, for the room it has.
    static constexpr QSize kDesignedMinimumSize{800, 560};
    static constexpr QSize kDesignedInitialSize{1280, 800};

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    // The start plan of a game; tests give their own.
    virtual LaunchPlan prepareLaunch(const Project& project);

private:
    AppContext& appContext;
    GamepadNavigator* gamepad = nullptr;
    SecretShortcut* shortcut = nullptr;
    QStackedWidget* stack = nullptr;
    QPushButton* homeButton = nullptr;
    QPushButton* libraryButton = nullptr;
    QPushButton* settingsButton = nullptr;
    QPushButton* modsButton = nullptr;
    QPushButton* busyButton = nullptr;
    HomePage* homePage = nullptr;
    GamePage* gamePage = nullptr;
    IsoPage* isoPage = nullptr;
    ProgressPage* progressPage = nullptr;
    LibraryPage* libraryPage = nullptr;
    SettingsPage* settingsPage = nullptr;
    ModsPage* modsPage = nullptr;
    SettingsSaves* settingsSaves = nullptr;
    QString currentProjectId;
    QString currentGameId;
    WindowOperation operation;
    std::unique_ptr<QLockFile> buildLock;
    std::optional<IsoReport> lastReport;
    QString pipelineProjectId;
    QHash<QString, QStringList> modifiedSourcesByProject;
    // The images a run of their project found changed since they were added,
    // as each file was then: the pages say so while the file stays that one,
    // until a run of the project succeeds or an inspection finds the image the
    // one added.
    QHash<QString, FileIdentity> changedImages;
    // The size of the project's image as a run found it changed, when one did
    // and the file at its path is still that one.
    std::optional<qint64> changedImageSize(const Project& project) const;
    QProcess* game = nullptr;
    QString gameProjectId;
    QString lastIsoFolder;
    bool playAfterPipeline = false;
    QString gameLogPath; // the running game's log, read for the tail when it stops

    // The screen the window is on; before its first show, the one it will be on.
    const QScreen* shownOn() const;
    // The room of the screen the window is on: its available area less the
    // window manager's frame, once known, and less what the rounding to device
    // pixels may add at a fractional scale.
    QSize roomOnScreen() const;
    // The minimum size for that room; `place` also sizes the window as it
    // opens and centres it in the available area.
    void fitToScreen(bool place);
    // Once the window manager has framed the window: the frame brought inside
    // the available area, the window shrunk when it does not fit.
    void keepFrameOnScreen(bool centre);
    // How long after the first show a move is the window manager's framing,
    // not the user's.
    static constexpr qint64 kWindowManagerGraceMs = 2000;
    bool watchingScreen = false;
    bool movedSinceShown = false;
    QMetaObject::Connection screenWatch; // the available area of the screen it is on
    QElapsedTimer shownFor; // since the first show: the window manager's moves

    // After a save ended (SettingsSaves::ended): when the document is not the
    // one shown before it (another launcher's keys came in, or the change
    // was undone), every control of the settings page and what the window
    // applies follow it, as after loading; a saved size of the interface
    // that moved gets its note on the settings page.
    void showSettingsInForce(bool saved, const QJsonObject& documentBefore, const QJsonObject& savedBefore);

    // Back to no game, once the game ended or failed to start.
    void endGame();
    // The exit-code policy's box, if any, for a game that ended.
    void showGameEnd(int exitCode, QProcess::ExitStatus status);

    // Pipeline runs.
    // The play action: a rebuild of a decompiled project, the game started
    // when it succeeds; nothing while anything runs.
    void playProject(const std::optional<Project>& project);
    // A progress record that reached the GUI thread.
    void showPipelineProgress(const PipelineProgress& progress);
    // Set once a close is accepted: a result still queued for the window then
    // only releases the build lock and is logged; nothing is shown or started.
    bool closing = false;
};

} // namespace qvrl::ui
