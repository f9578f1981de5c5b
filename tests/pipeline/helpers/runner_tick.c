/* A job of known length for the process-runner tests, that says itself when it
 * ran: "runner_tick RECORD MS [MARKER]" sleeps MS milliseconds, then appends
 * "START END" (nanoseconds of the monotonic clock, taken as it begins and as it
 * ends) to RECORD, then creates MARKER if given. "runner_tick --until MARKER"
 * sleeps until MARKER exists (30 s at most), to hold a slot for as long as the
 * others need. A plain C program, so that little of its own start-up falls
 * outside the time it reports. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long long nowNs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void sleepNs(long long ns)
{
    struct timespec t = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
    while (nanosleep(&t, &t) != 0) {
    }
}

int main(int argc, char** argv)
{
    const long long start = nowNs();
    if (argc == 3 && strcmp(argv[1], "--until") == 0) {
        while (access(argv[2], F_OK) != 0) {
            if (nowNs() - start > 30000000000LL)
                return 1;
            sleepNs(5000000);
        }
        return 0;
    }
    if (argc < 3)
        return 2;
    sleepNs(atoll(argv[2]) * 1000000LL);
    char line[64];
    const int length = snprintf(line, sizeof line, "%lld %lld\n", start, nowNs());
    const int fd = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, line, (size_t)length) != length || close(fd) != 0)
        return 1;
    if (argc > 3) {
        const int marker = open(argv[3], O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (marker < 0 || close(marker) != 0)
            return 1;
    }
    return 0;
}
