#include "support/childprocess.h"

#include <QProcess>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

int runOrKill(const QString& program, const QStringList& arguments, int killAfterMs, const QProcessEnvironment& env)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(program, arguments);
    if (!child.waitForStarted())
        return -2;
    if (killAfterMs >= 0 && !child.waitForFinished(killAfterMs)) {
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();
        return -1;
    }
    if (child.state() != QProcess::NotRunning && !child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        return -3;
    }
    if (child.exitStatus() != QProcess::NormalExit)
        return -3;
    if (child.exitCode() != 0)
        qWarning("%s: %s", qPrintable(program), child.readAllStandardError().constData());
    return child.exitCode();
}

ChildEnd runInChildUntilEnd(const std::function<int()>& body)
{
    ChildEnd end;
    const pid_t pid = fork();
    if (pid < 0)
        return end;
    if (pid == 0) {
        int code = 255;
        try {
            code = body();
        } catch (...) {
            code = 254;
        }
        _exit(code & 0xff);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return end;
    }
    if (WIFEXITED(status))
        end.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

int runInChild(const std::function<int()>& body)
{
    return runInChildUntilEnd(body).exitCode;
}

int runWithFileSizeLimit(long long maxBytes, const std::function<int()>& body)
{
    return runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{rlim_t(maxBytes), rlim_t(maxBytes)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 253;
        return body();
    });
}

} // namespace testsupport
