#pragma once
// Runs a piece of a test in a forked child, for conditions that must not touch
// the test process itself (a file-size limit, dropped privileges).

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace testsupport {

// Forks, runs body in the child and returns its result as the child's exit
// code (0 to 255); -1 when the fork failed or the child did not exit normally.
// The child leaves through _exit, so nothing of the parent is torn down twice.
int runInChild(const std::function<int()>& body);

// How a child ended: exitCode 0 to 255 when it exited, else -1 with the number of
// the signal that ended it in signal (0 when the fork failed).
struct ChildEnd {
    int exitCode = -1;
    int signal = 0;
};

// Same as runInChild, telling a child killed by a signal apart.
ChildEnd runInChildUntilEnd(const std::function<int()>& body);

// A forked child running body, caught as it stops itself (SIGSTOP: a helper
// program stopped at a chosen instant, as another launcher in the middle of
// its work), so that a test acts while it exists and what it made so far is
// there; then let go on to its end. One still there at the end of the object
// is killed and reaped.
//     testsupport::ChildThatStops other([&] { ... raise(SIGSTOP) ... return 0; });
//     QVERIFY(other.stopped());
//     ... what this process does meanwhile ...
//     QCOMPARE(other.resume().exitCode, 0);
class ChildThatStops {
public:
    explicit ChildThatStops(const std::function<int()>& body);
    ~ChildThatStops();
    ChildThatStops(const ChildThatStops&) = delete;
    ChildThatStops& operator=(const ChildThatStops&) = delete;

    // False when it ended before it stopped (ended says how), or did not start.
    bool stopped() const { return pid > 0; }
    // Lets it go on and waits for its end; how it ended.
    ChildEnd resume();
    ChildEnd ended;

private:
    int pid = -1;
};

// Runs every body in a forked child of its own, all at once, as launchers
// started side by side on one data folder: each child's exit code, in the
// order of bodies, as runInChild gives it.
QList<int> runInChildrenAtOnce(const QList<std::function<int()>>& bodies);

// Same, with the file-size limit set to maxBytes and SIGXFSZ ignored, so that a
// write beyond the limit fails (or is cut short) instead of killing the child.
int runWithFileSizeLimit(long long maxBytes, const std::function<int()>& body);

// What body returns, worked out in a forked child that runs as a user without
// privileges: nobody (65534) when this process is root (who reads every file
// whatever its mode), else this process's own user. None, with the reason in
// why (a test skips on it: it needs root or a plain user), when the child
// could not become that user; a body that throws or a child that dies is
// reported the same way, its reason saying so.
//     const auto text = testsupport::unprivileged([&] { return qvrl::fileAccess(path).reason; }, &why);
//     if (!text)
//         QSKIP(qPrintable(why));
std::optional<QString> unprivileged(const std::function<QString()>& body, QString* why);

// The same for a helper program (of the test's own build), for work that a
// forked copy of this process cannot do (a dialog, whose threads do not
// survive a fork): its standard output once it has exited with code 0, or none
// with why (its exit code and error output when it ran and failed).
std::optional<QString> unprivilegedOutput(const QString& program, const QStringList& arguments, QString* why);

// Lets every user go through the folders from folder up to top (both
// included): "execute" added for others, nothing else changed, so that an
// unprivileged child reaches what a test put below them.
bool letOthersThrough(const QString& folder, const QString& top);

// Gives top and everything below it to the user that unprivileged() runs as
// (nobody when this process is root; for a plain user, who owns them
// already, nothing changes), so that its child may write there and change
// the modes of what it finds. False when a name could not be given, with
// *error (when not null) the errno of the first that could not.
bool handOverToUnprivileged(const QString& top, int* error = nullptr);

// Runs a helper program (of the test's own build) with env; with killAfterMs
// >= 0 it is killed (SIGKILL) when it still runs after that long, as a user's
// machine might stop it at any instant. Its exit code (its error output shown
// when not 0); -1 when it was killed, -2 when it did not start, -3 when it
// crashed or ran for more than two minutes.
int runOrKill(const QString& program, const QStringList& arguments, int killAfterMs,
              const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// The id of a process that has ended, as a launcher's that was killed: a
// forked child, reaped at once. -1 when none could be started.
qint64 deadProcessId();

// A lock file as a launcher killed while it held it leaves it behind: taken
// by a forked child that ends without unlocking. True when the child took it.
bool leaveLockOfAGoneProcess(const QString& lockPath);

// A lock file held by a forked child, as another launcher instance holds it,
// until release() or the end of the object:
//     testsupport::LockHeldElsewhere other(qvrl::paths::buildLockPath(root));
//     QVERIFY(other.held);
class LockHeldElsewhere {
public:
    explicit LockHeldElsewhere(const QString& lockPath);
    ~LockHeldElsewhere();
    LockHeldElsewhere(const LockHeldElsewhere&) = delete;
    LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

    // Lets the child unlock and waits for it to end.
    void release();
    bool held = false; // the child took the lock

private:
    int pid = -1;
    int releaseFd = -1;
};

} // namespace testsupport
