#include "core/jsonfile.h"

#include "core/processes.h"
#include "core/systemerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

#include <unistd.h>

namespace qvrl {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Numbers the saves of this process, so that two threads saving one file at
// once never share a temporary.
std::atomic<quint64> saveCounter{0};

// A save writes "<file>.<process id>-<n>.saving" and renames it over the file.
// Removes those of saves whose process is gone (killed before the rename), so
// that none survives the next save of the file; a save still running in
// another process keeps its own.
void removeKilledSaves(const QString& target)
{
    const QFileInfo info(target);
    const QRegularExpression saving(QStringLiteral("^%1\\.([0-9]+)-[0-9]+\\.saving$")
                                        .arg(QRegularExpression::escape(info.fileName())));
    removeLeftoversOfEndedProcesses(info.absolutePath(), saving);
}

} // namespace

std::optional<QJsonObject> readJsonObject(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("%1 : %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    if (file.size() > kMaxJsonFileBytes) {
        setError(error, QStringLiteral("%1 : fichier trop grand").arg(path));
        return std::nullopt;
    }
    // The size above is 0 for a device or a pipe: the limit also holds while reading.
    QByteArray data;
    data.reserve(file.size());
    char block[65536];
    for (;;) {
        const qint64 got = file.read(block, sizeof block);
        if (got < 0) {
            setError(error, QStringLiteral("%1 : %2").arg(path, file.errorString()));
            return std::nullopt;
        }
        if (got == 0)
            break;
        if (data.size() + got > kMaxJsonFileBytes) {
            setError(error, QStringLiteral("%1 : fichier trop grand").arg(path));
            return std::nullopt;
        }
        data.append(block, got);
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        setError(error, QStringLiteral("%1 : JSON invalide (%2)").arg(path, parseError.errorString()));
        return std::nullopt;
    }
    if (!doc.isObject()) {
        // The parser is content with any document; ours must be an object.
        setError(error, QStringLiteral("%1 : JSON invalide (le document n'est pas un objet)").arg(path));
        return std::nullopt;
    }
    return doc.object();
}

FileSave saveThroughTemporary(const QString& path, const QByteArray& bytes, QString* reason)
{
    // A link is followed: the file it points to is the one replaced.
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.symLinkTarget() : path;
    removeKilledSaves(target);
    const QString temporary = target
        + QStringLiteral(".%1-%2.saving").arg(QCoreApplication::applicationPid()).arg(saveCounter.fetch_add(1));
    // Unbuffered, so that each write below reaches the system at once.
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        setError(reason, file.errorString());
        return FileSave::NotOpened;
    }
    if (QFileInfo::exists(target))
        file.setPermissions(QFile::permissions(target));
    // A short write (a disk that fills in the middle, a file-size limit) sets no
    // error on the device, and the rename would then put a truncated file in
    // place: the rest is written again until all is there or a write fails,
    // which gives the system's reason; the bytes are on disk before the rename.
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += n;
    }
    bool written = done == bytes.size() && file.error() == QFileDevice::NoError;
    QString why = file.errorString();
    if (written && ::fsync(file.handle()) != 0) {
        why = systemReason(errno);
        written = false;
    }
    file.close();
    if (written && std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        why = systemReason(errno);
        written = false;
    }
    if (written)
        return FileSave::Saved;
    setError(reason, why);
    QFile::remove(temporary);
    return FileSave::NotWritten;
}

bool writeJsonObject(const QString& path, const QJsonObject& object, QString* error)
{
    QString reason;
    switch (saveThroughTemporary(path, QJsonDocument(object).toJson(QJsonDocument::Indented), &reason)) {
    case FileSave::Saved:
        return true;
    case FileSave::NotOpened:
        setError(error, QStringLiteral("%1 : %2").arg(path, reason));
        return false;
    case FileSave::NotWritten:
        break;
    }
    setError(error, QStringLiteral("%1 : écriture impossible (%2)").arg(path, reason));
    return false;
}

int jsonToInt32(const QJsonValue& value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < double(std::numeric_limits<int>::min())
        || d > double(std::numeric_limits<int>::max()))
        return fallback;
    return int(d);
}

} // namespace qvrl
