#ifndef QVRL_RUNTIME_JSON_H
#define QVRL_RUNTIME_JSON_H
/* A strict RFC 8259 reader for mod.json, shared by the launcher and the game
 * runner so that both read a mod alike.
 *
 * json_parse turns a byte buffer into a tree of JsonNode records. On top of
 * the RFC it refuses: more than 16 MiB of text, more than 32 nested
 * containers, a key repeated within one object, a NUL byte in a key (written
 * as \u0000), ill-formed UTF-8 inside strings, lone surrogate escapes and
 * numbers that do not fit in a double. A UTF-8 byte-order mark at the very
 * start is skipped. White space is exactly space, tab, line feed and
 * carriage return.
 *
 * Numbers: the digits of the integer and fraction parts are accumulated into
 * a double (v = v * 10 + digit), then scaled once by pow(10, exponent -
 * fraction digits). The result is not always correctly rounded ("0.3" gives
 * 0.30000000000000004); what matters is that every reader of mod.json gets
 * the same double. A number whose digits or scale overflow is "bad number";
 * exponent digits beyond a magnitude of 99999 are ignored.
 *
 * Errors: only the first one is reported, as "line %u: %s" where the line is
 * 1 plus the line feeds before the fault (errors inside a string carry the
 * line of its opening quote). The messages, complete:
 *   "text missing or too large"      no text, or more than 16 MiB
 *   "text after the value"           non-white-space after the top-level value
 *   "value expected"                 the text ends where a value must start
 *   "unexpected character '%c'"      a value starts with another byte
 *   "bad number"                     malformed or non-finite number
 *   "nested too deep"                a 33rd nested container
 *   "out of memory"                  an allocation failed
 *   "object key expected"            a member does not start with '"'
 *   "NUL in an object key"           a key holds a NUL byte
 *   "duplicate key "%.40s""          a key repeats within one object
 *   "':' expected"                   no colon after a key
 *   "',' or '}' expected"            a member is not followed by ',' or '}'
 *   "',' or ']' expected"            an element is not followed by ',' or ']'
 *   "unterminated string"            no closing quote
 *   "control character in a string"  a byte below 0x20 inside quotes
 *   "invalid UTF-8 in a string"      ill-formed UTF-8 inside quotes
 *   "bad \u escape"                  fewer than four hex digits after \u
 *   "lone low surrogate"             \uDC00-\uDFFF without a high half before
 *   "lone high surrogate"            a high half not followed by \u
 *   "bad surrogate pair"             the escape after a high half is no low half
 *   "bad escape \%c"                 any other escape letter
 *
 * Repeated keys: each key is compared with the earlier keys of its object,
 * one by one while the object has at most 16 members and through a hash
 * table past that. The table's hash takes a random key drawn for the parse,
 * which the text cannot know: keys collide in it no more than chance has
 * them, and the check takes time linear in the text, whatever its keys.
 *
 * The text is read in place and never kept: the tree owns copies of every
 * string. Nothing is shared or kept between calls: a parse takes its memory
 * from the heap and gives it all back, its scratch room before it returns
 * and the tree's in json_free. Separate parses may therefore run on separate
 * threads, and a finished tree, which is never changed, may be read from
 * several at once.
 *
 * Memory, for a text of n bytes: a tree takes at most 32 n bytes plus
 * 128 KiB, and a parse holds at most 48 n plus 128 KiB at its peak, the tree
 * so far and the elements of the containers still open (16 bytes a value and
 * 24 a key, in stacks that double as they fill). The densest text is a flat
 * array of one-digit numbers, whose two bytes an element become a 48-byte
 * JsonNode; a mod.json's tree takes four to five times its text, in a first
 * block sized for six, of at most 32 MiB (the tree of a larger text takes a
 * few blocks). */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest text json_parse accepts, in bytes (exactly this much is accepted). */
#define JSON_MAX_TEXT 16777216u
/* Containers that may nest; the root container counts as the first. */
#define JSON_MAX_DEPTH 32u

typedef uint32_t JsonKind;
enum {
    JSON_NULL = 0,
    JSON_FALSE = 1,
    JSON_TRUE = 2,
    JSON_NUMBER = 3,
    JSON_STRING = 4,
    JSON_ARRAY = 5,
    JSON_OBJECT = 6
};

typedef struct JsonNode {
    JsonKind kind;
    double number;            /* the value of a Number, else 0 */
    char* string;             /* String: its UTF-8 bytes, NUL-terminated; may
                                 hold NUL bytes (\u0000), so use count. Else null */
    uint64_t count;           /* String: bytes without the terminator; Array:
                                 elements; Object: members; else 0 */
    struct JsonNode* children; /* Array elements or Object member values in
                                  text order, count records */
    char** keys;              /* Object: the key of each member, parallel to
                                 children, NUL-terminated, never holding NUL */
} JsonNode;

/* Parses length bytes of text (no terminator needed). Returns the root of a
 * new tree, to be released with json_free, or null on failure.
 *
 * message, when not null and messageSize is not 0, is emptied first; on
 * failure it receives "line %u: %s", cut to messageSize - 1 bytes and always
 * NUL-terminated. Every allocation made before a failure is released. */
JsonNode* json_parse(const char* text, uint64_t length, char* message, uint64_t messageSize);

/* Releases a whole tree. Only a root returned by json_parse may be passed
 * (children live inside their parent's array); null is allowed. */
void json_free(JsonNode* root);

/* The value of the member whose key equals key byte for byte, or null when
 * node is null or no Object, key is null or no member has that key. */
const JsonNode* json_get(const JsonNode* node, const char* key);

/* The element at index of an Array, or null (out of range, null, no Array). */
const JsonNode* json_at(const JsonNode* node, uint64_t index);

/* Elements of an Array or members of an Object; 0 for anything else. */
uint64_t json_count(const JsonNode* node);

/* The node's string when it is a String, else fallback (also for null). */
const char* json_string(const JsonNode* node, const char* fallback);

/* 1 with *out = 1 for True or 0 for False; 0 for anything else, *out untouched. */
int json_bool(const JsonNode* node, uint32_t* out);

/* 1 with *out set, or 0 with *out untouched. Accepted forms:
 *   a Number from 0 to 4294967295 that is integral (-0 gives 0);
 *   a String of 1 to 12 decimal digits (leading zeros allowed) worth at most
 *   4294967295;
 *   a String "0x" or "0X" and 1 to 8 hex digits, either case.
 * Signs, blanks, other bytes (a NUL included) and larger values are refused. */
int json_u32(const JsonNode* node, uint32_t* out);

#ifdef __cplusplus
}
#endif

#endif
