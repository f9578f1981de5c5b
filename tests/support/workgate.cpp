// Before any header: a fortified C library makes open an inline function of
// its own, which would stand in the way of the definitions below.
#undef _FORTIFY_SOURCE
#include "support/workgate.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// Constant-initialised, so that opens made while the program starts, before
// any constructor of this file has run, find the gate closed.
struct GateState {
    std::atomic<bool> armed{false};
    pid_t pid = 0;
    pthread_t owner{};
    char path[PATH_MAX] = {};     // absolute and cleaned
    char resolved[PATH_MAX] = {}; // where it leads; empty when it did not exist
    const char* base = nullptr;   // the last component of path
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    bool held = false;
    bool released = false;
    int ownerOpens = 0;
};

GateState gate;

struct Locked {
    Locked() { pthread_mutex_lock(&gate.mutex); }
    ~Locked() { pthread_mutex_unlock(&gate.mutex); }
};

// `path` made absolute against the working folder and cleaned of empty and
// "." components and of each ".." with the component before it; false when it
// does not fit in `size` bytes.
bool cleanAbsolute(const char* path, char* out, std::size_t size)
{
    char joined[2 * PATH_MAX];
    const std::size_t length = std::strlen(path);
    std::size_t at = 0;
    if (path[0] != '/') {
        if (!getcwd(joined, PATH_MAX))
            return false;
        at = std::strlen(joined);
        joined[at++] = '/';
    }
    if (at + length >= sizeof joined)
        return false;
    std::memcpy(joined + at, path, length + 1);

    std::size_t o = 0;
    for (const char* p = joined; *p;) {
        while (*p == '/')
            ++p;
        const char* end = p;
        while (*end && *end != '/')
            ++end;
        const std::size_t n = std::size_t(end - p);
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            while (o > 0 && out[o - 1] != '/')
                --o;
            if (o > 0)
                --o;
        } else if (n > 0 && !(n == 1 && p[0] == '.')) {
            if (o + 1 + n >= size)
                return false;
            out[o++] = '/';
            std::memcpy(out + o, p, n);
            o += n;
        }
        p = end;
    }
    if (o == 0)
        out[o++] = '/';
    out[o] = '\0';
    return true;
}

bool namesTheGatedFile(const char* path)
{
    char cleaned[PATH_MAX];
    if (!cleanAbsolute(path, cleaned, sizeof cleaned))
        return false;
    if (std::strcmp(cleaned, gate.path) == 0)
        return true;
    const char* slash = std::strrchr(cleaned, '/');
    if (!gate.resolved[0] || !gate.base || std::strcmp(slash + 1, gate.base) != 0)
        return false;
    char resolved[PATH_MAX];
    return realpath(path, resolved) && std::strcmp(resolved, gate.resolved) == 0;
}

// Called before every open of the program: waits there when the gate holds it.
void passTheGate(const char* path)
{
    if (!gate.armed.load(std::memory_order_acquire) || getpid() != gate.pid || !namesTheGatedFile(path))
        return;
    const Locked locked;
    if (pthread_equal(pthread_self(), gate.owner)) {
        ++gate.ownerOpens;
    } else if (!gate.held && !gate.released) {
        gate.held = true;
        pthread_cond_broadcast(&gate.changed);
        while (!gate.released)
            pthread_cond_wait(&gate.changed, &gate.mutex);
    }
}

bool takesMode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using FopenFn = FILE* (*)(const char*, const char*);

} // namespace

// The C library's entry points, in its own terms; each goes on to the next
// definition (the sanitizer's or the C library's) once past the gate. The mode
// is there only when the flags create a file.
#define MODE_AFTER(flags)                       \
    mode_t mode = 0;                            \
    if (takesMode(flags)) {                     \
        va_list args;                           \
        va_start(args, flags);                  \
        mode = va_arg(args, mode_t);            \
        va_end(args);                           \
    }
extern "C" {

int open(const char* path, int flags, ...)
{
    MODE_AFTER(flags);
    passTheGate(path);
    static const OpenFn real = next<OpenFn>("open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    MODE_AFTER(flags);
    passTheGate(path);
    static const OpenFn real = next<OpenFn>("open64");
    return real(path, flags, mode);
}

// A path relative to another folder than the working one is not followed.
int openat(int dir, const char* path, int flags, ...)
{
    MODE_AFTER(flags);
    if (dir == AT_FDCWD || path[0] == '/')
        passTheGate(path);
    static const OpenAtFn real = next<OpenAtFn>("openat");
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...)
{
    MODE_AFTER(flags);
    if (dir == AT_FDCWD || path[0] == '/')
        passTheGate(path);
    static const OpenAtFn real = next<OpenAtFn>("openat64");
    return real(dir, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode)
{
    passTheGate(path);
    static const FopenFn real = next<FopenFn>("fopen");
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    passTheGate(path);
    static const FopenFn real = next<FopenFn>("fopen64");
    return real(path, mode);
}

} // extern "C"

namespace testsupport {

WorkGate::WorkGate(const QString& path) : path(path)
{
    const QByteArray native = QFile::encodeName(path);
    const Locked locked;
    if (!cleanAbsolute(native.constData(), gate.path, sizeof gate.path))
        gate.path[0] = '\0';
    if (!realpath(native.constData(), gate.resolved))
        gate.resolved[0] = '\0';
    gate.base = std::strrchr(gate.path, '/') ? std::strrchr(gate.path, '/') + 1 : gate.path;
    gate.pid = getpid();
    gate.owner = pthread_self();
    gate.held = false;
    gate.released = false;
    gate.ownerOpens = 0;
    gate.armed.store(true, std::memory_order_release);
}

WorkGate::~WorkGate()
{
    release();
    gate.armed.store(false, std::memory_order_release);
}

bool WorkGate::waitHeld(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    const bool decided = QTest::qWaitFor(
        [] {
            const Locked locked;
            return gate.held || gate.ownerOpens > 0;
        },
        timeoutMs);
    waitedMs = int(clock.elapsed());
    const Locked locked;
    return decided && gate.held && gate.ownerOpens == 0;
}

void WorkGate::release()
{
    const Locked locked;
    gate.released = true;
    pthread_cond_broadcast(&gate.changed);
}

QString WorkGate::failure() const
{
    bool held = false;
    int ownerOpens = 0;
    {
        const Locked locked;
        held = gate.held;
        ownerOpens = gate.ownerOpens;
    }
    if (ownerOpens > 0)
        return QStringLiteral("%1 was opened %2 time(s) on the test's own thread (the GUI thread): the work ran "
                              "there%3")
            .arg(path)
            .arg(ownerOpens)
            .arg(held ? QStringLiteral(", as well as on another thread")
                      : QStringLiteral(", inside the call that started it or from its event loop"));
    if (!held)
        return QStringLiteral("no thread opened %1 within %2 ms").arg(path).arg(waitedMs);
    return QString();
}

} // namespace testsupport
