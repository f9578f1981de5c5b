#include "mods/modmanager.h"

#include "core/fileops.h"
#include "core/processes.h"
#include "core/recordfield.h"
#include "core/systemerror.h"
#include "disc/sha256file.h"
#include "mods/runtime/zipreader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvrl {

namespace {

QString canceledText()
{
    return QStringLiteral("Import annulé : rien n'a été ajouté.");
}

// Anything at the path, a dangling link included.
bool somethingAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool isAcceptedArchiveName(const QString& name)
{
    if (name.size() <= 4 || !name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive) || name.startsWith(QLatin1Char('.'))
        || name.toUtf8().size() > 200)
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c))
            return false;
    }
    return true;
}

// The refusal of an id some installed mod already has, or an empty text.
QString idTaken(const QList<ModInfo>& mods, const QString& id)
{
    for (const ModInfo& mod : mods) {
        if (mod.id == id)
            return QStringLiteral("Un mod avec l'identifiant « %1 » est déjà installé (%2). Retirez-le d'abord.")
                .arg(id, mod.fileName);
    }
    return {};
}

// Staging copies are named ".import-<name>.<process id>-<random>": two
// launchers importing the same mod at once never share one, and a leftover is
// known to be one only once the process in its name is gone.
QString stagingPath(const QString& modsDir, const QString& name)
{
    return QStringLiteral("%1/.import-%2.%3-%4")
        .arg(modsDir, name, QString::number(QCoreApplication::applicationPid()),
             QString::number(QRandomGenerator::system()->generate64(), 16));
}

// Removes the staging copies of imports whose process was killed. A copy of a
// process that still runs is its import in progress, and stays.
void removeKilledStagings(const QString& modsDir)
{
    static const QRegularExpression staging(QStringLiteral("^\\.import-.+\\.([0-9]+)-[0-9a-f]+$"));
    removeLeftoversOfEndedProcesses(modsDir, staging);
}

// The last step of an import: under the state lock, the id is checked again
// against what is installed now, the staging copy is renamed to the target
// (never over anything) and the mod is switched on, so that no other launcher
// places a mod of this id in between or loses this switch-on. A failed
// switch-on is only a note; every other failure removes the staging copy and
// fills result.error (cannotPlace with the system's reason in brackets when
// the rename fails for a reason other than something at the target).
bool place(const ModManager& manager, ImportResult& result, const QString& staging, const QString& target,
           const QString& targetName, const QString& cannotPlace, QString* switchNote)
{
    bool placed = false;
    QString error;
    const bool switched = manager.updateState(
        [&](QList<ModInfo>& mods, QString* failure) {
            *failure = idTaken(mods, result.id);
            if (!failure->isEmpty())
                return ModManager::StateChange::Fail;
            QString reason;
            if (!renameNoReplace(staging, target, &reason)) {
                *failure = somethingAt(target)
                    ? QStringLiteral("%1 existe déjà dans le dossier des mods : rien n'est écrasé.").arg(targetName)
                    : QStringLiteral("%1 (%2)").arg(cannotPlace, reason);
                return ModManager::StateChange::Fail;
            }
            placed = true;
            mods = manager.list();
            bool found = false;
            for (ModInfo& mod : mods) {
                if (mod.id == result.id) {
                    mod.enabled = true;
                    found = true;
                }
            }
            if (!found) {
                *failure = QStringLiteral("Mod introuvable : %1").arg(result.id);
                return ModManager::StateChange::Fail;
            }
            return ModManager::StateChange::Write;
        },
        &error);
    if (!placed) {
        removeTree(staging);
        result.error = error;
        return false;
    }
    result.installedPath = target;
    if (!switched)
        *switchNote = error;
    result.ok = true;
    return true;
}

QString projectLabel(const Project& project)
{
    return QStringLiteral("%1 %2 : %3").arg(project.title, project.serial, project.isoPath);
}

} // namespace

bool isSameOrInside(const QString& path, const QString& folder)
{
    const QString p = QFileInfo(path).canonicalFilePath();
    const QString f = QFileInfo(folder).canonicalFilePath();
    if (p.isEmpty() || f.isEmpty())
        return false;
    // The root folder already ends with "/".
    return p == f || p.startsWith(f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'));
}

bool tryHardLink(const QString& existing, const QString& newName)
{
    return ::linkat(AT_FDCWD, QFile::encodeName(existing).constData(), AT_FDCWD, QFile::encodeName(newName).constData(),
                    AT_SYMLINK_FOLLOW) == 0;
}

ImportResult ModManager::importFolder(const QString& folder, const ModProgress& progress,
                                      const std::atomic<bool>* cancel) const
{
    ImportResult result;
    const QFileInfo source(folder);
    if (!source.isDir()) {
        result.error = QStringLiteral("Ce n'est pas un dossier : %1").arg(folder);
        return result;
    }
    // The mods folder must exist for the containment tests to see it.
    QDir().mkpath(modsDir);
    if (isSameOrInside(folder, modsDir)) {
        result.error = QStringLiteral("Ce dossier est déjà dans le dossier des mods.");
        return result;
    }
    // The data folder or the home folder would bring every installed mod and
    // every workspace into the new mod.
    if (isSameOrInside(modsDir, folder)) {
        result.error = QStringLiteral("Ce dossier contient le dossier des mods.");
        return result;
    }

    const QString root = source.absoluteFilePath();
    // The copy leaves links out: the installed folder would have no mod.json,
    // and the id would come from a file outside the mod.
    if (QFileInfo(root + QStringLiteral("/mod.json")).isSymLink()) {
        result.error = QStringLiteral("mod.json est un lien symbolique : il ne serait pas copié. Mettez le fichier "
                                      "lui-même à la racine du mod.");
        return result;
    }
    ModRecord record;
    char message[300] = {};
    if (!mod_load(&record, QFile::encodeName(root).constData(), source.fileName().toUtf8().constData(), 0, message,
                  sizeof message)) {
        result.error = message[0] ? QStringLiteral("Mod refusé : %1").arg(QString::fromUtf8(message))
                                  : QStringLiteral("Ce dossier n'est pas un mod : pas de mod.json à sa racine.");
        return result;
    }
    result.id = fieldText(record.id);
    result.name = fieldText(record.name);
    for (uint32_t i = 0; i < record.file_count; ++i) {
        const QString file = fieldText(record.files[i].file);
        if (!QFileInfo(root + QLatin1Char('/') + file).isFile())
            result.notes.append(QStringLiteral("Fichier absent du mod : %1 (entrée %2 non remplacée)")
                                    .arg(file, QString::number(record.files[i].entry)));
    }
    const QString textures = fieldText(record.textures);
    if (!textures.isEmpty() && !QFileInfo(root + QLatin1Char('/') + textures).isDir())
        result.notes.append(QStringLiteral("Dossier de textures absent : %1").arg(textures));
    mod_free(&record);

    result.error = idTaken(list(), result.id);
    if (!result.error.isEmpty())
        return result;
    const QString target = modsDir + QLatin1Char('/') + result.id;
    if (somethingAt(target)) {
        result.error = QStringLiteral("%1 existe déjà dans le dossier des mods : rien n'est écrasé.").arg(result.id);
        return result;
    }
    removeKilledStagings(modsDir);
    const QString staging = stagingPath(modsDir, result.id);
    if (::mkdir(QFile::encodeName(staging).constData(), 0777) != 0) {
        // The staging copy's name is the launcher's own: the user is told of
        // the mod and of the folder it was to go into.
        result.error = QStringLiteral("Impossible d'ajouter le mod « %1 » au dossier des mods %2 (%3)")
                           .arg(result.name.isEmpty() ? result.id : result.name, modsDir, systemReason(errno));
        return result;
    }

    QStringList files;
    int links = 0;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            ++links;
        else if (info.isFile())
            files.append(info.absoluteFilePath());
    }
    const QDir base(root);
    for (qsizetype k = 0; k < files.size(); ++k) {
        if (cancel && cancel->load()) {
            removeTree(staging);
            result.error = canceledText();
            return result;
        }
        const QString relative = base.relativeFilePath(files[k]);
        if (relative.startsWith(QLatin1String("../"))) {
            ++links;
            continue;
        }
        const QString copy = staging + QLatin1Char('/') + relative;
        QString reason;
        if (!makePath(QFileInfo(copy).absolutePath(), &reason) || !copyFile(files[k], copy, &reason)) {
            removeTree(staging);
            result.error = QStringLiteral("Copie impossible : %1 (%2)").arg(relative, reason);
            return result;
        }
        if (progress)
            progress(k + 1, files.size());
    }
    QString switchNote;
    if (!place(*this, result, staging, target, result.id,
               QStringLiteral("Impossible de placer le mod dans %1").arg(target), &switchNote))
        return result;
    if (links > 0)
        result.notes.append(QStringLiteral("%1 lien(s) symbolique(s) non copié(s).").arg(links));
    if (!switchNote.isEmpty())
        result.notes.append(switchNote);
    return result;
}

ImportResult ModManager::importArchive(const QString& file, const ModProgress& progress,
                                       const std::atomic<bool>* cancel) const
{
    ImportResult result;
    const QFileInfo info(file);
    if (!info.isFile()) {
        result.error = QStringLiteral("Fichier introuvable : %1").arg(file);
        return result;
    }
    const QString fileName = info.fileName();
    if (!isAcceptedArchiveName(fileName)) {
        result.error =
            QStringLiteral("Nom de fichier refusé (un nom en .zip sans caractère réservé est attendu) : %1").arg(fileName);
        return result;
    }
    const QString absolute = info.absoluteFilePath();
    const QByteArray nativePath = QFile::encodeName(absolute);
    ZipReader zip;
    if (!zip_open_file(&zip, nativePath.constData())) {
        result.error = QStringLiteral("Ce fichier n'est pas une archive .zip lisible.");
        return result;
    }
    QSet<QByteArray> entries;
    for (uint32_t i = 0; i < zip.count; ++i) {
        if (!zip.entries[i].is_dir)
            entries.insert(QByteArray(zip.entries[i].name));
    }
    zip_close(&zip);

    ModRecord record;
    char message[300] = {};
    if (!mod_load(&record, nativePath.constData(), fileName.toUtf8().constData(), 1, message, sizeof message)) {
        result.error = QStringLiteral("Mod refusé : %1").arg(QString::fromUtf8(message));
        return result;
    }
    result.id = fieldText(record.id);
    result.name = fieldText(record.name);
    for (uint32_t i = 0; i < record.file_count; ++i) {
        const ModFileReplacement& r = record.files[i];
        if (!entries.contains(fieldBytes(r.file)))
            result.notes.append(QStringLiteral("Fichier absent de l'archive : %1 (entrée %2 non remplacée)")
                                    .arg(fieldText(r.file), QString::number(r.entry)));
    }
    const bool bare = record.texture_only != 0;
    const qsizetype textureCount = textureKeys(record).size();
    mod_free(&record);
    if (bare && textureCount == 0) {
        result.error = QStringLiteral(
            "Ce .zip n'est pas un mod (pas de mod.json) et ne contient aucune texture du jeu. Noms attendus : ceux de "
            "l'export (16 chiffres hexadécimaux) ou de QVR Studio (eNNNN_0x…_tNNN.png), ou un textures.txt.");
        return result;
    }
    if (bare)
        result.notes.append(QStringLiteral("Pack de textures (sans mod.json) : %1 texture(s).").arg(textureCount));

    result.error = idTaken(list(), result.id);
    if (!result.error.isEmpty())
        return result;
    QDir().mkpath(modsDir);
    const QString target = modsDir + QLatin1Char('/') + fileName;
    if (somethingAt(target)) {
        result.error = QStringLiteral("%1 existe déjà dans le dossier des mods : rien n'est écrasé.").arg(fileName);
        return result;
    }
    if (cancel && cancel->load()) {
        result.error = canceledText();
        return result;
    }
    // Linked or copied to a staging name first: only the rename, under the
    // state lock, puts the archive where the listing sees it.
    removeKilledStagings(modsDir);
    const QString staging = stagingPath(modsDir, fileName);
    const QString copyFailed = QStringLiteral("Copie impossible vers %1").arg(target);
    QString reason;
    if (tryHardLink(absolute, staging)) {
        result.linked = true;
    } else if (!copyFile(absolute, staging, &reason)) {
        removeTree(staging);
        result.error = QStringLiteral("%1 (%2)").arg(copyFailed, reason);
        return result;
    }
    QString switchNote;
    if (!place(*this, result, staging, target, fileName, copyFailed, &switchNote)) {
        result.linked = false;
        return result;
    }
    if (progress)
        progress(1, 1);
    if (!switchNote.isEmpty())
        result.notes.append(switchNote);
    return result;
}

bool ModManager::remove(const QString& id, QString* error) const
{
    QList<ModInfo> mods = list();
    qsizetype at = -1;
    for (qsizetype i = 0; i < mods.size() && at < 0; ++i) {
        if (mods[i].id == id)
            at = i;
    }
    if (at < 0) {
        if (error)
            *error = QStringLiteral("Mod introuvable : %1").arg(id);
        return false;
    }
    const ModInfo& mod = mods[at];
    // The entry itself is judged, not what a link makes of it: a .zip of the
    // mods folder that is a link to the user's archive goes as a link.
    const QFileInfo entry(mod.path);
    if (!mod.isZip || !isSameOrInside(entry.absolutePath(), modsDir)) {
        if (error)
            *error = QStringLiteral("Ce mod est un dossier : le lanceur ne le supprime pas. Désactivez-le, ou "
                                    "supprimez vous-même %1")
                         .arg(mod.path);
        return false;
    }
    // Deleted before the lock is taken: on a full disk, removing a copied
    // archive is what makes room for the lock and the new mods.ini.
    if (::unlink(QFile::encodeName(mod.path).constData()) != 0) {
        if (error)
            *error = QStringLiteral("Suppression impossible : %1 (%2)").arg(mod.path, systemReason(errno));
        return false;
    }
    // Listed again under the lock: the others keep the order and switches
    // another launcher may have given them meanwhile.
    QString stateError;
    if (updateState([](QList<ModInfo>&, QString*) { return StateChange::Write; }, &stateError))
        return true;
    // The archive is gone whatever mods.ini says: a line without its mod is
    // passed over by the game and dropped by the next write of the state,
    // which lists the mods folder afresh.
    if (error)
        *error = QStringLiteral("Le mod est retiré (%1 supprimé), mais mods.ini n'a pas pu être mis à jour : %2\n"
                                "Sa ligne, que le jeu ignore, disparaîtra au prochain changement des mods.")
                     .arg(mod.path, stateError);
    return false;
}

RestoreResult ModManager::restore(const QList<Project>& projects, bool verifyImages, const ModProgress& progress,
                                  const std::atomic<bool>* cancel) const
{
    RestoreResult result;
    // The copy is made before the state lock is taken, so that a folder that
    // cannot take it (full, read-only) is reported as the backup that failed,
    // the first thing that cannot be done; under the lock it is checked to
    // be of the very state that is then replaced, and made again when another
    // launcher changed mods.ini in between.
    QString copy;
    auto backUp = [&](QString* failure) {
        copy = backupsDir + QStringLiteral("/mods.ini.")
               + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        QString reason;
        if (makePath(backupsDir, &reason) && copyFile(stateFile, copy, &reason))
            return true;
        *failure = QStringLiteral("Copie de sauvegarde impossible : %1 (%2). Rien n'a été changé.").arg(copy, reason);
        copy.clear();
        return false;
    };
    // Only a regular file is copied: copying a FIFO would wait for a writer.
    if (QFileInfo(stateFile).isFile() && !backUp(&result.error))
        return result;
    bool edited = false;
    const bool saved = updateState(
        [&](QList<ModInfo>& mods, QString* failure) {
            edited = true;
            result.totalCount = int(mods.size());
            if (QFileInfo(stateFile).isFile()) {
                if (copy.isEmpty() || !sameBytes(stateFile, copy)) {
                    if (!copy.isEmpty())
                        QFile::remove(copy);
                    if (!backUp(failure))
                        return StateChange::Fail;
                }
                result.backupPath = copy;
                result.lines.append(QStringLiteral("Copie de l'ancien mods.ini : %1").arg(copy));
            } else {
                if (!copy.isEmpty())
                    QFile::remove(copy);
                copy.clear();
                result.lines.append(QStringLiteral("Pas de mods.ini : aucun mod n'avait été activé par un lanceur."));
            }
            for (ModInfo& mod : mods) {
                if (mod.enabled)
                    ++result.disabledCount;
                mod.enabled = false;
            }
            return mods.isEmpty() ? StateChange::Keep : StateChange::Write;
        },
        &result.error);
    if (!saved) {
        // Without the lock nothing was changed: no copy stays either.
        if (!edited && !copy.isEmpty())
            QFile::remove(copy);
        return result;
    }
    result.lines.append(QStringLiteral("%1 mod(s) désactivé(s) sur %2 ; les mods restent dans %3 (rien n'est supprimé).")
                            .arg(QString::number(result.disabledCount), QString::number(result.totalCount), modsDir));

    result.allOff = true;
    for (const ModInfo& mod : list())
        result.allOff = result.allOff && !mod.enabled;
    result.lines.append(result.allOff ? QStringLiteral("Vérifié : relu comme le jeu le lit, aucun mod n'est actif.")
                                      : QStringLiteral("⚠ Relecture : un mod est encore actif (mods.ini non pris en compte ?)."));
    result.lines.append(QStringLiteral("Les mods n'agissent qu'en mémoire au lancement du jeu (couche de lecture du "
                                       "disque, textures, valeurs) : l'ISO n'est jamais écrite."));

    if (verifyImages) {
        qint64 total = 0;
        for (const Project& project : projects) {
            const QFileInfo image(project.isoPath);
            total += image.isFile() ? image.size() : 0;
        }
        qint64 done = 0;
        for (const Project& project : projects) {
            const QString label = projectLabel(project);
            if (project.sha256.isEmpty()) {
                result.unverified.append(label);
                continue;
            }
            if (!QFileInfo(project.isoPath).isFile()) {
                result.missing.append(label);
                continue;
            }
            HashProgress forward;
            if (progress)
                forward = [&](qint64 read, qint64) { progress(done + read, total); };
            const HashResult hash = sha256File(project.isoPath, forward, cancel, kHashChunkSize);
            if (hash.status == HashResult::Cancelled) {
                result.lines.append(QStringLiteral("Vérification des ISO annulée."));
                break;
            }
            if (hash.status != HashResult::Done)
                result.unverified.append(label + QStringLiteral(" (%1)").arg(hash.error));
            else if (hash.hex.compare(project.sha256, Qt::CaseInsensitive) == 0)
                result.identical.append(label);
            else
                result.different.append(label);
            done += QFileInfo(project.isoPath).size();
        }
        result.lines.append(QStringLiteral("ISO identiques à leur ajout (SHA-256) : %1 ; différentes : %2 ; absentes : %3 "
                                           "; non vérifiées : %4.")
                                .arg(result.identical.size())
                                .arg(result.different.size())
                                .arg(result.missing.size())
                                .arg(result.unverified.size()));
    }

    result.ok = result.allOff;
    if (!result.ok)
        result.error = QStringLiteral("La relecture de mods.ini montre encore un mod actif.");
    return result;
}

} // namespace qvrl
