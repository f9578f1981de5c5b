#pragma once
// French texts for values shown by the interface.

#include "core/project.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qvrl {

// "%1 o" below 1024, then Ko, Mo, Go, To (powers of 1024) in the French number
// form, two decimals below 10 and one from 10 on; "—" for a negative count.
QString formatSize(qint64 bytes);

// "ISO vérifiée, à décompiler", "décompilation interrompue", "prêt à jouer",
// "échec de la décompilation"; empty for any other value.
QString projectStateLabel(ProjectState state);

// The first 16 digits of a digest followed by "…" (a shorter one whole, then
// "…"): how a digest is named where it is not read in full.
QString digestStart(const QString& sha256);

// What tells a project from another that reads the same (one disc whose image
// changed and was added again, two images of one name): when it was added, in
// local time, where the date is known, and the start of its digest, as in
// "SHA-256 3f2a9c1b7d4e5f60… · ajouté le 24/12/2026 à 18:05".
QString projectDistinction(const Project& project);

// The labels of the projects, one for each in the same order, each that
// another label of the list equals followed by `separator` and what tells
// its project apart; the others as they are.
QStringList toldApart(const QStringList& labels, const QList<Project>& projects, const QString& separator);

} // namespace qvrl
