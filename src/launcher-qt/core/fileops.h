#pragma once
// Folders made, whole files copied and compared, each failure with the
// system's own words for it (systemReason), which the messages of a write
// that failed quote as the cause ("No space left on device", "Read-only file
// system").

#include <QString>

#include <cstddef>

namespace qvrl {

// Writes all of `size` bytes to the descriptor, again after a short write:
// 0, or the errno value it fell short with (ENOSPC when the system wrote
// nothing and gave no reason).
int writeAll(int fd, const void* data, std::size_t size);

// Makes the folder and each missing folder above it; a folder already there
// is success. False, with *reason (when not null) the system's reason for
// the first folder that could not be made ("Not a directory" when a file
// stands where a folder must go).
bool makePath(const QString& folder, QString* reason = nullptr);

// Copies the regular file `from` to a new file `to` with from's permission
// bits; nothing already at `to` is ever replaced. False, with *reason (when
// not null) the system's reason for the first step that failed (opening,
// reading, writing, closing), and nothing left at `to` by this call.
bool copyFile(const QString& from, const QString& to, QString* reason = nullptr);

// Renames `from` to `to` only while nothing is at `to` (rename(2) alone
// would replace a file, or an empty folder, that another process put there).
// True once the file is at `to`, even when, on a file system without that
// kind of rename, the name `from` could not then be removed (the caller's
// sweep of its staging names takes it). False, with *reason (when not null)
// the system's reason ("File exists" when something is there).
bool renameNoReplace(const QString& from, const QString& to, QString* reason = nullptr);

// Removes what is at the path, a folder with all it holds; a symbolic link
// goes as a link, never what it points to. Nothing there is no failure.
void removeTree(const QString& path);

// Whether both paths name regular files that hold the same bytes; false when
// either is not a regular file or cannot be read to its end.
bool sameBytes(const QString& a, const QString& b);

} // namespace qvrl
