#include "fuzz.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace fuzz {

namespace {

void removeScratch()
{
    std::error_code ec;
    std::filesystem::remove_all(scratchDir(), ec);
}

} // namespace

const std::string& scratchDir()
{
    // Never destroyed: the exit handler that removes the folder needs it.
    static const std::string* const dir = [] {
        // Memory-backed when there is such a folder: the launcher's JSON files
        // are written with a sync each, which a disk makes slow.
        std::error_code ec;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, ec) || access(base.c_str(), W_OK) != 0)
            base = std::filesystem::temp_directory_path(ec);
        if (ec)
            base = "/tmp";
        std::string pattern = (base / "qvrl-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit(removeScratch);
        return new std::string(pattern);
    }();
    return *dir;
}

std::string writeScratch(const std::string& name, std::string_view bytes)
{
    const std::string path = scratchDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
    return path;
}

void clearScratch()
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(scratchDir(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

} // namespace fuzz
