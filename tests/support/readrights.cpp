/*
 * Drops two file-access capabilities from the calling thread for the lifetime of an object. The
 * constructor saves the effective set and clears the two bits; the destructor puts the saved set
 * back if anything was changed. Both must run on the same thread, as each acts on its caller.
 */
#include "support/readrights.h"

#include <cerrno>
#include <cstring>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr unsigned int kReadRights = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// The calling thread's capability sets (the system call, not the process-wide
// wrapper of a library: capabilities are each thread's own).
bool getCapabilities(__user_cap_data_struct (&data)[2])
{
    // Pid 0 means the calling thread; version 3 of the interface splits each set over two 32-bit
    // structures.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool setCapabilities(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

ReadRightsSetAside::ReadRightsSetAside()
{
    __user_cap_data_struct data[2] = {};
    if (!getCapabilities(data)) {
        failure = QStringLiteral("cannot read this thread's capabilities (capget: %1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    effective[0] = data[0].effective;
    effective[1] = data[1].effective;
    // Nothing to drop: the object stays valid and the destructor does nothing.
    if ((data[0].effective & kReadRights) == 0)
        return;
    // Only the effective set loses the bits; they stay in the permitted set, without which the
    // destructor could not raise them again.
    data[0].effective &= ~kReadRights;
    if (!setCapabilities(data)) {
        failure = QStringLiteral("cannot set this thread's read rights aside (capset: %1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    changed = true;
}

ReadRightsSetAside::~ReadRightsSetAside()
{
    if (!changed)
        return;
    __user_cap_data_struct data[2] = {};
    if (!getCapabilities(data))
        return;
    data[0].effective = effective[0];
    data[1].effective = effective[1];
    setCapabilities(data);
}

} // namespace testsupport
