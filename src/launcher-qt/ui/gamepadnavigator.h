#pragma once
// Drives the launcher with a game controller. Every 16 ms, on the GUI thread, it
// reads the pads and turns them into focus moves and key presses on whatever has
// the focus in the active window:
//   d-pad or left stick  the focus moves to the nearest widget that way, once at
//                        once, again after 420 ms held, then every 111 ms;
//                        lists, spin boxes, combo boxes and open popups take
//                        the direction themselves first (see `move`): a list
//                        picks the row it shows as current, a combo box's
//                        sideways change counts as a choice from its list, a
//                        text field's suggestions close;
//   south button         activates (clicks a button, opens a combo box, else
//                        Return; on a list, once its current row is picked);
//   east button          Escape;
//   shoulders            previousRequested / nextRequested.
// What the pads ask for is done once `poll` has returned, in order, so that a box
// or a dialog it opens runs its loop with the poll timer still firing and stays
// drivable. Buttons are read only while one of the launcher's windows is active. Paused
// (while the game runs), it only counts pads coming and going. When the gamepad
// library does not start, it stays inert and says so in `statusText`.

#include "ui/gamepadbackend.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QTimer;
class QWidget;

namespace qvrl::ui {

class GamepadNavigator : public QObject {
    Q_OBJECT
public:
    enum Action { Activate = 0, Back = 1, Previous = 2, Next = 3 };

    // mappingFiles: pad description files, added in list order (a later file has
    // the last word); those that do not exist are skipped.
    explicit GamepadNavigator(QStringList mappingFiles, QObject* parent = nullptr);
    // Same with another gamepad library; the navigator owns it.
    GamepadNavigator(std::unique_ptr<GamepadBackend> backend, QStringList mappingFiles, QObject* parent = nullptr);
    ~GamepadNavigator() override;

    bool isActive() const { return sdlReady; }
    // Also forgets the held direction, so one still held after a resume counts
    // as a new push.
    void setPaused(bool paused);
    QString statusText() const;

    void press(Action action);
    // Exactly one of dx, dy is -1 or 1 (y grows downwards).
    void move(int dx, int dy);

    // A key press and its release, no modifiers, delivered at once; nothing when
    // target is null or goes away on the press.
    static void sendKey(QWidget* target, int key);
    // Gives the focus to the best candidate in that direction from the focus
    // widget of the active window (the first candidate when nothing there has
    // the focus) and scrolls it into view; true when a widget got the focus.
    static bool focusNeighbour(int dx, int dy);
    // Visible, enabled, takes Tab focus, lies in the active window, is not
    // scrolled out of sight or covered, and is no plain scroll area (which
    // shows no focus; its controls are the stops, and one given the focus by
    // a click is left into them).
    static bool isFocusCandidate(QWidget* widget);

public slots:
    void poll();

signals:
    void previousRequested();
    void nextRequested();

private:
    void handle(const GamepadEvent& event, bool buttons);
    // Runs `action` once the poll has returned, in the order asked.
    void later(std::function<void()> action);
    void readDirection(int* dx, int* dy) const;

    std::unique_ptr<GamepadBackend> backend;
    QTimer* timer = nullptr;
    bool sdlReady = false;
    bool paused = false;
    int heldDx = 0;
    int heldDy = 0;            // 0 whenever heldDx is not
    qint64 heldSinceMs = 0;    // backend clock when the held direction last changed
    qint64 lastRepeatMs = 0;   // time held at the last repeated move; 0 after a change
    int gamepadCount = 0;
};

} // namespace qvrl::ui
