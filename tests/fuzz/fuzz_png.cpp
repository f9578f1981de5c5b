// png_decode: a decoded image lies within its limits, the only large
// allocation is the image itself, and a failure leaves nothing allocated
// and the outputs as they were set on entry.

#include "fuzz.h"

#include "mods/runtime/pngcodec.h"
#include "support/allocations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    testsupport::LargestAllocation seen;
    std::uint8_t* pixels = reinterpret_cast<std::uint8_t*>(1);
    std::uint32_t width = 77, height = 77;
    const int ok = png_decode(data, size, &pixels, &width, &height);
    if (!ok) {
        FUZZ_CHECK(pixels == nullptr && width == 0 && height == 0);
        // Nothing is sized from the header alone: what the data cannot fill
        // is refused before the image is allocated.
        if (seen.recording())
            FUZZ_CHECK(seen.bytes() <= 4096 + std::uint64_t(size) * PNG_MAX_DEFLATE_RATIO * 4 + (1u << 20));
        return 0;
    }
    FUZZ_CHECK(pixels != nullptr);
    FUZZ_CHECK(width >= 1 && width <= PNG_MAX_SIDE && height >= 1 && height <= PNG_MAX_SIDE);
    const std::uint64_t bytes = std::uint64_t(width) * height * 4;
    if (seen.recording())
        FUZZ_CHECK(seen.bytes() <= bytes + std::uint64_t(height) * (4 * width + 1) + (1u << 20));
    // Every pixel byte is readable (ASan reports a short buffer).
    volatile std::uint8_t sum = 0;
    sum = sum + pixels[0] + pixels[bytes - 1];
    std::free(pixels);

    return 0;
}
