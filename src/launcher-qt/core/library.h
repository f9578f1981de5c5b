#pragma once
// The registered projects of one data folder and their index, library.json.
// The only code that creates workspaces, points a project at a moved image,
// records a project's state and removes a project; every change reaches the
// disk at once, and a failed write leaves the list as it was.

#include "core/project.h"

#include <QList>
#include <QString>

#include <optional>

namespace qvrl {

struct IsoReport;

struct RegisterResult {
    std::optional<Project> project; // new, already registered or re-adopted
    bool created = false;           // a new workspace was made
    QString error;                  // French, on failure only
};

class Library {
public:
    explicit Library(QString root);

    // Rereads library.json, or rebuilds the list from the workspaces when it
    // is missing or unreadable (the unreadable one is kept as library.json.bad).
    bool load(QString* error = nullptr);
    // Appends every workspace whose metadata.json holds the project named by
    // its folder, in ascending folder-name order.
    void rescanWorkspaces();
    bool save(QString* error = nullptr) const;
    // The project's workspace + "/metadata.json".
    static bool writeMetadata(const Project& project, QString* error = nullptr);

    std::optional<Project> findById(const QString& id) const;
    std::optional<Project> findBySha256(const QString& sha256) const;

    // Turns an accepted inspection report into a project with its workspace.
    RegisterResult registerIso(const IsoReport& report);
    bool relinkIso(const QString& id, const QString& isoPath, QString* error = nullptr);
    bool setState(const QString& id, ProjectState state, QString* error = nullptr);
    // Moves the workspace to Backups/<id>-<UTC time stamp> and drops the project.
    bool remove(const QString& id, QString* error = nullptr);

    const QList<Project>& projects() const { return projects_; }
    const QString& root() const { return root_; }

private:
    qsizetype indexOf(const QString& id) const;
    // Writes the project's metadata.json and then library.json; on failure
    // the list gets `before` back.
    bool commitChange(qsizetype index, const Project& before, QString* error);
    // Rewrites library.json as it is on disk with only this project's record
    // replaced (appended when the index lacks it); the whole list when the
    // index is missing or unreadable.
    bool saveRecord(const Project& project, QString* error) const;

    QString root_;
    QList<Project> projects_;
};

} // namespace qvrl
