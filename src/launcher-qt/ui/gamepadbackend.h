#pragma once
// What the gamepad navigator needs of a gamepad library, and nothing more: the
// product uses SDL2's game-controller API (gamepadBackendSdl), the tests a fake
// they script event by event with a clock they move by hand.
//
// Two kinds of numbers name a pad. A device index is a pad's place in the
// library's list of attached devices at the time of an "added" event; it is
// only good for `open`. An instance id names one attached pad for as long as it
// stays attached; every other call takes one. Every call happens on the GUI
// thread, and none but `start` is made before `start` returned true or after
// `quit`.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>

struct _SDL_Joystick;

namespace qvrl::ui {

// South and east are positions on the pad (the A and B places of the common
// layout), whatever the labels printed on a particular pad say.
enum class GamepadButton { Other, South, East, LeftShoulder, RightShoulder, DpadUp, DpadDown, DpadLeft, DpadRight };

// The left stick; y grows downwards. Readings run from -32768 to 32767.
enum class GamepadAxis { LeftX, LeftY };

struct GamepadEvent {
    enum class Type {
        Other,      // anything the navigator does not look at (releases, axis motion, ...)
        Added,      // a pad was attached: `device` is its device index
        Removed,    // a pad was detached: `device` is its instance id
        ButtonDown, // `button` went down on the pad whose instance id is `device`
    };
    Type type = Type::Other;
    int device = -1;
    GamepadButton button = GamepadButton::Other;
};

class GamepadBackend {
public:
    virtual ~GamepadBackend() = default;

    // Sets the library's hints and starts its gamepad subsystem; true when it runs.
    // False leaves nothing to undo: neither `quit` nor anything else is called.
    virtual bool start() = 0;
    // Adds the pad descriptions of a file that exists. A bad file is not an error
    // the navigator reports; the library keeps what it had.
    virtual void addMappings(const QString& file) = 0;
    // Takes the oldest pending event; false when none is left.
    virtual bool nextEvent(GamepadEvent* event) = 0;
    // Opens the pad at a device index; true when it is open now (opening an open
    // pad again succeeds and needs one more `close`).
    virtual bool open(int deviceIndex) = 0;
    // Closes the open pad with that instance id; false when no such pad is open.
    virtual bool close(int instanceId) = 0;
    virtual bool isOpen(int instanceId) const = 0;
    // Instance ids of every attached pad, open or not, in the library's order.
    virtual QList<int> connectedIds() const = 0;
    // State now, of an open pad; false or 0 for a pad that is not open.
    virtual bool button(int instanceId, GamepadButton button) const = 0;
    virtual int axis(int instanceId, GamepadAxis axis) const = 0;
    // Stops the subsystem and closes every pad still open.
    virtual void quit() = 0;
    // Milliseconds on a monotonic clock; only differences are used.
    virtual qint64 clockMs() const = 0;
};

// SDL2's game-controller subsystem.
std::unique_ptr<GamepadBackend> gamepadBackendSdl();

// A pad that exists inside this process only, made by SDL itself, so that the
// SDL backend sees it attach, press and detach as it sees a pad on a cable:
// for tests of the navigator and of the whole program. Make it once the
// subsystem runs (a navigator started), and end it before the subsystem stops.
//
//     qvrl::ui::GamepadNavigator navigator({}, nullptr);
//     qvrl::ui::VirtualGamepad pad;               // an "added" event is queued
//     pad.setButton(qvrl::ui::GamepadButton::South, true);
//     ... the navigator polls ...                 // SDL reports the press then
//     pad.setButton(qvrl::ui::GamepadButton::South, false);
class VirtualGamepad {
public:
    VirtualGamepad();
    ~VirtualGamepad(); // detaches the pad
    VirtualGamepad(const VirtualGamepad&) = delete;
    VirtualGamepad& operator=(const VirtualGamepad&) = delete;

    // False when SDL refused it (the subsystem not running); then nothing else acts.
    bool isAttached() const { return joystick != nullptr; }
    // The new state is seen at the library's next poll: a press and its release
    // set before one would go unseen.
    void setButton(GamepadButton button, bool down);
    // The button's state as the library last took it in: true once a poll has
    // seen a press set here.
    bool reportedDown(GamepadButton button) const;
    // The left stick, -32768 to 32767, y growing downwards.
    void setStick(int x, int y);

private:
    ::_SDL_Joystick* joystick = nullptr;
    int instanceId = -1;
};

} // namespace qvrl::ui
