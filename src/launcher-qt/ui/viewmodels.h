#pragma once
// The records the main window builds for its pages and hands to their setters.
// They are plain values rebuilt from scratch on every refresh; the pages only
// show them.

#include <QList>
#include <QString>
#include <QStringList>

namespace qvrl::ui {

// One tile of the home page: one game of the catalogue.
struct GameTile {
    QString gameId;
    QString title;
    QString logoPath;  // empty when the game has no logo image
    QString coverPath; // small cover shown without a logo; may be empty
    bool hasIso = false;
};

// One entry of a version selector: a project and its label.
struct VersionChoice {
    QString id; // project id, kept as the item's data
    QString label;
};

// Level of the home page's status panel. Any other value shows as None.
enum class StatusLevel : int {
    None = 0,
    Ok = 1,
    Warn = 2,
    Bad = 3,
};

// Everything the right-hand side of the home page shows.
struct HomeDetail {
    QString gameId;
    QString title;
    QString meta1;
    QString meta2;
    QString regionBadge;
    QString coverPath;
    QString bannerPath;
    QString coverTitle;
    QString coverSubtitle;
    QList<VersionChoice> versions;
    QString currentProjectId;
    int status = int(StatusLevel::None); // a StatusLevel
    QString statusText;
    QString statusInfo;
    QString hashText;
    QString primaryText;
    bool primaryEnabled = false;
    bool selectIsoEnabled = false;
};

// What the game page needs beyond the project record.
struct GameMenuState {
    bool isoFound = false;
    QString isoUnreadable; // why the image, though there, cannot be read; empty when it can
    // The last run found the image changed since it was added, and the file is
    // still that one: its size as found then.
    bool isoChanged = false;
    qint64 isoChangedSize = 0;
    bool running = false;
    bool busy = false;
    QString toolsError;
    QStringList modifiedSources;
    bool showTechnicalInfo = false;
    bool developerMode = false;
};

} // namespace qvrl::ui
