// The texture count of core/c over an archive in memory and on disk: both
// give the same count, bounded by the archive's entries and its textures.txt.

#include "fuzz.h"

#include "core/c/textfuncs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int inMemory = texture_count_memory(data, size);
    FUZZ_CHECK(inMemory >= -1);
    const std::string path =
        fuzz::writeScratch("pack.zip", std::string_view(reinterpret_cast<const char*>(data), size));
    int hasModJson = 7;
    const int onDisk = texture_count_file(path.c_str(), &hasModJson);
    FUZZ_CHECK(onDisk == inMemory);
    FUZZ_CHECK(hasModJson == 0 || hasModJson == 1);
    // Each texture is an entry or a textures.txt line of at least 17 bytes.
    if (inMemory > 0)
        FUZZ_CHECK(std::uint64_t(inMemory) <= size);
    return 0;
}
