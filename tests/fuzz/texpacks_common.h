#pragma once
// What a texture pack set always holds once a pack was added.

#include "fuzz.h"

#include "mods/runtime/pngcodec.h"
#include "mods/runtime/texpacks.h"

#include <algorithm>

namespace fuzz {

inline void checkSet(const TexturePackSet* set, std::uint32_t files)
{
    FUZZ_CHECK(set->pack_count <= 1);
    FUZZ_CHECK(set->index_count <= set->index_capacity || set->index_capacity == 0);
    FUZZ_CHECK(texpacks_count(set) == set->index_count);
    for (std::uint32_t i = 0; i < set->index_count; ++i) {
        const TextureIndexEntry& e = set->index[i];
        FUZZ_CHECK(e.pack < set->pack_count && e.file < files);
        FUZZ_CHECK(e.kind == TEXPACKS_KIND_LIST || e.kind == TEXPACKS_KIND_NAMED || e.kind == TEXPACKS_KIND_ENTRY);
        FUZZ_CHECK(texpacks_contains(set, e.hash));
        if (e.kind != TEXPACKS_KIND_ENTRY)
            FUZZ_CHECK(texpacks_file_name(&set->packs[e.pack], e.file) != nullptr);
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
    // Reading a texture back never crashes, whatever the archive holds, and
    // a loaded one is a picture within the codec's limits on the GS alpha scale.
    for (std::uint32_t i = 0; i < set->index_count && i < 4; ++i) {
        std::uint64_t got = ~0ull;
        void* bytes = texpacks_read_file(&set->packs[set->index[i].pack], set->index[i].file, 1u << 20, &got);
        if (bytes)
            FUZZ_CHECK(got <= (1u << 20));
        std::free(bytes);
        std::uint32_t width = 7, height = 7;
        std::uint8_t* pixels = texpacks_load(const_cast<TexturePackSet*>(set), set->index[i].hash, &width, &height);
        if (pixels) {
            FUZZ_CHECK(width >= 1 && width <= PNG_MAX_SIDE && height >= 1 && height <= PNG_MAX_SIDE);
            for (std::uint64_t p = 3; p < std::uint64_t(width) * height * 4; p += 4)
                FUZZ_CHECK(pixels[p] <= 128);
        }
        std::free(pixels);
    }
}

// Resolves every archive-entry texture with hashes taken from `choice`: some
// new, some held already, some 0 (left unresolved).
inline void checkResolve(TexturePackSet* set, std::uint32_t files, std::uint8_t choice)
{
    const std::uint32_t n = texpacks_entry_texture_count(set);
    std::vector<std::uint64_t> hashes(n);
    std::vector<ResolvedPair> pairs(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        switch ((choice + i) % 3) {
        case 0: hashes[i] = 0; break;
        case 1: hashes[i] = set->index_count ? set->index[i % set->index_count].hash : 1; break;
        default: hashes[i] = 0x1000 + (i % 4); break;
        }
        pairs[i] = ResolvedPair{{i % 3, choice, 0, i % 2}};
    }
    const std::uint32_t appended = texpacks_resolve_entries(set, hashes.data(), pairs.data());
    FUZZ_CHECK(appended <= n);
    if (n == 0)
        return;
    FUZZ_CHECK(texpacks_entry_texture_count(set) == 0);
    std::uint32_t count = 99;
    const ResolvedPair* stored = texpacks_resolved_pairs(set, &count);
    FUZZ_CHECK(count <= n && (count == 0 || stored != nullptr));
    for (std::uint32_t i = 1; i < count; ++i)
        FUZZ_CHECK(std::memcmp(&stored[i - 1], &stored[i], sizeof stored[i]) != 0
                   && std::lexicographical_compare(stored[i - 1].values, stored[i - 1].values + 4, stored[i].values,
                                                   stored[i].values + 4));
    checkSet(set, files);
}

} // namespace fuzz
