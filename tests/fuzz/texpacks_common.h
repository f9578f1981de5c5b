#pragma once
// What a texture pack set always holds once a pack was added.

#include "fuzz.h"

#include "mods/runtime/texpacks.h"

namespace fuzz {

inline void checkSet(const TexturePackSet* set, std::uint32_t files)
{
    FUZZ_CHECK(set->pack_count <= 1);
    FUZZ_CHECK(set->index_count <= set->index_capacity || set->index_capacity == 0);
    FUZZ_CHECK(texpacks_count(set) == set->index_count);
    for (std::uint32_t i = 0; i < set->index_count; ++i) {
        const TextureIndexEntry& e = set->index[i];
        FUZZ_CHECK(e.pack < set->pack_count && e.file < files);
        FUZZ_CHECK(e.kind == TEXPACKS_KIND_LIST || e.kind == TEXPACKS_KIND_NAMED);
        FUZZ_CHECK(texpacks_hash_at(set, i) == e.hash);
        if (i > 0)
            FUZZ_CHECK(set->index[i - 1].hash < e.hash);
    }
    FUZZ_CHECK(texpacks_entry_texture_count(set) == set->entry_texture_count);
    for (std::uint32_t i = 0; i < set->entry_texture_count; ++i) {
        EntryTextureName name;
        FUZZ_CHECK(texpacks_entry_texture_at(set, i, &name) == 1);
        const std::size_t n = strnlen(name.folder, sizeof name.folder);
        FUZZ_CHECK(n >= 1 && n < sizeof name.folder);
        FUZZ_CHECK(set->entry_textures[i].file < files);
    }
    EntryTextureName untouched;
    FUZZ_CHECK(texpacks_entry_texture_at(set, set->entry_texture_count, &untouched) == 0);
    // Reading a texture back never crashes, whatever the archive holds.
    for (std::uint32_t i = 0; i < set->index_count && i < 4; ++i) {
        std::uint64_t got = ~0ull;
        void* bytes = texpacks_read_file(&set->packs[set->index[i].pack], set->index[i].file, 1u << 20, &got);
        if (bytes)
            FUZZ_CHECK(got <= (1u << 20));
        std::free(bytes);
    }
}

} // namespace fuzz
