#pragma once
// A small file system of the test's own, for a data folder that fills up or
// cannot be written: a tmpfs of a chosen size mounted on a fresh temporary
// folder, which the test fills to its last byte, frees again, or makes
// read-only (root writes anywhere, whatever the file modes say; a read-only
// mount stops it too).
//
//     void diskFull()
//     {
//         testsupport::ScratchMount disk(1 << 20);
//         QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);       // the next statement
//         const QString root = disk.path() + "/data";  // lay it out, then:
//         QVERIFY(disk.fill());                        // not one byte left
//         QVERIFY(disk.setReadOnly(true));
//     }
//
// A mount is made only in a namespace of its own, so that it is seen by the
// process that made it and its children only and goes with them, even when
// they crash; and the user namespace a plain user needs for that would make
// the rest of the test program a root that cannot drop to another user. So
// the test program never enters one itself: there, a
// ScratchMount is not mounted, and the macro runs the test function again,
// with its data row, in a child process of the test program that enters a
// mount namespace before main (through a user namespace when it is not root),
// gives the child's pass, failure or skip as the function's own and returns.
// In that child every ScratchMount is mounted, or invalid saying why.
//
// What the function does before the macro therefore runs twice, the second
// time in the child, and only the child runs the rest; the child starts the
// test program afresh (initTestCase, init, the function, cleanup,
// cleanupTestCase), so the function may not rely on what earlier test
// functions left. The macro belongs to a test function itself, not to
// initTestCase, init, cleanup or a _data function.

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
    // Why there is no mount ("cannot mount a tmpfs here (…)"), for QSKIP; in
    // the test program, that only the child mounts.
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

// How the running test function ended in the child that ran it again with its
// mounts (see above): text is the skip's reason, or the failure with the
// child's output.
struct MountedRun {
    enum Outcome { Passed, Skipped, Failed };
    Outcome outcome = Failed;
    QString text;
};

// For QVRL_SKIP_WITHOUT_SCRATCH_MOUNT, with a disk that is not mounted: in
// the test program, the running test function run again in the child; in the
// child, a skip with the disk's reason.
MountedRun runAgainMounted(const ScratchMount& disk);

} // namespace testsupport

// Goes on when disk is mounted; otherwise ends the test function as the
// child that ran it with its mounts ended it (see above).
#define QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk)                                                       \
    do {                                                                                             \
        if ((disk).isValid())                                                                        \
            break;                                                                                   \
        const testsupport::MountedRun mountedRun_ = testsupport::runAgainMounted(disk);              \
        if (mountedRun_.outcome == testsupport::MountedRun::Skipped)                                 \
            QSKIP(qPrintable(mountedRun_.text));                                                     \
        if (mountedRun_.outcome == testsupport::MountedRun::Failed)                                  \
            QFAIL(qPrintable(mountedRun_.text));                                                     \
        return;                                                                                      \
    } while (false)
