#include "pipeline/processrunner.h"

#include <QFileDevice>
#include <QProcess>

#include <QElapsedTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace qvrl {

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 5000;
constexpr int kSliceAloneMs = 50;
constexpr int kSliceSharedMs = 10;
constexpr qsizetype kTailBytes = 4000;
constexpr qsizetype kMessageChars = 1500;
constexpr int kLowPriorityNice = 10;

struct RunningJob {
    std::unique_ptr<QProcess> process;
    int index = 0;
    QByteArray tail;
    QElapsedTimer timer;
};

using RunningList = std::vector<std::unique_ptr<RunningJob>>;

// Runs in the child between fork and exec, so it only makes plain system calls.
// The child gets a process group of its own so that a stop also reaches what it
// started itself (a compiler driver's sub-processes), dies with the thread that
// started it when the launcher goes away, and may yield to the rest of the system.
void prepareChild(pid_t parent, bool lowPriority)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127); // the launcher died before the death signal was armed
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
    int next = 0;

    for (;;) {
        if (cancel && cancel->load()) {
            stopAll(running);
            result.cancelled = true;
            result.error = QStringLiteral("annulé");
            log(QStringLiteral("-- annulé par l'utilisateur"));
            return result;
        }

        while (next < jobs.size() && running.size() < limit) {
            const ProcessJob& job = jobs.at(next);
            auto entry = std::make_unique<RunningJob>();
            entry->index = next;
            entry->process = std::make_unique<QProcess>();
            QProcess& process = *entry->process;
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.setProcessEnvironment(environment_);
            // A tool that waits for input would otherwise hang the run for good.
            process.setStandardInputFile(QProcess::nullDevice());
            if (!job.workingDirectory.isEmpty())
                process.setWorkingDirectory(job.workingDirectory);
            process.setChildProcessModifier([self, lowPriority] { prepareChild(self, lowPriority); });
            const QString program = job.command.isEmpty() ? QString() : job.command.first();
            const QStringList arguments = job.command.mid(1);

            log(QStringLiteral("$ ") + job.command.join(QLatin1Char(' ')));
            process.start(program, arguments, QIODevice::ReadOnly);
            entry->timer.start();
            if (!process.waitForStarted(kStartTimeoutMs)) {
                result.error = QStringLiteral("%1 : impossible de démarrer %2 (%3)")
                                   .arg(job.label, program, process.errorString());
                log(result.error);
                killTree(process);
                process.waitForFinished(kStopTimeoutMs);
                stopAll(running);
                return result;
            }
            running.push_back(std::move(entry));
            ++next;
        }

        // Only the first job of a pass is waited for; the others are only looked
        // at. Waiting a slice on each in turn would leave a slot whose job has
        // ended idle for up to a slice per running job, and with many short
        // compiles that idle time adds up to a good part of the run.
        bool waited = false;
        for (std::size_t i = 0; i < running.size();) {
            RunningJob& job = *running[i];
            QProcess& process = *job.process;
            process.waitForFinished(waited ? 0 : running.size() < 2 ? kSliceAloneMs : kSliceSharedMs);
            waited = true;

            const QByteArray output = process.readAll();
            if (!output.isEmpty()) {
                writeRaw(output);
                job.tail.append(output);
                if (job.tail.size() > kTailBytes)
                    job.tail = job.tail.right(kTailBytes);
            }
            if (process.state() != QProcess::NotRunning) {
                ++i;
                continue;
            }

            const bool crashed = process.exitStatus() == QProcess::CrashExit;
            const int code = crashed ? -1 : process.exitCode();
            if (crashed || code != 0) {
                result.error = QStringLiteral("%1 : échec (code %2)\n%3")
                                   .arg(jobs.at(job.index).label, QString::number(code), tailMessage(job.tail));
                log(result.error);
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
                stopAll(running);
                return result;
            }

            ++result.completed;
            const int index = job.index;
            const qint64 elapsed = job.timer.elapsed();
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            if (onJobDone)
                onJobDone(index, elapsed);
        }

        if (next >= jobs.size() && running.empty()) {
            result.ok = true;
            return result;
        }
    }
}

} // namespace qvrl
