#include "support/allocations.h"

#include <atomic>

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

#if QVRL_HAVE_ASAN
void onMalloc(const volatile void*, size_t size)
{
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}
void onFree(const volatile void*) {}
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
