// Stands for a launcher that dies while one of its rebuild commands runs: it
// starts one long job through the process runner and blocks on it until it is
// killed. The job writes its process id to the file named by the first argument.
#include "pipeline/processrunner.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    qvrl::ProcessRunner runner(QProcessEnvironment::systemEnvironment(), nullptr, false);
    const qvrl::ProcessJob job{QStringLiteral("orphelin"),
                               {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                QStringLiteral("echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" && exec sleep 30"),
                                QStringLiteral("sh"), QString::fromLocal8Bit(argv[1])},
                               QString()};
    return runner.run({job}, 1, nullptr, {}).ok ? 0 : 1;
}
