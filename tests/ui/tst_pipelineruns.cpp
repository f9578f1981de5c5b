// Pipeline runs in the real window, with the stand-in translators and runner
// and this machine's C compiler: a disc decompiled while the progress page
// follows it, decompiled again and rebuilt before playing; refusals (missing
// tools, the build lock held by another process), cancel, close, notifications.
#include "core/isoreport.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/project.h"
#include "core/toolset.h"
#include "support/childprocess.h"
#include "support/envguard.h"
#include "support/files.h"
#include "support/ps2disc.h"
#include "support/registereddisc.h"
#include "support/uikit.h"
#include "support/windowfixture.h"
#include "support/workgate.h"
#include "ui/animation.h"
#include "ui/gamepage.h"
#include "ui/homepage.h"
#include "ui/isopage.h"
#include "ui/mainwindow.h"
#include "ui/progresspage.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace qvrl;
using namespace qvrl::ui;
using testsupport::WindowFixture;

namespace {

QWidget* currentPage(QWidget* window)
{
    return window->findChild<QStackedWidget*>()->currentWidget();
}

QPushButton* busyButton(QWidget* window)
{
    return window->findChildren<QPushButton*>(QStringLiteral("nav")).at(0);
}

bool shownButton(QWidget* root, const QString& text)
{
    QPushButton* b = testsupport::childWithText<QPushButton>(root, text);
    return b && b->isVisibleTo(root);
}

// The step rows' state glyphs, top to bottom.
QString stepGlyphs(ProgressPage* page)
{
    QString glyphs;
    for (QLabel* icon : page->findChildren<QLabel*>()) {
        if (icon->maximumWidth() != 26)
            continue;
        const qsizetype end = icon->text().lastIndexOf(QLatin1String("</span>"));
        glyphs += end > 0 ? icon->text().at(end - 1) : QChar(u'?');
    }
    return glyphs;
}

// The label naming the current step ("Démarrage…" before the first record).
QLabel* stepLabel(ProgressPage* page)
{
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("<b>Étape")) || label->text() == QStringLiteral("Démarrage…"))
            return label;
    }
    return nullptr;
}

// Whether another process could take the build lock now (and lets it go).
bool lockIsFree(const QString& root)
{
    QLockFile probe(paths::buildLockPath(root));
    probe.setStaleLockTime(0);
    if (!probe.tryLock(0))
        return false;
    probe.unlock();
    return true;
}

QString logText(const QString& root)
{
    return QString::fromUtf8(testsupport::readFile(paths::logsDir(root) + QStringLiteral("/launcher.log")));
}

// What the window showed after each delivery that reached the GUI thread: a
// delivery is a queued call on the application object, so the state is read
// when the next one comes in (and once more at the end). A stall probe measures
// how long the GUI thread keeps itself busy while the compile step runs.
class RunRecorder : public QObject {
public:
    struct Shot {
        QString step;
        QString busy;
    };

    RunRecorder(QWidget* window, ProgressPage* page)
        : window(window), label(stepLabel(page)),
          compileProbe([this] { return label && label->text().startsWith(QStringLiteral("<b>Étape 6/7")); })
    {
        qApp->installEventFilter(this);
        clock.start();
    }
    ~RunRecorder() override { qApp->removeEventFilter(this); }

    void stop()
    {
        shoot();
        compileProbe.stop();
        qApp->removeEventFilter(this);
        runMs = clock.elapsed();
    }

    // The steps whose label said "(déjà faite)".
    QList<int> skippedSteps() const
    {
        QList<int> steps;
        for (const Shot& s : shots) {
            const int step = stepOf(s.step);
            if (s.step.contains(QStringLiteral("(déjà faite)")) && !steps.contains(step))
                steps << step;
        }
        return steps;
    }
    QList<int> stepsSeen() const
    {
        QList<int> steps;
        for (const Shot& s : shots) {
            const int step = stepOf(s.step);
            if (step > 0 && !steps.contains(step))
                steps << step;
        }
        return steps;
    }
    static int stepOf(const QString& text)
    {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^<b>Étape (\\d)/7")).match(text);
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    }

    QList<Shot> shots;
    int deliveries = 0;
    qint64 runMs = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == qApp && event->type() == QEvent::MetaCall) {
            ++deliveries;
            shoot();
        }
        return false;
    }

private:
    void shoot()
    {
        QPushButton* busy = busyButton(window);
        shots << Shot{label ? label->text() : QString(), busy->isVisible() ? busy->text() : QString()};
    }

    QWidget* window;
    QLabel* label;
    QElapsedTimer clock;

public:
    testsupport::GuiStallProbe compileProbe;
};

// The game is started from a plan the test gives.
class PlannedWindow : public MainWindow {
public:
    using MainWindow::MainWindow;
    LaunchPlan plan;

    // A game that runs until the file stopFile appears.
    void playUntil(const QString& stopFile, const QString& logPath)
    {
        plan.program = QStringLiteral("/bin/sh");
        plan.arguments = {QStringLiteral("-c"), QStringLiteral("while [ ! -e \"$1\" ]; do sleep 0.05; done"),
                          QStringLiteral("sh"), stopFile};
        plan.environment = QProcessEnvironment::systemEnvironment();
        plan.logPath = logPath;
    }

protected:
    LaunchPlan prepareLaunch(const Project&) override { return plan; }
};

// Ends a game of PlannedWindow::playUntil and waits for the window to see it
// end (the log of the data root says so), before the window goes.
class GameEnder {
public:
    GameEnder(QString stopFile, QString root) : stop(std::move(stopFile)), root(std::move(root)) {}
    ~GameEnder()
    {
        testsupport::writeFile(stop, QByteArray());
        for (int i = 0; i < 500 && !logText(root).contains(QStringLiteral("jeu terminé")); ++i)
            QTest::qWait(20);
    }

private:
    QString stop;
    QString root;
};

const QString kLockText = QStringLiteral(
    "Une autre décompilation est en cours (dans une autre fenêtre du lanceur ?). Attendez qu'elle se termine.");

} // namespace

class TestPipelineRuns : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    QString disc_;
    QString manyFilesDisc_;
    ToolSet tools_;
    QString slowCompiler_;

    // The real tools in the fixture (the compiler slowed down when asked) and
    // the log in its data root.
    void useTools(WindowFixture& f, bool slowCompile)
    {
        f.context().tools = tools_;
        if (slowCompile)
            f.context().tools.compilerCommand = QStringList{slowCompiler_};
        QVERIFY(Logger::instance().open(paths::logsDir(f.root()), 4 << 20));
    }

    // useTools, and the test disc registered through the library.
    std::optional<Project> setUp(WindowFixture& f, bool slowCompile = false)
    {
        useTools(f, slowCompile);
        QString error;
        std::optional<Project> project = testsupport::inspectAndRegister(f.context().library, disc_, &error);
        [&] { QVERIFY2(project, qPrintable(error)); }();
        return project;
    }

    // Starts the current project's main action from the game page by keyboard.
    static bool pressGamePrimary(MainWindow& window)
    {
        // A box closed before may have left no window active.
        if (!testsupport::showAndActivate(&window))
            return false;
        window.showProjectOrHome();
        if (currentPage(&window) != window.findChild<GamePage*>())
            return false;
        return testsupport::pressKey(Qt::Key_Space);
    }

    struct Run {
        std::optional<Project> project;
        std::unique_ptr<MainWindow> window;
        ProgressPage* page = nullptr;
        QLabel* step = nullptr; // null when the run could not be started
    };
    // The test disc, compiled slowly, decompiled from its game page.
    Run startSlowRun(WindowFixture& f)
    {
        Run run;
        run.project = setUp(f, true);
        if (!run.project)
            return run;
        run.window = std::make_unique<MainWindow>(f.context(), nullptr, nullptr);
        run.page = run.window->findChild<ProgressPage*>();
        run.window->selectProject(run.project->id);
        if (pressGamePrimary(*run.window) && currentPage(run.window.get()) == run.page)
            run.step = stepLabel(run.page);
        return run;
    }

    static bool waitForEnd(MainWindow& window, int timeoutMs = 240000)
    {
        auto* page = window.findChild<ProgressPage*>();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (!testsupport::childWithText<QPushButton>(page, QStringLiteral("Annuler"))->isVisibleTo(page))
                return true;
            QTest::qWait(20);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        testsupport::prepareInterface();
        qApp->setQuitOnLastWindowClosed(false);
        QString error;
        tools_ = ToolSet::discover(QStringLiteral(QVRL_LAUNCHER_DIR), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVRL_SKIP_WITHOUT_MIPS_COMPILER();
        disc_ = work_.filePath(QStringLiteral("jeu.iso"));
        QVERIFY2(testsupport::makePs2Disc(disc_, testsupport::Ps2Disc(), &error), qPrintable(error));
        // Extracted file by file: a record for each, far more than ten a second.
        testsupport::Ps2Disc many;
        for (int i = 0; i < 1200; ++i)
            many.extraFiles.append(testsupport::TreeFile{QStringLiteral("DATA/D%1/F%2.BIN").arg(i / 100).arg(i),
                                                         QByteArray(64, char('a' + i % 26))});
        manyFilesDisc_ = work_.filePath(QStringLiteral("jeu-fichiers.iso"));
        QVERIFY2(testsupport::makePs2Disc(manyFilesDisc_, many, &error), qPrintable(error));
        // The system compiler, a little slower per unit: long enough a compile
        // step to watch the GUI thread and to cancel in the middle of a run.
        slowCompiler_ = work_.filePath(QStringLiteral("slow-cc"));
        QString command;
        for (const QString& part : tools_.compilerCommand)
            command += QLatin1Char('\'') + part + QStringLiteral("' ");
        QVERIFY(testsupport::writeFile(slowCompiler_,
                                       "#!/bin/sh\nsleep 1\nexec " + command.toUtf8() + "\"$@\"\n"));
        QVERIFY(QFile::setPermissions(slowCompiler_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    void init()
    {
        testsupport::failOnCrossThreadWarnings();
        Theme::apply(*qApp, QStringLiteral("dark"), QString());
    }
    void cleanup() { Logger::instance().close(); }

    // The road of a disc: chosen through the dialog, inspected, "DÉCOMPILER"
    // with the progress page following every step, decompiled again (the
    // recorded steps passed over), then played: rebuilt, and the runner started.
    void theRoadOfADisc()
    {
        WindowFixture f;
        useTools(f, true);
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        testsupport::ModalBoxes boxes;
        testsupport::QueuedFileDialogs dialogs;
        auto* page = window.findChild<ProgressPage*>();
        auto* isoPage = window.findChild<IsoPage*>();

        dialogs.answerFile(manyFilesDisc_);
        window.findChild<QPushButton*>(QStringLiteral("selectIso"))->click();
        QCOMPARE(currentPage(&window), isoPage);
        auto* decompile = testsupport::childWithText<QPushButton>(isoPage, QStringLiteral("DÉCOMPILER"));
        QTRY_VERIFY_WITH_TIMEOUT(decompile->isVisibleTo(isoPage), 60000);
        QCOMPARE(testsupport::focusedButtonText(), QStringLiteral("DÉCOMPILER"));
        // The run opens the log of the project it registers, and waits there.
        const std::optional<IsoReport>& report = window.lastInspection();
        QVERIFY(report);
        testsupport::WorkGate gate(paths::decompileLogPath(
            paths::gamesDir(f.root()) + QLatin1Char('/') + makeProjectId(report->serial, report->sha256)));
        QVERIFY(testsupport::pressKey(Qt::Key_Space));
        QCOMPARE(f.context().library.projects().size(), 1);
        const Project project = f.context().library.projects().first();
        QCOMPARE(currentPage(&window), page);
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("pageTitle"))->text(), QStringLiteral("Décompilation"));
        QVERIFY(busyButton(&window)->isVisible());
        QVERIFY(!lockIsFree(f.root()));
        RunRecorder first(&window, page);
        QVERIFY2(gate.waitHeld(), qPrintable(gate.failure()));
        gate.release();
        QVERIFY(waitForEnd(window));
        first.stop();
        QVERIFY2(shownButton(page, QStringLiteral("CONTINUER")), qPrintable(stepGlyphs(page)));
        QCOMPARE(stepGlyphs(page), QStringLiteral("✓✓✓✓✓✓✓"));
        QCOMPARE(first.stepsSeen(), (QList<int>{1, 2, 3, 4, 5, 6, 7}));
        QVERIFY(first.skippedSteps().isEmpty());
        // "Décompilation…", then "<step> — <whole percent> %", never 100 before
        // the last step has ended; hidden at the end.
        QCOMPARE(first.shots.first().busy, QStringLiteral("Décompilation…"));
        int percent = 0;
        for (const RunRecorder::Shot& s : first.shots.mid(1, first.shots.size() - 2)) {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^(.+) — (\\d+) %$")).match(s.busy);
            QVERIFY2(m.hasMatch(), qPrintable(s.busy));
            QVERIFY2(m.captured(2).toInt() >= percent, qPrintable(s.busy));
            percent = m.captured(2).toInt();
            QVERIFY2(percent < 100 || m.captured(1) == QStringLiteral("Vérification finale"), qPrintable(s.busy));
        }
        QCOMPARE(first.shots.last().busy, QString());
        // At most about ten records a second within a step, plus the step
        // changes and finished steps, plus the result.
        QVERIFY2(first.deliveries <= first.runMs / 100 + 3 * 7 + 1,
                 qPrintable(QStringLiteral("%1 deliveries in %2 ms").arg(first.deliveries).arg(first.runMs)));
        // The GUI thread never keeps itself busy for 100 ms during the compile step
        // (its lateness alone would also count the time a loaded machine takes).
        QVERIFY2(first.compileProbe.failure().isEmpty(), qPrintable(first.compileProbe.failure()));
        QVERIFY(lockIsFree(f.root()));
        QCOMPARE(f.context().library.findById(project.id)->state, ProjectState::Decompiled);
        QVERIFY(logText(f.root()).contains(QStringLiteral("décompilation de %1").arg(project.id)));
        QVRL_VERIFY_SCREENSHOTS(&window, QStringLiteral("pipeline-decompiled"));

        QCOMPARE(testsupport::focusedButtonText(), QStringLiteral("CONTINUER"));
        QVERIFY(testsupport::pressKey(Qt::Key_Space));
        QCOMPARE(currentPage(&window), window.findChild<GamePage*>());
        QCOMPARE(testsupport::focusedButtonText(), QStringLiteral("▶  JOUER"));

        // Again (the kept report of a disc now registered): that project is
        // decompiled again; extraction, analysis and translation are passed over.
        window.decompileInspectedIso();
        QCOMPARE(f.context().library.projects().size(), 1);
        RunRecorder second(&window, page);
        QVERIFY(waitForEnd(window));
        second.stop();
        QVERIFY(shownButton(page, QStringLiteral("CONTINUER")));
        QCOMPARE(second.skippedSteps(), (QList<int>{3, 4, 5}));

        // Play: the rebuild before playing (the image verified again by
        // default), then the game through the stand-in runner.
        QVERIFY(pressGamePrimary(window));
        QCOMPARE(currentPage(&window), page);
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("pageTitle"))->text(), QStringLiteral("Préparation du jeu"));
        QCOMPARE(busyButton(&window)->text(), QStringLiteral("Préparation du jeu…"));
        QVERIFY(waitForEnd(window));
        QCOMPARE(stepGlyphs(page), QStringLiteral("✓––––✓✓"));
        QVERIFY(logText(f.root()).contains(QStringLiteral("reconstruction de %1").arg(project.id)));
        QTRY_VERIFY_WITH_TIMEOUT(logText(f.root()).contains(QStringLiteral("jeu terminé (code 0)")), 60000);
        QCOMPARE(currentPage(&window), window.findChild<GamePage*>());
        QStringList frames;
        for (QDirIterator it(f.root(), {QStringLiteral("last.ppm")}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
            frames << it.next();
        QCOMPARE(frames.size(), 1);
        QVERIFY(QFileInfo(frames.first()).size() > 0);
        QVERIFY(boxes.seen().isEmpty());

        // A game that stops with an error names its log.
        EnvGuard fail("PS2_KINDRA_FAIL", "exit:1");
        boxes.click(QStringLiteral("OK"));
        QVERIFY(pressGamePrimary(window));
        QVERIFY(boxes.waitFor(1, 120000));
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Le jeu s'est arrêté"));
        QCOMPARE(boxes.seen().at(0).text, QStringLiteral("Le jeu s'est terminé avec le code 1."));
        QVERIFY2(boxes.seen().at(0).informativeText.endsWith(QStringLiteral("/logs/game.log")),
                 qPrintable(boxes.seen().at(0).informativeText));
    }

    // A running game: play does nothing, its own project is not rebuilt under
    // it, the window does not close; other projects and "DÉCOMPILER" still run.
    void aRunningGame()
    {
        WindowFixture f;
        useTools(f, false);
        const Project played = f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"),
                                             QStringLiteral("États-Unis"), QStringLiteral("Jeu"),
                                             ProjectState::Decompiled});
        // Its image gone, this one fails at once, at the verification.
        const Project other = f.addProject({QStringLiteral("SLES-53120"), QStringLiteral("qvr1"),
                                            QStringLiteral("Europe")});
        QVERIFY(QFile::remove(other.isoPath));
        PlannedWindow window(f.context(), nullptr, nullptr);
        const QString stop = f.root() + QStringLiteral("/stop-the-game");
        window.playUntil(stop, paths::gameLogPath(played.workspace));
        const GameEnder endGame(stop, f.root()); // however the test ends
        QVERIFY(testsupport::showAndActivate(&window));
        testsupport::ModalBoxes boxes;
        testsupport::QueuedFileDialogs dialogs;
        auto* page = window.findChild<ProgressPage*>();
        window.selectProject(played.id);
        window.launchGame(played);
        QCOMPARE(busyButton(&window)->text(), QStringLiteral("● Jeu en cours"));

        window.playCurrent();
        QCOMPARE(busyButton(&window)->text(), QStringLiteral("● Jeu en cours"));
        boxes.click(QStringLiteral("OK"));
        window.startPipeline(played.id, true); // the game page's rebuild
        QVERIFY(boxes.waitFor(1));
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Jeu en cours"));
        QCOMPARE(boxes.seen().at(0).text, QStringLiteral("Fermez le jeu avant de reconstruire son projet."));
        QVERIFY(currentPage(&window) != page);
        boxes.click(QStringLiteral("OK"));
        QVERIFY(!window.close());
        QVERIFY(boxes.waitFor(2));
        QCOMPARE(boxes.seen().at(1).title, QStringLiteral("Jeu en cours"));
        QCOMPARE(boxes.seen().at(1).text,
                 QStringLiteral("Le jeu est en cours d'exécution. Fermez-le avant de quitter le lanceur."));
        QVERIFY(window.isVisible());

        window.startPipeline(other.id, false);
        QCOMPARE(currentPage(&window), page);
        QVERIFY(waitForEnd(window));
        QVERIFY(shownButton(page, QStringLiteral("Réessayer")));
        QCOMPARE(busyButton(&window)->text(), QStringLiteral("● Jeu en cours"));
        QVERIFY(busyButton(&window)->isVisible());

        // A disc inspected while the game runs is decompiled all the same.
        dialogs.answerFile(disc_);
        window.chooseIso();
        auto* isoPage = window.findChild<IsoPage*>();
        auto* decompile = testsupport::childWithText<QPushButton>(isoPage, QStringLiteral("DÉCOMPILER"));
        QTRY_VERIFY_WITH_TIMEOUT(decompile->isVisibleTo(isoPage), 60000);
        decompile->click();
        QCOMPARE(currentPage(&window), page);
        QVERIFY(waitForEnd(window));
        QVERIFY(shownButton(page, QStringLiteral("CONTINUER")));

        QVERIFY(testsupport::writeFile(stop, QByteArray()));
        QTRY_VERIFY_WITH_TIMEOUT(logText(f.root()).contains(QStringLiteral("jeu terminé (code 0)")), 30000);
        QVERIFY(!busyButton(&window)->isVisible());
        QCOMPARE(boxes.seen().size(), 2);
        for (const testsupport::ModalBox& box : boxes.seen())
            QCOMPARE(box.textFormat, Qt::PlainText);
    }

    // The play rebuild ends while the close question is open and starts the
    // game: the close answered then is refused, the game keeps running.
    void aGameStartedDuringTheCloseQuestion()
    {
        WindowFixture f;
        const std::optional<Project> project = setUp(f);
        QVERIFY(project);
        PlannedWindow window(f.context(), nullptr, nullptr);
        const QString stop = f.root() + QStringLiteral("/stop-the-game");
        window.playUntil(stop, paths::gameLogPath(project->workspace));
        const GameEnder endGame(stop, f.root());
        QVERIFY(testsupport::showAndActivate(&window));
        window.selectProject(project->id);
        window.startPipeline(project->id, false);
        QVERIFY(waitForEnd(window));

        // The question is answered only once the game runs (or after a minute).
        QStringList titles;
        QElapsedTimer patience;
        patience.start();
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || (!titles.isEmpty() && titles.last() == box->windowTitle()))
                return;
            const bool gameRuns = busyButton(&window)->text() == QStringLiteral("● Jeu en cours");
            if (box->windowTitle() == QStringLiteral("Quitter") && !gameRuns && patience.elapsed() < 60000)
                return;
            titles << box->windowTitle();
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == QStringLiteral("Arrêter et quitter") || b->text() == QStringLiteral("OK"))
                    b->click();
            }
        });
        answer.start(10);
        QVERIFY(pressGamePrimary(window));
        QVERIFY(!window.close());
        answer.stop();
        QCOMPARE(titles, (QStringList{"Quitter", "Jeu en cours"}));
        QVERIFY(window.isVisible());
        QCOMPARE(busyButton(&window)->text(), QStringLiteral("● Jeu en cours"));
    }

    // Before any run: "DÉCOMPILER" does nothing with a report that is not
    // ready, and closing while a disc is inspected asks nothing (the window
    // waits for the inspection and closes).
    void inspectionsWithoutARun()
    {
        WindowFixture f;
        const QString notADisc = f.root() + QStringLiteral("/pas-un-disque.iso");
        QVERIFY(testsupport::writeFile(notADisc, QByteArray(64 * 1024, 'x')));
        testsupport::QueuedFileDialogs dialogs;
        dialogs.answerFile(notADisc);
        dialogs.answerFile(disc_);
        useTools(f, false);
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        testsupport::ModalBoxes boxes;

        window.chooseIso();
        QTRY_VERIFY_WITH_TIMEOUT(window.lastInspection().has_value(), 60000);
        QVERIFY(window.lastInspection()->verdict != IsoVerdict::Ready);
        window.decompileInspectedIso();
        QCOMPARE(currentPage(&window), window.findChild<IsoPage*>());
        QVERIFY(f.context().library.projects().isEmpty());
        QVERIFY(!busyButton(&window)->isVisible());

        window.chooseIso();
        QCOMPARE(busyButton(&window)->text(), QStringLiteral("Vérification de l'ISO…"));
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QTest::qWait(50); // the report queued for the window arrives
        QVERIFY(boxes.seen().isEmpty());
    }

    // Missing tools and a lock held by another process refuse the run before
    // anything starts; a refused play leaves no game to start after the next
    // rebuild; once the lock is free, runs start.
    void refusals()
    {
        WindowFixture f;
        const std::optional<Project> project = setUp(f);
        QVERIFY(project);
        const Project waiting = f.addProject({QStringLiteral("SLES-53120"), QStringLiteral("qvr1"),
                                              QStringLiteral("Europe")});
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        testsupport::ModalBoxes boxes;
        auto* gamePage = window.findChild<GamePage*>();

        f.context().toolsError = QStringLiteral("ps2-morvek introuvable dans <bin>");
        window.selectProject(project->id);
        window.showProjectOrHome();
        boxes.click(QStringLiteral("OK"));
        window.startPipeline(project->id, false);
        QVERIFY(boxes.waitFor(1));
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Outils manquants"));
        QCOMPARE(boxes.seen().at(0).text, QStringLiteral("ps2-morvek introuvable dans <bin>"));
        QCOMPARE(currentPage(&window), gamePage);
        QVERIFY(!busyButton(&window)->isVisible());
        QVERIFY(!QFileInfo::exists(paths::buildLockPath(f.root())));
        f.context().toolsError.clear();

        window.startPipeline(project->id, false);
        QVERIFY(waitForEnd(window));
        QCOMPARE(f.context().library.findById(project->id)->state, ProjectState::Decompiled);

        testsupport::LockHeldElsewhere other(paths::buildLockPath(f.root()));
        QVERIFY(other.held);
        // Play on the decompiled project, then a decompilation, from the game page.
        for (const QString& id : {project->id, waiting.id}) {
            window.selectProject(id);
            const int seen = int(boxes.seen().size());
            boxes.click(QStringLiteral("OK"));
            QVERIFY(pressGamePrimary(window));
            QVERIFY(boxes.waitFor(seen + 1));
            QCOMPARE(boxes.seen().last().title, QStringLiteral("Opération en cours"));
            QCOMPARE(boxes.seen().last().text, kLockText);
            QCOMPARE(currentPage(&window), gamePage);
            QVERIFY(!busyButton(&window)->isVisible());
        }
        for (const testsupport::ModalBox& box : boxes.seen())
            QCOMPARE(box.textFormat, Qt::PlainText);

        // The game page's rebuild (not a play) succeeds and starts no game.
        other.release();
        window.selectProject(project->id);
        window.startPipeline(project->id, true);
        QCOMPARE(currentPage(&window), window.findChild<ProgressPage*>());
        QVERIFY(!lockIsFree(f.root()));
        QVERIFY(waitForEnd(window));
        QCOMPARE(stepGlyphs(window.findChild<ProgressPage*>()), QStringLiteral("✓––––✓✓"));
        QVERIFY(lockIsFree(f.root()));
        QTest::qWait(50);
        QVERIFY(!logText(f.root()).contains(QStringLiteral("lancement : ")));
        QVERIFY(!busyButton(&window)->isVisible());
    }

    // Cancel asks first; Escape keeps the run going; a confirmed cancel ends
    // the run as cancelled and the project is offered again.
    void cancelAsksThenResumes()
    {
        WindowFixture f;
        const Run run = startSlowRun(f);
        QVERIFY(run.step);
        MainWindow& window = *run.window;
        ProgressPage* page = run.page;
        QLabel* step = run.step;
        const std::optional<Project>& project = run.project;
        testsupport::ModalBoxes boxes;
        QTRY_VERIFY_WITH_TIMEOUT(step->text().startsWith(QStringLiteral("<b>Étape 6/7")), 120000);

        boxes.escape();
        QVERIFY(testsupport::pressKey(Qt::Key_Escape)); // the page's cancel
        QVERIFY(boxes.waitFor(1));
        const testsupport::ModalBox ask = boxes.seen().at(0);
        QCOMPARE(ask.title, QStringLiteral("Annuler"));
        QCOMPARE(ask.text, QStringLiteral("Arrêter l'opération en cours ?\nLe travail déjà terminé est conservé et "
                                          "sera repris la prochaine fois."));
        QCOMPARE(ask.buttons, (QStringList{"Arrêter", "Continuer"}));
        QCOMPARE(ask.defaultButton, QStringLiteral("Continuer"));
        QCOMPARE(ask.textFormat, Qt::PlainText);
        QVERIFY(!step->text().contains(QStringLiteral("Annulation")));

        boxes.click(QStringLiteral("Arrêter"));
        testsupport::childWithText<QPushButton>(page, QStringLiteral("Annuler"))->click();
        QVERIFY(boxes.waitFor(2));
        QVERIFY(waitForEnd(window));
        QCOMPARE(stepGlyphs(page).count(QChar(u'■')), 1);
        QVERIFY(shownButton(page, QStringLiteral("Réessayer")));
        QVERIFY(lockIsFree(f.root()));
        QCOMPARE(f.context().library.findById(project->id)->state, ProjectState::Decompiling);
        window.showHome();
        QCOMPARE(window.findChild<QPushButton*>(QStringLiteral("installLaunch"))->text(), QStringLiteral("REPRENDRE"));
        QVRL_VERIFY_SCREENSHOTS(&window, QStringLiteral("pipeline-home-resume"));

        // Retry resumes: a full decompilation that ends.
        window.showPage(page);
        testsupport::childWithText<QPushButton>(page, QStringLiteral("Réessayer"))->click();
        QVERIFY(waitForEnd(window));
        QCOMPARE(f.context().library.findById(project->id)->state, ProjectState::Decompiled);
    }

    // Closing during a run asks; once accepted, the window waits for the
    // worker, frees the lock, and the result still queued shows or starts nothing.
    void closeDuringARun()
    {
        WindowFixture f;
        const Run run = startSlowRun(f);
        QVERIFY(run.step);
        MainWindow& window = *run.window;
        testsupport::ModalBoxes boxes;
        QTRY_VERIFY_WITH_TIMEOUT(RunRecorder::stepOf(run.step->text()) >= 2, 120000);

        boxes.click(QStringLiteral("Rester"));
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Quitter"));
        QCOMPARE(boxes.seen().at(0).text, QStringLiteral("Une décompilation est en cours. Quitter l'arrête ; le "
                                                         "travail déjà terminé est conservé et sera repris."));
        QCOMPARE(boxes.seen().at(0).buttons, (QStringList{"Arrêter et quitter", "Rester"}));
        QCOMPARE(boxes.seen().at(0).defaultButton, QStringLiteral("Rester"));
        QVERIFY(!lockIsFree(f.root()));

        boxes.click(QStringLiteral("Arrêter et quitter"));
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QVERIFY(lockIsFree(f.root()));
        // The result of the stopped run arrives after the close.
        QTRY_VERIFY(logText(f.root()).contains(QStringLiteral("fin après fermeture : ")));
        QVERIFY(!logText(f.root()).contains(QStringLiteral("fin : ")));
        QVERIFY(shownButton(run.page, QStringLiteral("Annuler"))); // no outcome shown
        QCOMPARE(boxes.seen().size(), 2);
        for (const testsupport::ModalBox& box : boxes.seen())
            QCOMPARE(box.textFormat, Qt::PlainText);
    }

    // The taskbar alert at the end of a decompilation: only while the window
    // is not in front, and only with notifications on.
    void notifyWhenNotInFront()
    {
        WindowFixture f;
        setUp(f);
        // A disc whose image is gone: the run fails at once, at the verification.
        const Project broken = f.addProject({QStringLiteral("SLES-53120"), QStringLiteral("qvr1"),
                                             QStringLiteral("Europe")});
        QVERIFY(QFile::remove(broken.isoPath));
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        testsupport::ModalBoxes boxes;
        auto* page = window.findChild<ProgressPage*>();

        struct Case {
            bool inFront;
            bool notifications;
            bool alerted;
        };
        for (const Case c : {Case{true, true, false}, Case{false, false, false}, Case{false, true, true}}) {
            QVERIFY(f.context().settings.setValue(QStringLiteral("general/notifications"), c.notifications));
            QWidget other;
            if (c.inFront)
                QVERIFY(testsupport::showAndActivate(&window));
            else
                QVERIFY(testsupport::showAndActivate(&other));
            const qsizetype before = logText(f.root()).size();
            window.startPipeline(broken.id, false);
            QVERIFY(waitForEnd(window));
            QVERIFY(shownButton(page, QStringLiteral("Réessayer")));
            const QString added = logText(f.root()).mid(before);
            QVERIFY2(added.contains(QStringLiteral("notification : ")) == c.alerted, qPrintable(added));
        }
        QVERIFY(boxes.seen().isEmpty());
    }
};

QTEST_MAIN(TestPipelineRuns)
#include "tst_pipelineruns.moc"
