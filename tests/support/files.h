#pragma once
// Whole-file reads and writes for tests that check bytes on disk.
//
//     testsupport::writeFile(root + "/Library/settings.json", "not json");
//     const QString iso = testsupport::writeFileIn(dir, "disc.iso", bytes);
//     QCOMPARE(testsupport::readFile(iso), bytes);

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

namespace testsupport {

// Replaces the file with bytes, making its missing parent folders first; false
// when it cannot be written.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Writes dir/name and gives its path; a test that cannot even write its input
// stops at once.
inline QString writeFileIn(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    if (!writeFile(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The file's bytes, or an empty array when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry of a folder (hidden ones too), by name.
inline QStringList entryNames(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace testsupport
