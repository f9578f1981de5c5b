#include "ui/mainwindow.h"

#include "core/appcontext.h"
#include "core/paths.h"
#include "ui/elidedlabel.h"
#include "ui/gamepadnavigator.h"
#include "ui/gamepage.h"
#include "ui/homepage.h"
#include "ui/isopage.h"
#include "ui/librarypage.h"
#include "ui/modspage.h"
#include "ui/openfolder.h"
#include "ui/pagelayout.h"
#include "ui/progresspage.h"
#include "ui/richtext.h"
#include "ui/screenfit.h"
#include "ui/secretshortcut.h"
#include "ui/settingspage.h"
#include "ui/settingssaves.h"
#include "ui/theme.h"
#include "ui/animation.h"
#include "ui/wheelguard.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLockFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace qvrl::ui {

bool askConfirmation(QWidget* parent, const QString& title, const QString& text, const QString& acceptText,
                     const QString& rejectText, QCheckBox* checkBox)
{
    FittedBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    // Button texts may quote a mod's or a file's name: a "&" there is shown,
    // never taken as a shortcut mark, and a long one wraps.
    QPushButton* accept = box.addWrappingButton(acceptText, QMessageBox::AcceptRole);
    QPushButton* reject = box.addWrappingButton(rejectText, QMessageBox::RejectRole);
    // The box takes the check box as its child; it goes back to its owner
    // before the box is destroyed, so the caller reads what the user left.
    QPointer<QWidget> checkBoxOwner = checkBox ? checkBox->parentWidget() : nullptr;
    if (checkBox)
        box.setCheckBox(checkBox);
    box.setDefaultButton(reject);
    box.setEscapeButton(reject);
    box.exec();
    if (checkBox) {
        box.setCheckBox(nullptr);
        checkBox->setParent(checkBoxOwner);
        checkBox->hide();
    }
    return box.clickedButton() == accept;
}

void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                 const QString& informative, const QString& details)
{
    FittedBox box(icon, title, text, QMessageBox::Ok, parent);
    if (!informative.isEmpty())
        box.setInformativeText(informative);
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

void warnAnotherBuildRuns(QWidget* parent)
{
    showMessage(parent, QMessageBox::Warning, QStringLiteral("Opération en cours"),
                QStringLiteral("Une autre décompilation est en cours (dans une autre fenêtre du lanceur ?). Attendez "
                               "qu'elle se termine."));
}

MainWindow::MainWindow(AppContext& context, GamepadNavigator* navigator, SecretShortcut* secretShortcut,
                       QWidget* parent)
    : QMainWindow(parent)
    , appContext(context)
    , gamepad(navigator)
    , shortcut(secretShortcut)
{
    // Before any control is made: each follows it from its first showing.
    guardWheel(this);
    setWindowTitle(QStringLiteral("QVR Launcher"));
    const QString icon = appContext.covers.resolveImage({QStringLiteral("launcher_icon")});
    if (!icon.isEmpty())
        setWindowIcon(QIcon(icon));
    fitToScreen(true);

    auto* root = new QWidget(this);
    root->setObjectName(QStringLiteral("root"));
    auto* rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->setSpacing(0);

    auto* topBar = new QWidget(root);
    topBar->setObjectName(QStringLiteral("topBar"));
    auto* top = new QHBoxLayout(topBar);
    top->setContentsMargins(16, 14, 12, 10);
    top->setSpacing(4);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    // At the narrowest window the navigation buttons leave the titles less room
    // than they need: they are elided then, whole in their tooltips.
    auto titleLabel = [topBar](const char* objectName) {
        auto* label = new ElidedLabel(topBar, Qt::ElideRight);
        label->setObjectName(QLatin1String(objectName));
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        return label;
    };
    ElidedLabel* appTitle = titleLabel("appTitle");
    appTitle->setFullText(QStringLiteral("QUORVANE: TESSAROK"), QStringLiteral("LAUNCHER"), "dim");
    ElidedLabel* appSubtitle = titleLabel("appSubtitle");
    appSubtitle->setFullText(QStringLiteral("Reconstruction native des ISO PS2 · sans émulation"));
    titles->addWidget(appTitle);
    titles->addWidget(appSubtitle);
    top->addLayout(titles);
    top->addStretch(1);
    busyButton = new QPushButton(topBar);
    busyButton->setObjectName(QStringLiteral("nav"));
    busyButton->hide();
    top->addWidget(busyButton);
    top->addSpacing(4);
    auto navButton = [topBar, top](const QString& text) {
        auto* button = new QPushButton(text, topBar);
        button->setObjectName(QStringLiteral("nav"));
        button->setCheckable(true);
        top->addWidget(button);
        return button;
    };
    homeButton = navButton(QStringLiteral("Accueil"));
    libraryButton = navButton(QStringLiteral("Mes jeux"));
    modsButton = navButton(QStringLiteral("Mods"));
    settingsButton = navButton(QStringLiteral("Paramètres"));
    rootLayout->addWidget(topBar);

    // The pages scroll as a whole where the window has less room than the
    // current one needs (a small screen, a large interface scale).
    QScrollArea* pages = panelScrollArea(root);
    stack = new PageStack(pages);
    pages->setWidget(stack);
    homePage = new HomePage(stack);
    gamePage = new GamePage(stack);
    isoPage = new IsoPage(stack);
    progressPage = new ProgressPage(stack);
    libraryPage = new LibraryPage(stack);
    settingsPage = new SettingsPage(appContext.settings, stack);
    settingsSaves = new SettingsSaves(appContext.settings, this);
    connect(settingsSaves, &SettingsSaves::ended, this, &MainWindow::showSettingsInForce);
    modsPage = new ModsPage(appContext, stack);
    for (QWidget* page : std::initializer_list<QWidget*>{homePage, gamePage, isoPage, progressPage, libraryPage,
                                                         settingsPage, modsPage})
        stack->addWidget(page);
    rootLayout->addWidget(pages, 1);
    setCentralWidget(root);

    auto withCurrentProject = [this](auto action) {
        return [this, action] {
            if (const auto project = currentProject())
                action(*project);
        };
    };
    auto withLibraryProject = [this](auto action) {
        return [this, action](const QString& id) {
            if (const auto project = appContext.library.findById(id))
                action(*project);
        };
    };

    connect(homeButton, &QPushButton::clicked, this, &MainWindow::showHome);
    connect(libraryButton, &QPushButton::clicked, this, &MainWindow::showLibrary);
    connect(settingsButton, &QPushButton::clicked, this, &MainWindow::showSettings);
    // The busy indicator leads back to what keeps the window busy.
    connect(busyButton, &QPushButton::clicked, this, [this] {
        if (operation.kind() == OperationKind::Inspect)
            showPage(isoPage);
        else if (operation.kind() >= OperationKind::Decompile)
            showPage(progressPage);
        else if (game)
            showProjectOrHome();
    });
    // The cover opens its game's project, or asks for a disc when it has none.
    connect(homePage, &HomePage::coverClicked, this, [this] {
        if (const auto project = projectForSelectedGame()) {
            selectProject(project->id);
            showProjectOrHome();
        } else {
            chooseIso();
        }
    });
    connect(homePage, &HomePage::gameSelected, this, &MainWindow::selectGame);
    connect(homePage, &HomePage::versionSelected, this, [this](const QString& id) {
        selectProject(id);
        refresh();
    });
    connect(homePage, &HomePage::primaryClicked, this, &MainWindow::runPrimaryAction);
    connect(homePage, &HomePage::selectIsoClicked, this, &MainWindow::chooseIso);
    connect(homePage, &HomePage::previousProject, this, [this] { cycleGame(-1); });
    connect(homePage, &HomePage::nextProject, this, [this] { cycleGame(+1); });
    connect(gamePage, &GamePage::playRequested, this, &MainWindow::playCurrent);
    connect(gamePage, &GamePage::decompileRequested, this,
            withCurrentProject([this](const Project& p) { startPipeline(p.id, false); }));
    connect(gamePage, &GamePage::rebuildRequested, this,
            withCurrentProject([this](const Project& p) { startPipeline(p.id, true); }));
    connect(gamePage, &GamePage::addIsoRequested, this, &MainWindow::chooseIso);
    connect(gamePage, &GamePage::changeCoverRequested, this, &MainWindow::changeCover);
    connect(gamePage, &GamePage::openFolderRequested, this,
            withCurrentProject([this](const Project& p) { openFolder(this, p.workspace); }));
    connect(gamePage, &GamePage::libraryRequested, this, &MainWindow::showLibrary);
    connect(gamePage, &GamePage::back, this, &MainWindow::showHome);
    // Only an inspection is cancelled from the ISO page; a decompilation has its own page.
    connect(isoPage, &IsoPage::cancelRequested, this, [this] {
        if (operation.kind() == OperationKind::Inspect)
            operation.cancel();
    });
    connect(isoPage, &IsoPage::decompileRequested, this, &MainWindow::decompileInspectedIso);
    connect(isoPage, &IsoPage::openExistingRequested, this, [this](const QString& id) {
        selectProject(id);
        showProjectOrHome();
    });
    connect(isoPage, &IsoPage::chooseAnotherRequested, this, &MainWindow::chooseIso);
    // Back from the ISO page waits for the inspection to end.
    connect(isoPage, &IsoPage::back, this, [this] {
        if (operation.kind() != OperationKind::Inspect)
            showProjectOrHome();
    });
    connect(progressPage, &ProgressPage::cancelRequested, this, &MainWindow::cancelOperation);
    connect(progressPage, &ProgressPage::continueRequested, this, &MainWindow::showProjectOrHome);
    // "Réessayer" runs the same project's decompilation again.
    connect(progressPage, &ProgressPage::retryRequested, this, [this] {
        if (!pipelineProjectId.isEmpty())
            startPipeline(pipelineProjectId, false);
    });
    connect(progressPage, &ProgressPage::openLogRequested, this, [this] {
        if (const auto project = appContext.library.findById(pipelineProjectId))
            openFolder(this, paths::workspaceLogsDir(project->workspace));
    });
    connect(progressPage, &ProgressPage::back, this, &MainWindow::showProjectOrHome);
    connect(libraryPage, &LibraryPage::openRequested, this, [this](const QString& id) {
        selectProject(id);
        showProjectOrHome();
    });
    connect(libraryPage, &LibraryPage::addRequested, this, &MainWindow::chooseIso);
    connect(libraryPage, &LibraryPage::removeRequested, this, &MainWindow::removeProject);
    connect(libraryPage, &LibraryPage::openFolderRequested, this,
            withLibraryProject([this](const Project& p) { openFolder(this, p.workspace); }));
    connect(libraryPage, &LibraryPage::back, this, &MainWindow::showHome);
    connect(settingsPage, &SettingsPage::changed, this, &MainWindow::onSettingChanged);
    connect(settingsPage, &SettingsPage::back, this, &MainWindow::showHome);
    connect(settingsPage, &SettingsPage::openDataFolderRequested, this,
            [this] { openFolder(this, paths::libraryDir(appContext.dataRoot)); });
    connect(settingsPage, &SettingsPage::openLogsRequested, this,
            [this] { openFolder(this, paths::logsDir(appContext.dataRoot)); });
    connect(settingsPage, &SettingsPage::versionChosen, this, [this](const QString& id) {
        selectProject(id);
        refresh();
    });
    connect(settingsPage, &SettingsPage::clearCacheRequested, this, &MainWindow::clearCache);
    connect(settingsPage, &SettingsPage::resetRequested, this, &MainWindow::resetSettings);
    connect(modsButton, &QPushButton::clicked, this, &MainWindow::showMods);
    connect(modsPage, &ModsPage::back, this, &MainWindow::showHome);
    if (gamepad) {
        // The pad's shoulder buttons page through the games on the home page only.
        connect(gamepad, &GamepadNavigator::previousRequested, this, [this] {
            if (stack->currentWidget() == homePage)
                cycleGame(-1);
        });
        connect(gamepad, &GamepadNavigator::nextRequested, this, [this] {
            if (stack->currentWidget() == homePage)
                cycleGame(+1);
        });
    }
    // The secret key combination starts the old launcher.
    if (shortcut)
        connect(shortcut, &SecretShortcut::triggered, this, &MainWindow::startLegacyLauncher);

    const QString last = appContext.settings.value(settingkeys::lastProject).toString();
    if (appContext.library.findById(last))
        currentProjectId = last;
    else if (!appContext.library.projects().isEmpty())
        currentProjectId = appContext.library.projects().first().id;
    if (const auto project = currentProject())
        currentGameId = project->gameId;
    lastIsoFolder = appContext.settings.value(settingkeys::isoFolder).toString();

    // Every choice list holds one line of text per entry, so its popup measures
    // one entry instead of each of them, every time a style or font changes:
    // a library of thousands of versions would otherwise be measured anew.
    for (QComboBox* combo : findChildren<QComboBox*>()) {
        if (auto* popup = qobject_cast<QListView*>(combo->view()))
            popup->setUniformItemSizes(true);
    }
    applySettings();
    showHome(); // refreshes
}

MainWindow::~MainWindow()
{
    // A game still running ends with its process object, a child of the window,
    // whose last signals must not reach a window that is being destroyed.
    if (game)
        game->disconnect(this);
    operation.cancelAndWait();
    buildLock.reset();
}

const QScreen* MainWindow::shownOn() const
{
    return windowHandle() && windowHandle()->screen() ? windowHandle()->screen() : screen();
}

QSize MainWindow::roomOnScreen() const
{
    const QScreen* on = shownOn();
    if (!on)
        return kDesignedInitialSize;
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    const QSize frameSize(frame.width() - inner.width(), frame.height() - inner.height());
    return usableArea(on).size() - frameSize;
}

void MainWindow::fitToScreen(bool place)
{
    const QSize room = roomOnScreen();
    setMinimumSize(kDesignedMinimumSize.boundedTo(room));
    if (!place)
        return;
    resize(kDesignedInitialSize.boundedTo(room));
    if (const QScreen* on = shownOn())
        move(centredIn(usableArea(on), frameGeometry().size().expandedTo(size())));
}

void MainWindow::keepFrameOnScreen(bool centre)
{
    if (isMaximized() || isFullScreen() || !windowHandle() || !windowHandle()->screen())
        return;
    fitToScreen(false);
    const QRect area = usableArea(windowHandle()->screen());
    QRect frame = frameGeometry();
    if (centre) {
        // Placed before its frame was known: centred again with it.
        const QPoint at = centredIn(area, frame.size());
        if (at != frame.topLeft())
            move(at);
        frame = frameGeometry();
    }
    if (area.contains(frame))
        return;
    const QSize room = roomOnScreen();
    if (width() > room.width() || height() > room.height()) {
        resize(size().boundedTo(room));
        frame = frameGeometry();
    }
    const QPoint at = keptInside(area, frame);
    if (at != frame.topLeft())
        move(at);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (watchingScreen || !windowHandle())
        return;
    watchingScreen = true;
    shownFor.start();
    // The smallest size follows the screen the window is on and the room it
    // leaves, which a panel or another resolution changes.
    auto watch = [this](QScreen* on) {
        disconnect(screenWatch);
        if (on)
            screenWatch = connect(on, &QScreen::availableGeometryChanged, this, [this] { fitToScreen(false); });
    };
    watch(windowHandle()->screen());
    connect(windowHandle(), &QWindow::screenChanged, this, [this, watch](QScreen* on) {
        watch(on);
        fitToScreen(false);
    });
    // Centred as it first shows, unless the window manager moves it first.
    QTimer::singleShot(0, this, [this] { keepFrameOnScreen(!movedSinceShown); });
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // A window manager frames the window a moment after it shows: its frame
    // then counts. Later moves are the user's.
    if (watchingScreen && shownFor.isValid() && shownFor.elapsed() < kWindowManagerGraceMs) {
        movedSinceShown = true;
        keepFrameOnScreen(false);
    }
}

void MainWindow::showPage(QWidget* page)
{
    QWidget* before = stack->currentWidget();
    stack->setCurrentWidget(page);
    homeButton->setChecked(page == homePage || page == gamePage);
    libraryButton->setChecked(page == libraryPage);
    settingsButton->setChecked(page == settingsPage);
    modsButton->setChecked(page == modsPage);
    if (page != before)
        fadeIn(page, 220);
}

void MainWindow::showHome()
{
    refresh();
    showPage(homePage);
    homePage->focusDefault();
}

void MainWindow::showLibrary()
{
    refresh();
    showPage(libraryPage);
    libraryPage->focusDefault();
}

void MainWindow::showSettings()
{
    settingsPage->setDiagnostic(diagnosticsText());
    updateSettingsVersions();
    showPage(settingsPage);
    settingsPage->focusDefault();
}

void MainWindow::showMods()
{
    auto project = currentProject();
    if (!project)
        project = projectForSelectedGame();
    modsPage->setGameVersion(project ? project->serial : QString());
    showPage(modsPage);
    modsPage->reload();
    modsPage->focusDefault();
}

void MainWindow::showProjectOrHome()
{
    refresh();
    if (currentProject()) {
        showPage(gamePage);
        gamePage->focusDefault();
    } else {
        showPage(homePage);
        homePage->focusDefault();
    }
}

void MainWindow::setBusyText(const QString& text)
{
    busyButton->setText(text);
    busyButton->setVisible(!text.isEmpty());
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F11) {
        if (isFullScreen())
            showNormal();
        else
            showFullScreen();
        return;
    }
    QMainWindow::keyPressEvent(event);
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
    if (operation.kind() >= OperationKind::Decompile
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
    // A change still waiting for another launcher's lock is saved now or said lost.
    settingsSaves->finishNow();
    // From here on, results still queued for this window only release the lock.
    closing = true;
    if (operation.hasWorker()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        operation.cancelAndWait();
        QApplication::restoreOverrideCursor();
    }
    if (buildLock)
        buildLock->unlock();
    event->accept();
}

} // namespace qvrl::ui
