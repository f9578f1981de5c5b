#define _GNU_SOURCE

#include "mods/runtime/placefile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int place_file_no_replace(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    if (link(from, to) != 0)
        return -1;
    /* The file is in place from here on: undoing the link could remove a file
     * another process has put at that name since. */
    unlink(from);
    return 0;
}
