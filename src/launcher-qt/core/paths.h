#pragma once
// Where the launcher keeps its files. Every fixed location under the data root
// and in a project's workspace is spelled here and nowhere else.

#include <QString>

namespace qvrl::paths {

// The data root: QVR_LAUNCHER_DATA (cleaned) when set and not empty, else the
// per-user application data folder + "/qvr-tessarok-recomp". Reads the
// environment on every call.
QString dataRoot();

// Each is the root followed by a fixed suffix; nothing is cleaned or converted.
QString libraryDir(const QString& root);       // root/Library
QString libraryIndexPath(const QString& root); // root/Library/library.json
QString gamesDir(const QString& root);         // root/Library/Games
QString coversDir(const QString& root);        // root/Library/covers
QString cacheDir(const QString& root);         // root/Library/Cache
QString backupsDir(const QString& root);       // root/Library/Backups
QString temporaryDir(const QString& root);     // root/Library/Temporary
QString logsDir(const QString& root);          // root/Library/logs
QString settingsPath(const QString& root);     // root/Library/settings.json
// Beside a settings file: <its folder>/.settings.lock (held around each save).
QString settingsLockPath(const QString& settingsFile);
QString buildLockPath(const QString& root);    // root/Library/.build.lock
QString userStylePath(const QString& root);    // root/Library/theme/user.qss
QString digestCachePath(const QString& root);  // root/Library/Cache/sha256.json
QString compilerCacheDir(const QString& root); // root/Library/Cache/zig

// Shared with the game runner, directly under the data root; each is the root
// followed by a fixed suffix, as above.
QString saveDir(const QString& root);              // root/save (and save/<version>)
QString configDir(const QString& root);            // root/config (config/<version>)
QString sharedDisplayIniPath(const QString& root); // root/display.ini
QString lastFramePath(const QString& root);        // root/last.ppm
QString launcherIniPath(const QString& root);      // root/launcher.ini
QString modsDir(const QString& root);              // root/mods
QString modsStatePath(const QString& root);        // root/mods.ini
QString modsLockPath(const QString& root);         // root/.mods.lock (held around each change of mods.ini)
QString texturesDir(const QString& root);          // root/textures

// dir + "/gamecontrollerdb.txt": the data root's own mappings, and those
// shipped in the tools' bin folder.
QString gamepadMappingsPath(const QString& dir);

// The names of the files the translator makes, kept in a workspace's source/
// and installed in each game-version folder, and of the rest of that folder.
QString imageFileName();       // "image.bin"
QString recompReportName();    // "recomp.json"
QString lastFrameName();       // "last.ppm"
QString displayIniName();      // "display.ini"
QString versionStampName();    // "version.json"
QString textureUsageName();    // "texture-usage.txt"

// A project's workspace (Library/Games/<id>): each is the workspace followed by
// a fixed suffix, with nothing cleaned or converted.
QString workspaceManifestPath(const QString& workspace); // ws/manifest.json (steps done)
QString metadataPath(const QString& workspace);          // ws/metadata.json (the project)
QString extractedDir(const QString& workspace);          // ws/extracted
QString extractedFilesDir(const QString& workspace);     // ws/extracted/files
QString extractionManifestPath(const QString& workspace); // ws/extracted/manifest.json
QString extractionJournalPath(const QString& workspace); // ws/extracted/.journal
QString sourceDir(const QString& workspace);             // ws/source
QString buildDir(const QString& workspace);              // ws/build
QString objectsDir(const QString& workspace);            // ws/build/obj
QString unitsPath(const QString& workspace);             // ws/build/units.json
QString buildRecordPath(const QString& workspace);       // ws/build/build.json
QString compilerTempDir(const QString& workspace);       // ws/build/tmp (TMPDIR of compilers and linker)
QString reportsDir(const QString& workspace);            // ws/reports
QString filesystemReportPath(const QString& workspace);  // ws/reports/filesystem.json
QString analysisReportPath(const QString& workspace);    // ws/reports/analysis.json
QString unknownFormatsPath(const QString& workspace);    // ws/reports/unknown_formats.json
QString workspaceLogsDir(const QString& workspace);      // ws/logs
QString decompileLogPath(const QString& workspace);      // ws/logs/decompile.log
QString buildLogPath(const QString& workspace);          // ws/logs/build.log
QString gameLogPath(const QString& workspace);           // ws/logs/game.log

// Creates Games, covers, Cache, Backups, Temporary and logs (with their
// parents) in that order, stopping at the first failure, which is reported as
// "impossible de créer le dossier %1 (%2)" with the system's reason.
bool ensureDataDirs(const QString& root, QString* error = nullptr);

} // namespace qvrl::paths
