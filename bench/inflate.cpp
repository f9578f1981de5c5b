// Decoding speed of the runtime layer's inflate against libdeflate's and
// zlib's, on the same large deflate streams in one run: text, executables,
// pixels and already compressed data, written by zlib at levels 1, 6 and 9,
// as raw streams (inflate_raw) and as zlib streams (zlib_uncompress, whose
// Adler-32 check is part of its time). Each row prints the three speeds and
// "ratio R (goal <= 1.15)", R being our time over libdeflate's (best run of
// each; the runs alternate so that all see the same machine load). Ours and
// libdeflate's get 21 runs each, since a shared machine can slow down for a
// second at a time; zlib, only printed beside them, gets three.
#include "mods/runtime/inflate.h"

#include "support/zlibref.h"

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

// Word salad with a skewed vocabulary, like logs, JSON and scripts.
Bytes makeText(std::size_t size, std::mt19937& rng)
{
    static const char* words[] = {
        "the ", "texture ", "pack ", "mod.json ", "\"enabled_by_default\": true,\n", "BOOT2 = cdrom0:\\SLUS_209.46;1\n",
        "image ", "disque ", "of ", "and ", "0x", "{\"id\": \"", "\"}, ", "version ", "runtime ", "\n", "    ",
        "return 0;\n", "if (", ") {\n", "} else {\n", "for (int i = 0; i < n; ++i)\n", "size ", "offset ", "=", "; "};
    const std::size_t n = sizeof words / sizeof *words;
    std::geometric_distribution<int> pick(0.15);
    Bytes out;
    out.reserve(size + 64);
    while (out.size() < size) {
        const char* w = words[std::size_t(pick(rng)) % n];
        out.insert(out.end(), w, w + std::strlen(w));
        if (rng() % 5 == 0) {
            char num[16];
            const int len = std::snprintf(num, sizeof num, "%u ", unsigned(rng() % 100000));
            out.insert(out.end(), num, num + len);
        }
    }
    out.resize(size);
    return out;
}

// RGBA pixels of smooth gradients with noise, like texture dumps.
Bytes makePixels(std::size_t size, std::mt19937& rng)
{
    Bytes out(size);
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const std::size_t px = i / 4;
        const int x = int(px % 512);
        const int y = int(px / 512);
        out[i] = std::uint8_t((x + y) / 4 + (rng() % 3));
        out[i + 1] = std::uint8_t(x / 2);
        out[i + 2] = std::uint8_t((y * 3) ^ (x >> 3));
        out[i + 3] = (x / 32 + y / 32) % 5 == 0 ? 0 : 255;
    }
    return out;
}

// Machine-code-like bytes: short repeated opcodes with random operands.
Bytes makeBinary(std::size_t size, std::mt19937& rng)
{
    Bytes out;
    out.reserve(size + 16);
    static const std::uint8_t ops[][4] = {{0x27, 0xbd, 0xff, 0xe0}, {0x8f, 0xbf, 0x00, 0x1c}, {0x03, 0xe0, 0x00, 0x08},
                                          {0x00, 0x00, 0x00, 0x00}, {0x3c, 0x02, 0x00, 0x00}, {0x24, 0x42, 0x00, 0x00}};
    while (out.size() < size) {
        const auto& op = ops[rng() % 6];
        out.insert(out.end(), op, op + 4);
        if (rng() % 3 == 0)
            for (int k = 0; k < 4; ++k)
                out.push_back(std::uint8_t(rng()));
    }
    out.resize(size);
    return out;
}

double seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Deflate output itself: what archives of PNG files and compressed assets hold.
Bytes makeCompressed(std::size_t size, std::mt19937& rng)
{
    Bytes out;
    while (out.size() < size) {
        const Bytes part = qvrl::test::zlibDeflate(makeText(1u << 20, rng), 9);
        out.insert(out.end(), part.begin(), part.end());
    }
    out.resize(size);
    return out;
}

} // namespace

int main()
{
    std::mt19937 rng(2024);
    const std::size_t size = 48u << 20;
    struct Sample {
        const char* name;
        Bytes data;
    };
    std::vector<Sample> samples;
    samples.push_back({"text", makeText(size, rng)});
    samples.push_back({"binary", makeBinary(size, rng)});
    samples.push_back({"pixels", makePixels(size, rng)});
    samples.push_back({"compressed", makeCompressed(size, rng)});

    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
    std::printf("%-10s %-4s %5s %8s %11s %11s %11s\n", "data", "form", "level", "size%", "ours MB/s", "libdeflate",
                "zlib MB/s");
    bool allCorrect = true;
    int met = 0;
    int rows = 0;
    for (const Sample& s : samples) {
        for (int level : {1, 6, 9}) {
            for (bool wrapped : {false, true}) {
                const Bytes packed = qvrl::test::zlibDeflate(s.data, level, Z_DEFAULT_STRATEGY, wrapped ? 15 : -15);
                Bytes out(s.data.size());
                z_stream z{};
                inflateInit2(&z, wrapped ? 15 : -15);
                double ours = 1e30, lib = 1e30, ref = 1e30;
                bool same = true;
                for (int run = 0; run < 21; ++run) {
                    std::fill(out.begin(), out.end(), 0);
                    auto t0 = std::chrono::steady_clock::now();
                    std::uint64_t produced = 0;
                    const int rc = wrapped ? zlib_uncompress(packed.data(), packed.size(), out.data(), out.size(), &produced)
                                           : inflate_raw(packed.data(), packed.size(), out.data(), out.size(), &produced,
                                                         nullptr);
                    ours = std::min(ours, seconds(t0));
                    same = same && rc == 0 && produced == s.data.size() && out == s.data;

                    std::fill(out.begin(), out.end(), 0);
                    t0 = std::chrono::steady_clock::now();
                    std::size_t got = 0;
                    const libdeflate_result lr =
                        wrapped ? libdeflate_zlib_decompress(ld, packed.data(), packed.size(), out.data(), out.size(), &got)
                                : libdeflate_deflate_decompress(ld, packed.data(), packed.size(), out.data(), out.size(),
                                                                &got);
                    lib = std::min(lib, seconds(t0));
                    same = same && lr == LIBDEFLATE_SUCCESS && got == s.data.size() && out == s.data;

                    if (run >= 3)
                        continue;
                    std::fill(out.begin(), out.end(), 0);
                    t0 = std::chrono::steady_clock::now();
                    inflateReset(&z);
                    z.next_in = const_cast<Bytef*>(packed.data());
                    z.avail_in = uInt(packed.size());
                    z.next_out = out.data();
                    z.avail_out = uInt(out.size());
                    const int zrc = inflate(&z, Z_FINISH);
                    ref = std::min(ref, seconds(t0));
                    same = same && zrc == Z_STREAM_END && out == s.data;
                }
                inflateEnd(&z);
                allCorrect = allCorrect && same;
                const double mb = double(s.data.size()) / 1e6;
                const double ratio = ours / lib;
                ++rows;
                met += ratio <= 1.15;
                std::printf("%-10s %-4s %5d %7.1f%% %11.0f %11.0f %11.0f  ratio %.2f (goal <= 1.15)%s\n", s.name,
                            wrapped ? "zlib" : "raw", level, 100.0 * double(packed.size()) / double(s.data.size()),
                            mb / ours, mb / lib, mb / ref, ratio, same ? "" : "  MISMATCH");
            }
        }
    }
    libdeflate_free_decompressor(ld);
    std::printf("%d of %d rows within the goal\n", met, rows);
    return allCorrect ? 0 : 1;
}
