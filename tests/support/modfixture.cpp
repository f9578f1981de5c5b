/*
 * Builds mod fixtures on disk: a temporary data folder, the JSON text of a mod, and mods laid out
 * as plain folders or zip archives. The folder writer creates files directly, while the archive
 * writers turn their entries into a text manifest that one Python run unpacks into zips. Failures
 * come back as false, or as an empty root in the data folder object.
 */
#include "support/modfixture.h"

#include "core/paths.h"
#include "support/files.h"
#include "support/isotools.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace testsupport {

ModsDataFolder::ModsDataFolder()
{
    // On failure root stays empty, which is what isValid() tests.
    if (tmp.isValid() && QDir().mkpath(tmp.path() + "/data/mods")) {
        root = tmp.path() + "/data";
        mods = qvrl::paths::modsDir(root);
    }
}

ModsDataFolder::~ModsDataFolder()
{
    // Runs before the QTemporaryDir member's own destructor, which then finds the tree already
    // dealt with.
    removeTree(tmp.path());
}

qvrl::ModManager ModsDataFolder::manager() const
{
    return qvrl::ModManager(root, qvrl::paths::backupsDir(root));
}

QByteArray modsIniHeader()
{
    return "# Mods switched on (1) or off (0), DEC-101; highest priority first (the line order is the load order)\n";
}

QByteArray modJson(const QByteArray& id, const QByteArray& extra)
{
    return modJson(id, "Mod " + id, extra);
}

QByteArray modJson(const QByteArray& id, const QByteArray& name, const QByteArray& extra)
{
    // Nothing is escaped here, so id, name and extra must already be valid inside JSON. An extra
    // of "a": 1 gives a text ending in , "a": 1}.
    QByteArray json = "{\"format\": 1, \"id\": \"" + id + "\", \"name\": \"" + name + "\"";
    if (!extra.isEmpty())
        json += ", " + extra;
    return json + "}\n";
}

bool writeModFolder(const QString& path, const QByteArray& json, const ZipEntries& files)
{
    if (!QDir().mkpath(path))
        return false;
    // Null and empty differ: a null json writes no mod.json, an empty but non-null one writes an
    // empty file.
    if (!json.isNull() && !writeFile(path + "/mod.json", json))
        return false;
    for (const auto& [name, bytes] : files) {
        if (!writeFile(path + "/" + name, bytes))
            return false;
    }
    return true;
}

bool writeZips(const QList<QPair<QString, ZipEntries>>& archives, QString* error)
{
    // One manifest line per archive ("@path") or entry ("name\thex"): contents
    // travel as hexadecimal so that no temporary file per entry is needed.
    static const char* script = R"(
import sys, warnings, zipfile
warnings.simplefilter('ignore')
z = None
for line in open(sys.argv[1], encoding='utf-8').read().splitlines():
    if line.startswith('@'):
        if z: z.close()
        z = zipfile.ZipFile(line[1:], 'w', zipfile.ZIP_DEFLATED)
    else:
        name, data = line.split('\t')
        z.writestr(name, bytes.fromhex(data))
if z: z.close()
)";
    QByteArray manifest;
    for (const auto& [path, entries] : archives) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        manifest += '@' + QFileInfo(path).absoluteFilePath().toUtf8() + '\n';
        // An entry a.txt holding "Hi" becomes the line a.txt, tab, 4869; a directory entry has
        // nothing after its tab. Names must hold no tab or line break and not begin with '@',
        // which the script takes for a new archive.
        for (const auto& [name, bytes] : entries)
            manifest += name.toUtf8() + '\t' + bytes.toHex() + '\n';
    }
    QTemporaryDir work;
    const QString manifestPath = work.filePath("manifest.txt");
    if (!writeFile(manifestPath, manifest)) {
        if (error)
            *error = "cannot write " + manifestPath;
        return false;
    }
    return runTool("python3", {"-c", script, manifestPath}, nullptr, error, 120000);
}

bool writeZip(const QString& path, const ZipEntries& entries, QString* error)
{
    return writeZips({{path, entries}}, error);
}

} // namespace testsupport
