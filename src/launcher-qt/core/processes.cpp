#include "core/processes.h"

#include <cerrno>

#include <signal.h>

namespace qvrl {

bool processRunning(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace qvrl
