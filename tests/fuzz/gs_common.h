#pragma once
// A Graphics Synthesizer model on its 4 MiB of memory for one input, with
// every callback set and checking the block ranges it is handed.

#include "fuzz.h"

#include "mods/runtime/gs.h"

#include <algorithm>
#include <memory>

namespace fuzz {

// Half-open and in order; a range from a high base or a wide buffer may run
// past the memory's 16384 blocks (they wrap like the addresses).
inline void checkRange(std::uint32_t first, std::uint32_t end)
{
    FUZZ_CHECK(first <= end);
}

struct GsModel {
    GsState state;

    GsModel()
    {
        static std::unique_ptr<std::uint32_t[]> memory(new std::uint32_t[GS_MEMORY_WORDS]);
        std::memset(memory.get(), 0, GS_MEMORY_WORDS * 4);
        gs_init(&state, memory.get());
        state.onDraw = [](std::uint64_t, const GsDrawCall* call) { FUZZ_CHECK(call != nullptr); };
        state.onFlush = [](std::uint64_t) {};
        state.onSync = [](std::uint64_t, std::uint32_t first, std::uint32_t end, std::uint32_t extra) {
            checkRange(first, end);
            FUZZ_CHECK(extra == 5 || extra == 6 || extra == 7);
        };
        state.onFlushQuery = [](std::uint64_t, std::uint32_t first, std::uint32_t end) {
            checkRange(first, end);
            return int(first & 1);
        };
        state.onSyncQuery = [](std::uint64_t, std::uint32_t first, std::uint32_t end, GsSyncFn) {
            checkRange(first, end);
            return int(end & 1);
        };
        state.onInvalidate = [](std::uint64_t, std::uint32_t first, std::uint32_t end) { checkRange(first, end); };
        state.onCopyTarget = [](std::uint64_t, std::uint32_t first, std::uint32_t end, std::uint32_t pageHeight) {
            checkRange(first, end);
            FUZZ_CHECK(pageHeight == 32 || pageHeight == 64 || pageHeight == 128);
        };
    }

    // The display read-back into exactly `capacity` pixels.
    void readDisplay(std::uint64_t capacity)
    {
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity * 4 + 1]);
        std::uint32_t width = 1, height = 1;
        const int ok = gs_read_display(&state, out.get(), capacity, &width, &height);
        if (ok)
            FUZZ_CHECK(std::uint64_t(width) * height <= capacity);
        std::uint32_t w2 = 1, h2 = 1;
        gs_read_display(&state, nullptr, 0, &w2, &h2);
        FUZZ_CHECK(w2 <= 2048 * 16 && h2 <= 2048 * 16);
    }

    void readTransfer(std::uint64_t capacity)
    {
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity * 16 + 1]);
        FUZZ_CHECK(gs_read_transfer(&state, out.get(), capacity) <= capacity);
    }
};

} // namespace fuzz
