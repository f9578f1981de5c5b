#pragma once
// SHA-256 (FIPS 180-4) of a stream of bytes fed in pieces, so that the disc
// library depends on nothing but the standard library. On x86-64 processors
// with the SHA extensions the blocks are compressed by those instructions
// (several times faster); the environment variable PS2_SHA256_PORTABLE, set
// when the program starts, keeps the portable code for comparison. The choice
// is made on the first digest (the variable is read then, once), so a digest
// may be taken at any time, during static initialisation included.

#include "disc/ps2/bytes.h"

#include <array>
#include <cstdint>
#include <string>

namespace ps2 {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    // Any length, 0 included; the input may be split anywhere.
    void update(ByteSpan bytes);
    // Pads the message and returns the digest. A context is finished once.
    Sha256Digest finish();

private:
    std::uint32_t state_[8];
    std::uint8_t block_[64];
    std::uint64_t fill_ = 0;
    std::uint64_t total_ = 0;
};

// 64 lower-case hexadecimal characters, high nibble first.
std::string toHex(const Sha256Digest& digest);
std::string sha256Hex(ByteSpan bytes);

} // namespace ps2
