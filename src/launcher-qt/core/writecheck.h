#pragma once
// What the system says when the data folder cannot be written: a folder that
// is read-only or full is told apart from a lock that another launcher holds,
// and named with the system's own reason.

#include <QString>

class QLockFile;

namespace qvrl {

// Whether files can be written in folder: a file named after this process is
// created there, a few bytes are written to it, it is closed and removed
// again. False with *reason (when not null) set to the system's reason for
// the first step that failed ("Read-only file system", "No space left on
// device", "Permission denied").
bool canWriteIn(const QString& folder, QString* reason = nullptr);

// After a QLockFile::tryLock that failed: true when the lock file is there
// and names a process that still runs, one of another machine (which cannot
// be asked) or none yet (its holder is still writing it): the only cases
// where another launcher holds it. Otherwise false with *reason (when not
// null) set to why the lock could not be made in its folder: the reason
// canWriteIn gives there, or "impossible de créer %1" (%1 = the lock file)
// when that folder takes a trial file.
bool lockHeldElsewhere(const QLockFile& lock, QString* reason = nullptr);

// After a QLockFile::tryLock that failed: removes the lock file when it names
// no launcher at all. It holds no identity (a launcher ended between making
// it and writing who it is), no process holds the system's lock on it (a
// launcher takes that before it writes), and it was made more than
// kNamelessLockGraceMs ago, far longer than a launcher takes from making its
// lock to writing it. True when it was removed: the lock can be tried again at
// once.
bool removeNamelessLock(const QLockFile& lock);
inline constexpr int kNamelessLockGraceMs = 500;

// "Impossible d'écrire dans le dossier de données %1 (%2)" with the data root
// and the reason of canWriteIn or lockHeldElsewhere: what is said of a data
// folder that takes no file, each caller ending the sentence its own way.
QString unwritableDataFolderText(const QString& dataRoot, const QString& reason);

} // namespace qvrl
