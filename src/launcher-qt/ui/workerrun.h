#pragma once
// One long piece of work at a time on a thread of its own, for an owner on the
// GUI thread: the main window's inspections and pipeline runs, the mods page's
// runs. The work sees only its copies and the cancel flag it is handed; what it
// posts back is dropped once its receiver is gone.
//
//     WorkerRun run;                                        // a member of the owner
//     const QPointer<Owner> owner(this);
//     run.start([owner, input](const std::atomic_bool* cancel) {
//         WorkerRun::ProgressGate gate;
//         ... if (gate.pass(done == total))
//                 WorkerRun::post(owner, [done](Owner& o) { o.showProgress(done); });
//         WorkerRun::post(owner, [result](Owner& o) { o.onFinished(result); });
//     });
//     run.cancel();                                         // asks the work to stop
//     run.finish();                                         // its result reached the owner
//
// A run that has not finished when it is destroyed has its flag set and its
// thread waited for, without a time limit.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class QThread;

namespace qvrl::ui {

class WorkerRun {
public:
    using Work = std::function<void(const std::atomic_bool* cancel)>;

    WorkerRun() = default;
    WorkerRun(const WorkerRun&) = delete;
    WorkerRun& operator=(const WorkerRun&) = delete;
    ~WorkerRun() { cancelAndWait(); }

    // Started and not yet finished.
    bool isBusy() const { return thread_ != nullptr; }
    // Runs `work` on a new thread with a fresh cancel flag; refused (false)
    // while busy. Without `ended` the owner calls finish() once the result has
    // reached it. With `ended`, the run finishes when the thread has ended and
    // then calls it on the GUI thread (never after the run is destroyed).
    bool start(Work work, std::function<void()> ended = {});
    // Sets the flag; false when not busy or when it was set already.
    bool cancel();
    bool isCancelling() const { return flag_ && flag_->load(); }
    // Not busy any more; a thread still winding down deletes itself.
    void finish() { thread_ = nullptr; }
    // Sets the flag and waits for a thread that has not finished.
    void cancelAndWait();
    // The flag of the last run; null before the first.
    const std::shared_ptr<std::atomic_bool>& flag() const { return flag_; }

    // Lets progress records through at most every 100 ms, and always those the
    // caller must not lose (the end of a step, the final record). Worker only.
    class ProgressGate {
    public:
        // With openAtStart the first record passes whenever it comes.
        explicit ProgressGate(bool openAtStart = false) : open_(openAtStart) { clock_.start(); }
        bool pass(bool always)
        {
            if (!always && !open_ && clock_.elapsed() < 100)
                return false;
            open_ = false;
            clock_.restart();
            return true;
        }

    private:
        QElapsedTimer clock_;
        bool open_;
    };

    // Calls f(owner) on the GUI thread later, unless the owner is gone by then.
    template <typename Owner, typename F>
    static void post(const QPointer<Owner>& owner, F f)
    {
        if (!owner)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [owner, f = std::move(f)]() mutable {
                if (owner)
                    f(*owner);
            },
            Qt::QueuedConnection);
    }

private:
    QThread* thread_ = nullptr;
    std::shared_ptr<std::atomic_bool> flag_;
};

} // namespace qvrl::ui
