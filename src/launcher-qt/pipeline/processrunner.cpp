#include "pipeline/processrunner.h"

#include <QElapsedTimer>
#include <QFileDevice>
#include <QProcess>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace qvrl {

namespace {

constexpr int kStopTimeoutMs = 5000;
// How long a wait lasts at most: the cancel flag is looked at in between. Where
// the system gives no handle on a process's end, a job's end is only seen when
// the wait runs out, hence the shorter wait with several jobs.
constexpr int kWaitMs = 50;
constexpr int kWaitUnwatchedMs = 10;
constexpr qsizetype kTailBytes = 4000;
constexpr qsizetype kMessageChars = 1500;
constexpr int kLowPriorityNice = 10;
constexpr std::size_t kReadChunk = 65536;
constexpr qsizetype kReadPerCall = 1 << 20;

// A descriptor closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A descriptor that becomes readable once the process has ended, reaped or
// not; invalid where the system offers none (the wait then runs out instead).
Fd processEndHandle(pid_t pid)
{
#ifdef SYS_pidfd_open
    return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return Fd();
#endif
}

struct RunningJob {
    std::unique_ptr<QProcess> process;
    int index = 0;
    Fd output; // read end of the job's standard output and error, non-blocking
    Fd ended;  // see processEndHandle
    QByteArray tail;
    QElapsedTimer timer;
};

using RunningList = std::vector<std::unique_ptr<RunningJob>>;

// Runs in the child between fork and exec, so it only makes plain system calls.
// The child gets a process group of its own so that a stop also reaches what it
// started itself (a compiler driver's sub-processes), dies with the thread that
// started it when the launcher goes away, and may yield to the rest of the system.
// Its output goes to the runner's own pipe, which the runner waits on together
// with every other job's, rather than to the pipes of its QProcess.
void prepareChild(pid_t parent, bool lowPriority, int output)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127); // the launcher died before the death signal was armed
    if (::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0)
        ::_exit(127);
    if (lowPriority) {
        const int ignored = ::nice(kLowPriorityNice);
        (void)ignored;
    }
}

// Kills the process and everything left in its process group.
void killTree(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
    process.kill();
}

void stopAll(RunningList& running)
{
    for (auto& job : running)
        killTree(*job->process);
    for (auto& job : running)
        job->process->waitForFinished(kStopTimeoutMs);
    running.clear();
}

// Whatever way a run is left (a callback that throws included), none of its
// processes outlives it.
struct StopOnExit {
    RunningList& running;
    ~StopOnExit() { stopAll(running); }
};

QString tailMessage(const QByteArray& tail)
{
    QString text = QString::fromUtf8(tail).trimmed();
    if (text.size() > kMessageChars)
        text = text.right(kMessageChars);
    return text;
}

// Waits until a job has ended or has written something, or the wait runs out.
void waitForAny(const RunningList& running)
{
    std::vector<pollfd> fds;
    bool allWatched = true;
    for (const auto& job : running) {
        if (job->output.valid())
            fds.push_back(pollfd{job->output.get(), POLLIN, 0});
        if (job->ended.valid())
            fds.push_back(pollfd{job->ended.get(), POLLIN, 0});
        else
            allWatched = false;
    }
    const int timeout = allWatched || running.size() < 2 ? kWaitMs : kWaitUnwatchedMs;
    ::poll(fds.data(), fds.size(), timeout); // an interruption is one more pass
}

bool hasEnded(RunningJob& job)
{
    if (job.ended.valid()) {
        pollfd fd{job.ended.get(), POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR)))
            return false;
    }
    job.process->waitForFinished(job.ended.valid() ? kStopTimeoutMs : 0);
    if (job.process->state() == QProcess::NotRunning)
        return true;
    job.ended.reset(); // should never happen; the job is then looked at after each wait
    return false;
}

// What the job wrote and is waiting in its pipe, up to a bound per call so
// that a job that never stops writing holds up no other; its tail keeps the
// end of it.
QByteArray takeOutput(RunningJob& job)
{
    QByteArray taken;
    char buffer[kReadChunk];
    while (job.output.valid() && taken.size() < kReadPerCall) {
        const ssize_t n = ::read(job.output.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0 || errno != EAGAIN)
                job.output.reset(); // the end of the output, or a pipe that cannot be read
            break;
        }
        taken.append(buffer, n);
    }
    if (!taken.isEmpty()) {
        job.tail.append(taken);
        if (job.tail.size() > kTailBytes)
            job.tail = job.tail.right(kTailBytes);
    }
    return taken;
}

} // namespace

ProcessRunner::ProcessRunner(const QProcessEnvironment& environment, QIODevice* log, bool lowPriority)
    : environment_(environment), log_(log), lowPriority_(lowPriority)
{
}

void ProcessRunner::writeRaw(const QByteArray& bytes)
{
    if (!log_ || !log_->isOpen())
        return;
    log_->write(bytes);
    if (auto* file = qobject_cast<QFileDevice*>(log_))
        file->flush();
}

void ProcessRunner::log(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    writeRaw(bytes);
}

ProcessRunResult ProcessRunner::run(const QList<ProcessJob>& jobs, int maxParallel,
                                    const std::atomic_bool* cancel, const JobDone& onJobDone)
{
    ProcessRunResult result;
    if (jobs.isEmpty()) {
        result.ok = true;
        return result;
    }
    const std::size_t limit = static_cast<std::size_t>(std::max(1, maxParallel));
    const pid_t self = ::getpid();
    const bool lowPriority = lowPriority_;

    RunningList running;
    StopOnExit guard{running};
    std::vector<std::pair<int, qint64>> endedWell; // index and duration, not yet reported
    int next = 0;

    const auto reportEndedWell = [&] {
        // Taken out first: a callback that throws leaves none to report twice.
        const std::vector<std::pair<int, qint64>> ended = std::exchange(endedWell, {});
        for (const auto& [index, elapsed] : ended) {
            ++result.completed;
            if (onJobDone)
                onJobDone(index, elapsed);
        }
    };
    const auto failWith = [&](const QString& error) {
        result.error = error;
        log(result.error);
        stopAll(running);
        reportEndedWell();
        return result;
    };
    const auto cannotStart = [&](const ProcessJob& job, const QString& reason) {
        const QString program = job.command.isEmpty() ? QString() : job.command.first();
        return failWith(QStringLiteral("%1 : impossible de démarrer %2 (%3)").arg(job.label, program, reason));
    };

    for (;;) {
        if (cancel && cancel->load()) {
            stopAll(running);
            reportEndedWell();
            result.cancelled = true;
            result.error = QStringLiteral("annulé");
            log(QStringLiteral("-- annulé par l'utilisateur"));
            return result;
        }

        // A freed slot gets its next job before anything else is done, the
        // reports of the jobs that ended included. Nothing waits on a start
        // beyond the start itself: a program that cannot be run shows up as a
        // job that ended, with its reason.
        while (next < jobs.size() && running.size() < limit) {
            const ProcessJob& job = jobs.at(next);
            auto entry = std::make_unique<RunningJob>();
            entry->index = next;
            int pipeEnds[2];
            if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
                return cannotStart(job, QString::fromLocal8Bit(std::strerror(errno)));
            entry->output = Fd(pipeEnds[0]);
            Fd childOutput(pipeEnds[1]);
            // Only the runner's end: the child's stays blocking.
            ::fcntl(entry->output.get(), F_SETFL, ::fcntl(entry->output.get(), F_GETFL) | O_NONBLOCK);

            entry->process = std::make_unique<QProcess>();
            QProcess& process = *entry->process;
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
            process.setProcessEnvironment(environment_);
            // A tool that waits for input would otherwise hang the run for good.
            process.setStandardInputFile(QProcess::nullDevice());
            if (!job.workingDirectory.isEmpty())
                process.setWorkingDirectory(job.workingDirectory);
            const int outputFd = childOutput.get();
            process.setChildProcessModifier(
                [self, lowPriority, outputFd] { prepareChild(self, lowPriority, outputFd); });

            log(QStringLiteral("$ ") + job.command.join(QLatin1Char(' ')));
            process.start(job.command.isEmpty() ? QString() : job.command.first(), job.command.mid(1),
                          QIODevice::ReadOnly);
            entry->timer.start();
            childOutput.reset(); // the job and what it starts hold the only write ends
            if (process.state() == QProcess::NotRunning)
                return cannotStart(job, process.errorString());
            entry->ended = processEndHandle(static_cast<pid_t>(process.processId()));
            running.push_back(std::move(entry));
            ++next;
        }

        reportEndedWell();
        if (next >= jobs.size() && running.empty()) {
            result.ok = true;
            return result;
        }

        waitForAny(running);
        for (std::size_t i = 0; i < running.size();) {
            RunningJob& job = *running[i];
            const bool ended = hasEnded(job);
            // After the end is seen, so that the last of the output is in.
            writeRaw(takeOutput(job));
            if (!ended) {
                ++i;
                continue;
            }

            QProcess& process = *job.process;
            const ProcessJob& spec = jobs.at(job.index);
            if (process.error() == QProcess::FailedToStart) {
                const QString reason = process.errorString();
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
                return cannotStart(spec, reason);
            }
            const bool crashed = process.exitStatus() == QProcess::CrashExit;
            const int code = crashed ? -1 : process.exitCode();
            if (crashed || code != 0) {
                const QString tail = tailMessage(job.tail);
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
                return failWith(QStringLiteral("%1 : échec (code %2)\n%3").arg(spec.label, QString::number(code), tail));
            }
            endedWell.emplace_back(job.index, job.timer.elapsed());
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

} // namespace qvrl
