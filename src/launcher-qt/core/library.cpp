/*
 * Keeps the list of projects in memory and on disk, where each project is recorded twice: in the
 * library index and in a metadata file inside its workspace. load must run first; it reads the
 * index, or rebuilds it from the workspaces when it is missing or unreadable. registerIso turns an
 * accepted report into a project, prepared in a staging folder and then renamed into place. Later
 * changes to a record pass through commitChange, which writes the metadata and then the index, and
 * puts the old record back in memory if either write fails.
 */
#include "core/library.h"

#include "core/fileops.h"
#include "core/isoreport.h"
#include "core/jsonfile.h"
#include "core/logger.h"
#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace qvrl {

namespace {

const QString kCategory = QStringLiteral("library");

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString unknownProject(const QString& id)
{
    return QStringLiteral("projet inconnu : %1").arg(id);
}

// Anything at the path, a dangling link included.
bool somethingAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Nothing comes back for an unreadable file and for an object that Project::fromJson refuses
// alike; callers treat both as a folder without a usable project.
std::optional<Project> readMetadata(const QString& workspace)
{
    const std::optional<QJsonObject> object = readJsonObject(paths::metadataPath(workspace));
    return object ? Project::fromJson(*object) : std::nullopt;
}

bool writeFirstManifest(const QString& workspace, const QString& sha256, QString* error)
{
    const QJsonObject manifest{{"sha256", sha256}, {"steps", QJsonObject()}, {"version", 1}};
    return writeJsonObject(paths::workspaceManifestPath(workspace), manifest, error);
}

} // namespace

// Reads nothing: the list stays empty until load.
Library::Library(QString root) : root_(std::move(root)) {}

// Starts from an empty list each time. False means that the data folders could not be made or a
// rebuilt index could not be written; a single bad entry is logged and skipped without failing the
// load.
bool Library::load(QString* error)
{
    projects_.clear();
    if (!paths::ensureDataDirs(root_, error))
        return false;
    const QString index = paths::libraryIndexPath(root_);
    if (!QFileInfo::exists(index)) {
        rescanWorkspaces();
        // With no workspace found, no index is written: a new data root has none until its first
        // project.
        return projects_.isEmpty() ? true : save(error);
    }
    QString readError;
    const std::optional<QJsonObject> document = readJsonObject(index, &readError);
    if (!document) {
        Logger::instance().log(LogLevel::Error, kCategory,
                               QStringLiteral("index illisible, reconstruit depuis les espaces de travail : %1")
                                   .arg(readError));
        const QString bad = index + QStringLiteral(".bad");
        // QFile::rename does not overwrite, so an earlier ".bad" must go first. Moving the
        // unreadable index away keeps its content from being replaced by the save below.
        QFile::remove(bad);
        QFile::rename(index, bad);
        rescanWorkspaces();
        return save(error);
    }
    const QJsonArray entries = document->value(QStringLiteral("projects")).toArray();
    QSet<QString> ids; // a search of the list for each entry would grow with its square
    ids.reserve(entries.size());
    for (const QJsonValue& entry : entries) {
        std::optional<Project> project = Project::fromJson(entry.toObject());
        if (!project) {
            Logger::instance().log(LogLevel::Warning, kCategory,
                                   QStringLiteral("entrée de library.json ignorée (incomplète)"));
            continue;
        }
        // Two records for one workspace would each rewrite it as their own.
        if (ids.contains(project->id)) {
            Logger::instance().log(LogLevel::Warning, kCategory,
                                   QStringLiteral("entrée de library.json ignorée (identifiant en double : %1)")
                                       .arg(project->id));
            continue;
        }
        // The workspace is always derived from the root and the id, so the index stays usable
        // after the whole data root has moved.
        project->workspace = paths::gamesDir(root_) + QLatin1Char('/') + project->id;
        ids.insert(project->id);
        projects_.append(*project);
    }
    return true;
}

// Appends to the list without clearing it; load has emptied it before.
void Library::rescanWorkspaces()
{
    const QString games = paths::gamesDir(root_);
    QStringList names = QDir(games).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    std::sort(names.begin(), names.end()); // code-unit order, case-sensitive
    for (const QString& name : names) {
        const QString folder = games + QLatin1Char('/') + name;
        std::optional<Project> project = readMetadata(folder);
        // A workspace copied under another folder name still carries its old id and is passed
        // over. As folder names are unique, this also keeps the ids in the list unique.
        if (!project || project->id != name)
            continue;
        project->workspace = folder;
        projects_.append(*project);
    }
}

// Writes this object's whole list in place of the index; saveRecord is the variant that keeps
// entries found only on disk.
bool Library::save(QString* error) const
{
    QJsonArray array;
    for (const Project& p : projects_)
        array.append(Project::toJson(p));
    return writeJsonObject(paths::libraryIndexPath(root_), QJsonObject{{"projects", array}, {"version", 1}}, error);
}

bool Library::writeMetadata(const Project& project, QString* error)
{
    return writeJsonObject(paths::metadataPath(project.workspace), Project::toJson(project), error);
}

// The position holds only until the list next gains or loses a project.
qsizetype Library::indexOf(const QString& id) const
{
    for (qsizetype i = 0; i < projects_.size(); ++i) {
        if (projects_[i].id == id)
            return i;
    }
    return -1;
}

// Hands out a copy: changing it does not change the library, which takes changes through setState
// and relinkIso.
std::optional<Project> Library::findById(const QString& id) const
{
    const qsizetype i = indexOf(id);
    return i >= 0 ? std::optional<Project>(projects_[i]) : std::nullopt;
}

std::optional<Project> Library::findBySha256(const QString& sha256) const
{
    for (const Project& p : projects_) {
        if (p.sha256.compare(sha256, Qt::CaseInsensitive) == 0)
            return p;
    }
    return std::nullopt;
}

// Ends in one of four ways: the digest is already listed, an unlisted workspace is taken back, a
// new project is made (the only case that sets created), or error says why there is none.
RegisterResult Library::registerIso(const IsoReport& report)
{
    RegisterResult result;
    if (report.verdict != IsoVerdict::Ready) {
        result.error = QStringLiteral("disque non accepté : %1").arg(report.message);
        return result;
    }

    // The digest identifies the disc, whatever the file is called. A known project is pointed at
    // the new path only when its own image is gone, so a second copy of the disc does not displace
    // the first.
    if (const std::optional<Project> known = findBySha256(report.sha256)) {
        if (known->isoPath != report.path && !QFileInfo::exists(known->isoPath))
            relinkIso(known->id, report.path);
        // Looked up again because known is a copy taken before the relink.
        result.project = findById(known->id);
        return result;
    }

    // The digest may come from an edited cache file: it becomes part of folder
    // names below, so only a real digest is taken.
    if (!isValidSha256(report.sha256)) {
        result.error = QStringLiteral("empreinte SHA-256 invalide : %1").arg(report.sha256);
        return result;
    }
    // Brought to one case before it goes into the id, so that the same digest in capitals leads to
    // the same folder.
    const QString sha256 = report.sha256.toLower();
    const QString id = makeProjectId(report.serial, sha256);
    const QString workspace = paths::gamesDir(root_) + QLatin1Char('/') + id;

    // The folder exists though no listed project has this digest, for instance because an earlier
    // registration placed it and then failed to save the index. It is taken back only when its
    // metadata names the same id and digest.
    if (somethingAt(workspace)) {
        std::optional<Project> stored = readMetadata(workspace);
        if (stored && stored->id == id && stored->sha256.compare(sha256, Qt::CaseInsensitive) == 0) {
            stored->workspace = workspace;
            projects_.append(*stored);
            if (!save(&result.error)) {
                // The list must not keep a project that the index on disk does not have.
                projects_.removeLast();
                return result;
            }
            Logger::instance().log(LogLevel::Info, kCategory,
                                   QStringLiteral("espace de travail existant réintégré : %1").arg(id));
            result.project = *stored;
            return result;
        }
        result.error = QStringLiteral("le dossier %1 existe déjà et ne correspond pas à ce disque : "
                                      "il n'est ni réutilisé ni écrasé")
                           .arg(workspace);
        return result;
    }

    Project project;
    project.id = id;
    project.title = report.title;
    project.localTitle = report.localTitle;
    project.edition = report.edition;
    project.gameId = report.gameId;
    project.serial = report.serial;
    project.region = report.region;
    project.platform = report.platformId;
    project.platformName = report.platformName;
    project.isoPath = report.path;
    project.isoFileName = report.fileName;
    project.isoSize = report.size;
    project.sha256 = sha256;
    project.state = ProjectState::Registered;
    project.isoCopied = false;
    project.added = QDateTime::currentDateTimeUtc();
    project.updated = project.added;

    // Everything is prepared under the temporary folder, so the games folder never shows a
    // workspace without its metadata and manifest. The staging name depends only on the id: an
    // interrupted attempt leaves the same name behind, and its files would end up in the new
    // workspace if they were not cleared.
    const QString staging = paths::temporaryDir(root_) + QStringLiteral("/new-") + id;
    const QFileInfo leftover(staging);
    if (leftover.isSymLink())
        QFile::remove(staging); // the link only, never what it points to
    else if (leftover.isDir())
        QDir(staging).removeRecursively();
    for (const char* sub : {"extracted", "source", "build", "reports", "logs"}) {
        QString reason;
        if (!makePath(staging + QLatin1Char('/') + QLatin1String(sub), &reason)) {
            result.error = QStringLiteral("impossible de créer %1 (%2)").arg(staging, reason);
            return result;
        }
    }
    // writeMetadata finds its file through project.workspace, which therefore names the staging
    // folder until the rename is done.
    project.workspace = staging;
    if (!writeMetadata(project, &result.error) || !writeFirstManifest(staging, sha256, &result.error)) {
        QDir(staging).removeRecursively();
        return result;
    }
    if (!QDir().rename(staging, workspace)) {
        QDir(staging).removeRecursively();
        result.error = QStringLiteral("impossible de placer l'espace de travail dans %1").arg(workspace);
        return result;
    }
    project.workspace = workspace;
    projects_.append(project);
    if (!save(&result.error)) {
        // The workspace stays on disk, complete; the next registration of the same disc finds it
        // and takes it back.
        projects_.removeLast();
        return result;
    }
    Logger::instance().log(LogLevel::Info, kCategory,
                           QStringLiteral("projet créé : %1 (%2)").arg(id, report.path));
    result.project = project;
    result.created = true;
    return result;
}

// The caller has already changed projects_[index] and passes the record as it was in before. The
// index must still be valid, so nothing may be added or removed in between.
bool Library::commitChange(qsizetype index, const Project& before, QString* error)
{
    // When the metadata cannot be written, the library index is not touched.
    if (writeMetadata(projects_[index], error) && saveRecord(projects_[index], error))
        return true;
    projects_[index] = before;
    return false;
}

bool Library::saveRecord(const Project& project, QString* error) const
{
    // Another launcher instance may have registered or removed projects since
    // this list was read (a pipeline worker holds its copy for a whole run):
    // what is on disk stays, only this project's record is replaced.
    const QString index = paths::libraryIndexPath(root_);
    std::optional<QJsonObject> document = QFileInfo::exists(index) ? readJsonObject(index) : std::nullopt;
    if (!document)
        return save(error); // nothing readable to keep
    QJsonArray entries = document->value(QStringLiteral("projects")).toArray();
    const QJsonObject record = Project::toJson(project);
    bool replaced = false;
    // Compares the raw id in the JSON, so entries of other projects pass through as they are. If
    // the disk holds A, B and C while this list knows only A and B, a change to B writes A, the
    // new B and C.
    for (qsizetype i = 0; i < entries.size() && !replaced; ++i) {
        if (entries.at(i).toObject().value(QStringLiteral("id")).toString() == project.id) {
            entries.replace(i, record);
            replaced = true;
        }
    }
    if (!replaced)
        entries.append(record);
    // Only this key is set; other top-level keys of the document are kept.
    document->insert(QStringLiteral("projects"), entries);
    return writeJsonObject(index, *document, error);
}

// The caller must know that the image has the project's digest, as registerIso does: only the path
// is checked here, and the recorded digest and size stay.
bool Library::relinkIso(const QString& id, const QString& isoPath, QString* error)
{
    const qsizetype i = indexOf(id);
    if (i < 0) {
        setError(error, unknownProject(id));
        return false;
    }
    // Empty when the file does not exist or is a dangling link, which makes this the existence
    // test as well.
    const QString canonical = QFileInfo(isoPath).canonicalFilePath();
    if (canonical.isEmpty()) {
        setError(error, QStringLiteral("image disque introuvable : %1").arg(isoPath));
        return false;
    }
    const Project before = projects_[i];
    projects_[i].isoPath = canonical;
    // Taken from the path as given: for a link "game.iso" to "disc1.bin" the name shown stays
    // "game.iso".
    projects_[i].isoFileName = QFileInfo(isoPath).fileName();
    projects_[i].updated = QDateTime::currentDateTimeUtc();
    return commitChange(i, before, error);
}

// Accepts any state after any other and imposes no order; setting the same state again still
// renews the updated time.
bool Library::setState(const QString& id, ProjectState state, QString* error)
{
    const qsizetype i = indexOf(id);
    if (i < 0) {
        setError(error, unknownProject(id));
        return false;
    }
    const Project before = projects_[i];
    projects_[i].state = state;
    projects_[i].updated = QDateTime::currentDateTimeUtc();
    return commitChange(i, before, error);
}

// Takes the project off the list and moves its workspace to the backups folder, where it stays;
// the disc image itself is not touched.
bool Library::remove(const QString& id, QString* error)
{
    const qsizetype i = indexOf(id);
    if (i < 0) {
        setError(error, unknownProject(id));
        return false;
    }
    const Project project = projects_[i];
    const QString backup = paths::backupsDir(root_) + QLatin1Char('/') + id + QLatin1Char('-')
                           + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // A workspace that is already gone is no obstacle: then only the record is removed. When the
    // move fails, the list and the index are still as they were.
    if (somethingAt(project.workspace) && !QDir().rename(project.workspace, backup)) {
        setError(error, QStringLiteral("impossible de déplacer %1 vers %2").arg(project.workspace, backup));
        return false;
    }
    projects_.removeAt(i);
    if (!save(error)) {
        projects_.insert(i, project);
        return false;
    }
    Logger::instance().log(LogLevel::Info, kCategory,
                           QStringLiteral("projet %1 retiré, données conservées dans %2").arg(id, backup));
    return true;
}

} // namespace qvrl
