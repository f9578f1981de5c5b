#pragma once
// The launcher's view of the installed mods: the mods folder and mods.ini, read
// again by every operation so that what is shown is what the game runner reads
// at its next launch. Used from the mods page's worker thread, one operation at
// a time, on a copy of the manager; it holds no lock and no list of its own.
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
// Paths reach the C layer as their QFile::encodeName bytes (UTF-8 here). A
// folder entry whose name is not valid UTF-8 cannot be named again once
// decoded, so the listing leaves it out rather than hand the C layer a
// different path.

#include "core/catalogue.h"
#include "mods/runtime/mod.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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
    // their UTF-8 names, names starting with "." skipped, folders and .zip
    // files loaded with mod_load, the first mod of an id kept, at most
    // kMaxMods; on/off from stateText (empty: every mod keeps its default),
    // then ordered by it. Appends to records, which stay the caller's.
    static void scan(const QString& modsDir, const QByteArray& stateText, ModRecords& records,
                     QStringList* warnings = nullptr);

    // The text of mods.ini when it is a regular file of at most
    // kMaxStateSize bytes; empty otherwise (absent, unreadable, a FIFO,
    // larger). Never reads more than kMaxStateSize + 1 bytes.
    QByteArray readState() const;

    // Writes mods.ini with the mods in the list's order, each with its
    // enabled value, through a save-and-commit file: a failed write leaves
    // the previous file as it was. Refuses an id that is empty, longer than
    // 64 bytes or holds a byte outside a-z 0-9 . _ - ("Identifiant de mod
    // invalide : %1"), before writing anything.
    bool saveState(const QList<ModInfo>& mods, QString* error = nullptr) const;

    // Switches every mod with exactly this id; "Mod introuvable : %1" when
    // none. Writes mods.ini even when nothing changed.
    bool setEnabled(const QString& id, bool enabled, QString* error = nullptr) const;
    // Moves the mod by delta places (negative: towards the highest priority,
    // index 0), clamped to the list; writes nothing when it stays in place.
    bool move(const QString& id, int delta, QString* error = nullptr) const;
    // The mods of ids first, in that order (unknown and repeated ids are
    // passed over), then every other mod in its current order.
    bool setOrder(const QStringList& ids, QString* error = nullptr) const;
};

} // namespace qvrl
