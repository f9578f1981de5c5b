#include "core/paths.h"

#include <QDir>

namespace qvrl::paths {

namespace {

QString cleaned(const QString& path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

// The per-user folder that holds application data. The variable keeps its
// historical name; without it the same sub-folder of the home folder is used.
QString userDataBase()
{
    const QString appData = qEnvironmentVariable("APPDATA");
    if (!appData.isEmpty())
        return appData;
    return QDir::homePath() + QStringLiteral("/AppData/Roaming");
}

} // namespace

QString dataRoot()
{
    const QString overridden = qEnvironmentVariable("QVR_LAUNCHER_DATA");
    if (!overridden.isEmpty())
        return cleaned(overridden);
    return cleaned(userDataBase() + QStringLiteral("/qvr-tessarok-recomp"));
}

QString libraryDir(const QString& root) { return root + QStringLiteral("/Library"); }
QString libraryIndexPath(const QString& root) { return root + QStringLiteral("/Library/library.json"); }
QString gamesDir(const QString& root) { return root + QStringLiteral("/Library/Games"); }
QString coversDir(const QString& root) { return root + QStringLiteral("/Library/covers"); }
QString cacheDir(const QString& root) { return root + QStringLiteral("/Library/Cache"); }
QString backupsDir(const QString& root) { return root + QStringLiteral("/Library/Backups"); }
QString temporaryDir(const QString& root) { return root + QStringLiteral("/Library/Temporary"); }
QString logsDir(const QString& root) { return root + QStringLiteral("/Library/logs"); }
QString settingsPath(const QString& root) { return root + QStringLiteral("/Library/settings.json"); }
QString buildLockPath(const QString& root) { return root + QStringLiteral("/Library/.build.lock"); }

bool ensureDataDirs(const QString& root, QString* error)
{
    const QString dirs[] = {gamesDir(root),  coversDir(root),    cacheDir(root),
                            backupsDir(root), temporaryDir(root), logsDir(root)};
    for (const QString& dir : dirs) {
        if (!QDir().mkpath(dir)) {
            if (error)
                *error = QStringLiteral("impossible de créer le dossier %1").arg(dir);
            return false;
        }
    }
    return true;
}

} // namespace qvrl::paths
