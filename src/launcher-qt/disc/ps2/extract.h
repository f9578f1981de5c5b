#pragma once
// Where files taken out of a disc image land, and the library's own complete
// extractor with its manifest. Every file written here is newly created: an
// existing file is never overwritten.

#include "disc/ps2/bytes.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ps2 {

class IsoReader;

struct ExtractedFile {
    std::string isoPath;
    std::filesystem::path hostPath;
    std::uint32_t lba = 0;
    std::uint32_t size = 0;
    std::string sha256; // 64 lower-case hexadecimal characters
};

// The host path of an absolute volume path under root. Throws FormatError for
// a path that is relative, names no file, holds an unsafe component or would
// leave root. Each component is appended as its raw bytes, so two different
// volume paths never name one host file. Nothing is created on disk.
std::filesystem::path safeJoin(const std::filesystem::path& root, std::string_view isoPath);

// A file that is only ever newly created, written in order and closed once.
class OutputFile {
public:
    // Throws IoError when the file exists or cannot be created.
    explicit OutputFile(const std::filesystem::path& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(ByteSpan bytes);
    void close();

private:
    std::FILE* stream_ = nullptr;
    std::filesystem::path path_;
};

// Creates, writes and closes one new file.
void writeFile(const std::filesystem::path& path, ByteSpan bytes);

// Copies every file of the volume under destination/files, hashing each one.
// The destination must be missing or empty. A failure stops where it happened
// and leaves what was written in place.
std::vector<ExtractedFile> extractAll(const IsoReader& reader, const std::filesystem::path& destination);

// Writes destination/manifest.json ("ps2-extract-manifest/1"), which must not
// exist yet.
void writeManifest(const std::vector<ExtractedFile>& files, const std::filesystem::path& destination);

} // namespace ps2
