#ifndef QVRL_RUNTIME_PNGCODEC_H
#define QVRL_RUNTIME_PNGCODEC_H
/* PNG images to and from 8-bit RGBA pixels, for the textures of the game's
 * run time.
 *
 * Pixels are rows of width pixels, top row first, four bytes R, G, B, A per
 * pixel and 4 x width bytes per row without padding. Width and height run from
 * 1 to PNG_MAX_SIDE. Both functions keep no state and may run on several
 * threads at once; they report success or failure only, with no message. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PNG_MAX_SIDE 8192u
/* Most image data (all IDAT chunks together) a file may carry. */
#define PNG_MAX_IDAT_BYTES 1073741824u
/* Deflate never expands its input more than this: a 258-byte match costs at
 * least two bits. A file whose image data is too small to hold the declared
 * image even at this ratio is refused before the image is allocated. */
#define PNG_MAX_DEFLATE_RATIO 1032u

/* Decodes a non-interlaced PNG file of size bytes.
 *
 * Accepted (colour type: bit depths): 0 grey: 1, 2, 4, 8; 2 RGB: 8;
 * 3 palette: 1, 2, 4, 8; 4 grey and alpha: 8; 6 RGBA: 8. Refused: 16-bit
 * samples, interlacing, other types and depths.
 *
 * Every chunk's CRC is checked, ancillary ones included. IHDR must come first;
 * an unknown critical chunk fails, an unknown ancillary one is skipped; bytes
 * after IEND are ignored and a file without IEND fails. PLTE (at most 256
 * entries) is taken with any colour type; tRNS gives palette alpha (at most
 * 256 bytes, before or after PLTE), a grey key (2 bytes, type 0) or an RGB key
 * (6 bytes, type 2) and is ignored otherwise. Keys compare the unscaled
 * sample; a palette index at or beyond the palette shows entry 0. The image
 * data must inflate to exactly its expected size and use filter types 0 to 4.
 *
 * *pixels, *width and *height are set to null and 0 on entry. Returns 1 with
 * *pixels a malloc'ed buffer of width x height x 4 bytes, released by the
 * caller with free; 0 on failure, with nothing left allocated and the outputs
 * as set on entry. A null output pointer is a failure. */
int png_decode(const uint8_t* data, uint64_t size, uint8_t** pixels, uint32_t* width, uint32_t* height);

/* Encodes width x height RGBA pixels as an 8-bit RGBA PNG: IHDR, one IDAT
 * holding a zlib stream of stored blocks (filter type 0 on every row, at most
 * 65535 bytes a block), IEND. The file is exactly
 * height x (4 x width + 1) + 5 x blocks + 63 bytes: 73 for 1 x 1.
 *
 * Returns a malloc'ed buffer released by the caller with free, its length in
 * *size; null, with *size untouched, when width or height is outside 1 to
 * PNG_MAX_SIDE, rgba or size is null, or an allocation fails. */
uint8_t* png_encode(const uint8_t* rgba, uint32_t width, uint32_t height, uint64_t* size);

#ifdef __cplusplus
}
#endif

#endif
