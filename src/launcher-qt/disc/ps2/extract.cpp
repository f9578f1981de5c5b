/*
 * Copies the files of a disc volume into a fresh folder and records them as JSON. extractAll walks
 * the reader's listing, maps each volume path to a host path with safeJoin, and feeds every chunk
 * it reads to both a Sha256 and an OutputFile. The records it returns are what writeManifest turns
 * into manifest.json, which sits beside the "files" folder and so cannot clash with a file of the
 * volume. The manifest has to come second, because extractAll refuses a destination that already
 * holds something.
 */
#include "disc/ps2/extract.h"

#include "disc/ps2/errors.h"
#include "disc/ps2/iso.h"
#include "disc/ps2/jsonwriter.h"
#include "disc/ps2/sha256.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace ps2 {

namespace {

// Opens a new file for writing, failing when it already exists. The one place
// that knows how this platform creates files exclusively.
std::FILE* createNewFileStream(const std::filesystem::path& path)
{
    // O_EXCL makes the existence test and the creation one atomic step, so no other process can
    // slip a file in between.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(fd, "wb");
    // Once fdopen succeeds the stream owns the descriptor and fclose releases it; after a failure
    // nothing else would.
    if (!stream)
        ::close(fd);
    return stream;
}

} // namespace

std::filesystem::path safeJoin(const std::filesystem::path& root, std::string_view isoPath)
{
    std::filesystem::path result = root;
    const std::string quoted(isoPath);
    if (isoPath.empty() || isoPath.front() != '/')
        throw FormatError("ISO path must be absolute: " + quoted);
    if (isoPath == "/")
        throw FormatError("ISO path names no file: " + quoted);

    // "/DIR/FILE" gives the components DIR and FILE. A trailing slash, as in "/DIR/", adds
    // nothing.
    std::string_view rest = isoPath.substr(1);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        if (!isSafeName(component))
            throw FormatError("unsafe path component in " + quoted);
        // Native paths here are byte strings: the component goes in unchanged.
        result /= std::string(component);
        if (slash == std::string_view::npos)
            break;
        rest = rest.substr(slash + 1);
    }

    // A second check on the finished path, by text alone: no symbolic link is resolved. With root
    // "out/files", "/A/B" comes back as "A/B"; a leading ".." would mean the result lies outside
    // root.
    const std::filesystem::path relative = result.lexically_normal().lexically_relative(root.lexically_normal());
    if (relative.empty() || *relative.begin() == "..")
        throw FormatError("path escapes extraction root: " + quoted);
    return result;
}

OutputFile::OutputFile(const std::filesystem::path& path) : path_(path)
{
    stream_ = createNewFileStream(path);
    if (!stream_)
        throw IoError("cannot create file (already exists or not writable): " + path.string());
}

// Covers the case where an exception skips close(). The result of fclose is dropped here, so a
// caller that must know the data was written calls close() itself.
OutputFile::~OutputFile()
{
    if (stream_)
        std::fclose(stream_);
}

void OutputFile::write(ByteSpan bytes)
{
    if (!stream_)
        throw IoError("write after close: " + path_.string());
    if (bytes.size() == 0)
        return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size())
        throw IoError("write failed: " + path_.string());
}

void OutputFile::close()
{
    if (!stream_)
        return;
    std::FILE* stream = stream_;
    // Cleared before fclose, because the stream is gone even when fclose fails and the destructor
    // must not close it again.
    stream_ = nullptr;
    // fclose flushes what is still buffered, so a full disk may show up only here and not in
    // write().
    if (std::fclose(stream) != 0)
        throw IoError("close failed: " + path_.string());
}

void writeFile(const std::filesystem::path& path, ByteSpan bytes)
{
    OutputFile file(path);
    file.write(bytes);
    file.close();
}

std::vector<ExtractedFile> extractAll(const IsoReader& reader, const std::filesystem::path& destination)
{
    namespace fs = std::filesystem;
    if (fs::exists(destination) && !fs::is_empty(destination))
        throw IoError("extraction directory is not empty: " + destination.string());
    fs::create_directories(destination);
    const fs::path root = destination / "files";

    constexpr std::uint64_t kBlock = 1048576;
    std::vector<std::uint8_t> buffer(kBlock);
    std::vector<ExtractedFile> extracted;
    for (const IsoEntry& entry : reader.entries()) {
        const fs::path host = safeJoin(root, entry.path);
        if (entry.isDirectory) {
            fs::create_directories(host);
            continue;
        }
        // The listing never holds the root, so for a file such as "/X" this is what creates the
        // "files" folder.
        fs::create_directories(host.parent_path());
        const IsoFileSource source = reader.open(entry);
        OutputFile out(host);
        Sha256 hash;
        // A file of 2621440 bytes takes two chunks of 1048576 and one of 524288. An empty file
        // skips the loop but is still created and gets the digest of no bytes.
        for (std::uint64_t at = 0; at < entry.size;) {
            const std::uint64_t n = std::min<std::uint64_t>(kBlock, entry.size - at);
            source.read(at, buffer.data(), n);
            hash.update(ByteSpan(buffer.data(), n));
            out.write(ByteSpan(buffer.data(), n));
            at += n;
        }
        // Closed before the size check, since bytes still in the stream's buffer would not count
        // in file_size.
        out.close();
        if (fs::file_size(host) != entry.size)
            throw IoError("size mismatch after extraction: " + host.string());
        extracted.push_back(ExtractedFile{entry.path, host, entry.extent, entry.size, toHex(hash.finish())});
    }
    return extracted;
}

void writeManifest(const std::vector<ExtractedFile>& files, const std::filesystem::path& destination)
{
    JsonWriter json;
    json.beginObject();
    json.stringMember("format", "ps2-extract-manifest/1");
    json.key("files");
    json.beginArray();
    for (const ExtractedFile& file : files) {
        json.beginObject();
        json.stringMember("iso_path", file.isoPath);
        json.uintMember("lba", file.lba);
        json.uintMember("size", file.size);
        json.stringMember("sha256", file.sha256);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    const std::string text = json.text() + "\n";
    writeFile(destination / "manifest.json", ByteSpan(text.data(), text.size()));
}

} // namespace ps2
