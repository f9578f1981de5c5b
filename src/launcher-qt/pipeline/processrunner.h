#pragma once
// Runs the rebuild's external commands (translators, compiler, linker, the game
// runner's library check) a few at a time, on the calling thread, which sleeps
// until one of them ends or writes something.

#include <QIODevice>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace qvrl {

// One external command. The program and its arguments are handed over as they
// are: no shell ever sees them, so nothing in them is interpreted.
struct ProcessJob {
    QString label;            // names the job in messages ("compilation de x.c")
    QStringList command;      // program first, then its arguments
    QString workingDirectory; // empty: the launcher's current folder
};

struct ProcessRunResult {
    bool ok = false;        // every job ended with exit code 0
    bool cancelled = false; // stopped because the cancel flag was set
    QString error;          // empty on success; the failure message or "annulé"
    int completed = 0;      // jobs that ended with exit code 0
};

class ProcessRunner {
public:
    // Called once for each job that ends with code 0, after its process is
    // released and its slot given to the next job (if any is left).
    using JobDone = std::function<void(int index, qint64 elapsedMs)>;

    // log may be null or closed; it is not owned. lowPriority lowers the
    // scheduling priority of every process started by this runner.
    ProcessRunner(const QProcessEnvironment& environment, QIODevice* log, bool lowPriority);

    // Starts the jobs strictly in list order, at most maxParallel at once (below 1
    // counts as 1), each as soon as a slot is free: a job's end is seen when it
    // happens, not after the others are looked at. Stops at the first failure
    // (a program that cannot be started included) or when *cancel becomes true;
    // the jobs that ended well before it are still reported. When it returns,
    // no process started by it is running any more.
    ProcessRunResult run(const QList<ProcessJob>& jobs, int maxParallel,
                         const std::atomic_bool* cancel, const JobDone& onJobDone);

    // One line of the run log (a line feed is added when missing).
    void log(const QString& text);

private:
    void writeRaw(const QByteArray& bytes);

    QProcessEnvironment environment_;
    QIODevice* log_ = nullptr;
    bool lowPriority_ = false;
};

} // namespace qvrl
