#include "mods/runtime/json.h"

#include "mods/runtime/message.h"

#include <math.h>
#include <stddef.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sched.h>
#include <stdatomic.h>
#include <sys/mman.h>
#endif

/* Keys of an object are compared one by one while the object is small; past
 * this many members they go into a hash table, so that a mod.json of one huge
 * object costs linear time instead of quadratic. */
#define LINEAR_KEYS 16u
/* Longest formatted message before the "line %u: " frame. */
#define MESSAGE_MAX 160u
#define EXPONENT_CAP 99999

/* The tree lives in a few large blocks sized from the text: the first one
 * holds the root and about what a text of this size needs (a tree takes four
 * to six times the bytes of its text), so a parse makes one allocation, a
 * few more only when the text is made of unusually small values. Large
 * blocks are mapped on their own with huge pages where the system offers
 * them, and kept for the next parse when released (see kept below), so that
 * the time of a parse does not depend on what the heap went through before
 * (fresh memory costs the kernel a fault and a cleared page per 4 KiB). */
#define TREE_PER_TEXT 6u
#define SMALLEST_BLOCK 4096u
/* Smaller blocks come from the heap, which keeps them warm from one parse
 * to the next; larger ones from the heap would be handed back to the system
 * and fresh again by the next parse. */
#define MAPPED_BLOCK (1024u * 1024u)
#define MAPPED_STACK (64u * 1024u)
/* The string decoder stores 16 bytes at a time: room it may use past the end
 * of what it keeps. */
#define STRING_SLACK 16u
/* Elements gathered in the parser's own frame before the stack moves to the
 * heap; enough for every mod.json seen in practice. */
#define LOCAL_STACK 128u

typedef struct JsonBlock {
    struct JsonBlock* next;
    size_t size; /* the whole block, this header included */
    int mapped;
    _Alignas(16) unsigned char data[];
} JsonBlock;

/* What json_parse hands out: the root comes first, so the root pointer is
 * the record's address and json_free finds the blocks from it. The record
 * itself lies at the start of the first block. */
typedef struct JsonTree {
    JsonNode root;
    JsonBlock* blocks;
} JsonTree;

/* The state of one json_parse call. The elements of the containers being
 * read are gathered on one stack (values and, for objects, keys, their
 * lengths and their first eight bytes at the same index) and copied into
 * the tree, at their final size, when the container closes. */
typedef struct JsonParser {
    const unsigned char* text;
    uint64_t length;
    uint64_t pos;
    char* message;
    uint64_t messageSize;
    int failed;
    JsonTree* tree;
    unsigned char* at;    /* free room of the current block */
    unsigned char* limit;
    size_t taken; /* room of the tree's blocks so far */
    JsonNode* stack;
    char** stackKeys;
    uint32_t* stackKeyLengths;
    uint64_t* stackKeyHeads;
    size_t stackCapacity;
    size_t stackBytes;
    int stackMapped;
} JsonParser;

#if defined(__linux__) && defined(MADV_HUGEPAGE)
/* Mapped blocks that released trees and stacks leave for the next parse, so
 * that it writes into pages the kernel has already handed out instead of
 * paying for fresh cleared ones: at most KEPT_BLOCKS of them and KEPT_BYTES
 * in all, what the largest text needs, so a process never holds more than
 * one large tree's worth. They are marked MADV_FREE: the kernel may take
 * their pages back under memory pressure (a later write then faults in a
 * fresh page as usual), and pages it leaves cost nothing when written again
 * (the marking costs about 3 % of a 16 MiB parse). A lock of one flag guards
 * the table; it is held for a scan of a few entries only, never across a
 * system call. */
#define KEPT_BLOCKS 4u
#define KEPT_BYTES ((size_t)JSON_MAX_TEXT * TREE_PER_TEXT + (size_t)16u * 1024u * 1024u)

static struct {
    void* at[KEPT_BLOCKS];
    size_t size[KEPT_BLOCKS];
    size_t bytes;
} kept;
static atomic_flag keptLock = ATOMIC_FLAG_INIT;

static void kept_lock(void)
{
    while (atomic_flag_test_and_set_explicit(&keptLock, memory_order_acquire))
        sched_yield();
}

static void kept_unlock(void)
{
    atomic_flag_clear_explicit(&keptLock, memory_order_release);
}

/* The smallest kept block of at least size bytes, taken out of the table,
 * with its own size in *got; or null. */
static void* kept_take(size_t size, size_t* got)
{
    void* at = NULL;
    kept_lock();
    unsigned best = KEPT_BLOCKS;
    for (unsigned i = 0; i < KEPT_BLOCKS; ++i)
        if (kept.at[i] && kept.size[i] >= size && (best == KEPT_BLOCKS || kept.size[i] < kept.size[best]))
            best = i;
    if (best < KEPT_BLOCKS) {
        at = kept.at[best];
        *got = kept.size[best];
        kept.at[best] = NULL;
        kept.bytes -= kept.size[best];
    }
    kept_unlock();
    return at;
}

/* Keeps a released block, making room by dropping smaller kept ones when
 * the table is full; a block smaller than all it would have to displace is
 * unmapped instead. */
static void kept_put(void* at, size_t size)
{
    void* drop[KEPT_BLOCKS + 1];
    size_t dropSize[KEPT_BLOCKS + 1];
    unsigned drops = 0;
    kept_lock();
    for (;;) {
        unsigned empty = KEPT_BLOCKS, smallest = KEPT_BLOCKS;
        for (unsigned i = 0; i < KEPT_BLOCKS; ++i) {
            if (!kept.at[i])
                empty = i;
            else if (smallest == KEPT_BLOCKS || kept.size[i] < kept.size[smallest])
                smallest = i;
        }
        if (empty < KEPT_BLOCKS && kept.bytes + size <= KEPT_BYTES) {
            kept.at[empty] = at;
            kept.size[empty] = size;
            kept.bytes += size;
            break;
        }
        if (smallest == KEPT_BLOCKS || kept.size[smallest] > size) {
            drop[drops] = at;
            dropSize[drops++] = size;
            break;
        }
        drop[drops] = kept.at[smallest];
        dropSize[drops++] = kept.size[smallest];
        kept.bytes -= kept.size[smallest];
        kept.at[smallest] = NULL;
    }
    kept_unlock();
    for (unsigned i = 0; i < drops; ++i)
        munmap(drop[i], dropSize[i]);
}
#endif

/* At least size bytes, zero or not, mapped on their own from mapFrom bytes
 * up (a kept block when one is large enough); *got receives the size the
 * block really has and mapped tells json_release how to give it back.
 * Mapping is an optimisation only: where it is missing or refused, the heap
 * serves. */
static void* json_reserve(size_t size, size_t mapFrom, int* mapped, size_t* got)
{
    *mapped = 0;
    *got = size;
    (void)mapFrom;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size >= mapFrom) {
        /* Sizes in steps of an eighth of their power of two, so that texts
         * of about the same size share their kept blocks. */
        size_t step = 64u * 1024u;
        while (step * 16u <= size)
            step *= 2u;
        size = (size + step - 1u) & ~(step - 1u);
        *got = size;
        void* at = kept_take(size, got);
        if (at) {
            *mapped = 1;
            return at;
        }
        at = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at != MAP_FAILED) {
            madvise(at, size, MADV_HUGEPAGE);
            *mapped = 1;
            return at;
        }
    }
#endif
    return malloc(size);
}

/* Gives a block back; a mapped one is kept for the next parse when keep is
 * set and it is not larger than all that may be kept. */
static void json_release(void* at, size_t size, int mapped, int keep)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (mapped) {
        if (keep && size <= KEPT_BYTES) {
#if defined(MADV_FREE)
            madvise(at, size, MADV_FREE);
#endif
            kept_put(at, size);
        } else {
            munmap(at, size);
        }
        return;
    }
#endif
    (void)size;
    (void)mapped;
    (void)keep;
    free(at);
}

static JsonBlock* block_new(size_t dataSize)
{
    int mapped = 0;
    size_t size = offsetof(JsonBlock, data) + dataSize;
    JsonBlock* b = json_reserve(size, MAPPED_BLOCK, &mapped, &size);
    if (!b)
        return NULL;
    b->next = NULL;
    b->size = size;
    b->mapped = mapped;
    return b;
}

/* Room for data in b: what was asked for, or more when a kept block served. */
static size_t block_room(const JsonBlock* b)
{
    return b->size - offsetof(JsonBlock, data);
}

/* Makes the current block one with at least need bytes of room; at is how
 * far the text has been read. The new block is sized on what the tree took
 * so far for that much text, a quarter more, for the rest of the text: a
 * tree denser than the first block allowed for ends in one or two more
 * blocks, not a chain of doublings that could leave most of the last one
 * unused. */
static int arena_grow(JsonParser* p, size_t need, const unsigned char* at)
{
    const double done = (double)(at - p->text) + 1.0;
    const double rest = (double)(p->length - (uint64_t)(at - p->text));
    const double estimate = (double)p->taken / done * rest * 1.25;
    size_t size = estimate >= (double)((size_t)1 << 30) ? (size_t)1 << 30 : (size_t)estimate;
    if (size < SMALLEST_BLOCK)
        size = SMALLEST_BLOCK;
    if (size < need + 16u)
        size = need + 16u;
    JsonBlock* b = block_new(size);
    if (!b)
        return 0;
    b->next = p->tree->blocks;
    p->tree->blocks = b;
    p->at = b->data;
    p->limit = b->data + block_room(b);
    p->taken += block_room(b);
    return 1;
}

/* size bytes aligned for a JsonNode or a pointer, or null; at as for
 * arena_grow. */
static inline void* arena_take(JsonParser* p, size_t size, const unsigned char* at)
{
    unsigned char* room = (unsigned char*)(((uintptr_t)p->at + 7u) & ~(uintptr_t)7u);
    if (room > p->limit || (size_t)(p->limit - room) < size) {
        if (!arena_grow(p, size, at))
            return NULL;
        room = p->at;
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
    size_t room = (size_t)(p->limit - p->at);
    if (room < rest + STRING_SLACK + 1) {
        const unsigned char* close = NULL;
        if (!string_closes(q + 1, p->text + p->length, &close)) {
            json_set_error(p, quote, "unterminated string");
            return NULL;
        }
        const size_t raw = (size_t)(close - (q + 1));
        if (room < raw + STRING_SLACK + 1 && !arena_grow(p, raw + STRING_SLACK + 1, q)) {
            json_set_error(p, quote, "out of memory");
            return NULL;
        }
    }
    unsigned char* const buffer = p->at;
    const unsigned char* close = NULL;
    *hasNul = 0;
    unsigned char* const end = decode_string(p, quote, buffer, &close, hasNul);
    if (!end)
        return NULL;
    *end = 0;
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

static uint64_t hash_key(const char* key, uint32_t length)
{
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < length; ++i)
        h = (h ^ (unsigned char)key[i]) * 1099511628211ull;
    return h ^ (h >> 29);
}

static inline int same_key(const char* a, uint32_t aLength, uint64_t aHead, const char* b, uint32_t bLength,
                           uint64_t bHead)
{
    return aLength == bLength && aHead == bHead && (aLength <= 8 || memcmp(a + 8, b + 8, aLength - 8) == 0);
}

/* Open-addressing set of member indices (index + 1; 0 is an empty slot). */
typedef struct KeyTable {
    uint32_t* slots;
    uint64_t mask;
} KeyTable;

/* 1 when key equals one of the first count keys, 0 when not, -1 when out of
 * memory. The table is built once the object outgrows a linear scan. */
static int key_seen(KeyTable* table, char** keys, const uint32_t* lengths, const uint64_t* heads, uint64_t count,
                    const char* key, uint32_t length, uint64_t head)
{
    if (count <= LINEAR_KEYS && !table->slots) {
        for (uint64_t i = 0; i < count; ++i)
            if (same_key(keys[i], lengths[i], heads[i], key, length, head))
                return 1;
        return 0;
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
            uint64_t h = hash_key(keys[i], lengths[i]) & table->mask;
            while (slots[h])
                h = (h + 1) & table->mask;
            slots[h] = (uint32_t)(i + 1);
        }
    }
    uint64_t h = hash_key(key, length) & table->mask;
    while (table->slots[h]) {
        const uint32_t k = table->slots[h] - 1;
        if (same_key(keys[k], lengths[k], heads[k], key, length, head))
            return 1;
        h = (h + 1) & table->mask;
    }
    /* The caller stores the key as member count next. */
    table->slots[h] = (uint32_t)(count + 1);
    return 0;
}

#define STACK_ENTRY (sizeof(JsonNode) + sizeof(char*) + sizeof(uint64_t) + sizeof(uint32_t))

static void stack_release(JsonParser* p, int keep)
{
    if (p->stackBytes)
        json_release(p->stack, p->stackBytes, p->stackMapped, keep);
}

/* Room for one more element on the stack; 0 when out of memory. The first
 * LOCAL_STACK elements live in json_parse's frame; a kept block, when one
 * serves, gives all its room at once. Blocks the stack outgrows during a
 * parse are not kept: the one it ends with is, and serves the next parse. */
static int stack_grow(JsonParser* p, size_t top)
{
    int mapped = 0;
    size_t got = 0;
    unsigned char* block = json_reserve(p->stackCapacity * 2 * STACK_ENTRY, MAPPED_STACK, &mapped, &got);
    if (!block)
        return 0;
    const size_t grown = got / STACK_ENTRY;
    JsonNode* nodes = (JsonNode*)block;
    uint64_t* heads = (uint64_t*)(block + grown * sizeof(JsonNode));
    char** keys = (char**)(block + grown * (sizeof(JsonNode) + sizeof(uint64_t)));
    uint32_t* lengths = (uint32_t*)(block + grown * (sizeof(JsonNode) + sizeof(uint64_t) + sizeof(char*)));
    memcpy(nodes, p->stack, top * sizeof *nodes);
    memcpy(heads, p->stackKeyHeads, top * sizeof *heads);
    memcpy(keys, p->stackKeys, top * sizeof *keys);
    memcpy(lengths, p->stackKeyLengths, top * sizeof *lengths);
    stack_release(p, 0);
    p->stack = nodes;
    p->stackKeyHeads = heads;
    p->stackKeys = keys;
    p->stackKeyLengths = lengths;
    p->stackCapacity = grown;
    p->stackBytes = got;
    p->stackMapped = mapped;
    return 1;
}

/* A container being read: where its elements start on the stack, and for
 * an object the table of its keys once it has many. */
typedef struct JsonFrame {
    size_t base;
    KeyTable table;
    int object;
} JsonFrame;

/* The value at s and everything in it, read into the root, or 0 with the
 * error set. One loop with a stack of the open containers: a value is read
 * into dst (the root or the stack's slot of an element); after it, the
 * innermost open container decides what comes next. */
static int parse_text(JsonParser* p, const unsigned char* s)
{
    const unsigned char* const text = p->text;
    const unsigned char* const end = text + p->length;
    JsonFrame frames[JSON_MAX_DEPTH];
    unsigned depth = 0;
    size_t top = 0;
    JsonNode* dst = &p->tree->root;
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
        *dst = (JsonNode){JSON_STRING, 0, string, length, NULL, NULL};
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
            *dst = (JsonNode){object ? JSON_OBJECT : JSON_ARRAY, 0, NULL, 0, NULL, NULL};
            goto after;
        }
        frames[depth].base = top;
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
            *dst = (JsonNode){words[w].kind, 0, NULL, 0, NULL, NULL};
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
        *dst = (JsonNode){JSON_NUMBER, v, NULL, 0, NULL, NULL};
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
        JsonNode* children = arena_take(p, count * sizeof *children, s);
        char** keys = children && f->object ? arena_take(p, count * sizeof *keys, s) : NULL;
        if (!children || (f->object && !keys)) {
            fault = "out of memory";
            faultAt = s;
            goto failed;
        }
        memcpy(children, p->stack + base, count * sizeof *children);
        if (f->object)
            memcpy(keys, p->stackKeys + base, count * sizeof *keys);
        free(f->table.slots);
        const JsonKind kind = f->object ? JSON_OBJECT : JSON_ARRAY;
        --depth;
        top = base;
        dst = depth ? &p->stack[base - 1] : &p->tree->root;
        *dst = (JsonNode){kind, 0, NULL, count, children, keys};
        goto after;
    }

next:
    /* An element starts: room for it on the stack, then its key in an
     * object. */
    if (top == p->stackCapacity && !stack_grow(p, top)) {
        fault = "out of memory";
        faultAt = s;
        goto failed;
    }
    if (!frames[depth - 1].object) {
        dst = &p->stack[top++];
        goto value;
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
        uint64_t head = 0;
        char* const key = read_string(p, s, end, &length, &hasNul, &s, &head);
        if (!key)
            goto failed;
        if (hasNul) {
            fault = "NUL in an object key";
            faultAt = s;
            goto failed;
        }
        const int seen = key_seen(&f->table, p->stackKeys + f->base, p->stackKeyLengths + f->base,
                                  p->stackKeyHeads + f->base, top - f->base, key, (uint32_t)length, head);
        if (seen != 0) {
            if (seen > 0)
                json_set_error(p, (uint64_t)(s - text), "duplicate key \"%.40s\"", key);
            else
                json_set_error(p, (uint64_t)(s - text), "out of memory");
            goto failed;
        }
        p->stackKeys[top] = key;
        p->stackKeyLengths[top] = (uint32_t)length;
        p->stackKeyHeads[top] = head;
    }
    s = skip_space(s, end);
    if (s >= end || *s != ':') {
        fault = "':' expected";
        faultAt = s;
        goto failed;
    }
    ++s;
    dst = &p->stack[top++];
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
        json_release(b, b->size, b->mapped, 1);
        b = next;
    }
}

JsonNode* json_parse(const char* text, uint64_t length, char* message, uint64_t messageSize)
{
    JsonParser p;
    memset(&p, 0, sizeof p);
    p.text = (const unsigned char*)text;
    p.length = length;
    p.message = message;
    p.messageSize = messageSize;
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
    JsonBlock* block = block_new(sizeof(JsonTree) + first);
    if (!block) {
        json_set_error(&p, p.pos, "out of memory");
        return NULL;
    }
    p.tree = (JsonTree*)block->data;
    memset(p.tree, 0, sizeof *p.tree);
    p.tree->blocks = block;
    p.at = block->data + sizeof(JsonTree);
    p.limit = block->data + block_room(block);
    p.taken = block_room(block);

    JsonNode localNodes[LOCAL_STACK];
    char* localKeys[LOCAL_STACK];
    uint32_t localLengths[LOCAL_STACK];
    uint64_t localHeads[LOCAL_STACK];
    p.stack = localNodes;
    p.stackKeys = localKeys;
    p.stackKeyLengths = localLengths;
    p.stackKeyHeads = localHeads;
    p.stackCapacity = LOCAL_STACK;

    if (parse_text(&p, p.text + p.pos)) {
        const unsigned char* rest = skip_space(p.text + p.pos, p.text + p.length);
        if (rest < p.text + p.length)
            json_set_error(&p, (uint64_t)(rest - p.text), "text after the value");
    }
    stack_release(&p, 1);
    if (p.failed) {
        json_free(&p.tree->root);
        return NULL;
    }
    return &p.tree->root;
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
