#pragma once
// One registered disc image and its workspace, and the form in which it is
// stored (metadata.json, and each element of library.json's "projects").

#include <QtGlobal>

namespace qvrl {

// Stored as its word: "registered", "decompiling", "decompiled", "failed".
enum class ProjectState : qint32 {
    Registered = 0,
    Decompiling = 1,
    Decompiled = 2,
    Failed = 3,
};

} // namespace qvrl
