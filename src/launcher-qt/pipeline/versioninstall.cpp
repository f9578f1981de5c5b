/*
 * Installs a project's rebuilt files into a version folder and gives that version its own saves
 * and display settings. versionPaths turns a folder name into three paths, left empty for an
 * invalid name, and the two functions that write to disk refuse such empty paths. installVersion
 * compares each file with its installed copy, replaces the outdated ones through a temporary
 * sibling and writes the stamp last. copyVersionUserData works separately and only fills what the
 * version lacks, so a player's existing data is not overwritten. Failures come back as text rather
 * than exceptions.
 */
#include "pipeline/versioninstall.h"

#include "core/catalogue.h"
#include "core/jsonfile.h"
#include "core/paths.h"
#include "core/toolset.h"
#include "pipeline/decompilepipeline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <cstdio>

namespace qvrl {

namespace {

// Moves from onto to, replacing an existing to in one step: there is no moment
// at which the installed file is missing. (QFile::rename refuses an existing
// target, hence the C library call.)
bool renameOver(const QString& from, const QString& to)
{
    // The encoded names are temporaries that live until the whole expression ends, so both
    // pointers stay valid during the call. Zero means success.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Present as a file, a folder or a link (even a dangling one).
bool pathExists(const QString& path)
{
    // exists() follows a link and is false when its target is gone, so isSymLink() is needed to
    // notice a dangling link that still occupies the name.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Compares size and modification time, not contents, which keeps a start with nothing to do quick.
// A file of the same size whose time differs by one millisecond counts as outdated. A missing
// target fails isFile() and is copied.
bool isUpToDate(const QFileInfo& source, const QString& target)
{
    const QFileInfo installed(target);
    return installed.isFile() && installed.size() == source.size()
        && installed.lastModified().toMSecsSinceEpoch() == source.lastModified().toMSecsSinceEpoch();
}

// Gives the copy its source's modification time, so that the next start sees
// it as up to date; a failure only costs one needless copy later.
void copyModificationTime(const QString& path, const QFileInfo& source)
{
    // The time can only be set on an open file. ReadWrite keeps the contents, whereas WriteOnly
    // alone would empty the fresh copy.
    QFile file(path);
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(source.lastModified(), QFileDevice::FileModificationTime);
}

// Plain and hidden files directly in a folder, in the order it lists them.
QStringList filesIn(const QString& dir)
{
    // Folders are left out. This matters for the shared save folder, because the save folders of
    // the versions lie inside it.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Unsorted);
}

QString fileMissingMessage(const QString& path)
{
    return QStringLiteral("Fichier du jeu manquant : %1. Relancez DÉCOMPILER pour le reconstruire.").arg(path);
}

} // namespace

// The name is checked before it is joined to any path, so an invalid one yields three empty
// strings and never a path outside the expected layout.
VersionPaths versionPaths(const QString& dataRoot, const QString& folder)
{
    VersionPaths version;
    if (!isValidVersionFolder(folder))
        return version;
    version.dir = dataRoot + QLatin1Char('/') + folder;
    version.saveDir = paths::saveDir(dataRoot) + QLatin1Char('/') + folder;
    version.configDir = paths::configDir(dataRoot) + QLatin1Char('/') + folder;
    return version;
}

// Needs a filled configDir: an empty one would give a path at the root of the file system.
QString displayIniPath(const VersionPaths& version)
{
    return version.configDir + QLatin1Char('/') + paths::displayIniName();
}

QList<InstallFile> installFiles(const QString& workspace)
{
    return {
        {paths::buildDir(workspace) + QLatin1Char('/') + gameDllName(), gameDllName()},
        {paths::sourceDir(workspace) + QLatin1Char('/') + paths::imageFileName(), paths::imageFileName()},
        {paths::sourceDir(workspace) + QLatin1Char('/') + paths::recompReportName(), paths::recompReportName()},
    };
}

VersionInstallResult installVersion(const Project& project, const QString& versionDir)
{
    VersionInstallResult result;
    auto fail = [&result](const QString& text) {
        result.ok = false;
        result.error = text;
        return result;
    };

    // An empty folder is what versionPaths returns for an invalid name.
    if (versionDir.isEmpty())
        return fail(QStringLiteral("Dossier de version invalide."));
    if (!QDir().mkpath(versionDir))
        return fail(QStringLiteral("Impossible de créer %1").arg(versionDir));

    for (const InstallFile& file : installFiles(project.workspace)) {
        const QFileInfo source(file.sourcePath);
        if (!source.isFile())
            return fail(fileMissingMessage(file.sourcePath));

        const QString target = versionDir + QLatin1Char('/') + file.fileName;
        if (isUpToDate(source, target))
            continue;

        const QString part = target + QStringLiteral(".part");
        // A run that was interrupted can leave a partial file behind, and QFile::copy refuses an
        // existing target, so the leftover has to go first.
        if (pathExists(part) && !QFile::remove(part))
            return fail(QStringLiteral("Impossible de retirer %1").arg(part));
        if (!QFile::copy(file.sourcePath, part))
            return fail(QStringLiteral("Copie impossible : %1 -> %2").arg(file.sourcePath, part));
        // Done before the rename, so the file already carries its final time when it appears under
        // its installed name.
        copyModificationTime(part, source);

        // The old copy stays in place until the new one replaces it; when it
        // cannot be replaced (a running game holds it), it is kept as it was.
        if (!renameOver(part, target)) {
            // A target that still exists means the old file could not be replaced: the copy is
            // discarded and the old file stays in use. Without a target, the partial file remains
            // and the next call removes it.
            if (pathExists(target)) {
                QFile::remove(part);
                return fail(QStringLiteral("Fichier installé verrouillé (jeu encore ouvert ?) : %1").arg(target));
            }
            return fail(QStringLiteral("Renommage impossible : %1 -> %2").arg(part, target));
        }
        ++result.copied;
    }

    const QString stampPath = versionDir + QLatin1Char('/') + paths::versionStampName();
    const std::optional<QJsonObject> stamp = readJsonObject(stampPath);
    // The project is compared even when nothing was copied, because two projects can share a
    // version folder and have files that match in size and time. Skipping the write also keeps the
    // recorded installation time.
    if (result.copied == 0 && stamp && stamp->value(QStringLiteral("project")).toString() == project.id) {
        result.ok = true;
        return result;
    }

    QJsonObject json;
    json.insert(QStringLiteral("format"), QStringLiteral("qvrl-version-install/1"));
    json.insert(QStringLiteral("serial"), project.serial);
    json.insert(QStringLiteral("project"), project.id);
    json.insert(QStringLiteral("sha256"), project.sha256);
    json.insert(QStringLiteral("installed"), nowIsoUtc());
    QString error;
    if (!writeJsonObject(stampPath, json, &error))
        return fail(error);
    result.ok = true;
    return result;
}

qint32 copyVersionUserData(const QString& dataRoot, const VersionPaths& paths, bool legacyData, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return -1;
    };

    // Checking saveDir is enough to catch an invalid version, since versionPaths fills all three
    // paths or none.
    if (paths.saveDir.isEmpty() || !QDir().mkpath(paths.saveDir) || !QDir().mkpath(paths.configDir))
        return fail(QStringLiteral("Impossible de créer les dossiers de la version : %1, %2")
                        .arg(paths.saveDir, paths.configDir));
    if (!legacyData)
        return 0;

    qint32 count = 0;
    // One file of any name in the version's folder is enough to skip the whole copy, so shared
    // saves are never mixed with the version's own.
    if (filesIn(paths.saveDir).isEmpty()) {
        const QString sharedSave = paths::saveDir(dataRoot);
        for (const QString& name : filesIn(sharedSave)) {
            const QString from = sharedSave + QLatin1Char('/') + name;
            if (!QFile::copy(from, paths.saveDir + QLatin1Char('/') + name))
                return fail(QStringLiteral("Copie de la sauvegarde impossible : %1").arg(from));
            ++count;
        }
    }

    const QString sharedDisplay = paths::sharedDisplayIniPath(dataRoot);
    const QString ownDisplay = displayIniPath(paths);
    // pathExists also counts a dangling link as the version's own settings, which are then left
    // alone.
    if (QFileInfo::exists(sharedDisplay) && !pathExists(ownDisplay)) {
        if (!QFile::copy(sharedDisplay, ownDisplay))
            return fail(QStringLiteral("Copie des réglages d'affichage impossible : %1").arg(sharedDisplay));
        ++count;
    }
    return count;
}

} // namespace qvrl
