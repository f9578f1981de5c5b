// The ZIP reader over an archive in memory: open, list, extract every entry
// within a size limit, and zip_path_is_safe on every name. An entry takes at
// least 46 bytes of central directory, so the count is bounded by the size,
// and no allocation grows with what a header claims rather than with the
// bytes there are.

#include "fuzz.h"

#include "mods/runtime/zipreader.h"
#include "support/allocations.h"

namespace {

// What zip_path_is_safe promises: relative, and no component leaves the folder.
void checkSafe(const char* name)
{
    if (!zip_path_is_safe(name))
        return;
    const std::string_view path(name);
    FUZZ_CHECK(!path.empty() && path[0] != '/' && path[0] != '\\');
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        FUZZ_CHECK(path.substr(start, end - start) != "..");
        start = end + 1;
    }
    FUZZ_CHECK(path.size() < 2 || path[1] != ':');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint64_t maxSize = 1u << 20;
    testsupport::LargestAllocation seen;
    ZipReader reader;
    std::memset(&reader, 0xA5, sizeof reader);
    if (!zip_open_memory(&reader, data, size)) {
        const ZipReader zero{};
        FUZZ_CHECK(std::memcmp(&reader, &zero, sizeof reader) == 0);
        if (seen.recording())
            FUZZ_CHECK(seen.bytes() <= 65557 + 288 * (size / 46 + 1));
    } else {
        FUZZ_CHECK(reader.data == data && reader.size == size);
        FUZZ_CHECK(std::uint64_t(reader.count) * 46 <= size);
        if (seen.recording())
            FUZZ_CHECK(seen.bytes() <= 65557 + 288 * (size / 46 + 1));
        for (std::uint32_t i = 0; i < reader.count; ++i) {
            const ZipEntry& e = reader.entries[i];
            const std::size_t length = strnlen(e.name, ZIP_NAME_MAX);
            FUZZ_CHECK(length >= 1 && length < ZIP_NAME_MAX);
            FUZZ_CHECK(e.is_dir == (e.name[length - 1] == '/'));
            checkSafe(e.name);
            seen.reset();
            void* bytes = zip_extract(&reader, i, maxSize);
            if (seen.recording())
                FUZZ_CHECK(seen.bytes() <= maxSize + 65536 || seen.bytes() <= size + 65536);
            if (bytes)
                FUZZ_CHECK(e.size <= maxSize);
            std::free(bytes);
        }
        zip_close(&reader);
        const ZipReader zero{};
        FUZZ_CHECK(std::memcmp(&reader, &zero, sizeof reader) == 0);
    }
    checkSafe(fuzz::cstring(std::string_view(reinterpret_cast<const char*>(data), size)).c_str());
    return 0;
}
