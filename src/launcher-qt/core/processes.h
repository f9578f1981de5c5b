#pragma once
// Whether the process named in a lock file or a staging name is still there:
// what it left is its work in progress while it runs, and a leftover once it
// is gone.

#include <QtGlobal>

namespace qvrl {

// True while a process with this id exists (one of another user counts).
bool processRunning(qint64 pid);

} // namespace qvrl
