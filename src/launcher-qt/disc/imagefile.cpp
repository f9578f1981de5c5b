#include "disc/imagefile.h"

#include "core/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvrl {

namespace {

FileIdentity identityOf(const struct stat& st)
{
    FileIdentity id;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.size = qint64(st.st_size);
    id.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
    id.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + qint64(st.st_ctim.tv_nsec);
    return id;
}

QString permissionsText()
{
    return QStringLiteral("permissions insuffisantes");
}

// The first folder above path, from the root down, that this process may not
// go through; empty when every one lets it.
QString blockingFolder(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (qsizetype slash = absolute.indexOf(QLatin1Char('/'), 1); slash > 0;
         slash = absolute.indexOf(QLatin1Char('/'), slash + 1)) {
        const QString folder = absolute.left(slash);
        if (::access(QFile::encodeName(folder).constData(), X_OK) != 0 && (errno == EACCES || errno == EPERM))
            return folder;
    }
    return QString();
}

} // namespace

std::optional<FileIdentity> fileIdentity(const QString& path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

std::optional<FileIdentity> fileIdentity(int descriptor)
{
    struct stat st;
    if (descriptor < 0 || ::fstat(descriptor, &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

FileAccess fileAccess(const QString& path, AccessProbe probe)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (native.isEmpty() || ::stat(native.constData(), &st) != 0) {
        const int error = native.isEmpty() ? ENOENT : errno;
        if (error == ENOENT || error == ENOTDIR)
            return {FileAccess::Missing, QString()};
        if (error != EACCES && error != EPERM)
            return {FileAccess::Refused, systemReason(error)};
        // The file's status cannot even be asked for: a folder above keeps it out of reach.
        const QString folder = blockingFolder(path);
        return {FileAccess::Refused,
                folder.isEmpty() ? permissionsText()
                                 : QStringLiteral("%1 : accès au dossier %2 non autorisé").arg(permissionsText(), folder)};
    }
    if (!S_ISREG(st.st_mode))
        return {FileAccess::Readable, QString()};
    // Not the mode bits alone, which do not tell (access lists, a root
    // without the right to read anything): the system is asked, with the
    // effective ids and rights a read would have.
    int error = 0;
    if (probe == AccessProbe::Permissions) {
        if (::faccessat(AT_FDCWD, native.constData(), R_OK, AT_EACCESS) != 0)
            error = errno;
    } else {
        const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            error = errno;
        else
            ::close(fd);
    }
    if (error == 0)
        return {FileAccess::Readable, QString()};
    if (error == EACCES || error == EPERM)
        return {FileAccess::Refused, QStringLiteral("%1 : lecture du fichier non autorisée").arg(permissionsText())};
    return {FileAccess::Refused, systemReason(error)};
}

QString unreadableFileText(const QString& reason)
{
    return QStringLiteral("Le fichier ne peut pas être lu (%1).").arg(reason);
}

QString unreadableIsoMessage(const QString& path, const QString& reason)
{
    return QStringLiteral("ISO illisible : %1\n").arg(path) + unreadableFileText(reason);
}

} // namespace qvrl
