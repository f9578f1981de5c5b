#pragma once
// zlib as the reference compressor of the decoder tests and benchmark. Only
// the programs that include this header link zlib.

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace qvrl::test {

// One deflate stream of data written by zlib; windowBits negative gives a raw
// stream, 8 to 15 a zlib-wrapped one. Empty when zlib refuses the settings.
inline std::vector<std::uint8_t> zlibDeflate(const std::vector<std::uint8_t>& data, int level = 9,
                                             int strategy = Z_DEFAULT_STRATEGY, int windowBits = -15)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK)
        return {};
    std::vector<std::uint8_t> out(deflateBound(&z, uLong(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::vector<std::uint8_t>{};
}

} // namespace qvrl::test
