#include "support/builtproject.h"

#include "support/files.h"

#include <QDateTime>
#include <QDir>

namespace testsupport {

qvrl::Project makeBuiltProject(const QString& root, const QString& serial, const QString& sha256,
                               const BuiltFiles& files)
{
    qvrl::Project p;
    p.serial = serial;
    p.sha256 = sha256;
    p.id = qvrl::makeProjectId(serial, sha256);
    p.title = QStringLiteral("Quorvane Tessarok");
    p.platform = QStringLiteral("ps2");
    p.state = qvrl::ProjectState::Decompiled;
    p.workspace = root + QStringLiteral("/Library/Games/") + p.id;
    p.isoPath = root + QStringLiteral("/discs/") + p.id + QStringLiteral(".iso");
    p.isoFileName = p.id + QStringLiteral(".iso");
    p.added = p.updated = QDateTime::currentDateTimeUtc();

    // Folders come before the files that go into them. The chain stops at the first failure, and
    // what was made until then stays on disk.
    const bool ok = QDir().mkpath(p.workspace + QStringLiteral("/build"))
        && QDir().mkpath(p.workspace + QStringLiteral("/source"))
        && QDir().mkpath(p.workspace + QStringLiteral("/logs"))
        && QDir().mkpath(root + QStringLiteral("/discs"))
        && writeFile(p.isoPath, QByteArray(4096, 'd'))
        && writeFile(p.workspace + QStringLiteral("/build/game.dll"), files.gameDll)
        && writeFile(p.workspace + QStringLiteral("/source/image.bin"), files.image)
        && writeFile(p.workspace + QStringLiteral("/source/recomp.json"), files.recomp);
    return ok ? p : qvrl::Project();
}

} // namespace testsupport
