/*
 * Runs a helper program with a kill or stop point put in its environment. Both entry points build
 * the argument and environment arrays first, then wrap the exec call in a callable for a child
 * process. One runs that child to its end before returning; the other hands the callable back for
 * the caller to use later.
 */
#include "support/killpoint.h"

#include <QFile>

#include <memory>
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

namespace {

// Everything exec needs, made before the fork: the child only calls it.
struct ExecLine {
    ExecLine(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
    {
        strings.push_back(QFile::encodeName(program).toStdString());
        for (const QString& argument : arguments)
            strings.push_back(argument.toStdString());
        const std::size_t argc = strings.size();
        for (const QString& variable : env.toStringList())
            strings.push_back(variable.toStdString());
        // Pointers are taken only once all strings are in place: a growing vector moves its
        // strings, and a short string keeps its characters inside itself. With a program and two
        // arguments argc is 3, so strings 0 to 2 go to argv and the rest to envp.
        for (std::size_t i = 0; i < strings.size(); ++i)
            (i < argc ? argv : envp).push_back(strings[i].data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
    }
    ExecLine(const ExecLine&) = delete;
    ExecLine& operator=(const ExecLine&) = delete;

    int exec()
    {
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails, since a successful call does not return.
        return 127;
    }

    std::vector<std::string> strings;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

QProcessEnvironment withPoint(QProcessEnvironment env, const QString& when, int nth, const QString& part)
{
    env.insert(QStringLiteral("QVRL_KILL_AT_RENAME"), QStringLiteral("%1:%2:%3").arg(when).arg(nth).arg(part));
    return env;
}

} // namespace

ChildEnd runKilledAtRename(const QString& program, const QStringList& arguments, const RenameKill& point,
                           QProcessEnvironment env)
{
    ExecLine line(program, arguments,
                  withPoint(std::move(env),
                            point.when == RenameKill::Before ? QStringLiteral("before") : QStringLiteral("after"),
                            point.nth, point.destinationPart));
    return runInChildUntilEnd([&] { return line.exec(); });
}

std::function<int()> stoppedAtRename(const QString& program, const QStringList& arguments, const RenameStop& point,
                                     QProcessEnvironment env)
{
    const auto line = std::make_shared<ExecLine>(
        program, arguments, withPoint(std::move(env), QStringLiteral("stop"), point.nth, point.destinationPart));
    // std::function needs a copyable callable and ExecLine forbids copies, so the copies share one
    // object, which also outlives this function.
    return [line] { return line->exec(); };
}

} // namespace testsupport
