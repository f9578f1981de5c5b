#include "support/allocations.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

// gcc says so with __SANITIZE_ADDRESS__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QVRL_HAVE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVRL_HAVE_ASAN 1
#endif
#endif
#ifndef QVRL_HAVE_ASAN
#define QVRL_HAVE_ASAN 0
#endif

#if QVRL_HAVE_ASAN
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace testsupport {

namespace {

std::atomic<std::size_t> largest{0};

void noteAllocation(std::size_t size)
{
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

#if QVRL_HAVE_ASAN
void onMalloc(const volatile void*, size_t size)
{
    noteAllocation(size);
}
void onFree(const volatile void*) {}
#endif

// Installed once per process: the sanitizer keeps only a few hooks. Without
// the sanitizer, the C library's allocator is reached through the functions
// at the end of this file.
bool hooked()
{
#if QVRL_HAVE_ASAN
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
#elif defined(__GLIBC__)
    return true;
#else
    return false;
#endif
}

} // namespace

LargestAllocation::LargestAllocation()
{
    hooked();
    reset();
}

bool LargestAllocation::recording() const
{
    return hooked();
}

std::size_t LargestAllocation::bytes() const
{
    return largest.load(std::memory_order_relaxed);
}

void LargestAllocation::reset()
{
    largest.store(0, std::memory_order_relaxed);
}

} // namespace testsupport

#if !QVRL_HAVE_ASAN && defined(__GLIBC__)
// The C library's allocator under its own names: these stand in its malloc,
// calloc and realloc for the test program and every library it loads, and
// only note the size asked for. Its free and the rest take the same memory.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);

void* malloc(std::size_t size)
{
    testsupport::noteAllocation(size);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    testsupport::noteAllocation(size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size)
{
    testsupport::noteAllocation(size);
    return __libc_realloc(pointer, size);
}
}
#endif
