/*
 * Runs pieces of a test in other processes and turns the way each one ends into a value the test
 * can check. Most forked helpers share one path: forkRunning starts the body, waitStatus reaps the
 * child and endOf splits its status into an exit code or a signal. A forked child must leave
 * through _exit, or it would carry on as a second copy of the test, and the parent must wait for
 * it, or a zombie stays. Whole programs go through QProcess instead.
 */
#include "support/childprocess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

int runOrKill(const QString& program, const QStringList& arguments, int killAfterMs, const QProcessEnvironment& env)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(program, arguments);
    if (!child.waitForStarted())
        return -2;
    // A negative killAfterMs skips this and leaves only the two-minute limit; 0 kills a program
    // that is still running at once.
    if (killAfterMs >= 0 && !child.waitForFinished(killAfterMs)) {
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();
        return -1;
    }
    // The state is asked first because waitForFinished also returns false for a process that has
    // already ended, which would look like a timeout.
    if (child.state() != QProcess::NotRunning && !child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        return -3;
    }
    // After a crash the exit code means nothing, so it is not read.
    if (child.exitStatus() != QProcess::NormalExit)
        return -3;
    if (child.exitCode() != 0)
        qWarning("%s: %s", qPrintable(program), child.readAllStandardError().constData());
    return child.exitCode();
}

namespace {

// A child running body, which leaves through _exit with its result; -1 when
// the fork failed.
pid_t forkRunning(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 255;
        // An exception that got out would unwind through the test's own frames, copied into the
        // child. It becomes exit code 254 instead.
        try {
            code = body();
        } catch (...) {
            code = 254;
        }
        // Eight bits reach the parent: a body returning -1 shows as 255, and 256 shows as 0.
        _exit(code & 0xff);
    }
    return pid;
}

// How a child ended, from the status waitpid gave.
ChildEnd endOf(int status)
{
    ChildEnd end;
    if (WIFEXITED(status))
        end.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

// Waits for the child to end or, with WUNTRACED in options, to stop: its
// status, false when there is none to wait for.
bool waitStatus(pid_t pid, int options, int* status)
{
    // The -1 of a failed fork must stop here: waitpid takes -1 as "any child" and would reap one
    // that belongs to another helper.
    if (pid < 0)
        return false;
    // EINTR means that a signal handler ran in this process, not that the child changed, so the
    // wait starts again.
    while (waitpid(pid, status, options) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

ChildEnd waitForChild(pid_t pid)
{
    int status = 0;
    return waitStatus(pid, 0, &status) ? endOf(status) : ChildEnd();
}

// The user and group "nobody".
constexpr unsigned kNobody = 65534;

// In a child: root becomes nobody, who reads only what the modes let every
// user read; a plain user stays as it is. Only calls that are safe between
// fork and exec.
bool dropPrivileges()
{
    // The order matters: once setuid has given root up, setgroups and setgid would be refused.
    // Clearing the supplementary groups keeps root's groups from still opening files.
    return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
}

QString cannotDropText()
{
    return QStringLiteral("cannot drop to an unprivileged user (nobody) in a child process");
}

} // namespace

ChildEnd runInChildUntilEnd(const std::function<int()>& body)
{
    return waitForChild(forkRunning(body));
}

ChildThatStops::ChildThatStops(const std::function<int()>& body) : pid(forkRunning(body))
{
    int status = 0;
    // WUNTRACED makes the wait return on a stop as well as on an end; the status then tells which
    // it was.
    if (!waitStatus(pid, WUNTRACED, &status)) {
        pid = -1;
        return;
    }
    if (WIFSTOPPED(status))
        return;
    // Already reaped, so the pid is cleared: the system may give the number to another process,
    // which the destructor would then kill.
    ended = endOf(status);
    pid = -1;
}

ChildThatStops::~ChildThatStops()
{
    // SIGKILL also ends a stopped process, so no SIGCONT is needed first.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        waitForChild(pid);
    }
}

// Waits for the end alone: a body that stops itself a second time would keep this call waiting.
// Once the child is reaped, further calls return the stored result.
ChildEnd ChildThatStops::resume()
{
    if (pid > 0) {
        ::kill(pid, SIGCONT);
        ended = waitForChild(pid);
        pid = -1;
    }
    return ended;
}

QList<int> runInChildrenAtOnce(const QList<std::function<int()>>& bodies)
{
    // All forks come before the first wait; waiting inside this loop would run the bodies one
    // after another.
    QList<pid_t> pids;
    for (const std::function<int()>& body : bodies)
        pids.append(forkRunning(body));
    QList<int> codes;
    for (const pid_t pid : pids)
        codes.append(waitForChild(pid).exitCode);
    return codes;
}

int runInChild(const std::function<int()>& body)
{
    return runInChildUntilEnd(body).exitCode;
}

int runWithFileSizeLimit(long long maxBytes, const std::function<int()>& body)
{
    return runInChild([&] {
        // By default this signal ends the process; ignored, it lets the write return an error that
        // the body can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // The hard limit is lowered too, so an unprivileged body cannot raise the soft one again.
        // Both belong to the child and leave the test process unchanged.
        rlimit limit{rlim_t(maxBytes), rlim_t(maxBytes)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 253;
        return body();
    });
}

bool leaveLockOfAGoneProcess(const QString& lockPath)
{
    return runInChild([&] {
        QLockFile lock(lockPath);
        _exit(lock.tryLock(0) ? 0 : 1); // as a kill would: no unlock
        // Not reached; it gives the lambda the int result that runInChild expects.
        return 2;
    }) == 0;
}

std::optional<QString> unprivileged(const std::function<QString()>& body, QString* why)
{
    // Made before the fork, so that both processes hold its two ends; each then closes the one it
    // does not use.
    int channel[2];
    if (::pipe(channel) != 0) {
        *why = QStringLiteral("no pipe for the unprivileged child");
        return std::nullopt;
    }
    // Its exit code says what went wrong; the text comes back through the pipe.
    constexpr int kCannotDrop = 3, kThrew = 4;
    const pid_t pid = forkRunning([&] {
        ::close(channel[0]);
        if (!dropPrivileges())
            return kCannotDrop;
        QByteArray text;
        // Caught here so that a throwing body ends with kThrew, and not with the 254 of
        // forkRunning.
        try {
            text = body().toUtf8();
        } catch (...) {
            return kThrew;
        }
        // write may take only part of the text, so the loop goes on from what was accepted.
        for (qsizetype done = 0; done < text.size();) {
            const ssize_t n = ::write(channel[1], text.constData() + done, std::size_t(text.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return kThrew;
            done += n;
        }
        return 0;
    });
    ::close(channel[1]);
    QByteArray text;
    char buffer[4096];
    // Reading comes before waiting: a text larger than the pipe holds would block the child in
    // write while the parent waited for its end. The loop finishes when the last write end closes,
    // which is why the parent closed its own first.
    for (;;) {
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, qsizetype(n));
    }
    ::close(channel[0]);
    const ChildEnd end = waitForChild(pid);
    if (end.exitCode == 0)
        return QString::fromUtf8(text);
    *why = end.exitCode == kCannotDrop
               ? cannotDropText()
               : QStringLiteral("the unprivileged child failed (exit %1, signal %2)").arg(end.exitCode).arg(end.signal);
    return std::nullopt;
}

std::optional<QString> unprivilegedOutput(const QString& program, const QStringList& arguments, QString* why)
{
    // Read below as a failed drop, so the program itself should not exit with 125.
    constexpr int kCannotDrop = 125;
    // Qt refuses a runtime folder its user does not own, warns, and makes one in
    // the temporary folder that would stay there: a program that becomes nobody
    // gets one of nobody's own, removed with this object.
    std::optional<QTemporaryDir> runtime;
    if (::geteuid() == 0) {
        runtime.emplace();
        if (!runtime->isValid()) {
            *why = QStringLiteral("no runtime folder for nobody: %1").arg(runtime->errorString());
            return std::nullopt;
        }
        int error = 0;
        if (!handOverToUnprivileged(runtime->path(), &error)) {
            *why = QStringLiteral("cannot give nobody a runtime folder: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(error)));
            return std::nullopt;
        }
    }
    QProcess child;
    if (runtime) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime->path());
        child.setProcessEnvironment(env);
    }
    // Runs in the child between fork and exec: this process keeps its rights, and the program
    // starts without them.
    child.setChildProcessModifier([] {
        if (!dropPrivileges())
            ::_exit(kCannotDrop);
    });
    child.start(program, arguments);
    if (!child.waitForStarted(30000)) {
        *why = QStringLiteral("%1 cannot be started as an unprivileged user: %2").arg(program, child.errorString());
        return std::nullopt;
    }
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        *why = QStringLiteral("%1 did not end within two minutes").arg(program);
        return std::nullopt;
    }
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        return QString::fromUtf8(child.readAllStandardOutput());
    *why = child.exitStatus() == QProcess::NormalExit && child.exitCode() == kCannotDrop
               ? cannotDropText()
               : QStringLiteral("%1 failed (exit %2): %3")
                     .arg(program)
                     .arg(child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1)
                     .arg(QString::fromUtf8(child.readAllStandardError()));
    return std::nullopt;
}

bool letOthersThrough(const QString& folder, const QString& top)
{
    // Made absolute and cleaned like the folder below, because the walk recognises its end by
    // comparing the strings.
    const QString last = QDir::cleanPath(QFileInfo(top).absoluteFilePath());
    for (QString dir = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());; dir = QFileInfo(dir).path()) {
        struct stat st;
        const QByteArray native = QFile::encodeName(dir);
        // The mask removes the file type bits, which stat reports along with the mode: 0700
        // becomes 0701.
        if (::stat(native.constData(), &st) != 0 || ::chmod(native.constData(), (st.st_mode & 07777) | S_IXOTH) != 0)
            return false;
        // Reaching "/" without meeting top means that top is not above folder. The result is then
        // false, though the folders passed have already been changed.
        if (dir == last || dir == QStringLiteral("/"))
            return dir == last;
    }
}

bool handOverToUnprivileged(const QString& top, int* error)
{
    if (::geteuid() != 0)
        return true;
    // The first failure's errno, before the walk's own calls overwrite it.
    int first = 0;
    const auto give = [&first](const QString& path) {
        // lchown changes a symbolic link itself, so a link that leads out of the tree does not
        // give away its target.
        if (::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0)
            return true;
        if (first == 0)
            first = errno;
        return false;
    };
    bool given = give(top);
    // Hidden and System bring in dot files and broken links, which the walk would otherwise leave
    // to root.
    QDirIterator it(top, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    // give() stands before the && so that it still runs after a failure, and the rest of the tree
    // is handed over all the same.
    while (it.hasNext())
        given = give(it.next()) && given;
    if (error)
        *error = first;
    return given;
}

qint64 deadProcessId()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        _exit(0);
    // Reaping frees the id, so the system may later give it to a new process.
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid ? qint64(pid) : -1;
}

LockHeldElsewhere::LockHeldElsewhere(const QString& lockPath)
{
    // The child sends its answer through ready and then blocks on release. The constructor waits
    // for that answer, so held is settled when it returns.
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0)
        return;
    if (::pipe(release) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        QLockFile lock(lockPath);
        const char answer = lock.tryLock(0) ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        char byte;
        (void)!::read(release[0], &byte, 1); // until the parent closes its end
        // _exit runs no destructors, so without this call the lock file would stay behind.
        lock.unlock();
        _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    releaseFd = release[1];
    char answer = 'n';
    // If the child ends without answering, or the fork failed, read meets the end of the pipe and
    // held stays false.
    held = pid > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
}

LockHeldElsewhere::~LockHeldElsewhere()
{
    release();
}

void LockHeldElsewhere::release()
{
    // Closing comes before waiting: the close is what wakes the child, and waiting first would
    // block both. The fields are then reset, so the destructor may call this again without effect.
    if (releaseFd >= 0)
        ::close(releaseFd);
    releaseFd = -1;
    if (pid > 0)
        ::waitpid(pid_t(pid), nullptr, 0);
    pid = -1;
    held = false;
}

} // namespace testsupport
