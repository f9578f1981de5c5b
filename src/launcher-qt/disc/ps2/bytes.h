#pragma once
// Small shared pieces of the disc-format library: the bounds-checked byte view
// through which every on-disc structure is read, and the test of one path
// component that keeps names from leaving their folder.

#include "disc/ps2/errors.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ps2 {

class ByteSpan {
public:
    ByteSpan() = default;
    ByteSpan(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}
    ByteSpan(const void* data, std::uint64_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}

    const std::uint8_t* data() const { return data_; }
    std::uint64_t size() const { return size_; }

    // Returns when [offset, offset + length) lies inside the view, else throws
    // FormatError "read out of bounds: " + kind. Never wraps around.
    void require(std::uint64_t offset, std::uint64_t length, const char* kind) const
    {
        if (offset > size_ || length > size_ - offset)
            throw FormatError(std::string("read out of bounds: ") + kind);
    }

    std::uint8_t readU8(std::uint64_t offset) const
    {
        require(offset, 1, "u8");
        return data_[offset];
    }
    std::uint16_t readU16le(std::uint64_t offset) const
    {
        require(offset, 2, "u16le");
        return static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
    }
    std::uint32_t readU32le(std::uint64_t offset) const
    {
        require(offset, 4, "u32le");
        return static_cast<std::uint32_t>(data_[offset]) | (static_cast<std::uint32_t>(data_[offset + 1]) << 8)
            | (static_cast<std::uint32_t>(data_[offset + 2]) << 16)
            | (static_cast<std::uint32_t>(data_[offset + 3]) << 24);
    }
    std::uint32_t readU32be(std::uint64_t offset) const
    {
        require(offset, 4, "u32be");
        return (static_cast<std::uint32_t>(data_[offset]) << 24) | (static_cast<std::uint32_t>(data_[offset + 1]) << 16)
            | (static_cast<std::uint32_t>(data_[offset + 2]) << 8) | static_cast<std::uint32_t>(data_[offset + 3]);
    }
    ByteSpan subSpan(std::uint64_t offset, std::uint64_t length) const
    {
        require(offset, length, "sub-span");
        return ByteSpan(data_ + offset, length);
    }

private:
    const std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
};

// False for an empty component, "." or "..", or one holding a byte below 0x20,
// '/', ':', '\\' or 0x7F. Bytes from 0x80 up are allowed.
bool isSafeName(std::string_view component);

// ASCII-only upper case, whatever the process locale (Qt changes LC_CTYPE).
inline char asciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string asciiUpper(std::string_view text);

} // namespace ps2
