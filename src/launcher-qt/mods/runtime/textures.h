#ifndef QVRL_RUNTIME_TEXTURES_H
#define QVRL_RUNTIME_TEXTURES_H
/* The game's textures at run time: decoding one from Graphics Synthesizer
 * local memory, the texture hash that names it in packs, and its dump as a
 * PNG file from which packs are made (the look-up and load of replacements
 * are in texpacks.h).
 *
 * Pixels are RGBA8: four bytes R, G, B, A per pixel, rows top first. Alpha
 * uses the Graphics Synthesizer's scale, on which 128 is opaque: a dump
 * doubles it, texpacks_load halves it back.
 *
 * Every function keeps no state of its own and may run on several threads at
 * once; gs_decode_texture only reads the state and its memory. */

#include "mods/runtime/gs.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest log2 of a decoded texture's width or height (1024 pixels). */
#define TEXTURE_MAX_LOG_SIDE 10u
/* Room for a dump's path, terminator included. A longer path is refused,
 * never cut: a cut path could name a file in another folder. */
#define TEXTURE_DUMP_PATH_MAX 1200u

/* Decodes the texture that tex0 (a TEX0 register value) places in the local
 * memory of gs, as 2^TW x 2^TH RGBA8 pixels written to out without gaps;
 * the caller provides 2^TW x 2^TH x 4 bytes.
 *
 * tex0: TBP0 bits 0-13 (base, blocks), TBW bits 14-19 (buffer width, 64-pixel
 * units), PSM bits 20-25, TW bits 26-29, TH bits 30-33, CPSM bits 51-54, CSA
 * bits 56-60 (CLUT offset, units of 16 entries). texa: TA0 bits 0-7, AEM bit
 * 15, TA1 bits 32-39.
 *
 * Conversion (a 16-bit colour c gives R = (c & 0x1F) x 8, G = (c >> 5 &
 * 0x1F) x 8, B = (c >> 10 & 0x1F) x 8, and A = TA1 when bit 15 is set, else
 * TA0, but 0 for c == 0 with AEM set):
 *   PSMCT32, PSMZ32: the word's bytes, low first, as R, G, B, A.
 *   PSMCT24, PSMZ24: the low three bytes; A = TA0, but 0 for black with AEM.
 *   PSMCT16, PSMCT16S, PSMZ16, PSMZ16S: the 16-bit colour.
 *   PSMT8, PSMT4, PSMT8H, PSMT4HL, PSMT4HH with index i: for CPSM not 0 the
 *   16-bit colour table[(CSA x 16 + i) mod 512]; for CPSM 0, with e =
 *   (CSA x 16 + i) mod 256, the 32-bit colour table[e] + table[e + 256] x
 *   65536, its low byte R and its high byte A.
 * The table is clut (512 16-bit values laid out like GsState.clut) when not
 * null, else the state's CLUT buffer.
 *
 * 1 when out was filled; 0 with out untouched for a null gs, memory or out,
 * TW or TH above TEXTURE_MAX_LOG_SIDE, or a PSM that gs_format_supported
 * refuses. */
int gs_decode_texture(const GsState* gs, uint64_t tex0, uint64_t texa, const uint16_t* clut, uint8_t* out);

/* FNV-1a 64 (basis 0xcbf29ce484222325, prime 0x100000001b3) over the low 16
 * bits of width and of height, each low byte first, then, when both are
 * non-zero, every pixel's R, G, B, A, rows top first. A 0 x 0 texture hashes
 * to 0x4d25767f9dce13f5. pixels may be null only when width or height is 0. */
uint64_t texture_hash(const uint8_t* pixels, uint32_t width, uint32_t height);

/* texture_hash of rows that start stride pixels (stride x 4 bytes) apart. */
uint64_t texture_hash_stride(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height);

/* Writes the tightly packed width x height pixels as folder/<hash as 16
 * lower-case hex digits>.png, alpha doubled (128 and above become 255), so
 * that the folder serves as a texture pack. An existing dump is never
 * replaced: two dumps of one hash, from any threads or processes, write the
 * file once and only one of them returns 1.
 *
 * The PNG is written under a temporary name in the same folder (a name that
 * starts with "." and does not end in ".png", which no pack reads) and moved
 * into place without replacing anything only when every byte was written and
 * the file was closed; on any failure the temporary file is removed.
 *
 * 1 when the new file is in place; 0 when it already exists, for a null
 * folder or pixels, a width or height outside 1 to PNG_MAX_SIDE (refused
 * before anything is allocated), a path that does not fit in
 * TEXTURE_DUMP_PATH_MAX bytes, or when memory, encoding, writing or moving
 * fails. */
int texture_dump(const char* folder, uint64_t hash, const uint8_t* pixels, uint32_t width, uint32_t height);

#ifdef __cplusplus
}
#endif

#endif
