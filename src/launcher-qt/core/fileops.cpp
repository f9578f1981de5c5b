/*
 * Makes folders, copies, renames, removes and compares files, mostly on bare POSIX calls so that
 * the exact errno of a failed step is at hand. makePath, copyFile and renameNoReplace turn that
 * errno into text through failWith, while writeAll returns the number itself for its caller to
 * pass on. Names go through QFile::encodeName before they reach the system.
 */
#include "core/fileops.h"

#include "core/systemerror.h"
#include "mods/runtime/placefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvrl {

namespace {

// Returns false in every case, so that a caller can report and leave in one statement.
bool failWith(int error, QString* reason)
{
    if (reason)
        *reason = systemReason(error);
    return false;
}

} // namespace

int writeAll(int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        // After a short write of 4 bytes out of 10, the next turn starts at byte 4 with 6 left.
        bytes += n;
        size -= std::size_t(n);
    }
    return 0;
}

bool makePath(const QString& folder, QString* reason)
{
    // Cleaning drops doubled and trailing slashes, so that each '/' left ends exactly one
    // component.
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    if (path.isEmpty())
        return failWith(ENOENT, reason);
    // From the top down: a folder already there is passed over, and the first
    // one that cannot be made gives its own reason (a read-only volume, a
    // file in the way, a folder that may not be written).
    for (qsizetype end = path.indexOf('/', 1);; end = path.indexOf('/', end + 1)) {
        // The search starts at 1 to pass over the root's slash: "/a/b" makes "/a", then "/a/b".
        const QByteArray part = end < 0 ? path : path.left(end);
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
            return failWith(errno, reason);
        if (end < 0)
            break;
    }
    struct stat st;
    // EEXIST is also what mkdir gives for a plain file, so the last component still has to prove a
    // folder.
    if (::stat(path.constData(), &st) != 0)
        return failWith(errno, reason);
    return S_ISDIR(st.st_mode) || failWith(ENOTDIR, reason);
}

bool copyFile(const QString& from, const QString& to, QString* reason)
{
    const QByteArray target = QFile::encodeName(to);
    // Without waiting: a FIFO in the way would wait for a writer.
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0)
        return failWith(errno, reason);
    struct stat st;
    // Checked on the open descriptor, so the file tested is the one read.
    int error = ::fstat(in, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    int out = -1;
    if (error == 0) {
        // O_EXCL refuses anything already there, even a dangling link. The copy stays private to
        // its owner until fchmod gives it the source's bits, which the umask does not reduce.
        out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0)
            error = errno;
    }
    if (error == 0) {
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = errno;
            if (n <= 0)
                break;
            error = writeAll(out, buffer.data(), std::size_t(n));
            if (error != 0)
                break;
        }
    }
    if (error == 0 && ::fchmod(out, st.st_mode & 0777) != 0)
        error = errno;
    // A delayed write error shows at the close.
    if (out >= 0 && ::close(out) != 0 && error == 0)
        error = errno;
    ::close(in);
    if (error == 0)
        return true;
    // Only a file this call created is removed; when the exclusive open failed, what is there
    // belongs to someone else.
    if (out >= 0)
        ::unlink(target.constData());
    return failWith(error, reason);
}

bool renameNoReplace(const QString& from, const QString& to, QString* reason)
{
    if (place_file_no_replace(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return failWith(errno, reason);
}

void removeTree(const QString& path)
{
    const QFileInfo info(path);
    // isDir follows links, so a link to a folder has to be told apart here.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else if (info.exists() || info.isSymLink())
        QFile::remove(path);
}

bool sameBytes(const QString& a, const QString& b)
{
    const QFileInfo infoA(a);
    const QFileInfo infoB(b);
    if (!infoA.isFile() || !infoB.isFile() || infoA.size() != infoB.size())
        return false;
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return false;
    for (;;) {
        const QByteArray x = first.read(65536);
        const QByteArray y = second.read(65536);
        if (x != y)
            return false;
        // An empty read means the end or a failure; the error states tell which.
        if (x.isEmpty())
            return first.error() == QFileDevice::NoError && second.error() == QFileDevice::NoError;
    }
}

} // namespace qvrl
