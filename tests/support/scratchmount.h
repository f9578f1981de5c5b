#pragma once
// A small file system of the test's own, for a data folder that fills up or
// cannot be written: a tmpfs of a chosen size mounted on a fresh temporary
// folder, which the test fills to its last byte, frees again, or makes
// read-only (root writes anywhere, whatever the file modes say; a read-only
// mount stops it too).
//
//     testsupport::ScratchMount disk(1 << 20);
//     QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);
//     const QString root = disk.path() + "/data";  // lay it out, then:
//     QVERIFY(disk.fill());                        // not one byte left
//     QVERIFY(disk.setReadOnly(true));
//
// Linking this helper puts the whole test process, before main, in a mount
// namespace of its own (a user namespace too when it is not root), so that
// what it mounts is seen by it and its children only and goes with it, even
// when it crashes. Without the right to do so every ScratchMount is invalid
// and says why.

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class ScratchMount {
public:
    enum class Programs { Run, Refused }; // Refused: mounted noexec

    explicit ScratchMount(qint64 bytes, Programs programs = Programs::Run);
    // Mounted on the folder at (made when missing; what it holds is hidden
    // until the end of the object) instead of a fresh temporary one.
    ScratchMount(qint64 bytes, const QString& at);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool isValid() const { return mounted; }
    // Why there is no mount ("cannot mount a tmpfs here (…)"), for QSKIP.
    QString whyNot() const { return failure; }
    QString path() const { return mountPoint; }

    // Writes the file "filler" at the top until the system refuses a single
    // byte more, then gives back leaveBytes of it (rounded up to whole pages):
    // a write of more than that is cut short there. False when the disk
    // never filled.
    bool fill(qint64 leaveBytes = 0);
    // Removes the filler.
    bool release();
    // Mounts it again read-only or writable (nothing may be open for writing).
    bool setReadOnly(bool readOnly);

private:
    // Mounts the tmpfs at first, or says why not.
    void mount();
    // mount(2) of the tmpfs on the folder with these flags added.
    bool mountHere(unsigned long flags);

    QTemporaryDir dir;
    QString mountPoint;
    qint64 size = 0;
    bool noExec = false;
    bool mounted = false;
    QString failure;
};

// The rows of a test over a data folder that cannot be written, with the
// columns "full" (bool: the disk is filled, else it is mounted read-only) and
// "reason" (QString: what the system says of it); with leftLock also a column
// "leftLock" (bool) and a third row, read-only with the lock file of a
// launcher that is gone left in it first (leaveLockOfAGoneProcess).
void addUnwritableRows(bool withLeftLock = false);

} // namespace testsupport

#define QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk)                                                       \
    do {                                                                                             \
        if (!(disk).isValid())                                                                       \
            QSKIP(qPrintable((disk).whyNot()));                                                       \
    } while (false)
