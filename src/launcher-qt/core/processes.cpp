/*
 * Tests process ids with the system and uses the answer to clear a folder of entries whose owner
 * has ended.
 */
#include "core/processes.h"

#include "core/fileops.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cerrno>

#include <signal.h>

namespace qvrl {

bool processRunning(qint64 pid)
{
    // Signal 0 only tests for existence. Zero and negative ids are refused first because kill()
    // would address process groups.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

void removeLeftoversOfEndedProcesses(const QString& folder, const QRegularExpression& pattern)
{
    const qint64 own = QCoreApplication::applicationPid();
    // Hidden is needed for names that start with a dot, System for broken links.
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        if (pid == own || processRunning(pid))
            continue;
        removeTree(folder + QLatin1Char('/') + name);
    }
}

} // namespace qvrl
