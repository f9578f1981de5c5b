// mod_parse_json: an accepted mod.json fills a record within every limit; a
// refused one says why in the "mod.json: " frame and leaves no array behind.

#include "mod_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ModRecord mod;
    std::memset(&mod, 0, sizeof mod);
    char message[160];
    std::memset(message, 'x', sizeof message);
    const int ok = mod_parse_json(&mod, reinterpret_cast<const char*>(data), size, message, sizeof message);
    if (ok) {
        fuzz::checkMod(mod);
    } else {
        FUZZ_CHECK(std::memchr(message, '\0', sizeof message) != nullptr);
        FUZZ_CHECK(std::strncmp(message, "mod.json: ", 10) == 0);
        FUZZ_CHECK(mod.patches == nullptr && mod.files == nullptr);
        FUZZ_CHECK(mod.patch_count == 0 && mod.file_count == 0);
    }
    mod_free(&mod);
    FUZZ_CHECK(mod.patches == nullptr && mod.files == nullptr);
    return 0;
}
