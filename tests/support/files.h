#pragma once
// Whole-file reads and writes for tests that check bytes on disk, and changes
// made to a file from outside.
//
//     testsupport::writeFile(root + "/Library/settings.json", "not json");
//     const QString iso = testsupport::writeFileIn(dir, "disc.iso", bytes);
//     QCOMPARE(testsupport::readFile(iso), bytes);
//     QVERIFY(testsupport::changeStatus(iso, [&] { return ::chmod(native, 0664) == 0; }));

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QtGlobal>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>

#include <sys/stat.h>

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

// Writes bytes over the file's own from offset, in place (the same file, no
// rename), as a program patching it would; false when it cannot.
inline bool overwriteAt(const QString& path, qint64 offset, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.seek(offset) && f.write(bytes) == bytes.size() && f.flush();
}

// Puts bytes at path as a copy tool would: a new file beside it, renamed over
// whatever the path named.
inline bool replaceByRename(const QString& path, const QByteArray& bytes)
{
    const QString fresh = path + QStringLiteral(".copie");
    return writeFile(fresh, bytes) && ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0;
}

// Sets the file's modification time an hour (or `seconds`) back, as for a
// file written long ago: any write from now on changes it, however close it
// follows.
inline bool backdate(const QString& path, int seconds = 3600)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite)
           && f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds), QFileDevice::FileModificationTime);
}

// Runs change (a change of mode, bytes written with their times set back) on
// the file at path, again after a millisecond while the file's status change
// time has not moved (a clock as coarse as the system's tick may not show the
// first at once), for a second at most: true once it moved, every change
// having succeeded.
inline bool changeStatus(const QString& path, const std::function<bool()>& change)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat before;
    if (::stat(native.constData(), &before) != 0)
        return false;
    for (int tries = 0; tries < 1000; ++tries) {
        if (tries > 0)
            QThread::msleep(1);
        struct stat now;
        if (!change() || ::stat(native.constData(), &now) != 0)
            return false;
        if (now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
            return true;
    }
    return false;
}

// Every entry of a folder (hidden ones too), by name.
inline QStringList entryNames(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Every file and folder below root (hidden ones too), by path relative to
// it, sorted.
inline QStringList treeBelow(const QString& root)
{
    QStringList names;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(root).relativeFilePath(it.next());
    names.sort();
    return names;
}

// Removes root and everything below it, whatever the modes of its folders
// (an extraction tool leaves folders of mode 555, which nothing can be
// removed from) and whatever bytes the names hold (QDir's removal loses a
// name that is not UTF-8). Nothing there is success; false, with the
// system's reason in error, when anything stays. Links are removed, never
// followed.
inline bool removeTree(const QString& root, QString* error = nullptr)
{
    namespace fs = std::filesystem;
    const fs::path top(QFile::encodeName(root).toStdString());
    std::error_code ignored;
    if (fs::symlink_status(top, ignored).type() == fs::file_type::directory) {
        fs::permissions(top, fs::perms::owner_all, fs::perm_options::add, ignored);
        std::error_code walk;
        // Each folder is opened to its owner before the walk goes into it.
        for (fs::recursive_directory_iterator it(top, walk), end; !walk && it != end; it.increment(walk)) {
            if (it->symlink_status(ignored).type() == fs::file_type::directory)
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    std::error_code removal;
    fs::remove_all(top, removal);
    if (!removal)
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(root, QString::fromLocal8Bit(removal.message().c_str()));
    return false;
}

} // namespace testsupport
