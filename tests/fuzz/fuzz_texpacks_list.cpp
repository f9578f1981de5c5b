// A folder texture pack: textures.txt and the names of the folder's files.
// The input is textures.txt, a NUL byte, then the file names one per line.

#include "texpacks_common.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view list = input.substr(0, nul);
    std::vector<std::string> names{"textures.txt"};
    if (nul != std::string_view::npos) {
        std::string_view rest = input.substr(nul + 1);
        while (!rest.empty() && names.size() < 64) {
            const std::size_t end = rest.find('\n');
            // Names come from a listing of the folder: none leaves it.
            const std::string_view name = rest.substr(0, end);
            if (name.find("..") == std::string_view::npos)
                names.emplace_back(name);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    const std::string folder = fuzz::scratchDir() + "/pack";
    std::filesystem::create_directories(folder);
    fuzz::writeScratch("pack/textures.txt", list);
    std::vector<const char*> pointers;
    for (const std::string& n : names)
        pointers.push_back(n.c_str());

    TexturePackSet* set = texpacks_create();
    FUZZ_CHECK(set);
    char msg[300];
    std::memset(msg, 'x', sizeof msg);
    if (!texpacks_add_folder(set, folder.c_str(), pointers.data(), std::uint32_t(pointers.size()), msg, sizeof msg))
        FUZZ_CHECK(std::memchr(msg, '\0', sizeof msg) != nullptr);
    FUZZ_CHECK(set->pack_count == 1 && set->packs[0].file_count == names.size());
    fuzz::checkSet(set, std::uint32_t(names.size()));
    fuzz::checkResolve(set, std::uint32_t(names.size()), std::uint8_t(size));
    texpacks_destroy(set);
    return 0;
}
