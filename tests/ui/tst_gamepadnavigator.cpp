// The gamepad navigator: its life with the gamepad library (hints, mapping files
// in list order, the poll timer, the subsystem given back, SIGTERM left alone),
// and, driven through a scripted library in a real main window, focus moves,
// buttons, the repeat of a held direction, pausing and a launcher in the
// background; through SDL's own virtual pad, a box and the toolkit's file
// dialog answered by pad; and the launcher's own pages walked by d-pad.
#include "ui/gamepadnavigator.h"

#include "core/paths.h"

#include "support/childprocess.h"
#include "support/fakegamepad.h"
#include "support/modfixture.h"
#include "support/uikit.h"
#include "support/windowfixture.h"
#include "ui/homepage.h"
#include "ui/mainwindow.h"
#include "ui/settingspage.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <functional>

using qvrl::ui::GamepadButton;
using qvrl::ui::GamepadNavigator;
using qvrl::ui::MainWindow;
using testsupport::FakeGamepad;
using testsupport::WindowFixture;

namespace {

const char* const kGuid = "03000000de280000ff11000001000000";

void writeMapping(const QString& path, const QByteArray& name)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(kGuid) + "," + name + ",a:b0,b:b1,leftshoulder:b4,rightshoulder:b5,platform:"
            + SDL_GetPlatform() + ",\n");
}

// Why SDL's game-controller subsystem does not start on this machine, asked of
// the library alone in a child process (so that no hint or subsystem of the
// probe is left to the navigator under test); empty when it starts. Only then
// may a test skip: a navigator that fails where the library starts is a fault.
QString gamepadLibraryMissing()
{
    const int code = testsupport::runInChild([] {
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
            std::fprintf(stderr, "SDL_InitSubSystem: %s\n", SDL_GetError());
            return 3;
        }
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        return 0;
    });
    if (code == 0)
        return QString();
    return QStringLiteral("SDL2's game-controller subsystem does not start on this machine (exit %1 of the probe, "
                          "its error above)")
        .arg(code);
}

QString mappingName()
{
    char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(kGuid));
    if (!mapping)
        return QString();
    const QString name = QString::fromUtf8(mapping).section(QLatin1Char(','), 1, 1);
    SDL_free(mapping);
    return name;
}

// Remembers which watched widget last took the focus, and why.
class FocusLog : public QObject {
public:
    void watch(QWidget* w) { w->installEventFilter(this); }
    QString name;
    int reason = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn) {
            name = watched->objectName();
            reason = static_cast<QFocusEvent*>(event)->reason();
        }
        return false;
    }
};

// A main window whose central widget holds widgets placed by hand, so each test
// knows every rectangle the focus search compares.
struct Scene {
    QMainWindow window;
    QWidget* central = new QWidget;
    FocusLog focus;

    explicit Scene(QSize size = QSize(400, 300))
    {
        window.setCentralWidget(central);
        window.resize(size);
    }
    template <class W = QPushButton>
    W* add(const QString& name, const QRect& rect, QWidget* parent = nullptr)
    {
        auto* w = new W(parent ? parent : central);
        w->setObjectName(name);
        w->setGeometry(rect);
        focus.watch(w);
        return w;
    }
    bool show() { return testsupport::showAndActivate(&window); }
    QWidget* named(const QString& name) const { return window.findChild<QWidget*>(name); }
};

QString focusName()
{
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : QString();
}

bool focusOn(QWidget* w)
{
    w->setFocus(Qt::OtherFocusReason);
    return QTest::qWaitFor([w] { return QApplication::focusWidget() == w; });
}

// A navigator over a scripted library; give it a record that outlives it to see
// what happens at its end.
struct Pads {
    FakeGamepad::Record own;
    FakeGamepad::Record* record = &own;
    FakeGamepad* fake = nullptr;
    std::unique_ptr<GamepadNavigator> navigator;

    explicit Pads(const QStringList& mappingFiles = {}, FakeGamepad::Record* outside = nullptr)
    {
        if (outside)
            record = outside;
        auto owned = std::make_unique<FakeGamepad>(record);
        fake = owned.get();
        navigator = std::make_unique<GamepadNavigator>(std::move(owned), mappingFiles, nullptr);
    }
    // One poll, and what it asked for done (the navigator does it once the
    // poll has returned).
    void poll()
    {
        navigator->poll();
        QCoreApplication::sendPostedEvents(navigator.get(), QEvent::MetaCall);
    }
};

// Presses on SDL's own virtual pad, held until the library has seen them and
// then released, while the navigator's own timer polls: call `tick` often.
class VirtualPresser {
public:
    qvrl::ui::VirtualGamepad pad;

    void press(GamepadButton b)
    {
        held = b;
        releasing = false;
        pad.setButton(b, true);
    }
    void tick()
    {
        if (held == GamepadButton::Other)
            return;
        if (!releasing && pad.reportedDown(held)) {
            pad.setButton(held, false);
            releasing = true;
        } else if (releasing && !pad.reportedDown(held)) {
            held = GamepadButton::Other;
        }
    }
    bool idle() const { return held == GamepadButton::Other; }

private:
    GamepadButton held = GamepadButton::Other;
    bool releasing = false;
};

// Three rows of three 60×30 buttons, 100 px apart across and 50 px down;
// "r1c1" is the middle one.
void addGrid(Scene& scene)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            scene.add(QStringLiteral("r%1c%2").arg(r).arg(c), QRect(10 + 100 * c, 10 + 50 * r, 60, 30));
}

// The grid neighbour of "r1c1" a direction word leads to; "none" stays put.
QString gridNeighbour(const QString& direction)
{
    if (direction == "right")
        return "r1c2";
    if (direction == "left")
        return "r1c0";
    if (direction == "up")
        return "r0c1";
    if (direction == "down")
        return "r2c1";
    return "r1c1";
}

// One pad per "|"-separated part: letters L R U D hold the d-pad, "x,y" sets the
// stick, "closed" is a pad the library fails to open.
void applyPads(FakeGamepad* fake, const QString& spec)
{
    const QStringList pads = spec.split(QLatin1Char('|'));
    for (int i = 0; i < pads.size(); ++i) {
        const QStringList tokens = pads.at(i).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const int id = 10 + i;
        fake->plug(id, !tokens.contains("closed"));
        for (const QString& t : tokens) {
            if (t.contains(QLatin1Char(','))) {
                fake->setStick(id, t.section(QLatin1Char(','), 0, 0).toInt(), t.section(QLatin1Char(','), 1, 1).toInt());
            } else if (t == "L") {
                fake->hold(id, GamepadButton::DpadLeft);
            } else if (t == "R") {
                fake->hold(id, GamepadButton::DpadRight);
            } else if (t == "U") {
                fake->hold(id, GamepadButton::DpadUp);
            } else if (t == "D") {
                fake->hold(id, GamepadButton::DpadDown);
            }
        }
    }
}

// Escape raises back, as a launcher page does.
class Page : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QPointer<QWidget> deleteOnBack; // a page that drops part of itself on back
signals:
    void back();

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() != Qt::Key_Escape)
            return QWidget::keyPressEvent(event);
        delete deleteOnBack.data();
        emit back();
    }
};

// Opens something modal on Return without being a button, as the cover card
// opens the disc dialog.
class Card : public QWidget {
public:
    explicit Card(QWidget* parent = nullptr) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    std::function<void()> onReturn;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return && onReturn)
            return onReturn();
        QWidget::keyPressEvent(event);
    }
};

// One library or the other behind a navigator that polls on its own timer, as
// in the program: pushes from the test go through it.
struct LivePad {
    std::unique_ptr<Pads> scripted;
    std::unique_ptr<GamepadNavigator> sdl;
    std::unique_ptr<VirtualPresser> presser; // ends before the library stops

    // False when the navigator or the virtual pad does not start.
    bool start(bool useSdl)
    {
        if (!useSdl) {
            scripted = std::make_unique<Pads>();
            scripted->fake->plug(1);
            return true;
        }
        sdl = std::make_unique<GamepadNavigator>(QStringList(), nullptr);
        if (!sdl->isActive())
            return false;
        presser = std::make_unique<VirtualPresser>();
        return presser->pad.isAttached()
            && QTest::qWaitFor([&] { return sdl->statusText() == QStringLiteral("manettes connectées : 1"); });
    }
    GamepadNavigator* navigator() const { return sdl ? sdl.get() : scripted->navigator.get(); }
    // Ready for the next push: the last one went through.
    bool idle() const { return presser ? presser->idle() : scripted->fake->pendingEvents() == 0; }
    void push(GamepadButton b)
    {
        if (presser)
            presser->press(b);
        else
            scripted->fake->push(1, b);
    }
    void tick()
    {
        if (presser)
            presser->tick();
    }
};

// A control as a failure message names it.
QString describe(const QWidget* w)
{
    QString text;
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        text = button->text();
    else if (auto* combo = qobject_cast<const QComboBox*>(w))
        text = combo->currentText();
    return QStringLiteral("%1 \"%2\" %3").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text);
}

// What the d-pad can stop on in the window now, scrolled into view or not.
QList<QWidget*> padStops(QWidget* window)
{
    QList<QWidget*> stops;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy()
            && !w->size().isEmpty() && !qobject_cast<QScrollArea*>(w))
            stops << w;
    }
    return stops;
}

// Walks the window's focus graph from `start` under the four directions, as
// the navigator moves (a combo box and a spin box keep left and right, a list
// keeps up and down until its end): every stop must be reached, left the way
// pushed, and show that it has the focus.
// Whether `to` lies in direction d from `from` (4 pixels of overlap allowed).
bool liesThatWay(const QWidget* from, const QWidget* to, const QPoint& d)
{
    const QRect a(from->mapToGlobal(QPoint(0, 0)), from->size());
    const QRect b(to->mapToGlobal(QPoint(0, 0)), to->size());
    if (d.x() > 0)
        return b.left() - a.right() >= -4;
    if (d.x() < 0)
        return a.left() - b.right() >= -4;
    if (d.y() > 0)
        return b.top() - a.bottom() >= -4;
    return a.top() - b.bottom() >= -4;
}

QWidget* otherThan(const QSet<QWidget*>& widgets, QWidget* excluded)
{
    for (QWidget* w : widgets) {
        if (w != excluded)
            return w;
    }
    return nullptr;
}

QString walkFocusGraph(QWidget* window, QWidget* start)
{
    // Moves as the pad makes them, but for a list's own rows (which would
    // change what the page shows): its up and down leave it at its ends.
    GamepadNavigator navigator(std::unique_ptr<qvrl::ui::GamepadBackend>(), {}, nullptr);
    const QList<QWidget*> stops = padStops(window);
    QSet<QWidget*> reached{start};
    QList<QWidget*> todo{start};
    QStringList faults;
    while (!todo.isEmpty()) {
        QWidget* from = todo.takeFirst();
        bool leaves = false;
        for (const QPoint& d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            if (d.x() != 0 && (qobject_cast<QComboBox*>(from) || qobject_cast<QAbstractSpinBox*>(from)))
                continue;
            from->setFocus(Qt::OtherFocusReason);
            for (QWidget* p = from->parentWidget(); p; p = p->parentWidget()) {
                if (auto* area = qobject_cast<QScrollArea*>(p)) {
                    area->ensureWidgetVisible(from, 24, 24);
                    break;
                }
            }
            if (QApplication::focusWidget() != from)
                return QStringLiteral("%1 takes no focus").arg(describe(from));
            if (qobject_cast<QAbstractItemView*>(from) && d.y() != 0)
                GamepadNavigator::focusNeighbour(d.x(), d.y());
            else
                navigator.move(d.x(), d.y());
            QWidget* to = QApplication::focusWidget();
            if (to == from)
                continue;
            leaves = true;
            if (!liesThatWay(from, to, d))
                faults << QStringLiteral("%1 leads (%2, %3) to %4, which lies the other way")
                              .arg(describe(from)).arg(d.x()).arg(d.y()).arg(describe(to));
            if (!stops.contains(to))
                faults << QStringLiteral("%1 leads to %2, which is no stop").arg(describe(from), describe(to));
            if (!reached.contains(to)) {
                reached.insert(to);
                todo << to;
            }
        }
        if (!leaves)
            faults << QStringLiteral("a dead end: %1").arg(describe(from));
    }
    // Each stop shows that it has the focus (a card lifts over a moment).
    for (QWidget* w : std::as_const(reached)) {
        QWidget* other = w == start ? otherThan(reached, start) : start;
        if (!other)
            continue;
        other->setFocus(Qt::OtherFocusReason);
        QTest::qWait(1);
        const QImage off = w->grab().toImage();
        w->setFocus(Qt::OtherFocusReason);
        if (!QTest::qWaitFor([&] { return w->grab().toImage() != off; }, 1000))
            faults << QStringLiteral("shows no focus: %1").arg(describe(w));
    }
    for (QWidget* w : stops) {
        if (!reached.contains(w))
            faults << QStringLiteral("never reached: %1").arg(describe(w));
    }
    return faults.join(QLatin1Char('\n'));
}

} // namespace

class TestGamepadNavigator : public QObject {
    Q_OBJECT
private slots:
    void init() { testsupport::failOnCrossThreadWarnings(); }

    void mappingsInListOrderAndSubsystemGivenBack()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath("bin/gamecontrollerdb.txt");
        const QString second = dir.filePath("gamecontrollerdb.txt");
        QDir().mkpath(dir.filePath("bin"));
        writeMapping(first, "Pad From Tools");
        writeMapping(second, "Pad From Data");
        {
            if (const QString missing = gamepadLibraryMissing(); !missing.isEmpty())
                QSKIP(qPrintable(missing));
            GamepadNavigator navigator({first, dir.filePath("missing.txt"), second}, nullptr);
            QVERIFY2(navigator.isActive(), "the navigator did not start though SDL's subsystem does");
            QCOMPARE(QByteArray(SDL_GetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS")), QByteArray("1"));
            QCOMPARE(QByteArray(SDL_GetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS)), QByteArray("0"));
            QCOMPARE(QByteArray(SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS)), QByteArray("1"));
            // The later file of the list has the last word on a pad both describe.
            QCOMPARE(mappingName(), QString("Pad From Data"));
            const auto timers = navigator.findChildren<QTimer*>();
            QCOMPARE(timers.size(), 1);
            QVERIFY(timers.first()->isActive());
            QCOMPARE(timers.first()->interval(), 16);
            QVERIFY(SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0);
            // No pad here: polling the real library finds none and moves nothing.
            for (int i = 0; i < 3; ++i)
                navigator.poll();
            QCOMPARE(navigator.statusText(), QString("manettes connectées : 0"));
        }
        QCOMPARE(SDL_WasInit(SDL_INIT_GAMECONTROLLER), Uint32(0));

        GamepadNavigator onlyTools({first, dir.filePath("missing.txt")}, nullptr);
        QVERIFY(onlyTools.isActive());
        QCOMPARE(mappingName(), QString("Pad From Tools"));
    }

    // The launcher must stay stoppable by SIGTERM once the gamepad library runs.
    void sigtermStillEndsTheProcess()
    {
        if (const QString missing = gamepadLibraryMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        const testsupport::ChildEnd end = testsupport::runInChildUntilEnd([] {
            // The test runner's own handler would hide one the library installs.
            std::signal(SIGTERM, SIG_DFL);
            GamepadNavigator navigator({}, nullptr);
            if (!navigator.isActive())
                return 3;
            navigator.poll();
            raise(SIGTERM);
            navigator.poll();
            return 0; // still alive: the signal was swallowed
        });
        QVERIFY2(end.exitCode != 3, "the navigator did not start though SDL's subsystem does");
        QCOMPARE(end.exitCode, -1);
        QCOMPARE(end.signal, SIGTERM);
    }

    void lifeWithTheLibrary()
    {
        QTemporaryDir dir;
        const QString tools = dir.filePath("tools.txt");
        const QString data = dir.filePath("data.txt");
        writeMapping(tools, "a");
        writeMapping(data, "b");
        FakeGamepad::Record record;
        {
            Pads pads({data, dir.filePath("missing.txt"), tools}, &record);
            QVERIFY(pads.navigator->isActive());
            QCOMPARE(record.starts, 1);
            QCOMPARE(record.mappings, QStringList({data, tools}));
            const auto timers = pads.navigator->findChildren<QTimer*>();
            QCOMPARE(timers.size(), 1);
            QCOMPARE(timers.first()->interval(), 16);

            // Counted: pads that open; lowered only by a pad that was open, never below 0.
            pads.fake->plug(1);
            pads.fake->plug(2, false);
            pads.fake->plug(3);
            pads.fake->queueOther();
            pads.poll();
            QCOMPARE(pads.navigator->statusText(), QString("manettes connectées : 2"));
            pads.fake->unplug(2);
            pads.fake->unplug(1);
            pads.poll();
            QCOMPARE(pads.navigator->statusText(), QString("manettes connectées : 1"));
            pads.fake->unplug(3);
            pads.fake->unplug(3);
            pads.poll();
            QCOMPARE(pads.navigator->statusText(), QString("manettes connectées : 0"));
            QCOMPARE(pads.fake->pendingEvents(), 0);
            QCOMPARE(record.quits, 0);
        }
        QCOMPARE(record.quits, 1);
    }

    void inertWhenTheLibraryDoesNotStart()
    {
        Scene scene;
        QPushButton* button = scene.add("button", QRect(10, 10, 60, 30));
        QVERIFY(scene.show());
        QVERIFY(focusOn(button));
        QSignalSpy clicked(button, &QPushButton::clicked);
        FakeGamepad::Record record;
        record.startSucceeds = false;
        {
            Pads pads({}, &record);
            QVERIFY(!pads.navigator->isActive());
            QVERIFY(pads.navigator->findChildren<QTimer*>().isEmpty());
            QCOMPARE(pads.navigator->statusText(), QString("manette : SDL indisponible"));
            pads.fake->plug(1);
            pads.fake->push(1, GamepadButton::South);
            pads.poll();
            QCOMPARE(pads.fake->pendingEvents(), 2); // the library is never asked
            QCOMPARE(pads.navigator->statusText(), QString("manette : SDL indisponible"));
        }
        QCOMPARE(record.starts, 1);
        QCOMPARE(record.quits, 0);
        QCOMPARE(record.mappings, QStringList());
        QTest::qWait(150);
        QCOMPARE(clicked.count(), 0);
    }

    void focusNeighbour_data()
    {
        QTest::addColumn<QList<QRect>>("rects");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::addColumn<int>("expected"); // index into rects; -1: nothing found, focus stays
        QTest::addColumn<int>("reason");

        QList<QRect> grid;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                grid << QRect(10 + 100 * c, 10 + 50 * r, 60, 30);
        QTest::newRow("grid right") << grid << 4 << 1 << 0 << 5 << int(Qt::TabFocusReason);
        QTest::newRow("grid left") << grid << 4 << -1 << 0 << 3 << int(Qt::BacktabFocusReason);
        QTest::newRow("grid up") << grid << 4 << 0 << -1 << 1 << int(Qt::BacktabFocusReason);
        QTest::newRow("grid down") << grid << 4 << 0 << 1 << 7 << int(Qt::TabFocusReason);
        QTest::newRow("grid right edge") << grid << 5 << 1 << 0 << -1 << 0;
        QTest::newRow("grid top edge") << grid << 1 << 0 << -1 << -1 << 0;

        // The level widget far away wins over a nearer one that shares no row.
        QTest::newRow("overlap beats nearer, right")
            << QList<QRect>{{10, 100, 60, 30}, {170, 110, 60, 30}, {100, 140, 60, 30}} << 0 << 1 << 0 << 1
            << int(Qt::TabFocusReason);
        QTest::newRow("overlap beats nearer, down")
            << QList<QRect>{{100, 10, 60, 30}, {110, 170, 60, 30}, {170, 60, 60, 30}} << 0 << 0 << 1 << 1
            << int(Qt::TabFocusReason);
        // Equal scores above and below: the earlier child, wherever it lies.
        QTest::newRow("tie, earlier below")
            << QList<QRect>{{100, 150, 60, 30}, {100, 50, 60, 30}, {10, 100, 60, 30}} << 2 << 1 << 0 << 0
            << int(Qt::TabFocusReason);
        QTest::newRow("tie, earlier above")
            << QList<QRect>{{100, 50, 60, 30}, {100, 150, 60, 30}, {10, 100, 60, 30}} << 2 << 1 << 0 << 0
            << int(Qt::TabFocusReason);
        QTest::newRow("4 px overlap still to the right")
            << QList<QRect>{{10, 10, 60, 30}, {65, 10, 60, 30}} << 0 << 1 << 0 << 1 << int(Qt::TabFocusReason);
        QTest::newRow("5 px overlap is not to the right")
            << QList<QRect>{{10, 10, 60, 30}, {64, 10, 60, 30}} << 0 << 1 << 0 << -1 << 0;
        QTest::newRow("4 px overlap still above")
            << QList<QRect>{{10, 100, 60, 30}, {10, 74, 60, 30}} << 0 << 0 << -1 << 1 << int(Qt::BacktabFocusReason);
    }
    void focusNeighbour()
    {
        QFETCH(QList<QRect>, rects);
        QFETCH(int, from);
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(int, expected);
        QFETCH(int, reason);

        Scene scene;
        QList<QPushButton*> buttons;
        for (int i = 0; i < rects.size(); ++i)
            buttons << scene.add(QStringLiteral("w%1").arg(i), rects.at(i));
        QVERIFY(scene.show());
        QVERIFY(focusOn(buttons.at(from)));

        QCOMPARE(GamepadNavigator::focusNeighbour(dx, dy), expected >= 0);
        const int landed = expected >= 0 ? expected : from;
        QCOMPARE(focusName(), buttons.at(landed)->objectName());
        if (expected >= 0)
            QCOMPARE(scene.focus.reason, reason);
    }

    // Without a focus in the active window, any direction takes the first widget
    // that can hold it, passing over those that cannot.
    void noFocusTakesTheFirstCandidate()
    {
        for (const QPoint& dir : {QPoint(1, 0), QPoint(0, -1)}) {
            Scene scene;
            scene.add("hidden", QRect(300, 10, 60, 30))->hide();
            scene.add("disabled", QRect(300, 50, 60, 30))->setEnabled(false);
            scene.add<QLabel>("label", QRect(300, 90, 60, 30));
            scene.add("clickOnly", QRect(300, 130, 60, 30))->setFocusPolicy(Qt::ClickFocus);
            scene.add("first", QRect(200, 200, 60, 30));
            scene.add("second", QRect(10, 10, 60, 30));
            QVERIFY(scene.show());
            if (QWidget* f = QApplication::focusWidget())
                f->clearFocus();
            QCOMPARE(QApplication::focusWidget(), nullptr);
            QVERIFY(!GamepadNavigator::isFocusCandidate(scene.named("clickOnly")));
            QVERIFY(!GamepadNavigator::isFocusCandidate(nullptr));

            QVERIFY(GamepadNavigator::focusNeighbour(dir.x(), dir.y()));
            QCOMPARE(focusName(), QString("first"));
            QCOMPARE(scene.focus.reason, int(Qt::TabFocusReason));
        }
    }

    void scrolledIntoViewInAScrollArea()
    {
        Scene scene;
        auto* area = scene.add<QScrollArea>("area", QRect(10, 10, 200, 120));
        auto* content = new QWidget;
        content->resize(180, 600);
        QList<QPushButton*> rows;
        for (int i = 0; i < 12; ++i)
            rows << scene.add(QStringLiteral("row%1").arg(i), QRect(10, 10 + 45 * i, 120, 30), content);
        area->setWidget(content);
        QVERIFY(scene.show());
        QVERIFY(focusOn(rows.at(1)));
        // rows 0 to 2 show at least in part; row 5 lies out of sight.
        QVERIFY(GamepadNavigator::isFocusCandidate(rows.at(2)));
        QVERIFY(!GamepadNavigator::isFocusCandidate(rows.at(5)));

        for (int i = 2; i <= 6; ++i) {
            QVERIFY(GamepadNavigator::focusNeighbour(0, 1));
            QCOMPARE(focusName(), rows.at(i)->objectName());
            const QRect inViewport(rows.at(i)->mapTo(area->viewport(), QPoint(0, 0)), rows.at(i)->size());
            QVERIFY2(area->viewport()->rect().contains(inViewport), qPrintable(QStringLiteral("row %1").arg(i)));
        }
        QVERIFY(area->verticalScrollBar()->value() > 0);
        QVERIFY(!GamepadNavigator::isFocusCandidate(rows.at(0)));

        // The area itself shows no focus and is no stop; a click may still
        // give it the focus, and the d-pad then goes into it.
        QVERIFY(!GamepadNavigator::isFocusCandidate(area));
        area->verticalScrollBar()->setValue(0);
        QVERIFY(focusOn(area));
        QVERIFY(GamepadNavigator::focusNeighbour(0, 1));
        QCOMPARE(QApplication::focusWidget()->parentWidget(), content);
    }

    void lastRowOfAListLetsTheFocusLeave()
    {
        Scene scene;
        auto* list = scene.add<QListWidget>("list", QRect(10, 10, 200, 100));
        list->addItems({"un", "deux", "trois"});
        list->setCurrentRow(0);
        scene.add("below", QRect(10, 130, 60, 30));
        scene.add("above", QRect(250, 10, 60, 30)); // beside the list, not above it
        QVERIFY(scene.show());
        QVERIFY(focusOn(list));
        Pads pads;

        pads.navigator->move(0, 1);
        QCOMPARE(list->currentRow(), 1);
        QCOMPARE(focusName(), QString("list"));
        pads.navigator->move(0, 1);
        QCOMPARE(list->currentRow(), 2);
        pads.navigator->move(0, 1);
        QCOMPARE(list->currentRow(), 2);
        QCOMPARE(focusName(), QString("below"));

        QVERIFY(focusOn(list));
        pads.navigator->move(0, -1);
        QCOMPARE(list->currentRow(), 1);
        QCOMPARE(focusName(), QString("list"));
    }

    void spinBoxAndComboBoxTakeSideways()
    {
        Scene scene;
        auto* spin = scene.add<QSpinBox>("spin", QRect(10, 10, 80, 30));
        spin->setRange(0, 10);
        spin->setValue(5);
        auto* combo = scene.add<QComboBox>("combo", QRect(10, 60, 120, 30));
        combo->addItems({"clair", "sombre", "système"});
        combo->setCurrentIndex(1);
        scene.add("right", QRect(200, 10, 60, 30));
        scene.add("below", QRect(10, 110, 60, 30));
        QVERIFY(scene.show());
        Pads pads;

        QVERIFY(focusOn(spin));
        pads.navigator->move(1, 0);
        QCOMPARE(spin->value(), 6);
        pads.navigator->move(-1, 0);
        pads.navigator->move(-1, 0);
        QCOMPARE(spin->value(), 4);
        QCOMPARE(focusName(), QString("spin"));

        QVERIFY(focusOn(combo));
        // Each change is a choice from the list, as pages that act on the
        // choice see it; a push past the end changes and chooses nothing.
        QSignalSpy activated(combo, &QComboBox::activated);
        QSignalSpy textActivated(combo, &QComboBox::textActivated);
        pads.navigator->move(1, 0);
        QCOMPARE(combo->currentIndex(), 2);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toInt(), 2);
        QCOMPARE(textActivated.at(0).at(0).toString(), QString("système"));
        pads.navigator->move(1, 0);
        QCOMPARE(combo->currentIndex(), 2);
        QCOMPARE(activated.count(), 1);
        for (int i = 0; i < 3; ++i)
            pads.navigator->move(-1, 0);
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(activated.count(), 3);
        QCOMPARE(textActivated.last().at(0).toString(), QString("clair"));
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
        QCOMPARE(focusName(), QString("combo"));
        // Up and down leave a combo box.
        pads.navigator->move(0, 1);
        QCOMPARE(focusName(), QString("below"));
    }

    // Nothing that way: the focused widget gets the arrow itself (a line edit
    // moves its cursor), unless it is a button; up and down send nothing.
    void atTheEdgeTheFocusGetsTheArrow()
    {
        Scene scene;
        scene.add("left", QRect(10, 10, 60, 30));
        auto* edit = scene.add<QLineEdit>("edit", QRect(200, 10, 150, 30));
        edit->setText("abc");
        QVERIFY(scene.show());
        QVERIFY(focusOn(edit));
        edit->setCursorPosition(1);
        Pads pads;

        pads.navigator->move(1, 0);
        QCOMPARE(focusName(), QString("edit"));
        QCOMPARE(edit->cursorPosition(), 2);
        pads.navigator->move(0, -1);
        pads.navigator->move(0, 1);
        QCOMPARE(focusName(), QString("edit"));
        QCOMPARE(edit->cursorPosition(), 2);
        pads.navigator->move(-1, 0);
        QCOMPARE(focusName(), QString("left"));
        QCOMPARE(edit->cursorPosition(), 2);

        // A button would take the arrow as a Tab, to "edit" at the other side
        // of the window: it keeps the focus.
        pads.navigator->move(-1, 0);
        QCOMPARE(focusName(), QString("left"));
    }

    void buttons()
    {
        Scene scene;
        auto* page = scene.add<Page>("page", QRect(0, 0, 400, 300));
        auto* button = scene.add("button", QRect(10, 10, 80, 30), page);
        auto* combo = scene.add<QComboBox>("combo", QRect(10, 60, 120, 30), page);
        combo->addItems({"un", "deux", "trois"});
        auto* edit = scene.add<QLineEdit>("edit", QRect(10, 110, 120, 30), page);
        QVERIFY(scene.show());
        QSignalSpy clicked(button, &QPushButton::clicked);
        QSignalSpy back(page, &Page::back);
        QSignalSpy returned(edit, &QLineEdit::returnPressed);
        Pads pads;
        QSignalSpy previous(pads.navigator.get(), &GamepadNavigator::previousRequested);
        QSignalSpy next(pads.navigator.get(), &GamepadNavigator::nextRequested);
        pads.fake->plug(1);

        QVERIFY(focusOn(button));
        pads.fake->push(1, GamepadButton::South);
        pads.poll();
        QTRY_COMPARE(clicked.count(), 1);

        // East is Escape: the page's back handler fires from its focused child.
        pads.fake->push(1, GamepadButton::East);
        pads.poll();
        QCOMPARE(back.count(), 1);

        // South on a line edit is Return.
        QVERIFY(focusOn(edit));
        pads.fake->push(1, GamepadButton::South);
        pads.poll();
        QCOMPARE(returned.count(), 1);

        // South opens a combo box; inside its list the d-pad and the buttons act
        // on the list: down, then south picks, east closes without a change.
        QVERIFY(focusOn(combo));
        pads.fake->push(1, GamepadButton::South);
        pads.poll();
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        pads.fake->hold(1, GamepadButton::DpadDown);
        pads.poll();
        pads.fake->release(1, GamepadButton::DpadDown);
        pads.poll();
        QCOMPARE(combo->currentIndex(), 0);
        pads.fake->push(1, GamepadButton::South);
        pads.poll();
        QTRY_COMPARE(QApplication::activePopupWidget(), nullptr);
        QCOMPARE(combo->currentIndex(), 1);
        pads.fake->push(1, GamepadButton::South);
        pads.poll();
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        // Past the last item and sideways, the popup keeps the focus.
        QWidget* inPopup = QApplication::focusWidget();
        for (GamepadButton b : {GamepadButton::DpadDown, GamepadButton::DpadDown, GamepadButton::DpadRight}) {
            pads.fake->hold(1, b);
            pads.poll();
            pads.fake->release(1, b);
            pads.poll();
        }
        QVERIFY(QApplication::activePopupWidget() != nullptr);
        QCOMPARE(QApplication::focusWidget(), inPopup);
        pads.fake->push(1, GamepadButton::East);
        pads.poll();
        QTRY_COMPARE(QApplication::activePopupWidget(), nullptr);
        QCOMPARE(combo->currentIndex(), 1);
        QCOMPARE(back.count(), 1);

        // Shoulders: the signals, whatever has the focus; other buttons nothing.
        pads.fake->push(1, GamepadButton::LeftShoulder);
        pads.fake->push(1, GamepadButton::RightShoulder);
        pads.fake->push(1, GamepadButton::RightShoulder);
        pads.fake->push(1, GamepadButton::Other);
        pads.poll();
        QCOMPARE(previous.count(), 1);
        QCOMPARE(next.count(), 2);
        QCOMPARE(focusName(), QString("combo"));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(returned.count(), 1);

        // The same actions called directly.
        pads.navigator->press(GamepadNavigator::Previous);
        pads.navigator->press(GamepadNavigator::Next);
        pads.navigator->press(GamepadNavigator::Back);
        QCOMPARE(previous.count(), 2);
        QCOMPARE(next.count(), 3);
        QCOMPARE(back.count(), 2);
    }

    // A box opened from the pad is answered from the pad: its own timer keeps
    // polling inside the box's event loop, and the keys go to the box.
    void aBoxOpenedFromThePadIsAnsweredFromIt()
    {
        Scene scene;
        auto* button = scene.add("remove", QRect(10, 10, 80, 30));
        QVERIFY(scene.show());
        QVERIFY(focusOn(button));
        int answer = -1;
        connect(button, &QPushButton::clicked, &scene.window, [&] {
            QMessageBox box(QMessageBox::Question, "Retirer", "Retirer le mod ?", QMessageBox::Yes | QMessageBox::No,
                            &scene.window);
            box.setDefaultButton(QMessageBox::Yes);
            answer = box.exec();
        });
        Pads pads;
        pads.fake->plug(1);
        bool pushed = false;
        QTimer watcher;
        watcher.setInterval(5);
        connect(&watcher, &QTimer::timeout, &scene.window, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (box && QApplication::activeWindow() == box && !pushed) {
                pushed = true;
                pads.fake->push(1, GamepadButton::East); // Escape: No, not the default Yes
            }
        });
        watcher.start();
        pads.fake->push(1, GamepadButton::South);
        pads.poll();
        QTRY_COMPARE(answer, int(QMessageBox::No));
        QVERIFY(pushed);
    }

    // A box opened by a key the navigator sends (not a button's deferred click)
    // runs its loop outside the poll, so the poll goes on and the pad answers it.
    void aBoxOpenedByPadFromANonButtonIsAnsweredByPad_data()
    {
        QTest::addColumn<bool>("sdl");
        QTest::newRow("scripted library") << false;
        QTest::newRow("SDL virtual pad") << true;
    }
    void aBoxOpenedByPadFromANonButtonIsAnsweredByPad()
    {
        QFETCH(bool, sdl);
        Scene scene;
        auto* card = scene.add<Card>("card", QRect(10, 10, 120, 160));
        QVERIFY(scene.show());
        QVERIFY(focusOn(card));
        if (sdl) {
            if (const QString missing = gamepadLibraryMissing(); !missing.isEmpty())
                QSKIP(qPrintable(missing));
        }
        LivePad pad;
        QVERIFY2(pad.start(sdl), "the navigator did not start with SDL's virtual pad");
        int answer = -1;
        card->onReturn = [&] {
            QMessageBox box(QMessageBox::Question, "Choisir", "Ouvrir le menu ?", QMessageBox::Yes | QMessageBox::No,
                            &scene.window);
            box.setDefaultButton(QMessageBox::Yes);
            answer = box.exec();
        };
        bool pushedBack = false;
        bool stuck = false;
        QElapsedTimer open;
        QTimer watcher;
        watcher.setInterval(5);
        connect(&watcher, &QTimer::timeout, &scene.window, [&] {
            pad.tick();
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box)
                return;
            if (!open.isValid())
                open.start();
            if (!pushedBack && QApplication::activeWindow() == box && pad.idle()) {
                pushedBack = true;
                pad.push(GamepadButton::East); // Escape: No, not the default Yes
            }
            if (open.elapsed() > 3000) { // never answered: closed here so the test ends
                stuck = true;
                box->done(-2);
            }
        });
        watcher.start();
        pad.push(GamepadButton::South);
        QTRY_VERIFY_WITH_TIMEOUT(answer != -1, 10000);
        QVERIFY2(!stuck, "the pad could not answer the box it opened");
        QCOMPARE(answer, int(QMessageBox::No));
    }

    // The dialog the program shows for a disc, driven by SDL's virtual pad
    // alone: up into the list, its only row (a folder) picked and entered, the
    // only file there picked and accepted; another time, B cancels.
    void theToolkitFileDialogByPad()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("jeux")));
        const QString disc = dir.filePath("jeux/disc.iso");
        QFile file(disc);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        Scene scene;
        QVERIFY(scene.show());
        if (const QString missing = gamepadLibraryMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        LivePad pad;
        QVERIFY2(pad.start(true), "the navigator did not start with SDL's virtual pad");

        auto dialog = [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); };
        auto focusIs = [&](const char* name) {
            return [=] { return dialog() && QApplication::activeWindow() == dialog()
                             && QApplication::focusWidget() && QApplication::focusWidget()->objectName() == name; };
        };
        // The row of that name, selected, in the view that has the focus.
        auto picked = [&](const QString& name) {
            return [=] {
                auto* view = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
                if (!view || !view->selectionModel())
                    return false;
                const QModelIndexList rows = view->selectionModel()->selectedRows();
                return rows.size() == 1 && rows.first().data().toString() == name;
            };
        };
        // A view showing that one row, current, its model done loading.
        auto showsOnly = [&](const QString& name) {
            return [=] {
                auto* view = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
                return view && view->model()->rowCount(view->rootIndex()) == 1
                    && view->model()->index(0, 0, view->rootIndex()).data().toString() == name;
            };
        };
        struct Step {
            std::function<bool()> ready;
            GamepadButton button;
        };
        auto drive = [&](const QList<Step>& steps) {
            int next = 0;
            bool stuck = false;
            QElapsedTimer open;
            QTimer driver;
            driver.setInterval(5);
            connect(&driver, &QTimer::timeout, &scene.window, [&] {
                pad.tick();
                if (!dialog())
                    return;
                if (!open.isValid())
                    open.start();
                if (next < steps.size() && pad.idle() && steps.at(next).ready())
                    pad.push(steps.at(next++).button);
                if (open.elapsed() > 8000) {
                    stuck = true;
                    qWarning("stuck before step %d, focus on %s", next,
                             QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "-");
                    dialog()->reject();
                }
            });
            driver.start();
            const QString chosen = qvrl::ui::FileDialogs::current().openFile(
                &scene.window, "Choisir l'ISO de votre jeu", dir.path(),
                "Images de disque (*.iso *.bin *.img);;Tous les fichiers (*)");
            return std::make_pair(chosen, stuck);
        };

        const auto [chosen, stuck] = drive({{focusIs("fileNameEdit"), GamepadButton::DpadUp},
                                             {showsOnly("jeux"), GamepadButton::DpadDown},
                                             {picked("jeux"), GamepadButton::South},
                                             {showsOnly("disc.iso"), GamepadButton::DpadDown},
                                             {picked("disc.iso"), GamepadButton::South}});
        QVERIFY(!stuck);
        QCOMPARE(chosen, disc);

        const auto [cancelled, stuckAgain] = drive({{focusIs("fileNameEdit"), GamepadButton::East}});
        QVERIFY(!stuckAgain);
        QCOMPARE(cancelled, QString());
    }

    // A row shown as current but not selected (a view marks its first row so
    // when it takes the focus) is picked by the first push, up or down, and by
    // A before its Return; then the focus leaves a one-row list.
    void aRowShownCurrentIsPickedFirst()
    {
        Scene scene;
        auto* list = scene.add<QListWidget>("list", QRect(10, 10, 200, 100));
        list->addItem("seul");
        scene.add("below", QRect(10, 130, 60, 30));
        QVERIFY(scene.show());
        QVERIFY(focusOn(list));
        list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
        QVERIFY(list->selectedItems().isEmpty());
        Pads pads;
        pads.navigator->move(0, 1);
        QCOMPARE(list->selectedItems().size(), 1);
        QCOMPARE(focusName(), QString("list"));
        pads.navigator->move(0, 1);
        QCOMPARE(focusName(), QString("below"));

        QVERIFY(focusOn(list));
        list->clearSelection();
        QSignalSpy activated(list, &QListWidget::activated);
        pads.navigator->press(GamepadNavigator::Activate);
        QCOMPARE(list->selectedItems().size(), 1);
        QCOMPARE(activated.count(), 1);
    }

    // A text field's suggestions close on any direction, which then moves on
    // from the field, and on B, which goes no further.
    void suggestionsDoNotTrapThePad()
    {
        Scene scene;
        auto* page = scene.add<Page>("page", QRect(0, 0, 400, 300));
        auto* edit = scene.add<QLineEdit>("edit", QRect(10, 10, 150, 30), page);
        auto* completer = new QCompleter(QStringList{"disc.iso", "disque.bin"}, edit);
        edit->setCompleter(completer);
        scene.add("below", QRect(10, 200, 60, 30), page);
        QVERIFY(scene.show());
        QVERIFY(focusOn(edit));
        QSignalSpy back(page, &Page::back);
        Pads pads;
        for (const QPoint& dir : {QPoint(0, 1), QPoint(0, 0)}) {
            QVERIFY(focusOn(edit));
            edit->clear();
            QTest::keyClicks(edit, "di");
            QTRY_VERIFY(QApplication::activePopupWidget() == completer->popup());
            if (dir.isNull())
                pads.navigator->press(GamepadNavigator::Back);
            else
                pads.navigator->move(dir.x(), dir.y());
            QTRY_COMPARE(QApplication::activePopupWidget(), nullptr);
            QCOMPARE(focusName(), QString(dir.isNull() ? "edit" : "below"));
        }
        QCOMPARE(back.count(), 0);
    }

    // Every page of the launcher by d-pad alone: each control is reached from
    // the top bar, can be left, and shows its focus (the settings page in each
    // of its sections).
    void everyPageOfTheLauncherIsWalkedByPad_data()
    {
        QTest::addColumn<bool>("projects");
        QTest::newRow("a new user's") << false;
        QTest::newRow("two versions, two mods") << true;
    }
    void everyPageOfTheLauncherIsWalkedByPad()
    {
        QFETCH(bool, projects);
        testsupport::prepareInterface();
        testsupport::WindowFixture f;
        if (projects) {
            f.context().catalogue = {WindowFixture::version("SLUS-21187", "qvr1", "États-Unis"),
                                     WindowFixture::version("SLES-53120", "qvr1", "Europe", qvrl::GameSupport::Playable,
                                                            "Quorvane: Tessarok", "QVR1/EUR")};
            f.addProject({"SLUS-21187", "qvr1", "États-Unis"});
            f.addProject({"SLES-53120", "qvr1", "Europe"});
            for (const QByteArray id : {"un", "deux"}) {
                QVERIFY(testsupport::writeModFolder(qvrl::paths::modsDir(f.root()) + "/" + id,
                                                    testsupport::modJson(id, R"("enabled_by_default": true)"), {}));
            }
        }
        MainWindow window(f.context(), nullptr, nullptr);
        window.resize(1280, 800);
        QVERIFY(testsupport::showAndActivate(&window));
        QPushButton* home = testsupport::buttonWithText(&window, "Accueil");
        QVERIFY(home);

        const std::pair<const char*, std::function<void()>> pages[] = {
            {"home", [&] { window.showHome(); }},
            {"game", [&] { window.showProjectOrHome(); }},
            {"library", [&] { window.showLibrary(); }},
            {"mods", [&] { window.showMods(); }},
        };
        for (const auto& [name, show] : pages) {
            show();
            if (QString(name) == "mods")
                QTRY_VERIFY(!projects || testsupport::buttonWithText(&window, "[ ON ]")); // the rows are read
            QTest::qWait(50);
            const QString faults = walkFocusGraph(&window, home);
            QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 page:\n%2").arg(name, faults)));
        }
        // The settings page by the pad's own moves: A on the top bar's button
        // opens it on its categories, where down goes from one to the next,
        // right into its controls and left back; B leaves it.
        Pads pads;
        pads.fake->plug(1);
        const auto dpad = [&pads](GamepadButton b) {
            pads.fake->hold(1, b);
            pads.poll();
            pads.fake->release(1, b);
            pads.poll();
        };
        const auto focusIsOn = [](const QWidget* w) { return QApplication::focusWidget() == w; };
        auto* settings = window.findChild<qvrl::ui::SettingsPage*>();
        auto* stack = settings->findChild<QStackedWidget*>();
        auto* sections = settings->findChild<QListWidget*>("categories");
        QPushButton* settingsButton = testsupport::buttonWithText(&window, "Paramètres");
        QVERIFY(stack && sections && settingsButton);
        QVERIFY(focusOn(home));
        for (int i = 0; i < 12 && !focusIsOn(settingsButton); ++i)
            dpad(GamepadButton::DpadRight);
        QVERIFY(focusIsOn(settingsButton));
        pads.fake->push(1, GamepadButton::South);
        pads.poll();
        QTRY_VERIFY(settings->isVisible());
        QVERIFY(focusIsOn(sections));
        QCOMPARE(sections->currentRow(), 0);
        for (int i = 0; i < sections->count(); ++i) {
            const QString name = sections->item(i)->text();
            QCOMPARE(stack->currentIndex(), i);
            dpad(GamepadButton::DpadRight);
            QVERIFY2(stack->currentWidget()->isAncestorOf(QApplication::focusWidget()), qPrintable(name));
            dpad(GamepadButton::DpadLeft);
            QVERIFY2(focusIsOn(sections), qPrintable(name));
            QTest::qWait(20);
            const QString faults = walkFocusGraph(&window, home);
            QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("settings, %1:\n%2").arg(name, faults)));
            QVERIFY(focusOn(sections));
            dpad(GamepadButton::DpadDown);
        }
        // Past the last category the focus leaves the list, which stays there.
        QVERIFY(!focusIsOn(sections));
        QCOMPARE(sections->currentRow(), sections->count() - 1);
        pads.fake->push(1, GamepadButton::East);
        pads.poll();
        QTRY_VERIFY(!settings->isVisible());
    }

    // A sideways push on the theme's combo box is the choice of a theme: the
    // setting is written and the window re-themed; on the home page's version
    // combo box, the version is chosen.
    void sidewaysOnTheLaunchersCombosTakesEffect()
    {
        testsupport::prepareInterface();
        testsupport::WindowFixture f;
        f.context().catalogue = {WindowFixture::version("SLUS-21187", "qvr1", "États-Unis"),
                                 WindowFixture::version("SLES-53120", "qvr1", "Europe", qvrl::GameSupport::Playable,
                                                        "Quorvane: Tessarok", "QVR1/EUR")};
        const qvrl::Project usa = f.addProject({"SLUS-21187", "qvr1", "États-Unis"});
        const qvrl::Project europe = f.addProject({"SLES-53120", "qvr1", "Europe"});
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        Pads pads;

        window.showSettings();
        QComboBox* theme = nullptr;
        for (auto* combo : window.findChildren<QComboBox*>()) {
            if (combo->findText("Clair") >= 0)
                theme = combo;
        }
        QVERIFY(theme);
        QCOMPARE(theme->currentText(), QString("Sombre"));
        const QString darkSheet = qApp->styleSheet();
        QVERIFY(focusOn(theme));
        pads.navigator->move(1, 0);
        QCOMPARE(theme->currentText(), QString("Clair"));
        QCOMPARE(f.context().settings.value("general/theme").toString(), QString("light"));
        QVERIFY(qApp->styleSheet() != darkSheet);
        pads.navigator->move(-1, 0);
        QCOMPARE(f.context().settings.value("general/theme").toString(), QString("dark"));
        QCOMPARE(qApp->styleSheet(), darkSheet);

        window.showHome();
        auto* versions = window.findChild<qvrl::ui::HomePage*>()->findChild<QComboBox*>("versionCombo");
        QVERIFY(versions && versions->isVisible());
        QVERIFY(focusOn(versions));
        const QString before = versions->currentData().toString();
        const int step = versions->currentIndex() == 0 ? 1 : -1;
        pads.navigator->move(step, 0);
        const QString after = before == usa.id ? europe.id : usa.id;
        QTRY_COMPARE(f.context().settings.value("interface/lastProject").toString(), after);
    }

    // The release must not reach a widget that the press deleted.
    void aWidgetDeletedByItsKeyGetsNoRelease()
    {
        Scene scene;
        auto* page = scene.add<Page>("page", QRect(0, 0, 400, 300));
        auto* button = scene.add("button", QRect(10, 10, 80, 30), page);
        page->deleteOnBack = button;
        QVERIFY(scene.show());
        QVERIFY(focusOn(button));
        QSignalSpy back(page, &Page::back);
        Pads pads;
        pads.fake->plug(1);
        pads.fake->push(1, GamepadButton::East);
        pads.poll();
        QCOMPARE(back.count(), 1);
        QVERIFY(page->deleteOnBack.isNull());
    }

    void directionFromPadsAndSticks_data()
    {
        QTest::addColumn<QString>("pads");
        QTest::addColumn<QString>("direction");
        QTest::newRow("d-pad right") << "R" << "right";
        QTest::newRow("d-pad left and right: right") << "L R" << "right";
        QTest::newRow("d-pad up and down: down") << "U D" << "down";
        QTest::newRow("d-pad diagonal: across") << "U L" << "left";
        QTest::newRow("stick right") << "32767,0" << "right";
        QTest::newRow("stick full up") << "0,-32768" << "up";
        QTest::newRow("stick 45 degrees down-right: down") << "20000,20000" << "down";
        QTest::newRow("stick 45 degrees up-left: up") << "-20000,-20000" << "up";
        QTest::newRow("stick length 0.6: nothing") << "19660,0" << "none";
        QTest::newRow("stick just past 0.6") << "-19661,0" << "left";
        QTest::newRow("stick diagonal under 0.6: nothing") << "13900,13900" << "none";
        QTest::newRow("d-pad beats its own stick") << "U 32767,0" << "up";
        QTest::newRow("second pad's d-pad") << " | D" << "down";
        QTest::newRow("earlier d-pad beats a later stick") << "U | 32767,0" << "up";
        QTest::newRow("later d-pad overrides an earlier one") << "L | R" << "right";
        QTest::newRow("a pad that did not open is not read") << "closed R" << "none";
        QTest::newRow("nothing held") << "" << "none";
    }
    void directionFromPadsAndSticks()
    {
        QFETCH(QString, pads);
        QFETCH(QString, direction);
        Scene scene;
        addGrid(scene);
        QVERIFY(scene.show());
        QVERIFY(focusOn(scene.named("r1c1")));
        Pads nav;
        applyPads(nav.fake, pads);
        nav.poll();
        QCOMPARE(focusName(), gridNeighbour(direction));
    }

    // Steps "ms:state=moves": at that time since the push (R: right held, -:
    // nothing held), one poll, after which the spin box has moved that often.
    void repeatOfAHeldDirection_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::newRow("a push moves once at once") << "0:R=1 16:R=1 200:R=1 420:R=1";
        QTest::newRow("first repeat past 420 ms") << "0:R=1 421:R=2";
        QTest::newRow("then each past 110 ms") << "0:R=1 421:R=2 531:R=2 532:R=3 642:R=3 643:R=4";
        QTest::newRow("release and push again moves at once") << "0:R=1 100:-=1 116:R=2 536:R=2 537:R=3";
        QTest::newRow("released while repeating") << "0:R=1 500:R=2 520:-=2 530:R=3";
        QString ticks;
        int moves = 0;
        for (int t = 0; t <= 1008; t += 16) {
            // On the 16 ms tick: at once, at 432, then every 112 ms.
            if (t == 0 || (t >= 432 && (t - 432) % 112 == 0))
                ++moves;
            ticks += QStringLiteral("%1:R=%2 ").arg(t).arg(moves);
        }
        QTest::newRow("on the 16 ms tick") << ticks;
    }
    void repeatOfAHeldDirection()
    {
        QFETCH(QString, steps);
        Scene scene;
        auto* spin = scene.add<QSpinBox>("spin", QRect(10, 10, 80, 30));
        spin->setRange(0, 1000);
        QVERIFY(scene.show());
        QVERIFY(focusOn(spin));
        Pads pads;
        pads.fake->plug(1);
        qint64 at = 0;
        for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const qint64 t = step.section(QLatin1Char(':'), 0, 0).toLongLong();
            const QString rest = step.section(QLatin1Char(':'), 1);
            pads.fake->advance(t - at);
            at = t;
            pads.fake->hold(1, GamepadButton::DpadRight, rest.startsWith(QLatin1Char('R')));
            pads.poll();
            QVERIFY2(spin->value() == rest.section(QLatin1Char('='), 1).toInt(),
                     qPrintable(QStringLiteral("at %1 ms: %2 moves").arg(t).arg(spin->value())));
        }
    }

    void pausedCountsPadsAndForgetsTheHeldDirection()
    {
        Scene scene;
        auto* spin = scene.add<QSpinBox>("spin", QRect(10, 10, 80, 30));
        spin->setRange(0, 100);
        auto* button = scene.add("button", QRect(10, 60, 80, 30));
        QVERIFY(scene.show());
        QVERIFY(focusOn(spin));
        QSignalSpy clicked(button, &QPushButton::clicked);
        Pads pads;
        QSignalSpy next(pads.navigator.get(), &GamepadNavigator::nextRequested);
        pads.fake->plug(1);
        pads.fake->hold(1, GamepadButton::DpadRight);
        pads.poll();
        QCOMPARE(spin->value(), 1);

        pads.navigator->setPaused(true);
        pads.fake->advance(100); // resumed well inside the first 420 ms
        pads.fake->push(1, GamepadButton::RightShoulder);
        pads.fake->push(1, GamepadButton::East);
        pads.fake->plug(2);
        pads.poll();
        pads.fake->hold(1, GamepadButton::DpadRight, false);
        pads.fake->hold(1, GamepadButton::DpadDown);
        pads.poll();
        QCOMPARE(pads.navigator->statusText(), QString("manettes connectées : 2"));
        QCOMPARE(spin->value(), 1);
        QCOMPARE(focusName(), QString("spin"));
        QCOMPARE(next.count(), 0);
        QCOMPARE(pads.fake->pendingEvents(), 0); // dropped, not kept for later
        pads.fake->unplug(2);
        pads.poll();
        QCOMPARE(pads.navigator->statusText(), QString("manettes connectées : 1"));

        // Resumed with right held again at once: a new push, no 420 ms wait.
        pads.fake->hold(1, GamepadButton::DpadDown, false);
        pads.fake->hold(1, GamepadButton::DpadRight);
        pads.navigator->setPaused(false);
        pads.poll();
        QCOMPARE(spin->value(), 2);
        QCOMPARE(next.count(), 0);
        QCOMPARE(clicked.count(), 0);
    }

    void withoutAnActiveWindowButtonsAreDropped()
    {
        Scene scene;
        auto* spin = scene.add<QSpinBox>("spin", QRect(10, 10, 80, 30));
        spin->setRange(0, 100);
        QVERIFY(scene.show());
        QVERIFY(focusOn(spin));
        Pads pads;
        QSignalSpy next(pads.navigator.get(), &GamepadNavigator::nextRequested);
        pads.fake->plug(1);
        pads.poll();

        QApplication::setActiveWindow(nullptr);
        QTRY_COMPARE(QApplication::activeWindow(), nullptr);
        pads.fake->plug(2);
        pads.fake->push(1, GamepadButton::RightShoulder);
        pads.fake->hold(1, GamepadButton::DpadRight);
        pads.poll();
        QCOMPARE(pads.navigator->statusText(), QString("manettes connectées : 2"));
        QCOMPARE(next.count(), 0);
        QCOMPARE(spin->value(), 0);
        QVERIFY(!GamepadNavigator::focusNeighbour(1, 0));

        // Back in front: the dropped press stays dropped, the held direction is a push.
        QVERIFY(scene.show());
        pads.poll();
        QCOMPARE(next.count(), 0);
        QCOMPARE(spin->value(), 1);
    }
};

QTEST_MAIN(TestGamepadNavigator)
#include "tst_gamepadnavigator.moc"
