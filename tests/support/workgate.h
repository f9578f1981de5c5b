#pragma once
// Holds a piece of work at the moment it opens a given file, so that a test
// sees where the work runs whatever the speed of the build or the load of the
// machine. The first thread other than the gate's own (the test's, the GUI
// thread of an interface test) to open the file waits inside that call, before
// the file is opened, until release() or the end of the gate; an open on the
// gate's own thread goes through and is counted as work done there, so the
// file to name is one that only the work opens (a look the GUI thread takes at
// the same file, to see that it can be read, would count against it).
//
//     MainWindow window(...);
//     testsupport::WorkGate gate(modsDir + "/m0/mod.json"); // after the window, whose end waits for the work
//     button->click();                                      // starts the work and returns...
//     QVERIFY2(gate.waitHeld(), qPrintable(gate.failure())); // ...while it waits at the gate, on another thread
//     gate.release();
//     ... let the event loop turn until the work is done ...
//
// The gate stands in the C library's open, open64, openat, openat64, fopen and
// fopen64 for the test program and every library it loads; the build links it
// only into the tests whose source has the line #include "support/workgate.h".
// A file is the one named when its path, made absolute and cleaned, is spelled
// the same, or when both lead to the same existing file. One gate at a time,
// made and used on one thread; a process forked from the test never waits at
// it.

#include <QString>

namespace testsupport {

class WorkGate {
public:
    explicit WorkGate(const QString& path);
    // Releases whatever waits, and stops watching.
    ~WorkGate();
    WorkGate(const WorkGate&) = delete;
    WorkGate& operator=(const WorkGate&) = delete;

    // Turns the event loop until another thread waits at the gate (true), or
    // until the gate's own thread opened the file or timeoutMs passed (false).
    bool waitHeld(int timeoutMs = 60000);
    // Lets the waiting thread go on; later opens pass.
    void release();
    // Why waitHeld answered false, with the file's name; empty when a thread waited.
    QString failure() const;

private:
    QString path;
    int waitedMs = 0;
};

} // namespace testsupport
