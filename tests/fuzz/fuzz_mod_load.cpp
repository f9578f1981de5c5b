// mod_load on a .zip mod: a mod or a bare texture pack within every limit,
// or a refusal with its reason; then every file the mod names is read back
// through mod_read_file.

#include "mod_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path =
        fuzz::writeScratch("Fuzz Pack.zip", std::string_view(reinterpret_cast<const char*>(data), size));
    ModRecord mod;
    std::memset(&mod, 0x5A, sizeof mod);
    char message[200];
    std::memset(message, 'x', sizeof message);
    const int ok = mod_load(&mod, path.c_str(), "Fuzz Pack.zip", 1, message, sizeof message);
    if (ok) {
        fuzz::checkMod(mod);
        FUZZ_CHECK(mod.is_zip == 1 && std::strcmp(mod.path, path.c_str()) == 0);
        FUZZ_CHECK(mod.enabled == mod.enabled_by_default);
        if (mod.texture_only)
            FUZZ_CHECK(std::strcmp(mod.id, "pack-fuzz-pack") == 0 && std::strcmp(mod.name, "Fuzz Pack") == 0);
        for (std::uint32_t i = 0; i < mod.file_count; ++i) {
            std::uint64_t got = ~0ull;
            void* bytes = mod_read_file(&mod, mod.files[i].file, 1u << 20, &got);
            if (bytes)
                FUZZ_CHECK(got <= (1u << 20));
            std::free(bytes);
        }
        std::uint64_t got = 0;
        void* json = mod_read_file(&mod, "mod.json", MOD_JSON_MAX, &got);
        if (json)
            FUZZ_CHECK(got <= MOD_JSON_MAX);
        std::free(json);
        FUZZ_CHECK(mod_read_file(&mod, "../mod.json", MOD_JSON_MAX, &got) == nullptr);
    } else {
        FUZZ_CHECK(std::memchr(message, '\0', sizeof message) != nullptr && message[0] != '\0');
        FUZZ_CHECK(mod.patches == nullptr && mod.files == nullptr);
    }
    mod_free(&mod);
    return 0;
}
