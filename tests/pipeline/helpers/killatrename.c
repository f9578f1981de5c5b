/* Ends the process with SIGKILL at a chosen rename, as a machine might stop a
 * launcher at any instant, so that a test can look at what the next run makes
 * of exactly that instant; or only stops it there, for what another launcher
 * makes of it meanwhile. Linked into a helper program only: its rename,
 * renameat and renameat2 take the place of the C library's for the program
 * and every library it loads (the program exports them), then call them.
 *
 * QVRL_KILL_AT_RENAME="<before|after|stop>:<n>:<text>" names the n-th rename
 * (from 1) whose destination path contains text; the process kills itself
 * just before or just after it, or stops itself (SIGSTOP) just before it and
 * makes it once it is let go on. Unset, every rename is the C library's
 * alone. The format is the one of tests/support/killpoint.h. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int armed = -1; /* -1 not read yet, 0 unset, 1 armed */
static int after;
static int stop;
static long remaining;
static char needle[1024];

static void readPoint(void)
{
    const char* spec = getenv("QVRL_KILL_AT_RENAME");
    armed = 0;
    if (!spec)
        return;
    const char* colon = strchr(spec, ':');
    if (!colon)
        return;
    char* end = NULL;
    const long n = strtol(colon + 1, &end, 10);
    if (n < 1 || *end != ':' || strlen(end + 1) >= sizeof needle)
        return;
    after = strncmp(spec, "after", (size_t)(colon - spec)) == 0 && colon - spec == 5;
    stop = strncmp(spec, "stop", (size_t)(colon - spec)) == 0 && colon - spec == 4;
    remaining = n;
    strcpy(needle, end + 1);
    armed = 1;
}

/* Whether this rename is the chosen one. */
static int chosen(const char* to)
{
    if (armed < 0)
        readPoint();
    if (armed != 1 || !to || !strstr(to, needle))
        return 0;
    return __atomic_sub_fetch(&remaining, 1, __ATOMIC_SEQ_CST) == 0;
}

static void die(void)
{
    kill(getpid(), SIGKILL);
    for (;;)
        pause();
}

#define KILL_AROUND(to, call)              \
    do {                                   \
        const int hit = chosen(to);        \
        if (hit && stop)                   \
            kill(getpid(), SIGSTOP);       \
        else if (hit && !after)            \
            die();                         \
        const int result = (call);         \
        if (hit && !stop)                  \
            die();                         \
        return result;                     \
    } while (0)

int rename(const char* from, const char* to)
{
    static int (*real)(const char*, const char*);
    if (!real)
        real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    KILL_AROUND(to, real(from, to));
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    static int (*real)(int, const char*, int, const char*);
    if (!real)
        real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    KILL_AROUND(to, real(fromDir, from, toDir, to));
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    static int (*real)(int, const char*, int, const char*, unsigned int);
    if (!real)
        real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    KILL_AROUND(to, real(fromDir, from, toDir, to, flags));
}
