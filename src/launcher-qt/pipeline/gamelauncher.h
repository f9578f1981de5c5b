#pragma once
// Everything needed to start the game of a decompiled project: the game
// runner's program, command line and environment, and the file that receives
// its output, or the reason the start is refused. Installs the rebuilt files
// into the catalogue's version folder on the way, but starts nothing: the
// window starts the runner from the plan.

#include "core/catalogue.h"
#include "core/project.h"
#include "core/toolset.h"
#include "pipeline/versioninstall.h"

#include <QLatin1String>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace qvrl {

struct LaunchPlan {
    QString program;       // the game runner
    QStringList arguments; // image, entry point (8 hex digits), last.ppm
    QProcessEnvironment environment;
    QString logPath;       // <workspace>/logs/game.log
    QString error;         // not empty: the start is refused and nothing else is set
    QString versionFolder; // catalogue folder when running from an installed version
};

class GameLauncher {
public:
    GameLauncher(QString dataDir, ToolSet tools, QList<GameVersion> catalogue);

    // Never throws; every refusal is a French text in the plan's error. May
    // create the version folders, the save folder, display.ini and the
    // textures folder.
    LaunchPlan prepare(const Project& project) const;

private:
    QString dataDir_;
    ToolSet tools_;
    QList<GameVersion> catalogue_;
};

// Sets name to value unless the environment already has name (even empty).
void setEnvDefault(QProcessEnvironment& environment, QLatin1String name, QLatin1String value);

// The display.ini written when there is none yet: the handheld preset when the
// launcher's SteamDeck variable is exactly "1", else the desktop one.
QByteArray defaultDisplayIni();

} // namespace qvrl
