#include "ui/workerrun.h"

#include <QThread>

namespace qvrl::ui {

bool WorkerRun::start(Work work, std::function<void()> ended)
{
    if (thread_)
        return false;
    flag_ = std::make_shared<std::atomic_bool>(false);
    // The thread keeps its own share of the flag: a finished run may be
    // followed by the next one while this thread is still winding down.
    QThread* thread = QThread::create([work = std::move(work), flag = flag_] { work(flag.get()); });
    thread_ = thread;
    if (ended) {
        // Queued to the thread object, which lives on the GUI thread; deleting
        // it (cancelAndWait) drops a call still queued.
        QObject::connect(thread, &QThread::finished, thread, [this, thread, ended = std::move(ended)] {
            if (thread_ == thread)
                thread_ = nullptr;
            thread->deleteLater();
            ended();
        });
    } else {
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
    thread->start();
    return true;
}

bool WorkerRun::cancel()
{
    if (!thread_ || !flag_ || flag_->load())
        return false;
    flag_->exchange(true);
    return true;
}

void WorkerRun::cancelAndWait()
{
    if (!thread_)
        return;
    if (flag_)
        flag_->exchange(true);
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
}

} // namespace qvrl::ui
