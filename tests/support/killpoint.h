#pragma once
// A helper program of the test's own build stopped by SIGKILL at a chosen
// instant instead of after a delay: at the n-th rename whose destination
// contains a text, just before or just after it (a write of a JSON file, a
// file moved into place). Or only stopped (SIGSTOP) just before it, as
// another launcher caught in the middle of its work. The helper must be
// linked with tests/pipeline/helpers/killatrename.c, which reads the point
// from its environment.
//
//     const testsupport::ChildEnd end = testsupport::runKilledAtRename(
//         helper, {root, id}, {testsupport::RenameKill::After, 1, "/source/"});
//     QCOMPARE(end.signal, SIGKILL); // it got there
//
//     testsupport::ChildThatStops other(testsupport::stoppedAtRename(helper, {root, id}, {1, "/covers/"}));
//     QVERIFY(other.stopped());
//     ... what another launcher does meanwhile ...
//     QCOMPARE(other.resume().exitCode, 0);

#include "support/childprocess.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

namespace testsupport {

struct RenameKill {
    enum When { Before, After };
    When when = Before;
    int nth = 1;             // from 1
    QString destinationPart; // a piece of the destination path
    // How a test names it in a message: "after 2nd rename to …/source/".
    QString text() const;
};

// Runs program with arguments and env, the kill point added; how it ended
// (signal SIGKILL when it reached the point, its exit code when it did not).
ChildEnd runKilledAtRename(const QString& program, const QStringList& arguments, const RenameKill& point,
                           QProcessEnvironment env = QProcessEnvironment::systemEnvironment());

struct RenameStop {
    int nth = 1;             // from 1
    QString destinationPart; // a piece of the destination path
};

// The body of a ChildThatStops that runs program with arguments and env, to
// stop itself just before the rename `point` names; the rename is made once
// it goes on. What exec needs is made here, before the fork.
std::function<int()> stoppedAtRename(const QString& program, const QStringList& arguments, const RenameStop& point,
                                     QProcessEnvironment env = QProcessEnvironment::systemEnvironment());

} // namespace testsupport
