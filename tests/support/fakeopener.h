#pragma once
// The desktop's opener of folders (xdg-open) as a test chooses it, first on
// PATH for the life of the object: a stand-in that records what it is given,
// waits while it is held and exits with the code given; or none at all. PATH
// and the stand-in's folder go with the object.
//
//     testsupport::FakeOpener opener(3, "no method available"); // as without a desktop
//     opener.hold();                                           // each run waits...
//     button->click();
//     QTRY_COMPARE(opener.opened(), QStringList{folder});      // ...once it has started
//     opener.release();                                        // then it ends, failing

#include "support/envguard.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

class FakeOpener {
public:
    // Exits with exitCode after writing "xdg-open: <message>" to its error
    // stream when message is not empty.
    explicit FakeOpener(int exitCode = 0, const QByteArray& message = QByteArray());
    // No opener anywhere on PATH.
    static std::unique_ptr<FakeOpener> none();
    ~FakeOpener();
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // Whether it was set up; the reason otherwise.
    QString failure() const { return why; }
    // Every run from now until release() waits (for 20 s at most) before it ends.
    bool hold();
    void release();
    // The argument of each run so far, in order.
    QStringList opened() const;

private:
    struct NoneTag {};
    explicit FakeOpener(NoneTag);

    QTemporaryDir dir;
    std::unique_ptr<EnvGuard> path;
    QString why;
};

} // namespace testsupport
