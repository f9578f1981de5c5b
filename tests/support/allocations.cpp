#include "support/allocations.h"

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace testsupport {

namespace {

std::atomic<std::size_t> largest{0};

#if defined(__SANITIZE_ADDRESS__)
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
#if defined(__SANITIZE_ADDRESS__)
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
