#pragma once
// libpng as the reference writer and reader of the PNG codec's tests and
// benchmark. Only the programs that include this header link libpng.
//
//   testsupport::PngWriteOptions o;            // 8-bit RGBA, libpng's filters
//   o.colourType = PNG_COLOR_TYPE_PALETTE; o.depth = 4; o.palette = {...};
//   Bytes file = testsupport::libpngWrite(w, h, packedRows, o);
//   testsupport::PngReference ref = testsupport::libpngReadRgba(file);  // ref.ok, ref.rgba

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace testsupport {

struct PngWriteOptions {
    int colourType = PNG_COLOR_TYPE_RGBA;
    int depth = 8;
    int filters = PNG_ALL_FILTERS; // PNG_FILTER_* mask libpng may choose from per row
    int level = 6;                 // zlib level
    bool interlaced = false;
    std::vector<std::uint8_t> palette; // R, G, B triples
    std::vector<std::uint8_t> paletteAlpha;
    bool hasKey = false; // grey key in keyGrey, RGB key in keyRgb
    std::uint16_t keyGrey = 0;
    std::uint16_t keyRgb[3] = {0, 0, 0};
};

namespace pngref_detail {

inline void append(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
inline void flush(png_structp) {}

// Kept apart from the caller so that no object with a destructor lives in
// the frame that longjmp leaves.
inline bool write(std::vector<std::uint8_t>* out, png_uint_32 width, png_uint_32 height, png_bytepp rows,
                  const PngWriteOptions* o)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append, flush);
    png_set_IHDR(png, info, width, height, o->depth, o->colourType,
                 o->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, o->filters);
    png_set_compression_level(png, o->level);
    png_color palette[256];
    const int entries = int(o->palette.size() / 3);
    for (int i = 0; i < entries && i < 256; ++i)
        palette[i] = {o->palette[3 * i], o->palette[3 * i + 1], o->palette[3 * i + 2]};
    if (entries > 0)
        png_set_PLTE(png, info, palette, entries);
    if (!o->paletteAlpha.empty())
        png_set_tRNS(png, info, o->paletteAlpha.data(), int(o->paletteAlpha.size()), nullptr);
    if (o->hasKey) {
        png_color_16 key{};
        key.gray = o->keyGrey;
        key.red = o->keyRgb[0];
        key.green = o->keyRgb[1];
        key.blue = o->keyRgb[2];
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace pngref_detail

// A PNG file written by libpng from rows already packed as the file stores
// them (samples of depths below 8 packed most significant bits first); empty
// when libpng refuses the settings.
inline std::vector<std::uint8_t> libpngWrite(std::uint32_t width, std::uint32_t height,
                                             const std::vector<std::uint8_t>& packedRows,
                                             const PngWriteOptions& options)
{
    const std::size_t stride = packedRows.size() / height;
    std::vector<png_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(packedRows.data() + y * stride);
    std::vector<std::uint8_t> out;
    if (!pngref_detail::write(&out, width, height, rows.data(), &options))
        return {};
    return out;
}

struct PngReference {
    bool ok = false;
    bool warned = false; // libpng went on past a problem it only warned about
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The file read by libpng's simplified API as 8-bit RGBA, with png_decode's
// contract (a malloc'ed buffer the caller frees, null on failure), so that a
// benchmark compares like with like.
inline std::uint8_t* libpngDecodeRgba(const std::uint8_t* data, std::size_t size, std::uint32_t* width,
                                      std::uint32_t* height, bool* warned = nullptr)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return nullptr;
    image.format = PNG_FORMAT_RGBA;
    auto* pixels = static_cast<std::uint8_t*>(std::malloc(PNG_IMAGE_SIZE(image)));
    if (!pixels || !png_image_finish_read(&image, nullptr, pixels, 0, nullptr)) {
        png_image_free(&image);
        std::free(pixels);
        return nullptr;
    }
    *width = image.width;
    *height = image.height;
    if (warned)
        *warned = (image.warning_or_error & PNG_IMAGE_WARNING) != 0;
    return pixels;
}

inline PngReference libpngReadRgba(const std::vector<std::uint8_t>& file)
{
    PngReference r;
    std::uint8_t* pixels = libpngDecodeRgba(file.data(), file.size(), &r.width, &r.height, &r.warned);
    if (!pixels)
        return r;
    r.ok = true;
    r.rgba.assign(pixels, pixels + std::size_t(r.width) * r.height * 4);
    std::free(pixels);
    return r;
}

} // namespace testsupport
