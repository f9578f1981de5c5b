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
 * to five times the bytes of its text), so a parse makes one allocation, a
 * few more only when the text is made of unusually small values. Large
 * blocks are mapped on their own with huge pages where the system offers
 * them, so that the time of a parse does not depend on what the heap went
 * through before (returned memory costs one fault per 4 KiB page). */
#define TREE_PER_TEXT 5u
#define SMALLEST_BLOCK 4096u
/* Smaller tree blocks come from the heap, which keeps them warm from one
 * parse to the next; the stack, grown by doubling, is mapped sooner. */
#define MAPPED_BLOCK (32u * 1024u * 1024u)
#define MAPPED_STACK (2u * 1024u * 1024u)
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
 * read are gathered on one stack (values and, for objects, keys and their
 * lengths at the same index) and copied into the tree, at their final size,
 * when the container closes. */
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
    size_t nextBlock;
    JsonNode* stack;
    char** stackKeys;
    uint32_t* stackKeyLengths;
    size_t stackTop;
    size_t stackCapacity;
    int stackMapped;
} JsonParser;

/* size bytes, zero or not, mapped on their own from mapFrom bytes up;
 * mapped tells json_release how to give them back. Mapping is an
 * optimisation only: where it is missing or refused, the heap serves. */
static void* json_reserve(size_t size, size_t mapFrom, int* mapped)
{
    *mapped = 0;
    (void)mapFrom;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size >= mapFrom) {
        void* at = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at != MAP_FAILED) {
            madvise(at, size, MADV_HUGEPAGE);
            *mapped = 1;
            return at;
        }
    }
#endif
    return malloc(size);
}

static void json_release(void* at, size_t size, int mapped)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (mapped) {
        munmap(at, size);
        return;
    }
#endif
    (void)size;
    (void)mapped;
    free(at);
}

static JsonBlock* block_new(size_t dataSize)
{
    int mapped = 0;
    const size_t size = offsetof(JsonBlock, data) + dataSize;
    JsonBlock* b = json_reserve(size, MAPPED_BLOCK, &mapped);
    if (!b)
        return NULL;
    b->next = NULL;
    b->size = size;
    b->mapped = mapped;
    return b;
}

/* Makes the current block one with at least need bytes of room. */
static int arena_grow(JsonParser* p, size_t need)
{
    size_t size = p->nextBlock;
    if (size < need + 16u)
        size = need + 16u;
    JsonBlock* b = block_new(size);
    if (!b)
        return 0;
    b->next = p->tree->blocks;
    p->tree->blocks = b;
    p->at = b->data;
    p->limit = b->data + size;
    if (p->nextBlock < ((size_t)1 << 30))
        p->nextBlock *= 2;
    return 1;
}

/* size bytes aligned for a JsonNode or a pointer, or null. */
static inline void* arena_take(JsonParser* p, size_t size)
{
    unsigned char* at = (unsigned char*)(((uintptr_t)p->at + 7u) & ~(uintptr_t)7u);
    if (at > p->limit || (size_t)(p->limit - at) < size) {
        if (!arena_grow(p, size))
            return NULL;
        at = p->at;
    }
    p->at = at + size;
    return at;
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

static inline void skip_space(JsonParser* p)
{
    const unsigned char* t = p->text;
    uint64_t i = p->pos;
    const uint64_t n = p->length;
    while (i < n) {
        const unsigned char c = t[i];
        if (c > ' ' || (c != ' ' && c != '\t' && c != '\n' && c != '\r'))
            break;
        ++i;
    }
    p->pos = i;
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

/* At the opening quote: a NUL-terminated copy in the tree and its length, or
 * null with the error set. *hasNul tells whether it holds a NUL byte. */
static char* json_parse_string(JsonParser* p, uint64_t* length, int* hasNul)
{
    const uint64_t quote = p->pos;
    /* The decoded text is never longer than the raw one, and the raw one no
     * longer than the rest of the text: when that fits in the block, no
     * separate scan for the closing quote is needed. */
    const uint64_t rest = p->length - quote - 1;
    size_t room = (size_t)(p->limit - p->at);
    if (room < rest + STRING_SLACK + 1) {
        const unsigned char* close = NULL;
        if (!string_closes(p->text + quote + 1, p->text + p->length, &close)) {
            json_set_error(p, quote, "unterminated string");
            return NULL;
        }
        const size_t raw = (size_t)(close - (p->text + quote + 1));
        if (room < raw + STRING_SLACK + 1 && !arena_grow(p, raw + STRING_SLACK + 1)) {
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
    p->pos = (uint64_t)(close - p->text) + 1;
    return (char*)buffer;
}

static int is_digit(unsigned char c)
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

/* At '-' or a digit: 1 with *value set, or 0 (malformed or not finite).
 * Digits are gathered in an integer while the double they stand for stays
 * exact (below 2^53), which gives the very value v = v * 10 + digit gives;
 * past that the double takes over. */
static int json_parse_number(JsonParser* p, double* value)
{
    const unsigned char* t = p->text;
    uint64_t i = p->pos;
    const uint64_t n = p->length;
    const int negative = t[i] == '-';
    if (negative)
        ++i;
    if (i >= n || !is_digit(t[i]))
        return 0;
    enum { EXACT_LIMIT = 900719925474099 }; /* (2^53 - 1 - 9) / 10, rounded down */
    uint64_t m = 0;
    double v = 0;
    int inDouble = 0;
#define ADD_DIGIT(d)                                                   \
    do {                                                               \
        if (!inDouble && m <= (uint64_t)EXACT_LIMIT) {                 \
            m = m * 10u + (uint64_t)(d);                               \
        } else {                                                       \
            if (!inDouble) {                                           \
                v = (double)m;                                         \
                inDouble = 1;                                          \
            }                                                          \
            v = v * 10 + (d);                                          \
        }                                                              \
    } while (0)
    if (t[i] == '0') {
        ++i;
    } else {
        while (i < n && is_digit(t[i])) {
            ADD_DIGIT(t[i] - '0');
            ++i;
        }
    }
    int64_t fractionDigits = 0;
    if (i < n && t[i] == '.') {
        ++i;
        if (i >= n || !is_digit(t[i]))
            return 0;
        while (i < n && is_digit(t[i])) {
            ADD_DIGIT(t[i] - '0');
            ++i;
            ++fractionDigits;
        }
    }
#undef ADD_DIGIT
    if (!inDouble)
        v = (double)m;
    int64_t exponent = 0;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        int expNegative = 0;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            expNegative = t[i++] == '-';
        if (i >= n || !is_digit(t[i]))
            return 0;
        while (i < n && is_digit(t[i])) {
            if (exponent <= EXPONENT_CAP)
                exponent = exponent * 10 + (t[i] - '0');
            ++i;
        }
        if (expNegative)
            exponent = -exponent;
    }
    const int64_t power = exponent - fractionDigits;
    if (v != 0 && power != 0)
        v *= power_of_ten(power);
    if (negative)
        v = -v;
    p->pos = i;
    if (!isfinite(v))
        return 0;
    *value = v;
    return 1;
}

static uint64_t hash_key(const char* key, uint32_t length)
{
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < length; ++i)
        h = (h ^ (unsigned char)key[i]) * 1099511628211ull;
    return h ^ (h >> 29);
}

static inline int same_key(const char* a, uint32_t aLength, const char* b, uint32_t bLength)
{
    if (aLength != bLength)
        return 0;
    if (aLength > 16)
        return memcmp(a, b, aLength) == 0;
    for (uint32_t i = 0; i < aLength; ++i)
        if (a[i] != b[i])
            return 0;
    return 1;
}

/* Open-addressing set of member indices (index + 1; 0 is an empty slot). */
typedef struct KeyTable {
    uint32_t* slots;
    uint64_t mask;
} KeyTable;

/* 1 when key equals one of the first count keys, 0 when not, -1 when out of
 * memory. The table is built once the object outgrows a linear scan. */
static int key_seen(KeyTable* table, char** keys, const uint32_t* lengths, uint64_t count, const char* key,
                    uint32_t length)
{
    if (count <= LINEAR_KEYS && !table->slots) {
        for (uint64_t i = 0; i < count; ++i)
            if (same_key(keys[i], lengths[i], key, length))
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
        if (same_key(keys[k], lengths[k], key, length))
            return 1;
        h = (h + 1) & table->mask;
    }
    /* The caller stores the key as member count next. */
    table->slots[h] = (uint32_t)(count + 1);
    return 0;
}

/* Room for one more element on the stack; 0 when out of memory. The first
 * LOCAL_STACK elements live in json_parse's frame. */
static int stack_grow(JsonParser* p)
{
    const size_t grown = p->stackCapacity * 2;
    const size_t nodeBytes = grown * sizeof(JsonNode);
    const size_t keyBytes = grown * sizeof(char*);
    const size_t lengthBytes = grown * sizeof(uint32_t);
    int mapped = 0;
    unsigned char* block = json_reserve(nodeBytes + keyBytes + lengthBytes, MAPPED_STACK, &mapped);
    if (!block)
        return 0;
    JsonNode* nodes = (JsonNode*)block;
    char** keys = (char**)(block + nodeBytes);
    uint32_t* lengths = (uint32_t*)(block + nodeBytes + keyBytes);
    memcpy(nodes, p->stack, p->stackTop * sizeof *nodes);
    memcpy(keys, p->stackKeys, p->stackTop * sizeof *keys);
    memcpy(lengths, p->stackKeyLengths, p->stackTop * sizeof *lengths);
    if (p->stackCapacity > LOCAL_STACK)
        json_release(p->stack, p->stackCapacity * (sizeof(JsonNode) + sizeof(char*) + sizeof(uint32_t)),
                     p->stackMapped);
    p->stack = nodes;
    p->stackKeys = keys;
    p->stackKeyLengths = lengths;
    p->stackCapacity = grown;
    p->stackMapped = mapped;
    return 1;
}

static int json_parse_value(JsonParser* p, JsonNode* node, unsigned depth);

/* The container at p->pos, read into *root, or when root is null into the
 * stack's element slot once it closes (the stack may move meanwhile). */
static int json_parse_container(JsonParser* p, JsonNode* root, size_t slot, unsigned depth, int object)
{
    if (depth >= JSON_MAX_DEPTH) {
        json_set_error(p, p->pos, "nested too deep");
        return 0;
    }
    const unsigned char close = object ? '}' : ']';
    ++p->pos;
    skip_space(p);
    if (p->pos < p->length && p->text[p->pos] == close) {
        ++p->pos;
        JsonNode* node = root ? root : &p->stack[slot];
        memset(node, 0, sizeof *node);
        node->kind = object ? JSON_OBJECT : JSON_ARRAY;
        return 1;
    }
    const size_t base = p->stackTop;
    KeyTable table = {NULL, 0};
    int ok = 0;
    for (;;) {
        if (p->stackTop == p->stackCapacity && !stack_grow(p)) {
            json_set_error(p, p->pos, "out of memory");
            break;
        }
        if (object) {
            skip_space(p);
            if (p->pos >= p->length || p->text[p->pos] != '"') {
                json_set_error(p, p->pos, "object key expected");
                break;
            }
            uint64_t keyLength = 0;
            int hasNul = 0;
            char* key = json_parse_string(p, &keyLength, &hasNul);
            if (!key)
                break;
            if (hasNul) {
                json_set_error(p, p->pos, "NUL in an object key");
                break;
            }
            const uint64_t count = p->stackTop - base;
            const int seen = key_seen(&table, p->stackKeys + base, p->stackKeyLengths + base, count, key,
                                      (uint32_t)keyLength);
            if (seen != 0) {
                if (seen > 0)
                    json_set_error(p, p->pos, "duplicate key \"%.40s\"", key);
                else
                    json_set_error(p, p->pos, "out of memory");
                break;
            }
            p->stackKeys[p->stackTop] = key;
            p->stackKeyLengths[p->stackTop] = (uint32_t)keyLength;
            skip_space(p);
            if (p->pos >= p->length || p->text[p->pos] != ':') {
                json_set_error(p, p->pos, "':' expected");
                break;
            }
            ++p->pos;
        }
        const size_t element = p->stackTop++;
        skip_space(p);
        const unsigned char c = p->pos < p->length ? p->text[p->pos] : 0;
        if (c == '[' || c == '{') {
            if (!json_parse_container(p, NULL, element, depth + 1, c == '{'))
                break;
        } else if (!json_parse_value(p, &p->stack[element], depth + 1)) {
            break;
        }
        if (p->pos < p->length && p->text[p->pos] <= ' ')
            skip_space(p);
        if (p->pos < p->length && p->text[p->pos] == ',') {
            ++p->pos;
            continue;
        }
        if (p->pos < p->length && p->text[p->pos] == close) {
            ++p->pos;
            ok = 1;
            break;
        }
        json_set_error(p, p->pos, object ? "',' or '}' expected" : "',' or ']' expected");
        break;
    }
    free(table.slots);
    if (ok) {
        const size_t count = p->stackTop - base;
        JsonNode* children = arena_take(p, count * sizeof *children);
        char** keys = children && object ? arena_take(p, count * sizeof *keys) : NULL;
        if (!children || (object && !keys)) {
            json_set_error(p, p->pos, "out of memory");
            ok = 0;
        } else {
            memcpy(children, p->stack + base, count * sizeof *children);
            if (object)
                memcpy(keys, p->stackKeys + base, count * sizeof *keys);
            JsonNode* node = root ? root : &p->stack[slot];
            memset(node, 0, sizeof *node);
            node->kind = object ? JSON_OBJECT : JSON_ARRAY;
            node->children = children;
            node->keys = keys;
            node->count = count;
        }
    }
    p->stackTop = base;
    return ok;
}

static int starts_with(const JsonParser* p, const char* word, uint64_t n)
{
    return p->length - p->pos >= n && memcmp(p->text + p->pos, word, (size_t)n) == 0;
}

/* One value into *node, every field written. */
static int json_parse_value(JsonParser* p, JsonNode* node, unsigned depth)
{
    skip_space(p);
    if (p->pos >= p->length) {
        json_set_error(p, p->pos, "value expected");
        return 0;
    }
    memset(node, 0, sizeof *node);
    const unsigned char c = p->text[p->pos];
    if (c == '"') {
        uint64_t length = 0;
        int hasNul = 0;
        char* s = json_parse_string(p, &length, &hasNul);
        if (!s)
            return 0;
        node->kind = JSON_STRING;
        node->string = s;
        node->count = length;
        return 1;
    }
    if (c == '[' || c == '{')
        return json_parse_container(p, node, 0, depth, c == '{');
    if (c == '-' || is_digit(c)) {
        const uint64_t start = p->pos;
        double v = 0;
        if (!json_parse_number(p, &v)) {
            json_set_error(p, start, "bad number");
            return 0;
        }
        node->kind = JSON_NUMBER;
        node->number = v;
        return 1;
    }
    if (starts_with(p, "true", 4)) {
        node->kind = JSON_TRUE;
        p->pos += 4;
        return 1;
    }
    if (starts_with(p, "false", 5)) {
        node->kind = JSON_FALSE;
        p->pos += 5;
        return 1;
    }
    if (starts_with(p, "null", 4)) {
        node->kind = JSON_NULL;
        p->pos += 4;
        return 1;
    }
    json_set_error(p, p->pos, "unexpected character '%c'", c);
    return 0;
}

void json_free(JsonNode* root)
{
    if (!root)
        return;
    JsonTree* tree = (JsonTree*)root;
    for (JsonBlock* b = tree->blocks; b;) {
        JsonBlock* next = b->next;
        json_release(b, b->size, b->mapped);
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
    p.limit = block->data + sizeof(JsonTree) + first;
    p.nextBlock = first;

    JsonNode localNodes[LOCAL_STACK];
    char* localKeys[LOCAL_STACK];
    uint32_t localLengths[LOCAL_STACK];
    p.stack = localNodes;
    p.stackKeys = localKeys;
    p.stackKeyLengths = localLengths;
    p.stackCapacity = LOCAL_STACK;

    if (json_parse_value(&p, &p.tree->root, 0)) {
        skip_space(&p);
        if (p.pos < p.length)
            json_set_error(&p, p.pos, "text after the value");
    }
    if (p.stackCapacity > LOCAL_STACK)
        json_release(p.stack, p.stackCapacity * (sizeof(JsonNode) + sizeof(char*) + sizeof(uint32_t)),
                     p.stackMapped);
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
