#include "ui/gamepadnavigator.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QItemSelectionModel>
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

// A view whose current row is shown but not selected picks it, as a click
// would; true when the selection changed.
bool selectCurrentRow(QAbstractItemView* view)
{
    const QModelIndex current = view->currentIndex();
    QItemSelectionModel* selection = view->selectionModel();
    if (!current.isValid() || !selection || view->selectionMode() == QAbstractItemView::NoSelection
        || selection->isSelected(current))
        return false;
    const auto rows = view->selectionBehavior() == QAbstractItemView::SelectRows ? QItemSelectionModel::Rows
                                                                                 : QItemSelectionModel::NoUpdate;
    selection->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect | rows);
    return true;
}

// The suggestions a text field's completer shows as it is filled (the file
// dialog's name field does so) would take every direction as long as they show:
// they are closed, and the pad goes on from the field. True when they were open.
bool closeSuggestions()
{
    QWidget* popup = QApplication::activePopupWidget();
    auto* field = popup ? qobject_cast<QLineEdit*>(popup->focusProxy()) : nullptr;
    if (!field || !field->completer() || field->completer()->popup() != popup)
        return false;
    popup->hide();
    return true;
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
            later([this] { press(Activate); });
            break;
        case GamepadButton::East:
            later([this] { press(Back); });
            break;
        case GamepadButton::LeftShoulder:
            later([this] { emit previousRequested(); });
            break;
        case GamepadButton::RightShoulder:
            later([this] { emit nextRequested(); });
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
        later([this, dx, dy] { move(dx, dy); });
        return;
    }
    heldDx = dx;
    heldDy = dy;
    heldSinceMs = now;
    lastRepeatMs = 0;
    if (dx != 0 || dy != 0)
        later([this, dx, dy] { move(dx, dy); });
}

void GamepadNavigator::later(std::function<void()> action)
{
    // Out of the timer's slot: a box or a dialog the action opens runs its own
    // loop, in which the timer must go on firing for the pad to answer it.
    // Qt fires no timer again while its slot is still running.
    QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
}

void GamepadNavigator::press(Action action)
{
    QWidget* target = targetWidget();
    switch (action) {
    case Activate:
        if (auto* button = qobject_cast<QAbstractButton*>(target); button && button->isEnabled()) {
            button->animateClick();
        } else if (auto* combo = qobject_cast<QComboBox*>(target)) {
            combo->showPopup();
        } else {
            // Return acts on the selection (a file dialog accepts the file picked),
            // which must then hold the row shown as current.
            if (auto* view = qobject_cast<QAbstractItemView*>(target))
                selectCurrentRow(view);
            sendKey(target, Qt::Key_Return);
        }
        break;
    case Back:
        if (!closeSuggestions())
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
    if (closeSuggestions())
        target = targetWidget();
    if (QApplication::activePopupWidget()) {
        const int key = dy < 0 ? Qt::Key_Up : dy > 0 ? Qt::Key_Down : dx < 0 ? Qt::Key_Left : Qt::Key_Right;
        sendKey(target, key);
        return;
    }
    if (dy != 0) {
        if (auto* view = qobject_cast<QAbstractItemView*>(target.data())) {
            const QPersistentModelIndex before = view->currentIndex();
            sendKey(view, dy < 0 ? Qt::Key_Up : Qt::Key_Down);
            // At the first or last row nothing changes and the focus may leave,
            // unless the row there was current without being picked (a view
            // that took the focus marks its first row so): it is picked first.
            if (!target || QPersistentModelIndex(view->currentIndex()) != before || selectCurrentRow(view))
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
            const int index = std::clamp(combo->currentIndex() + dx, 0, combo->count() - 1);
            if (combo->count() > 0 && index != combo->currentIndex()) {
                combo->setCurrentIndex(index);
                // Taken as a choice from the list: pages act on `activated`,
                // which a change of index by program does not raise.
                emit combo->activated(index);
                emit combo->textActivated(combo->itemText(index));
            }
            return;
        }
    }
    // A button takes an arrow as a Tab to the next widget in the focus chain,
    // wherever that lies: at an edge it keeps the focus instead.
    if (!focusNeighbour(dx, dy) && dx != 0 && target && !qobject_cast<QAbstractButton*>(target.data()))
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

    Box c = globalBox(cur);
    const bool horizontal = dx != 0;
    // A scroll area (given the focus by a click) is entered from the edge the
    // move starts at: what it holds lies that way.
    const bool curIsScrollArea = qobject_cast<QScrollArea*>(cur) != nullptr;
    if (curIsScrollArea) {
        if (dx > 0)
            c.right = c.left;
        else if (dx < 0)
            c.left = c.right;
        else if (dy > 0)
            c.bottom = c.top;
        else
            c.top = c.bottom;
    }
    QWidget* best = nullptr;
    double bestScore = 1e18;
    for (QWidget* w : all) {
        // A scroll area's own controls lie inside it: it is left into them.
        if (w == cur || !isFocusCandidate(w) || (cur->isAncestorOf(w) && !curIsScrollArea) || w->focusProxy())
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
    // A plain scroll area draws no sign of the focus: a stop there would leave
    // the user lost; its controls are the stops.
    return w && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus
        && !qobject_cast<QScrollArea*>(w)
        && w->window() == QApplication::activeWindow() && !w->visibleRegion().isEmpty();
}

} // namespace qvrl::ui
