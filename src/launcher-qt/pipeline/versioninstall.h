#pragma once
// An installed game version: a folder of the data root, named by the catalogue,
// that holds a copy of a project's rebuilt files, with a save folder and a
// display-settings folder of its own. The game runs from there instead of from
// the workspace, so that every dump of the same version shares saves and
// settings.

#include "core/project.h"

#include <QList>
#include <QString>

namespace qvrl {

// The three folders of one version; all empty when the catalogue folder is not
// a valid version folder.
struct VersionPaths {
    QString dir;       // <data>/<folder>: the installed files
    QString saveDir;   // <data>/save/<folder>: the memory cards
    QString configDir; // <data>/config/<folder>: display.ini
};

struct VersionInstallResult {
    bool ok = false;
    qint32 copied = 0; // files copied by this call
    QString error;     // French, only when ok is false
};

// One file the game runner needs, copied from the workspace into the version.
struct InstallFile {
    QString sourcePath;
    QString fileName;
};

VersionPaths versionPaths(const QString& dataRoot, const QString& folder);

// configDir + "/display.ini".
QString displayIniPath(const VersionPaths& paths);

// The game library, the translated image and the translation report of a
// workspace, in the order they are installed.
QList<InstallFile> installFiles(const QString& workspace);

// Copies every file of installFiles that differs (size or modification time)
// from its installed copy, through a ".part" sibling renamed over the target,
// so an installed file is never missing or half-written; each copy keeps its
// source's modification time. Then stamps versionDir/version.json with the
// project, unless nothing was copied and it already names this project.
// A failure keeps what was installed before it.
VersionInstallResult installVersion(const Project& project, const QString& versionDir);

// Creates the version's save and configuration folders. With legacyData, also
// gives the version the shared saves (only while its save folder holds no
// file) and the shared display.ini (only while it has none of its own).
// Returns the number of files copied, or -1 with a French reason in *error.
qint32 copyVersionUserData(const QString& dataRoot, const VersionPaths& paths, bool legacyData,
                           QString* error = nullptr);

} // namespace qvrl
