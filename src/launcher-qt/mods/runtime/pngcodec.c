/* PNG decoding to RGBA and encoding with stored deflate blocks.
 *
 * The decoder gathers the IDAT data, inflates the whole image in one call
 * into a buffer of exactly the expected size, unfilters it in place row by
 * row and converts each row to RGBA. RGBA rows are only moved down over the
 * filter bytes inside that buffer, which then becomes the image. Grey and
 * palette samples go through one table of RGBA words indexed by the sample,
 * so keys, scaling and the out-of-palette rule are settled once per image,
 * not once per pixel. */

#include "mods/runtime/pngcodec.h"

#include "mods/runtime/inflate.h"

#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define IDAT_FIRST_CAPACITY 65536u

static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

static uint32_t get32(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static void put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static int is_type(const uint8_t* type, const char* name)
{
    return memcmp(type, name, 4) == 0;
}

typedef struct PngHeader {
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint32_t colourType;
} PngHeader;

/* Everything the chunk walk collects; idat is the only heap memory. */
typedef struct PngChunks {
    PngHeader header;
    uint8_t palette[256][4];
    uint32_t paletteCount;
    int hasGreyKey;
    uint32_t greyKey;
    int hasRgbKey;
    uint32_t rgbKey[3];
    uint8_t* idat;
    uint64_t idatLength;
    uint64_t idatCapacity;
} PngChunks;

static int append_idat(PngChunks* c, const uint8_t* body, uint32_t length)
{
    const uint64_t needed = c->idatLength + length;
    if (needed > PNG_MAX_IDAT_BYTES)
        return 0;
    if (needed > c->idatCapacity) {
        uint64_t capacity = c->idatCapacity ? c->idatCapacity : IDAT_FIRST_CAPACITY;
        while (capacity < needed)
            capacity *= 2;
        uint8_t* grown = (uint8_t*)realloc(c->idat, (size_t)capacity);
        if (!grown)
            return 0;
        c->idat = grown;
        c->idatCapacity = capacity;
    }
    if (length)
        memcpy(c->idat + c->idatLength, body, length);
    c->idatLength = needed;
    return 1;
}

/* Walks the chunks after the signature; 1 when IEND was reached with every
 * chunk sound. The header is taken as stored, and validated by the caller. */
static int read_chunks(const uint8_t* data, uint64_t size, PngChunks* c)
{
    uint64_t pos = 8;
    int seenHeader = 0;
    while (size - pos >= 12) {
        const uint32_t length = get32(data + pos);
        if (length > size - pos - 12)
            return 0;
        const uint8_t* type = data + pos + 4;
        const uint8_t* body = type + 4;
        if (crc32_update(0, type, (uint64_t)length + 4) != get32(body + length))
            return 0;

        if (is_type(type, "IHDR")) {
            if (seenHeader || length != 13)
                return 0;
            if (body[10] != 0 || body[11] != 0 || body[12] != 0)
                return 0;
            c->header.width = get32(body);
            c->header.height = get32(body + 4);
            c->header.depth = body[8];
            c->header.colourType = body[9];
            seenHeader = 1;
        } else if (!seenHeader) {
            return 0;
        } else if (is_type(type, "PLTE")) {
            if (length % 3 != 0 || length > 768)
                return 0;
            c->paletteCount = length / 3;
            for (uint32_t i = 0; i < c->paletteCount; ++i) {
                c->palette[i][0] = body[3 * i];
                c->palette[i][1] = body[3 * i + 1];
                c->palette[i][2] = body[3 * i + 2];
            }
        } else if (is_type(type, "tRNS")) {
            if (c->header.colourType == 3) {
                if (length > 256)
                    return 0;
                for (uint32_t i = 0; i < length; ++i)
                    c->palette[i][3] = body[i];
            } else if (c->header.colourType == 0 && length == 2) {
                c->hasGreyKey = 1;
                c->greyKey = ((uint32_t)body[0] << 8) | body[1];
            } else if (c->header.colourType == 2 && length == 6) {
                c->hasRgbKey = 1;
                for (int i = 0; i < 3; ++i)
                    c->rgbKey[i] = ((uint32_t)body[2 * i] << 8) | body[2 * i + 1];
            }
        } else if (is_type(type, "IDAT")) {
            if (!append_idat(c, body, length))
                return 0;
        } else if (is_type(type, "IEND")) {
            return 1;
        } else if ((type[0] & 0x20u) == 0) {
            return 0; /* a critical chunk we cannot honour */
        }
        pos += (uint64_t)length + 12;
    }
    return 0;
}

static int header_valid(const PngChunks* c)
{
    const PngHeader* h = &c->header;
    if (h->width < 1 || h->width > PNG_MAX_SIDE || h->height < 1 || h->height > PNG_MAX_SIDE)
        return 0;
    switch (h->colourType) {
    case 0:
        return h->depth == 1 || h->depth == 2 || h->depth == 4 || h->depth == 8;
    case 3:
        return (h->depth == 1 || h->depth == 2 || h->depth == 4 || h->depth == 8) && c->paletteCount > 0;
    case 2:
    case 4:
    case 6:
        return h->depth == 8;
    default:
        return 0;
    }
}

static uint32_t channels_of(uint32_t colourType)
{
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

/* Paeth's predictor in the distance form: |p - a| = |b - c|,
 * |p - b| = |a - c|, |p - c| = |a + b - 2c|. */
static inline uint8_t paeth(int a, int b, int c)
{
    const int pa = abs(b - c);
    const int pb = abs(a - c);
    const int pc = abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return (uint8_t)a;
    return (uint8_t)(pb <= pc ? b : c);
}

/* One Paeth row per byte distance, so that the distance is a constant the
 * compiler can unroll and keep in registers. */
#define PAETH_ROW(name, bpp)                                                                                 \
    static void name(uint8_t* row, const uint8_t* up, uint64_t n)                                           \
    {                                                                                                       \
        for (uint64_t i = 0; i < (bpp); ++i)                                                                \
            row[i] = (uint8_t)(row[i] + up[i]);                                                             \
        for (uint64_t i = (bpp); i < n; ++i)                                                                \
            row[i] = (uint8_t)(row[i] + paeth(row[i - (bpp)], up[i], up[i - (bpp)]));                       \
    }
PAETH_ROW(paeth_row1, 1)
PAETH_ROW(paeth_row2, 2)
PAETH_ROW(paeth_row3, 3)
PAETH_ROW(paeth_row4, 4)

/* row[i] += up[i]: the one filter without a dependency along the row, so it
 * goes 16 bytes at a time where the machine allows. */
static void up_row(uint8_t* row, const uint8_t* up, uint64_t n)
{
    uint64_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i r = _mm_loadu_si128((const __m128i*)(row + i));
        const __m128i u = _mm_loadu_si128((const __m128i*)(up + i));
        _mm_storeu_si128((__m128i*)(row + i), _mm_add_epi8(r, u));
    }
#endif
    for (; i < n; ++i)
        row[i] = (uint8_t)(row[i] + up[i]);
}

/* Undoes one row's filter in place; up is the unfiltered row above, null for
 * the first row (which then counts as zeros). 0 for an unknown filter. */
static int unfilter_row(uint32_t filter, uint8_t* row, const uint8_t* up, uint64_t n, uint32_t bpp)
{
    switch (filter) {
    case 0:
        return 1;
    case 1:
        for (uint64_t i = bpp; i < n; ++i)
            row[i] = (uint8_t)(row[i] + row[i - bpp]);
        return 1;
    case 2:
        if (up)
            up_row(row, up, n);
        return 1;
    case 3:
        if (!up) {
            for (uint64_t i = bpp; i < n; ++i)
                row[i] = (uint8_t)(row[i] + (row[i - bpp] >> 1));
            return 1;
        }
        for (uint64_t i = 0; i < bpp; ++i)
            row[i] = (uint8_t)(row[i] + (up[i] >> 1));
        for (uint64_t i = bpp; i < n; ++i)
            row[i] = (uint8_t)(row[i] + (((unsigned)row[i - bpp] + up[i]) >> 1));
        return 1;
    case 4:
        if (!up) { /* b = c = 0: Paeth picks a, which is Sub */
            for (uint64_t i = bpp; i < n; ++i)
                row[i] = (uint8_t)(row[i] + row[i - bpp]);
            return 1;
        }
        switch (bpp) {
        case 1:
            paeth_row1(row, up, n);
            break;
        case 2:
            paeth_row2(row, up, n);
            break;
        case 3:
            paeth_row3(row, up, n);
            break;
        default:
            paeth_row4(row, up, n);
            break;
        }
        return 1;
    default:
        return 0;
    }
}

/* RGBA words for every sample value of a grey or palette image. */
static void build_sample_table(const PngChunks* c, uint8_t table[256][4])
{
    const PngHeader* h = &c->header;
    const uint32_t values = 1u << h->depth;
    if (h->colourType == 3) {
        for (uint32_t v = 0; v < values; ++v)
            memcpy(table[v], c->palette[v < c->paletteCount ? v : 0], 4);
        return;
    }
    const uint32_t scale = 255u / (values - 1u);
    for (uint32_t v = 0; v < values; ++v) {
        const uint8_t grey = (uint8_t)(v * scale);
        table[v][0] = table[v][1] = table[v][2] = grey;
        table[v][3] = (c->hasGreyKey && c->greyKey == v) ? 0 : 255;
    }
}

static void convert_row(const PngChunks* c, const uint8_t table[256][4], const uint8_t* row, uint8_t* out)
{
    const uint32_t width = c->header.width;
    const uint32_t depth = c->header.depth;
    switch (c->header.colourType) {
    case 4:
        for (uint32_t x = 0; x < width; ++x, row += 2, out += 4) {
            out[0] = out[1] = out[2] = row[0];
            out[3] = row[1];
        }
        return;
    case 2:
        for (uint32_t x = 0; x < width; ++x, row += 3, out += 4) {
            out[0] = row[0];
            out[1] = row[1];
            out[2] = row[2];
            out[3] = (c->hasRgbKey && row[0] == c->rgbKey[0] && row[1] == c->rgbKey[1] && row[2] == c->rgbKey[2])
                         ? 0
                         : 255;
        }
        return;
    default:
        break;
    }
    if (depth == 8) {
        for (uint32_t x = 0; x < width; ++x, out += 4)
            memcpy(out, table[row[x]], 4);
        return;
    }
    const uint32_t perByte = 8 / depth;
    const uint32_t mask = (1u << depth) - 1u;
    uint32_t x = 0;
    for (; x < width; ++row) {
        const uint32_t byte = *row;
        for (uint32_t k = 0; k < perByte && x < width; ++k, ++x, out += 4)
            memcpy(out, table[(byte >> (8 - depth * (k + 1))) & mask], 4);
    }
}

int png_decode(const uint8_t* data, uint64_t size, uint8_t** pixels, uint32_t* width, uint32_t* height)
{
    if (pixels)
        *pixels = NULL;
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    if (!pixels || !width || !height || !data || size < 8 || memcmp(data, signature, 8) != 0)
        return 0;

    PngChunks c;
    memset(&c, 0, sizeof c);
    for (int i = 0; i < 256; ++i)
        c.palette[i][3] = 255;
    uint8_t* filtered = NULL;
    uint8_t* image = NULL;
    if (!read_chunks(data, size, &c) || !header_valid(&c))
        goto fail;

    const PngHeader* h = &c.header;
    const uint32_t channels = channels_of(h->colourType);
    const uint64_t rowBytes = ((uint64_t)h->width * h->depth * channels + 7) / 8;
    const uint64_t stride = rowBytes + 1;
    const uint64_t filteredSize = (uint64_t)h->height * stride;
    const uint32_t bpp = (h->depth * channels + 7) / 8;
    /* A small file declaring a large image would otherwise cost the whole
     * image's memory before inflate finds the data short. */
    if (c.idatLength * PNG_MAX_DEFLATE_RATIO < filteredSize)
        goto fail;

    filtered = (uint8_t*)malloc((size_t)filteredSize);
    if (!filtered)
        goto fail;
    uint64_t produced = 0;
    if (zlib_uncompress(c.idat, c.idatLength, filtered, filteredSize, &produced) != INFLATE_OK ||
        produced != filteredSize)
        goto fail;
    free(c.idat);
    c.idat = NULL;

    if (h->colourType == 6) {
        /* The rows are already RGBA: each one moves down over the filter
         * bytes before it and the buffer becomes the image, so the image
         * never needs a second allocation. */
        const uint8_t* up = NULL;
        for (uint32_t y = 0; y < h->height; ++y) {
            uint8_t* row = filtered + (uint64_t)y * rowBytes;
            const uint8_t filter = filtered[(uint64_t)y * stride];
            memmove(row, filtered + (uint64_t)y * stride + 1, (size_t)rowBytes);
            if (!unfilter_row(filter, row, up, rowBytes, bpp))
                goto fail;
            up = row;
        }
        image = (uint8_t*)realloc(filtered, (size_t)(rowBytes * h->height));
        if (!image)
            image = filtered; /* a failed shrink keeps the larger block */
        filtered = NULL;
    } else {
        const uint8_t* up = NULL;
        for (uint32_t y = 0; y < h->height; ++y) {
            uint8_t* row = filtered + (uint64_t)y * stride;
            if (!unfilter_row(row[0], row + 1, up, rowBytes, bpp))
                goto fail;
            up = row + 1;
        }
        image = (uint8_t*)malloc((size_t)h->width * h->height * 4);
        if (!image)
            goto fail;
        uint8_t table[256][4];
        if (h->colourType == 0 || h->colourType == 3)
            build_sample_table(&c, table);
        for (uint32_t y = 0; y < h->height; ++y)
            convert_row(&c, table, filtered + (uint64_t)y * stride + 1, image + (uint64_t)y * h->width * 4);
        free(filtered);
        filtered = NULL;
    }

    *pixels = image;
    *width = h->width;
    *height = h->height;
    return 1;

fail:
    free(image);
    free(filtered);
    free(c.idat);
    return 0;
}

/* Copies count bytes of the raw image data (each row behind a filter byte 0)
 * from raw position *at on. */
static void copy_raw(uint8_t* dst, uint64_t count, const uint8_t* rgba, uint64_t rowLength, uint64_t* at)
{
    const uint64_t stride = rowLength + 1;
    while (count > 0) {
        const uint64_t row = *at / stride;
        const uint64_t offset = *at % stride;
        uint64_t n;
        if (offset == 0) {
            *dst = 0;
            n = 1;
        } else {
            n = rowLength - (offset - 1);
            if (n > count)
                n = count;
            memcpy(dst, rgba + row * rowLength + (offset - 1), (size_t)n);
        }
        dst += n;
        *at += n;
        count -= n;
    }
}

uint8_t* png_encode(const uint8_t* rgba, uint32_t width, uint32_t height, uint64_t* size)
{
    if (!rgba || !size || width < 1 || width > PNG_MAX_SIDE || height < 1 || height > PNG_MAX_SIDE)
        return NULL;
    enum { BLOCK = 65535 };
    const uint64_t rowLength = (uint64_t)width * 4;
    const uint64_t rawSize = (uint64_t)height * (rowLength + 1);
    const uint64_t blocks = (rawSize + BLOCK - 1) / BLOCK;
    const uint64_t n = 2 + rawSize + 5 * blocks + 4;
    const uint64_t total = n + 57;
    uint8_t* file = (uint8_t*)malloc((size_t)total);
    if (!file)
        return NULL;

    memcpy(file, signature, 8);
    put32(file + 8, 13);
    memcpy(file + 12, "IHDR", 4);
    put32(file + 16, width);
    put32(file + 20, height);
    file[24] = 8;
    file[25] = 6;
    file[26] = file[27] = file[28] = 0;
    put32(file + 29, crc32_update(0, file + 12, 17));

    put32(file + 33, (uint32_t)n);
    memcpy(file + 37, "IDAT", 4);
    uint8_t* p = file + 41;
    *p++ = 0x78;
    *p++ = 0x01;
    uint32_t adler = 1;
    uint64_t at = 0;
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint64_t left = rawSize - at;
        const uint32_t len = left < BLOCK ? (uint32_t)left : BLOCK;
        p[0] = b + 1 == blocks ? 1 : 0;
        p[1] = (uint8_t)len;
        p[2] = (uint8_t)(len >> 8);
        p[3] = (uint8_t)~len;
        p[4] = (uint8_t)(~len >> 8);
        p += 5;
        copy_raw(p, len, rgba, rowLength, &at);
        adler = adler32_update(adler, p, len);
        p += len;
    }
    put32(p, adler);
    p += 4;
    put32(p, crc32_update(0, file + 37, n + 4));
    p += 4;
    put32(p, 0);
    memcpy(p + 4, "IEND", 4);
    put32(p + 8, crc32_update(0, p + 4, 4));

    *size = total;
    return file;
}
