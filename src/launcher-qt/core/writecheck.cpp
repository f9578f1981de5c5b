#include "core/writecheck.h"

#include "core/processes.h"
#include "core/systemerror.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace qvrl {

namespace {

std::atomic<quint64> checkCounter{0};

} // namespace

bool canWriteIn(const QString& folder, QString* reason)
{
    const QString path = folder
        + QStringLiteral("/.write-check-%1-%2").arg(QCoreApplication::applicationPid()).arg(checkCounter.fetch_add(1));
    const QByteArray native = QFile::encodeName(path);
    int failure = 0;
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        failure = errno;
    } else {
        // As many bytes as a lock file holds: a full disk takes the name but
        // not its first block. A short write is tried again for the rest,
        // which gives the reason.
        static const char bytes[128] = {};
        std::size_t done = 0;
        while (done < sizeof bytes && failure == 0) {
            const ssize_t n = ::write(fd, bytes + done, sizeof bytes - done);
            if (n > 0)
                done += std::size_t(n);
            else if (n == 0)
                failure = EIO;
            else if (errno != EINTR)
                failure = errno;
        }
        if (::close(fd) != 0 && failure == 0)
            failure = errno;
        ::unlink(native.constData());
    }
    if (failure == 0)
        return true;
    if (reason)
        *reason = systemReason(failure);
    return false;
}

bool lockHeldElsewhere(const QLockFile& lock, QString* reason)
{
    if (lock.error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString application;
        // A file that another launcher is still writing reads as no lock at
        // all: it is held.
        if (!lock.getLockInfo(&pid, &host, &application))
            return true;
        if (!host.isEmpty() && host != QSysInfo::machineHostName())
            return true;
        if (processRunning(pid))
            return true;
        // Left by a launcher that is gone, and not taken over: its folder
        // does not let it be removed.
    }
    QString why;
    if (canWriteIn(QFileInfo(lock.fileName()).absolutePath(), &why))
        why = QStringLiteral("impossible de créer %1").arg(lock.fileName());
    if (reason)
        *reason = why;
    return false;
}

bool removeNamelessLock(const QLockFile& lock)
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock.error() != QLockFile::LockFailedError || lock.getLockInfo(&pid, &host, &application))
        return false;
    const QByteArray native = QFile::encodeName(lock.fileName());
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat opened {};
    struct stat named {};
    timespec now {};
    // Held while it is looked at, so that no launcher takes it meanwhile; a
    // launcher that holds it, even before it wrote a word, keeps it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0
        && ::clock_gettime(CLOCK_REALTIME, &now) == 0) {
        const qint64 ageMs = (qint64(now.tv_sec) - qint64(opened.st_mtim.tv_sec)) * 1000
            + (qint64(now.tv_nsec) - qint64(opened.st_mtim.tv_nsec)) / 1000000;
        // Still the file of that name, and still without a name in it.
        if (qAbs(ageMs) > kNamelessLockGraceMs && ::stat(native.constData(), &named) == 0
            && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino
            && !lock.getLockInfo(&pid, &host, &application))
            removed = ::unlink(native.constData()) == 0;
    }
    ::close(fd);
    return removed;
}

QString unwritableDataFolderText(const QString& dataRoot, const QString& reason)
{
    return QStringLiteral("Impossible d'écrire dans le dossier de données %1 (%2)").arg(dataRoot, reason);
}

} // namespace qvrl
