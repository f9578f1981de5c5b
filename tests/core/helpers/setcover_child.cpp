// Sets a project's cover in a process of its own, as a second launcher on the
// same data folder does, so that a test can stop it at the rename that places
// the cover (tests/support/killpoint.h) and set covers meanwhile.
//
// Usage: setcover_child <data root> <project id> <image>
#include "core/coverstore.h"
#include "core/project.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: setcover_child ROOT ID IMAGE\n");
        return 2;
    }
    qvrl::Project project;
    project.id = args[2];
    QString error;
    if (!qvrl::CoverStore(args[1]).setCover(project, args[3], &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
