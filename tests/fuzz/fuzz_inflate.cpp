// inflate_raw and zlib_uncompress at a small and a large capacity: produced
// never exceeds the capacity (each buffer is exactly its capacity, so a write
// past it is an ASan report), consumed never exceeds the input, the bytes
// after produced are as they were before the call, whatever fits in the
// small buffer is exactly what the large one starts with, and a stream that
// ends (well or not) before the small buffer fills ends the same way in both,
// consumed included. The first byte picks the decoder and the small capacity.

#include "fuzz.h"

#include "mods/runtime/inflate.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct Result {
    int code = 0;
    std::uint64_t produced = 0;
    std::uint64_t consumed = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
};

Result decode(bool zlib, const std::uint8_t* src, std::uint64_t length, std::uint64_t capacity)
{
    constexpr std::uint8_t kUntouched = 0xA5;
    Result r;
    r.bytes.reset(new std::uint8_t[capacity]);
    std::memset(r.bytes.get(), kUntouched, capacity);
    r.produced = ~0ull;
    r.consumed = ~0ull;
    if (zlib) {
        r.code = zlib_uncompress(src, length, r.bytes.get(), capacity, &r.produced);
        r.consumed = 0;
    } else {
        r.code = inflate_raw(src, length, r.bytes.get(), capacity, &r.produced, &r.consumed);
    }
    FUZZ_CHECK(r.code == INFLATE_OK || r.code == INFLATE_BAD_DATA || r.code == INFLATE_SHORT_INPUT
               || r.code == INFLATE_OUTPUT_FULL);
    FUZZ_CHECK(r.produced <= capacity);
    FUZZ_CHECK(r.consumed <= length);
    // The first 4 KiB after produced: well past the furthest the decoder
    // writes ahead of its output, and cheap enough to compare on every run.
    static std::uint8_t untouched[4096];
    if (untouched[0] != kUntouched)
        std::memset(untouched, kUntouched, sizeof untouched);
    FUZZ_CHECK(std::memcmp(r.bytes.get() + r.produced, untouched,
                           std::min<std::uint64_t>(capacity - r.produced, sizeof untouched))
               == 0);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint8_t choice = in.byte();
    const bool zlib = choice & 1;
    const std::uint64_t small = choice >> 1; // 0 to 127 bytes
    const std::uint64_t large = 1u << 20;
    const Result big = decode(zlib, in.data(), in.size(), large);
    const Result little = decode(zlib, in.data(), in.size(), small);

    // Whatever ends the stream before the small buffer fills ends it alike
    // there, at the same input byte: a refusal does not depend on the room.
    if (big.produced <= small && big.code != INFLATE_OUTPUT_FULL) {
        FUZZ_CHECK(little.code == big.code);
        FUZZ_CHECK(little.produced == big.produced);
        FUZZ_CHECK(little.consumed == big.consumed);
    }
    if (little.code == INFLATE_OK)
        FUZZ_CHECK(big.code == INFLATE_OK && big.produced == little.produced);
    if (little.code == INFLATE_OUTPUT_FULL)
        FUZZ_CHECK(big.code != INFLATE_OK || big.produced > small);
    // The small buffer always holds a prefix of the output: no byte it stored differs.
    FUZZ_CHECK(std::memcmp(little.bytes.get(), big.bytes.get(), std::min(little.produced, big.produced)) == 0);
    return 0;
}
