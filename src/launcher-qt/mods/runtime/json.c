#include "mods/runtime/json.h"

#include <math.h>
#include <stddef.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Keys of an object are compared one by one while the object is small; past
 * this many members they go into a hash table, so that a mod.json of one huge
 * object costs linear time instead of quadratic. */
#define LINEAR_KEYS 16u
/* Longest formatted message before the "line %u: " frame. */
#define MESSAGE_MAX 160u
#define EXPONENT_CAP 99999

/* The tree's strings and arrays are carved from a few large heap blocks it
 * owns, so that a document of many small values costs a few allocations
 * instead of one per value, and releasing it a few frees. */
#define FIRST_CHUNK 4096u
#define LARGEST_CHUNK (1024u * 1024u)

typedef struct JsonChunk {
    struct JsonChunk* next;
    size_t size;
    size_t used;
    _Alignas(max_align_t) unsigned char data[];
} JsonChunk;

/* What json_parse hands out: the root comes first, so the root pointer is
 * the block's address and json_free finds the chunks from it. */
typedef struct JsonTree {
    JsonNode root;
    JsonChunk* chunks; /* the one blocks are carved from is first */
    size_t nextChunk;
} JsonTree;

/* The state of one json_parse call. The elements of the containers being
 * read are gathered on one stack (values and, for objects, keys at the same
 * index) and copied into the tree, at their final size, when the container
 * closes. */
typedef struct JsonParser {
    const unsigned char* text;
    uint64_t length;
    uint64_t pos;
    char* message;
    uint64_t messageSize;
    int failed;
    JsonTree* tree;
    JsonNode* stack;
    char** stackKeys;
    size_t stackTop;
    size_t stackCapacity;
} JsonParser;

/* size bytes from the tree's blocks, aligned for any type, or null. */
static void* tree_alloc(JsonTree* tree, size_t size)
{
    size = (size + 15u) & ~(size_t)15u;
    JsonChunk* c = tree->chunks;
    if (c && c->size - c->used >= size) {
        void* at = c->data + c->used;
        c->used += size;
        return at;
    }
    if (size > tree->nextChunk / 4) {
        /* A large block of its own, kept behind the current one so that the
         * room left there is still used. */
        JsonChunk* big = malloc(sizeof *big + size);
        if (!big)
            return NULL;
        big->size = big->used = size;
        if (c) {
            big->next = c->next;
            c->next = big;
        } else {
            big->next = NULL;
            tree->chunks = big;
        }
        return big->data;
    }
    JsonChunk* fresh = malloc(sizeof *fresh + tree->nextChunk);
    if (!fresh)
        return NULL;
    fresh->size = tree->nextChunk;
    fresh->used = size;
    fresh->next = c;
    tree->chunks = fresh;
    if (tree->nextChunk < LARGEST_CHUNK)
        tree->nextChunk *= 2;
    return fresh->data;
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
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    unsigned line = 1;
    if (at > p->length)
        at = p->length;
    for (const unsigned char* c = p->text; (c = memchr(c, '\n', (size_t)(p->text + at - c))) != NULL; ++c)
        ++line;
    const size_t size = p->messageSize > (uint64_t)SIZE_MAX ? SIZE_MAX : (size_t)p->messageSize;
    snprintf(p->message, size, "line %u: %s", line, text);
}

static void skip_space(JsonParser* p)
{
    while (p->pos < p->length) {
        const unsigned char c = p->text[p->pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            break;
        ++p->pos;
    }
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

/* At the opening quote: a new NUL-terminated buffer and its length, or null
 * with the error set. */
static char* json_parse_string(JsonParser* p, uint64_t* length)
{
    const uint64_t quote = p->pos;
    const unsigned char* const begin = p->text + quote + 1;
    const unsigned char* const textEnd = p->text + p->length;
    /* Find the closing quote, stepping over the byte after each backslash;
     * q is the next quote at or after end, searched again only when an
     * escape stepped over it, so the scan stays linear. */
    const unsigned char* end = begin;
    const unsigned char* q = memchr(end, '"', (size_t)(textEnd - end));
    for (;;) {
        if (!q) {
            json_set_error(p, quote, "unterminated string");
            return NULL;
        }
        const unsigned char* b = memchr(end, '\\', (size_t)(q - end));
        if (!b) {
            end = q;
            break;
        }
        end = b + 2; /* b < q, so end <= q + 1 <= textEnd */
        if (end > q)
            q = memchr(end, '"', (size_t)(textEnd - end));
    }
    unsigned char* const buffer = tree_alloc(p->tree, (size_t)(end - begin) + 1);
    if (!buffer) {
        json_set_error(p, quote, "out of memory");
        return NULL;
    }
    unsigned char* out = buffer;
    const unsigned char* s = begin;
    while (s < end) {
        const unsigned char c = *s;
        if (c >= 0x20 && c != '\\' && c < 0x80) {
            *out++ = c;
            ++s;
            continue;
        }
        if (c < 0x20) {
            json_set_error(p, quote, "control character in a string");
            goto fail;
        }
        if (c >= 0x80) {
            const size_t n = utf8_sequence(s, end);
            if (n == 0) {
                json_set_error(p, quote, "invalid UTF-8 in a string");
                goto fail;
            }
            memcpy(out, s, n);
            out += n;
            s += n;
            continue;
        }
        /* A backslash: the scan guarantees a byte after it inside the string. */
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
            json_set_error(p, quote, "bad escape \\%c", e);
            goto fail;
        }
        long cp = read_hex4(s, textEnd);
        if (cp < 0) {
            json_set_error(p, quote, "bad \\u escape");
            goto fail;
        }
        s += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end - s < 2 || s[0] != '\\' || s[1] != 'u') {
                json_set_error(p, quote, "lone high surrogate");
                goto fail;
            }
            const long low = read_hex4(s + 2, textEnd);
            if (low < 0xDC00 || low > 0xDFFF) {
                json_set_error(p, quote, "bad surrogate pair");
                goto fail;
            }
            s += 6;
            cp = 0x10000 + (cp - 0xD800) * 1024 + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            json_set_error(p, quote, "lone low surrogate");
            goto fail;
        }
        out = put_utf8(out, (unsigned long)cp);
    }
    *out = 0;
    *length = (uint64_t)(out - buffer);
    p->pos = (uint64_t)(end - p->text) + 1;
    return (char*)buffer;
fail:
    return NULL; /* the block goes with the tree */
}

static int is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

/* At '-' or a digit: 1 with *value set, or 0 (malformed or not finite). */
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
    double v = 0;
    if (t[i] == '0') {
        ++i;
    } else {
        while (i < n && is_digit(t[i]))
            v = v * 10 + (t[i++] - '0');
    }
    int64_t fractionDigits = 0;
    if (i < n && t[i] == '.') {
        ++i;
        if (i >= n || !is_digit(t[i]))
            return 0;
        while (i < n && is_digit(t[i])) {
            v = v * 10 + (t[i++] - '0');
            ++fractionDigits;
        }
    }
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
    if (v != 0)
        v *= pow(10.0, (double)power);
    if (negative)
        v = -v;
    p->pos = i;
    if (!isfinite(v))
        return 0;
    *value = v;
    return 1;
}

static uint64_t hash_key(const char* key)
{
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char* c = (const unsigned char*)key; *c; ++c)
        h = (h ^ *c) * 1099511628211ull;
    return h ^ (h >> 29);
}

/* Open-addressing set of member indices (index + 1; 0 is an empty slot). */
typedef struct KeyTable {
    uint32_t* slots;
    uint64_t mask;
} KeyTable;

/* 1 when key equals one of the first count keys, 0 when not, -1 when out of
 * memory. The table is built once the object outgrows a linear scan. */
static int key_seen(KeyTable* table, char** keys, uint64_t count, const char* key)
{
    if (count <= LINEAR_KEYS && !table->slots) {
        for (uint64_t i = 0; i < count; ++i)
            if (strcmp(keys[i], key) == 0)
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
            uint64_t h = hash_key(keys[i]) & table->mask;
            while (slots[h])
                h = (h + 1) & table->mask;
            slots[h] = (uint32_t)(i + 1);
        }
    }
    uint64_t h = hash_key(key) & table->mask;
    while (table->slots[h]) {
        if (strcmp(keys[table->slots[h] - 1], key) == 0)
            return 1;
        h = (h + 1) & table->mask;
    }
    /* The caller stores the key as member count next. */
    table->slots[h] = (uint32_t)(count + 1);
    return 0;
}

static int json_parse_value(JsonParser* p, JsonNode* node, unsigned depth);

/* Room for one more element on the stack; 0 when out of memory. */
static int stack_reserve(JsonParser* p)
{
    if (p->stackTop < p->stackCapacity)
        return 1;
    const size_t grown = p->stackCapacity ? p->stackCapacity * 2 : 64;
    JsonNode* nodes = realloc(p->stack, grown * sizeof *nodes);
    if (!nodes)
        return 0;
    p->stack = nodes;
    char** keys = realloc(p->stackKeys, grown * sizeof *keys);
    if (!keys)
        return 0;
    p->stackKeys = keys;
    p->stackCapacity = grown;
    return 1;
}

static int json_parse_container(JsonParser* p, JsonNode* node, unsigned depth, int object)
{
    if (depth >= JSON_MAX_DEPTH) {
        json_set_error(p, p->pos, "nested too deep");
        return 0;
    }
    const unsigned char close = object ? '}' : ']';
    ++p->pos;
    node->kind = object ? JSON_OBJECT : JSON_ARRAY;
    skip_space(p);
    if (p->pos < p->length && p->text[p->pos] == close) {
        ++p->pos;
        return 1;
    }
    const size_t base = p->stackTop;
    KeyTable table = {NULL, 0};
    int ok = 0;
    for (;;) {
        if (!stack_reserve(p)) {
            json_set_error(p, p->pos, "out of memory");
            break;
        }
        const uint64_t count = p->stackTop - base;
        if (object) {
            skip_space(p);
            if (p->pos >= p->length || p->text[p->pos] != '"') {
                json_set_error(p, p->pos, "object key expected");
                break;
            }
            uint64_t keyLength = 0;
            char* key = json_parse_string(p, &keyLength);
            if (!key)
                break;
            if (keyLength != strlen(key)) {
                json_set_error(p, p->pos, "NUL in an object key");
                break;
            }
            const int seen = key_seen(&table, p->stackKeys + base, count, key);
            if (seen != 0) {
                if (seen > 0)
                    json_set_error(p, p->pos, "duplicate key \"%.40s\"", key);
                else
                    json_set_error(p, p->pos, "out of memory");
                break;
            }
            p->stackKeys[p->stackTop] = key;
            skip_space(p);
            if (p->pos >= p->length || p->text[p->pos] != ':') {
                json_set_error(p, p->pos, "':' expected");
                break;
            }
            ++p->pos;
        }
        /* The stack may move while the value is read: read it aside. */
        JsonNode value;
        memset(&value, 0, sizeof value);
        const size_t slot = p->stackTop++;
        if (!json_parse_value(p, &value, depth + 1))
            break;
        p->stack[slot] = value;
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
        node->children = tree_alloc(p->tree, count * sizeof *node->children);
        if (object)
            node->keys = tree_alloc(p->tree, count * sizeof *node->keys);
        if (!node->children || (object && !node->keys)) {
            json_set_error(p, p->pos, "out of memory");
            ok = 0;
        } else {
            memcpy(node->children, p->stack + base, count * sizeof *node->children);
            if (object)
                memcpy(node->keys, p->stackKeys + base, count * sizeof *node->keys);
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

static int json_parse_value(JsonParser* p, JsonNode* node, unsigned depth)
{
    skip_space(p);
    if (p->pos >= p->length) {
        json_set_error(p, p->pos, "value expected");
        return 0;
    }
    const unsigned char c = p->text[p->pos];
    if (c == '"') {
        uint64_t length = 0;
        char* s = json_parse_string(p, &length);
        if (!s)
            return 0;
        node->kind = JSON_STRING;
        node->string = s;
        node->count = length;
        return 1;
    }
    if (c == '[' || c == '{')
        return json_parse_container(p, node, depth, c == '{');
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
    json_set_error(p, p->pos, "unexpected character '%c'", c);
    return 0;
}

void json_free(JsonNode* root)
{
    if (!root)
        return;
    JsonTree* tree = (JsonTree*)root;
    for (JsonChunk* c = tree->chunks; c;) {
        JsonChunk* next = c->next;
        free(c);
        c = next;
    }
    free(tree);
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
    p.tree = calloc(1, sizeof *p.tree);
    if (!p.tree) {
        json_set_error(&p, p.pos, "out of memory");
        return NULL;
    }
    p.tree->nextChunk = FIRST_CHUNK;
    if (json_parse_value(&p, &p.tree->root, 0)) {
        skip_space(&p);
        if (p.pos < p.length)
            json_set_error(&p, p.pos, "text after the value");
    }
    free(p.stack);
    free(p.stackKeys);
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
