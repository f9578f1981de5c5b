/*
 * Turns textures held in Graphics Synthesizer memory into RGBA8 pixels, hashes pixels, and writes
 * them out as PNG files named by their hash. Decoding reads one row at a time and converts each
 * value by its format, through the colour table for indexed ones. Hashing and dumping take plain
 * pixel buffers, so they work without a GsState, and the dump uses whatever hash its caller
 * passes. A dump is encoded in memory, written under a temporary name and then moved into place.
 * The state shared between calls is the atomic counter that makes temporary names differ.
 */
#define _GNU_SOURCE

#include "mods/runtime/textures.h"

#include "mods/runtime/placefile.h"
#include "mods/runtime/pngcodec.h"

#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* ---- decoding ---- */

typedef struct TextureAlpha {
    uint32_t ta0, ta1, aem;
} TextureAlpha;

static void put_rgba(uint8_t* out, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    out[0] = (uint8_t)r;
    out[1] = (uint8_t)g;
    out[2] = (uint8_t)b;
    out[3] = (uint8_t)a;
}

static void put_colour16(uint8_t* out, uint32_t c, const TextureAlpha* alpha)
{
    uint32_t a = (c & 0x8000u) ? alpha->ta1 : alpha->ta0;
    /* Only a value of exactly 0 becomes transparent: 0x8000 is also black, but its bit 15 is set,
       so it keeps TA1. */
    if (alpha->aem && c == 0)
        a = 0;
    /* Five bits times 8 reach 248 at most, so 0x7FFF gives 248, 248, 248 and not 255. */
    put_rgba(out, (c & 0x1Fu) * 8u, ((c >> 5) & 0x1Fu) * 8u, ((c >> 10) & 0x1Fu) * 8u, a);
}

static void put_colour32(uint8_t* out, uint32_t c)
{
    put_rgba(out, c & 0xFFu, (c >> 8) & 0xFFu, (c >> 16) & 0xFFu, c >> 24);
}

static int is_indexed(uint32_t psm)
{
    return psm == GS_PSMT8 || psm == GS_PSMT4 || psm == GS_PSMT8H || psm == GS_PSMT4HL || psm == GS_PSMT4HH;
}

int gs_decode_texture(const GsState* gs, uint64_t tex0, uint64_t texa, const uint16_t* clut, uint8_t* out)
{
    const uint32_t tbp0 = (uint32_t)(tex0 & 0x3FFFu);
    const uint32_t tbw = (uint32_t)((tex0 >> 14) & 0x3Fu);
    const uint32_t psm = (uint32_t)((tex0 >> 20) & 0x3Fu);
    const uint32_t tw = (uint32_t)((tex0 >> 26) & 0xFu);
    /* TH straddles the two 32-bit halves of the register, so the shift has to come before the
       cast. */
    const uint32_t th = (uint32_t)((tex0 >> 30) & 0xFu);
    const uint32_t cpsm = (uint32_t)((tex0 >> 51) & 0xFu);
    const uint32_t csa = (uint32_t)((tex0 >> 56) & 0x1Fu);
    /* The side limit also keeps width within the row buffer below. */
    if (!gs || !gs->memory || !out || tw > TEXTURE_MAX_LOG_SIDE || th > TEXTURE_MAX_LOG_SIDE
        || !gs_format_supported(psm))
        return 0;
    const TextureAlpha alpha = {(uint32_t)(texa & 0xFFu), (uint32_t)((texa >> 32) & 0xFFu),
                                (uint32_t)((texa >> 15) & 1u)};
    const uint16_t* table = clut ? clut : gs->clut;
    const uint32_t width = 1u << tw, height = 1u << th;
    const uint32_t bits = gs_bits_per_pixel(psm);
    /* Shifting a 32-bit 1 by 32 is undefined, so the full mask is a case of its own. */
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;

    uint32_t row[1u << TEXTURE_MAX_LOG_SIDE];
    for (uint32_t y = 0; y < height; ++y) {
        gs_read_pixels(gs->memory, psm, tbp0, tbw, 0, y, width, row);
        uint8_t* at = out + (size_t)y * width * 4u;
        for (uint32_t x = 0; x < width; ++x, at += 4) {
            const uint32_t v = row[x] & mask;
            if (is_indexed(psm)) {
                if (cpsm != 0) {
                    /* The modulo wraps an index that runs past the table: CSA 31 with index 255
                       gives 751, which reads entry 239. */
                    put_colour16(at, table[(csa * 16u + v) % 512u], &alpha);
                } else {
                    const uint32_t e = (csa * 16u + v) % 256u;
                    /* The two halves of a colour lie 256 entries apart, and e stays below 256, so
                       e + 256 is at most 511. The cast before the shift keeps a high half of
                       0x8000 or more out of signed arithmetic. */
                    put_colour32(at, (uint32_t)table[e] | (uint32_t)table[e + 256u] << 16);
                }
            } else if (bits == 32) {
                put_colour32(at, v);
            } else if (bits == 24) {
                const uint32_t a = alpha.aem && v == 0 ? 0 : alpha.ta0;
                put_rgba(at, v & 0xFFu, (v >> 8) & 0xFFu, (v >> 16) & 0xFFu, a);
            } else {
                put_colour16(at, v, &alpha);
            }
        }
    }
    return 1;
}

/* ---- hash ---- */

#define FNV_BASIS 0xcbf29ce484222325ull
#define FNV_PRIME 0x100000001b3ull

static uint64_t fnv_bytes(uint64_t h, const uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        h = (h ^ bytes[i]) * FNV_PRIME;
    return h;
}

uint64_t texture_hash_stride(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height)
{
    /* The size goes in first so that equal bytes in another shape, such as 2 x 8 against 4 x 4,
       start from a different state. */
    const uint8_t header[4] = {(uint8_t)width, (uint8_t)(width >> 8), (uint8_t)height, (uint8_t)(height >> 8)};
    uint64_t h = fnv_bytes(FNV_BASIS, header, sizeof header);
    if (width == 0 || height == 0 || !pixels)
        return h;
    /* Carrying h from row to row gives the same result as one pass over packed pixels, and the
       padding between rows never counts. */
    for (uint32_t y = 0; y < height; ++y)
        h = fnv_bytes(h, pixels + (size_t)y * stride * 4u, (size_t)width * 4u);
    return h;
}

uint64_t texture_hash(const uint8_t* pixels, uint32_t width, uint32_t height)
{
    return texture_hash_stride(pixels, width, width, height);
}

/* ---- dump ---- */

static int write_all(int fd, const uint8_t* bytes, uint64_t length)
{
    while (length > 0) {
        /* At most 1 GiB per call, so the count fits size_t and the result fits ssize_t. */
        const size_t chunk = length > 0x40000000u ? 0x40000000u : (size_t)length;
        const ssize_t n = write(fd, bytes, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        /* A result of 0 counts as failure, since retrying it could loop forever. A short write
           just moves on to the rest. */
        if (n <= 0)
            return 0;
        bytes += n;
        length -= (uint64_t)n;
    }
    return 1;
}

/* Creates a temporary file beside the dump, named after it; its path goes to
 * tmp. -1 when none can be made. */
static int create_temporary(const char* folder, uint64_t hash, char* tmp, size_t tmp_size)
{
    /* Separates the threads of one process, as the process id separates processes. Relaxed order
       is enough because only the uniqueness of each number matters. */
    static atomic_uint serial;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const unsigned n = atomic_fetch_add_explicit(&serial, 1u, memory_order_relaxed);
        const int length = snprintf(tmp, tmp_size, "%s/.%016llx.png.%ld-%u.part", folder, (unsigned long long)hash,
                                    (long)getpid(), n);
        if (length < 0 || (size_t)length >= tmp_size)
            return -1;
        const int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        /* Only a name already taken, for example by a leftover file, is worth another try with the
           next number. Other errors return -1 at once. */
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

int texture_dump(const char* folder, uint64_t hash, const uint8_t* pixels, uint32_t width, uint32_t height)
{
    if (!folder || !pixels || width < 1 || width > PNG_MAX_SIDE || height < 1 || height > PNG_MAX_SIDE)
        return 0;
    char path[TEXTURE_DUMP_PATH_MAX];
    const int length = snprintf(path, sizeof path, "%s/%016llx.png", folder, (unsigned long long)hash);
    if (length < 0 || (size_t)length >= sizeof path)
        return 0;
    /* Spares the encoding of a texture already dumped; the move below is what
     * keeps an existing file. */
    struct stat st;
    /* lstat does not follow links, so even a dangling symbolic link under this name counts as an
       existing dump. */
    if (lstat(path, &st) == 0)
        return 0;

    const size_t bytes = (size_t)width * height * 4u;
    uint8_t* copy = malloc(bytes);
    if (!copy)
        return 0;
    /* Works on a copy because the caller's pixels are const. Alpha 64 becomes 128, 127 becomes
       254, and from 128 on it is 255, where doubling would overflow the byte. */
    for (size_t i = 0; i < bytes; i += 4) {
        memcpy(copy + i, pixels + i, 3);
        const uint8_t a = pixels[i + 3];
        copy[i + 3] = a >= 128 ? 255 : (uint8_t)(a * 2u);
    }
    uint64_t png_size = 0;
    uint8_t* png = png_encode(copy, width, height, &png_size);
    free(copy);
    if (!png)
        return 0;

    /* The 64 extra bytes hold what the temporary name adds to the final one: a dot, the process
       id, the counter and the suffix. */
    char tmp[TEXTURE_DUMP_PATH_MAX + 64];
    int done = 0;
    const int fd = create_temporary(folder, hash, tmp, sizeof tmp);
    if (fd >= 0) {
        const int written = write_all(fd, png, png_size);
        /* Closes even after a failed write, so the descriptor is not leaked, and catches write
           errors that only close reports. */
        const int closed = close(fd) == 0;
        done = written && closed && place_file_no_replace(tmp, path) == 0;
        if (!done)
            unlink(tmp);
    }
    free(png);
    return done;
}
