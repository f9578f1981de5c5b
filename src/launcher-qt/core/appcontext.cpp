/*
 * Points settings, library and covers at one data root; tools start default-constructed.
 */
#include "core/appcontext.h"

#include "core/paths.h"

namespace qvrl {

AppContext::AppContext(const QString& root)
    : dataRoot(root)
    , settings(paths::settingsPath(root))
    , library(root)
    , catalogue(loadCatalogue())
    , covers(root)
{
}

} // namespace qvrl
