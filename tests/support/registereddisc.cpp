/*
 * Puts a disc into a test's library by two routes that meet in registerIso: a report filled in by
 * hand, with no inspection, or one the inspector makes from the image.
 */
#include "support/registereddisc.h"

#include "core/catalogue.h"
#include "disc/imagecheck.h"

#include <QFileInfo>

namespace testsupport {

qvrl::IsoReport readyReport(const QString& isoPath, const QString& serial, const QString& sha256, qint64 size)
{
    qvrl::IsoReport report;
    report.path = isoPath;
    // Taken from the path's text alone: "/tmp/x/game.iso" gives "game.iso".
    report.fileName = QFileInfo(isoPath).fileName();
    report.size = size;
    report.platformId = QStringLiteral("ps2");
    report.platformName = QStringLiteral("PlayStation 2");
    report.serial = serial;
    report.title = QStringLiteral("Jeu");
    report.sha256 = sha256;
    report.verdict = qvrl::IsoVerdict::Ready;
    return report;
}

qvrl::RegisterResult registerPs2Disc(qvrl::Library& library, const QString& isoPath, const QString& serial,
                                     const QString& sha256, qint64 size)
{
    return library.registerIso(readyReport(isoPath, serial, sha256, size));
}

std::optional<qvrl::Project> inspectAndRegister(qvrl::Library& library, const QString& disc, QString* error)
{
    QString why;
    // Loading comes first, so a library that cannot be loaded ends the call before the image is
    // inspected.
    if (!library.load(&why)) {
        *error = QStringLiteral("library: ") + why;
        return std::nullopt;
    }
    const qvrl::IsoReport report = qvrl::IsoInspector(qvrl::loadCatalogue(), QString()).inspect(disc);
    if (report.verdict != qvrl::IsoVerdict::Ready) {
        *error = QStringLiteral("inspection of %1: %2").arg(disc, report.message);
        return std::nullopt;
    }
    const qvrl::RegisterResult registered = library.registerIso(report);
    // A refused registration still reaches the return below: error is set and the empty project is
    // handed back. On success error is left untouched.
    if (!registered.project)
        *error = QStringLiteral("register: ") + registered.error;
    return registered.project;
}

} // namespace testsupport
