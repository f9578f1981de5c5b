/* Raw deflate and zlib decoding in one call, with the output buffer as the
 * history window, plus CRC-32 and Adler-32.
 *
 * Decoding runs two loops. The fast loop works while at least 8 input bytes
 * and well over a match's worth of output room remain: it tops the bit
 * buffer up with one 8-byte load, so a whole length/distance pair is decoded
 * without any input test, looks each symbol up in tables of its own (11 bits
 * for literals and lengths, 8 for distances, with subtables for longer
 * codes; every entry holds the bits to drop and the base value, so that the
 * extra bits are one mask away) and copies matches in whole words that may
 * run past the match's end, over bytes it saved beforehand and puts back
 * when it stops. Anything out of the ordinary (a code or distance that is
 * refused, a bound near) goes to the careful loop, one symbol at a time: it
 * loads one byte at a time and checks every bound, so the codes it reports
 * are exact to the byte, and the fast loop picks up again after it. */

#include "mods/runtime/inflate.h"

#include "mods/runtime/byteorder.h"
#include "mods/runtime/inflatecode.h"

#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#define FAST_BITS 9
#define FAST_MASK ((1u << FAST_BITS) - 1u)
#define MAX_CODE_BITS 15
#define MAX_LIT_SYMBOLS 288
#define MAX_MATCH 258

/* The fast loop's tables: an entry holds the bits it uses in all (code and
 * extra bits) in bits 0-7, the code's own length in bits 8-11, its kind in
 * bits 12-15 (one bit each) and the literal or base value from bit 16. A
 * subtable entry holds the first level's bits, the subtable's own bits in
 * place of the code length, and where the subtable starts. An entry without
 * a kind (so an empty one) sends the symbol to the careful loop. Each table
 * has room for the subtables of any usable code: a subtable of k bits holds
 * at least k + 1 codes, so 286 literal/length codes need fewer than 1024
 * entries of 4-bit subtables, 30 distance codes fewer than 512 of 7-bit
 * ones. */
#define LIT_TABLE_BITS 11
#define DIST_TABLE_BITS 8
#define LIT_TABLE_SIZE ((1u << LIT_TABLE_BITS) + 1024u)
#define DIST_TABLE_SIZE ((1u << DIST_TABLE_BITS) + 512u)
#define ENTRY_SUB 0x1000u
#define ENTRY_END 0x2000u
#define ENTRY_MATCH 0x4000u
#define ENTRY_LITERAL 0x8000u
#define ENTRY(kind, used, codeLength, value) \
    ((uint32_t)(used) | ((uint32_t)(codeLength) << 8) | (uint32_t)(kind) | ((uint32_t)(value) << 16))

/* The literal/length table, then the distance table. */
typedef struct FastTables {
    uint32_t entries[LIT_TABLE_SIZE + DIST_TABLE_SIZE];
} FastTables;

typedef struct InflateState {
    const uint8_t* in;
    uint64_t inLength;
    uint64_t inPosition;
    uint64_t bitBuffer;
    int32_t bitCount;
    uint8_t* out;
    uint64_t outCapacity;
    uint64_t outPosition;
    int32_t error;
} InflateState;

typedef struct HuffmanTable {
    uint16_t count[MAX_CODE_BITS + 1];
    uint16_t symbol[MAX_LIT_SYMBOLS];
    uint16_t fast[1u << FAST_BITS];
} HuffmanTable;

/* Base value in the low 16 bits, number of extra bits above. */
#define BASE_EXTRA(base, extra) ((uint32_t)(base) | ((uint32_t)(extra) << 16))
static const uint32_t lengthCodes[29] = {
    BASE_EXTRA(3, 0),   BASE_EXTRA(4, 0),   BASE_EXTRA(5, 0),   BASE_EXTRA(6, 0),   BASE_EXTRA(7, 0),
    BASE_EXTRA(8, 0),   BASE_EXTRA(9, 0),   BASE_EXTRA(10, 0),  BASE_EXTRA(11, 1),  BASE_EXTRA(13, 1),
    BASE_EXTRA(15, 1),  BASE_EXTRA(17, 1),  BASE_EXTRA(19, 2),  BASE_EXTRA(23, 2),  BASE_EXTRA(27, 2),
    BASE_EXTRA(31, 2),  BASE_EXTRA(35, 3),  BASE_EXTRA(43, 3),  BASE_EXTRA(51, 3),  BASE_EXTRA(59, 3),
    BASE_EXTRA(67, 4),  BASE_EXTRA(83, 4),  BASE_EXTRA(99, 4),  BASE_EXTRA(115, 4), BASE_EXTRA(131, 5),
    BASE_EXTRA(163, 5), BASE_EXTRA(195, 5), BASE_EXTRA(227, 5), BASE_EXTRA(258, 0)};
static const uint32_t distanceCodes[30] = {
    BASE_EXTRA(1, 0),     BASE_EXTRA(2, 0),     BASE_EXTRA(3, 0),     BASE_EXTRA(4, 0),      BASE_EXTRA(5, 1),
    BASE_EXTRA(7, 1),     BASE_EXTRA(9, 2),     BASE_EXTRA(13, 2),    BASE_EXTRA(17, 3),     BASE_EXTRA(25, 3),
    BASE_EXTRA(33, 4),    BASE_EXTRA(49, 4),    BASE_EXTRA(65, 5),    BASE_EXTRA(97, 5),     BASE_EXTRA(129, 6),
    BASE_EXTRA(193, 6),   BASE_EXTRA(257, 7),   BASE_EXTRA(385, 7),   BASE_EXTRA(513, 8),    BASE_EXTRA(769, 8),
    BASE_EXTRA(1025, 9),  BASE_EXTRA(1537, 9),  BASE_EXTRA(2049, 10), BASE_EXTRA(3073, 10),  BASE_EXTRA(4097, 11),
    BASE_EXTRA(6145, 11), BASE_EXTRA(8193, 12), BASE_EXTRA(12289, 12), BASE_EXTRA(16385, 13), BASE_EXTRA(24577, 13)};
static const uint8_t codeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

/* The 9-bit values bit-reversed; reverse_bits takes two of them. */
static const uint16_t reversed9[512] = {
      0, 256, 128, 384,  64, 320, 192, 448,  32, 288, 160, 416,  96, 352, 224, 480,
     16, 272, 144, 400,  80, 336, 208, 464,  48, 304, 176, 432, 112, 368, 240, 496,
      8, 264, 136, 392,  72, 328, 200, 456,  40, 296, 168, 424, 104, 360, 232, 488,
     24, 280, 152, 408,  88, 344, 216, 472,  56, 312, 184, 440, 120, 376, 248, 504,
      4, 260, 132, 388,  68, 324, 196, 452,  36, 292, 164, 420, 100, 356, 228, 484,
     20, 276, 148, 404,  84, 340, 212, 468,  52, 308, 180, 436, 116, 372, 244, 500,
     12, 268, 140, 396,  76, 332, 204, 460,  44, 300, 172, 428, 108, 364, 236, 492,
     28, 284, 156, 412,  92, 348, 220, 476,  60, 316, 188, 444, 124, 380, 252, 508,
      2, 258, 130, 386,  66, 322, 194, 450,  34, 290, 162, 418,  98, 354, 226, 482,
     18, 274, 146, 402,  82, 338, 210, 466,  50, 306, 178, 434, 114, 370, 242, 498,
     10, 266, 138, 394,  74, 330, 202, 458,  42, 298, 170, 426, 106, 362, 234, 490,
     26, 282, 154, 410,  90, 346, 218, 474,  58, 314, 186, 442, 122, 378, 250, 506,
      6, 262, 134, 390,  70, 326, 198, 454,  38, 294, 166, 422, 102, 358, 230, 486,
     22, 278, 150, 406,  86, 342, 214, 470,  54, 310, 182, 438, 118, 374, 246, 502,
     14, 270, 142, 398,  78, 334, 206, 462,  46, 302, 174, 430, 110, 366, 238, 494,
     30, 286, 158, 414,  94, 350, 222, 478,  62, 318, 190, 446, 126, 382, 254, 510,
      1, 257, 129, 385,  65, 321, 193, 449,  33, 289, 161, 417,  97, 353, 225, 481,
     17, 273, 145, 401,  81, 337, 209, 465,  49, 305, 177, 433, 113, 369, 241, 497,
      9, 265, 137, 393,  73, 329, 201, 457,  41, 297, 169, 425, 105, 361, 233, 489,
     25, 281, 153, 409,  89, 345, 217, 473,  57, 313, 185, 441, 121, 377, 249, 505,
      5, 261, 133, 389,  69, 325, 197, 453,  37, 293, 165, 421, 101, 357, 229, 485,
     21, 277, 149, 405,  85, 341, 213, 469,  53, 309, 181, 437, 117, 373, 245, 501,
     13, 269, 141, 397,  77, 333, 205, 461,  45, 301, 173, 429, 109, 365, 237, 493,
     29, 285, 157, 413,  93, 349, 221, 477,  61, 317, 189, 445, 125, 381, 253, 509,
      3, 259, 131, 387,  67, 323, 195, 451,  35, 291, 163, 419,  99, 355, 227, 483,
     19, 275, 147, 403,  83, 339, 211, 467,  51, 307, 179, 435, 115, 371, 243, 499,
     11, 267, 139, 395,  75, 331, 203, 459,  43, 299, 171, 427, 107, 363, 235, 491,
     27, 283, 155, 411,  91, 347, 219, 475,  59, 315, 187, 443, 123, 379, 251, 507,
      7, 263, 135, 391,  71, 327, 199, 455,  39, 295, 167, 423, 103, 359, 231, 487,
     23, 279, 151, 407,  87, 343, 215, 471,  55, 311, 183, 439, 119, 375, 247, 503,
     15, 271, 143, 399,  79, 335, 207, 463,  47, 303, 175, 431, 111, 367, 239, 495,
     31, 287, 159, 415,  95, 351, 223, 479,  63, 319, 191, 447, 127, 383, 255, 511,
};

static const uint32_t crcTable[256] = {
    0x00000000u, 0x77073096u, 0xee0e612cu, 0x990951bau, 0x076dc419u, 0x706af48fu,
    0xe963a535u, 0x9e6495a3u, 0x0edb8832u, 0x79dcb8a4u, 0xe0d5e91eu, 0x97d2d988u,
    0x09b64c2bu, 0x7eb17cbdu, 0xe7b82d07u, 0x90bf1d91u, 0x1db71064u, 0x6ab020f2u,
    0xf3b97148u, 0x84be41deu, 0x1adad47du, 0x6ddde4ebu, 0xf4d4b551u, 0x83d385c7u,
    0x136c9856u, 0x646ba8c0u, 0xfd62f97au, 0x8a65c9ecu, 0x14015c4fu, 0x63066cd9u,
    0xfa0f3d63u, 0x8d080df5u, 0x3b6e20c8u, 0x4c69105eu, 0xd56041e4u, 0xa2677172u,
    0x3c03e4d1u, 0x4b04d447u, 0xd20d85fdu, 0xa50ab56bu, 0x35b5a8fau, 0x42b2986cu,
    0xdbbbc9d6u, 0xacbcf940u, 0x32d86ce3u, 0x45df5c75u, 0xdcd60dcfu, 0xabd13d59u,
    0x26d930acu, 0x51de003au, 0xc8d75180u, 0xbfd06116u, 0x21b4f4b5u, 0x56b3c423u,
    0xcfba9599u, 0xb8bda50fu, 0x2802b89eu, 0x5f058808u, 0xc60cd9b2u, 0xb10be924u,
    0x2f6f7c87u, 0x58684c11u, 0xc1611dabu, 0xb6662d3du, 0x76dc4190u, 0x01db7106u,
    0x98d220bcu, 0xefd5102au, 0x71b18589u, 0x06b6b51fu, 0x9fbfe4a5u, 0xe8b8d433u,
    0x7807c9a2u, 0x0f00f934u, 0x9609a88eu, 0xe10e9818u, 0x7f6a0dbbu, 0x086d3d2du,
    0x91646c97u, 0xe6635c01u, 0x6b6b51f4u, 0x1c6c6162u, 0x856530d8u, 0xf262004eu,
    0x6c0695edu, 0x1b01a57bu, 0x8208f4c1u, 0xf50fc457u, 0x65b0d9c6u, 0x12b7e950u,
    0x8bbeb8eau, 0xfcb9887cu, 0x62dd1ddfu, 0x15da2d49u, 0x8cd37cf3u, 0xfbd44c65u,
    0x4db26158u, 0x3ab551ceu, 0xa3bc0074u, 0xd4bb30e2u, 0x4adfa541u, 0x3dd895d7u,
    0xa4d1c46du, 0xd3d6f4fbu, 0x4369e96au, 0x346ed9fcu, 0xad678846u, 0xda60b8d0u,
    0x44042d73u, 0x33031de5u, 0xaa0a4c5fu, 0xdd0d7cc9u, 0x5005713cu, 0x270241aau,
    0xbe0b1010u, 0xc90c2086u, 0x5768b525u, 0x206f85b3u, 0xb966d409u, 0xce61e49fu,
    0x5edef90eu, 0x29d9c998u, 0xb0d09822u, 0xc7d7a8b4u, 0x59b33d17u, 0x2eb40d81u,
    0xb7bd5c3bu, 0xc0ba6cadu, 0xedb88320u, 0x9abfb3b6u, 0x03b6e20cu, 0x74b1d29au,
    0xead54739u, 0x9dd277afu, 0x04db2615u, 0x73dc1683u, 0xe3630b12u, 0x94643b84u,
    0x0d6d6a3eu, 0x7a6a5aa8u, 0xe40ecf0bu, 0x9309ff9du, 0x0a00ae27u, 0x7d079eb1u,
    0xf00f9344u, 0x8708a3d2u, 0x1e01f268u, 0x6906c2feu, 0xf762575du, 0x806567cbu,
    0x196c3671u, 0x6e6b06e7u, 0xfed41b76u, 0x89d32be0u, 0x10da7a5au, 0x67dd4accu,
    0xf9b9df6fu, 0x8ebeeff9u, 0x17b7be43u, 0x60b08ed5u, 0xd6d6a3e8u, 0xa1d1937eu,
    0x38d8c2c4u, 0x4fdff252u, 0xd1bb67f1u, 0xa6bc5767u, 0x3fb506ddu, 0x48b2364bu,
    0xd80d2bdau, 0xaf0a1b4cu, 0x36034af6u, 0x41047a60u, 0xdf60efc3u, 0xa867df55u,
    0x316e8eefu, 0x4669be79u, 0xcb61b38cu, 0xbc66831au, 0x256fd2a0u, 0x5268e236u,
    0xcc0c7795u, 0xbb0b4703u, 0x220216b9u, 0x5505262fu, 0xc5ba3bbeu, 0xb2bd0b28u,
    0x2bb45a92u, 0x5cb36a04u, 0xc2d7ffa7u, 0xb5d0cf31u, 0x2cd99e8bu, 0x5bdeae1du,
    0x9b64c2b0u, 0xec63f226u, 0x756aa39cu, 0x026d930au, 0x9c0906a9u, 0xeb0e363fu,
    0x72076785u, 0x05005713u, 0x95bf4a82u, 0xe2b87a14u, 0x7bb12baeu, 0x0cb61b38u,
    0x92d28e9bu, 0xe5d5be0du, 0x7cdcefb7u, 0x0bdbdf21u, 0x86d3d2d4u, 0xf1d4e242u,
    0x68ddb3f8u, 0x1fda836eu, 0x81be16cdu, 0xf6b9265bu, 0x6fb077e1u, 0x18b74777u,
    0x88085ae6u, 0xff0f6a70u, 0x66063bcau, 0x11010b5cu, 0x8f659effu, 0xf862ae69u,
    0x616bffd3u, 0x166ccf45u, 0xa00ae278u, 0xd70dd2eeu, 0x4e048354u, 0x3903b3c2u,
    0xa7672661u, 0xd06016f7u, 0x4969474du, 0x3e6e77dbu, 0xaed16a4au, 0xd9d65adcu,
    0x40df0b66u, 0x37d83bf0u, 0xa9bcae53u, 0xdebb9ec5u, 0x47b2cf7fu, 0x30b5ffe9u,
    0xbdbdf21cu, 0xcabac28au, 0x53b39330u, 0x24b4a3a6u, 0xbad03605u, 0xcdd70693u,
    0x54de5729u, 0x23d967bfu, 0xb3667a2eu, 0xc4614ab8u, 0x5d681b02u, 0x2a6f2b94u,
    0xb40bbe37u, 0xc30c8ea1u, 0x5a05df1bu, 0x2d02ef8du,
};

static inline uint64_t load64le(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

/* Tops the bit buffer up to more than 56 bits, or as far as the input goes.
 * The 8-byte load may also set bits above bitCount: they are the stream's own
 * next bits, so OR-ing the same bytes in again later changes nothing. */
static inline void refill(InflateState* s)
{
    if (s->bitCount > 56)
        return;
    if (s->inLength - s->inPosition >= 8) {
        const int32_t bytes = (64 - s->bitCount) >> 3;
        s->bitBuffer |= load64le(s->in + s->inPosition) << s->bitCount;
        s->inPosition += (uint64_t)bytes;
        s->bitCount += bytes * 8;
        return;
    }
    while (s->bitCount <= 56 && s->inPosition < s->inLength) {
        s->bitBuffer |= (uint64_t)s->in[s->inPosition++] << s->bitCount;
        s->bitCount += 8;
    }
}

/* 1 when n bits (n <= 32) are held after topping up, else 0. */
static inline int need(InflateState* s, int32_t n)
{
    if (s->bitCount < n)
        refill(s);
    return s->bitCount >= n;
}

static inline uint32_t take(InflateState* s, int32_t n)
{
    const uint32_t v = (uint32_t)(s->bitBuffer & ((1ull << n) - 1u));
    s->bitBuffer >>= n;
    s->bitCount -= n;
    return v;
}

/* The low length bits of code (at most 15) in reverse order. */
static unsigned reverse_bits(unsigned code, int length)
{
    const unsigned reversed15 = ((unsigned)reversed9[code & 511u] << 6) | (reversed9[(code >> 9) & 63u] >> 3);
    return reversed15 >> (15 - length);
}

/* Builds the canonical decoding table of n code lengths. Returns 0 for a
 * complete code (or one without any code), a negative value for an
 * over-subscribed one, and the number of free 15-bit codes for an incomplete
 * one. */
static int huffman_build(HuffmanTable* t, const uint8_t* lengths, int n)
{
    memset(t->count, 0, sizeof t->count);
    for (int i = 0; i < n; ++i)
        t->count[lengths[i]]++;
    if (t->count[0] == n) {
        memset(t->fast, 0, sizeof t->fast);
        return 0;
    }

    int left = 1;
    for (int len = 1; len <= MAX_CODE_BITS; ++len) {
        left = 2 * left - t->count[len];
        if (left < 0) {
            memset(t->fast, 0, sizeof t->fast);
            return left;
        }
    }

    uint16_t offsets[MAX_CODE_BITS + 2];
    offsets[1] = 0;
    for (int len = 1; len <= MAX_CODE_BITS; ++len)
        offsets[len + 1] = (uint16_t)(offsets[len] + t->count[len]);
    for (int sym = 0; sym < n; ++sym)
        if (lengths[sym] != 0)
            t->symbol[offsets[lengths[sym]]++] = (uint16_t)sym;

    /* The entries of the codes up to len bits repeat every 2^len entries:
     * each length's codes go into the first 2^len, which are then doubled. */
    unsigned code = 0;
    int index = 0;
    unsigned filled = 2;
    t->fast[0] = t->fast[1] = 0;
    for (int len = 1; len <= FAST_BITS; ++len) {
        if (len > 1) {
            memcpy(t->fast + filled, t->fast, filled * sizeof *t->fast);
            filled *= 2;
        }
        for (int k = 0; k < t->count[len]; ++k, ++code)
            t->fast[reverse_bits(code, len)] = (uint16_t)(len | (t->symbol[index + k] << 4));
        code <<= 1;
        index += t->count[len];
    }
    return left;
}

/* The careful decoder: exact about running out of input near the end. */
static int decode_symbol(InflateState* s, const HuffmanTable* t)
{
    if (s->bitCount < MAX_CODE_BITS)
        refill(s);
    if (s->bitCount >= FAST_BITS) {
        const uint16_t e = t->fast[s->bitBuffer & FAST_MASK];
        if (e != 0) {
            take(s, e & 15);
            return e >> 4;
        }
    }
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= MAX_CODE_BITS; ++len) {
        if (s->bitCount == 0) {
            s->error = INFLATE_SHORT_INPUT;
            return -1;
        }
        code |= (int)take(s, 1);
        const int count = t->count[len];
        if (code - count < first)
            return t->symbol[index + code - first];
        index += count;
        first = 2 * (first + count);
        code <<= 1;
    }
    s->error = INFLATE_BAD_DATA;
    return -1;
}

/* Copies a match that fits: the caller has checked both bounds. */
static inline void copy_match(uint8_t* out, uint64_t position, uint32_t distance, uint32_t length)
{
    uint8_t* d = out + position;
    const uint8_t* from = d - distance;
    if (distance >= length) {
        memcpy(d, from, length);
    } else if (distance == 1) {
        memset(d, *from, length);
    } else {
        for (uint32_t i = 0; i < length; ++i)
            d[i] = from[i];
    }
}

/* The entry of a symbol in a fast table, for a code of codeLength bits at its
 * level of the table; 0 for a symbol the careful loop must refuse. */
static inline uint32_t fast_entry(int sym, int codeLength, int literal)
{
    if (literal) {
        if (sym < 256)
            return ENTRY(ENTRY_LITERAL, codeLength, codeLength, sym);
        if (sym == 256)
            return ENTRY(ENTRY_END, codeLength, codeLength, 0);
        if (sym <= 285)
            return ENTRY(ENTRY_MATCH, codeLength + (int)(lengthCodes[sym - 257] >> 16), codeLength,
                         lengthCodes[sym - 257] & 0xFFFFu);
        return 0;
    }
    if (sym <= 29)
        return ENTRY(ENTRY_MATCH, codeLength + (int)(distanceCodes[sym] >> 16), codeLength,
                     distanceCodes[sym] & 0xFFFFu);
    return 0;
}

/* Fills a fast table of tableBits bits (capacity entries in all) from the
 * canonical code t; literal says whether it is the literal/length code. A code
 * longer than the table goes to a subtable shared by the codes that start
 * with the same tableBits bits, as wide as the longest of them needs; the
 * first-level entry points at it. Entries no code reaches stay 0. */
static void fast_build(uint32_t* table, int tableBits, unsigned capacity, const HuffmanTable* t, int literal)
{
    const unsigned size = 1u << tableBits;
    int left[MAX_CODE_BITS + 1];
    for (int len = 0; len <= MAX_CODE_BITS; ++len)
        left[len] = t->count[len];
    unsigned next = size;
    unsigned subPrefix = ~0u;
    unsigned subStart = 0;
    int subBits = 0;
    unsigned code = 0;
    int index = 0;
    /* As in the careful table, the first level is filled 2^len entries at a
     * time and doubled; it is whole before the first subtable points into it. */
    unsigned filled = 2;
    table[0] = table[1] = 0;
    for (int len = 1; len <= MAX_CODE_BITS; ++len, code <<= 1) {
        if (len > 1 && len <= tableBits) {
            memcpy(table + filled, table, filled * sizeof *table);
            filled *= 2;
        }
        for (int k = 0; k < t->count[len]; ++k, ++code, --left[len]) {
            const int sym = t->symbol[index++];
            if (len <= tableBits) {
                table[reverse_bits(code, len)] = fast_entry(sym, len, literal);
                continue;
            }
            const unsigned prefix = code >> (len - tableBits);
            if (prefix != subPrefix) {
                /* The subtable grows until the codes still to place at its
                 * lengths fill it. */
                subBits = len - tableBits;
                int room = 1 << subBits;
                for (int l = len;; ++l) {
                    room -= left[l];
                    if (room <= 0 || l == MAX_CODE_BITS)
                        break;
                    ++subBits;
                    room <<= 1;
                }
                subPrefix = prefix;
                subStart = next;
                if (next + (1u << subBits) > capacity) {
                    /* Not reached by a usable code; the careful loop decodes. */
                    subPrefix = ~0u;
                    continue;
                }
                next += 1u << subBits;
                memset(table + subStart, 0, (sizeof *table) << subBits);
                table[reverse_bits(prefix, tableBits)] = ENTRY(ENTRY_SUB, tableBits, subBits, subStart);
            }
            const int rest = len - tableBits;
            const uint32_t entry = fast_entry(sym, rest, literal);
            for (unsigned j = reverse_bits(code & ((1u << rest) - 1u), rest); j < (1u << subBits); j += 1u << rest)
                table[subStart + j] = entry;
        }
    }
}

#if defined(__SSE2__)
#include <emmintrin.h>
typedef __m128i Chunk16;
#define LOAD16(p) _mm_loadu_si128((const __m128i*)(const void*)(p))
#define STORE16(p, v) _mm_storeu_si128((__m128i*)(void*)(p), (v))
#else
typedef struct {
    uint8_t b[16];
} Chunk16;
static inline Chunk16 load16_(const uint8_t* p)
{
    Chunk16 c;
    memcpy(&c, p, 16);
    return c;
}
#define LOAD16(p) load16_(p)
#define STORE16(p, v) memcpy((p), &(v), 16)
#endif

static inline void store64(uint8_t* p, uint64_t v)
{
    memcpy(p, &v, sizeof v);
}
static inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

/* Copies one word of a match. The empty asm keeps each copy a word load and
 * a word store: the compiler would otherwise turn the copy loop into vector
 * code behind overlap tests, which is slower on the short matches that most
 * streams are made of. Wider chunks are slower too: they read further past
 * the match into bytes still on their way to memory. */
static inline void copy_word(uint8_t* d, const uint8_t* f)
{
    uint64_t v = load64(f);
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+r"(v));
#endif
    store64(d, v);
}

/* For a period d below 8: the low d bytes of a word, and the multiplier that
 * repeats them over the word; the step is the largest whole number of
 * periods in 8 bytes. */
static const uint64_t patternMask[8] = {0, 0xFFull, 0xFFFFull, 0xFFFFFFull, 0xFFFFFFFFull, 0xFFFFFFFFFFull,
                                        0xFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFull};
static const uint64_t patternRepeat[8] = {0,
                                          0x0101010101010101ull,
                                          0x0001000100010001ull,
                                          0x0001000001000001ull,
                                          0x0000000100000001ull,
                                          0x0000010000000001ull,
                                          0x0001000000000001ull,
                                          0x0100000000000001ull};
static const uint8_t patternStep[8] = {0, 8, 8, 6, 8, 5, 6, 7};

/* The fast loop copies matches in whole words that may run up to OVERCOPY
 * bytes past their end. A turn writes at most TURN_REACH bytes from where it
 * starts. */
#define OVERCOPY 40
#define TURN_REACH (MAX_MATCH + OVERCOPY)
/* The bytes past the output that turns may overwrite are the caller's: the
 * loop saves them, TAIL_CHUNK bytes at a time, before any turn can reach
 * them, and puts them back when it ends. */
#define TAIL_CHUNK 512
#define TAIL_RING (2 * TAIL_CHUNK)

/* Saves the chunk at guard in the ring of saved bytes. The compiler would
 * turn a plain copy loop into a string move, whose start-up costs more than
 * the copy itself at this size: with SSE2 the loaded chunks pass through an
 * empty asm statement, which keeps the loop as it is written. */
static inline void save_chunk(uint8_t* saved, const uint8_t* guard)
{
    uint8_t* const slot = saved + ((uintptr_t)guard & (TAIL_RING - 1u));
    for (int k = 0; k < TAIL_CHUNK; k += 64) {
        Chunk16 a = LOAD16(guard + k), b = LOAD16(guard + k + 16);
        Chunk16 c = LOAD16(guard + k + 32), d = LOAD16(guard + k + 48);
#if defined(__SSE2__)
        __asm__("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
#endif
        STORE16(slot + k, a);
        STORE16(slot + k + 16, b);
        STORE16(slot + k + 32, c);
        STORE16(slot + k + 48, d);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define HAVE_BMI2_LOOP 1
/* The low n bits of v in one instruction, for the loop compiled for BMI2
 * (where the compiler keeps to a shift and a mask). */
static inline uint64_t low_bits_bzhi(uint64_t v, uint32_t n)
{
    uint64_t r;
    __asm__("bzhi %q2, %1, %0" : "=r"(r) : "r"(v), "r"(n));
    return r;
}
#endif

/* The fast loop; returns 1 when the block ended, 0 when the next symbol is
 * the careful loop's (the state then stands just before it): an unusual
 * code, a distance past the output's start, a bound near. bmi2 says whether
 * it may use BMI2 instructions. */
static inline __attribute__((always_inline)) int codes_fast(InflateState* s, const FastTables* t, const int bmi2)
{
    if (s->inLength - s->inPosition < 8 || s->outCapacity - s->outPosition < TURN_REACH + 2 * TAIL_CHUNK)
        return 0;
    /* A distance is tested by subtracting it from the output's address,
     * which needs the address to be above the longest distance. */
    if ((uintptr_t)s->out <= 32768u)
        return 0;
    const uint8_t* const inStart = s->in;
    const uint8_t* const inLimit = s->in + s->inLength - 8;
    uint8_t* const outStart = s->out;
    uint8_t* const outEnd = s->out + s->outCapacity;
    const uint32_t* const table = t->entries;
    const uint8_t* ip = s->in + s->inPosition;
    uint8_t* op = s->out + s->outPosition;
    /* Whole bytes held in the bit buffer go back to the input: the loads
     * below bring them in again, and the buffer never holds 64 bits. Only
     * the low 8 bits of cnt count: whole entries are subtracted from it,
     * their low byte being the bits they use. */
    ip -= s->bitCount >> 3;
    uint32_t cnt = (uint32_t)s->bitCount & 7u;
    uint64_t buf = s->bitBuffer & ((1ull << cnt) - 1u);
    const uint64_t litMask = (1u << LIT_TABLE_BITS) - 1u;
    const uint64_t distMask = (1u << DIST_TABLE_BITS) - 1u;
    int finished = 0;

    /* The bytes from guard on are untouched; those before it and from op on
     * are in the ring, at their address modulo its size. A turn may start
     * while its reach ends before guard. */
    uint8_t saved[TAIL_RING];
    uint8_t* guard = (uint8_t*)(((uintptr_t)op + TAIL_CHUNK - 1u) & ~(uintptr_t)(TAIL_CHUNK - 1u));
    memcpy(saved + ((uintptr_t)op & (TAIL_RING - 1u)), op, (size_t)(guard - op));

#define distTable (table + LIT_TABLE_SIZE)
    /* Tops the buffer up to at least 56 bits. */
#define REFILL()                                \
    do {                                        \
        buf |= load64le(ip) << (cnt & 63u);     \
        ip += 7u - ((cnt >> 3) & 7u);           \
        cnt |= 56u;                             \
    } while (0)
#ifdef HAVE_BMI2_LOOP
#define BITS(v, n) (bmi2 ? low_bits_bzhi((v), (uint32_t)(n)) : ((v) & ((1ull << (n)) - 1u)))
#else
#define BITS(v, n) ((void)bmi2, (v) & ((1ull << (n)) - 1u))
#endif
#define BAIL()              \
    do {                    \
        buf = before;       \
        cnt = beforeCount;  \
        goto out;           \
    } while (0)

    /* Each turn starts with at least 56 bits held and the entry of the next
     * symbol already looked up: a literal/length code and its extra bits take
     * at most 20, a distance code and its extra bits 28, three literals of
     * the first level 33. Every entry's bits are dropped before its kind is
     * tested; a turn that gives up puts them back. */
    uint32_t e = 0;
    if (ip > inLimit)
        goto out;
    REFILL();
    e = table[buf & litMask];
    for (;;) {
        while (op + TURN_REACH > guard) {
            if (outEnd - guard < TAIL_CHUNK)
                goto out;
            save_chunk(saved, guard);
            guard += TAIL_CHUNK;
        }
        uint8_t* const turnLimit = guard - TURN_REACH;
        while (ip <= inLimit && op <= turnLimit) {
            const uint64_t before = buf;
            const uint32_t beforeCount = cnt;
            buf >>= (uint8_t)e;
            cnt -= e;
            if (e & ENTRY_LITERAL) {
                *op++ = (uint8_t)(e >> 16);
                e = table[buf & litMask];
                if (e & ENTRY_LITERAL) {
                    buf >>= (uint8_t)e;
                    cnt -= e;
                    *op++ = (uint8_t)(e >> 16);
                    e = table[buf & litMask];
                    if (e & ENTRY_LITERAL) {
                        buf >>= (uint8_t)e;
                        cnt -= e;
                        *op++ = (uint8_t)(e >> 16);
                        e = table[buf & litMask];
                    }
                }
                REFILL();
                continue;
            }
            uint64_t bits = before;
            if (!(e & ENTRY_MATCH)) {
                if (e & ENTRY_SUB) {
                    bits = buf;
                    e = table[(e >> 16) + BITS(buf, (e >> 8) & 15u)];
                    buf >>= (uint8_t)e;
                    cnt -= e;
                    if (e & ENTRY_LITERAL) {
                        *op++ = (uint8_t)(e >> 16);
                        e = table[buf & litMask];
                        REFILL();
                        continue;
                    }
                }
                if (!(e & ENTRY_MATCH)) {
                    if (!(e & ENTRY_END))
                        BAIL();
                    finished = 1;
                    goto out;
                }
            }
            /* The code length of a match entry lies in bits 8-11 and bits
             * 12-13 are clear, so the shift needs no mask. */
            const uint32_t length = (e >> 16) + (uint32_t)(BITS(bits, (uint8_t)e) >> ((e >> 8) & 63u));
            uint32_t d = distTable[buf & distMask];
            bits = buf;
            buf >>= (uint8_t)d;
            cnt -= d;
            uint32_t distance;
            if (d & ENTRY_MATCH) {
                distance = (d >> 16) + (uint32_t)(BITS(bits, (uint8_t)d) >> ((d >> 8) & 63u));
                if ((uintptr_t)op - distance < (uintptr_t)outStart)
                    BAIL();
                /* At least 15 bits are left (20 + 21 at most are used): the
                 * next entry is looked up before the refill, which then does
                 * not delay it. */
                e = table[buf & litMask];
                REFILL();
            } else {
                if (!(d & ENTRY_SUB))
                    BAIL();
                bits = buf;
                d = distTable[(d >> 16) + BITS(buf, (d >> 8) & 15u)];
                buf >>= (uint8_t)d;
                cnt -= d;
                if (!(d & ENTRY_MATCH))
                    BAIL();
                distance = (d >> 16) + (uint32_t)(BITS(bits, (uint8_t)d) >> ((d >> 8) & 63u));
                if ((uintptr_t)op - distance < (uintptr_t)outStart)
                    BAIL();
                /* A long distance code may leave fewer bits than a look-up
                 * needs. */
                REFILL();
                e = table[buf & litMask];
            }

            /* Each word reads only bytes written before it (it is no longer
             * than the distance) or, past the match's end, bytes whose values
             * do not matter. */
            const uint8_t* from = (const uint8_t*)((uintptr_t)op - distance);
            uint8_t* const end = op + length;
            if (distance >= 8) {
                /* Five words whatever the length (nearly every match needs
                 * no more), then five at a time until its end. */
                copy_word(op, from);
                copy_word(op + 8, from + 8);
                copy_word(op + 16, from + 16);
                copy_word(op + 24, from + 24);
                copy_word(op + 32, from + 32);
                if (length > 40) {
                    uint8_t* d_ = op + 40;
                    const uint8_t* f_ = from + 40;
                    do {
                        copy_word(d_, f_);
                        copy_word(d_ + 8, f_ + 8);
                        copy_word(d_ + 16, f_ + 16);
                        copy_word(d_ + 24, f_ + 24);
                        copy_word(d_ + 32, f_ + 32);
                        d_ += 40;
                        f_ += 40;
                    } while (d_ < end);
                }
            } else {
                /* A period below 8: its bytes repeated over a word, stored a
                 * whole number of periods apart. */
                const uint64_t pattern = (load64(from) & patternMask[distance]) * patternRepeat[distance];
                const uint32_t step = patternStep[distance];
                store64(op, pattern);
                store64(op + step, pattern);
                store64(op + 2 * step, pattern);
                store64(op + 3 * step, pattern);
                if (length > 3 * step + 8) {
                    uint8_t* d_ = op + 4 * step;
                    do {
                        store64(d_, pattern);
                        d_ += step;
                    } while (d_ < end);
                }
            }
            op = end;
        }
        if (ip > inLimit)
            break;
    }
out:
#undef BAIL
#undef BITS
#undef REFILL
#undef distTable
    /* Back go the caller's bytes from op to guard, in at most three pieces
     * of the ring. */
    for (uint8_t* p = op; p < guard;) {
        const size_t at = (uintptr_t)p & (TAIL_RING - 1u);
        size_t n = TAIL_RING - at;
        if (n > (size_t)(guard - p))
            n = (size_t)(guard - p);
        memcpy(p, saved + at, n);
        p += n;
    }

    s->bitBuffer = buf;
    s->bitCount = (int32_t)(uint8_t)cnt;
    s->inPosition = (uint64_t)(ip - inStart);
    s->outPosition = (uint64_t)(op - outStart);
    return finished;
}

static int codes_fast_plain(InflateState* s, const FastTables* t)
{
    return codes_fast(s, t, 0);
}

#ifdef HAVE_BMI2_LOOP
/* The same loop where the processor has BMI2: its shifts by a register count
 * and its masks are single instructions. */
__attribute__((target("bmi2"))) static int codes_fast_bmi2(InflateState* s, const FastTables* t)
{
    return codes_fast(s, t, 1);
}
#endif

/* The code each codec runs, as inflatecode.h names it. */
enum { CODE_PORTABLE = 1, CODE_BMI2, CODE_PCLMUL, CODE_SSE2, CODE_AVX2 };

/* The code a codec runs, chosen on its first call (or query) and kept: the
 * portable one when the environment variable is set, else what fast() finds
 * the processor able to run. Two threads that choose at once find the same
 * answer. */
typedef struct CodeChoice {
    atomic_int kept; /* 0 until chosen */
    const char* variable;
    int (*fast)(void);
} CodeChoice;

static inline int code_chosen(CodeChoice* choice)
{
    int code = atomic_load_explicit(&choice->kept, memory_order_relaxed);
    if (code == 0) {
        code = getenv(choice->variable) ? CODE_PORTABLE : choice->fast();
        atomic_store_explicit(&choice->kept, code, memory_order_relaxed);
    }
    return code;
}

static const char* code_name(int code)
{
    switch (code) {
    case CODE_BMI2: return "bmi2";
    case CODE_PCLMUL: return "pclmul";
    case CODE_SSE2: return "sse2";
    case CODE_AVX2: return "avx2";
    default: return "portable";
    }
}

static int inflate_fast_code(void)
{
#ifdef HAVE_BMI2_LOOP
    if (__builtin_cpu_supports("bmi2"))
        return CODE_BMI2;
#endif
    return CODE_PORTABLE;
}

static CodeChoice inflateChoice = {0, "PS2_INFLATE_PORTABLE", inflate_fast_code};

const char* inflate_code(void)
{
    return code_name(code_chosen(&inflateChoice));
}

static int inflate_codes_fast(InflateState* s, const FastTables* t)
{
#ifdef HAVE_BMI2_LOOP
    if (code_chosen(&inflateChoice) == CODE_BMI2)
        return codes_fast_bmi2(s, t);
#endif
    return codes_fast_plain(s, t);
}


static int inflate_codes(InflateState* s, const HuffmanTable* lit, const HuffmanTable* dist, const FastTables* fast)
{
    for (;;) {
        if (inflate_codes_fast(s, fast))
            return INFLATE_OK;
        const int sym = decode_symbol(s, lit);
        if (s->error)
            return s->error;
        if (sym < 256) {
            if (s->outPosition >= s->outCapacity)
                return INFLATE_OUTPUT_FULL;
            s->out[s->outPosition++] = (uint8_t)sym;
            continue;
        }
        if (sym == 256)
            return INFLATE_OK;
        if (sym > 285)
            return INFLATE_BAD_DATA;
        const uint32_t lc = lengthCodes[sym - 257];
        if (!need(s, (int32_t)(lc >> 16)))
            return INFLATE_SHORT_INPUT;
        const uint32_t length = (lc & 0xFFFFu) + take(s, (int32_t)(lc >> 16));

        const int ds = decode_symbol(s, dist);
        if (s->error)
            return s->error;
        if (ds > 29)
            return INFLATE_BAD_DATA;
        const uint32_t dc = distanceCodes[ds];
        if (!need(s, (int32_t)(dc >> 16)))
            return INFLATE_SHORT_INPUT;
        const uint32_t distance = (dc & 0xFFFFu) + take(s, (int32_t)(dc >> 16));

        if (distance > s->outPosition)
            return INFLATE_BAD_DATA;
        if (length > s->outCapacity - s->outPosition)
            return INFLATE_OUTPUT_FULL;
        copy_match(s->out, s->outPosition, distance, length);
        s->outPosition += length;
    }
}

static int inflate_stored(InflateState* s)
{
    /* Back to the byte boundary: whole bytes read ahead go back to the input. */
    s->inPosition -= (uint64_t)(s->bitCount >> 3);
    s->bitBuffer = 0;
    s->bitCount = 0;
    if (s->inLength - s->inPosition < 4)
        return INFLATE_SHORT_INPUT;
    const uint8_t* p = s->in + s->inPosition;
    const uint32_t len = load_le16(p);
    const uint32_t nlen = load_le16(p + 2);
    s->inPosition += 4;
    if ((len ^ nlen) != 0xFFFFu)
        return INFLATE_BAD_DATA;
    if (s->inLength - s->inPosition < len)
        return INFLATE_SHORT_INPUT;
    if (s->outCapacity - s->outPosition < len)
        return INFLATE_OUTPUT_FULL;
    if (len > 0)
        memcpy(s->out + s->outPosition, s->in + s->inPosition, len);
    s->inPosition += len;
    s->outPosition += len;
    return INFLATE_OK;
}

static void build_fixed(HuffmanTable* lit, HuffmanTable* dist, FastTables* fast)
{
    uint8_t lengths[MAX_LIT_SYMBOLS];
    int i = 0;
    for (; i < 144; ++i)
        lengths[i] = 8;
    for (; i < 256; ++i)
        lengths[i] = 9;
    for (; i < 280; ++i)
        lengths[i] = 7;
    for (; i < 288; ++i)
        lengths[i] = 8;
    huffman_build(lit, lengths, 288);
    fast_build(fast->entries, LIT_TABLE_BITS, LIT_TABLE_SIZE, lit, 1);
    for (i = 0; i < 30; ++i)
        lengths[i] = 5;
    huffman_build(dist, lengths, 30);
    fast_build(fast->entries + LIT_TABLE_SIZE, DIST_TABLE_BITS, DIST_TABLE_SIZE, dist, 0);
}

/* A built code is usable when complete, or incomplete with a single symbol. */
static int usable_code(int built, const HuffmanTable* t, int n)
{
    if (built < 0)
        return 0;
    return built == 0 || n - t->count[0] == 1;
}

static int inflate_dynamic(InflateState* s, HuffmanTable* lit, HuffmanTable* dist, FastTables* fast)
{
    uint8_t lengths[320];
    if (!need(s, 14))
        return INFLATE_SHORT_INPUT;
    const int hlit = (int)take(s, 5) + 257;
    const int hdist = (int)take(s, 5) + 1;
    const int hclen = (int)take(s, 4) + 4;
    if (hlit > 286 || hdist > 30)
        return INFLATE_BAD_DATA;

    memset(lengths, 0, 19);
    for (int i = 0; i < hclen; ++i) {
        if (!need(s, 3))
            return INFLATE_SHORT_INPUT;
        lengths[codeLengthOrder[i]] = (uint8_t)take(s, 3);
    }
    if (huffman_build(lit, lengths, 19) != 0)
        return INFLATE_BAD_DATA;

    const int total = hlit + hdist;
    int n = 0;
    while (n < total) {
        const int sym = decode_symbol(s, lit);
        if (s->error)
            return s->error;
        if (sym < 16) {
            lengths[n++] = (uint8_t)sym;
            continue;
        }
        uint8_t value = 0;
        int repeat;
        if (sym == 16) {
            if (n == 0)
                return INFLATE_BAD_DATA;
            value = lengths[n - 1];
            if (!need(s, 2))
                return INFLATE_SHORT_INPUT;
            repeat = 3 + (int)take(s, 2);
        } else if (sym == 17) {
            if (!need(s, 3))
                return INFLATE_SHORT_INPUT;
            repeat = 3 + (int)take(s, 3);
        } else {
            if (!need(s, 7))
                return INFLATE_SHORT_INPUT;
            repeat = 11 + (int)take(s, 7);
        }
        if (n + repeat > total)
            return INFLATE_BAD_DATA;
        memset(lengths + n, value, (size_t)repeat);
        n += repeat;
    }
    if (lengths[256] == 0)
        return INFLATE_BAD_DATA;
    if (!usable_code(huffman_build(lit, lengths, hlit), lit, hlit))
        return INFLATE_BAD_DATA;
    if (!usable_code(huffman_build(dist, lengths + hlit, hdist), dist, hdist))
        return INFLATE_BAD_DATA;
    fast_build(fast->entries, LIT_TABLE_BITS, LIT_TABLE_SIZE, lit, 1);
    fast_build(fast->entries + LIT_TABLE_SIZE, DIST_TABLE_BITS, DIST_TABLE_SIZE, dist, 0);
    return inflate_codes(s, lit, dist, fast);
}

int inflate_raw(const uint8_t* src, uint64_t srcLength, uint8_t* dst, uint64_t dstCapacity,
                uint64_t* produced, uint64_t* consumed)
{
    InflateState s;
    s.in = src;
    s.inLength = src ? srcLength : 0;
    s.inPosition = 0;
    s.bitBuffer = 0;
    s.bitCount = 0;
    s.out = dst;
    s.outCapacity = dst ? dstCapacity : 0;
    s.outPosition = 0;
    s.error = 0;

    /* The fixed code's tables are built when a fixed block comes and the
     * fast tables do not hold them already (a dynamic block reuses them). */
    HuffmanTable lit, dist, fixedLit, fixedDist;
    FastTables fast;
    int fastHoldsFixed = 0;
    int rc;
    for (;;) {
        if (!need(&s, 3)) {
            rc = INFLATE_SHORT_INPUT;
            break;
        }
        const uint32_t final = take(&s, 1);
        const uint32_t type = take(&s, 2);
        if (type == 0) {
            rc = inflate_stored(&s);
        } else if (type == 1) {
            if (!fastHoldsFixed) {
                build_fixed(&fixedLit, &fixedDist, &fast);
                fastHoldsFixed = 1;
            }
            rc = inflate_codes(&s, &fixedLit, &fixedDist, &fast);
        } else if (type == 2) {
            fastHoldsFixed = 0;
            rc = inflate_dynamic(&s, &lit, &dist, &fast);
        } else {
            rc = INFLATE_BAD_DATA;
        }
        if (rc != INFLATE_OK || final)
            break;
    }

    if (produced)
        *produced = s.outPosition;
    if (consumed)
        *consumed = s.inPosition - (uint64_t)(s.bitCount >> 3);
    return rc;
}

int zlib_uncompress(const uint8_t* src, uint64_t srcLength, uint8_t* dst, uint64_t dstCapacity,
                    uint64_t* produced)
{
    if (produced)
        *produced = 0;
    if (!src || srcLength < 6)
        return INFLATE_SHORT_INPUT;
    const unsigned cmf = src[0];
    const unsigned flg = src[1];
    if ((cmf & 0x0Fu) != 8 || (cmf >> 4) > 7)
        return INFLATE_BAD_DATA;
    if ((flg & 0x20u) != 0 || (cmf * 256u + flg) % 31u != 0)
        return INFLATE_BAD_DATA;

    uint64_t out = 0;
    uint64_t used = 0;
    const int rc = inflate_raw(src + 2, srcLength - 2, dst, dstCapacity, &out, &used);
    if (produced)
        *produced = out;
    if (rc != INFLATE_OK)
        return rc;
    const uint64_t trailer = 2 + used;
    if (srcLength - trailer < 4)
        return INFLATE_SHORT_INPUT;
    const uint8_t* t = src + trailer;
    const uint32_t expected = ((uint32_t)t[0] << 24) | ((uint32_t)t[1] << 16) | ((uint32_t)t[2] << 8) | t[3];
    return adler32_update(1, dst, out) == expected ? INFLATE_OK : INFLATE_BAD_DATA;
}

/* The byte-at-a-time CRC over the table; c is the register (complemented). */
static uint32_t crc32_bytes(uint32_t c, const uint8_t* data, uint64_t length)
{
    for (uint64_t i = 0; i < length; ++i)
        c = crcTable[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c;
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define HAVE_CLMUL_CRC 1
#include <emmintrin.h>
#include <wmmintrin.h>

/* Carry-less multiplication folds 64 bytes at a time into four 128-bit
 * lanes, then the lanes into one; the register with initial value 0 over
 * the 16 bytes left is the register over everything folded so far. The
 * constants are x^(512+64), x^512, x^(128+64) and x^128 modulo the
 * polynomial, bit-reflected. Needs length >= 64. */
__attribute__((target("pclmul,sse2"))) static uint32_t crc32_clmul(uint32_t c, const uint8_t* data, uint64_t length)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596ll, 0x0154442bd4ll);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009ell, 0x01751997d0ll);
    __m128i x1 = _mm_loadu_si128((const __m128i*)(data + 0));
    __m128i x2 = _mm_loadu_si128((const __m128i*)(data + 16));
    __m128i x3 = _mm_loadu_si128((const __m128i*)(data + 32));
    __m128i x4 = _mm_loadu_si128((const __m128i*)(data + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128((int)c));
    data += 64;
    length -= 64;
#define FOLD(x, k, y) \
    _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128((x), (k), 0x00), _mm_clmulepi64_si128((x), (k), 0x11)), (y))
    while (length >= 64) {
        x1 = FOLD(x1, k1k2, _mm_loadu_si128((const __m128i*)(data + 0)));
        x2 = FOLD(x2, k1k2, _mm_loadu_si128((const __m128i*)(data + 16)));
        x3 = FOLD(x3, k1k2, _mm_loadu_si128((const __m128i*)(data + 32)));
        x4 = FOLD(x4, k1k2, _mm_loadu_si128((const __m128i*)(data + 48)));
        data += 64;
        length -= 64;
    }
    x1 = FOLD(x1, k3k4, x2);
    x1 = FOLD(x1, k3k4, x3);
    x1 = FOLD(x1, k3k4, x4);
    while (length >= 16) {
        x1 = FOLD(x1, k3k4, _mm_loadu_si128((const __m128i*)data));
        data += 16;
        length -= 16;
    }
#undef FOLD
    uint8_t folded[16];
    _mm_storeu_si128((__m128i*)folded, x1);
    return crc32_bytes(crc32_bytes(0, folded, 16), data, length);
}
#endif

static int crc32_fast_code(void)
{
#ifdef HAVE_CLMUL_CRC
    if (__builtin_cpu_supports("pclmul"))
        return CODE_PCLMUL;
#endif
    return CODE_PORTABLE;
}

static CodeChoice crc32Choice = {0, "PS2_CRC32_PORTABLE", crc32_fast_code};

const char* crc32_code(void)
{
    return code_name(code_chosen(&crc32Choice));
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint64_t length)
{
    if (length == 0)
        return crc;
    uint32_t c = ~crc;
#ifdef HAVE_CLMUL_CRC
    if (length >= 64 && code_chosen(&crc32Choice) == CODE_PCLMUL)
        return ~crc32_clmul(c, data, length);
#endif
    return ~crc32_bytes(c, data, length);
}

#if defined(__SSE2__)
/* Sums of 32-byte blocks: a over the bytes, b over the bytes weighted 32 down
 * to 1 plus 32 times the a of the blocks before. */
static void adler32_blocks(uint32_t* a, uint32_t* b, const uint8_t* data, uint64_t blocks)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i w0 = _mm_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25);
    const __m128i w1 = _mm_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i w2 = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i w3 = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i va = zero, vb = zero, vs = zero;
    for (uint64_t i = 0; i < blocks; ++i, data += 32) {
        const __m128i d0 = _mm_loadu_si128((const __m128i*)data);
        const __m128i d1 = _mm_loadu_si128((const __m128i*)(data + 16));
        vs = _mm_add_epi32(vs, va);
        va = _mm_add_epi32(va, _mm_add_epi32(_mm_sad_epu8(d0, zero), _mm_sad_epu8(d1, zero)));
        vb = _mm_add_epi32(vb, _mm_madd_epi16(_mm_unpacklo_epi8(d0, zero), w0));
        vb = _mm_add_epi32(vb, _mm_madd_epi16(_mm_unpackhi_epi8(d0, zero), w1));
        vb = _mm_add_epi32(vb, _mm_madd_epi16(_mm_unpacklo_epi8(d1, zero), w2));
        vb = _mm_add_epi32(vb, _mm_madd_epi16(_mm_unpackhi_epi8(d1, zero), w3));
    }
    uint32_t la[4], lb[4], ls[4];
    _mm_storeu_si128((__m128i*)la, va);
    _mm_storeu_si128((__m128i*)lb, vb);
    _mm_storeu_si128((__m128i*)ls, vs);
    const uint64_t sumA = (uint64_t)la[0] + la[1] + la[2] + la[3];
    const uint64_t sumS = (uint64_t)ls[0] + ls[1] + ls[2] + ls[3];
    const uint64_t sumB = (uint64_t)lb[0] + lb[1] + lb[2] + lb[3];
    const uint64_t n = blocks * 32;
    *b = (uint32_t)(((uint64_t)*b + n * *a + 32 * sumS + sumB) % 65521u);
    *a = (uint32_t)(((uint64_t)*a + sumA) % 65521u);
}
#endif

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define HAVE_AVX2_ADLER 1
#include <immintrin.h>

/* The same sums over 64-byte blocks where the processor has AVX2: the bytes
 * weighted 64 down to 1, summed in pairs of 16-bit products, then in 32-bit
 * lanes. */
__attribute__((target("avx2"))) static void adler32_blocks_avx2(uint32_t* a, uint32_t* b, const uint8_t* data,
                                                                 uint64_t blocks)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i w0 = _mm256_setr_epi8(64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                                        45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33);
    const __m256i w1 = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                        13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    __m256i va = zero, vb = zero, vs = zero;
    for (uint64_t i = 0; i < blocks; ++i, data += 64) {
        const __m256i d0 = _mm256_loadu_si256((const __m256i*)(const void*)data);
        const __m256i d1 = _mm256_loadu_si256((const __m256i*)(const void*)(data + 32));
        vs = _mm256_add_epi32(vs, va);
        va = _mm256_add_epi32(va, _mm256_add_epi64(_mm256_sad_epu8(d0, zero), _mm256_sad_epu8(d1, zero)));
        vb = _mm256_add_epi32(vb, _mm256_madd_epi16(_mm256_maddubs_epi16(d0, w0), ones));
        vb = _mm256_add_epi32(vb, _mm256_madd_epi16(_mm256_maddubs_epi16(d1, w1), ones));
    }
    uint32_t la[8], lb[8], ls[8];
    _mm256_storeu_si256((__m256i*)(void*)la, va);
    _mm256_storeu_si256((__m256i*)(void*)lb, vb);
    _mm256_storeu_si256((__m256i*)(void*)ls, vs);
    uint64_t sumA = 0, sumB = 0, sumS = 0;
    for (int k = 0; k < 8; ++k) {
        sumA += la[k];
        sumB += lb[k];
        sumS += ls[k];
    }
    const uint64_t n = blocks * 64;
    *b = (uint32_t)(((uint64_t)*b + n * *a + 64 * sumS + sumB) % 65521u);
    *a = (uint32_t)(((uint64_t)*a + sumA) % 65521u);
}
#endif

/* AVX2 for the 64-byte blocks, with SSE2 for a 32-byte one left; SSE2
 * alone; or the portable code, the loop of adler32_update alone, as where
 * neither exists. */
static int adler32_fast_code(void)
{
#ifdef HAVE_AVX2_ADLER
    if (__builtin_cpu_supports("avx2"))
        return CODE_AVX2;
#endif
#if defined(__SSE2__)
    return CODE_SSE2;
#else
    return CODE_PORTABLE;
#endif
}

static CodeChoice adler32Choice = {0, "PS2_ADLER32_PORTABLE", adler32_fast_code};

const char* adler32_code(void)
{
    return code_name(code_chosen(&adler32Choice));
}

uint32_t adler32_update(uint32_t adler, const uint8_t* data, uint64_t length)
{
    enum { MOD = 65521, RUN = 5552 };
    uint32_t a = adler & 0xFFFFu;
    uint32_t b = adler >> 16;
    /* Fewer bytes than a block: the loop below alone, whatever the choice. */
    const int code = length >= 32 ? code_chosen(&adler32Choice) : CODE_PORTABLE;
    (void)code;
#ifdef HAVE_AVX2_ADLER
    const int avx2 = code == CODE_AVX2 && length >= 64;
#endif
    while (length > 0) {
        const uint64_t run = length < RUN ? length : RUN;
        /* Whole blocks first, sums reduced at the end of each run as below. */
        uint64_t done = 0;
#ifdef HAVE_AVX2_ADLER
        if (avx2 && run >= 64) {
            done = run / 64 * 64;
            adler32_blocks_avx2(&a, &b, data, done / 64);
        }
#endif
#if defined(__SSE2__)
        if (code != CODE_PORTABLE && run - done >= 32) {
            const uint64_t blocks = (run - done) / 32;
            adler32_blocks(&a, &b, data + done, blocks);
            done += blocks * 32;
        }
#endif
        for (uint64_t i = done; i < run; ++i) {
            a += data[i];
            b += a;
        }
        a %= MOD;
        b %= MOD;
        data += run;
        length -= run;
    }
    return a | (b << 16);
}
