#pragma once
// Where the launcher keeps its files. Every fixed location under the data root
// is spelled here and nowhere else.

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
QString buildLockPath(const QString& root);    // root/Library/.build.lock

// Creates Games, covers, Cache, Backups, Temporary and logs (with their
// parents) in that order, stopping at the first failure, which is reported as
// "impossible de créer le dossier %1".
bool ensureDataDirs(const QString& root, QString* error = nullptr);

} // namespace qvrl::paths
