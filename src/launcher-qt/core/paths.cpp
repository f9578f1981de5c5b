/*
 * Composes the launcher's paths as plain strings and creates the basic folders. dataRoot() picks
 * and cleans the root from the environment; callers pass that root, or a workspace folder, to
 * helpers that append a suffix. Nested locations go through their parent's helper, so changing one
 * folder moves what is built on it. Only ensureDataDirs() creates anything; a returned path says
 * nothing about whether the file exists.
 */
#include "core/paths.h"

#include "core/fileops.h"

#include <QDir>
#include <QFileInfo>

namespace qvrl::paths {

namespace {

// Works on the text alone: "/a//b/../c/" becomes "/a/c", and a relative path stays relative.
QString cleaned(const QString& path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

// The per-user folder that holds application data. The variable keeps its
// historical name; without it the same sub-folder of the home folder is used.
QString userDataBase()
{
    // A variable that is set but empty counts as missing; otherwise the data folder would end up
    // directly under "/".
    const QString appData = qEnvironmentVariable("APPDATA");
    if (!appData.isEmpty())
        return appData;
    return QDir::homePath() + QStringLiteral("/AppData/Roaming");
}

} // namespace

QString dataRoot()
{
    // The override is the root itself, with no application folder added: "/srv/data/" gives
    // "/srv/data".
    const QString overridden = qEnvironmentVariable("QVR_LAUNCHER_DATA");
    if (!overridden.isEmpty())
        return cleaned(overridden);
    // Cleaning follows the join, so a base ending in a slash leaves no double slash inside the
    // root. With no variable set and the home folder /home/u, the result is
    // /home/u/AppData/Roaming/qvr-tessarok-recomp.
    return cleaned(userDataBase() + QStringLiteral("/qvr-tessarok-recomp"));
}

// These helpers bring their own leading slash, so the root should come without a trailing one, as
// dataRoot() normally returns it. An empty root would give "/Library", an absolute path.
QString libraryDir(const QString& root) { return root + QStringLiteral("/Library"); }
QString libraryIndexPath(const QString& root) { return root + QStringLiteral("/Library/library.json"); }
QString gamesDir(const QString& root) { return root + QStringLiteral("/Library/Games"); }
QString coversDir(const QString& root) { return root + QStringLiteral("/Library/covers"); }
QString cacheDir(const QString& root) { return root + QStringLiteral("/Library/Cache"); }
QString backupsDir(const QString& root) { return root + QStringLiteral("/Library/Backups"); }
QString temporaryDir(const QString& root) { return root + QStringLiteral("/Library/Temporary"); }
QString logsDir(const QString& root) { return root + QStringLiteral("/Library/logs"); }
QString settingsPath(const QString& root) { return root + QStringLiteral("/Library/settings.json"); }
QString settingsLockPath(const QString& settingsFile)
{
    // Going through the absolute path gives even a bare file name a folder, taken from the working
    // directory. For /d/Library/settings.json the lock is /d/Library/.settings.lock.
    return QFileInfo(settingsFile).absolutePath() + QStringLiteral("/.settings.lock");
}
QString buildLockPath(const QString& root) { return root + QStringLiteral("/Library/.build.lock"); }
QString userStylePath(const QString& root) { return root + QStringLiteral("/Library/theme/user.qss"); }
QString digestCachePath(const QString& root) { return cacheDir(root) + QStringLiteral("/sha256.json"); }
QString compilerCacheDir(const QString& root) { return cacheDir(root) + QStringLiteral("/zig"); }

QString saveDir(const QString& root) { return root + QStringLiteral("/save"); }
QString configDir(const QString& root) { return root + QStringLiteral("/config"); }
// The name comes from displayIniName(), so this file and those named through the same function
// elsewhere stay in step.
QString sharedDisplayIniPath(const QString& root) { return root + QLatin1Char('/') + displayIniName(); }
QString lastFramePath(const QString& root) { return root + QLatin1Char('/') + lastFrameName(); }
QString launcherIniPath(const QString& root) { return root + QStringLiteral("/launcher.ini"); }
QString modsDir(const QString& root) { return root + QStringLiteral("/mods"); }
QString modsStatePath(const QString& root) { return root + QStringLiteral("/mods.ini"); }
QString modsLockPath(const QString& root) { return root + QStringLiteral("/.mods.lock"); }
QString texturesDir(const QString& root) { return root + QStringLiteral("/textures"); }
QString gamepadMappingsPath(const QString& dir) { return dir + QStringLiteral("/gamecontrollerdb.txt"); }

// Bare names without a separator: the caller adds the slash, as sharedDisplayIniPath() does.
QString imageFileName() { return QStringLiteral("image.bin"); }
QString recompReportName() { return QStringLiteral("recomp.json"); }
QString lastFrameName() { return QStringLiteral("last.ppm"); }
QString displayIniName() { return QStringLiteral("display.ini"); }
QString versionStampName() { return QStringLiteral("version.json"); }
QString textureUsageName() { return QStringLiteral("texture-usage.txt"); }

QString workspaceManifestPath(const QString& ws) { return ws + QStringLiteral("/manifest.json"); }
QString metadataPath(const QString& ws) { return ws + QStringLiteral("/metadata.json"); }
QString extractedDir(const QString& ws) { return ws + QStringLiteral("/extracted"); }
QString extractedFilesDir(const QString& ws) { return extractedDir(ws) + QStringLiteral("/files"); }
// Not the same file as workspaceManifestPath(), although both are called manifest.json. This one
// and the journal lie beside files/, so a walk through the extracted files does not meet them.
QString extractionManifestPath(const QString& ws) { return extractedDir(ws) + QStringLiteral("/manifest.json"); }
QString extractionJournalPath(const QString& ws) { return extractedDir(ws) + QStringLiteral("/.journal"); }
QString sourceDir(const QString& ws) { return ws + QStringLiteral("/source"); }
QString buildDir(const QString& ws) { return ws + QStringLiteral("/build"); }
QString objectsDir(const QString& ws) { return buildDir(ws) + QStringLiteral("/obj"); }
QString unitsPath(const QString& ws) { return buildDir(ws) + QStringLiteral("/units.json"); }
QString buildRecordPath(const QString& ws) { return buildDir(ws) + QStringLiteral("/build.json"); }
QString compilerTempDir(const QString& ws) { return buildDir(ws) + QStringLiteral("/tmp"); }
QString reportsDir(const QString& ws) { return ws + QStringLiteral("/reports"); }
QString filesystemReportPath(const QString& ws) { return reportsDir(ws) + QStringLiteral("/filesystem.json"); }
QString analysisReportPath(const QString& ws) { return reportsDir(ws) + QStringLiteral("/analysis.json"); }
QString unknownFormatsPath(const QString& ws) { return reportsDir(ws) + QStringLiteral("/unknown_formats.json"); }
// Separate from logsDir(), which belongs to the whole data root.
QString workspaceLogsDir(const QString& ws) { return ws + QStringLiteral("/logs"); }
QString decompileLogPath(const QString& ws) { return workspaceLogsDir(ws) + QStringLiteral("/decompile.log"); }
QString buildLogPath(const QString& ws) { return workspaceLogsDir(ws) + QStringLiteral("/build.log"); }
QString gameLogPath(const QString& ws) { return workspaceLogsDir(ws) + QStringLiteral("/game.log"); }

bool ensureDataDirs(const QString& root, QString* error)
{
    // Only folders under Library are listed; save, config, mods, textures and theme are not
    // created here, nor is any workspace.
    const QString dirs[] = {gamesDir(root),  coversDir(root),    cacheDir(root),
                            backupsDir(root), temporaryDir(root), logsDir(root)};
    for (const QString& dir : dirs) {
        QString reason;
        if (!makePath(dir, &reason)) {
            // The text is written on failure only, so a caller's string keeps its old content on
            // success. Folders made before the failure stay in place.
            if (error)
                *error = QStringLiteral("impossible de créer le dossier %1 (%2)").arg(dir, reason);
            return false;
        }
    }
    return true;
}

} // namespace qvrl::paths
