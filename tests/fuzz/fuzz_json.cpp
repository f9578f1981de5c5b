// The mod.json reader: a tree within the documented limits, every string
// well-formed UTF-8, keys unique and free of NUL, and a message on failure;
// the same outcome and message under a fixed hash key for the check of
// repeated keys as under the one a parse draws.

#include "fuzz.h"

#include "mods/runtime/json.h"
#include "mods/runtime/jsonkeys.h"

#include <memory>
#include <set>

namespace {

// Sorts each lead byte into a length class, gathers the code point from the continuation bytes,
// then tests its range. C0, C1, F5 to FF and a stray continuation byte match no class and fail at
// once. An empty string is well-formed.
bool wellFormedUtf8(const unsigned char* s, std::uint64_t n)
{
    std::uint64_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::uint32_t cp;
        int extra;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // n - i counts the lead byte too, so it must exceed extra. With i = 4, n = 6 and extra =
        // 2, 2 <= 2 refuses the cut sequence before s[6] is read.
        if (n - i <= std::uint64_t(extra))
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the last code point: E0 80 80 gives
        // 0, ED A0 80 gives 0xD800, F4 90 80 80 gives 0x110000. Two-byte forms need no overlong
        // test, since C2 80 is already 0x80.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Walks the tree recursively, with the root at depth 1. Only arrays and objects are held to
// JSON_MAX_DEPTH, so a scalar inside the deepest container may sit one level further down.
void checkNode(const JsonNode* node, unsigned depth)
{
    FUZZ_CHECK(node->kind <= JSON_OBJECT);
    switch (node->kind) {
    case JSON_STRING:
        FUZZ_CHECK(node->string && node->string[node->count] == '\0');
        FUZZ_CHECK(wellFormedUtf8(reinterpret_cast<const unsigned char*>(node->string), node->count));
        FUZZ_CHECK(json_string(node, nullptr) == node->string);
        break;
    case JSON_NUMBER:
        // Infinity minus itself and NaN minus itself are both NaN, which never equals 0.
        FUZZ_CHECK(node->number - node->number == 0); // finite
        break;
    case JSON_ARRAY:
    case JSON_OBJECT: {
        FUZZ_CHECK(depth <= JSON_MAX_DEPTH);
        FUZZ_CHECK(json_count(node) == node->count);
        // A new set for each container: a key may recur in a nested object but not within one
        // object. Uniqueness is also what lets json_get be expected to return exactly child i.
        std::set<std::string> keys;
        for (std::uint64_t i = 0; i < node->count; ++i) {
            if (node->kind == JSON_OBJECT) {
                const char* key = node->keys[i];
                FUZZ_CHECK(wellFormedUtf8(reinterpret_cast<const unsigned char*>(key), std::strlen(key)));
                FUZZ_CHECK(keys.insert(key).second);
                FUZZ_CHECK(json_get(node, key) == &node->children[i]);
            } else {
                FUZZ_CHECK(json_at(node, i) == &node->children[i]);
            }
            checkNode(&node->children[i], depth + 1);
        }
        if (node->kind == JSON_ARRAY)
            FUZZ_CHECK(json_at(node, node->count) == nullptr);
        break;
    }
    default:
        FUZZ_CHECK(node->count == 0 && node->string == nullptr);
    }
    std::uint32_t value = 0;
    if (json_u32(node, &value) && node->kind == JSON_NUMBER)
        FUZZ_CHECK(double(value) == node->number || (value == 0 && node->number == 0));
    // 9 is neither result, so a success that leaves the flag unwritten fails the check.
    std::uint32_t flag = 9;
    if (json_bool(node, &flag))
        FUZZ_CHECK(flag == (node->kind == JSON_TRUE ? 1u : 0u) && node->kind != JSON_NULL);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    // Sizes run from 0 to 63. Size 0 still gets a one-byte block, so the pointer is valid while
    // the parser is told it has no room. The 'x' fill means a terminator found later was written
    // by the parser.
    const std::size_t messageSize = in.byte() % 64;
    std::unique_ptr<char[]> message(new char[messageSize ? messageSize : 1]);
    std::memset(message.get(), 'x', messageSize ? messageSize : 1);
    const std::string_view text = in.rest();
    JsonNode* root = json_parse(text.data(), text.size(), message.get(), messageSize);
    if (messageSize != 0) {
        FUZZ_CHECK(std::memchr(message.get(), '\0', messageSize) != nullptr);
        if (root)
            FUZZ_CHECK(message[0] == '\0');
        else if (messageSize > 6)
            FUZZ_CHECK(std::strncmp(message.get(), "line ", 5) == 0);
    }
    if (root)
        checkNode(root, 1);

    static const JsonHashKey fixed = {1, 2};
    char again[64];
    JsonNode* other = json_parse_keyed(text.data(), text.size(), again, sizeof again, &fixed, nullptr);
    FUZZ_CHECK((other != nullptr) == (root != nullptr));
    // The second buffer holds 64 bytes and the first at most 63, so the first message may be cut
    // shorter. Only the characters it had room for are compared: 9 for a size of 10, none for a
    // size of 1.
    if (messageSize != 0)
        FUZZ_CHECK(std::strncmp(again, message.get(), messageSize - 1) == 0);
    FUZZ_CHECK(json_count(other) == json_count(root));
    json_free(other);
    json_free(root);
    return 0;
}
