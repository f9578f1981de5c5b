#pragma once
// Random-access, read-only runs of bytes of a fixed size: an image file, a file
// inside an ISO 9660 volume, the payloads of raw CD sectors.

#include "disc/ps2/errors.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace ps2 {

// Destination of a read: borrowed, never owned by the source.
struct WritableSpan {
    std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
};

class Source {
public:
    virtual ~Source() = default;
    // Bytes that can be read; constant for the life of the source.
    virtual std::uint64_t size() const = 0;
    // Fills the whole span with bytes [offset, offset + span.size) or throws:
    // FormatError when the range is not inside [0, size()], IoError when the
    // operating system fails. A span of length 0 at any offset up to size() is valid.
    virtual void read(std::uint64_t offset, WritableSpan span) const = 0;

    // Convenience for callers holding a plain buffer.
    void read(std::uint64_t offset, void* data, std::uint64_t length) const
    {
        read(offset, WritableSpan{static_cast<std::uint8_t*>(data), length});
    }
};

// Opens a file for the library's C stdio streams. UTF-8 paths are native here;
// this is the one place to change for a platform with wide-character paths.
std::FILE* openFileStream(const std::filesystem::path& path, const char* mode);

// A whole file, its size taken once at opening, from the file opened.
class ReadOnlyFile final : public Source {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path);
    ~ReadOnlyFile() override;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    std::uint64_t size() const override;
    void read(std::uint64_t offset, WritableSpan span) const override;
    using Source::read;

    // The open file's descriptor, for what only the system knows of it (its
    // identity) and for reads at an offset of their own (pread), which leave
    // the stream's position alone. It stays the source's: never closed, read
    // from or moved by the caller.
    int descriptor() const;

private:
    std::FILE* stream_ = nullptr;
    std::uint64_t size_ = 0;
};

} // namespace ps2
