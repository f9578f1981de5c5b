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
// latter also a rename of the file itself, a new link or a change of mode).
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

// Looks at the path and its folders and opens the file for reading (and closes
// it again); reads no byte.
FileAccess fileAccess(const QString& path);

// "ISO illisible : %1\nLe fichier ne peut pas être lu (%2)." with the path and
// the reason of fileAccess: what a disc image that is there but cannot be read
// is reported as, where a missing one is "ISO introuvable".
QString unreadableIsoMessage(const QString& path, const QString& reason);

} // namespace qvrl
