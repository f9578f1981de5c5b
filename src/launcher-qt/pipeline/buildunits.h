#pragma once
// What the compile and final steps share: the C units of a translation, where
// each unit's object file lies, and the version text built into every build.

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace qvrl {

// The launcher's version as it enters every compile key and build.json.
QString buildVersionText();

// The units of a translation record: the names of its "sources" that end in
// ".c" (case-sensitive), in ascending UTF-16 order.
QStringList compileUnits(const QJsonObject& translateRecord);

// The unit's object in the workspace's build/obj: the unit's whole file name
// followed by ".o".
QString unitObjectPath(const QString& workspace, const QString& unit);

// Moves from onto to, replacing to in one step: to is either its old self or
// the new file, never missing half-way. False when the move did not happen.
bool replaceFile(const QString& from, const QString& to);

} // namespace qvrl
