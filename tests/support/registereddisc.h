#pragma once
// Projects registered in a test library, for the tests that run the rebuild or
// the library over them.
//
//     const qvrl::IsoReport r = testsupport::readyReport(iso, "SLUS-21187", sha, 2048);
//     testsupport::registerPs2Disc(library, iso, "SLUS-21187", sha, 2048);
//     const auto project = testsupport::inspectAndRegister(library, iso, &error);

#include "core/isoreport.h"
#include "core/library.h"
#include "core/project.h"

#include <QString>

#include <optional>

namespace testsupport {

// An accepted PS2 disc's report for the image at isoPath (which need not exist)
// with that serial, digest and size, titled "Jeu": what registration reads.
qvrl::IsoReport readyReport(const QString& isoPath, const QString& serial, const QString& sha256, qint64 size);

// Registers readyReport(...); the workspace and its manifest.json are made by
// the library.
qvrl::RegisterResult registerPs2Disc(qvrl::Library& library, const QString& isoPath, const QString& serial,
                                     const QString& sha256, qint64 size);

// As the launcher does it: the library loaded, the image inspected against the
// built-in catalogue and registered. Nothing, with the reason in error, when a
// step refuses.
std::optional<qvrl::Project> inspectAndRegister(qvrl::Library& library, const QString& disc, QString* error);

} // namespace testsupport
