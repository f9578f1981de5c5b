#ifndef QVRL_RUNTIME_INFLATECODE_H
#define QVRL_RUNTIME_INFLATECODE_H
/* What the tests of the decoders and checksums see of them beyond inflate.h:
 * the code each one runs. Internal to the runtime layer and its tests; not
 * part of any interface.
 *
 * Each answer is the choice the calls themselves follow, made once: on the
 * first call that needs it, or on the first query when that comes before.
 * "portable" is the code every processor runs, kept when the codec's
 * environment variable (see inflate.h) is set. */

#ifdef __cplusplus
extern "C" {
#endif

/* The decoders' fast loop: "bmi2" or "portable". */
const char* inflate_code(void);

/* CRC-32 of 64 bytes and more: "pclmul" or "portable". */
const char* crc32_code(void);

/* Adler-32 of 32 bytes and more: "avx2" (with SSE2 for a 32-byte block
 * left), "sse2" or "portable". */
const char* adler32_code(void);

#ifdef __cplusplus
}
#endif

#endif
