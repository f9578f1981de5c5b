#pragma once
// Whether the process named in a lock file or a staging name is still there:
// what it left is its work in progress while it runs, and a leftover once it
// is gone.
//
//     static const QRegularExpression staging(QStringLiteral("^\\.import-.+\\.([0-9]+)-[0-9a-f]+$"));
//     removeLeftoversOfEndedProcesses(modsDir, staging);

#include <QtGlobal>

class QRegularExpression;
class QString;

namespace qvrl {

// True while a process with this id exists (one of another user counts).
bool processRunning(qint64 pid);

// Removes the entries of folder whose names match pattern, its first capture
// a process id that is neither this process's nor one that runs: the staging
// names of launchers that ended before they placed them. A folder goes with
// what it holds, a symbolic link as a link, never what it points to.
void removeLeftoversOfEndedProcesses(const QString& folder, const QRegularExpression& pattern);

} // namespace qvrl
