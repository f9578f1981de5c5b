/*
 * Serves byte ranges of a regular file through one C stdio stream, which the object holds from
 * constructor to destructor. The constructor either ends with an open stream and a stored size or
 * throws with nothing left open. Each read checks its range against that size, then seeks and
 * reads; reads therefore share the stream's position and must not overlap on two threads.
 */
#include "disc/ps2/source.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>

namespace ps2 {

std::FILE* openFileStream(const std::filesystem::path& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

namespace {

bool seekTo(std::FILE* stream, std::uint64_t offset)
{
    // off_t is signed: a larger offset would turn negative in the cast.
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

} // namespace

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path)
{
    std::error_code ec;
    // Checked before opening, since opening a FIFO would block until a writer came.
    if (!std::filesystem::is_regular_file(path, ec) || ec)
        throw IoError("not a regular file: " + path.string());
    stream_ = openFileStream(path, "rb");
    if (!stream_)
        throw IoError("cannot open file: " + path.string());
    // The size of the file opened, not of whatever the path named a moment
    // before: a file renamed over the path in between must not lend its size
    // to the other's bytes.
    struct stat st;
    const bool known = ::fstat(fileno(stream_), &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        // The destructor does not run when a constructor throws, so the stream is closed here.
        std::fclose(stream_);
        stream_ = nullptr;
        throw IoError((known ? "not a regular file: " : "cannot stat file: ") + path.string());
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (stream_)
        std::fclose(stream_);
}

int ReadOnlyFile::descriptor() const
{
    return fileno(stream_);
}

std::uint64_t ReadOnlyFile::size() const
{
    return size_;
}

void ReadOnlyFile::read(std::uint64_t offset, WritableSpan span) const
{
    const std::uint64_t total = size();
    // Subtracting avoids the wrap of offset + span.size: with total 100 and offset 90, a span of
    // 20 exceeds the 10 left.
    if (offset > total || span.size > total - offset)
        throw FormatError("file read beyond end of file");
    if (span.size == 0)
        return;
    if (!seekTo(stream_, offset))
        throw IoError("seek failed");
    if (std::fread(span.data, 1, span.size, stream_) != span.size)
        throw IoError("short read");
}

} // namespace ps2
