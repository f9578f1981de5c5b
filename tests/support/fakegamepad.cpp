/*
 * Keeps scripted pad state apart from a first-in, first-out event queue: plug, unplug and push
 * queue events, while hold and setStick change only what button() and axis() report. Those two
 * answer for opened pads alone, so a pad must be plugged in and opened before its state shows.
 */
#include "support/fakegamepad.h"

using qvrl::ui::GamepadAxis;
using qvrl::ui::GamepadButton;
using qvrl::ui::GamepadEvent;

namespace testsupport {

void FakeGamepad::plug(int id, bool opens)
{
    attached_.append(id);
    // A pad plugged in again under its old id starts with no buttons held and its stick centred,
    // so hold() and setStick() belong after plug().
    pads_[id] = Pad();
    pads_[id].opens = opens;
    GamepadEvent event;
    event.type = GamepadEvent::Type::Added;
    // An added event carries the position in the attached list, which open() takes; removals and
    // button presses carry the id. Pad 7 plugged in first gives 0.
    event.device = int(attached_.size()) - 1;
    queue_.append(event);
}

void FakeGamepad::unplug(int id)
{
    attached_.removeAll(id);
    GamepadEvent event;
    event.type = GamepadEvent::Type::Removed;
    event.device = id;
    queue_.append(event);
}

void FakeGamepad::push(int id, GamepadButton button)
{
    GamepadEvent event;
    event.type = GamepadEvent::Type::ButtonDown;
    event.device = id;
    event.button = button;
    queue_.append(event);
}

void FakeGamepad::hold(int id, GamepadButton button, bool down)
{
    if (down)
        pads_[id].held.insert(int(button));
    else
        pads_[id].held.remove(int(button));
}

void FakeGamepad::setStick(int id, int x, int y)
{
    pads_[id].x = x;
    pads_[id].y = y;
}

void FakeGamepad::queueOther()
{
    queue_.append(GamepadEvent());
}

bool FakeGamepad::start()
{
    ++record_->starts;
    return record_->startSucceeds;
}

bool FakeGamepad::nextEvent(GamepadEvent* event)
{
    if (queue_.isEmpty())
        return false;
    *event = queue_.takeFirst();
    return true;
}

bool FakeGamepad::open(int deviceIndex)
{
    if (deviceIndex < 0 || deviceIndex >= attached_.size())
        return false;
    const int id = attached_.at(deviceIndex);
    if (!pads_.value(id).opens)
        return false;
    // Opens are counted: two opens need two closes before isOpen() turns false.
    ++opened_[id];
    return true;
}

bool FakeGamepad::close(int instanceId)
{
    if (!isOpen(instanceId))
        return false;
    --opened_[instanceId];
    return true;
}

bool FakeGamepad::button(int instanceId, GamepadButton button) const
{
    return isOpen(instanceId) && pads_.value(instanceId).held.contains(int(button));
}

int FakeGamepad::axis(int instanceId, GamepadAxis axis) const
{
    if (!isOpen(instanceId))
        return 0;
    const Pad pad = pads_.value(instanceId);
    return axis == GamepadAxis::LeftX ? pad.x : pad.y;
}

void FakeGamepad::quit()
{
    ++record_->quits;
    opened_.clear();
}

} // namespace testsupport
