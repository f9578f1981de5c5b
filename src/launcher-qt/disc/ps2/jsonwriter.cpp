/*
 * Builds indented JSON by appending to one string, and works out commas and line breaks from a
 * little state. Keys, values and opening brackets first go through separator(), which consults
 * hasMembers_, one flag for each open container, and afterKey_. key() sets afterKey_ so that the
 * value after it stays on the same line. The caller has to pair each begin with its end, as the
 * nesting is not checked.
 */
#include "disc/ps2/jsonwriter.h"

namespace ps2 {

bool isValidUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t code;
        std::uint32_t minimum;
        // Lead bytes 0xC0 and 0xC1 get through here and fail the minimum test below; 0xF5 to 0xF7
        // likewise fail the upper limit.
        if (lead >= 0xC0 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            length = 4;
            code = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end of the text, and keeps p[i + k] within bounds.
        if (length > n - i)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = p[i + k];
            if (next < 0x80 || next > 0xBF)
                return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // A code below the minimum was written longer than needed: C0 80 decodes to 0, which is
        // under 0x80.
        if (code < minimum || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

void JsonWriter::newline(std::size_t depth)
{
    out_.push_back('\n');
    out_.append(2 * depth, ' ');
}

void JsonWriter::separator()
{
    // The value belongs to the key just written, which already dealt with the comma and the new
    // line.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (hasMembers_.empty())
        return;
    if (hasMembers_.back())
        out_.push_back(',');
    hasMembers_.back() = true;
    newline(hasMembers_.size());
}

void JsonWriter::open(char bracket)
{
    // Must run before the push, because the comma depends on the enclosing container's flag and
    // not on the new one.
    separator();
    out_.push_back(bracket);
    hasMembers_.push_back(false);
}

void JsonWriter::close(char bracket)
{
    const bool hadMembers = !hasMembers_.empty() && hasMembers_.back();
    if (!hasMembers_.empty())
        hasMembers_.pop_back();
    // An empty container stays "{}" or "[]" on one line. The depth is taken after the pop, so the
    // bracket lines up with the line that opened the container.
    if (hadMembers)
        newline(hasMembers_.size());
    out_.push_back(bracket);
}

void JsonWriter::beginObject()
{
    open('{');
}

void JsonWriter::beginArray()
{
    open('[');
}

void JsonWriter::endObject()
{
    close('}');
}

void JsonWriter::endArray()
{
    close(']');
}

void JsonWriter::key(std::string_view name)
{
    separator();
    writeQuoted(name);
    out_.append(": ");
    afterKey_ = true;
}

void JsonWriter::stringValue(std::string_view text)
{
    separator();
    writeQuoted(text);
}

void JsonWriter::uintValue(std::uint64_t value)
{
    separator();
    out_.append(std::to_string(value));
}

void JsonWriter::intValue(std::int64_t value)
{
    separator();
    out_.append(std::to_string(value));
}

void JsonWriter::boolValue(bool value)
{
    separator();
    out_.append(value ? "true" : "false");
}

void JsonWriter::nullValue()
{
    separator();
    out_.append("null");
}

void JsonWriter::writeQuoted(std::string_view text)
{
    static const char kDigits[] = "0123456789abcdef";
    const bool utf8 = isValidUtf8(text);
    out_.push_back('"');
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (byte) {
        case '\t':
            // continue moves on to the next character, past the general test after the switch.
            out_.append("\\t");
            continue;
        case '\n':
            out_.append("\\n");
            continue;
        case '\r':
            out_.append("\\r");
            continue;
        case '"':
            out_.append("\\\"");
            continue;
        case '\\':
            out_.append("\\\\");
            continue;
        default:
            break;
        }
        if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
            out_.append("\\u00");
            out_.push_back(kDigits[byte >> 4]);
            out_.push_back(kDigits[byte & 0x0F]);
        } else {
            out_.push_back(ch);
        }
    }
    out_.push_back('"');
}

} // namespace ps2
