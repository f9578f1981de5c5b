#include "support/registereddisc.h"

#include "disc/imagecheck.h"

#include <QFileInfo>

namespace testsupport {

qvrl::RegisterResult registerPs2Disc(qvrl::Library& library, const QString& isoPath, const QString& serial,
                                     const QString& sha256, qint64 size)
{
    qvrl::IsoReport report;
    report.path = isoPath;
    report.fileName = QFileInfo(isoPath).fileName();
    report.size = size;
    report.platformId = QStringLiteral("ps2");
    report.platformName = QStringLiteral("PlayStation 2");
    report.serial = serial;
    report.title = QStringLiteral("Jeu");
    report.sha256 = sha256;
    report.verdict = qvrl::IsoVerdict::Ready;
    return library.registerIso(report);
}

} // namespace testsupport
