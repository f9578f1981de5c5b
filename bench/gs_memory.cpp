// Speed of the Graphics Synthesizer model's table paths: a 1024 x 1024
// host-to-local transfer and gs_read_pixels over the same rectangle, in
// PSMCT32, PSMT8 and PSMT4, beside the same work done pixel by pixel through
// gs_pixel_address, measured in the same run. Each row prints both speeds,
// the table path's speedup and "ratio R (goal <= 0.50)", R being the table
// path's time over the per-pixel path's (the goal: at least twice as fast).
#include "mods/runtime/gs.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr std::uint32_t kSize = 1024;

double seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of a few runs, to keep a scheduler hiccup out of the figure.
template <typename F>
double best(F&& work)
{
    double t = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        t = std::min(t, seconds(t0));
    }
    return t;
}

std::uint64_t checksum(const std::vector<std::uint32_t>& v)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint32_t x : v)
        h = (h ^ x) * 1099511628211ull;
    return h;
}

} // namespace

int main()
{
    struct Case {
        const char* name;
        std::uint32_t psm;
    };
    const Case cases[] = {{"PSMCT32", GS_PSMCT32}, {"PSMT8", GS_PSMT8}, {"PSMT4", GS_PSMT4}};
    std::vector<std::uint32_t> memory(GS_MEMORY_WORDS);
    std::vector<std::uint32_t> reference(GS_MEMORY_WORDS);
    auto gs = std::make_unique<GsState>();
    std::mt19937 rng(1);
    const std::uint32_t width = kSize / 64; // 16 units: 1024 pixels in every format

    std::printf("%-8s %-22s %12s %12s %7s\n", "format", "work", "tables MP/s", "per-pixel MP/s", "speedup");
    int slower = 0;
    for (const Case& c : cases) {
        const std::uint32_t bpp = gs_bits_per_pixel(c.psm);
        std::vector<std::uint8_t> data(std::size_t(kSize) * kSize * bpp / 8);
        for (auto& b : data)
            b = std::uint8_t(rng());

        // Host to local through the model.
        const double tTransfer = best([&] {
            gs_init(gs.get(), memory.data());
            gs->registers[GS_BITBLTBUF] = std::uint64_t(width) << 48 | std::uint64_t(c.psm) << 56;
            gs->registers[GS_TRXREG] = std::uint64_t(kSize) | std::uint64_t(kSize) << 32;
            gs_start_transfer(gs.get(), 0);
            gs_write_transfer(gs.get(), data.data(), data.size());
        });
        // The same pixels placed one by one.
        const double tTransferRef = best([&] {
            std::uint64_t bitPos = 0;
            for (std::uint32_t y = 0; y < kSize; ++y) {
                for (std::uint32_t x = 0; x < kSize; ++x, bitPos += bpp) {
                    std::uint32_t v;
                    if (bpp == 32)
                        std::memcpy(&v, &data[bitPos / 8], 4);
                    else if (bpp == 8)
                        v = data[bitPos / 8];
                    else
                        v = (data[bitPos / 8] >> (bitPos % 8)) & 0xF;
                    GsPixelLocation at;
                    gs_pixel_address(c.psm, 0, width, x, y, &at);
                    reference[at.word] = (reference[at.word] & ~(at.mask << at.shift)) | v << at.shift;
                }
            }
        });
        if (checksum(memory) != checksum(reference)) {
            std::printf("%s: the transfer and the reference disagree\n", c.name);
            return 1;
        }

        std::vector<std::uint32_t> row(kSize), rowRef(kSize);
        std::uint64_t sum = 0, sumRef = 0;
        const double tRead = best([&] {
            sum = 0;
            for (std::uint32_t y = 0; y < kSize; ++y) {
                gs_read_pixels(memory.data(), c.psm, 0, width, 0, y, kSize, row.data());
                for (std::uint32_t v : row)
                    sum += v;
            }
        });
        const double tReadRef = best([&] {
            sumRef = 0;
            for (std::uint32_t y = 0; y < kSize; ++y) {
                for (std::uint32_t x = 0; x < kSize; ++x) {
                    GsPixelLocation at;
                    gs_pixel_address(c.psm, 0, width, x, y, &at);
                    rowRef[x] = (memory[at.word] >> at.shift) & at.mask;
                }
                for (std::uint32_t v : rowRef)
                    sumRef += v;
            }
        });
        if (sum != sumRef) {
            std::printf("%s: gs_read_pixels and the reference disagree\n", c.name);
            return 1;
        }

        const double mp = double(kSize) * kSize / 1e6;
        std::printf("%-8s %-22s %12.1f %12.1f %7.2f  ratio %.2f (goal <= 0.50)\n", c.name, "host-to-local transfer",
                    mp / tTransfer, mp / tTransferRef, tTransferRef / tTransfer, tTransfer / tTransferRef);
        std::printf("%-8s %-22s %12.1f %12.1f %7.2f  ratio %.2f (goal <= 0.50)\n", c.name, "gs_read_pixels",
                    mp / tRead, mp / tReadRef, tReadRef / tRead, tRead / tReadRef);
        slower += tTransferRef / tTransfer < 2.0;
        slower += tReadRef / tRead < 2.0;
    }
    std::printf("%s\n", slower ? "below the 2x goal on some rows" : "table paths at least 2x faster everywhere");
    return 0;
}
