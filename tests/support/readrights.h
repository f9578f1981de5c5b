#pragma once
// The calling thread's rights to read what the modes of a file refuse, set
// aside for a while: the capabilities that let root read any file and go
// through any folder (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) are taken out of
// this thread's effective set, and put back at the end. A file of mode 000 is
// then as unreadable to this thread (the GUI thread of an interface test) as
// to a plain user, and a folder of mode 500 as closed to its writes
// (CAP_DAC_OVERRIDE is also the one that writes anywhere), while the other
// threads of the test go on with their rights. A plain user has neither:
// nothing changes for one.
//
//     testsupport::ReadRightsSetAside setAside;
//     if (!setAside.isValid())
//         QSKIP(qPrintable(setAside.whyNot()));
//     ... this thread asks what it may read ...
//
// Only the capabilities are touched, never the ids: the thread still owns
// what it made and writes where it could.

#include <QString>

namespace testsupport {

class ReadRightsSetAside {
public:
    ReadRightsSetAside();
    ~ReadRightsSetAside();
    ReadRightsSetAside(const ReadRightsSetAside&) = delete;
    ReadRightsSetAside& operator=(const ReadRightsSetAside&) = delete;

    bool isValid() const { return failure.isEmpty(); }
    // Why the rights could not be set aside, for QSKIP.
    QString whyNot() const { return failure; }

private:
    unsigned int effective[2] = {};
    bool changed = false;
    QString failure;
};

} // namespace testsupport
