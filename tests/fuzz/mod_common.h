/*
 * Asserts the invariants of a record after a load: terminated text, an id from a small alphabet,
 * counts within their limits, and patches and files with values in range. Termination is checked
 * first, because strlen, strchr and strstr further down would otherwise run past a field.
 */
#pragma once
// What a loaded ModRecord always holds, whatever mod.json said.

#include "fuzz.h"

#include "mods/runtime/mod.h"

namespace fuzz {

inline void checkText(const char* field, std::size_t size)
{
    FUZZ_CHECK(std::memchr(field, '\0', size) != nullptr);
}

inline void checkMod(const ModRecord& mod)
{
    checkText(mod.id, sizeof mod.id);
    checkText(mod.name, sizeof mod.name);
    checkText(mod.version, sizeof mod.version);
    checkText(mod.author, sizeof mod.author);
    checkText(mod.game, sizeof mod.game);
    checkText(mod.description, sizeof mod.description);
    checkText(mod.textures, sizeof mod.textures);
    const std::size_t idLength = std::strlen(mod.id);
    FUZZ_CHECK(idLength >= 1 && idLength <= 64);
    for (std::size_t i = 0; i < idLength; ++i) {
        const char c = mod.id[i];
        FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-');
    }
    FUZZ_CHECK(mod.name[0] != '\0');
    FUZZ_CHECK(mod.scope <= 1 && mod.enabled_by_default <= 1);
    FUZZ_CHECK(mod.textures[0] == '\0' || mod_path_is_safe(mod.textures));
    FUZZ_CHECK(mod.patch_count <= MOD_MAX_PATCHES && mod.file_count <= MOD_MAX_FILES);
    // Fails only for a null array with a nonzero count; an allocated array without patches passes.
    FUZZ_CHECK((mod.patches == nullptr) == (mod.patch_count == 0) || mod.patches != nullptr);
    for (std::uint32_t i = 0; i < mod.patch_count; ++i) {
        const ModPatch& p = mod.patches[i];
        FUZZ_CHECK(p.size == 1 || p.size == 2 || p.size == 4);
        // Patches are aligned to their own size: an address ending in 2 suits size 2 but not size
        // 4.
        FUZZ_CHECK((p.address & ~MOD_ADDRESS_MASK) == 0 && p.address % p.size == 0);
        // Size 4 is let through first, as shifting a 32-bit 1 by 32 is undefined. For size 2 the
        // value must stay below 1 << 16, or 65536.
        FUZZ_CHECK(p.size == 4 || p.value < (1u << (8 * p.size)));
        FUZZ_CHECK(p.once <= 1 && p.applied == 0 && p.has_if <= 1);
        if (p.has_if) {
            FUZZ_CHECK(p.if_size == 1 || p.if_size == 2 || p.if_size == 4);
            FUZZ_CHECK((p.if_address & ~MOD_ADDRESS_MASK) == 0 && p.if_address % p.if_size == 0);
            FUZZ_CHECK(p.if_size == 4 || p.if_equals < (1u << (8 * p.if_size)));
        }
    }
    for (std::uint32_t i = 0; i < mod.file_count; ++i) {
        const ModFileReplacement& f = mod.files[i];
        checkText(f.archive, sizeof f.archive);
        checkText(f.file, sizeof f.file);
        FUZZ_CHECK(f.archive[0] == '/' && std::strchr(f.archive, '\\') == nullptr);
        // Stricter than a check for a ".." component: a name such as "/..X" fails as well.
        FUZZ_CHECK(std::strstr(f.archive, "/..") == nullptr);
        FUZZ_CHECK(mod_path_is_safe(f.file));
    }
}

} // namespace fuzz
