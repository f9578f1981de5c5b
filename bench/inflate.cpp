// Decoding speed of the runtime layer's inflate against zlib's, on the same
// large raw deflate streams in one run. Prints both speeds and their ratio
// (above 1.00 means ours is faster).
#include "mods/runtime/inflate.h"

#include "support/zlibref.h"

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
    samples.push_back({"pixels", makePixels(size, rng)});
    samples.push_back({"binary", makeBinary(size, rng)});

    std::printf("%-8s %5s %9s %12s %12s %7s\n", "data", "level", "ratio%", "ours MB/s", "zlib MB/s", "speed");
    double sumOurs = 0;
    double sumZlib = 0;
    bool allCorrect = true;
    for (const Sample& s : samples) {
        for (int level : {1, 6, 9}) {
            const Bytes raw = qvrl::test::zlibDeflate(s.data, level);
            Bytes out(s.data.size());

            // Runs alternate between the two decoders so that both see the
            // same machine load; the best run of each counts.
            z_stream z{};
            inflateInit2(&z, -15);
            double ours = 1e30;
            double ref = 1e30;
            bool oursOk = true;
            bool zlibOk = true;
            for (int run = 0; run < 7; ++run) {
                std::fill(out.begin(), out.end(), 0);
                auto t0 = std::chrono::steady_clock::now();
                std::uint64_t produced = 0;
                const int rc = inflate_raw(raw.data(), raw.size(), out.data(), out.size(), &produced, nullptr);
                ours = std::min(ours, seconds(t0));
                oursOk = oursOk && rc == 0 && produced == s.data.size() && out == s.data;

                std::fill(out.begin(), out.end(), 0);
                t0 = std::chrono::steady_clock::now();
                inflateReset(&z);
                z.next_in = const_cast<Bytef*>(raw.data());
                z.avail_in = uInt(raw.size());
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                const int zrc = inflate(&z, Z_FINISH);
                ref = std::min(ref, seconds(t0));
                zlibOk = zlibOk && zrc == Z_STREAM_END && out == s.data;
            }
            inflateEnd(&z);
            allCorrect = allCorrect && oursOk && zlibOk;

            const double mb = double(s.data.size()) / 1e6;
            std::printf("%-8s %5d %8.1f%% %12.0f %12.0f %6.2fx%s\n", s.name, level,
                        100.0 * double(raw.size()) / double(s.data.size()), mb / ours, mb / ref, ref / ours,
                        oursOk && zlibOk ? "" : "  MISMATCH");
            sumOurs += ours;
            sumZlib += ref;
        }
    }
    std::printf("total: ours %.3f s, zlib %.3f s, speed ratio (zlib time / our time) %.2f\n", sumOurs, sumZlib,
                sumZlib / sumOurs);
    return allCorrect ? 0 : 1;
}
