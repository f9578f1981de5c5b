// GIF packets into the GS model, fed in pieces of the sizes the first byte
// gives: each call takes at most what it is given, and exactly what the
// state-free scanner says the same stream holds. Then the display and a
// transfer are read back into small buffers.

#include "gs_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint64_t piece = 1 + in.byte() % 16;
    const std::uint64_t capacity = in.byte();
    const std::uint64_t count = in.size() / 16;
    const std::uint8_t* qwords = in.data();

    fuzz::GsModel gs;
    GifScanner scanner;
    std::memset(&scanner, 0, sizeof scanner);
    std::uint64_t at = 0;
    while (at < count) {
        const std::uint64_t n = std::min(piece, count - at);
        const std::uint64_t scanned = gs_scan_gif(&scanner, qwords + at * 16, n);
        const std::uint64_t taken = gs_process_gif(&gs.state, qwords + at * 16, n);
        FUZZ_CHECK(taken <= n && taken == scanned);
        FUZZ_CHECK(gs_gif_idle(&gs.state) == !scanner.active);
        at += taken == 0 ? n : taken;
    }
    gs.readDisplay(capacity * 16);
    gs.readTransfer(capacity % 8);
    return 0;
}
