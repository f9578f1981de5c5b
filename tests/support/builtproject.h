#pragma once
// A decompiled project laid out by hand: a disc image file and a workspace
// holding the three files the game runner needs, as the rebuild leaves them.

#include "core/project.h"

#include <QByteArray>
#include <QString>

namespace testsupport {

struct BuiltFiles {
    QByteArray gameDll = QByteArrayLiteral("game library v1");
    QByteArray image = QByteArrayLiteral("translated image");
    QByteArray recomp = QByteArrayLiteral("{\n  \"entry\": \"00100008\",\n  \"functions\": 12\n}\n");
};

// A project in state Decompiled whose workspace is root/Library/Games/<id> and
// whose image is root/discs/<id>.iso, both written with their files. An empty
// project (no id) comes back when something cannot be written.
qvrl::Project makeBuiltProject(const QString& root, const QString& serial, const QString& sha256,
                               const BuiltFiles& files = BuiltFiles());

} // namespace testsupport
