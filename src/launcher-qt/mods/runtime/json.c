#include "mods/runtime/json.h"

#include "mods/runtime/byteorder.h"
#include "mods/runtime/jsonkeys.h"
#include "mods/runtime/message.h"

#include <math.h>
#include <stddef.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/random.h>
#endif

/* Keys of an object are compared one by one while the object is small; past
 * this many members they go into a hash table, so that a mod.json of one huge
 * object costs linear time instead of quadratic. */
#define LINEAR_KEYS 16u
/* Longest formatted message before the "line %u: " frame. */
#define MESSAGE_MAX 160u
#define EXPONENT_CAP 99999

/* The tree lives in a few blocks from the heap. The first one holds the root
 * and room for what a text of this size usually needs (a mod.json's tree
 * takes four to five times the bytes of its text), so a parse makes one
 * allocation for its tree, a few more only when the text is made of
 * unusually small values or is larger than LARGEST_BLOCK allows. */
#define TREE_PER_TEXT 6u
#define SMALLEST_BLOCK 4096u
/* The most room a block gets, but for a single container or string that
 * needs more. The GNU C library serves a request past its mapping threshold
 * with a mapping of its own, whose every page faults in afresh on each parse
 * and goes back to the system in json_free: for 16 MiB of text, that cost
 * as much as reading it or more. The threshold rises to the size of each such
 * mapping freed, up to 4 MiB times the size of a long on 64-bit systems
 * (32 MiB) and 512 KiB on 32-bit ones, so blocks under it come from the heap
 * once a first large parse is done, in room that earlier trees and the rest
 * of the program left there. The margin keeps a block and its header under
 * the limit once rounded to pages. */
#define LARGEST_BLOCK ((sizeof(long) >= 8u ? 4u * 1024u * 1024u * sizeof(long) : 512u * 1024u) - 64u * 1024u)
/* The least room of a block that follows the first, so that the requests
 * given blocks of their own are a few KiB at least. */
#define GROWTH_BLOCK (64u * 1024u)
/* The string decoder stores 16 bytes at a time: room it may use past the end
 * of what it keeps. */
#define STRING_SLACK 16u
/* Elements gathered in the parser's own frame before the stacks move to the
 * heap; enough for every mod.json seen in practice. */
#define LOCAL_STACK 128u

/* One allocation of the tree; all of them are released by json_free. */
typedef struct JsonBlock {
    struct JsonBlock* next;
    _Alignas(16) unsigned char data[];
} JsonBlock;

/* What json_parse hands out: the root comes first, so the root pointer is
 * the record's address and json_free finds the blocks from it. The record
 * itself lies at the start of the first block. */
typedef struct JsonTree {
    JsonNode root;
    JsonBlock* blocks;
} JsonTree;

/* A value read but not yet in the tree: what its JsonNode will hold, in a
 * third of the room (no value of a 16 MiB text has 2^32 elements or bytes).
 * An Object's keys lie in the tree right after its children. */
typedef struct JsonValue {
    JsonKind kind;
    uint32_t count; /* String: bytes; Array, Object: elements; else 0 */
    union {
        double number;
        char* string;
        JsonNode* children;
    } as;
} JsonValue;

/* A key of an object being read: its text in the tree, its first eight
 * bytes (key_head) and its length tell most keys apart without a byte loop;
 * hash is the low half of its keyed hash, set once the object has a table. */
typedef struct JsonKey {
    const char* text;
    uint64_t head;
    uint32_t length;
    uint32_t hash;
} JsonKey;

/* The state of one json_parse call. The elements of the containers being
 * read are gathered on a stack of values, and the keys of the objects among
 * them on a stack of their own; they go into the tree, at their final size,
 * when their container closes. */
typedef struct JsonParser {
    const unsigned char* text;
    uint64_t length;
    uint64_t pos;
    char* message;
    uint64_t messageSize;
    int failed;
    JsonTree* tree;
    unsigned char* at; /* free room of the current block */
    unsigned char* limit;
    size_t blockRoom; /* the current block's room */
    size_t firstRoom; /* the first block's, the most any later block gets */
    size_t taken;     /* room of the tree's blocks so far */
    JsonValue* values;
    size_t valueCapacity;
    int valuesOnHeap;
    JsonKey* keys;
    size_t keyCapacity;
    int keysOnHeap;
    JsonHashKey hashKey;
    int hashKeySet;
    uint64_t comparisons;
} JsonParser;

static JsonBlock* block_new(JsonParser* p, size_t room)
{
    JsonBlock* b = malloc(offsetof(JsonBlock, data) + room);
    if (!b)
        return NULL;
    b->next = p->tree ? p->tree->blocks : NULL;
    if (p->tree)
        p->tree->blocks = b;
    p->taken += room;
    return b;
}

/* Room for need bytes that the current block lacks. While the current block
 * still has a sixteenth of its room free, the request gets a block of its
 * own (a large container or string) and later small ones keep filling the
 * current block; otherwise a new current block starts, sized on what the
 * tree took so far for this much text, a quarter more, for the rest of the
 * text, from GROWTH_BLOCK up to the first block's room. A block is thus left
 * with less than a sixteenth of it unused, and only the last one with more.
 * Returns the room, which is p->at when it is the new current block's (the
 * caller then takes what it uses); at is how far the text has been read. */
static unsigned char* arena_more(JsonParser* p, size_t need, const unsigned char* at)
{
    const size_t left = (size_t)(p->limit - p->at);
    if (left >= p->blockRoom / 16u) {
        JsonBlock* b = block_new(p, need);
        return b ? b->data : NULL;
    }
    const double done = (double)(at - p->text) + 1.0;
    const double rest = (double)(p->length - (uint64_t)(at - p->text));
    const double estimate = (double)p->taken / done * rest * 1.25;
    const size_t most = p->firstRoom > GROWTH_BLOCK ? p->firstRoom : GROWTH_BLOCK;
    size_t size = estimate >= (double)most ? most : (size_t)estimate;
    if (size < GROWTH_BLOCK)
        size = GROWTH_BLOCK;
    if (size < need)
        size = need;
    JsonBlock* b = block_new(p, size);
    if (!b)
        return NULL;
    p->at = b->data;
    p->limit = b->data + size;
    p->blockRoom = size;
    return b->data;
}

/* size bytes aligned for a JsonNode or a pointer, or null; at as for
 * arena_more. */
static inline void* arena_take(JsonParser* p, size_t size, const unsigned char* at)
{
    unsigned char* room = (unsigned char*)(((uintptr_t)p->at + 7u) & ~(uintptr_t)7u);
    if (room > p->limit || (size_t)(p->limit - room) < size) {
        room = arena_more(p, size, at);
        if (!room || room != p->at)
            return room;
    }
    p->at = room + size;
    return room;
}

/* Keeps the first error only; at names the byte whose line is reported. */
static void json_set_error(JsonParser* p, uint64_t at, const char* format, ...)
{
    if (p->failed)
        return;
    p->failed = 1;
    if (!p->message || p->messageSize == 0)
        return;
    char text[MESSAGE_MAX];
    va_list args;
    va_start(args, format);
    put_message_v(text, sizeof text, format, args);
    va_end(args);
    unsigned line = 1;
    if (at > p->length)
        at = p->length;
    for (const unsigned char* c = p->text; (c = memchr(c, '\n', (size_t)(p->text + at - c))) != NULL; ++c)
        ++line;
    put_message(p->message, p->messageSize, "line %u: %s", line, text);
}

#define WHITE_SPACE ((1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r'))

/* Past the white space at s. Most values follow their delimiter at once or
 * after one blank, so the first byte decides most calls. */
static inline const unsigned char* skip_space(const unsigned char* s, const unsigned char* end)
{
    while (s < end && *s <= ' ' && ((WHITE_SPACE >> *s) & 1u))
        ++s;
    return s;
}

static int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Four hex digits at s (end bounds the text), or -1. */
static long read_hex4(const unsigned char* s, const unsigned char* end)
{
    if (end - s < 4)
        return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hex_value(s[i]);
        if (h < 0)
            return -1;
        v = v * 16 + h;
    }
    return v;
}

static unsigned char* put_utf8(unsigned char* out, unsigned long cp)
{
    if (cp < 0x80) {
        *out++ = (unsigned char)cp;
    } else if (cp < 0x800) {
        *out++ = (unsigned char)(0xC0 | (cp >> 6));
        *out++ = (unsigned char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = (unsigned char)(0xE0 | (cp >> 12));
        *out++ = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        *out++ = (unsigned char)(0x80 | (cp & 0x3F));
    } else {
        *out++ = (unsigned char)(0xF0 | (cp >> 18));
        *out++ = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
        *out++ = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        *out++ = (unsigned char)(0x80 | (cp & 0x3F));
    }
    return out;
}

/* Length of the well-formed UTF-8 sequence at s that ends before end, or 0. */
static size_t utf8_sequence(const unsigned char* s, const unsigned char* end)
{
    const unsigned char c = s[0];
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF; /* range of the second byte */
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0; /* below U+0800 */
        else if (c == 0xED)
            hi = 0x9F; /* surrogates */
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90; /* below U+10000 */
        else if (c == 0xF4)
            hi = 0x8F; /* above U+10FFFF */
    } else {
        return 0;
    }
    if ((size_t)(end - s) < n || s[1] < lo || s[1] > hi)
        return 0;
    for (size_t i = 2; i < n; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF)
            return 0;
    return n;
}

/* 1 when the string that starts after the quote at begin - 1 has a closing
 * quote: the scan steps over the byte after each backslash. */
static int string_closes(const unsigned char* begin, const unsigned char* textEnd, const unsigned char** close)
{
    const unsigned char* end = begin;
    const unsigned char* q = memchr(end, '"', (size_t)(textEnd - end));
    for (;;) {
        if (!q)
            return 0;
        const unsigned char* b = memchr(end, '\\', (size_t)(q - end));
        if (!b) {
            *close = q;
            return 1;
        }
        end = b + 2; /* b < q, so end <= q + 1 <= textEnd */
        if (end > q)
            q = memchr(end, '"', (size_t)(textEnd - end));
    }
}

/* Decodes the string after the quote at begin - 1 into out, which has room
 * for its raw length plus STRING_SLACK + 1 bytes. Returns the end of the
 * decoded bytes (the terminator not yet written) and the closing quote, or
 * null with the message to report (quote names the opening quote). An
 * unclosed string is always "unterminated string", whatever else is wrong
 * inside it, so every other refusal first checks that the string closes. */
static unsigned char* decode_string(JsonParser* p, uint64_t quote, unsigned char* out,
                                    const unsigned char** closing, int* hasNul)
{
    const unsigned char* const begin = p->text + quote + 1;
    const unsigned char* const textEnd = p->text + p->length;
    const unsigned char* s = begin;
    const char* fault = NULL;
    int escapeFault = 0;
    unsigned char faultByte = 0;
    for (;;) {
#if defined(__SSE2__)
        {
            const __m128i quoteV = _mm_set1_epi8('"');
            const __m128i slashV = _mm_set1_epi8('\\');
            const __m128i spaceV = _mm_set1_epi8(0x20);
            while (textEnd - s >= 16) {
                const __m128i v = _mm_loadu_si128((const __m128i*)s);
                _mm_storeu_si128((__m128i*)out, v);
                /* Signed: bytes from 0x80 up compare below 0x20 too. */
                const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quoteV), _mm_cmpeq_epi8(v, slashV)),
                                                     _mm_cmplt_epi8(v, spaceV));
                const unsigned mask = (unsigned)_mm_movemask_epi8(special);
                if (mask == 0) {
                    s += 16;
                    out += 16;
                    continue;
                }
                const unsigned skip = (unsigned)__builtin_ctz(mask);
                s += skip;
                out += skip;
                break;
            }
        }
#endif
        if (s >= textEnd) {
            json_set_error(p, quote, "unterminated string");
            return NULL;
        }
        const unsigned char c = *s;
        if (c >= 0x20 && c != '\\' && c != '"' && c < 0x80) {
            *out++ = c;
            ++s;
            continue;
        }
        if (c == '"') {
            *closing = s;
            return out;
        }
        if (c < 0x20) {
            fault = "control character in a string";
            break;
        }
        if (c >= 0x80) {
            const size_t n = utf8_sequence(s, textEnd);
            if (n == 0) {
                fault = "invalid UTF-8 in a string";
                break;
            }
            memcpy(out, s, n);
            out += n;
            s += n;
            continue;
        }
        /* A backslash. */
        if (textEnd - s < 2) {
            json_set_error(p, quote, "unterminated string");
            return NULL;
        }
        const unsigned char e = s[1];
        s += 2;
        switch (e) {
        case '"': *out++ = '"'; continue;
        case '\\': *out++ = '\\'; continue;
        case '/': *out++ = '/'; continue;
        case 'b': *out++ = '\b'; continue;
        case 'f': *out++ = '\f'; continue;
        case 'n': *out++ = '\n'; continue;
        case 'r': *out++ = '\r'; continue;
        case 't': *out++ = '\t'; continue;
        case 'u': break;
        default:
            fault = "bad escape \\%c";
            escapeFault = 1;
            faultByte = e;
            break;
        }
        if (fault)
            break;
        long cp = read_hex4(s, textEnd);
        if (cp < 0) {
            fault = "bad \\u escape";
            break;
        }
        s += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            /* A quote or the end of the text is no backslash: the pair is
             * looked for inside the string only. */
            if (textEnd - s < 2 || s[0] != '\\' || s[1] != 'u') {
                fault = "lone high surrogate";
                break;
            }
            const long low = read_hex4(s + 2, textEnd);
            if (low < 0xDC00 || low > 0xDFFF) {
                fault = "bad surrogate pair";
                break;
            }
            s += 6;
            cp = 0x10000 + (cp - 0xD800) * 1024 + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fault = "lone low surrogate";
            break;
        }
        if (cp == 0)
            *hasNul = 1;
        out = put_utf8(out, (unsigned long)cp);
    }
    const unsigned char* close = NULL;
    if (!string_closes(begin, textEnd, &close))
        json_set_error(p, quote, "unterminated string");
    else if (escapeFault)
        json_set_error(p, quote, fault, faultByte);
    else
        json_set_error(p, quote, fault);
    return NULL;
}

/* At the opening quote q: a NUL-terminated copy in the tree and its length,
 * with *after past the closing quote, or null with the error set. *hasNul
 * tells whether it holds a NUL byte. */
static char* read_string_slow(JsonParser* p, const unsigned char* q, uint64_t* length, int* hasNul,
                              const unsigned char** after)
{
    const uint64_t quote = (uint64_t)(q - p->text);
    /* The decoded text is never longer than the raw one, and the raw one no
     * longer than the rest of the text: when that fits in the block, no
     * separate scan for the closing quote is needed. */
    const uint64_t rest = p->length - quote - 1;
    const size_t room = (size_t)(p->limit - p->at);
    unsigned char* buffer = p->at;
    if (room < rest + STRING_SLACK + 1) {
        const unsigned char* close = NULL;
        if (!string_closes(q + 1, p->text + p->length, &close)) {
            json_set_error(p, quote, "unterminated string");
            return NULL;
        }
        const size_t raw = (size_t)(close - (q + 1));
        if (room < raw + STRING_SLACK + 1 && !(buffer = arena_more(p, raw + STRING_SLACK + 1, q))) {
            json_set_error(p, quote, "out of memory");
            return NULL;
        }
    }
    const unsigned char* close = NULL;
    *hasNul = 0;
    unsigned char* const end = decode_string(p, quote, buffer, &close, hasNul);
    if (!end)
        return NULL;
    *end = 0;
    /* In the current block the string takes what it used; a block of its
     * own keeps the rest unused. */
    if (buffer == p->at)
        p->at = end + 1;
    *length = (uint64_t)(end - buffer);
    *after = close + 1;
    return (char*)buffer;
}

/* The first eight bytes of a key (its buffer has room for them) with those
 * past its end cleared: with the length, enough to tell most keys apart
 * without a byte loop, and all of a short key. */
static inline uint64_t key_head(uint64_t head, uint64_t length)
{
    return length >= 8 ? head : head & ((1ull << (8 * length)) - 1u);
}

/* read_string_slow's result for any string; a string of fewer than 16 plain
 * bytes, the usual key or word, is copied with one load and one store.
 * *head receives key_head of the string, taken from the register the bytes
 * passed through where it can: reading them back from the buffer just
 * written, in two stores of different widths, would stall. */
static inline char* read_string(JsonParser* p, const unsigned char* q, const unsigned char* end, uint64_t* length,
                                int* hasNul, const unsigned char** after, uint64_t* head)
{
#if defined(__SSE2__)
    if (end - q > 16 && p->limit - p->at >= 16) {
        const __m128i v = _mm_loadu_si128((const __m128i*)(q + 1));
        /* Signed: bytes from 0x80 up compare below 0x20 too. */
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
        const unsigned mask = (unsigned)_mm_movemask_epi8(special);
        if (mask) {
            const unsigned n = (unsigned)__builtin_ctz(mask);
            if (q[1 + n] == '"') {
                unsigned char* const buffer = p->at;
                _mm_storeu_si128((__m128i*)buffer, v);
                buffer[n] = 0;
                p->at = buffer + n + 1;
                *length = n;
                *hasNul = 0;
                *after = q + n + 2;
                *head = key_head((uint64_t)_mm_cvtsi128_si64(v), n);
                return (char*)buffer;
            }
        }
    }
#endif
    char* const string = read_string_slow(p, q, length, hasNul, after);
    if (string) {
        uint64_t first;
        memcpy(&first, string, sizeof first);
        *head = key_head(first, *length);
    }
    return string;
}

static inline int is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

/* 10 to the powers 0 to 22, all exact in a double, and the doubles nearest
 * to 10 to -1 .. -22: the values pow(10, k) gives for them (a test holds the
 * two together). Other scales call pow. */
static const double positivePowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
static const double negativePowers[23] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                          1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                          1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

static inline double power_of_ten(int64_t power)
{
    if (power >= 0 && power <= 22)
        return positivePowers[power];
    if (power < 0 && power >= -22)
        return negativePowers[-power];
    return pow(10.0, (double)power);
}

enum { EXACT_LIMIT = 900719925474099 }; /* (2^53 - 1 - 9) / 10, rounded down */

/* Past the digits at s, each added to the number: in the integer *m while
 * the double it stands for stays exact (below 2^53), which gives the very
 * value v = v * 10 + digit gives; past that in the double *v. */
static inline const unsigned char* add_digits(const unsigned char* s, const unsigned char* end, uint64_t* m, double* v,
                                              int* inDouble)
{
    if (!*inDouble) {
        uint64_t n = *m;
        for (; s < end && is_digit(*s); ++s) {
            if (n > (uint64_t)EXACT_LIMIT) {
                *v = (double)n;
                *inDouble = 1;
                break;
            }
            n = n * 10u + (uint64_t)(*s - '0');
        }
        *m = n;
        if (!*inDouble)
            return s;
    }
    double d = *v;
    for (; s < end && is_digit(*s); ++s)
        d = d * 10 + (*s - '0');
    *v = d;
    return s;
}

/* At '-' or a digit: past the number with *value set, or null (malformed or
 * not finite). */
static const unsigned char* read_number(const unsigned char* s, const unsigned char* end, double* value)
{
    const int negative = *s == '-';
    if (negative)
        ++s;
    if (s >= end || !is_digit(*s))
        return NULL;
    uint64_t m = 0;
    double v = 0;
    int inDouble = 0;
    if (*s == '0')
        ++s;
    else
        s = add_digits(s, end, &m, &v, &inDouble);
    int64_t fractionDigits = 0;
    if (s < end && *s == '.') {
        ++s;
        if (s >= end || !is_digit(*s))
            return NULL;
        const unsigned char* const first = s;
        s = add_digits(s, end, &m, &v, &inDouble);
        fractionDigits = s - first;
    }
    if (!inDouble)
        v = (double)m;
    int64_t exponent = 0;
    if (s < end && (*s == 'e' || *s == 'E')) {
        ++s;
        int expNegative = 0;
        if (s < end && (*s == '+' || *s == '-'))
            expNegative = *s++ == '-';
        if (s >= end || !is_digit(*s))
            return NULL;
        for (; s < end && is_digit(*s); ++s)
            if (exponent <= EXPONENT_CAP)
                exponent = exponent * 10 + (*s - '0');
        if (expNegative)
            exponent = -exponent;
    }
    const int64_t power = exponent - fractionDigits;
    if (v != 0 && power != 0)
        v *= power_of_ten(power);
    if (negative)
        v = -v;
    if (!isfinite(v))
        return NULL;
    *value = v;
    return s;
}

/* SipHash-1-3 of the key's bytes under the parse's hash key: without the
 * hash key, which the text cannot know, no set of keys can be chosen to fall
 * into a few slots of the table. */
static inline uint64_t rotate_left(uint64_t v, unsigned n)
{
    return (v << n) | (v >> (64u - n));
}

#define SIP_ROUND(v0, v1, v2, v3)  \
    do {                           \
        v0 += v1;                  \
        v1 = rotate_left(v1, 13);  \
        v1 ^= v0;                  \
        v0 = rotate_left(v0, 32);  \
        v2 += v3;                  \
        v3 = rotate_left(v3, 16);  \
        v3 ^= v2;                  \
        v0 += v3;                  \
        v3 = rotate_left(v3, 21);  \
        v3 ^= v0;                  \
        v2 += v1;                  \
        v1 = rotate_left(v1, 17);  \
        v1 ^= v2;                  \
        v2 = rotate_left(v2, 32);  \
    } while (0)

uint64_t json_key_hash(const JsonHashKey* key, const char* text, uint32_t length)
{
    uint64_t v0 = key->k0 ^ 0x736f6d6570736575ull;
    uint64_t v1 = key->k1 ^ 0x646f72616e646f6dull;
    uint64_t v2 = key->k0 ^ 0x6c7967656e657261ull;
    uint64_t v3 = key->k1 ^ 0x7465646279746573ull;
    const uint8_t* s = (const uint8_t*)text;
    uint32_t n = length;
    for (; n >= 8; n -= 8, s += 8) {
        const uint64_t m = load_le64(s);
        v3 ^= m;
        SIP_ROUND(v0, v1, v2, v3);
        v0 ^= m;
    }
    uint64_t last = (uint64_t)(length & 0xFFu) << 56;
    for (uint32_t i = 0; i < n; ++i)
        last |= (uint64_t)s[i] << (8u * i);
    v3 ^= last;
    SIP_ROUND(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xFFu;
    SIP_ROUND(v0, v1, v2, v3);
    SIP_ROUND(v0, v1, v2, v3);
    SIP_ROUND(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

#undef SIP_ROUND

/* A hash key of the parse's own, drawn from the system's random source, or
 * where that fails from the clock and the parse's address. */
static void draw_hash_key(JsonHashKey* key, const void* salt)
{
#if defined(__linux__)
    if (getrandom(key, sizeof *key, GRND_NONBLOCK) == (ssize_t)sizeof *key)
        return;
#endif
    struct timespec now;
    memset(&now, 0, sizeof now);
    timespec_get(&now, TIME_UTC);
    const JsonHashKey mix = {(uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec, (uint64_t)(uintptr_t)salt};
    key->k0 = json_key_hash(&mix, (const char*)&mix, sizeof mix);
    key->k1 = json_key_hash(&mix, (const char*)&mix.k1, sizeof mix.k1);
}

static inline int same_key(const JsonKey* a, const JsonKey* b)
{
    return a->length == b->length && a->head == b->head
           && (a->length <= 8 || memcmp(a->text + 8, b->text + 8, a->length - 8) == 0);
}

/* Open-addressing set of member indices (index + 1; 0 is an empty slot),
 * between a quarter and half full. */
typedef struct KeyTable {
    uint32_t* slots;
    uint64_t mask;
} KeyTable;

/* 1 when key equals one of the first count keys, 0 when not, -1 when out of
 * memory. The table is built once the object outgrows a linear scan. Every
 * earlier key looked at counts as a comparison. */
static int key_seen(JsonParser* p, KeyTable* table, JsonKey* keys, uint64_t count, JsonKey* key)
{
    if (count <= LINEAR_KEYS && !table->slots) {
        p->comparisons += count;
        for (uint64_t i = 0; i < count; ++i)
            if (same_key(&keys[i], key))
                return 1;
        return 0;
    }
    if (!p->hashKeySet) {
        draw_hash_key(&p->hashKey, p);
        p->hashKeySet = 1;
    }
    if (!table->slots) {
        for (uint64_t i = 0; i < count; ++i)
            keys[i].hash = (uint32_t)json_key_hash(&p->hashKey, keys[i].text, keys[i].length);
    }
    if (!table->slots || (count + 1) * 2 > table->mask + 1) {
        uint64_t size = 64;
        while (size < (count + 1) * 4)
            size *= 2;
        uint32_t* slots = calloc((size_t)size, sizeof *slots);
        if (!slots)
            return -1;
        free(table->slots);
        table->slots = slots;
        table->mask = size - 1;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t h = keys[i].hash & table->mask;
            while (slots[h]) {
                ++p->comparisons;
                h = (h + 1) & table->mask;
            }
            slots[h] = (uint32_t)(i + 1);
        }
    }
    key->hash = (uint32_t)json_key_hash(&p->hashKey, key->text, key->length);
    uint64_t h = key->hash & table->mask;
    while (table->slots[h]) {
        ++p->comparisons;
        const JsonKey* k = &keys[table->slots[h] - 1];
        if (k->hash == key->hash && same_key(k, key))
            return 1;
        h = (h + 1) & table->mask;
    }
    /* The caller stores the key as member count next. */
    table->slots[h] = (uint32_t)(count + 1);
    return 0;
}

/* Doubles a stack: *itemsAt (a pointer to its elements of itemSize bytes)
 * and *capacity; 0 when out of memory, the stack then left as it was. The
 * first room of each stack lies in json_parse's frame. */
static int stack_grow(void* itemsAt, size_t* capacity, int* onHeap, size_t itemSize)
{
    if (*capacity > SIZE_MAX / 2u / itemSize)
        return 0;
    void* items;
    memcpy(&items, itemsAt, sizeof items);
    void* grown;
    if (*onHeap) {
        grown = realloc(items, *capacity * 2u * itemSize);
    } else {
        grown = malloc(*capacity * 2u * itemSize);
        if (grown)
            memcpy(grown, items, *capacity * itemSize);
    }
    if (!grown)
        return 0;
    memcpy(itemsAt, &grown, sizeof grown);
    *capacity *= 2u;
    *onHeap = 1;
    return 1;
}

static inline void node_from(JsonNode* node, const JsonValue* v)
{
    const JsonKind kind = v->kind;
    JsonNode* const children = kind >= JSON_ARRAY ? v->as.children : NULL;
    *node = (JsonNode){kind,
                       kind == JSON_NUMBER ? v->as.number : 0,
                       kind == JSON_STRING ? v->as.string : NULL,
                       v->count,
                       children,
                       kind == JSON_OBJECT && children ? (char**)(children + v->count) : NULL};
}

/* A container being read: where its elements start on the stack of values
 * and, for an object, its keys on theirs, with the table of its keys once it
 * has many. */
typedef struct JsonFrame {
    size_t base;
    size_t keyBase;
    KeyTable table;
    int object;
} JsonFrame;

/* The value at s and everything in it, read into *root, or 0 with the error
 * set. One loop with a stack of the open containers: a value is read into
 * dst (the root or the stack's slot of an element); after it, the innermost
 * open container decides what comes next. */
static int parse_text(JsonParser* p, const unsigned char* s, JsonValue* root)
{
    const unsigned char* const text = p->text;
    const unsigned char* const end = text + p->length;
    JsonFrame frames[JSON_MAX_DEPTH];
    unsigned depth = 0;
    size_t top = 0;
    size_t keyTop = 0;
    JsonValue* dst = root;
    const char* fault = NULL;
    const unsigned char* faultAt = s;

value:
    s = skip_space(s, end);
    if (s >= end) {
        fault = "value expected";
        faultAt = s;
        goto failed;
    }
    switch (*s) {
    case '"': {
        uint64_t length = 0;
        int hasNul = 0;
        uint64_t head = 0;
        char* string = read_string(p, s, end, &length, &hasNul, &s, &head);
        if (!string)
            goto failed;
        dst->kind = JSON_STRING;
        dst->count = (uint32_t)length;
        dst->as.string = string;
        goto after;
    }
    case '[':
    case '{': {
        if (depth >= JSON_MAX_DEPTH) {
            fault = "nested too deep";
            faultAt = s;
            goto failed;
        }
        const int object = *s == '{';
        s = skip_space(s + 1, end);
        if (s < end && *s == (object ? '}' : ']')) {
            ++s;
            dst->kind = object ? JSON_OBJECT : JSON_ARRAY;
            dst->count = 0;
            dst->as.children = NULL;
            goto after;
        }
        frames[depth].base = top;
        frames[depth].keyBase = keyTop;
        frames[depth].table.slots = NULL;
        frames[depth].table.mask = 0;
        frames[depth].object = object;
        ++depth;
        goto next;
    }
    case 't':
    case 'f':
    case 'n': {
        static const struct {
            const char* text;
            size_t length;
            JsonKind kind;
        } words[3] = {{"true", 4, JSON_TRUE}, {"false", 5, JSON_FALSE}, {"null", 4, JSON_NULL}};
        const unsigned w = *s == 't' ? 0u : *s == 'f' ? 1u : 2u;
        if ((size_t)(end - s) >= words[w].length && memcmp(s, words[w].text, words[w].length) == 0) {
            s += words[w].length;
            dst->kind = words[w].kind;
            dst->count = 0;
            dst->as.children = NULL;
            goto after;
        }
        break;
    }
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
        double v = 0;
        const unsigned char* const next = read_number(s, end, &v);
        if (!next) {
            fault = "bad number";
            faultAt = s;
            goto failed;
        }
        s = next;
        dst->kind = JSON_NUMBER;
        dst->count = 0;
        dst->as.number = v;
        goto after;
    }
    default:
        break;
    }
    json_set_error(p, (uint64_t)(s - text), "unexpected character '%c'", *s);
    goto failed;

after:
    if (depth == 0) {
        p->pos = (uint64_t)(s - text);
        return 1;
    }
    {
        JsonFrame* const f = &frames[depth - 1];
        if (s < end && *s <= ' ')
            s = skip_space(s, end);
        if (s < end && *s == ',') {
            ++s;
            goto next;
        }
        if (s >= end || *s != (f->object ? '}' : ']')) {
            fault = f->object ? "',' or '}' expected" : "',' or ']' expected";
            faultAt = s;
            goto failed;
        }
        ++s;
        const size_t base = f->base;
        const size_t count = top - base;
        JsonNode* const children =
            arena_take(p, count * (sizeof(JsonNode) + (f->object ? sizeof(char*) : 0u)), s);
        if (!children) {
            fault = "out of memory";
            faultAt = s;
            goto failed;
        }
        const JsonValue* const elements = p->values + base;
        for (size_t i = 0; i < count; ++i)
            node_from(&children[i], &elements[i]);
        if (f->object) {
            char** const keys = (char**)(children + count);
            const JsonKey* const pending = p->keys + f->keyBase;
            for (size_t i = 0; i < count; ++i)
                keys[i] = (char*)pending[i].text;
            keyTop = f->keyBase;
        }
        free(f->table.slots);
        const JsonKind kind = f->object ? JSON_OBJECT : JSON_ARRAY;
        --depth;
        top = base;
        dst = depth ? &p->values[base - 1] : root;
        dst->kind = kind;
        dst->count = (uint32_t)count;
        dst->as.children = children;
        goto after;
    }

next:
    /* An element starts: room for it on the stack, then its key in an
     * object. */
    if (top == p->valueCapacity && !stack_grow(&p->values, &p->valueCapacity, &p->valuesOnHeap, sizeof *p->values)) {
        fault = "out of memory";
        faultAt = s;
        goto failed;
    }
    if (!frames[depth - 1].object) {
        dst = &p->values[top++];
        goto value;
    }
    if (keyTop == p->keyCapacity && !stack_grow(&p->keys, &p->keyCapacity, &p->keysOnHeap, sizeof *p->keys)) {
        fault = "out of memory";
        faultAt = s;
        goto failed;
    }
    s = skip_space(s, end);
    if (s >= end || *s != '"') {
        fault = "object key expected";
        faultAt = s;
        goto failed;
    }
    {
        JsonFrame* const f = &frames[depth - 1];
        uint64_t length = 0;
        int hasNul = 0;
        JsonKey* const key = &p->keys[keyTop];
        key->text = read_string(p, s, end, &length, &hasNul, &s, &key->head);
        if (!key->text)
            goto failed;
        if (hasNul) {
            fault = "NUL in an object key";
            faultAt = s;
            goto failed;
        }
        key->length = (uint32_t)length;
        const int seen = key_seen(p, &f->table, p->keys + f->keyBase, keyTop - f->keyBase, key);
        if (seen != 0) {
            if (seen > 0)
                json_set_error(p, (uint64_t)(s - text), "duplicate key \"%.40s\"", key->text);
            else
                json_set_error(p, (uint64_t)(s - text), "out of memory");
            goto failed;
        }
        ++keyTop;
    }
    s = skip_space(s, end);
    if (s >= end || *s != ':') {
        fault = "':' expected";
        faultAt = s;
        goto failed;
    }
    ++s;
    dst = &p->values[top++];
    goto value;

failed:
    if (fault)
        json_set_error(p, (uint64_t)(faultAt - text), "%s", fault);
    while (depth > 0)
        free(frames[--depth].table.slots);
    return 0;
}

void json_free(JsonNode* root)
{
    if (!root)
        return;
    JsonTree* tree = (JsonTree*)root;
    for (JsonBlock* b = tree->blocks; b;) {
        JsonBlock* next = b->next;
        free(b);
        b = next;
    }
}

JsonNode* json_parse_keyed(const char* text, uint64_t length, char* message, uint64_t messageSize,
                           const JsonHashKey* hashKey, uint64_t* comparisons)
{
    JsonParser p;
    memset(&p, 0, sizeof p);
    p.text = (const unsigned char*)text;
    p.length = length;
    p.message = message;
    p.messageSize = messageSize;
    if (hashKey) {
        p.hashKey = *hashKey;
        p.hashKeySet = 1;
    }
    if (message && messageSize)
        message[0] = 0;
    if (!text || length > JSON_MAX_TEXT) {
        p.text = (const unsigned char*)"";
        p.length = 0;
        json_set_error(&p, 0, "text missing or too large");
        return NULL;
    }
    if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        p.pos = 3;

    size_t first = (size_t)length * TREE_PER_TEXT + STRING_SLACK + 1;
    if (first < SMALLEST_BLOCK)
        first = SMALLEST_BLOCK;
    if (first > LARGEST_BLOCK)
        first = LARGEST_BLOCK;
    JsonBlock* block = block_new(&p, sizeof(JsonTree) + first);
    if (!block) {
        json_set_error(&p, p.pos, "out of memory");
        return NULL;
    }
    p.tree = (JsonTree*)block->data;
    memset(p.tree, 0, sizeof *p.tree);
    p.tree->blocks = block;
    p.at = block->data + sizeof(JsonTree);
    p.limit = p.at + first;
    p.blockRoom = first;
    p.firstRoom = first;

    JsonValue localValues[LOCAL_STACK];
    JsonKey localKeys[LOCAL_STACK];
    p.values = localValues;
    p.valueCapacity = LOCAL_STACK;
    p.keys = localKeys;
    p.keyCapacity = LOCAL_STACK;

    JsonValue root = {JSON_NULL, 0, {0}};
    if (parse_text(&p, p.text + p.pos, &root)) {
        const unsigned char* rest = skip_space(p.text + p.pos, p.text + p.length);
        if (rest < p.text + p.length)
            json_set_error(&p, (uint64_t)(rest - p.text), "text after the value");
    }
    if (p.valuesOnHeap)
        free(p.values);
    if (p.keysOnHeap)
        free(p.keys);
    if (comparisons)
        *comparisons += p.comparisons;
    if (p.failed) {
        json_free(&p.tree->root);
        return NULL;
    }
    node_from(&p.tree->root, &root);
    return &p.tree->root;
}

JsonNode* json_parse(const char* text, uint64_t length, char* message, uint64_t messageSize)
{
    return json_parse_keyed(text, length, message, messageSize, NULL, NULL);
}

const JsonNode* json_get(const JsonNode* node, const char* key)
{
    if (!node || node->kind != JSON_OBJECT || !key)
        return NULL;
    for (uint64_t i = 0; i < node->count; ++i)
        if (strcmp(node->keys[i], key) == 0)
            return &node->children[i];
    return NULL;
}

const JsonNode* json_at(const JsonNode* node, uint64_t index)
{
    if (!node || node->kind != JSON_ARRAY || index >= node->count)
        return NULL;
    return &node->children[index];
}

uint64_t json_count(const JsonNode* node)
{
    if (!node || (node->kind != JSON_ARRAY && node->kind != JSON_OBJECT))
        return 0;
    return node->count;
}

const char* json_string(const JsonNode* node, const char* fallback)
{
    return node && node->kind == JSON_STRING ? node->string : fallback;
}

int json_bool(const JsonNode* node, uint32_t* out)
{
    if (!node || (node->kind != JSON_TRUE && node->kind != JSON_FALSE))
        return 0;
    *out = node->kind == JSON_TRUE;
    return 1;
}

int json_u32(const JsonNode* node, uint32_t* out)
{
    if (!node)
        return 0;
    if (node->kind == JSON_NUMBER) {
        const double v = node->number;
        if (!(v >= 0 && v <= 4294967295.0) || floor(v) != v)
            return 0;
        *out = (uint32_t)v;
        return 1;
    }
    if (node->kind != JSON_STRING)
        return 0;
    const unsigned char* s = (const unsigned char*)node->string;
    const uint64_t n = node->count;
    uint64_t v = 0;
    if (n >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        if (n < 3 || n > 10)
            return 0;
        for (uint64_t i = 2; i < n; ++i) {
            const int h = hex_value(s[i]);
            if (h < 0)
                return 0;
            v = v * 16 + (uint64_t)h;
        }
    } else {
        if (n < 1 || n > 12)
            return 0;
        for (uint64_t i = 0; i < n; ++i) {
            if (!is_digit(s[i]))
                return 0;
            v = v * 10 + (uint64_t)(s[i] - '0');
        }
        if (v > 4294967295ull)
            return 0;
    }
    *out = (uint32_t)v;
    return 1;
}
