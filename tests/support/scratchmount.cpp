/*
 * Gives a test function real tmpfs mounts by running it again in a child process of the same
 * program. An environment variable, read before main, marks the child, which then enters its own
 * mount namespace and records the result in two file-level values that ScratchMount and
 * runAgainMounted consult. In the test program a ScratchMount stays unmounted, and runAgainMounted
 * starts the child and reads the outcome from its exit code and text log.
 */
#include "support/scratchmount.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Set in the environment of the child that runs a test function again with
// its mounts; the child takes it away before main, for its own children.
constexpr char kRerunVariable[] = "QVRL_SCRATCH_MOUNT_RERUN";

// Plain values: set before main, ahead of any constructor of this file.
// Whether this process is that child; and why it is not in a mount namespace
// of its own, empty once it is.
bool rerunChild = false;
// It starts as a failure, so a process that never tried does not pass for one that succeeded; an
// empty text is the sign of success.
char namespaceFailure[512] = "the mount namespace was not entered";

void failWith(const std::string& text)
{
    std::snprintf(namespaceFailure, sizeof namespaceFailure, "%s", text.c_str());
}

bool writeWhole(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel accepts an id map in one write only, so a short write counts as a failure and is
    // not continued.
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && ok;
}

std::string systemText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// A mount namespace is the whole process's only while it has one thread:
// entered before main, when no thread has started yet. Root enters one
// directly; anyone else through a user namespace of its own, in which it is
// root (and can mount a tmpfs).
void enterMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        // Kept now because the second unshare overwrites errno; if both fail, the message gives
        // both reasons.
        const std::string direct = systemText("unshare(CLONE_NEWNS)");
        // Both ids are read before the user namespace is entered: inside it, until the maps are
        // written, they no longer read as the real ones.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            failWith(direct + "; " + systemText("unshare(CLONE_NEWUSER | CLONE_NEWNS)"));
            return;
        }
        // The order matters: without privileges, gid_map can be written only after setgroups is
        // denied. User 1000 writes "0 1000 1", so id 0 inside stands for 1000 outside, for a range
        // of one id.
        if (!writeWhole("/proc/self/setgroups", "deny")
            || !writeWhole("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !writeWhole("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            failWith(systemText("mapping the user namespace"));
            return;
        }
    }
    // Nothing mounted here may reach the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        failWith(systemText("making / private"));
        return;
    }
    namespaceFailure[0] = '\0';
}

__attribute__((constructor)) void enterBeforeMain()
{
    if (!std::getenv(kRerunVariable))
        return;
    // Set before the namespace is tried and kept if that fails, so that the child reports a skip
    // with the reason.
    rerunChild = true;
    ::unsetenv(kRerunVariable);
    enterMountNamespace();
}

bool isSetUpFunction(const QByteArray& function)
{
    return function == "initTestCase" || function == "cleanupTestCase" || function == "init" || function == "cleanup"
        || function.endsWith("_data");
}

// The child's output, each line set in, for a failure message.
QString indented(const QByteArray& output)
{
    // Each line brings its own leading newline, so the result can directly follow a colon; blank
    // lines are dropped.
    QString text;
    for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        text += QStringLiteral("\n    ") + line;
    return text;
}

} // namespace

MountedRun runAgainMounted(const ScratchMount& disk)
{
    // An unmounted disk in the child means that mounting failed. Without this return the child
    // would start a child of its own, and so on without end.
    if (rerunChild)
        return {MountedRun::Skipped, disk.whyNot()};
    const QByteArray function = QTest::currentTestFunction();
    if (isSetUpFunction(function))
        return {MountedRun::Failed,
                QStringLiteral("a ScratchMount belongs to a test function itself, not to %1")
                    .arg(QString::fromLatin1(function))};
    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    // As Qt Test names the function in its output: "TestX::function(tag)".
    const QString name = QStringLiteral("%1::%2(%3)")
                             .arg(QString::fromLatin1(QTest::testObject()->metaObject()->className()),
                                  QString::fromLatin1(function), tag);
    // For the function diskFull and the row "full" this gives "diskFull:full", which runs that one
    // row; with no data row it is just "diskFull".
    QString selection = QString::fromLatin1(function);
    if (!tag.isEmpty())
        selection += QLatin1Char(':') + tag;

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kRerunVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // It goes when the test program is killed, as the mounts do.
    child.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // The link names the running binary itself, whatever the working directory or the command line
    // was.
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    child.start(program, {selection, QStringLiteral("-o"), QStringLiteral("-,txt")});
    if (!child.waitForStarted(30000))
        return {MountedRun::Failed, QStringLiteral("%1 cannot be started again: %2").arg(program, child.errorString())};
    constexpr int kLongestMs = 5 * 60 * 1000;
    if (!child.waitForFinished(kLongestMs)) {
        child.kill();
        // Waits for the killed child to end, so that the output read next is all it wrote.
        child.waitForFinished();
        return {MountedRun::Failed, QStringLiteral("run again with its mounts, it did not end within five minutes:%1")
                                        .arg(indented(child.readAll()))};
    }
    const QByteArray output = child.readAll();
    // The exit code means something only after a normal exit, so a crash is told apart first.
    const bool exited = child.exitStatus() == QProcess::NormalExit;
    if (!exited || child.exitCode() != 0)
        return {MountedRun::Failed, QStringLiteral("run again with its mounts, it failed (%1):%2")
                                        .arg(exited ? QStringLiteral("exit code %1").arg(child.exitCode())
                                                    : QStringLiteral("it crashed"),
                                             indented(output))};
    // The blank after the name ends the match, and what follows it on the line is the skip's
    // reason. A pass must equal its whole line, so initTestCase or another row does not count.
    const QString skipped = QStringLiteral("SKIP   : ") + name + QLatin1Char(' ');
    const QString passed = QStringLiteral("PASS   : ") + name;
    for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        if (line.startsWith(skipped))
            return {MountedRun::Skipped, line.mid(skipped.size())};
        if (line == passed)
            return {MountedRun::Passed, QString()};
    }
    // An exit code of 0 is not enough: with no line for this very function and row, nothing shows
    // that it ran.
    return {MountedRun::Failed,
            QStringLiteral("run again with its mounts, it did not run as %1:%2").arg(name, indented(output))};
}

ScratchMount::ScratchMount(qint64 bytes, const QString& at) : mountPoint(at), size(bytes)
{
    // This runs in the test program as well as in the child, before mount() tells them apart; the
    // folder is not removed afterwards.
    if (!QDir().mkpath(at)) {
        failure = QStringLiteral("cannot make the folder %1 to mount on").arg(at);
        return;
    }
    mount();
}

// mountPoint is initialised from dir, so dir must stay declared before it in the class.
ScratchMount::ScratchMount(qint64 bytes, Programs programs)
    : mountPoint(dir.path()), size(bytes), noExec(programs == Programs::Refused)
{
    if (!dir.isValid()) {
        failure = QStringLiteral("no temporary folder to mount on");
        return;
    }
    mount();
}

void ScratchMount::mount()
{
    if (!rerunChild) {
        failure = QStringLiteral("only the child that runs the test function again mounts");
        return;
    }
    if (namespaceFailure[0] != '\0') {
        failure = QStringLiteral("cannot mount a tmpfs here (%1)").arg(QString::fromLocal8Bit(namespaceFailure));
        return;
    }
    if (!mountHere(0)) {
        failure = QStringLiteral("cannot mount a tmpfs here (mount: %1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // Set only here; the destructor, fill, release and setReadOnly do nothing to the folder
    // without it.
    mounted = true;
}

ScratchMount::~ScratchMount()
{
    // Detaching works even while files on the mount are open. It comes before dir is destroyed, as
    // a folder still mounted on could not be removed.
    if (mounted)
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
}

bool ScratchMount::fill(qint64 leaveBytes)
{
    if (!mounted)
        return false;
    const QByteArray filler = QFile::encodeName(mountPoint + QStringLiteral("/filler"));
    // Appending without truncating lets a second fill carry on from the end of an existing filler.
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Large blocks first, then single bytes, to the very last one.
    static const char block[65536] = {};
    bool full = false;
    for (const size_t chunk : {sizeof block, size_t(1)}) {
        for (;;) {
            const ssize_t n = ::write(fd, block, chunk);
            if (n > 0)
                continue;
            // The one-byte pass sets this last, so it decides: true only if even a single byte was
            // refused for lack of space. Any other error makes fill return false.
            full = n < 0 && errno == ENOSPC;
            break;
        }
    }
    bool ok = full;
    if (ok && leaveBytes > 0) {
        const qint64 page = ::sysconf(_SC_PAGESIZE);
        // With pages of 4096 bytes, leaving 1 byte gives back 4096 and leaving 5000 gives back
        // 8192.
        const qint64 back = (leaveBytes + page - 1) / page * page;
        const off_t length = ::lseek(fd, 0, SEEK_END);
        // A filler shorter than the space to give back is left as it is, and the call fails.
        ok = length >= back && ::ftruncate(fd, length - back) == 0;
    }
    // close comes first in the condition, so the descriptor is closed whatever ok says.
    return ::close(fd) == 0 && ok;
}

bool ScratchMount::release()
{
    // Also false when there is no filler to remove.
    return mounted && QFile::remove(mountPoint + QStringLiteral("/filler"));
}

bool ScratchMount::setReadOnly(bool readOnly)
{
    return mounted && mountHere(MS_REMOUNT | (readOnly ? MS_RDONLY : 0));
}

bool ScratchMount::mountHere(unsigned long flags)
{
    // A remount sets the options anew, so the size and the fixed flags go with each call; leaving
    // out noexec, for one, would let programs run again after setReadOnly. For 1 << 20 bytes the
    // text is "size=1048576,mode=0755".
    const QByteArray options = "size=" + QByteArray::number(size) + ",mode=0755";
    return ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs",
                   flags | MS_NOSUID | MS_NODEV | (noExec ? MS_NOEXEC : 0), options.constData())
        == 0;
}

void addUnwritableRows(bool withLeftLock)
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("reason");
    if (withLeftLock)
        QTest::addColumn<bool>("leftLock");
    // These are the system's English texts for ENOSPC and EROFS.
    const QString full = QStringLiteral("No space left on device");
    const QString readOnly = QStringLiteral("Read-only file system");
    if (!withLeftLock) {
        QTest::newRow("full") << true << full;
        QTest::newRow("read-only") << false << readOnly;
        return;
    }
    // Each row must give one value per column, in the order the columns were added, hence separate
    // rows with the third value.
    QTest::newRow("full") << true << full << false;
    QTest::newRow("read-only") << false << readOnly << false;
    QTest::newRow("read-only, lock of a launcher that is gone") << false << readOnly << true;
}

} // namespace testsupport
