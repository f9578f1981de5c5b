// The runtime layer's JSON reader: trees and exact first-error messages for
// the texts mod.json may hold, the size, depth and key limits, the work of
// the check for repeated keys whatever the keys, the accessors, trees built
// in reused memory and on several threads, and a cross-check against
// Python's json on generated and mutated texts. (What a parse holds in
// memory: tst_jsonmemory.cpp.)
#include "mods/runtime/json.h"
#include "mods/runtime/jsonkeys.h"

#include <QTemporaryDir>
#include <QtTest>

#include "support/files.h"
#include "support/isotools.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lets a unique_ptr release a whole tree through json_free when the root goes out of scope,
// including when a failed check returns early from a test. Pointers taken from inside a tree, such
// as those json_get returns, are borrowed and die with the root.
struct TreeDeleter {
    void operator()(JsonNode* n) const { json_free(n); }
};
using Tree = std::unique_ptr<JsonNode, TreeDeleter>;

// The outcome of one parse: the tests expect a root with an empty message for an accepted text,
// and a null root with the first error for a refused one.
struct Parsed {
    Tree root;
    QByteArray message;
};

Parsed parse(const QByteArray& text)
{
    char message[200];
    // The fill shows that an empty message was written by the reader and was not there before.
    // Copying it into a QByteArray stops at the first NUL, so the reader must end the message on
    // success as well as on failure.
    std::memset(message, 'X', sizeof message);
    Parsed p;
    p.root.reset(json_parse(text.constData(), std::uint64_t(text.size()), message, sizeof message));
    p.message = QByteArray(message);
    return p;
}

// A compact view of a tree for the tables: numbers in %.17g ("-0" for
// negative zero), strings and keys quoted with every byte outside printable
// ASCII, and '"' and '\', written \xHH, so NUL bytes and UTF-8 show.
void showBytes(std::string& out, const char* s, std::uint64_t n)
{
    out += '"';
    for (std::uint64_t i = 0; i < n; ++i) {
        // The unsigned copy matters for bytes from 0x80 up: where char is signed they would be
        // negative, pass the test below 0x20 and print as \xffffffc3 instead of \xc3.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Escaping the quote and the backslash as well keeps the shown form unambiguous: a real
        // NUL between a and b shows as a\x00b, while a backslash in the data shows as \x5c and
        // can't be taken for the start of such an escape.
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

void show(std::string& out, const JsonNode* n)
{
    // Writes the tree depth first, without blanks, so an expected value in a table can be a plain
    // literal. A kind outside the enumeration becomes "?" and fails the comparison.
    switch (n->kind) {
    case JSON_NULL: out += "null"; break;
    case JSON_FALSE: out += "false"; break;
    case JSON_TRUE: out += "true"; break;
    case JSON_NUMBER: {
        char num[40];
        // 17 significant digits tell any two doubles apart, so an error in the last bit is
        // visible: 3 times 0.1 prints as 0.30000000000000004 and not as 0.3.
        std::snprintf(num, sizeof num, "%.17g", n->number);
        out += num;
        break;
    }
    case JSON_STRING: showBytes(out, n->string, n->count); break;
    case JSON_ARRAY:
        out += '[';
        for (std::uint64_t i = 0; i < n->count; ++i) {
            if (i)
                out += ',';
            show(out, &n->children[i]);
        }
        out += ']';
        break;
    case JSON_OBJECT:
        out += '{';
        for (std::uint64_t i = 0; i < n->count; ++i) {
            if (i)
                out += ',';
            showBytes(out, n->keys[i], std::strlen(n->keys[i]));
            out += ':';
            show(out, &n->children[i]);
        }
        out += '}';
        break;
    default: out += "?";
    }
}

QByteArray shown(const JsonNode* n)
{
    std::string s;
    show(s, n);
    return QByteArray::fromStdString(s);
}

// The exact form the cross-check's Python side writes: n t f, "d" and the
// double's bits in 16 hex digits, "s" hex bytes ";", [..], {"k" hex ";" value..}.
void canon(std::string& out, const JsonNode* n)
{
    static const char* digits = "0123456789abcdef";
    // The closing ';' marks the end of hex data of unknown length, so an empty string is "s;" and
    // neighbouring values can't run together. Digits are lower case because the other side uses
    // Python's hex(), and the two texts are compared byte for byte.
    auto hexBytes = [&](const char* s, std::uint64_t len) {
        for (std::uint64_t i = 0; i < len; ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        out += ';';
    };
    switch (n->kind) {
    case JSON_NULL: out += 'n'; break;
    case JSON_FALSE: out += 'f'; break;
    case JSON_TRUE: out += 't'; break;
    case JSON_NUMBER: {
        // Copying the bits compares numbers exactly and keeps 0 and -0 apart. Printed as one
        // 64-bit integer, the most significant digit comes first, which matches the big-endian
        // struct.pack('>d') on the Python side: 1.0 is d3ff0000000000000 in both.
        std::uint64_t bits = 0;
        std::memcpy(&bits, &n->number, sizeof bits);
        char hex[24];
        std::snprintf(hex, sizeof hex, "d%016llx", static_cast<unsigned long long>(bits));
        out += hex;
        break;
    }
    case JSON_STRING:
        out += 's';
        hexBytes(n->string, n->count);
        break;
    case JSON_ARRAY:
        out += '[';
        for (std::uint64_t i = 0; i < n->count; ++i)
            canon(out, &n->children[i]);
        out += ']';
        break;
    case JSON_OBJECT:
        out += '{';
        for (std::uint64_t i = 0; i < n->count; ++i) {
            out += 'k';
            hexBytes(n->keys[i], std::strlen(n->keys[i]));
            canon(out, &n->children[i]);
        }
        out += '}';
        break;
    }
}

QByteArray nested(int depth, const char* inner = "")
{
    // The depth counts every container, so nested(2) is "[[]]". nested(32) sits exactly on the
    // reader's limit and nested(33) is the smallest text past it.
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

// One object with `count` members "k0".."k<count-1>" (prefix before the
// number), one per line, and `tail` added before the closing brace.
QByteArray bigObject(int count, const QByteArray& prefix, const QByteArray& tail)
{
    QByteArray text = "{";
    text.reserve(count * (prefix.size() + 16) + tail.size() + 4);
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ",\n";
        text += '"' + prefix + QByteArray::number(i) + "\":" + QByteArray::number(i);
    }
    return text + tail + "}";
}

// An array of `count` records of every kind, written so that the tree's
// shown() form is the text itself; `filler` gives records of another shape
// whose tree leaves numbers, pointers and letters wherever the reader's
// memory is used again.
QByteArray records(int count, bool filler = false)
{
    // For the plain shape every piece must survive a round trip through shown(): no blanks, -0
    // written with its sign, and fractions of .5, which binary holds exactly. A fraction such as
    // .3 would come back with 17 digits and break the comparison with the text.
    QByteArray text = "[";
    text.reserve(count * 150 + 2);
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i)
            text += ',';
        // The filler uses the same keys in the same order but with other kinds: id is a string
        // instead of a number, e and o are filled instead of empty, t and n carry a number and a
        // string instead of a word. A field left over from it would then stand out in a plain
        // record.
        if (filler)
            text += "{\"id\":\"ZZZZZZZZZZZZZZZZZZ" + n + "\",\"e\":[-1.5e+300,true],\"o\":{\"k\":\"v\"},"
                    "\"s\":\"SSSSSSSSSSSSSSSSSSSSSSSSSSSS\",\"w\":[[1]],\"t\":-2.5,\"n\":\"N\",\"f\":{\"a\":1},"
                    "\"l\":[{\"q\":\"Q\"},\"xx\",7,8]}";
        else
            text += "{\"id\":" + n + ",\"e\":[],\"o\":{},\"s\":\"\",\"w\":\"w" + n
                    + "\",\"t\":true,\"n\":null,\"f\":false,\"l\":[" + n + ".5,-0,[[]],{\"deep\":{\"x\":\"yz\"}}]}";
    }
    return text + "]";
}

// The first field of the tree that is not as the layout has it, or an empty
// text: each kind's own fields set, every other one cleared (whatever the
// memory under it held before), strings and keys NUL-terminated.
std::string badField(const JsonNode* n, const std::string& path = "root")
{
    // The path grows by the child's index at each level, so a result such as "root/2/0: number"
    // leads straight to the faulty node. The walk stops at the first fault.
    const bool string = n->kind == JSON_STRING;
    const bool container = n->kind == JSON_ARRAY || n->kind == JSON_OBJECT;
    // The kind is checked first because it decides how the other fields are read. The comparison
    // relies on JSON_OBJECT being the highest kind.
    if (n->kind > JSON_OBJECT)
        return path + ": kind";
    // A leftover -0 compares equal to 0, so the sign bit is tested separately.
    if (n->kind != JSON_NUMBER && (n->number != 0 || std::signbit(n->number)))
        return path + ": number";
    // A string node needs a pointer even when it is empty, since string[0] must then be the
    // terminator. The NUL is looked up at index count and not with strlen, because the string may
    // hold NUL bytes of its own. Other kinds must have a null pointer here.
    if (string ? !n->string || n->string[n->count] != '\0' : n->string != nullptr)
        return path + ": string";
    if (!string && !container && n->count != 0)
        return path + ": count";
    // An empty container has to hold a null children pointer and a filled one a valid pointer; the
    // two conditions must agree, and a mismatch in either direction is reported.
    if (container ? (n->count != 0) != (n->children != nullptr) : n->children != nullptr)
        return path + ": children";
    if ((n->kind == JSON_OBJECT && n->count != 0) != (n->keys != nullptr))
        return path + ": keys";
    // The container test belongs in the loop condition: a string also has a nonzero count, but
    // there it counts bytes and there are no children to visit.
    for (std::uint64_t i = 0; container && i < n->count; ++i) {
        if (n->kind == JSON_OBJECT && !n->keys[i])
            return path + ": key " + std::to_string(i);
        const std::string inner = badField(&n->children[i], path + "/" + std::to_string(i));
        if (!inner.empty())
            return inner;
    }
    return {};
}

// Random documents within the reader's limits, written to exercise every
// part of the grammar, plus now and then one of the things only we refuse.
class DocumentMaker {
public:
    // The seed fixes the whole run: the output of mt19937 is laid down by the C++ standard, and
    // pick() takes a plain remainder instead of a library distribution, whose results differ
    // between implementations. Adding or moving one pick() call changes every document after it.
    explicit DocumentMaker(std::uint32_t seed) : rng_(seed) {}

    QByteArray document()
    {
        // The writers below all append to out_, so it is emptied for each document. At this level,
        // one document in ten is a deep chain and the others are a free mix starting at depth 0.
        out_.clear();
        space();
        const int kind = pick(10);
        if (kind == 0)
            deepChain();
        else
            value(0);
        space();
        return QByteArray::fromStdString(out_);
    }

    // One to three random edits: delete, insert or replace a byte, or copy a span.
    QByteArray mutate(QByteArray text)
    {
        // The list runs from structural characters through control bytes to bytes at the edges of
        // valid UTF-8, such as C0 and C2 or F4 and F5. It has a NUL in the middle, so its length
        // must come from sizeof, less the literal's own terminator, and not from strlen.
        static const char interesting[] = "{}[]\",:\\ \t\n-+.eE0123456789truefalsnul\x00\x1f\x7f"
                                          "\x80\xbf\xc0\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\xff";
        const int edits = 1 + pick(3);
        // Deletions can use up a short text, and pick(0) would divide by zero, so the loop also
        // ends once nothing is left.
        for (int e = 0; e < edits && !text.isEmpty(); ++e) {
            const int at = pick(int(text.size()));
            const char byte = interesting[pick(int(sizeof interesting - 1))];
            switch (pick(4)) {
            case 0: text.remove(at, 1); break;
            case 1: text.insert(at, byte); break;
            case 2: text[at] = byte; break;
            default: {
                const int len = 1 + pick(8);
                // The copied span is 1 to 8 bytes, or shorter when it meets the end of the text.
                // Its target is drawn separately, so a bracket, quote or key fragment can turn up
                // in a place where the grammar doesn't allow it.
                text.insert(pick(int(text.size())), text.mid(at, len));
            }
            }
        }
        return text;
    }

private:
    // Gives 0 to n - 1. The remainder is taken unsigned, so the result is never negative; n must
    // be greater than 0.
    int pick(int n) { return int(rng_() % std::uint32_t(n)); }

    void space()
    {
        static const char blanks[] = " \t\n\r";
        // Each round goes on with a chance of one in four, which averages a third of a blank per
        // call. Most gaps stay empty while a few hold several blanks in a row.
        while (pick(4) == 0)
            out_ += blanks[pick(4)];
    }

    void deepChain()
    {
        // The depth is 28 to 35. Chains of 28 to 32 must be accepted and those of 33 to 35 refused
        // as nested too deep, so both outcomes come up regularly.
        const int depth = 28 + pick(8); // on both sides of the limit
        for (int i = 0; i < depth; ++i)
            out_ += pick(2) ? "[" : "{\"k\":";
        // Rebuild the closers in reverse order of the openers.
        std::string openers;
        // Only blanks and openers are in out_ at this point, so every bracket found is a real one.
        // The scan has to run before the innermost value is written, because a random string in it
        // may contain '[' or '{'.
        for (char c : out_)
            if (c == '[' || c == '{')
                openers += c;
        // Any depth of 6 or more makes value() choose a scalar, so 40 guarantees that the
        // innermost value adds no further level.
        value(40);
        for (auto it = openers.rbegin(); it != openers.rend(); ++it)
            out_ += *it == '[' ? ']' : '}';
    }

    void value(int depth)
    {
        // From depth 6 on, the range starts at 3, past the array and object cases, and this is
        // what ends the recursion. Above that, an array comes up twice in eight and an object
        // once. Numbers have two chances, case 5 and the default.
        const int kind = depth >= 6 ? 3 + pick(5) : pick(8);
        switch (kind) {
        case 0:
        case 1: array(depth); break;
        case 2: object(depth); break;
        case 3:
        case 4: string(); break;
        case 5: number(); break;
        case 6: {
            static const char* words[] = {"true", "false", "null"};
            out_ += words[pick(3)];
            break;
        }
        default: number();
        }
    }

    void array(int depth)
    {
        out_ += '[';
        const int n = pick(6);
        for (int i = 0; i < n; ++i) {
            if (i)
                out_ += ',';
            space();
            value(depth + 1);
            space();
        }
        space();
        out_ += ']';
    }

    void object(int depth)
    {
        out_ += '{';
        const int n = pick(6);
        std::vector<std::string> keys;
        for (int i = 0; i < n; ++i) {
            if (i)
                out_ += ',';
            space();
            // Keys are remembered as source text with their quotes and escapes, from this position
            // on. Writing one again repeats it byte for byte, which must decode to the same key
            // and be refused by both readers.
            const std::size_t start = out_.size();
            if (!keys.empty() && pick(30) == 0)
                out_ += keys[std::size_t(pick(int(keys.size())))]; // a duplicate
            else if (pick(40) == 0)
                out_ += "\"a\\u0000b\""; // NUL in a key
            else
                string();
            keys.push_back(out_.substr(start));
            space();
            out_ += ':';
            space();
            value(depth + 1);
            space();
        }
        out_ += '}';
    }

    void utf8(std::uint32_t cp)
    {
        // Writes the shortest form for the code point. U+20AC takes three bytes: 0x20AC >> 12 is
        // 2, giving E2; the next six bits are 0x02, giving 82; the last six are 0x2C, giving AC.
        // The caller passes no surrogates, so the bytes are valid UTF-8.
        if (cp < 0x80) {
            out_ += char(cp);
        } else if (cp < 0x800) {
            out_ += char(0xC0 | (cp >> 6));
            out_ += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out_ += char(0xE0 | (cp >> 12));
            out_ += char(0x80 | ((cp >> 6) & 0x3F));
            out_ += char(0x80 | (cp & 0x3F));
        } else {
            out_ += char(0xF0 | (cp >> 18));
            out_ += char(0x80 | ((cp >> 12) & 0x3F));
            out_ += char(0x80 | ((cp >> 6) & 0x3F));
            out_ += char(0x80 | (cp & 0x3F));
        }
    }

    void escape4(std::uint32_t v)
    {
        static const char lower[] = "0123456789abcdef";
        static const char upper[] = "0123456789ABCDEF";
        out_ += "\\u";
        for (unsigned shift = 16; shift > 0;) {
            shift -= 4;
            const char* set = pick(2) ? lower : upper;
            out_ += set[(v >> shift) & 15u];
        }
    }

    std::uint32_t scalar()
    {
        // Code points of 1 to 4 UTF-8 bytes, never a surrogate.
        switch (pick(4)) {
        case 0: return 0x20 + std::uint32_t(pick(0x5F));
        case 1: return 0x80 + std::uint32_t(pick(0x800 - 0x80));
        case 2: {
            std::uint32_t cp = 0x800 + std::uint32_t(pick(0x10000 - 0x800));
            // The surrogate range D800 to DFFF is moved up by its own size, so D800 becomes E000
            // and DFFF becomes E7FF. This avoids drawing again and leaves only code points that
            // may be written as raw UTF-8.
            return cp >= 0xD800 && cp <= 0xDFFF ? cp + 0x800 : cp;
        }
        default: return 0x10000 + std::uint32_t(pick(0x100000));
        }
    }

    void string()
    {
        out_ += '"';
        const int pieces = pick(8);
        for (int i = 0; i < pieces; ++i) {
            switch (pick(9)) {
            case 0: {
                static const char* simple[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t"};
                out_ += simple[pick(8)];
                break;
            }
            case 1: {
                const std::uint32_t cp = scalar();
                // A code point above U+FFFF needs two escapes. For U+1F600, subtracting 0x10000
                // leaves 0xF600; the upper ten bits are 0x3D, giving D83D, and the lower ten are
                // 0x200, giving DE00.
                if (cp < 0x10000) {
                    escape4(cp);
                } else {
                    escape4(0xD800 + ((cp - 0x10000) >> 10));
                    escape4(0xDC00 + ((cp - 0x10000) & 0x3FF));
                }
                break;
            }
            case 2:
                if (pick(25) == 0)
                    escape4(0xD800 + std::uint32_t(pick(0x800))); // a lone half
                else
                    escape4(std::uint32_t(pick(0x20))); // control characters, U+0000 too
                break;
            case 3:
            case 4: {
                std::uint32_t cp = scalar();
                // Written raw, a quote would end the string and a backslash would start an escape,
                // so both are replaced by a letter here. They are still produced in escaped form
                // by the first two cases.
                if (cp == '"' || cp == '\\')
                    cp = 'q';
                utf8(cp);
                break;
            }
            default: {
                const char c = char('a' + pick(26));
                out_ += c;
            }
            }
        }
        out_ += '"';
    }

    void digits(int n, bool leadingNonZero)
    {
        // With leadingNonZero the first digit is 1 to 9, because JSON allows no leading zero in
        // the whole part. Fractions and exponents may start with 0 and don't ask for it.
        for (int i = 0; i < n; ++i)
            out_ += char((i == 0 && leadingNonZero ? '1' + pick(9) : '0' + pick(10)));
    }

    void number()
    {
        if (pick(2))
            out_ += '-';
        if (pick(5) == 0)
            out_ += '0';
        else
            digits(1 + pick(pick(8) == 0 ? 40 : 18), true);
        if (pick(2)) {
            out_ += '.';
            digits(1 + pick(20), false);
        }
        if (pick(3) == 0) {
            out_ += pick(2) ? 'e' : 'E';
            const int sign = pick(3);
            if (sign == 1)
                out_ += '+';
            else if (sign == 2)
                out_ += '-';
            // One or two exponent digits as a rule, and in one case out of ten up to four. A drawn
            // exponent such as 400 overflows and must be refused as a bad number, while -400
            // simply gives 0.
            digits(1 + pick(pick(10) == 0 ? 4 : 2), false); // sometimes beyond a double
        }
    }

    std::mt19937 rng_;
    std::string out_;
};

// Reads each hex-coded line of the input file as one document and writes one
// line per document: "OK <canonical tree>", "NO" when Python refuses it, or
// "KNOWN <messages>" when Python accepts what this reader refuses on purpose.
const char* kPythonSide = R"PY(
import json, math, re, struct, sys

class Refused(Exception):
    pass

def pairs(items):
    seen = set()
    for k, _ in items:
        if k in seen:
            raise Refused()
        seen.add(k)
    return ('obj', items)

def constant(name):
    raise Refused()

NUMBER = re.compile(r'(-?)([0-9]+)(?:\.([0-9]+))?(?:[eE]([-+]?)([0-9]+))?$')

def model(text):
    sign, whole, fraction, exp_sign, exp_digits = NUMBER.match(text).groups()
    fraction = fraction or ''
    v = 0.0
    for ch in whole + fraction:
        v = v * 10 + (ord(ch) - 48)
    e = 0
    for ch in exp_digits or '':
        if e <= 99999:
            e = e * 10 + (ord(ch) - 48)
    if exp_sign == '-':
        e = -e
    if v != 0:
        try:
            scale = math.pow(10.0, e - len(fraction))
        except OverflowError:
            scale = math.inf
        v = v * scale
    if sign:
        v = -v
    return ('num', v)

def known(x, depth, found):
    if isinstance(x, list) or (isinstance(x, tuple) and x[0] == 'obj'):
        if depth >= 32:
            found.add('nested too deep')
    if isinstance(x, list):
        for y in x:
            known(y, depth + 1, found)
    elif isinstance(x, tuple) and x[0] == 'obj':
        for k, y in x[1]:
            check_text(k, found)
            if '\0' in k:
                found.add('NUL in an object key')
            known(y, depth + 1, found)
    elif isinstance(x, tuple) and x[0] == 'num':
        if not math.isfinite(x[1]):
            found.add('bad number')
    elif isinstance(x, str):
        check_text(x, found)

def check_text(s, found):
    if any(0xD800 <= ord(c) <= 0xDFFF for c in s):
        found.update(['lone high surrogate', 'lone low surrogate', 'bad surrogate pair'])

def canon(x, out):
    if x is None:
        out.append('n')
    elif x is True:
        out.append('t')
    elif x is False:
        out.append('f')
    elif isinstance(x, str):
        out.append('s' + x.encode('utf-8').hex() + ';')
    elif isinstance(x, list):
        out.append('[')
        for y in x:
            canon(y, out)
        out.append(']')
    elif x[0] == 'num':
        out.append('d' + struct.pack('>d', x[1]).hex())
    else:
        out.append('{')
        for k, y in x[1]:
            out.append('k' + k.encode('utf-8').hex() + ';')
            canon(y, out)
        out.append('}')

results = []
for line in open(sys.argv[1]):
    raw = bytes.fromhex(line.strip())
    try:
        tree = json.loads(raw.decode('utf-8-sig'), object_pairs_hook=pairs, parse_constant=constant,
                          parse_int=model, parse_float=model)
    except (Refused, ValueError):
        results.append('NO')
        continue
    found = set()
    known(tree, 0, found)
    if found:
        results.append('KNOWN ' + '|'.join(sorted(found)))
        continue
    out = []
    canon(tree, out)
    results.append('OK ' + ''.join(out))
sys.stdout.write('\n'.join(results) + '\n')
)PY";

} // namespace

// Qt Test runs each private slot as a test and calls a slot named x_data first to fill the rows
// that x then fetches one by one. A failed QVERIFY or QCOMPARE returns from the slot at once, so
// trees are held in Parsed or Tree wherever a check may fail before they are released.
class TestJson : public QObject {
    Q_OBJECT

private slots:
    void parses_data()
    {
        // The tree column is in the notation of show(), not JSON: escapes appear there as \xHH of
        // the decoded bytes, and numbers in their shortest 17-digit form.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("tree");
        QTest::newRow("empty object") << QByteArray("{}") << QByteArray("{}");
        QTest::newRow("byte-order mark before an object") << QByteArray("\xEF\xBB\xBF{}") << QByteArray("{}");
        QTest::newRow("blanks of all four kinds")
            << QByteArray(" \t\r\n[1 ,\"x\"\n,true,\tfalse,null ]\r\n") << QByteArray("[1,\"x\",true,false,null]");
        QTest::newRow("members keep text order")
            << QByteArray("{\"b\":1,\"a\":{\"b\":2},\"\":[]}") << QByteArray("{\"b\":1,\"a\":{\"b\":2},\"\":[]}");
        // The last depth that is accepted; the rows for 33 levels are among the refusals. The next
        // row makes the innermost container an object, so arrays and objects must count towards
        // the same limit.
        QTest::newRow("32 nested arrays") << nested(32) << nested(32);
        QTest::newRow("32 nested containers holding a value")
            << QByteArray(31, '[') + "{\"a\":1}" + QByteArray(31, ']')
            << QByteArray(31, '[') + "{\"a\":1}" + QByteArray(31, ']');
        QTest::newRow("U+0000 escape in a value counts its NUL byte")
            << QByteArray("\"a\\u0000b\"") << QByteArray("\"a\\x00b\"");
        QTest::newRow("the eight simple escapes")
            << QByteArray("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"") << QByteArray("\"\\x22\\x5c/\\x08\\x0c\\x0a\\x0d\\x09\"");
        QTest::newRow("u escapes of 1, 2 and 3 bytes, either case")
            << QByteArray("\"\\u0041\\u00e9\\u20AC\\uFFFF\"") << QByteArray("\"A\\xc3\\xa9\\xe2\\x82\\xac\\xef\\xbf\\xbf\"");
        QTest::newRow("surrogate pair for U+1F600")
            << QByteArray("\"\\ud83d\\uDE00\"") << QByteArray("\"\\xf0\\x9f\\x98\\x80\"");
        QTest::newRow("raw UTF-8 of 2, 3 and 4 bytes is copied")
            << QByteArray("\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"")
            << QByteArray("\"\\xc3\\xa9\\xe2\\x82\\xac\\xf0\\x9f\\x98\\x80\\xf4\\x8f\\xbf\\xbf\"");
        QTest::newRow("integer") << QByteArray("-1250") << QByteArray("-1250");
        QTest::newRow("fraction and exponent") << QByteArray("-12.5e+2") << QByteArray("-1250");
        QTest::newRow("capital E, no sign") << QByteArray("1E2") << QByteArray("100");
        QTest::newRow("digits then one scale: 0.3 is not rounded")
            << QByteArray("0.3") << QByteArray("0.30000000000000004");
        QTest::newRow("minus zero keeps its sign") << QByteArray("-0") << QByteArray("-0");
        QTest::newRow("1e-400 underflows to 0") << QByteArray("1e-400") << QByteArray("0");
        // A zero mantissa needs care: multiplying 0 by an infinite scale would give NaN, and the
        // text would be refused instead of read as 0.
        QTest::newRow("zero with a huge exponent is 0") << QByteArray("0e999999999999") << QByteArray("0");
        // The exponent has more digits than a 64-bit integer can hold, so it must be bounded while
        // it is read. The next row is the counterpart: 24 leading zeros add length but no size,
        // and 25e-1 is still 2.5.
        QTest::newRow("exponent of 25 digits") << QByteArray("1e-9999999999999999999999999") << QByteArray("0");
        QTest::newRow("exponent with leading zeros") << QByteArray("25e-0000000000000000000000001") << QByteArray("2.5");
        QTest::newRow("same key in two objects") << QByteArray("{\"a\":{\"a\":1}}") << QByteArray("{\"a\":{\"a\":1}}");
    }
    void parses()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, tree);
        const Parsed p = parse(text);
        QVERIFY2(p.root, p.message.constData());
        QCOMPARE(p.message, QByteArray());
        QCOMPARE(shown(p.root.get()), tree);
        // The shown form already has the sign; this looks at the bit itself, so the result doesn't
        // depend on how printf writes a negative zero.
        if (text == "-0")
            QVERIFY(std::signbit(p.root->number));
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("message");
        const QByteArray key60(60, 'k');

        QTest::newRow("empty text") << QByteArray("") << QByteArray("line 1: value expected");
        QTest::newRow("only an opening bracket") << QByteArray("[") << QByteArray("line 1: value expected");
        QTest::newRow("end of text counts every line feed") << QByteArray("[\n\n") << QByteArray("line 3: value expected");
        // The literal is split after \xBF because a hex escape takes in every hex digit that
        // follows, so the 1 would become part of it. A byte-order mark is accepted at the start of
        // the text and is an ordinary wrong byte anywhere else.
        QTest::newRow("byte-order mark where a value starts")
            << QByteArray("[\xEF\xBB\xBF" "1]") << QByteArray("line 1: unexpected character '\xEF'");
        QTest::newRow("error on the third line")
            << QByteArray("{\n\"a\": 1,\n\"b\": x}") << QByteArray("line 3: unexpected character 'x'");
        // The zero is a complete number, so the fault is the 1 after it and not the number. The
        // same goes for truex, where the word ends before the x.
        QTest::newRow("01") << QByteArray("01") << QByteArray("line 1: text after the value");
        QTest::newRow("truex") << QByteArray("truex") << QByteArray("line 1: text after the value");
        QTest::newRow("two values") << QByteArray("{}\n{}") << QByteArray("line 2: text after the value");
        QTest::newRow("cut word") << QByteArray("[tru]") << QByteArray("line 1: unexpected character 't'");
        QTest::newRow("unknown start") << QByteArray("@") << QByteArray("line 1: unexpected character '@'");
        QTest::newRow("NaN") << QByteArray("NaN") << QByteArray("line 1: unexpected character 'N'");

        for (const char* bad : {"-", "1.", "1e", "1e+", "1.e5", "-x", "+1", "1e400", "-1e400", "1e999999999999"}) {
            const QByteArray row = QByteArray("number ") + bad;
            // A '+' can't start a value, so "+1" never reaches the number reader and is reported
            // as a wrong character. The other rows begin like a number and fail inside it or by
            // overflowing.
            const QByteArray expected = bad[0] == '+' ? "line 1: unexpected character '+'" : "line 1: bad number";
            QTest::newRow(row.constData()) << QByteArray(bad) << expected;
        }
        // The value written is 1, yet the digits are gathered first and scaled afterwards. With
        // 400 zeros the accumulated number passes the largest double, about 1.8e308, before the
        // scale of 10^-400 could bring it back, so the result is not finite.
        QTest::newRow("1. and 400 zeros overflows")
            << QByteArray("1.") + QByteArray(400, '0') << QByteArray("line 1: bad number");
        QTest::newRow("bad number on its own line") << QByteArray("[\n1,\n-]") << QByteArray("line 3: bad number");

        QTest::newRow("33 nested arrays") << nested(33) << QByteArray("line 1: nested too deep");
        QTest::newRow("33rd container is an object")
            << QByteArray(32, '[') + "{}" + QByteArray(32, ']') << QByteArray("line 1: nested too deep");

        QTest::newRow("duplicate key") << QByteArray("{\"a\":1,\"a\":2}") << QByteArray("line 1: duplicate key \"a\"");
        QTest::newRow("duplicate key is cut at 40 bytes")
            << QByteArray("{\"" + key60 + "\":1,\n\"" + key60 + "\":2}")
            << QByteArray("line 2: duplicate key \"" + QByteArray(40, 'k') + "\"");
        // The check runs as soon as the key has been read. These two rows have a second fault
        // right after the key, a missing colon and a wrong value, and the duplicate has to be the
        // one reported.
        QTest::newRow("duplicate found before its colon")
            << QByteArray("{\"a\":1,\"a\"") << QByteArray("line 1: duplicate key \"a\"");
        QTest::newRow("duplicate found before its value")
            << QByteArray("{\"a\":1,\"a\":@") << QByteArray("line 1: duplicate key \"a\"");
        QTest::newRow("NUL escape in a key")
            << QByteArray("{\"a\\u0000\":1}") << QByteArray("line 1: NUL in an object key");

        QTest::newRow("array trailing comma") << QByteArray("[1,]") << QByteArray("line 1: unexpected character ']'");
        QTest::newRow("object trailing comma")
            << QByteArray("{\"a\":1,}") << QByteArray("line 1: object key expected");
        QTest::newRow("object ends after its brace") << QByteArray("{ ") << QByteArray("line 1: object key expected");
        QTest::newRow("number as a key") << QByteArray("{1:2}") << QByteArray("line 1: object key expected");
        QTest::newRow("elements separated by a blank")
            << QByteArray("[1 2]") << QByteArray("line 1: ',' or ']' expected");
        QTest::newRow("array ends after its first element")
            << QByteArray("[1") << QByteArray("line 1: ',' or ']' expected");
        QTest::newRow("no colon") << QByteArray("{\"a\" 1}") << QByteArray("line 1: ':' expected");
        QTest::newRow("object ends after a key") << QByteArray("{\"a\"") << QByteArray("line 1: ':' expected");
        QTest::newRow("members separated by a blank")
            << QByteArray("{\"a\":1 \"b\":2}") << QByteArray("line 1: ',' or '}' expected");
        QTest::newRow("object ends after a value") << QByteArray("{\"a\":1") << QByteArray("line 1: ',' or '}' expected");

        QTest::newRow("unterminated string at its quote")
            << QByteArray("[\n\"abc\n\n") << QByteArray("line 2: unterminated string");
        QTest::newRow("escaped quote does not close")
            << QByteArray("\"abc\\\"") << QByteArray("line 1: unterminated string");
        QTest::newRow("backslash at the very end") << QByteArray("\"abc\\") << QByteArray("line 1: unterminated string");
        QTest::newRow("raw tab") << QByteArray("\"a\tb\"") << QByteArray("line 1: control character in a string");
        QTest::newRow("raw line feed carries the quote's line")
            << QByteArray("[\n\"ab\ncd\"]") << QByteArray("line 2: control character in a string");
        QTest::newRow("bad escape letter") << QByteArray("\"\\x\"") << QByteArray("line 1: bad escape \\x");
        // The escaped byte is shown as it is: a NUL ends the message there.
        QTest::newRow("escaped NUL byte") << QByteArray("\"\\\0\"", 4) << QByteArray("line 1: bad escape \\");
        QTest::newRow("u escape of two digits") << QByteArray("\"\\u12\"") << QByteArray("line 1: bad \\u escape");
        QTest::newRow("u escape at the end of the text") << QByteArray("\"\\u") << QByteArray("line 1: unterminated string");
        QTest::newRow("u escape of non-hex digits")
            << QByteArray("\"\\u12G4\"") << QByteArray("line 1: bad \\u escape");
        QTest::newRow("high half alone") << QByteArray("\"\\ud83d\"") << QByteArray("line 1: lone high surrogate");
        QTest::newRow("high half then a letter")
            << QByteArray("\"\\ud83dx\"") << QByteArray("line 1: lone high surrogate");
        QTest::newRow("high half then another escape")
            << QByteArray("\"\\ud83d\\n\"") << QByteArray("line 1: lone high surrogate");
        QTest::newRow("low half alone") << QByteArray("\"\\uDE00\"") << QByteArray("line 1: lone low surrogate");
        QTest::newRow("high half then U+0041")
            << QByteArray("\"\\ud83d\\u0041\"") << QByteArray("line 1: bad surrogate pair");
        QTest::newRow("high half then two high halves")
            << QByteArray("\"\\ud83d\\ud83d\"") << QByteArray("line 1: bad surrogate pair");
        QTest::newRow("high half then a short escape")
            << QByteArray("\"\\ud83d\\u12\"") << QByteArray("line 1: bad surrogate pair");

        // Each sequence is placed after an a and before the closing quote. ED A0 80 decodes to
        // U+D800 and F4 90 80 80 to U+110000, one past the last code point. The sequence cut by
        // the quote checks that the quote is not taken for a continuation byte.
        const char* invalid[][2] = {{"overlong NUL C0 80", "\xC0\x80"},
                                    {"overlong three bytes E0 80 80", "\xE0\x80\x80"},
                                    {"surrogate ED A0 80", "\xED\xA0\x80"},
                                    {"above U+10FFFF F4 90 80 80", "\xF4\x90\x80\x80"},
                                    {"overlong four bytes F0 80 80 80", "\xF0\x80\x80\x80"},
                                    {"lead byte F5", "\xF5\x80\x80\x80"},
                                    {"lone continuation byte", "\x80"},
                                    {"sequence cut by the quote", "\xE2\x82"},
                                    {"bad second continuation", "\xE2\x82\x41"}};
        for (const auto& row : invalid)
            QTest::newRow(row[0]) << QByteArray("\"a") + row[1] + "\"" << QByteArray("line 1: invalid UTF-8 in a string");
    }
    void refusals()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, message);
        const Parsed p = parse(text);
        QVERIFY(!p.root);
        QCOMPARE(p.message, message);
    }

    // The size limit is on the text as given, before the byte-order mark.
    void sizeLimit()
    {
        // The text is one string literal that fills the limit exactly. The two quotes are part of
        // the text but not of the value, hence the count of JSON_MAX_TEXT - 2.
        QByteArray text(JSON_MAX_TEXT, 'a');
        text[0] = '"';
        text[text.size() - 1] = '"';
        Parsed p = parse(text);
        QVERIFY2(p.root, p.message.constData());
        QCOMPARE(p.root->count, std::uint64_t(JSON_MAX_TEXT - 2));
        // Frees the large tree first; otherwise it would stay alive until the next parse had
        // finished and its result was assigned.
        p.root.reset();

        // A blank after the value is allowed by the grammar, so the one byte over the limit is the
        // only possible reason for the refusal.
        text.append(' ');
        p = parse(text);
        QVERIFY(!p.root);
        QCOMPARE(p.message, QByteArray("line 1: text missing or too large"));

        // A null text is refused with the same message even though its stated size is small. The
        // old content of the buffer shows that the message was really written.
        char message[64] = "junk";
        QVERIFY(!json_parse(nullptr, 2, message, sizeof message));
        QCOMPARE(QByteArray(message), QByteArray("line 1: text missing or too large"));
    }

    void messageBuffer_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("expected");
        // The size given includes the terminator. This message has 27 characters, so a size of 28
        // holds it whole, 27 loses the last character and 8 keeps the first seven.
        const QByteArray full = "line 2: ',' or ']' expected";
        QTest::newRow("size 1") << 1 << QByteArray();
        QTest::newRow("size 8") << 8 << full.left(7);
        QTest::newRow("one byte short") << int(full.size()) << full.left(full.size() - 1);
        QTest::newRow("exact size") << int(full.size() + 1) << full;
    }
    void messageBuffer()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, expected);
        const QByteArray text = "[1\n 2]";
        char buffer[64];
        std::memset(buffer, 'X', sizeof buffer);
        QVERIFY(!json_parse(text.constData(), std::uint64_t(text.size()), buffer, std::uint64_t(size)));
        QCOMPARE(QByteArray(buffer), expected);
        // buffer[size] is the first byte the reader doesn't own, and it must still hold the fill.
        // The array is larger than the longest size in the table, so this read stays inside it.
        QCOMPARE(buffer[size], 'X'); // nothing written past the given size
    }
    void messageBufferEdges()
    {
        // A size of 0 leaves no room even for the terminator, so the buffer must stay as it was. A
        // null buffer is allowed whatever size is given with it, and the parse still reports
        // failure through its return value.
        const QByteArray bad = "[";
        char buffer[8] = "XXXXXXX";
        QVERIFY(!json_parse(bad.constData(), 1, buffer, 0));
        QCOMPARE(QByteArray(buffer), QByteArray("XXXXXXX")); // size 0: untouched
        QVERIFY(!json_parse(bad.constData(), 1, nullptr, 200));

        // Success must clear the message too, or a caller that reuses its buffer would show an old
        // error.
        char emptied[16] = "stale message";
        JsonNode* root = json_parse("{}", 2, emptied, sizeof emptied);
        QVERIFY(root);
        QCOMPARE(emptied[0], '\0');
        json_free(root);
        json_free(nullptr);
    }

    // Keys are checked in linear time: a mod.json of one huge object is read
    // again by every listing of the mods folder. Every key is compared with
    // a few earlier ones at most, beyond the first 16 (which are compared
    // with each other).
    void largeObjects_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("message");
        const int n = 100000;
        // The repeated member follows n lines of members and so stands on line n + 1. In the
        // nested row the outer key takes a line of its own, which moves it to n + 2.
        const QByteArray line = QByteArray::number(n + 1);
        QTest::newRow("100000 distinct keys") << bigObject(n, "k", "") << QByteArray();
        QTest::newRow("first key repeated at the end")
            << bigObject(n, "k", ",\n\"k0\":1") << QByteArray("line " + line + ": duplicate key \"k0\"");
        QTest::newRow("last key repeated")
            << bigObject(n, "k", ",\n\"k99999\":1") << QByteArray("line " + line + ": duplicate key \"k99999\"");
        QTest::newRow("inside a nested object")
            << QByteArray("{\"outer\":\n") + bigObject(n, "k", ",\n\"k50000\":0") + "}"
            << QByteArray("line " + QByteArray::number(n + 2) + ": duplicate key \"k50000\"");
        // The keys share their first 50 bytes, so comparing only the 40 bytes shown in a message
        // would report a duplicate far too early. The expected line proves that whole keys are
        // compared and that only the message is cut.
        QTest::newRow("long keys that differ after 40 bytes")
            << bigObject(n, QByteArray(50, 'p'), ",\n\"" + QByteArray(50, 'p') + "777\":0")
            << QByteArray("line " + line + ": duplicate key \"" + QByteArray(40, 'p') + "\"");
        QTest::newRow("just past the linear scan")
            << bigObject(17, "k", ",\n\"k3\":0") << QByteArray("line 18: duplicate key \"k3\"");
        QTest::newRow("within the linear scan")
            << bigObject(16, "k", ",\n\"k15\":0") << QByteArray("line 17: duplicate key \"k15\"");
    }
    void largeObjects()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, message);
        char buffer[200];
        std::uint64_t comparisons = 0;
        const Tree root(json_parse_keyed(text.constData(), std::uint64_t(text.size()), buffer, sizeof buffer,
                                         nullptr, &comparisons));
        // The texts hold no string values and no escaped quotes, so every two quotes are one key.
        // The count includes the repeated key.
        const std::uint64_t keys = std::uint64_t(text.count('"') / 2);
        // The bound grows with the number of keys: 100000 keys may cost up to 800136 comparisons,
        // while comparing each with all earlier ones would take about five thousand million.
        // Counting comparisons instead of time gives the same verdict on a slow machine.
        QVERIFY2(comparisons <= 8 * keys + 136,
                 qPrintable(QString("%1 comparisons for %2 keys").arg(comparisons).arg(keys)));
        QCOMPARE(QByteArray(buffer), message);
        QCOMPARE(bool(root), message.isEmpty());
        // Only the row without a repeated key gets here, so the count can be a constant. Looking
        // up k77777 also checks that keys and values stay matched in an object of this size.
        if (root) {
            QCOMPARE(json_count(root.get()), std::uint64_t(100000));
            std::uint32_t v = 0;
            QVERIFY(json_u32(json_get(root.get(), "k77777"), &v));
            QCOMPARE(v, 77777u);
        }
    }

    // Keys made to share one slot of the table under one hash key (names
    // tried until 500 have the same low 12 bits of its hash, enough for the
    // largest table 500 keys get) each cost a comparison with every earlier
    // one under that key, and no more than any keys under another: what a
    // text can do to the check depends on the hash key, which it cannot know.
    // The all-zero key is the one a parse that drew none would hash with.
    void keysMadeToCollide_data()
    {
        QTest::addColumn<quint64>("k0");
        QTest::addColumn<quint64>("k1");
        QTest::newRow("made for a chosen key") << quint64(0x0123456789ABCDEFull) << quint64(0xFEDCBA9876543210ull);
        QTest::newRow("made for the all-zero key") << quint64(0) << quint64(0);
    }
    void keysMadeToCollide()
    {
        QFETCH(quint64, k0);
        QFETCH(quint64, k1);
        const JsonHashKey chosen = {k0, k1};
        const JsonHashKey other = {0x5151515151515151ull, 0x2626262626262626ull};
        QByteArrayList keys;
        // About one name in 4096 passes the mask, so the search hashes around two million names to
        // collect 500. Names are numbered upwards, which also makes them distinct.
        for (std::uint64_t i = 0; keys.size() < 500; ++i) {
            const QByteArray name = "m" + QByteArray::number(i);
            if ((json_key_hash(&chosen, name.constData(), std::uint32_t(name.size())) & 0xFFFu) == 0)
                keys << name;
        }
        QByteArray text = "{";
        for (const QByteArray& key : keys)
            text += (text.size() > 1 ? ",\n\"" : "\"") + key + "\":0";
        const QByteArray repeatedAtTheEnd = text + ",\n\"" + keys[250] + "\":1}";
        text += "}";
        const std::uint64_t members = std::uint64_t(keys.size());
        // For 500 keys this allows 4136 comparisons. Comparing every pair takes 500 * 499 / 2 =
        // 124750, and the check that the keys really collide asks for more than 62500, so the two
        // outcomes lie far apart.
        const std::uint64_t linear = 8 * members + 136;

        std::uint64_t underChosen = 0, underOther = 0, underDrawn = 0;
        // The same text is parsed under the key the names were made for, under an unrelated one
        // and, with a null key, under one the reader draws itself. Only the hash key differs, so
        // any difference in the counts comes from it.
        const Tree a(json_parse_keyed(text.constData(), std::uint64_t(text.size()), nullptr, 0, &chosen, &underChosen));
        const Tree b(json_parse_keyed(text.constData(), std::uint64_t(text.size()), nullptr, 0, &other, &underOther));
        const Tree c(json_parse_keyed(text.constData(), std::uint64_t(text.size()), nullptr, 0, nullptr, &underDrawn));
        QVERIFY(a && b && c);
        QCOMPARE(json_count(b.get()), members);
        const QString counts = QString("%1 keys: %2 comparisons under the key they were made for, %3 under "
                                       "another, %4 under a drawn one")
                                   .arg(members).arg(underChosen).arg(underOther).arg(underDrawn);
        qInfo("%s", qPrintable(counts));
        QVERIFY2(underChosen > members * members / 4, qPrintable(counts)); // they do collide there
        QVERIFY2(underOther <= linear && underDrawn <= linear, qPrintable(counts));

        char message[200];
        std::uint64_t comparisons = 0;
        QVERIFY(!json_parse_keyed(repeatedAtTheEnd.constData(), std::uint64_t(repeatedAtTheEnd.size()), message,
                                  sizeof message, &other, &comparisons));
        QCOMPARE(QByteArray(message), "line 501: duplicate key \"" + keys[250] + "\"");
        QVERIFY(comparisons <= linear);
    }

    // A tree is built in memory the heap hands out again after earlier
    // trees and the reader's own stacks: nothing that memory held may show
    // through in it.
    void reusedMemoryHoldsNoStaleBytes()
    {
        // The filler's tree is the larger, so the second parse is built in
        // memory its trees held.
        const QByteArray filler = records(75000, true);
        const QByteArray text = records(60000);
        // Each filler tree is released at the end of its round, so its memory is back with the
        // heap before the text under test is parsed.
        for (int round = 0; round < 2; ++round) {
            const Parsed before = parse(filler);
            QVERIFY2(before.root, before.message.constData());
        }
        const Parsed p = parse(text);
        QVERIFY2(p.root, p.message.constData());
        // The fields are examined first because shown() looks only at those that belong to a
        // node's kind: a stale pointer in a number node would not appear in the text comparison.
        QCOMPARE(badField(p.root.get()), std::string());
        QVERIFY(shown(p.root.get()) == text);
    }

    // Parses on several threads at once share nothing: texts of several
    // sizes rotate through the threads, so that memory changes hands between
    // them, and every tree comes out whole.
    void parsesOnSeveralThreads()
    {
        std::vector<QByteArray> texts;
        // Seven texts of 1500 to 6900 records plus one of 56000. The vector is complete before the
        // first thread starts, because the threads read it by reference and a later push_back
        // could move its elements.
        for (int i = 0; i < 7; ++i)
            texts.push_back(records(1500 + 900 * i));
        texts.push_back(records(56000));
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        // One thread per text. The index is captured by value because the loop changes it while
        // threads are already running; everything else is shared by reference and outlives them
        // through the join below.
        for (unsigned t = 0; t < texts.size(); ++t)
            threads.emplace_back([&, t] {
                for (unsigned round = 0; round < 2 * texts.size(); ++round) {
                    // The offset t gives every thread a different text to begin with. Over 16
                    // rounds the index passes through all eight texts twice, so each thread goes
                    // back and forth between small and large trees.
                    const QByteArray& text = texts[(t + round) % texts.size()];
                    const Parsed p = parse(text);
                    // The threads only count failures, in an atomic. The verdict is given after
                    // all have been joined, since a QVERIFY in here would leave just the lambda
                    // and not the test.
                    if (!p.root || !badField(p.root.get()).empty() || shown(p.root.get()) != text)
                        ++wrong;
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(wrong.load(), 0);
    }

    void u32_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<uint>("value");
        QTest::newRow("number max") << QByteArray("4294967295") << true << 4294967295u;
        QTest::newRow("number zero") << QByteArray("0") << true << 0u;
        QTest::newRow("number minus zero") << QByteArray("-0") << true << 0u;
        QTest::newRow("number with exponent") << QByteArray("1.5e3") << true << 1500u;
        // 2^32, one more than the largest value; it must be refused and not wrap to 0.
        QTest::newRow("number too large") << QByteArray("4294967296") << false << 0u;
        QTest::newRow("number negative") << QByteArray("-1") << false << 0u;
        QTest::newRow("number fraction") << QByteArray("1.5") << false << 0u;
        QTest::newRow("hex") << QByteArray("\"0x1F\"") << true << 31u;
        QTest::newRow("hex capital X, mixed case") << QByteArray("\"0XffFFffFF\"") << true << 4294967295u;
        QTest::newRow("hex with no digits") << QByteArray("\"0x\"") << false << 0u;
        QTest::newRow("hex of nine digits") << QByteArray("\"0x123456789\"") << false << 0u;
        // The limit of eight is on the digits written, not on the value: leading zeros count, so
        // this just fits, while nine digits are refused whatever they amount to.
        QTest::newRow("hex of eight digits with zeros") << QByteArray("\"0x0000001f\"") << true << 31u;
        QTest::newRow("hex with a bad digit") << QByteArray("\"0x1g\"") << false << 0u;
        QTest::newRow("hex with a sign") << QByteArray("\"0x-1\"") << false << 0u;
        QTest::newRow("12 decimal bytes") << QByteArray("\"000000000042\"") << true << 42u;
        // The value would fit, but a decimal string may have at most 12 bytes. Twelve nines, two
        // rows further down, has an allowed length and is refused for its size.
        QTest::newRow("13 decimal bytes") << QByteArray("\"0000000000042\"") << false << 0u;
        QTest::newRow("decimal string max") << QByteArray("\"4294967295\"") << true << 4294967295u;
        QTest::newRow("decimal string too large") << QByteArray("\"4294967296\"") << false << 0u;
        QTest::newRow("twelve nines") << QByteArray("\"999999999999\"") << false << 0u;
        // Read as a C string this would end after the 1 and pass as a valid number. The refusal
        // shows that the stored length is used.
        QTest::newRow("string holding a NUL") << QByteArray("\"1\\u00002\"") << false << 0u;
        QTest::newRow("empty string") << QByteArray("\"\"") << false << 0u;
        QTest::newRow("leading blank") << QByteArray("\" 1\"") << false << 0u;
        QTest::newRow("plus sign") << QByteArray("\"+1\"") << false << 0u;
        QTest::newRow("true") << QByteArray("true") << false << 0u;
        QTest::newRow("null") << QByteArray("null") << false << 0u;
        QTest::newRow("array") << QByteArray("[1]") << false << 0u;
    }
    void u32()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(uint, value);
        const Parsed p = parse(text);
        QVERIFY2(p.root, p.message.constData());
        // A value that no row expects. When json_u32 returns 0 it must leave the output alone, so
        // a caller can set a default beforehand; the value column is ignored in those rows.
        std::uint32_t out = 123456u;
        QCOMPARE(json_u32(p.root.get(), &out), ok ? 1 : 0);
        QCOMPARE(out, ok ? std::uint32_t(value) : 123456u);
    }

    void accessors()
    {
        const Parsed p = parse("{\"list\":[1,\"s\",true,false],\"name\":\"x\",\"\":null}");
        QVERIFY2(p.root, p.message.constData());
        // The nodes fetched below all point into the tree that p owns and stay valid until the end
        // of the test.
        const JsonNode* root = p.root.get();
        const JsonNode* list = json_get(root, "list");
        QCOMPARE(json_count(root), std::uint64_t(3));
        QCOMPARE(json_count(list), std::uint64_t(4));
        QCOMPARE(json_get(root, "")->kind, JsonKind(JSON_NULL));
        QVERIFY(!json_get(root, "missing"));
        // A prefix of an existing key must not match, and neither does a null key. An array or a
        // null node has no members to look up and gives null as well.
        QVERIFY(!json_get(root, "nam"));
        QVERIFY(!json_get(root, nullptr));
        QVERIFY(!json_get(list, "list"));
        QVERIFY(!json_get(nullptr, "list"));

        QCOMPARE(json_at(list, 1)->kind, JsonKind(JSON_STRING));
        QVERIFY(!json_at(list, 4));
        QVERIFY(!json_at(root, 0)); // an Object has no elements by index
        QVERIFY(!json_at(nullptr, 0));

        const JsonNode* name = json_get(root, "name");
        // json_count is about members and elements only. The string's node has a count of 1, its
        // length in bytes, yet the accessor answers 0.
        QCOMPARE(json_count(name), std::uint64_t(0));
        QCOMPARE(json_count(nullptr), std::uint64_t(0));
        QCOMPARE(QByteArray(json_string(name, "fallback")), QByteArray("x"));
        QCOMPARE(QByteArray(json_string(list, "fallback")), QByteArray("fallback"));
        QCOMPARE(json_string(nullptr, nullptr), static_cast<const char*>(nullptr));

        std::uint32_t b = 7;
        QCOMPARE(json_bool(json_at(list, 2), &b), 1);
        QCOMPARE(b, 1u);
        QCOMPARE(json_bool(json_at(list, 3), &b), 1);
        QCOMPARE(b, 0u);
        // Set back to 7 so the next calls can be seen to leave it alone. The number 1 and null are
        // not booleans, and neither is converted.
        b = 7;
        QCOMPARE(json_bool(json_at(list, 0), &b), 0);
        QCOMPARE(json_bool(json_get(root, ""), &b), 0);
        QCOMPARE(json_bool(nullptr, &b), 0);
        QCOMPARE(b, 7u);
        std::uint32_t u = 7;
        QCOMPARE(json_u32(nullptr, &u), 0);
        QCOMPARE(u, 7u);
    }

    // Every number gets the double of the documented arithmetic, bit for
    // bit: digits accumulated as v = v * 10 + digit, then one multiplication
    // by pow(10, exponent - fraction digits). Mantissas past 2^53 (where
    // the accumulation rounds) and every scale the reader may shortcut
    // (small powers of ten either way) are covered.
    void numbersFollowTheDocumentedArithmetic()
    {
        std::mt19937_64 rng(4112u);
        for (int i = 0; i < 20000; ++i) {
            std::string digits;
            // Up to 24 whole digits and 20 decimals with exponents from -30 to 30. The results
            // stay far inside the range of a double, so every text must be accepted. The first
            // digit is never 0, as the grammar requires.
            const int intDigits = 1 + int(rng() % 24);
            digits += char('1' + rng() % 9);
            for (int k = 1; k < intDigits; ++k)
                digits += char('0' + rng() % 10);
            std::string fraction;
            const int fracDigits = rng() % 3 == 0 ? 0 : 1 + int(rng() % 20);
            for (int k = 0; k < fracDigits; ++k)
                fraction += char('0' + rng() % 10);
            const int exponent = rng() % 2 ? 0 : int(rng() % 61) - 30;
            const bool negative = rng() % 2;
            std::string text = (negative ? "-" : "") + digits;
            if (!fraction.empty())
                text += "." + fraction;
            // An exponent of 0 is still written in one case out of four, so "e0" is covered and
            // must not change the value.
            if (exponent != 0 || rng() % 4 == 0)
                text += "e" + std::to_string(exponent);

            double expected = 0;
            for (char c : digits + fraction)
                expected = expected * 10 + (c - '0');
            // The decimal point is accounted for in the scale. For 12.5e3 the digits give 125 and
            // the power is 3 - 1 = 2, so the result is 12500. A single multiplication is
            // essential: scaling in two steps could round twice and differ in the last bit.
            const double power = double(exponent) - double(fraction.size());
            if (expected != 0)
                expected *= std::pow(10.0, power);
            if (negative)
                expected = -expected;

            const Parsed p = parse(QByteArray::fromStdString(text));
            QVERIFY2(p.root, (text + " refused: " + p.message.toStdString()).c_str());
            QCOMPARE(p.root->kind, JSON_NUMBER);
            // Comparing the bytes is stricter than ==, which would not notice a wrong sign on
            // zero.
            QVERIFY2(std::memcmp(&p.root->number, &expected, sizeof expected) == 0,
                     qPrintable(QString::fromStdString(text) + QString(" gives %1, expected %2")
                                                                .arg(p.root->number, 0, 'g', 17)
                                                                .arg(expected, 0, 'g', 17)));
        }
    }

    // Python's json, made as strict as this reader (duplicates, NaN and
    // Infinity refused), must give the same tree for every text it accepts;
    // numbers on its side follow the same digits-then-one-scale arithmetic.
    void matchesPython()
    {
        // The Python side builds its numbers with the reader's own arithmetic because Python's
        // usual conversion rounds correctly: it gives 0.3 where this reader gives
        // 0.30000000000000004, and such texts would differ without either side having misread
        // them.
        QVRL_SKIP_WITHOUT_TOOL("python3", "python3");
        DocumentMaker maker(20261219u);
        QList<QByteArray> texts;
        for (int i = 0; i < 1500; ++i) {
            const QByteArray doc = maker.document();
            texts << doc;
            // Each mutation starts from the unchanged document, so edits don't pile up and many
            // texts stay close to valid. With the originals this makes 6000 texts.
            for (int m = 0; m < 3; ++m)
                texts << maker.mutate(doc);
        }
        QTemporaryDir dir;
        QByteArray input;
        for (const QByteArray& t : texts)
            input += t.toHex() + '\n';
        const QString inputPath = dir.filePath("texts.hex");
        QVERIFY(testsupport::writeFile(inputPath, input));
        QByteArray output;
        QString error;
        QVERIFY2(testsupport::runTool("python3", {"-c", kPythonSide, inputPath}, &output, &error), qPrintable(error));
        const QList<QByteArray> verdicts = output.split('\n');
        // The output ends with a line feed, so splitting it leaves one empty piece after the last
        // verdict. The check also ensures that verdict i belongs to text i before they are paired
        // below.
        QCOMPARE(verdicts.size(), texts.size() + 1);

        int accepted = 0, refused = 0, known = 0;
        for (int i = 0; i < texts.size(); ++i) {
            const QByteArray& text = texts[i];
            const QByteArray& verdict = verdicts[i];
            const Parsed p = parse(text);
            const QByteArray where = "text " + QByteArray::number(i) + ": " + text.left(300).toHex(' ');
            if (verdict.startsWith("OK ")) {
                ++accepted;
                QVERIFY2(p.root, (where + " refused: " + p.message).constData());
                std::string ours;
                canon(ours, p.root.get());
                // The text after "OK " is compared as a whole, which covers structure, member
                // order, string bytes and the bits of every number together.
                QVERIFY2(verdict.mid(3) == QByteArray::fromStdString(ours), where.constData());
            } else if (verdict == "NO") {
                ++refused;
                QVERIFY2(!p.root, (where + " accepted, Python refuses it").constData());
            } else {
                ++known;
                QVERIFY2(verdict.startsWith("KNOWN "), verdict.constData());
                QVERIFY2(!p.root, (where + " accepted: " + verdict).constData());
                const QByteArray reason = p.message.mid(p.message.indexOf(": ") + 2);
                QVERIFY2(verdict.mid(6).split('|').contains(reason), (where + " " + p.message).constData());
            }
        }
        qInfo("%d texts accepted by both, %d refused by both, %d refused on purpose", accepted, refused, known);
        // The maker must reach all three outcomes for the comparison to mean anything.
        QVERIFY2(accepted > 500 && refused > 500 && known > 20,
                 qPrintable(QString("%1 %2 %3").arg(accepted).arg(refused).arg(known)));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below it because a Q_OBJECT class defined in a .cpp file has its generated code compiled as part
// of that file.
QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
