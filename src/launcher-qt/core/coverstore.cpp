/*
 * Looks for images by trying candidate names with the known extensions, first in the user's covers
 * folder and then in the extra folders, and installs a new cover for a project. The look-ups meet
 * in resolveWith, which is handed its existence test: single look-ups ask the file system, while
 * coverPaths answers from folder listings built for that one call. Paths found are not remembered,
 * so a changed folder shows at the next look-up. setCover works in the order copy, move aside,
 * rename, and sends the project's earlier images to the backups folder instead of deleting them.
 */
#include "core/coverstore.h"

#include "core/catalogue.h"
#include "core/fileops.h"
#include "core/paths.h"
#include "core/processes.h"
#include "core/project.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

namespace qvrl {

namespace {

// Judges by the leading bytes, not by the name: a JPEG called "a.png" gives "jpg". An empty result
// covers both an unreadable file and an unknown format.
QString imageKind(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray head = file.read(12);
    if (head.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
        return QStringLiteral("png");
    if (head.startsWith(QByteArray("\xff\xd8\xff", 3)))
        return QStringLiteral("jpg");
    // RIFF is a container shared with other formats such as WAV, so the form type at offset 8 must
    // match too; a file shorter than 12 bytes cannot.
    if (head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    return QString();
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

CoverStore::CoverStore(QString root_) : root(std::move(root_)) {}

QStringList CoverStore::imageExtensions()
{
    // The order is a priority within one name. setCover also uses this list to find old covers and
    // its own staging files, so a format added to imageKind must be added here too.
    return {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp")};
}

// In each folder the names vary slower than the extensions: for "x" and "y" the order is x.png,
// x.jpg, x.jpeg, x.webp, then y.png. The first hit ends the search, and an empty string means
// there was none.
QString CoverStore::resolveWith(const QStringList& names,
                                const std::function<bool(const QString& folder, const QString& file)>& exists) const
{
    QStringList folders{paths::coversDir(root)};
    folders += extraDirs;
    const QStringList extensions = imageExtensions();
    // The folder is the outermost loop: a user's image under any name beats a
    // shipped image under an earlier name.
    for (const QString& folder : folders) {
        for (const QString& name : names) {
            // coverNames passes on an empty id or serial as it is; without this test a file named
            // just ".png" would match.
            if (name.isEmpty())
                continue;
            for (const QString& ext : extensions) {
                const QString file = name + QLatin1Char('.') + ext;
                if (exists(folder, file))
                    return folder + QLatin1Char('/') + file;
            }
        }
    }
    return QString();
}

QString CoverStore::resolveImage(const QStringList& names) const
{
    return resolveWith(names, [](const QString& folder, const QString& file) {
        return QFileInfo(folder + QLatin1Char('/') + file).isFile();
    });
}

QStringList CoverStore::coverNames(const QString& id, const QString& serial, const QString& gameId) const
{
    // From the most specific to the most general: the project, its serial, the game in its region,
    // the game. A game "abc" with a Japanese serial tries "abc_jp" before "abc"; with an unknown
    // region the regional name is left out.
    QStringList names{id, serial};
    const QString region = regionCode(serial);
    if (!gameId.isEmpty() && !region.isEmpty())
        names << gameId + QLatin1Char('_') + region;
    names << gameId;
    return names;
}

QString CoverStore::coverPathFor(const QString& id, const QString& serial, const QString& gameId) const
{
    return resolveImage(coverNames(id, serial, gameId));
}

QString CoverStore::coverPath(const Project& project) const
{
    return coverPathFor(project.id, project.serial, project.gameId);
}

QHash<QString, QString> CoverStore::coverPaths(const QList<Project>& projects) const
{
    // The regular files of each folder (links to one included, as isFile
    // follows them), read now: nothing is kept beyond this call.
    QHash<QString, QSet<QString>> listings;
    auto exists = [&listings](const QString& folder, const QString& file) {
        // Such a name leads into a subfolder, which the flat listing does not cover, so the file
        // system is asked directly.
        if (file.contains(QLatin1Char('/')))
            return QFileInfo(folder + QLatin1Char('/') + file).isFile();
        auto it = listings.find(folder);
        if (it == listings.end()) {
            QSet<QString> files;
            // Hidden files are listed because isFile would accept them as well. A folder that is
            // missing gives an empty set, which is stored too and spares a second attempt.
            QDirIterator entries(folder, QDir::Files | QDir::Hidden);
            while (entries.hasNext()) {
                entries.next();
                files.insert(entries.fileName());
            }
            it = listings.insert(folder, files);
        }
        return it->contains(file);
    };
    QHash<QString, QString> paths;
    paths.reserve(projects.size());
    // A project without any image still gets an entry, with an empty path.
    for (const Project& p : projects)
        paths.insert(p.id, resolveWith(coverNames(p.id, p.serial, p.gameId), exists));
    return paths;
}

QString CoverStore::logoPath(const QString& gameId) const
{
    // An empty id would otherwise match a file named "logo_.png".
    if (gameId.isEmpty())
        return QString();
    return resolveImage({QStringLiteral("logo_") + gameId, QStringLiteral("logos/") + gameId});
}

QString CoverStore::bannerPath(const QString& gameId) const
{
    if (gameId.isEmpty())
        return QString();
    return resolveImage({QStringLiteral("banner_") + gameId});
}

bool CoverStore::setCover(const Project& project, const QString& sourcePath, QString* error) const
{
    const QString kind = imageKind(sourcePath);
    if (kind.isEmpty()) {
        setError(error, QStringLiteral("%1 n'est pas une image PNG, JPEG ou WebP").arg(sourcePath));
        return false;
    }
    const QString coversDir = paths::coversDir(root);
    QString reason;
    if (!makePath(coversDir, &reason)) {
        setError(error, QStringLiteral("impossible de créer %1 (%2)").arg(coversDir, reason));
        return false;
    }

    // The new image is copied beside its final name first: when the copy fails,
    // the project keeps the cover it had. The copy's name carries its process,
    // so that another launcher's copy in progress is neither removed nor
    // placed as this one's; those of launchers that ended go.
    static const QRegularExpression staging(
        QStringLiteral("^.+\\.(?:%1)\\.([0-9]+)-[0-9a-f]+\\.part$").arg(imageExtensions().join(QLatin1Char('|'))));
    removeLeftoversOfEndedProcesses(coversDir, staging);
    const QString destination = coversDir + QLatin1Char('/') + project.id + QLatin1Char('.') + kind;
    // The name ends in ".part", which is no image extension, so resolveWith cannot show a
    // half-copied cover. The random part keeps two copies made by one process apart.
    const QString part = destination
        + QStringLiteral(".%1-%2.part")
              .arg(QString::number(QCoreApplication::applicationPid()),
                   QString::number(QRandomGenerator::system()->generate64(), 16));
    // Captures by reference, so the text holds whatever reason the last failed step left when it
    // is called.
    const auto copyFailed = [&] { return QStringLiteral("copie impossible vers %1 (%2)").arg(destination, reason); };
    if (!copyFile(sourcePath, part, &reason)) {
        setError(error, copyFailed());
        return false;
    }

    const QString backups = paths::backupsDir(root) + QStringLiteral("/covers");
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QList<QPair<QString, QString>> movedAside;
    // Every extension is cleared, not only the new one: an old .png left in place would still win
    // over a new .webp, as it is tried first.
    for (const QString& ext : imageExtensions()) {
        const QString old = coversDir + QLatin1Char('/') + project.id + QLatin1Char('.') + ext;
        if (!QFileInfo::exists(old))
            continue;
        // A backups folder that cannot be made is named as the cause of the
        // rename that then fails.
        const bool backupsMade = makePath(backups, &reason);
        const QString aside = backups + QLatin1Char('/') + project.id + QLatin1Char('-') + stamp + QLatin1Char('.') + ext;
        if (!renameNoReplace(old, aside, backupsMade ? &reason : nullptr)) {
            QFile::remove(part);
            setError(error, QStringLiteral("impossible de mettre de côté %1 (%2)").arg(old, reason));
            return false;
        }
        movedAside.append({old, aside});
    }
    // An image that another process put at the destination meanwhile is not replaced: the rename
    // fails, the copy is dropped and the images moved aside return to their names where these are
    // free.
    if (!renameNoReplace(part, destination, &reason)) {
        QFile::remove(part);
        for (const auto& [old, aside] : movedAside)
            QFile::rename(aside, old);
        setError(error, copyFailed());
        return false;
    }
    return true;
}

} // namespace qvrl
