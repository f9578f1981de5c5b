#include "support/childprocess.h"

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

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
