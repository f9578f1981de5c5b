#pragma once
// Indented JSON text built one call per key, value and bracket, in exactly the
// order of the calls. It only writes: the caller is trusted to make one valid
// value. Arbitrary bytes from disc images become valid JSON strings whether or
// not they are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ps2 {

class JsonWriter {
public:
    void beginObject();
    void beginArray();
    void endObject();
    void endArray();
    void key(std::string_view name);
    void stringValue(std::string_view text);
    void uintValue(std::uint64_t value);
    void intValue(std::int64_t value);
    void boolValue(bool value);
    void nullValue();

    // A key and its value in one call.
    void stringMember(std::string_view name, std::string_view text) { key(name); stringValue(text); }
    void uintMember(std::string_view name, std::uint64_t value) { key(name); uintValue(value); }
    void boolMember(std::string_view name, bool value) { key(name); boolValue(value); }

    // Quotes text: valid UTF-8 keeps its characters, otherwise every byte from
    // 0x80 up is escaped as the code point of the same value.
    void writeQuoted(std::string_view text);

    // The text so far; no final line feed is added.
    const std::string& text() const { return out_; }

private:
    void separator();
    void open(char bracket);
    void close(char bracket);
    void newline(std::size_t depth);

    std::vector<bool> hasMembers_; // one entry per open container
    bool afterKey_ = false;
    std::string out_;
};

// True when every byte sequence of text is well-formed UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

} // namespace ps2
