#include "support/killpoint.h"

#include <QFile>

#include <string>
#include <vector>

#include <unistd.h>

namespace testsupport {

QString RenameKill::text() const
{
    return QStringLiteral("%1 rename %2 to …%3")
        .arg(when == Before ? QStringLiteral("before") : QStringLiteral("after"))
        .arg(nth)
        .arg(destinationPart);
}

ChildEnd runKilledAtRename(const QString& program, const QStringList& arguments, const RenameKill& point,
                           QProcessEnvironment env)
{
    env.insert(QStringLiteral("QVRL_KILL_AT_RENAME"),
               QStringLiteral("%1:%2:%3")
                   .arg(point.when == RenameKill::Before ? QStringLiteral("before") : QStringLiteral("after"))
                   .arg(point.nth)
                   .arg(point.destinationPart));
    // Everything exec needs is made before the fork: the child only calls it.
    std::vector<std::string> strings{QFile::encodeName(program).toStdString()};
    for (const QString& argument : arguments)
        strings.push_back(argument.toStdString());
    const std::size_t argc = strings.size();
    for (const QString& variable : env.toStringList())
        strings.push_back(variable.toStdString());
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (std::size_t i = 0; i < strings.size(); ++i)
        (i < argc ? argv : envp).push_back(strings[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    return runInChildUntilEnd([&] {
        ::execve(argv[0], argv.data(), envp.data());
        return 127;
    });
}

} // namespace testsupport
