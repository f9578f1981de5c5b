#ifndef QVRL_RUNTIME_INFLATE_H
#define QVRL_RUNTIME_INFLATE_H
/* One-shot decoders for raw deflate and zlib streams, and the two checksums
 * that travel with them (CRC-32 of ZIP and PNG, Adler-32 of zlib).
 *
 * The whole result must fit in the caller's buffer, which doubles as the
 * history window. The decoders never read past srcLength, never write past
 * dstCapacity, allocate nothing and keep no state between calls.
 *
 * Where the processor has them, its own instructions take over: BMI2 in the
 * decoders' fast loop, carry-less multiplication for CRC-32, AVX2 or SSE2 for
 * Adler-32. The portable code, the one every processor runs, is kept instead
 * when an environment variable is set before the first call that needs it
 * (each is read once, then): PS2_INFLATE_PORTABLE for the decoders,
 * PS2_CRC32_PORTABLE and PS2_ADLER32_PORTABLE for the checksums. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    INFLATE_OK = 0,
    INFLATE_BAD_DATA = -1,   /* the stream is not valid deflate / zlib */
    INFLATE_SHORT_INPUT = -2, /* the input ends inside the stream */
    INFLATE_OUTPUT_FULL = -3  /* the result does not fit in dst */
};

/* Decodes one raw deflate stream. Both optional counts are written in every
 * outcome: produced is the number of bytes stored in dst (valid even after a
 * failure), consumed the number of input bytes up to and including the one
 * that held the last bit taken. Bytes after the final block are not read.
 * After a failure, the bits of what was refused are taken: a whole block or
 * stored header, a literal that does not fit, a match's length and distance
 * with their extra bits, a code that matches nothing walked to its 15th bit
 * (to the end of the input when that comes first, with -2). For one refusal,
 * consumed does not depend on dstCapacity.
 * When the call returns, the bytes of dst after produced hold what they held
 * before it; while it runs, it may write there and put them back. */
int inflate_raw(const uint8_t* src, uint64_t srcLength, uint8_t* dst, uint64_t dstCapacity,
                uint64_t* produced, uint64_t* consumed);

/* Decodes one zlib stream: checks the two-byte header, inflates the body and
 * checks the Adler-32 trailer. Bytes after the trailer are ignored. */
int zlib_uncompress(const uint8_t* src, uint64_t srcLength, uint8_t* dst, uint64_t dstCapacity,
                    uint64_t* produced);

/* Start with 0; feeding a buffer in pieces gives the value of one call. */
uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint64_t length);

/* Start with 1; feeding a buffer in pieces gives the value of one call. */
uint32_t adler32_update(uint32_t adler, const uint8_t* data, uint64_t length);

#ifdef __cplusplus
}
#endif

#endif
