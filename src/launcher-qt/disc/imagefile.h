#pragma once
// A disc image file as the operating system sees it: whether this process may
// read it, and why not; and its identity, which tells whether the file at a
// path is still, byte for byte, the one that was read there before.
//
//     const qvrl::FileAccess access = qvrl::fileAccess(project.isoPath);
//     if (access.state == qvrl::FileAccess::Refused)
//         return fail(qvrl::unreadableIsoMessage(project.isoPath, access.reason));
//     ...
//     if (qvrl::fileIdentity(project.isoPath) != image->openedIdentity())
//         ... // renamed over, replaced, written to, moved away since it was opened

#include <QString>

#include <optional>

namespace qvrl {

// One state of one file: the file itself (device and inode, which a rename
// over its path or a replacement changes) and its content (size, and the
// modification and status change times, which every write changes; the
// latter also a rename of the file itself, a new link, a change of mode or
// owner and an extended attribute, none of which touches a byte).
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0; // since the epoch
    qint64 changedNs = 0;  // since the epoch

    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
               && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
    // The same file, size and modification time: only its status change
    // time may differ. Its bytes are then the same ones unless they were
    // written and the modification time set back, which a digest alone tells.
    bool sameButStatusTime(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
    }
};

// The identity of the file at path (links followed), or of an open file;
// none when the system cannot give it (nothing there, no right to look).
std::optional<FileIdentity> fileIdentity(const QString& path);
std::optional<FileIdentity> fileIdentity(int descriptor);

// Whether this process may read the file at a path.
struct FileAccess {
    enum State {
        Readable, // nothing stops a read (a path that is no regular file is left to its reader's own checks)
        Missing,  // nothing there: no such file, or a folder on the way does not exist
        Refused,  // something may be there but cannot be read: see reason
    };
    State state = Missing;
    // Refused: why, in French, naming what refuses: "permissions insuffisantes :
    // lecture du fichier non autorisée", "permissions insuffisantes : accès au
    // dossier %1 non autorisé" (the first folder above that this process may
    // not go through), "permissions insuffisantes", or the system's own words.
    QString reason;
};

// How fileAccess tells a file that can be read from one that cannot.
enum class AccessProbe {
    // Opened for reading and closed again: the system's own answer, for the
    // work that goes on to read it.
    Open,
    // The file's status and permissions alone (stat, then faccessat with the
    // effective ids): the file is never opened, so a window that shows
    // whether an image can be read waits on no open of it. Those two queries
    // still go to the file's file system, which may be slow to answer them (a
    // network share, a drive that sleeps). The reading itself gives the true
    // answer, later and off the window's thread.
    Permissions,
};

// Looks at the path and its folders and, for a regular file, probes it for
// reading; reads no byte.
FileAccess fileAccess(const QString& path, AccessProbe probe = AccessProbe::Open);

// "Le fichier ne peut pas être lu (%1)." with a reason of fileAccess: the
// sentence every place says of a disc image that is there but cannot be read.
QString unreadableFileText(const QString& reason);

// "ISO illisible : %1\n" (the path) followed by unreadableFileText: what such
// an image is reported as where a missing one is "ISO introuvable".
QString unreadableIsoMessage(const QString& path, const QString& reason);

} // namespace qvrl
