#pragma once
// The long-lived services of the launcher, built once by start-up on the GUI
// thread. Worker threads never touch it: they get copies of what they need.

#include "core/catalogue.h"
#include "core/coverstore.h"
#include "core/library.h"
#include "core/settings.h"
#include "core/toolset.h"

#include <QList>
#include <QString>

namespace qvrl {

struct AppContext {
    explicit AppContext(const QString& dataRoot);

    QString dataRoot;
    SettingsManager settings;
    Library library;
    QList<GameVersion> catalogue;
    CoverStore covers;
    ToolSet tools;
    QString toolsError;
};

} // namespace qvrl
