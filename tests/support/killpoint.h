#pragma once
// A helper program of the test's own build stopped by SIGKILL at a chosen
// instant instead of after a delay: at the n-th rename whose destination
// contains a text, just before or just after it (a write of a JSON file, a
// file moved into place). The helper must be linked with
// tests/pipeline/helpers/killatrename.c, which reads the point from its
// environment.
//
//     const testsupport::ChildEnd end = testsupport::runKilledAtRename(
//         helper, {root, id}, {testsupport::RenameKill::After, 1, "/source/"});
//     QCOMPARE(end.signal, SIGKILL); // it got there

#include "support/childprocess.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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

} // namespace testsupport
