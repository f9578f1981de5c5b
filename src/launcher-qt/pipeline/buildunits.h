#pragma once
// What the compile and final steps share: the C units of a translation, where
// each unit's object file lies, and the version text built into every build.

#include <QJsonObject>
#include <QProcessEnvironment>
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

// A tag of this run's own (process id and a random number), for the names of
// the files it makes. A compiler, assembler or linker of a killed run can live
// on for a moment after it (only the direct child gets the death signal): with
// names of their own, such stragglers never write into what a new run makes.
QString newRunTag();
// target + "." + tag + ".new": the file a run makes before it replaces target.
QString runTemporaryPath(const QString& target, const QString& tag);
// Removes every file of dir whose name ends in ".new": what earlier runs were
// making when they stopped. Only for a step's start, before it makes any.
void removeRunTemporaries(const QString& dir);
// The environment of compilers and linker: base with TMPDIR set to the
// workspace's compiler temporary folder, which is emptied (and made) first, so
// that what killed compilers left there goes away at the next step's start.
QProcessEnvironment compilerEnvironment(const QProcessEnvironment& base, const QString& workspace);

// Moves from onto to, replacing to in one step: to is either its old self or
// the new file, never missing half-way. False when the move did not happen.
bool replaceFile(const QString& from, const QString& to);

} // namespace qvrl
