/*
 * Builds up an inspection report, looks up its checks and turns its enumerations into fixed words.
 * Checks are kept in the order they are added, and closing the report hands back a copy of it.
 */
#include "disc/isoinspector.h"

namespace qvrl {

void IsoReport::addCheck(const char* id, const QString& label, IsoCheckStatus status, const QString& detail)
{
    checks.append(IsoCheck{QString::fromLatin1(id), label, status, detail});
}

IsoReport IsoReport::finish(IsoVerdict verdictValue, const QString& messageText)
{
    verdict = verdictValue;
    message = messageText;
    return *this;
}

// The pointer leads into this report's own list, so use it before another check is added or the
// report goes away. With a repeated id, the first one added is found.
const IsoCheck* IsoReport::check(const QString& id) const
{
    for (const IsoCheck& c : checks) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

QString isoVerdictName(IsoVerdict verdict)
{
    switch (verdict) {
    case IsoVerdict::Ready:
        return QStringLiteral("ready");
    case IsoVerdict::Unsupported:
        return QStringLiteral("unsupported");
    case IsoVerdict::Cancelled:
        return QStringLiteral("cancelled");
    // Leaves the switch so that the final return serves this case and stray values alike.
    case IsoVerdict::Invalid:
        break;
    }
    return QStringLiteral("invalid");
}

QString isoCheckStatusName(IsoCheckStatus status)
{
    switch (status) {
    case IsoCheckStatus::Passed:
        return QStringLiteral("passed");
    case IsoCheckStatus::Warning:
        return QStringLiteral("warning");
    case IsoCheckStatus::Failed:
        return QStringLiteral("failed");
    case IsoCheckStatus::Skipped:
        break;
    }
    return QStringLiteral("skipped");
}

} // namespace qvrl
