#include "ui/gamepadnavigator.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qvrl::ui {
namespace {

constexpr int kPollMs = 16;
constexpr qint64 kFirstRepeatMs = 420; // held longer than this before the first repeat
constexpr qint64 kRepeatGapMs = 110;   // and longer than this between repeats
constexpr double kStickDeadZone = 0.6;

// Where an action or a move lands: inside an open popup its own focus, else the
// application's focus, else the active window itself.
QWidget* targetWidget()
{
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    if (QWidget* focus = QApplication::focusWidget())
        return focus;
    return QApplication::activeWindow();
}

// Inclusive global edges and an integer centre, as the scoring compares them.
struct Box {
    int left, top, right, bottom, cx, cy;
};

Box globalBox(const QWidget* w)
{
    const QPoint tl = w->mapToGlobal(QPoint(0, 0));
    Box b;
    b.left = tl.x();
    b.top = tl.y();
    b.right = b.left + w->width() - 1;
    b.bottom = b.top + w->height() - 1;
    b.cx = (b.left + b.right) / 2;
    b.cy = (b.top + b.bottom) / 2;
    return b;
}

} // namespace

GamepadNavigator::GamepadNavigator(QStringList mappingFiles, QObject* parent)
    : GamepadNavigator(gamepadBackendSdl(), std::move(mappingFiles), parent)
{
}

GamepadNavigator::GamepadNavigator(std::unique_ptr<GamepadBackend> b, QStringList mappingFiles, QObject* parent)
    : QObject(parent), backend(std::move(b))
{
    if (!backend || !backend->start())
        return;
    for (const QString& file : mappingFiles) {
        if (QFileInfo::exists(file))
            backend->addMappings(file);
    }
    sdlReady = true;
    timer = new QTimer(this);
    timer->setInterval(kPollMs);
    connect(timer, &QTimer::timeout, this, &GamepadNavigator::poll);
    timer->start();
}

GamepadNavigator::~GamepadNavigator()
{
    if (sdlReady)
        backend->quit();
}

void GamepadNavigator::setPaused(bool p)
{
    paused = p;
    heldDx = 0;
    heldDy = 0;
}

QString GamepadNavigator::statusText() const
{
    if (sdlReady)
        return QStringLiteral("manettes connectées : %1").arg(gamepadCount);
    return QStringLiteral("manette : SDL indisponible");
}

void GamepadNavigator::handle(const GamepadEvent& event, bool buttons)
{
    switch (event.type) {
    case GamepadEvent::Type::Added:
        if (backend->open(event.device))
            ++gamepadCount;
        break;
    case GamepadEvent::Type::Removed:
        if (backend->close(event.device) && gamepadCount > 0)
            --gamepadCount;
        break;
    case GamepadEvent::Type::ButtonDown:
        if (!buttons)
            break;
        switch (event.button) {
        case GamepadButton::South:
            press(Activate);
            break;
        case GamepadButton::East:
            sendKey(targetWidget(), Qt::Key_Escape);
            break;
        case GamepadButton::LeftShoulder:
            emit previousRequested();
            break;
        case GamepadButton::RightShoulder:
            emit nextRequested();
            break;
        default:
            break;
        }
        break;
    case GamepadEvent::Type::Other:
        break;
    }
}

void GamepadNavigator::readDirection(int* dxOut, int* dyOut) const
{
    int dx = 0;
    int dy = 0;
    for (int id : backend->connectedIds()) {
        if (!backend->isOpen(id))
            continue;
        if (backend->button(id, GamepadButton::DpadLeft))
            dx = -1;
        if (backend->button(id, GamepadButton::DpadRight))
            dx = 1;
        if (backend->button(id, GamepadButton::DpadUp))
            dy = -1;
        if (backend->button(id, GamepadButton::DpadDown))
            dy = 1;
        // A stick counts only while no d-pad so far in the list is held.
        if (dx == 0 && dy == 0) {
            const double x = backend->axis(id, GamepadAxis::LeftX) / 32767.0;
            const double y = backend->axis(id, GamepadAxis::LeftY) / 32767.0;
            if (std::hypot(x, y) > kStickDeadZone) {
                if (std::fabs(x) > std::fabs(y))
                    dx = x > 0 ? 1 : -1;
                else
                    dy = y > 0 ? 1 : -1;
            }
        }
    }
    if (dx != 0)
        dy = 0;
    *dxOut = dx;
    *dyOut = dy;
}

void GamepadNavigator::poll()
{
    if (!sdlReady)
        return;
    GamepadEvent event;
    if (paused) {
        while (backend->nextEvent(&event))
            handle(event, false);
        return;
    }
    const bool windowActive = QApplication::activeWindow() != nullptr;
    while (backend->nextEvent(&event))
        handle(event, windowActive);
    if (!windowActive)
        return;

    int dx = 0;
    int dy = 0;
    readDirection(&dx, &dy);
    const qint64 now = backend->clockMs();
    if (dx == heldDx && dy == heldDy) {
        if (dx == 0 && dy == 0)
            return;
        const qint64 held = now - heldSinceMs;
        if (held <= kFirstRepeatMs || held - lastRepeatMs <= kRepeatGapMs)
            return;
        lastRepeatMs = held;
        move(dx, dy);
        return;
    }
    heldDx = dx;
    heldDy = dy;
    heldSinceMs = now;
    lastRepeatMs = 0;
    if (dx != 0 || dy != 0)
        move(dx, dy);
}

void GamepadNavigator::press(Action action)
{
    QWidget* target = targetWidget();
    switch (action) {
    case Activate:
        if (auto* button = qobject_cast<QAbstractButton*>(target); button && button->isEnabled())
            button->animateClick();
        else if (auto* combo = qobject_cast<QComboBox*>(target))
            combo->showPopup();
        else
            sendKey(target, Qt::Key_Return);
        break;
    case Back:
        sendKey(target, Qt::Key_Escape);
        break;
    case Previous:
        emit previousRequested();
        break;
    case Next:
        emit nextRequested();
        break;
    }
}

void GamepadNavigator::move(int dx, int dy)
{
    // A key handler may delete the widget it was sent to.
    QPointer<QWidget> target = targetWidget();
    if (QApplication::activePopupWidget()) {
        const int key = dy < 0 ? Qt::Key_Up : dy > 0 ? Qt::Key_Down : dx < 0 ? Qt::Key_Left : Qt::Key_Right;
        sendKey(target, key);
        return;
    }
    if (dy != 0) {
        if (auto* view = qobject_cast<QAbstractItemView*>(target.data())) {
            const QPersistentModelIndex before = view->currentIndex();
            sendKey(view, dy < 0 ? Qt::Key_Up : Qt::Key_Down);
            // At the first or last row nothing changes and the focus may leave.
            if (!target || QPersistentModelIndex(view->currentIndex()) != before)
                return;
        }
    }
    if (dx != 0) {
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(target.data())) {
            sendKey(spin, dx > 0 ? Qt::Key_Up : Qt::Key_Down);
            return;
        }
        // Sideways changes the value in place; the list stays closed.
        if (auto* combo = qobject_cast<QComboBox*>(target.data())) {
            if (combo->count() > 0)
                combo->setCurrentIndex(std::clamp(combo->currentIndex() + dx, 0, combo->count() - 1));
            return;
        }
    }
    if (!focusNeighbour(dx, dy) && dx != 0 && target)
        sendKey(target, dx < 0 ? Qt::Key_Left : Qt::Key_Right);
}

void GamepadNavigator::sendKey(QWidget* target, int key)
{
    QPointer<QWidget> guard = target;
    if (!guard)
        return;
    QKeyEvent pressEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(), false, 1);
    QCoreApplication::sendEvent(guard, &pressEvent);
    if (!guard)
        return;
    QKeyEvent releaseEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString(), false, 1);
    QCoreApplication::sendEvent(guard, &releaseEvent);
}

bool GamepadNavigator::focusNeighbour(int dx, int dy)
{
    QWidget* window = QApplication::activeWindow();
    if (!window)
        return false;
    const QList<QWidget*> all = window->findChildren<QWidget*>();
    QWidget* cur = QApplication::focusWidget();
    if (!cur || cur->window() != window) {
        for (QWidget* w : all) {
            if (isFocusCandidate(w)) {
                w->setFocus(Qt::TabFocusReason);
                return true;
            }
        }
        return false;
    }

    const Box c = globalBox(cur);
    const bool horizontal = dx != 0;
    QWidget* best = nullptr;
    double bestScore = 1e18;
    for (QWidget* w : all) {
        if (w == cur || !isFocusCandidate(w) || cur->isAncestorOf(w) || w->focusProxy())
            continue;
        const Box b = globalBox(w);
        int distance = 0;
        int gap = 0;
        if (dx > 0) {
            distance = std::abs(b.cy - c.cy);
            gap = b.left - c.right;
        } else if (dx < 0) {
            distance = std::abs(b.cy - c.cy);
            gap = c.left - b.right;
        } else if (dy > 0) {
            distance = std::abs(b.cx - c.cx);
            gap = b.top - c.bottom;
        } else {
            distance = std::abs(b.cx - c.cx);
            gap = c.top - b.bottom;
        }
        // Up to 4 pixels of overlap still count as lying that way.
        if (gap < -4)
            continue;
        const bool overlaps = horizontal ? (b.bottom >= c.top && b.top <= c.bottom)
                                         : (b.right >= c.left && b.left <= c.right);
        const double score = double(distance) * (overlaps ? 0.5 : 2.5) + double(std::max(gap, 0));
        if (score < bestScore) {
            best = w;
            bestScore = score;
        }
    }
    if (!best)
        return false;
    best->setFocus(dx < 0 || dy < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    for (QWidget* p = best->parentWidget(); p; p = p->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(p)) {
            area->ensureWidgetVisible(best, 24, 24);
            break;
        }
    }
    return true;
}

bool GamepadNavigator::isFocusCandidate(QWidget* w)
{
    return w && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus
        && w->window() == QApplication::activeWindow() && !w->visibleRegion().isEmpty();
}

} // namespace qvrl::ui
