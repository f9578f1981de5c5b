#pragma once
// A project registered in a test library as an accepted PS2 disc, for the
// tests that run the rebuild over it.

#include "core/library.h"

#include <QString>

namespace testsupport {

// Registers the image at `isoPath` (which need not exist) with that serial and
// digest, titled "Jeu"; the workspace and its manifest.json are made by the library.
qvrl::RegisterResult registerPs2Disc(qvrl::Library& library, const QString& isoPath, const QString& serial,
                                     const QString& sha256, qint64 size);

} // namespace testsupport
