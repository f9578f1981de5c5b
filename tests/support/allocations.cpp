#include "support/allocations.h"

#include <algorithm>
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
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace testsupport {

namespace {

std::atomic<std::size_t> largest{0};

// Bytes held beyond the start of the HeapPeak that lives, and their most;
// blocks made before it and freed while it lives count below 0.
std::atomic<bool> heapTracked{false};
std::atomic<long long> heapHeld{0};
std::atomic<long long> heapMost{0};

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
    if (heapTracked.load(std::memory_order_relaxed)) {
        const long long now = heapHeld.fetch_add((long long)size, std::memory_order_relaxed) + (long long)size;
        long long most = heapMost.load(std::memory_order_relaxed);
        while (now > most && !heapMost.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
        }
    }
}
void onFree(const volatile void* p)
{
    if (heapTracked.load(std::memory_order_relaxed))
        heapHeld.fetch_sub((long long)__sanitizer_get_allocated_size(p), std::memory_order_relaxed);
}
#endif

// Installed once per process: the sanitizer keeps only a few hooks.
bool hooked()
{
#if QVRL_HAVE_ASAN
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
#else
    return false;
#endif
}

// The largest allocation is also seen without the sanitizer, on the C
// library's allocator, through the functions at the end of this file.
bool largestSeen()
{
    return cLibraryAllocator() || hooked();
}

} // namespace

bool cLibraryAllocator()
{
#if !QVRL_HAVE_ASAN && defined(__GLIBC__)
    return true;
#else
    return false;
#endif
}

LargestAllocation::LargestAllocation()
{
    largestSeen();
    reset();
}

bool LargestAllocation::recording() const
{
    return largestSeen();
}

std::size_t LargestAllocation::bytes() const
{
    return largest.load(std::memory_order_relaxed);
}

void LargestAllocation::reset()
{
    largest.store(0, std::memory_order_relaxed);
}

HeapPeak::HeapPeak()
{
    hooked();
    heapHeld.store(0, std::memory_order_relaxed);
    heapMost.store(0, std::memory_order_relaxed);
    heapTracked.store(true, std::memory_order_relaxed);
}

HeapPeak::~HeapPeak()
{
    heapTracked.store(false, std::memory_order_relaxed);
}

bool HeapPeak::recording() const
{
    return hooked();
}

std::size_t HeapPeak::bytes() const
{
    return std::size_t(std::max(0LL, heapMost.load(std::memory_order_relaxed)));
}

std::size_t HeapPeak::held() const
{
    return std::size_t(std::max(0LL, heapHeld.load(std::memory_order_relaxed)));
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
