#pragma once
// A gamepad library the test scripts: pads plugged in and pulled out, buttons
// pushed (an event) or held (state), stick positions, and a clock that moves only
// when the test moves it. Hand it to the navigator and keep a pointer to script it:
//
//     auto owned = std::make_unique<testsupport::FakeGamepad>();
//     testsupport::FakeGamepad* pads = owned.get();
//     qvrl::ui::GamepadNavigator navigator(std::move(owned), {}, nullptr);
//     pads->plug(7);                                     // pad 7 is attached
//     pads->push(7, qvrl::ui::GamepadButton::South);     // one button-down event
//     pads->hold(7, qvrl::ui::GamepadButton::DpadRight); // held until released
//     navigator.poll();                                  // a click and one move right asked for,
//     QCoreApplication::sendPostedEvents(&navigator, QEvent::MetaCall); // and done
//     pads->advance(421);
//     navigator.poll();                                  // the first repeat
//
// The navigator owns the fake and deletes it with itself; give the constructor
// a Record that outlives both to see the start, the mapping files and the quit.

#include "ui/gamepadbackend.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

namespace testsupport {

class FakeGamepad final : public qvrl::ui::GamepadBackend {
public:
    struct Record {
        bool startSucceeds = true; // what start() answers
        int starts = 0;
        int quits = 0;
        QStringList mappings; // files given to addMappings, in call order
    };

    explicit FakeGamepad(Record* record = nullptr) : record_(record ? record : &own_) {}

    // Attaches a pad and queues its "added" event; opens is what open() will
    // answer for it. Pad ids must be distinct among attached pads.
    void plug(int id, bool opens = true);
    // Detaches a pad and queues its "removed" event. An open pad stays open
    // until the navigator closes it, as with the real library.
    void unplug(int id);
    void push(int id, qvrl::ui::GamepadButton button);
    void hold(int id, qvrl::ui::GamepadButton button, bool down = true);
    void release(int id, qvrl::ui::GamepadButton button) { hold(id, button, false); }
    void setStick(int id, int x, int y);
    // An event the navigator has no use for.
    void queueOther();
    void advance(qint64 ms) { now_ += ms; }
    int pendingEvents() const { return int(queue_.size()); }

    bool start() override;
    void addMappings(const QString& file) override { record_->mappings.append(file); }
    bool nextEvent(qvrl::ui::GamepadEvent* event) override;
    bool open(int deviceIndex) override;
    bool close(int instanceId) override;
    bool isOpen(int instanceId) const override { return opened_.value(instanceId) > 0; }
    QList<int> connectedIds() const override { return attached_; }
    bool button(int instanceId, qvrl::ui::GamepadButton button) const override;
    int axis(int instanceId, qvrl::ui::GamepadAxis axis) const override;
    void quit() override;
    qint64 clockMs() const override { return now_; }

private:
    struct Pad {
        bool opens = true;
        QSet<int> held;
        int x = 0;
        int y = 0;
    };

    Record own_;
    Record* record_;
    QList<int> attached_;
    QHash<int, Pad> pads_;
    QHash<int, int> opened_; // instance id -> open count
    QList<qvrl::ui::GamepadEvent> queue_;
    qint64 now_ = 100000; // far from 0, so no reading of 0 is taken for "never"
};

} // namespace testsupport
