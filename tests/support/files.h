#pragma once
// Whole-file reads and writes for tests that check bytes on disk.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace testsupport {

// Replaces the file with bytes; false when it cannot be written.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The file's bytes, or an empty array when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace testsupport
