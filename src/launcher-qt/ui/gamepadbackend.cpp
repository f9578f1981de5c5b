/*
 * Translates between SDL's game-controller API and the launcher's own events, buttons and axes,
 * and makes virtual pads that feed the same SDL queue. One table pairs the buttons for both
 * directions, so events, state reads and virtual presses agree on what a button is. The backend
 * keeps no list of pads: SDL holds the open ones, and each call looks its pad up again by instance
 * id. A virtual pad needs the subsystem already running when it is made.
 */
#include "ui/gamepadbackend.h"

#include <SDL.h>

#include <algorithm>

namespace qvrl::ui {
namespace {

struct ButtonPair {
    GamepadButton ours;
    SDL_GameControllerButton sdl;
};

// A and B are the south and east places while button labels are off (see start).
constexpr ButtonPair kButtons[] = {
    {GamepadButton::South, SDL_CONTROLLER_BUTTON_A},
    {GamepadButton::East, SDL_CONTROLLER_BUTTON_B},
    {GamepadButton::LeftShoulder, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
    {GamepadButton::RightShoulder, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
    {GamepadButton::DpadUp, SDL_CONTROLLER_BUTTON_DPAD_UP},
    {GamepadButton::DpadDown, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
    {GamepadButton::DpadLeft, SDL_CONTROLLER_BUTTON_DPAD_LEFT},
    {GamepadButton::DpadRight, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
};

// GamepadButton::Other has no pair and gives INVALID, which callers must test before handing the
// result to SDL.
SDL_GameControllerButton sdlButton(GamepadButton button)
{
    for (const ButtonPair& pair : kButtons) {
        if (pair.ours == button)
            return pair.sdl;
    }
    return SDL_CONTROLLER_BUTTON_INVALID;
}

// Takes the raw Uint8 that SDL's button events carry. A button without a pair, such as Start,
// becomes Other, and its press is still reported as a ButtonDown.
GamepadButton ourButton(Uint8 button)
{
    for (const ButtonPair& pair : kButtons) {
        if (pair.sdl == button)
            return pair.ours;
    }
    return GamepadButton::Other;
}

class SdlBackend final : public GamepadBackend {
public:
    bool start() override
    {
        // Controller events keep arriving while another window is in front.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // South and east stay where they are on every pad, whatever its labels.
        SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
        // SDL would turn SIGINT and SIGTERM into a quit event that nothing here reads,
        // leaving the launcher impossible to stop from a terminal or a session's end;
        // the signals keep their default action. Forced, so no environment turns it back.
        SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
        // The hints come before this call because starting controllers also starts SDL's event
        // subsystem, which is when the signal hint is read.
        return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    }

    void addMappings(const QString& file) override
    {
        SDL_GameControllerAddMappingsFromFile(file.toUtf8().constData());
    }

    bool nextEvent(GamepadEvent* out) override
    {
        SDL_Event event;
        // Polling also takes in new device input, so the states read by button() and axis()
        // advance with it.
        if (!SDL_PollEvent(&event))
            return false;
        *out = GamepadEvent();
        switch (event.type) {
        case SDL_CONTROLLERDEVICEADDED:
            out->type = GamepadEvent::Type::Added;
            out->device = event.cdevice.which;
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            out->type = GamepadEvent::Type::Removed;
            out->device = event.cdevice.which;
            break;
        case SDL_CONTROLLERBUTTONDOWN:
            out->type = GamepadEvent::Type::ButtonDown;
            out->device = event.cbutton.which;
            out->button = ourButton(event.cbutton.button);
            break;
        // An event of no interest still returns true with type Other. With an axis motion queued
        // before a press, the first call gives Other and the second ButtonDown; returning false
        // here would end a draining loop before the press.
        default:
            break;
        }
        return true;
    }

    bool open(int deviceIndex) override { return SDL_GameControllerOpen(deviceIndex) != nullptr; }

    bool close(int instanceId) override
    {
        // The lookup takes no reference of its own, so one close undoes one open, and a pad opened
        // twice is still found after the first close.
        SDL_GameController* pad = SDL_GameControllerFromInstanceID(instanceId);
        if (!pad)
            return false;
        SDL_GameControllerClose(pad);
        return true;
    }

    bool isOpen(int instanceId) const override { return SDL_GameControllerFromInstanceID(instanceId) != nullptr; }

    QList<int> connectedIds() const override
    {
        QList<int> ids;
        const int count = SDL_NumJoysticks();
        for (int i = 0; i < count; ++i) {
            const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
            if (id >= 0)
                ids.append(id);
        }
        return ids;
    }

    bool button(int instanceId, GamepadButton button) const override
    {
        SDL_GameController* pad = SDL_GameControllerFromInstanceID(instanceId);
        const SDL_GameControllerButton b = sdlButton(button);
        return pad && b != SDL_CONTROLLER_BUTTON_INVALID && SDL_GameControllerGetButton(pad, b) != 0;
    }

    int axis(int instanceId, GamepadAxis axis) const override
    {
        SDL_GameController* pad = SDL_GameControllerFromInstanceID(instanceId);
        if (!pad)
            return 0;
        return SDL_GameControllerGetAxis(pad, axis == GamepadAxis::LeftX ? SDL_CONTROLLER_AXIS_LEFTX
                                                                        : SDL_CONTROLLER_AXIS_LEFTY);
    }

    void quit() override { SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER); }

    qint64 clockMs() const override { return qint64(SDL_GetTicks64()); }
};

} // namespace

std::unique_ptr<GamepadBackend> gamepadBackendSdl()
{
    return std::make_unique<SdlBackend>();
}

VirtualGamepad::VirtualGamepad()
{
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0)
        return;
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    // A game controller whose buttons and axes are numbered as SDL numbers them.
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    // Sized by SDL's controller enums so that their constants serve directly as joystick button
    // and axis numbers in setButton(), reportedDown() and setStick().
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "QVR virtual pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0)
        return;
    // The index is only a place in the current list, so the pad is opened at once and known by its
    // instance id from then on. This handle is separate from any the backend opens for the same
    // pad.
    joystick = SDL_JoystickOpen(index);
    if (!joystick) {
        // Without a handle the pad could not be driven, so it is detached again and isAttached()
        // stays false.
        SDL_JoystickDetachVirtual(index);
        return;
    }
    instanceId = SDL_JoystickInstanceID(joystick);
}

VirtualGamepad::~VirtualGamepad()
{
    if (!joystick)
        return;
    SDL_JoystickClose(joystick);
    // Detached by its place in the list now, which others coming and going move.
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == instanceId) {
            // Detaching shortens the list being walked, so the loop must stop here.
            SDL_JoystickDetachVirtual(i);
            break;
        }
    }
}

void VirtualGamepad::setButton(GamepadButton button, bool down)
{
    const SDL_GameControllerButton b = sdlButton(button);
    if (joystick && b != SDL_CONTROLLER_BUTTON_INVALID)
        SDL_JoystickSetVirtualButton(joystick, b, down ? 1 : 0);
}

// Reads the joystick handle, not the controller mapping, so it works whether or not the backend
// has opened the pad.
bool VirtualGamepad::reportedDown(GamepadButton button) const
{
    const SDL_GameControllerButton b = sdlButton(button);
    return joystick && b != SDL_CONTROLLER_BUTTON_INVALID && SDL_JoystickGetButton(joystick, b) != 0;
}

void VirtualGamepad::setStick(int x, int y)
{
    if (!joystick)
        return;
    // Clamped before the cast, since Sint16 would wrap: 40000 would turn into -25536, a push the
    // other way, instead of 32767.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, Sint16(std::clamp(x, -32768, 32767)));
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, Sint16(std::clamp(y, -32768, 32767)));
}

} // namespace qvrl::ui
