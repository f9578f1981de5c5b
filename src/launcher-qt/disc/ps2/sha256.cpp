/*
 * Computes SHA-256 digests of data that may arrive in pieces. update gathers input into 64-byte
 * blocks, finish adds the padding and writes out the digest, and both pass full blocks to
 * compressBlocks. That forwards to a portable routine or to one using the x86 SHA instructions;
 * the two take the same arguments and keep the state words in the same order, so they are
 * interchangeable. The choice is made once per process. Between updates block_ holds the fill_
 * bytes not yet compressed, always fewer than 64.
 */
#include "disc/ps2/sha256.h"
#include "disc/ps2/sha256code.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
// The target attribute and cpuid.h belong to GCC and Clang; other builds contain the portable
// routine alone.
#define PS2_SHA256_X86 1
#endif

namespace ps2 {

namespace {

// The standard's round constants. The portable routine takes one per round, compressSha loads four
// at a time, so their order matters to both.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t kInitial[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// n must lie between 1 and 31, since a shift by 32 is undefined. The counts used here run from 2
// to 25.
inline std::uint32_t rotr(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

} // namespace

Sha256::Sha256()
{
    std::memcpy(state_, kInitial, sizeof state_);
    std::memset(block_, 0, sizeof block_);
}

namespace {

void compressPortable(std::uint32_t* state, const std::uint8_t* block, std::size_t count)
{
    for (; count > 0; --count, block += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const std::uint8_t* p = block + 4 * i;
            // Words are big-endian whatever the host: the bytes 61 62 63 80 become 0x61626380.
            w[i] = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            // The first new word, w[16], is built from w[0], w[1], w[9] and w[14]. The sums are
            // meant to wrap at 32 bits.
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The variables shift down by one, last first, so that each is copied before it is
            // overwritten; e takes the old d before d changes.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
}
}

#ifdef PS2_SHA256_X86
// The processor's SHA extensions run four rounds per pair of instructions; the
// state is kept as the two halves (A, B, E, F) and (C, D, G, H) they work on.
__attribute__((target("sha,sse4.1,ssse3"))) void compressSha(std::uint32_t* state, const std::uint8_t* block,
                                                             std::size_t count)
{
    // Reverses the bytes of each 32-bit lane, because the loads are little-endian and message
    // words are big-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    // Despite its name this holds E to H until the blend below. The alignr has to come first, as
    // it takes E and F from here before C and D replace them.
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, cdab, 0xF0);

    for (; count > 0; --count, block += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i w[4];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            // w is a ring of four vectors holding sixteen words. The first four passes load the
            // message; later ones use words computed in earlier passes.
            if (i < 4)
                w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byteSwap);
            __m128i k = _mm_add_epi32(w[i % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
            // Two rounds turn the old (A, B, E, F) into the new (C, D, G, H), so only the other
            // half is computed and the two variables swap roles. The second call below swaps them
            // back.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            if (i >= 3 && i <= 14) {
                // Gathers the words seven places back: at i = 3 these are words 9 to 12, needed
                // for words 16 to 19. It must read its second vector before the msg1 step at the
                // end of the pass changes it.
                const __m128i carried = _mm_alignr_epi8(w[i % 4], w[(i + 3) % 4], 4);
                w[(i + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(w[(i + 1) % 4], carried), w[i % 4]);
            }
            // The instruction reads only the two low lanes, so the upper two sums are moved down
            // for the next two rounds.
            k = _mm_shuffle_epi32(k, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
            // Starts the vector that is used three passes later; the msg2 step completes it two
            // passes on. Vector 4 is started at i = 1 and finished at i = 3.
            if (i >= 1 && i <= 12)
                w[(i + 3) % 4] = _mm_sha256msg1_epu32(w[(i + 3) % 4], w[i % 4]);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    // Undoes the shuffles made on entry, so that the state is stored as A to H again, the order
    // the rest of the class expects.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool processorHasSha()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    // Both flags are saved now, because the second query overwrites c.
    const bool ssse3 = (c & bit_SSSE3) != 0;
    const bool sse41 = (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ssse3 && sse41 && (b & bit_SHA) != 0;
}
#endif

using CompressFn = void (*)(std::uint32_t*, const std::uint8_t*, std::size_t);

CompressFn chosenCompress()
{
#ifdef PS2_SHA256_X86
    // Any value of the variable, even an empty one, selects the portable routine.
    if (processorHasSha() && !std::getenv("PS2_SHA256_PORTABLE"))
        return compressSha;
#endif
    return compressPortable;
}

// Chosen on the first digest, which may come from another file's static
// initialiser, before any of this file's own has run.
CompressFn compressChosen()
{
    // A local static is initialised once, even when several threads arrive together. Later changes
    // to the environment have no effect.
    static const CompressFn chosen = chosenCompress();
    return chosen;
}

void compressBlocks(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count)
{
    compressChosen()(state, blocks, count);
}

} // namespace

// Names the routine in use. Calling it before any digest makes the choice at that point.
const char* sha256Code()
{
#ifdef PS2_SHA256_X86
    if (compressChosen() == compressSha)
        return "sha";
#endif
    return "portable";
}

void Sha256::update(ByteSpan bytes)
{
    const std::uint8_t* in = bytes.data();
    std::uint64_t left = bytes.size();
    if (left == 0)
        return; // an empty view may carry a null pointer
    total_ += left;
    // With 40 bytes waiting and 100 arriving, 24 complete the block, 64 are compressed straight
    // from the input and 12 are kept for later.
    if (fill_ > 0) {
        const std::uint64_t take = left < 64 - fill_ ? left : 64 - fill_;
        std::memcpy(block_ + fill_, in, take);
        fill_ += take;
        in += take;
        left -= take;
        // Without this return, the last line would set fill_ to 0 and lose the bytes just added.
        if (fill_ < 64)
            return;
        compressBlocks(state_, block_, 1);
        fill_ = 0;
    }
    if (left >= 64) {
        const std::uint64_t whole = left / 64;
        compressBlocks(state_, in, std::size_t(whole));
        in += whole * 64;
        left -= whole * 64;
    }
    if (left > 0)
        std::memcpy(block_, in, left);
    fill_ = left;
}

Sha256Digest Sha256::finish()
{
    // Counts the message alone, without the padding, modulo 2^64.
    const std::uint64_t bits = total_ * 8;
    block_[fill_++] = 0x80;
    // The length needs the last 8 bytes of a block. A tail of 55 bytes plus the marker makes 56
    // and still fits; 56 bytes make 57, so the padding spills into an extra block.
    if (fill_ > 56) {
        std::memset(block_ + fill_, 0, 64 - fill_);
        compressBlocks(state_, block_, 1);
        fill_ = 0;
    }
    std::memset(block_ + fill_, 0, 56 - fill_);
    // Written big-endian: a message of 3 bytes has 24 bits, which puts 0x18 in block_[63] and
    // zeros before it.
    for (int i = 0; i < 8; ++i)
        block_[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    compressBlocks(state_, block_, 1);
    // state_ and total_ keep their values, so another message needs a new Sha256.
    fill_ = 0;

    Sha256Digest digest{};
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<std::uint8_t>(state_[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(state_[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(state_[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(state_[i]);
    }
    return digest;
}

std::string toHex(const Sha256Digest& digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (std::uint8_t byte : digest) {
        // High half first, so 0x0a becomes "0a" and each byte gives exactly two characters.
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

std::string sha256Hex(ByteSpan bytes)
{
    Sha256 context;
    // Empty input is fine: update returns at once and finish still compresses one block of
    // padding.
    context.update(bytes);
    return toHex(context.finish());
}

} // namespace ps2
