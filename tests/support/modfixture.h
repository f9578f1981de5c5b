#pragma once
// Mods laid down in a test's mods folder: folder mods, .zip archives written
// by Python's zipfile (deflated), and the mod.json texts they carry.
//
//     const QByteArray json = testsupport::modJson("my-mod", R"("enabled_by_default": true)");
//     testsupport::writeModFolder(mods + "/my-mod", json, {{"data/1.bin", bytes}});
//     testsupport::writeZip(mods + "/pack.zip", {{"mod.json", json}, {"textures/", {}}});

#include "mods/modmanager.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A fresh data folder with an empty mods folder, removed with the object:
// root is <temporary>/data, mods is root/mods.
struct ModsDataFolder {
    ModsDataFolder();
    // Removes the folder whatever names a test gave its entries.
    ~ModsDataFolder();
    ModsDataFolder(const ModsDataFolder&) = delete;
    ModsDataFolder& operator=(const ModsDataFolder&) = delete;
    bool isValid() const { return tmp.isValid() && !root.isEmpty(); }
    qvrl::ModManager manager() const;

    QTemporaryDir tmp;
    QString root;
    QString mods;
};

// {"format": 1, "id": id, "name": "Mod " + id} followed by the extra members
// (JSON text without the surrounding braces, may be empty).
QByteArray modJson(const QByteArray& id, const QByteArray& extra = QByteArray());
// The same with a name of the test's own (JSON string contents, escapes as written).
QByteArray modJson(const QByteArray& id, const QByteArray& name, const QByteArray& extra);

// The first line of mods.ini, "\n" included, as the file must hold it: written
// out here rather than taken from the code that writes it.
QByteArray modsIniHeader();

using ZipEntries = QList<QPair<QString, QByteArray>>;

// Writes path/mod.json (when json is not null) and every file under path,
// parents made; false when anything cannot be written.
bool writeModFolder(const QString& path, const QByteArray& json, const ZipEntries& files = {});

// Writes an archive with Python's zipfile, deflated, entries in the given
// order (names may repeat; a name ending in "/" is a directory entry). False
// with the reason in error when python3 fails.
bool writeZip(const QString& path, const ZipEntries& entries, QString* error = nullptr);

// Several archives in one Python run: each item is an archive path and its
// entries. For fixtures of hundreds of archives.
bool writeZips(const QList<QPair<QString, ZipEntries>>& archives, QString* error = nullptr);

} // namespace testsupport
