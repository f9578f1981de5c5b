/*
 * Turns the mods folder and mods.ini into a list of mods in priority order, and writes mods.ini
 * back when a mod is switched or moved. Reading goes from readState to scan, which builds C
 * records, then through toInfo into ModInfo values before the records are released. setEnabled,
 * move and setOrder only supply an edit: updateState takes the lock, lists again, runs the edit
 * and passes the result to writeState. saveState takes the same lock but writes the list its
 * caller already has. As the file is rewritten whole from the list, a mod that the scan no longer
 * finds loses its entry at the next write.
 */
#include "mods/modmanager.h"

#include "core/jsonfile.h"
#include "core/paths.h"
#include "core/recordfield.h"
#include "core/writecheck.h"
#include "mods/runtime/modsfolder.h"
#include "mods/runtime/modsini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qvrl {

namespace {

// The bytes mods.ini may hold as an id: anything else could add lines of its
// own to the file, or name no mod the game runner can load.
bool isValidModId(const QByteArray& id)
{
    // The 64-byte limit also bounds the memcpy into the record's id in writeState.
    if (id.isEmpty() || id.size() > 64 || id.startsWith('.'))
        return false;
    for (const char c : id) {
        // Plain byte ranges, so the locale plays no part. Capitals are refused, and so is each
        // byte of a multi-byte UTF-8 character, whether char is signed or not.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

ModInfo toInfo(const ModRecord& record, int index)
{
    ModInfo info;
    info.id = fieldText(record.id);
    info.name = fieldText(record.name);
    info.version = fieldText(record.version);
    info.author = fieldText(record.author);
    info.description = fieldText(record.description);
    info.game = fieldText(record.game);
    // Decoded with the reverse of the encodeName used in scan, since this is a file system path
    // and not text from the mod.
    info.path = QFile::decodeName(fieldBytes(record.path));
    info.fileName = QFileInfo(info.path).fileName();
    info.isZip = record.is_zip != 0;
    info.textureOnly = record.texture_only != 0;
    info.enabled = record.enabled != 0;
    info.enabledByDefault = record.enabled_by_default != 0;
    info.gameScope = record.scope == 1;
    info.patchCount = static_cast<int>(record.patch_count);
    info.fileCount = static_cast<int>(record.file_count);
    info.texturesDir = fieldText(record.textures);
    info.index = index;
    return info;
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

void destroyModRecords(ModRecords& records)
{
    // Clearing the vector would drop the pointers without freeing the heap arrays behind them, so
    // mod_free has to come first.
    for (ModRecord& record : records)
        mod_free(&record);
    records.clear();
    records.shrink_to_fit();
}

// modsDir and stateFile are built from the member dataDir, because the parameter has been moved
// from by then. This relies on dataDir being declared before them in the class.
ModManager::ModManager(QString dataDir_, QString backupsDir_)
    : dataDir(std::move(dataDir_)), modsDir(paths::modsDir(dataDir)), stateFile(paths::modsStatePath(dataDir)),
      backupsDir(std::move(backupsDir_))
{
}

QByteArray ModManager::readState() const
{
    // Checked before opening: opening a FIFO for reading would wait for a
    // writer, and a file still growing is cut at one byte past the limit.
    if (!QFileInfo(stateFile).isFile())
        return {};
    QFile file(stateFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The extra byte tells a full file from an oversized one: 1048576 bytes are returned, while
    // 1048577 give an empty result instead of a cut text.
    const QByteArray text = file.read(kMaxStateSize + 1);
    return text.size() > kMaxStateSize ? QByteArray() : text;
}

void ModManager::scan(const QString& modsDir, const QByteArray& stateText, ModRecords& records, QStringList* warnings)
{
    // The runner lists the folder through the same two functions: an entry
    // the listing passes over is one the game does not load either.
    const QByteArray dir = QFile::encodeName(modsDir);
    uint32_t count = 0;
    // The names stay allocated until mods_folder_names_free below, so the loop leaves with break
    // or continue and never with return.
    char** names = mods_folder_names(dir.constData(), &count);

    // A null state stands for "no mods.ini" from here on: enabled keeps the value mod_load gave
    // it.
    const char* state = stateText.isEmpty() ? nullptr : stateText.constData();
    // The caller's vector may already hold records. The limit, the duplicate test and the final
    // sort all start at first, so the earlier ones are neither counted nor moved.
    const std::size_t first = records.size();
    records.reserve(first + kMaxMods);
    for (uint32_t i = 0; i < count; ++i) {
        if (records.size() - first == std::size_t(kMaxMods)) {
            if (warnings)
                warnings->append(QStringLiteral("Plus de %1 mods : les suivants sont ignorés (limite du jeu).").arg(kMaxMods));
            break;
        }
        const char* nameBytes = names[i];
        const int kind = mods_folder_entry_kind(dir.constData(), nameBytes);
        if (kind == MODS_ENTRY_NONE)
            continue;
        const bool zip = kind == MODS_ENTRY_ZIP;
        const QString name = QString::fromUtf8(nameBytes);
        const QByteArray path = dir + '/' + nameBytes;

        ModRecord record;
        char message[300] = {};
        if (!mod_load(&record, path.constData(), nameBytes, zip ? 1 : 0, message, sizeof message)) {
            // An empty message marks an entry to skip without telling the user, such as a folder
            // that has no mod.json.
            if (message[0] && warnings)
                warnings->append(QStringLiteral("%1 : %2 (ignoré)").arg(name, QString::fromUtf8(message)));
            continue;
        }
        // Names come in byte order, so of two mods with one id the entry whose name sorts first is
        // kept.
        const bool taken = std::any_of(records.begin() + std::ptrdiff_t(first), records.end(),
                                       [&](const ModRecord& r) { return std::strcmp(r.id, record.id) == 0; });
        if (taken) {
            if (warnings)
                warnings->append(QStringLiteral("%1 : l'identifiant « %2 » est déjà utilisé par un autre mod (ignoré)")
                                     .arg(name, fieldText(record.id)));
            // This record never reaches the vector, so destroyModRecords would not see it and its
            // arrays must be freed here.
            mod_free(&record);
            continue;
        }
        if (state)
            record.enabled = static_cast<uint32_t>(mods_ini_enabled(state, record.id, int(record.enabled_by_default)));
        // The copy shares the heap arrays of the local record and becomes their owner, so the
        // local one must not be freed after this.
        records.push_back(record);
    }
    mods_folder_names_free(names, count);
    mods_sort_by_ini(records.data() + first, static_cast<uint32_t>(records.size() - first), state);
}

QList<ModInfo> ModManager::list(QStringList* warnings) const
{
    ModRecords records;
    scan(modsDir, readState(), records, warnings);
    QList<ModInfo> mods;
    mods.reserve(static_cast<qsizetype>(records.size()));
    // The records are already sorted, so the loop position is the priority that ModInfo::index
    // reports.
    for (std::size_t i = 0; i < records.size(); ++i)
        mods.append(toInfo(records[i], static_cast<int>(i)));
    destroyModRecords(records);
    return mods;
}

namespace {

// Takes the lock every change of mods.ini holds, waiting a little for
// another launcher to finish its own change.
bool takeStateLock(QLockFile& lock, const QString& dataDir, const QString& stateFile, QString* error)
{
    // The result is not checked: if the folder cannot be made, taking the lock fails and the error
    // is reported from there.
    QDir().mkpath(dataDir);
    if (lock.tryLock(ModManager::kStateLockWaitMs))
        return true;
    // Only a lock held by a live process is another launcher's; one that
    // cannot even be created means the data folder cannot be written, and
    // the system says why (no space, no right).
    QString reason;
    // The condition runs before either text is built, so reason is already filled when the second
    // one uses it.
    setError(error, lockHeldElsewhere(lock, &reason)
                        ? QStringLiteral("Un autre lanceur modifie l'état des mods (%1) : rien n'a été écrit. "
                                         "Réessayez dans un instant.")
                              .arg(stateFile)
                        : QStringLiteral("Écriture impossible dans %1 (%2) : l'état des mods n'a pas été changé.")
                              .arg(dataDir, reason));
    return false;
}

} // namespace

bool ModManager::saveState(const QList<ModInfo>& mods, QString* error) const
{
    QLockFile lock(paths::modsLockPath(dataDir));
    // The lock object lives until the function returns, so it covers the whole write. When the
    // lock is refused, writeState is not called.
    return takeStateLock(lock, dataDir, stateFile, error) && writeState(mods, error);
}

bool ModManager::writeState(const QList<ModInfo>& mods, QString* error) const
{
    // The records start zero-filled. The memcpy below copies no terminator and relies on those
    // zeros to end the id.
    std::vector<ModRecord> records(static_cast<std::size_t>(mods.size()));
    for (qsizetype i = 0; i < mods.size(); ++i) {
        const QByteArray id = mods[i].id.toUtf8();
        if (!isValidModId(id)) {
            setError(error, QStringLiteral("Identifiant de mod invalide : %1").arg(mods[i].id));
            return false;
        }
        ModRecord& record = records[static_cast<std::size_t>(i)];
        std::memcpy(record.id, id.constData(), static_cast<std::size_t>(id.size()));
        record.enabled = mods[i].enabled ? 1u : 0u;
    }
    // Room for 72 bytes per mod plus 256: 64 mods get 4864 bytes. An id of 64 bytes leaves 8 for
    // the rest of its share.
    QByteArray text(72 * mods.size() + 256, '\0');
    const uint64_t length =
        mods_ini_write(records.data(), static_cast<uint32_t>(records.size()), text.data(), uint64_t(text.size()));
    if (length == 0) {
        setError(error, QStringLiteral("État des mods trop long."));
        return false;
    }
    // Cuts the unused zero bytes, which would otherwise end up in mods.ini.
    text.truncate(static_cast<qsizetype>(length));

    // The temporary carries this process, so that one left by a launcher
    // killed before its rename is recognised and removed at the next save.
    QString reason;
    if (saveThroughTemporary(stateFile, text, &reason) != FileSave::Saved) {
        setError(error, QStringLiteral("Écriture impossible : %1 (%2)").arg(stateFile, reason));
        return false;
    }
    return true;
}

bool ModManager::updateState(const StateEdit& edit, QString* error) const
{
    QLockFile lock(paths::modsLockPath(dataDir));
    if (!takeStateLock(lock, dataDir, stateFile, error))
        return false;
    // Listed only once the lock is held. A list taken earlier could miss another launcher's change
    // and then overwrite it.
    QList<ModInfo> mods = list();
    QString editError;
    switch (edit(mods, &editError)) {
    case StateChange::Write:
        // Not saveState: it would try to lock the same file through a second QLockFile, wait for
        // the full delay and fail.
        return writeState(mods, error);
    case StateChange::Keep:
        return true;
    case StateChange::Fail:
        break;
    }
    // Reached only by Fail, so the caller's error stays untouched when the edit succeeds.
    setError(error, editError);
    return false;
}

namespace {

QString notFound(const QString& id)
{
    return QStringLiteral("Mod introuvable : %1").arg(id);
}

} // namespace

bool ModManager::setEnabled(const QString& id, bool enabled, QString* error) const
{
    return updateState(
        [&](QList<ModInfo>& mods, QString* failure) {
            bool found = false;
            for (ModInfo& mod : mods) {
                if (mod.id == id) {
                    mod.enabled = enabled;
                    found = true;
                }
            }
            // Failing here keeps mods.ini from being rewritten for an id that is not installed.
            if (!found) {
                *failure = notFound(id);
                return StateChange::Fail;
            }
            return StateChange::Write;
        },
        error);
}

bool ModManager::move(const QString& id, int delta, QString* error) const
{
    return updateState(
        [&](QList<ModInfo>& mods, QString* failure) {
            qsizetype from = -1;
            for (qsizetype i = 0; i < mods.size(); ++i) {
                if (mods[i].id == id)
                    from = i;
            }
            if (from < 0) {
                *failure = notFound(id);
                return StateChange::Fail;
            }
            // With 5 mods, index 3 moved by -10 gives 0 and by 4 gives 4. The upper bound cannot
            // be negative, since a mod was found.
            const qsizetype to = std::clamp<qsizetype>(from + qsizetype(delta), 0, mods.size() - 1);
            if (to == from)
                return StateChange::Keep;
            mods.move(from, to);
            return StateChange::Write;
        },
        error);
}

bool ModManager::setOrder(const QStringList& ids, QString* error) const
{
    return updateState(
        [&](QList<ModInfo>& mods, QString*) {
            QList<ModInfo> ordered;
            // Marks positions already placed. With mods A B C D and ids C, X, C, A, the second C
            // finds its place taken and X matches nothing; the loop below then adds B and D,
            // giving C A B D.
            std::vector<bool> taken(static_cast<std::size_t>(mods.size()), false);
            for (const QString& id : ids) {
                for (qsizetype i = 0; i < mods.size(); ++i) {
                    if (!taken[std::size_t(i)] && mods[i].id == id) {
                        taken[std::size_t(i)] = true;
                        ordered.append(mods[i]);
                        break;
                    }
                }
            }
            for (qsizetype i = 0; i < mods.size(); ++i) {
                if (!taken[std::size_t(i)])
                    ordered.append(mods[i]);
            }
            mods = ordered;
            return StateChange::Write;
        },
        error);
}

ModCompatibility ModInfo::compatibility(const QString& chosenSerial, const QList<GameVersion>& catalogue,
                                        QString* note) const
{
    auto say = [note](const QString& text) {
        if (note)
            *note = text;
    };
    if (game.isEmpty()) {
        say(textureOnly ? QStringLiteral("Pack de textures sans version : chargé par toutes les versions ; une texture "
                                         "ne change que si la version affiche la même image (non vérifié).")
                        : QStringLiteral("Le mod ne précise pas sa version : chargé par toutes les versions (non vérifié)."));
        return ModCompatibility::Unspecified;
    }
    // The entry found may spell its serial differently from game, for instance in letter case,
    // which is why the tests below compare the two again.
    const std::optional<GameVersion> entry = findVersion(catalogue, game);
    // Tested before the catalogue entry, so a mod whose serial equals the chosen one counts as
    // made for it even when the catalogue has no such version.
    if (!chosenSerial.isEmpty() && chosenSerial == game) {
        say(entry ? QStringLiteral("Fait pour cette version : %1, %2 (%3).").arg(entry->title, entry->region, game)
                  : QStringLiteral("Fait pour cette version (%1).").arg(game));
        return ModCompatibility::ThisVersion;
    }
    // An exact catalogue serial that is not the chosen one. With no version chosen, every mod with
    // a known serial ends here.
    if (entry && entry->serial == game) {
        const QString others = chosenSerial.isEmpty() ? QStringLiteral("les autres versions") : chosenSerial;
        say(QStringLiteral("Fait pour %1, %2 (%3) : ignoré par %4.").arg(entry->title, entry->region, game, others));
        return ModCompatibility::OtherVersion;
    }
    // Known version, inexact spelling: the result is the same as for an unknown serial, but the
    // note can show the spelling expected.
    if (entry) {
        say(QStringLiteral("Version écrite « %1 » : le jeu compare exactement et ignore ce mod (attendu « %2 »).")
                .arg(game, entry->serial));
        return ModCompatibility::UnknownVersion;
    }
    say(QStringLiteral("Version inconnue « %1 » : le jeu ignore ce mod.").arg(game));
    return ModCompatibility::UnknownVersion;
}

} // namespace qvrl
