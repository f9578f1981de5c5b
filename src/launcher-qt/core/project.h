#pragma once
// One registered disc image and its workspace, and the form in which it is
// stored (metadata.json, and each element of library.json's "projects").

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace qvrl {

// Stored as its word: "registered", "decompiling", "decompiled", "failed".
enum class ProjectState : qint32 {
    Registered = 0,
    Decompiling = 1,
    Decompiled = 2,
    Failed = 3,
};

// The state's word; any value outside 1 to 3 is "registered".
QString projectStateName(ProjectState state);
// The state whose word is exactly text (case-sensitive).
std::optional<ProjectState> parseProjectState(const QString& text);

struct Project {
    QString id;        // makeProjectId of serial and sha256; names the workspace folder
    QString workspace; // the workspace folder; derived, never stored
    QString title;
    QString localTitle;
    QString edition;
    QString gameId;
    QString serial; // from SYSTEM.CNF, may be empty
    QString region;
    QString platform; // console id ("ps2", ...)
    QString platformName;
    QString isoPath;
    QString isoFileName;
    QString sha256; // 64 lower-case hexadecimal digits
    qint64 isoSize = 0;
    bool isoCopied = false;
    ProjectState state = ProjectState::Registered;
    QDateTime added;   // UTC
    QDateTime updated; // UTC

    // The 17 stored keys (workspace is left out); dates to the second with "Z",
    // an unset date as an empty text.
    static QJsonObject toJson(const Project& project);
    // Absent unless the state word is known, sha256 is 64 hexadecimal digits and
    // id is exactly the id made from the object's own serial and sha256. The
    // digest is kept in lower case; workspace is left empty.
    static std::optional<Project> fromJson(const QJsonObject& object);
};

// The serial when it reads four capital letters, "-", five digits, else
// "UNKNOWN"; then "_" and the first 12 characters of sha256 in lower case.
QString makeProjectId(const QString& serial, const QString& sha256);

// True for exactly what makeProjectId gives for a full digest: only such an id
// is ever used to name a folder.
bool isValidProjectId(const QString& id);
// 64 hexadecimal digits, either case.
bool isValidSha256(const QString& text);

} // namespace qvrl
