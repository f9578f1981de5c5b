#pragma once
// The launcher's view of the installed mods: the mods folder and mods.ini, read
// again by every operation so that what is shown is what the game runner reads
// at its next launch. Used from the mods page's worker thread, one operation at
// a time, on a copy of the manager; it keeps no list of its own. Another
// launcher may work on the same data folder: each change of mods.ini re-reads
// it and writes it under a short lock (updateState), and an import's staging
// copy carries its process.
//
//     ModManager mods(root, paths::backupsDir(root));
//     QStringList warnings;
//     for (const ModInfo& mod : mods.list(&warnings)) ...
//     QString error;
//     if (!mods.setEnabled(QStringLiteral("my-mod"), false, &error)) ...
//
// Every error and note pointer may be null; an error text is set only when the
// operation returns false. Texts are French. Nothing throws.
//
// Paths reach the C layer as their QFile::encodeName bytes (UTF-8 here). Which
// entries of the mods folder are mods is the runtime layer's rule
// (mods/runtime/modsfolder.h), shared with the game runner: a name that is not
// valid UTF-8, which could not be shown or named again, is no mod to either.

#include "core/catalogue.h"
#include "core/project.h"
#include "mods/runtime/mod.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

namespace qvrl {

enum class ModCompatibility : qint32 {
    ThisVersion = 0,    // made for the chosen version
    Unspecified = 1,    // names no version
    OtherVersion = 2,   // made for another known version
    UnknownVersion = 3, // names a serial the game runner will never match
};

// One installed mod as the mods page shows it.
struct ModInfo {
    QString id;
    QString name;
    QString version;
    QString author;
    QString description; // "Pack de textures (.zip sans mod.json)" for a bare pack
    QString game;        // serial the mod is made for, empty when none
    QString path;        // the folder or .zip file
    QString fileName;    // last component of path
    bool isZip = false;
    bool textureOnly = false;
    bool enabled = false;
    bool enabledByDefault = false;
    bool gameScope = false;
    int patchCount = 0;
    int fileCount = 0;
    QString texturesDir; // mod.json's "textures", empty when none
    int index = 0;       // position in priority order, 0 for the highest

    // How the mod's "game" relates to the version chosen on the mods page
    // (chosenSerial may be empty), with a French sentence in *note. The game
    // runner compares serials exactly, so a serial written in another letter
    // case than the catalogue's is one it will never match.
    ModCompatibility compatibility(const QString& chosenSerial, const QList<GameVersion>& catalogue,
                                   QString* note = nullptr) const;
};

// What two or more enabled mods change alike.
enum class ConflictKind : qint32 {
    Textures = 0,    // the same textures
    DiscFile = 1,    // the same entry of a disc archive
    MemoryValue = 2, // the same byte of memory
};

// One overlap; the first mod of modIds (the highest priority) wins.
struct ConflictGroup {
    int kind = int(ConflictKind::Textures); // a ConflictKind
    QStringList modIds;
    QString winnerId;
    bool critical = false; // the mods really disagree
    QString text;          // French, for the user
    int itemCount = 1;     // shared textures for Textures; folded overlaps; else 1
};

struct ConflictReport {
    QList<ConflictGroup> groups; // Textures, then DiscFile, then MemoryValue
    QStringList warnings;
    bool cancelled = false; // groups and warnings are then incomplete

    // Every mod that loses a critical overlap, once, in order of first
    // appearance.
    QStringList criticalLosers() const;
};

// The outcome of one import.
struct ImportResult {
    bool ok = false;
    QString id;   // set once mod.json was read
    QString name; // likewise
    QString installedPath;
    QString error;     // why the import failed; empty on success
    QStringList notes; // remarks on an import that went through, in order
    bool linked = false; // the archive is a hard link to the user's file
};

// The outcome of a return to the state without mods.
struct RestoreResult {
    bool ok = false; // every mod reads back as off
    QString error;
    QString backupPath; // copy of the former mods.ini, empty when there was none
    int disabledCount = 0;
    int totalCount = 0;
    bool allOff = false;
    // Disc images as "title serial : path", by what their SHA-256 showed.
    QStringList identical;
    QStringList different;
    QStringList missing;
    QStringList unverified; // no recorded digest, or a read error (appended)
    QStringList lines;      // the report, line by line
};

// Progress of a long operation as (done, total).
using ModProgress = std::function<void(qint64 done, qint64 total)>;

// Records filled by ModManager::scan. Each owns two heap arrays: release them
// with destroyModRecords (mod_free of each, then the array is emptied).
using ModRecords = std::vector<ModRecord>;
void destroyModRecords(ModRecords& records);

class ModManager {
public:
    // Most mods the game runner loads; the scan stops there.
    static constexpr int kMaxMods = 64;
    // Largest mods.ini read; a larger one counts as absent.
    static constexpr qint64 kMaxStateSize = 1048576;

    ModManager(QString dataDir, QString backupsDir);

    QString dataDir;
    QString modsDir;   // dataDir + "/mods"
    QString stateFile; // dataDir + "/mods.ini"
    QString backupsDir;

    // The installed mods in priority order (highest first), on/off from
    // mods.ini. Never fails: one French line per ignored entry goes to
    // *warnings (a folder without mod.json is passed over silently).
    QList<ModInfo> list(QStringList* warnings = nullptr) const;

    // The folder scan behind list: the entries of modsDir in byte order of
    // their names, those that mods_folder_entry_kind passes over skipped
    // (hidden, not UTF-8, neither folder nor .zip file), the others loaded
    // with mod_load, the first mod of an id kept, at most
    // kMaxMods; on/off from stateText (empty: every mod keeps its default),
    // then ordered by it. Appends to records, which stay the caller's.
    static void scan(const QString& modsDir, const QByteArray& stateText, ModRecords& records,
                     QStringList* warnings = nullptr);

    // The text of mods.ini when it is a regular file of at most
    // kMaxStateSize bytes; empty otherwise (absent, unreadable, a FIFO,
    // larger). Never reads more than kMaxStateSize + 1 bytes.
    QByteArray readState() const;

    // Writes mods.ini with the mods in the list's order, each with its
    // enabled value, under the state lock (updateState), through a temporary
    // named after this process (saveThroughTemporary): a failed write leaves
    // the previous file as it was and gives "Écriture impossible : %1 (%2)"
    // (mods.ini, the system's reason). Refuses an id that is empty, longer than
    // 64 bytes, begins with "." or holds a byte outside a-z 0-9 . _ -
    // ("Identifiant de mod invalide : %1"), before writing anything.
    bool saveState(const QList<ModInfo>& mods, QString* error = nullptr) const;

    // What an edit given to updateState asks for.
    enum class StateChange { Write, Keep, Fail };
    using StateEdit = std::function<StateChange(QList<ModInfo>& mods, QString* error)>;
    // Longest wait for the state lock another launcher holds.
    static constexpr int kStateLockWaitMs = 5000;
    // Every read-modify-write of mods.ini goes through here, so that two
    // launchers on one data folder lose none of each other's changes: under
    // the state lock (paths::modsLockPath, a QLockFile whose holder's death
    // or an age of 30 s frees it) the mods are listed afresh, edit changes
    // that list (its error pointer is never null) and the list is written
    // when edit asks for it, before the lock goes. Keep returns true without
    // writing; Fail returns false with edit's text. A lock held elsewhere for
    // more than kStateLockWaitMs gives "Un autre lanceur modifie l'état des
    // mods (%1) : rien n'a été écrit. Réessayez dans un instant." (%1 =
    // stateFile) and writes nothing; a lock that cannot even be made (a full
    // or read-only data folder) gives "Écriture impossible dans %1 (%2) :
    // l'état des mods n'a pas été changé." (%1 = dataDir, %2 = the system's
    // reason). Hold it only for short work: never across a copy of a mod.
    bool updateState(const StateEdit& edit, QString* error = nullptr) const;

    // Switches every mod with exactly this id; "Mod introuvable : %1" when
    // none. Writes mods.ini even when nothing changed.
    bool setEnabled(const QString& id, bool enabled, QString* error = nullptr) const;
    // Moves the mod by delta places (negative: towards the highest priority,
    // index 0), clamped to the list; writes nothing when it stays in place.
    bool move(const QString& id, int delta, QString* error = nullptr) const;
    // The mods of ids first, in that order (unknown and repeated ids are
    // passed over), then every other mod in its current order.
    bool setOrder(const QStringList& ids, QString* error = nullptr) const;

    // The overlaps among the mods the game runner loads for the version of
    // gameSerial (mod_loaded_for), in priority order: a mod made for another
    // version neither wins nor loses against them. Reports
    // progress (k, n + 1) after each of the n mods' textures and (n + 1,
    // n + 1) at the end; cancel is read before each mod's textures and before
    // each disc entry shared by two mods is hashed, and a cancelled report
    // comes back without the last report. Never fails.
    //
    // Memory overlaps are bounded on hostile input: after
    // kMaxDetailedMemoryGroups groups of two patches, the further overlaps of
    // each pair of mods are folded into one group for that pair ("%1 autres
    // recouvrements de mémoire", itemCount the number folded, critical when
    // any folded overlap is), and the report gets a warning.
    static constexpr int kMaxDetailedMemoryGroups = 1000;
    ConflictReport analyzeConflicts(const QString& gameSerial, const ModProgress& progress = {},
                                    const std::atomic<bool>* cancel = nullptr) const;

    // The texture keys of one mod: 16 lower-case hexadecimal digits for a
    // texture known by its hash, "FOLDER/e0012_0x3f80_t000" for a texture
    // named after a disc archive's entry. Empty for a mod that is neither a
    // bare pack nor names a textures folder; when the set is empty *error
    // gets the texture index's message (may be empty). The walk of a folder
    // mod's textures does not follow symbolic links, and a textures folder
    // that is one or lies behind one is not walked at all
    // (mods_folder_is_plain), as the runner does.
    static QSet<QString> textureKeys(const ModRecord& record, QString* error = nullptr);

    // "0x00000100 (u16) = 0x1f": address, width ("u8", "u16", "u32/f32"), value.
    static QString describePatch(const ModPatch& patch);

    // Copies a mod folder into modsDir/<id> through a hidden staging folder
    // of this process, modsDir/.import-<id>.<process id>-<random>, which
    // every failure removes (those of killed processes go at the next import),
    // and switches it on. The rename to the target and the switch-on are one
    // change under the state lock, after the id is checked again: a mod
    // another launcher placed meanwhile is never replaced or merged into, the
    // import is refused as "déjà installé". Regular files only: symbolic
    // links are counted in a note, never followed; FIFOs and devices are
    // neither copied nor opened. Refuses the mods folder, what lies inside it
    // and what contains it, a folder that is no mod, a mod.json that is a
    // link, an id already installed and anything already at the target.
    // Progress (k, n) after each of the n files; cancel is read before each.
    ImportResult importFolder(const QString& folder, const ModProgress& progress = {},
                              const std::atomic<bool>* cancel = nullptr) const;
    // Installs a .zip mod or bare texture pack as modsDir/<file name>: a hard
    // link to the user's file when the file system allows it, else a copy,
    // made first under a staging name of this process
    // (modsDir/.import-<file name>.<process id>-<random>) and placed as a
    // folder is. Nothing is ever replaced. Cancel is read once, before
    // linking or copying; progress (1, 1) at the end. A copy that fails gives
    // "Copie impossible vers %1 (%2)" (the target, the system's reason).
    ImportResult importArchive(const QString& file, const ModProgress& progress = {},
                               const std::atomic<bool>* cancel = nullptr) const;
    // Deletes a .zip mod of the mods folder (the entry itself: for a hard
    // link or a symbolic link only the entry goes, never the user's file) and
    // drops it from mods.ini, listed again under the state lock. Folder mods
    // are never deleted. When mods.ini cannot be written after the deletion,
    // false with "Le mod est retiré (%1 supprimé), mais mods.ini n'a pas pu
    // être mis à jour : %2\nSa ligne, que le jeu ignore, disparaîtra au
    // prochain changement des mods." (%1 = the archive, %2 = the state's error);
    // an archive that cannot be deleted, "Suppression impossible : %1 (%2)"
    // with the system's reason.
    bool remove(const QString& id, QString* error = nullptr) const;
    // Backs up mods.ini into backupsDir and switches every mod off (the copy
    // is made first, then checked under the state lock to be of the state
    // replaced; a folder with no room for it gives "Copie de sauvegarde
    // impossible : %1 (%2). Rien n'a été changé." with the system's reason
    // before any lock is tried),
    // reads the state back as the game runner does and, with verifyImages, hashes each
    // project's disc image against the digest recorded when it was added
    // (progress over all images together; cancel read before each chunk).
    // Nothing is deleted. The image check never makes the reset fail.
    RestoreResult restore(const QList<Project>& projects, bool verifyImages, const ModProgress& progress = {},
                          const std::atomic<bool>* cancel = nullptr) const;

private:
    // saveState without the lock, for a caller that holds it.
    bool writeState(const QList<ModInfo>& mods, QString* error) const;
};

// True when path is folder or lies inside it, both taken with symbolic links
// resolved; false when either does not exist. Case matters.
bool isSameOrInside(const QString& path, const QString& folder);

// Makes newName a hard link to the file existing (a symbolic link given as
// existing is followed, so the new name is the file's). False on any refusal
// (another file system, no hard links there, newName taken): the caller then
// copies.
bool tryHardLink(const QString& existing, const QString& newName);

} // namespace qvrl
