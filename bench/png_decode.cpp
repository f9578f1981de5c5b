// Decoding speed of the runtime layer's png_decode against libpng's (its
// simplified API reading 8-bit RGBA into a new buffer, as png_decode
// returns one), on the same large images in one run:
// photo-like RGBA, flat areas and a palette image, each written by libpng at
// zlib levels 1, 6 and 9 with its per-row choice of filters. Each row prints
// both speeds and "ratio R (goal <= 1.25)", R being our time over libpng's
// (best run of each; the runs alternate so that both see the same load).
#include "mods/runtime/pngcodec.h"

#include "support/pngref.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

const std::uint32_t kSide = 2048;

// Smooth gradients under sensor-like noise, alpha mostly opaque.
Bytes makePhoto(std::mt19937& rng)
{
    Bytes out(std::size_t(kSide) * kSide * 4);
    std::normal_distribution<double> noise(0.0, 4.0);
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
            std::uint8_t* p = &out[(std::size_t(y) * kSide + x) * 4];
            const double base = 128 + 60 * std::sin(x / 97.0) * std::cos(y / 131.0);
            p[0] = std::uint8_t(std::clamp(base + noise(rng), 0.0, 255.0));
            p[1] = std::uint8_t(std::clamp(base * 0.7 + y / 16.0 + noise(rng), 0.0, 255.0));
            p[2] = std::uint8_t(std::clamp(255 - base + noise(rng), 0.0, 255.0));
            p[3] = (x / 256 + y / 256) % 7 == 0 ? std::uint8_t(x & 0xFF) : 255;
        }
    return out;
}

// Large rectangles of a few colours, like interface textures.
Bytes makeFlat(std::mt19937& rng)
{
    Bytes out(std::size_t(kSide) * kSide * 4);
    struct Rect {
        std::uint32_t x0, y0, x1, y1;
        std::uint8_t c[4];
    };
    std::vector<Rect> rects;
    for (int i = 0; i < 60; ++i) {
        const std::uint32_t x0 = rng() % kSide, y0 = rng() % kSide;
        const std::uint32_t x1 = std::min<std::uint32_t>(kSide, x0 + 64 + rng() % 700);
        const std::uint32_t y1 = std::min<std::uint32_t>(kSide, y0 + 64 + rng() % 700);
        rects.push_back({x0, y0, x1, y1,
                         {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng() % 2 ? 255 : 0)}});
    }
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
            std::uint8_t* p = &out[(std::size_t(y) * kSide + x) * 4];
            p[0] = p[1] = p[2] = 32;
            p[3] = 255;
            for (const Rect& r : rects)
                if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1)
                    std::copy(r.c, r.c + 4, p);
        }
    return out;
}

// 8-bit palette indices: dithered bands over 256 colours, some transparent.
Bytes makePaletteIndices(std::mt19937& rng, testsupport::PngWriteOptions& o)
{
    for (int i = 0; i < 256; ++i) {
        o.palette.push_back(std::uint8_t(i));
        o.palette.push_back(std::uint8_t(255 - i));
        o.palette.push_back(std::uint8_t((i * 7) & 0xFF));
    }
    for (int i = 0; i < 16; ++i)
        o.paletteAlpha.push_back(std::uint8_t(i * 16));
    Bytes out(std::size_t(kSide) * kSide);
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x)
            out[std::size_t(y) * kSide + x] = std::uint8_t((x / 8 + y / 5) + (rng() % 4 == 0 ? rng() % 3 : 0));
    return out;
}

} // namespace

int main()
{
    std::mt19937 rng(2024);
    struct Kind {
        const char* name;
        int colourType;
        Bytes rows; // as the file stores them
        testsupport::PngWriteOptions options;
    };
    std::vector<Kind> kinds;
    kinds.push_back({"photo", PNG_COLOR_TYPE_RGBA, makePhoto(rng), {}});
    kinds.push_back({"flat", PNG_COLOR_TYPE_RGBA, makeFlat(rng), {}});
    Kind palette{"palette", PNG_COLOR_TYPE_PALETTE, {}, {}};
    palette.rows = makePaletteIndices(rng, palette.options);
    kinds.push_back(palette);

    std::printf("%-8s %5s %9s %12s %12s\n", "image", "level", "file MB", "ours MB/s", "libpng MB/s");
    double sumOurs = 0;
    double sumRef = 0;
    double worst = 0;
    bool allCorrect = true;
    for (Kind& k : kinds) {
        for (int level : {1, 6, 9}) {
            testsupport::PngWriteOptions o = k.options;
            o.colourType = k.colourType;
            o.level = level;
            o.filters = PNG_ALL_FILTERS;
            const Bytes png = testsupport::libpngWrite(kSide, kSide, k.rows, o);

            // Runs alternate between the two decoders so that both see the
            // same machine load; the best run of each counts.
            double ours = 1e30;
            double ref = 1e30;
            bool same = !png.empty();
            for (int run = 0; run < 7 && same; ++run) {
                QElapsedTimer t;
                t.start();
                std::uint8_t* pixels = nullptr;
                std::uint32_t w = 0, h = 0;
                const int ok = png_decode(png.data(), png.size(), &pixels, &w, &h);
                ours = std::min(ours, t.nsecsElapsed() / 1e9);

                t.restart();
                std::uint32_t rw = 0, rh = 0;
                std::uint8_t* reference = testsupport::libpngDecodeRgba(png.data(), png.size(), &rw, &rh);
                ref = std::min(ref, t.nsecsElapsed() / 1e9);

                same = ok && reference && w == rw && h == rh &&
                       std::equal(pixels, pixels + std::size_t(w) * h * 4, reference);
                std::free(pixels);
                std::free(reference);
            }
            allCorrect = allCorrect && same;
            const double mb = double(kSide) * kSide * 4 / 1e6; // RGBA bytes out
            std::printf("%-8s %5d %9.2f %12.0f %12.0f  ratio %.2f (goal <= 1.25)%s\n", k.name, level,
                        double(png.size()) / 1e6, mb / ours, mb / ref, ours / ref, same ? "" : "  MISMATCH");
            sumOurs += ours;
            sumRef += ref;
            worst = std::max(worst, ours / ref);
        }
    }
    std::printf("total: ours %.3f s, libpng %.3f s, ratio %.2f, worst row ratio %.2f (goal <= 1.25)\n", sumOurs,
                sumRef, sumOurs / sumRef, worst);
    return allCorrect ? 0 : 1;
}
