#include "core/jsonfile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

#include <cmath>
#include <limits>

namespace qvrl {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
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

bool writeJsonObject(const QString& path, const QJsonObject& object, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("%1 : %2").arg(path, file.errorString()));
        return false;
    }
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // A short write (a full disk, a file-size limit) is not always reported as an
    // error by the device, and commit() would then put a truncated file in place:
    // every byte count is checked and the buffer flushed before committing.
    const bool written = file.write(text) == text.size() && file.flush() && file.error() == QFileDevice::NoError;
    if (written && file.commit())
        return true;
    setError(error, QStringLiteral("%1 : écriture impossible (%2)").arg(path, file.errorString()));
    file.cancelWriting();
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
