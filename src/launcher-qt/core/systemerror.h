#pragma once
// The system's own words for an errno value ("No space left on device",
// "Read-only file system", "Permission denied"), which the messages that name
// the real cause of a failure quote as they stand.

#include <QString>

#include <cstring>

namespace qvrl {

inline QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace qvrl
