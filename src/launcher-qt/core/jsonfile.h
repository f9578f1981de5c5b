#pragma once
// Every JSON file of the launcher's own side goes through these two functions:
// read whole (64 MiB at most), written at once through a temporary renamed over
// the file so that a file is never left half-written, with one French error
// form that names the path.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace qvrl {

// Largest JSON file that is read at all.
inline constexpr qint64 kMaxJsonFileBytes = 64 * 1024 * 1024;

// The top-level object of the file, or nothing with error filled (when not null):
// "%1 : %2" (open error), "%1 : fichier trop grand", "%1 : JSON invalide (%2)".
std::optional<QJsonObject> readJsonObject(const QString& path, QString* error = nullptr);

// Replaces the file with the indented document (keys in sorted order), through
// "<file>.<process id>-<n>.saving" beside it (a link is followed: its target is
// replaced). On failure the previous file is intact and no temporary file
// remains; the temporaries of earlier saves of the file whose process was
// killed are removed first. error gets "%1 : %2" (cannot open) or
// "%1 : écriture impossible (%2)".
bool writeJsonObject(const QString& path, const QJsonObject& object, QString* error = nullptr);

// How saveThroughTemporary ended.
enum class FileSave { Saved, NotOpened, NotWritten };

// The save behind writeJsonObject, for any file both launchers may rewrite:
// bytes go to "<file>.<process id>-<n>.saving" beside it, are synced and
// renamed over the file (a link is followed: its target is replaced). On
// failure the previous file is intact, no temporary remains and *reason (when
// not null) holds the system's reason; the temporaries of earlier saves whose
// process is gone are removed first.
FileSave saveThroughTemporary(const QString& path, const QByteArray& bytes, QString* reason = nullptr);

// A JSON value as a 32-bit integer: only a whole number that fits counts
// (8 and 8.0 do; 8.5, "8", true and 3e10 do not), anything else gives fallback.
int jsonToInt32(const QJsonValue& value, int fallback);

} // namespace qvrl
