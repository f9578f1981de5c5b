// A .zip texture pack: the index the set builds from any archive, with or
// without a folder inside it. The first byte picks the folder.

#include "texpacks_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const folders[] = {nullptr, "", "textures", "pack//", "a\\b"};
    fuzz::Input in(data, size);
    const char* folder = folders[in.byte() % 5];
    const std::string path = fuzz::writeScratch("pack.zip", in.rest());
    TexturePackSet* set = texpacks_create();
    FUZZ_CHECK(set);
    char msg[300];
    std::memset(msg, 'x', sizeof msg);
    const std::uint32_t found = texpacks_add_zip(set, path.c_str(), folder, msg, sizeof msg);
    if (found > 0)
        FUZZ_CHECK(set->pack_count == 1 && found >= texpacks_count(set));
    else
        FUZZ_CHECK(std::memchr(msg, '\0', sizeof msg) != nullptr);
    const std::uint32_t files = set->pack_count ? set->packs[0].zip.count : 0;
    fuzz::checkSet(set, files);
    fuzz::checkResolve(set, files, size ? data[0] : 0);
    texpacks_destroy(set);
    return 0;
}
