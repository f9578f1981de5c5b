// The game process in the real window: a project decompiled for real with the
// stand-in tools is started through the stand-in runner, whose failure switches
// drive each way a game can end; a small script through the start-plan seam
// shows what the window makes of the log.
#include "core/labels.h"
#include "core/library.h"
#include "core/settings.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/toolset.h"
#include "pipeline/decompilepipeline.h"
#include "support/envguard.h"
#include "support/fakegamepad.h"
#include "support/files.h"
#include "support/ps2disc.h"
#include "support/registereddisc.h"
#include "support/uikit.h"
#include "support/windowfixture.h"
#include "ui/animation.h"
#include "ui/gamepadnavigator.h"
#include "ui/gamepage.h"
#include "ui/homepage.h"
#include "ui/librarypage.h"
#include "ui/mainwindow.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QScopeGuard>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

void qvrlInitResources();

using namespace qvrl;
using namespace qvrl::ui;
using testsupport::busyButton;
using testsupport::currentPage;
using testsupport::FakeGamepad;
using testsupport::ModalBox;
using testsupport::WindowFixture;

namespace {

// A window whose game starts from the plan the test gives.
class PlannedWindow : public MainWindow {
public:
    using MainWindow::MainWindow;
    LaunchPlan plan;

protected:
    LaunchPlan prepareLaunch(const Project&) override { return plan; }
};

// A navigator over a fake pad that is plugged in, for the window to pause.
struct Pad {
    Pad()
    {
        auto owned = std::make_unique<FakeGamepad>();
        pads = owned.get();
        navigator = std::make_unique<GamepadNavigator>(std::move(owned), QStringList());
        pads->plug(1);
        navigator->poll();
    }
    // Whether a push of the right shoulder reaches the window now.
    bool answers()
    {
        QSignalSpy next(navigator.get(), &GamepadNavigator::nextRequested);
        pads->push(1, GamepadButton::RightShoulder);
        navigator->poll();
        // What a poll asks for is done once it has returned.
        QCoreApplication::sendPostedEvents(navigator.get(), QEvent::MetaCall);
        return next.size() == 1;
    }
    FakeGamepad* pads = nullptr;
    std::unique_ptr<GamepadNavigator> navigator;
};

QString homePrimary(QWidget* window)
{
    return window->findChild<QPushButton*>(QStringLiteral("installLaunch"))->text();
}

} // namespace

class TestMainWindowGame : public QObject {
    Q_OBJECT

    QTemporaryDir logDir_;
    std::unique_ptr<WindowFixture> fixture_; // one data root for every test
    Project project_;                        // decompiled there

    QString logSince(qint64 from) const
    {
        return QString::fromUtf8(testsupport::readFile(Logger::instance().filePath()).mid(from));
    }
    static qint64 logSize() { return QFileInfo(Logger::instance().filePath()).size(); }
    QString gameLog() const { return paths::gameLogPath(project_.workspace); }

    // Runs the window's event loop until the game has gone.
    static bool waitForEnd(MainWindow& window)
    {
        return QTest::qWaitFor([&window] { return !busyButton(&window)->isVisible(); }, 60000);
    }

private slots:
    void initTestCase()
    {
        qvrlInitResources();
        setAnimationsEnabled(false);
        QVERIFY(logDir_.isValid());
        QVERIFY(Logger::instance().open(logDir_.path(), qint64(1) << 30));
        EnvGuard noFailure("PS2_KINDRA_FAIL", nullptr);

        fixture_ = std::make_unique<WindowFixture>();
        AppContext& ctx = fixture_->context();
        QString error;
        ctx.tools = ToolSet::discover(QStringLiteral(QVRL_LAUNCHER_DIR), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString iso = fixture_->root() + QStringLiteral("/disc.iso");
        QVRL_SKIP_WITHOUT_MIPS_COMPILER();
        QVERIFY2(testsupport::makePs2Disc(iso, testsupport::Ps2Disc(), &error), qPrintable(error));
        const auto registered = testsupport::inspectAndRegister(ctx.library, iso, &error);
        QVERIFY2(registered, qPrintable(error));
        // The pipeline records the project through a library of its own, as a
        // worker does.
        Library library(fixture_->root());
        QVERIFY(library.load());
        std::atomic_bool cancel{false};
        const PipelineResult result =
            DecompilePipeline(&library, registered->id, ctx.tools, PipelineOptions()).decompile({}, &cancel);
        QVERIFY2(result.status == PipelineStatus::Succeeded,
                 qPrintable(result.message + "\n" +
                            testsupport::readFile(paths::decompileLogPath(registered->workspace))));
        QVERIFY(ctx.library.load());
        project_ = *ctx.library.findById(registered->id);
        QCOMPARE(project_.state, ProjectState::Decompiled);
    }
    void init()
    {
        testsupport::failOnCrossThreadWarnings();
        Theme::apply(*qApp, QStringLiteral("dark"), QString());
    }
    void cleanupTestCase()
    {
        fixture_.reset();
        Logger::instance().close();
    }

    // Each way the runner ends, with its box or none; the running state while
    // it runs, and after any end the navigator and the window are back.
    void gameEnds_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("icon");
        QTest::newRow("code 0") << "" << "" << "" << 0;
        QTest::newRow("code 5") << "exit:5" << "" << "" << 0;
        QTest::newRow("code 7: already running")
            << "exit:7" << "Le jeu est déjà lancé" << "Une seule partie à la fois, pour protéger votre sauvegarde."
            << int(QMessageBox::Information);
        QTest::newRow("code 1") << "exit:1" << "Le jeu s'est arrêté" << "Le jeu s'est terminé avec le code 1."
                                << int(QMessageBox::Warning);
        QTest::newRow("crash") << "crash" << "Le jeu s'est arrêté" << "Le jeu s'est arrêté brutalement."
                               << int(QMessageBox::Warning);
    }
    void gameEnds()
    {
        QFETCH(QString, failure);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, icon);
        const QByteArray failureWords = failure.toUtf8();
        EnvGuard fail("PS2_KINDRA_FAIL", failure.isEmpty() ? nullptr : failureWords.constData());
        Pad pad;
        MainWindow window(fixture_->context(), pad.navigator.get(), nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        testsupport::ModalBoxes boxes;
        if (!title.isEmpty())
            boxes.click(QStringLiteral("OK"));
        const qint64 logStart = logSize();

        window.launchGame(project_);
        // Running: the top bar says so and leads to the game, the main action
        // waits, the pad is left to the game.
        QCOMPARE(busyButton(&window)->text(), QStringLiteral("● Jeu en cours"));
        QVERIFY(busyButton(&window)->isVisible());
        QCOMPARE(homePrimary(&window), QStringLiteral("JEU EN COURS…"));
        QVERIFY(!pad.answers());
        busyButton(&window)->click();
        QCOMPARE(currentPage(&window), window.findChild<GamePage*>());
        // Someone else has the focus when the game ends.
        QWidget elsewhere;
        QVERIFY(testsupport::showAndActivate(&elsewhere));

        QSignalSpy focus(qApp, &QGuiApplication::focusWindowChanged);
        QVERIFY(waitForEnd(window));
        QVERIFY(boxes.waitFor(title.isEmpty() ? 0 : 1));
        // Raised before any box: the box comes over the window, not over the
        // other one.
        QTRY_VERIFY(std::any_of(focus.cbegin(), focus.cend(), [&window](const QList<QVariant>& args) {
            return args.at(0).value<QWindow*>() == window.windowHandle();
        }));
        QCOMPARE(homePrimary(&window), QStringLiteral("▶  JOUER"));
        // The offscreen platform gives no window the focus back when a box
        // closes, as a desktop would; the pad reads buttons only for an active one.
        QVERIFY(testsupport::showAndActivate(&window));
        QVERIFY(pad.answers());
        const QString log = logSince(logStart);
        QVERIFY2(log.contains(QStringLiteral("lancement : ")), qPrintable(log));
        if (failure != QLatin1String("crash")) {
            const QString code = failure.isEmpty() ? QStringLiteral("0") : failure.mid(5);
            QVERIFY2(log.contains(QStringLiteral("jeu terminé (code %1)").arg(code)), qPrintable(log));
        }
        QCOMPARE(boxes.seen().size(), title.isEmpty() ? 0 : 1);
        if (title.isEmpty())
            return;
        const ModalBox& box = boxes.seen().first();
        QCOMPARE(box.title, title);
        QCOMPARE(box.text, text);
        QCOMPARE(int(box.icon), icon);
        QCOMPARE(box.textFormat, Qt::PlainText);
        if (icon == int(QMessageBox::Warning)) {
            QCOMPARE(box.informativeText, QStringLiteral("Journal : ") + gameLog());
            QCOMPARE(box.informativeTextFormat, Qt::PlainText);
            // What the runner said before it stopped.
            QVERIFY(box.detailedText.contains(QStringLiteral("ps2-kindra")));
            QVERIFY(testsupport::readFile(gameLog()).trimmed().endsWith(box.detailedText.toUtf8()));
        } else {
            QVERIFY(box.detailedText.isEmpty());
        }
    }

    // Each start writes a new game.log.
    void secondStartTruncatesTheLog()
    {
        EnvGuard noFailure("PS2_KINDRA_FAIL", nullptr);
        MainWindow window(fixture_->context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        window.launchGame(project_);
        QVERIFY(waitForEnd(window));
        const QByteArray first = testsupport::readFile(gameLog());
        QVERIFY(first.contains("ps2-kindra"));
        QFile log(gameLog());
        QVERIFY(log.open(QIODevice::Append));
        log.write("stale line of an earlier run\n");
        log.close();
        window.launchGame(project_);
        QVERIFY(waitForEnd(window));
        const QByteArray second = testsupport::readFile(gameLog());
        QVERIFY(!second.contains("stale line"));
        QCOMPARE(second.size(), first.size());
    }

    // game.log cannot be opened: the start fails from inside the start call,
    // which reports it twice. One box, and nothing left of the running state.
    void logThatIsAFolder()
    {
        EnvGuard noFailure("PS2_KINDRA_FAIL", nullptr);
        QFile::remove(gameLog());
        QVERIFY(QDir().mkpath(gameLog()));
        Pad pad;
        MainWindow window(fixture_->context(), pad.navigator.get(), nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        {
            testsupport::ModalBoxes boxes;
            boxes.click(QStringLiteral("OK"));
            window.launchGame(project_);
            QTest::qWait(50); // a second report, or a late one, would come now
            QCOMPARE(boxes.seen().size(), 1);
            const ModalBox& box = boxes.seen().first();
            QCOMPARE(box.title, QStringLiteral("Lancement impossible"));
            QVERIFY2(box.text.startsWith(QStringLiteral("Le jeu n'a pas pu démarrer : ")), qPrintable(box.text));
            QVERIFY(box.text.size() > QStringLiteral("Le jeu n'a pas pu démarrer : ").size());
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.textFormat, Qt::PlainText);
        }
        QVERIFY(!busyButton(&window)->isVisible());
        QCOMPARE(homePrimary(&window), QStringLiteral("▶  JOUER"));
        QVERIFY(testsupport::showAndActivate(&window)); // focus back after the box
        QVERIFY(pad.answers());

        // The window is ready for the next start once the folder is gone.
        QVERIFY(QDir(gameLog()).removeRecursively());
        window.launchGame(project_);
        QVERIFY(waitForEnd(window));
        QVERIFY(testsupport::readFile(gameLog()).contains("ps2-kindra"));
    }

    // The end of the log, at most 4000 bytes of it, decoded as UTF-8: the cut
    // may fall inside a character.
    void logTail_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("details");
        const QByteArray body = "A" + QByteArray(3998, 'b') + "C";
        QTest::newRow("4000 bytes, whole") << body << QString::fromLatin1(body);
        QTest::newRow("4001 bytes, the first one lost") << "Z" + body << QString::fromLatin1(body);
        QTest::newRow("cut inside a character")
            << "\xC3\xA9" + body.mid(1) << QStringLiteral("\uFFFD") + QString::fromLatin1(body.mid(1));
        QTest::newRow("blank around") << "\n  " + body.left(100) + " \n" << QString::fromLatin1(body.left(100));
        QTest::newRow("empty log: no details") << QByteArray() << QString();
    }
    void logTail()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, details);
        QTemporaryDir dir;
        const QString payload = testsupport::writeFileIn(dir, QStringLiteral("payload"), output);
        PlannedWindow window(fixture_->context(), nullptr, nullptr);
        window.plan.program = QStringLiteral("/bin/sh");
        window.plan.arguments = {QStringLiteral("-c"), QStringLiteral("cat \"$1\"; exit 3"), QStringLiteral("sh"),
                                 payload};
        window.plan.environment = QProcessEnvironment::systemEnvironment();
        // A folder yet to be made, and a name that is no markup.
        window.plan.logPath = dir.filePath(QStringLiteral("logs <i>/game.log"));
        QVERIFY(testsupport::showAndActivate(&window));
        testsupport::ModalBoxes boxes;
        boxes.click(QStringLiteral("OK"));
        window.launchGame(project_);
        QVERIFY(waitForEnd(window));
        QVERIFY(boxes.waitFor(1));
        const ModalBox& box = boxes.seen().first();
        QCOMPARE(box.text, QStringLiteral("Le jeu s'est terminé avec le code 3."));
        QCOMPARE(box.informativeText, QStringLiteral("Journal : ") + window.plan.logPath);
        QCOMPARE(box.informativeTextFormat, Qt::PlainText);
        QCOMPARE(box.detailedText, details);
        QCOMPARE(testsupport::readFile(window.plan.logPath), output);
    }

    // A start the plan refuses shows the reason and changes nothing.
    void refusedPlan()
    {
        QTemporaryDir dir;
        PlannedWindow window(fixture_->context(), nullptr, nullptr);
        window.plan.error = QStringLiteral("Le jeu <b>n'est pas</b> reconstruit.");
        window.plan.logPath = dir.filePath(QStringLiteral("logs/game.log"));
        QVERIFY(testsupport::showAndActivate(&window));
        testsupport::ModalBoxes boxes;
        boxes.click(QStringLiteral("OK"));
        window.launchGame(project_);
        QCOMPARE(boxes.seen().size(), 1);
        QCOMPARE(boxes.seen().first().title, QStringLiteral("Lancement impossible"));
        QCOMPARE(boxes.seen().first().text, window.plan.error);
        QCOMPARE(boxes.seen().first().textFormat, Qt::PlainText);
        QVERIFY(!busyButton(&window)->isVisible());
        QCOMPARE(homePrimary(&window), QStringLiteral("▶  JOUER"));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("logs"))));
    }

    // A start refused because the disc changed since it was added: the game
    // page, the home page and Mes jeux say what that check found (the disc
    // changed, at its new size), not "prêt à jouer" at the size it was added
    // with; once the disc added is back in its place, they say it is ready.
    void aStartRefusedForAChangedDiscIsShown()
    {
        AppContext& ctx = fixture_->context();
        QVERIFY(ctx.settings.setValue(settingkeys::verifyBeforePlay, true));
        const QByteArray added = testsupport::readFile(project_.isoPath);
        QVERIFY(!added.isEmpty());
        QCOMPARE(qint64(added.size()), project_.isoSize);
        const QByteArray changed = added + QByteArray(8 * 2048, 'x');
        QVERIFY(testsupport::writeFile(project_.isoPath, changed));
        auto putBack = qScopeGuard([&] { testsupport::writeFile(project_.isoPath, added); });

        MainWindow window(ctx, nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        window.selectProject(project_.id);
        window.showProjectOrHome();
        auto* gamePage = window.findChild<GamePage*>();
        QCOMPARE(currentPage(&window), gamePage);
        const auto stateText = [gamePage] {
            QLabel* state = testsupport::labelContaining(gamePage, QStringLiteral("●"));
            return state ? state->text() : QString();
        };
        QVERIFY2(stateText().contains(QStringLiteral("Prêt à jouer")), qPrintable(stateText()));

        window.playCurrent();
        QVERIFY(QTest::qWaitFor([&window] { return !busyButton(&window)->isVisible(); }, 60000));
        auto* failed = testsupport::labelContaining(&window, QStringLiteral("a changé depuis son ajout"));
        QVERIFY(failed);

        window.showProjectOrHome();
        QCOMPARE(currentPage(&window), gamePage);
        QVERIFY2(stateText().contains(QStringLiteral("ISO modifiée depuis son ajout")), qPrintable(stateText()));
        const QString sizes = QStringLiteral("%1 (%2 à son ajout)")
                                  .arg(formatSize(changed.size()), formatSize(project_.isoSize));
        QVERIFY(testsupport::childWithText<QLabel>(gamePage, sizes));
        QVERIFY(testsupport::labelContaining(gamePage, QStringLiteral("remettez l'ISO d'origine")));
        const auto libraryRow = [&window] {
            window.showLibrary();
            auto* list = window.findChild<LibraryPage*>()->findChild<QListWidget*>();
            return list->count() > 0 ? list->item(0)->text() : QString();
        };
        QString row = libraryRow();
        QVERIFY2(row.contains(QStringLiteral(" · ISO modifiée depuis son ajout\n")), qPrintable(row));
        QVERIFY2(row.endsWith(QStringLiteral("  (%1)").arg(formatSize(changed.size()))), qPrintable(row));
        window.showHome();
        QVERIFY(testsupport::labelContaining(window.findChild<HomePage*>(), QStringLiteral("ISO modifiée depuis son ajout")));

        // The disc added, back in its place.
        putBack.dismiss();
        QVERIFY(testsupport::writeFile(project_.isoPath, added));
        window.refresh();
        window.showProjectOrHome();
        QVERIFY2(stateText().contains(QStringLiteral("Prêt à jouer")), qPrintable(stateText()));
        QVERIFY(testsupport::childWithText<QLabel>(gamePage, formatSize(project_.isoSize)));
        row = libraryRow();
        QVERIFY2(row.contains(QStringLiteral(" · prêt à jouer\n")), qPrintable(row));
        QVERIFY2(row.endsWith(QStringLiteral("  (%1)").arg(formatSize(project_.isoSize))), qPrintable(row));
    }
};

QTEST_MAIN(TestMainWindowGame)
#include "tst_mainwindow_game.moc"
