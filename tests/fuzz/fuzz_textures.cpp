// The texture decoder, hash and dump over fuzzed local memory: a decoded
// texture fills exactly the 2^TW x 2^TH pixels it is given room for (a heap
// block of that size, so a write past it is an ASan report) and nothing for
// a refused TEX0; the hash does not depend on the row stride it is read
// with; a dump is written once and reads back as the same picture.
//
// Input: TEX0 (8 bytes), TEXA (8 bytes), a byte choosing the CLUT, then the
// bytes laid at the start of local memory (and repeated through it).

#include "gs_common.h"

#include "mods/runtime/pngcodec.h"
#include "mods/runtime/textures.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    std::uint64_t tex0 = std::uint64_t(in.u32()) | std::uint64_t(in.u32()) << 32;
    const std::uint64_t texa = std::uint64_t(in.u32()) | std::uint64_t(in.u32()) << 32;
    const std::uint8_t clutChoice = in.byte();
    // Mostly small textures, so that each input stays quick.
    if (clutChoice & 0x80)
        tex0 &= ~(std::uint64_t(0xFF) << 26) | (std::uint64_t(0x33) << 26);

    fuzz::GsModel gs;
    if (in.size() > 0) {
        std::uint8_t* memory = reinterpret_cast<std::uint8_t*>(gs.state.memory);
        const std::size_t total = GS_MEMORY_WORDS * 4;
        std::size_t filled = std::min(in.size(), total);
        std::memcpy(memory, in.data(), filled);
        while (filled < total) {
            const std::size_t n = std::min(filled, total - filled);
            std::memcpy(memory + filled, memory, n);
            filled += n;
        }
        std::memcpy(gs.state.clut, in.data(), std::min<std::size_t>(in.size(), sizeof gs.state.clut));
    }
    std::uint16_t table[512];
    for (unsigned i = 0; i < 512; ++i)
        table[i] = std::uint16_t(i * 0x9E37u);

    const std::uint32_t tw = std::uint32_t(tex0 >> 26) & 15, th = std::uint32_t(tex0 >> 30) & 15;
    const std::uint32_t psm = std::uint32_t(tex0 >> 20) & 0x3F;
    const bool decodable = tw <= TEXTURE_MAX_LOG_SIDE && th <= TEXTURE_MAX_LOG_SIDE && gs_format_supported(psm);
    const std::uint32_t width = 1u << std::min(tw, TEXTURE_MAX_LOG_SIDE);
    const std::uint32_t height = 1u << std::min(th, TEXTURE_MAX_LOG_SIDE);
    const std::size_t bytes = std::size_t(width) * height * 4;
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[bytes]);
    std::memset(out.get(), 0xEE, bytes);
    const int ok = gs_decode_texture(&gs.state, tex0, texa, (clutChoice & 1) ? table : nullptr, out.get());
    FUZZ_CHECK(ok == int(decodable));
    if (!ok) {
        FUZZ_CHECK(out[0] == 0xEE && out[bytes - 1] == 0xEE);
        return 0;
    }

    const std::uint64_t hash = texture_hash(out.get(), width, height);
    FUZZ_CHECK(texture_hash_stride(out.get(), width, width, height) == hash);
    if (width > 1) {
        // The left half read through the full stride, and on its own.
        std::vector<std::uint8_t> half(std::size_t(width / 2) * height * 4);
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(&half[std::size_t(y) * (width / 2) * 4], &out[std::size_t(y) * width * 4], (width / 2) * 4);
        FUZZ_CHECK(texture_hash_stride(out.get(), width, width / 2, height) == texture_hash(half.data(), width / 2, height));
    }

    if (width * height > 64 * 64)
        return 0;
    fuzz::clearScratch();
    const std::string folder = fuzz::scratchDir() + "/dump";
    std::filesystem::create_directories(folder);
    FUZZ_CHECK(texture_dump(folder.c_str(), hash, out.get(), width, height) == 1);
    FUZZ_CHECK(texture_dump(folder.c_str(), hash, out.get(), width, height) == 0);
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    const std::string path = folder + "/" + name + ".png";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++files;
    }
    FUZZ_CHECK(files == 1);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f);
    std::vector<std::uint8_t> file(1 << 20);
    file.resize(std::fread(file.data(), 1, file.size(), f));
    std::fclose(f);
    std::uint8_t* pixels = nullptr;
    std::uint32_t w = 0, h = 0;
    FUZZ_CHECK(png_decode(file.data(), file.size(), &pixels, &w, &h) == 1);
    FUZZ_CHECK(w == width && h == height);
    for (std::size_t i = 0; i < bytes; ++i) {
        const std::uint8_t expected =
            i % 4 == 3 ? std::uint8_t(out[i] >= 128 ? 255 : out[i] * 2) : out[i];
        FUZZ_CHECK(pixels[i] == expected);
    }
    std::free(pixels);
    return 0;
}
