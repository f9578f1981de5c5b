// The PNG codec: files written by libpng and ImageMagick decode to the pixels
// libpng reads from them, hand-built files reach each refusal with nothing
// left allocated, and encoded images have the exact stored-block layout and
// pass pngcheck and ImageMagick.
#include "mods/runtime/pngcodec.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "support/allocations.h"
#include "support/isotools.h"
#include "support/pngref.h"
#include "support/zlibref.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
// QTest::addColumn and QFETCH carry values as QVariant, so the vector type has to be registered
// here, at global scope and before the first test that uses it as a column.
Q_DECLARE_METATYPE(Bytes)

namespace {

void put32(Bytes& b, std::uint32_t v)
{
    // PNG stores its integers with the high byte first. The counter has to be signed: it stops the
    // loop by reaching -8, which an unsigned one could never do.
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(std::uint8_t(v >> s));
}
// Reads a number back in the order put32 writes it. Nothing checks the range, so the caller must
// know that at + 3 lies inside the vector.
std::uint32_t get32(const Bytes& b, std::size_t at)
{
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}
// The two vectors must be different objects, because inserting a vector's own range into itself is
// undefined once it reallocates.
void append(Bytes& to, const Bytes& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// These eight bytes come before the first chunk, which is why the tests find IHDR at offset 8 and,
// after its 25 bytes, the next chunk at offset 33.
const Bytes kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// One chunk with its length and CRC (computed by zlib, or bent by crcXor).
Bytes chunk(const char* type, const Bytes& body, std::uint32_t crcXor = 0)
{
    // The order is length, type, body, CRC. The length counts the body alone, while the CRC covers
    // type and body, so those two are joined first and checksummed as one run.
    Bytes c;
    put32(c, std::uint32_t(body.size()));
    Bytes typed(type, type + 4);
    append(typed, body);
    append(c, typed);
    // A crcXor of 0 leaves the right CRC. Any other value flips just the bits it has set, so a
    // case can damage the checksum while length, type and body stay sound.
    put32(c, std::uint32_t(::crc32(0, typed.data(), uInt(typed.size()))) ^ crcXor);
    return c;
}

// Nothing is checked here, so the refusal cases can declare sizes, depths and types that PNG does
// not have. The single-byte fields are cut to eight bits, which still lets colour type 255 through
// as it is.
Bytes ihdr(std::uint32_t w, std::uint32_t h, int depth, int type, int compression = 0, int filter = 0,
           int interlace = 0)
{
    Bytes b;
    put32(b, w);
    put32(b, h);
    b.push_back(std::uint8_t(depth));
    b.push_back(std::uint8_t(type));
    b.push_back(std::uint8_t(compression));
    b.push_back(std::uint8_t(filter));
    b.push_back(std::uint8_t(interlace));
    return chunk("IHDR", b);
}

// Only the signature is added. Callers list every chunk themselves, kIend included, which is how
// cases come to leave out, repeat or reorder chunks.
Bytes file(std::initializer_list<Bytes> chunks)
{
    Bytes f = kSignature;
    for (const Bytes& c : chunks)
        append(f, c);
    return f;
}

// The last argument asks for a zlib stream, with its two-byte header and Adler-32 trailer, as IDAT
// needs. The raw deflate case in bentFiles_data calls the helper without it to get a stream that
// must be refused.
Bytes zlibOf(const Bytes& raw, int level = 6)
{
    return qvrl::test::zlibDeflate(raw, level, Z_DEFAULT_STRATEGY, 15);
}

// Packed rows (rowBytes each), each put behind the given filter byte.
Bytes withFilter(const Bytes& packed, std::size_t rowBytes, std::uint8_t filter = 0)
{
    Bytes raw;
    // The packed size must be a whole multiple of rowBytes and rowBytes must not be 0; otherwise
    // the last insert would read past the end, or the loop would not advance.
    for (std::size_t at = 0; at < packed.size(); at += rowBytes) {
        raw.push_back(filter);
        raw.insert(raw.end(), packed.begin() + long(at), packed.begin() + long(at + rowBytes));
    }
    return raw;
}

// Takes rows that already have their filter bytes. Cases that need a split, damaged or padded
// stream build their IDAT from zlibOf and chunk instead.
Bytes idat(const Bytes& raw)
{
    return chunk("IDAT", zlibOf(raw));
}
// Twelve bytes in all: a zero length, the type and the CRC of the type alone. Cutting 12 bytes off
// a sound file therefore removes exactly this chunk.
const Bytes kIend = chunk("IEND", {});

// A sound 2 x 2 RGBA file and its pixels, the base the damaged files bend.
const Bytes kPixels2x2 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Extra chunks land between IHDR and IDAT, the place where PLTE and tRNS belong. With none given,
// the result is the sound file that bentFiles_data damages by offset.
Bytes rgba2x2(std::initializer_list<Bytes> extraBeforeIdat = {})
{
    Bytes f = kSignature;
    append(f, ihdr(2, 2, 8, 6));
    for (const Bytes& c : extraBeforeIdat)
        append(f, c);
    append(f, idat(withFilter(kPixels2x2, 8)));
    append(f, kIend);
    return f;
}

// After a refusal the size fields stay 0 and rgba stays empty, so a test must look at ok before it
// reads anything into them.
struct Decoded {
    bool ok = false;
    bool outputsCleared = false; // on failure: pixels null, width and height 0
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes rgba;
};

Decoded decode(const Bytes& bytes)
{
    Decoded d;
    std::uint8_t sentinel = 0;
    // The outputs start as a non-null pointer and 77 x 77, so outputsCleared can only become true
    // if the decoder itself wrote null and zeros when it refused.
    std::uint8_t* pixels = &sentinel;
    std::uint32_t w = 77;
    std::uint32_t h = 77;
    d.ok = png_decode(bytes.data(), bytes.size(), &pixels, &w, &h) == 1;
    if (!d.ok) {
        d.outputsCleared = pixels == nullptr && w == 0 && h == 0;
        return d;
    }
    d.width = w;
    d.height = h;
    // The size is widened before multiplying, so it is not computed in 32 bits. The pixels are
    // copied out, and the decoder's buffer, which belongs to the caller, is then released with
    // free.
    d.rgba.assign(pixels, pixels + std::size_t(w) * h * 4);
    std::free(pixels);
    return d;
}

// A refused image comes back as an empty vector, which no successful encoding can be, since even
// the smallest file holds a signature and three chunks.
Bytes encode(const Bytes& rgba, std::uint32_t w, std::uint32_t h)
{
    std::uint64_t size = 0;
    std::uint8_t* out = png_encode(rgba.data(), w, h, &size);
    if (!out)
        return {};
    Bytes b(out, out + size);
    std::free(out);
    return b;
}

// The generator is seeded by the caller, so the same size and seed give the same bytes in every
// run and a failing case can be repeated.
Bytes randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = std::uint8_t(rng());
    return b;
}

// Samples for a test image: smooth runs, noise and repeats, so that every
// filter has something to predict and something to miss.
std::vector<unsigned> samples(std::size_t count, unsigned maxValue, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned> s(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The kind changes every 7 samples: 0 to 6 are a slow ramp, 7 to 13 noise, 14 to 20 all
        // repeat sample 13, and then it starts again. Sample 0 is therefore 0 and sample 5 is 1
        // for every maxValue used, which the palette and key cases rely on.
        const unsigned kind = (i / 7) % 3;
        s[i] = kind == 0 ? unsigned(i / 3) % (maxValue + 1) : kind == 1 ? rng() % (maxValue + 1) : s[i ? i - 1 : 0];
    }
    return s;
}

// Samples packed into rows the way PNG stores them.
Bytes packRows(const std::vector<unsigned>& s, std::uint32_t perRow, std::uint32_t rows, int depth)
{
    // Each row starts on a fresh byte, so the bit count is rounded up. 37 samples of 1 bit take
    // (37 + 7) / 8 = 5 bytes, and the last three bits stay 0.
    const std::size_t rowBytes = (std::size_t(perRow) * depth + 7) / 8;
    Bytes packed(rowBytes * rows, 0);
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < perRow; ++x) {
            const unsigned v = s[std::size_t(y) * perRow + x];
            if (depth == 8) {
                packed[y * rowBytes + x] = std::uint8_t(v);
            } else {
                const std::size_t bit = std::size_t(x) * depth;
                // The leftmost sample goes into the highest bits. At depth 2, sample 1 has bit = 2
                // and is shifted left by 8 - 2 - 2 = 4. A value wider than the depth would spill
                // into its neighbour, so samples must be made with the matching maxValue.
                packed[y * rowBytes + bit / 8] |= std::uint8_t(v << (8 - depth - bit % 8));
            }
        }
    return packed;
}

// Partly transparent pixels count as well: any alpha other than 255 is enough.
bool anyTransparent(const Bytes& rgba)
{
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255)
            return true;
    return false;
}

// A palette image has one sample per pixel, its index. Colour types PNG does not define also give
// 1, so headerChecks can call this for them too.
int channelsOf(int type)
{
    return type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
}

} // namespace

// Qt runs each function ending in _data first, and then the test of the same name once for every
// row it added. Most cases go through decode and encode above; a few call the C functions
// directly, where the raw outputs or the cost of a copy matter.
class TestPngCodec : public QObject {
    Q_OBJECT

private slots:
    void encodedLayout()
    {
        const Bytes one = {10, 20, 30, 40};
        const Bytes f = encode(one, 1, 1);
        // 8 bytes of signature, 25 of IHDR, 12 + 16 of IDAT and 12 of IEND make 73.
        QCOMPARE(f.size(), std::size_t(73));
        QVERIFY(std::equal(kSignature.begin(), kSignature.end(), f.begin()));
        const Bytes head(f.begin() + 8, f.begin() + 33);
        QCOMPARE(head, chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0}));
        Bytes raw = {0, 10, 20, 30, 40};
        // The two-byte zlib header comes first, then a stored block marked last: 0x01, the length
        // 5 with its low byte first, and that length with all bits flipped. The five raw bytes are
        // one filter byte and one pixel.
        Bytes stream = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF};
        append(stream, raw);
        // Adler-32 covers the uncompressed row data, filter byte included, and is stored high byte
        // first, unlike the block lengths.
        put32(stream, std::uint32_t(::adler32(1, raw.data(), uInt(raw.size()))));
        QCOMPARE(stream.size(), std::size_t(16));
        const Bytes rest(f.begin() + 33, f.end());
        Bytes expected = chunk("IDAT", stream);
        append(expected, kIend);
        QCOMPARE(rest, expected);
        QCOMPARE(decode(f).rgba, one);

        // 128 rows of 513 bytes: a full block of 65535 bytes, then 129 marked last.
        const Bytes big = randomBytes(128 * 128 * 4, 1);
        const Bytes g = encode(big, 128, 128);
        // 65664 raw bytes, 2 of zlib header, 5 for each of two block headers and 4 of Adler-32
        // make an IDAT body of 65680. The other 57 are the signature, IHDR, IDAT's own length,
        // type and CRC, and IEND.
        QCOMPARE(g.size(), std::size_t(65664 + 2 + 10 + 4 + 57));
        QCOMPARE(get32(g, 33), std::uint32_t(65680));
        // IDAT starts at 33. Its length and type take 8 bytes and the zlib header 2, so the first
        // block header is at 43. The second follows that header's 5 bytes and 65535 bytes of data.
        const std::size_t first = 43, second = first + 5 + 65535;
        QCOMPARE(Bytes(g.begin() + first, g.begin() + first + 5), (Bytes{0x00, 0xFF, 0xFF, 0x00, 0x00}));
        // 129 is 0x0081, written low byte first as 81 00, and its complement 0xFF7E as 7E FF.
        QCOMPARE(Bytes(g.begin() + second, g.begin() + second + 5), (Bytes{0x01, 0x81, 0x00, 0x7E, 0xFF}));
        QCOMPARE(decode(g).rgba, big);
    }

    void encodeSizes_data()
    {
        QTest::addColumn<quint32>("width");
        QTest::addColumn<quint32>("height");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("0 wide") << 0u << 1u << false;
        QTest::newRow("0 high") << 1u << 0u << false;
        QTest::newRow("8193 wide") << 8193u << 1u << false;
        QTest::newRow("8193 high") << 1u << 8193u << false;
        QTest::newRow("8192 wide") << 8192u << 1u << true;
        QTest::newRow("8192 high") << 1u << 8192u << true;
        QTest::newRow("3 x 5") << 3u << 5u << true;
        QTest::newRow("257 x 300 (blocks end mid-row)") << 257u << 300u << true;
    }
    void encodeSizes()
    {
        QFETCH(quint32, width);
        QFETCH(quint32, height);
        QFETCH(bool, accepted);
        // At least 4 bytes are made even for a 0 x 1 image, so the encoder gets a real pointer and
        // the refusal must come from the size and not from missing pixels.
        const Bytes pixels = randomBytes(std::max<std::size_t>(4, std::size_t(width) * height * 4), width * 31 + height);
        std::uint64_t size = 12345;
        std::uint8_t* out = png_encode(pixels.data(), width, height, &size);
        QCOMPARE(out != nullptr, accepted);
        if (!accepted) {
            // A refusal must leave the caller's size as it was, which the odd starting value makes
            // visible.
            QCOMPARE(size, std::uint64_t(12345));
            return;
        }
        const Bytes f(out, out + size);
        std::free(out);
        const std::uint64_t raw = std::uint64_t(height) * (4 * width + 1);
        // The middle term is the number of stored blocks, rounded up, at 5 bytes each. For 257 x
        // 300, raw is 300 * 1029 = 308700, which needs 5 blocks, so the file has 308700 + 25 + 63
        // = 308788 bytes. The 63 is the fixed 57 plus the zlib header and Adler-32.
        QCOMPARE(size, raw + 5 * ((raw + 65534) / 65535) + 63);
        const Decoded ours = decode(f);
        QVERIFY(ours.ok);
        QCOMPARE(ours.width, width);
        QCOMPARE(ours.height, height);
        QVERIFY(ours.rgba == pixels);
        // Reading back with our own decoder could hide a mistake both halves share, so libpng has
        // to agree and must not even warn.
        const testsupport::PngReference ref = testsupport::libpngReadRgba(f);
        QVERIFY(ref.ok && !ref.warned);
        QVERIFY(ref.rgba == pixels);
    }

    void encodeRefusesNullArguments()
    {
        const Bytes px(4, 0);
        std::uint64_t size = 0;
        QVERIFY(!png_encode(nullptr, 1, 1, &size));
        QVERIFY(!png_encode(px.data(), 1, 1, nullptr));
        std::uint8_t* p = nullptr;
        std::uint32_t w = 0, h = 0;
        QVERIFY(!png_decode(nullptr, 100, &p, &w, &h));
        // The file is sound, so each refusal below can only come from the one null output
        // argument.
        const Bytes f = rgba2x2();
        QVERIFY(!png_decode(f.data(), f.size(), nullptr, &w, &h));
        QVERIFY(!png_decode(f.data(), f.size(), &p, nullptr, &h));
        QVERIFY(!png_decode(f.data(), f.size(), &p, &w, nullptr));
        // None of the refused calls may leave a pointer behind, as nobody here would free it.
        QVERIFY(p == nullptr);
    }

    // pngcheck finds nothing to say, and ImageMagick reads back the input.
    void encoderOutputCheckedByTools()
    {
        QVRL_SKIP_WITHOUT_TOOL("pngcheck", "pngcheck");
        QVRL_SKIP_WITHOUT_TOOL("convert", "imagemagick");
        QTemporaryDir dir;
        // These cover the smallest image, one whose rows need two stored blocks, and the widest
        // row the encoder accepts.
        const std::pair<quint32, quint32> sizes[] = {{1, 1}, {128, 128}, {8192, 1}};
        for (const auto& [w, h] : sizes) {
            const Bytes pixels = randomBytes(std::size_t(w) * h * 4, w + h);
            const Bytes f = encode(pixels, w, h);
            const QString path = dir.filePath(QString("x%1x%2.png").arg(w).arg(h));
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(reinterpret_cast<const char*>(f.data()), qint64(f.size()));
            // QFile buffers what is written, so the file has to be closed before another program
            // reads it by path.
            out.close();

            QByteArray report;
            QString error;
            QVERIFY2(testsupport::runTool("pngcheck", {"-v", path}, &report, &error), qPrintable(error + report));
            QVERIFY2(report.contains("No errors detected"), report.constData());
            QVERIFY2(report.contains("32-bit RGB+alpha, non-interlaced"), report.constData());

            QByteArray back;
            QVERIFY2(testsupport::runTool("convert", {path, "rgba:-"}, &back, &error), qPrintable(error));
            QVERIFY(Bytes(back.begin(), back.end()) == pixels);
        }
    }

    // Every accepted colour type and depth, with and without transparency,
    // each filter forced and libpng's own choice per row.
    void agreesWithLibpng_data()
    {
        QTest::addColumn<Bytes>("png");
        QTest::addColumn<bool>("transparent");
        // Pairs of colour type and depth. With six filter settings each, and a second round with
        // transparency for the nine pairs without an alpha channel, this gives 120 rows.
        const int formats[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {2, 8}, {3, 1}, {3, 2}, {3, 4}, {3, 8}, {4, 8}, {6, 8}};
        const std::pair<int, const char*> filters[] = {{PNG_FILTER_NONE, "none"}, {PNG_FILTER_SUB, "sub"},
                                                       {PNG_FILTER_UP, "up"},     {PNG_FILTER_AVG, "average"},
                                                       {PNG_FILTER_PAETH, "paeth"}, {PNG_ALL_FILTERS, "mixed"}};
        const std::uint32_t w = 37, h = 11;
        unsigned seed = 0;
        for (const auto& [type, depth] : formats) {
            for (bool transparency : {false, true}) {
                // Types 4 and 6 already carry alpha in every pixel, and PNG allows no tRNS chunk
                // with them.
                if (transparency && (type == 4 || type == 6))
                    continue;
                for (const auto& [filter, filterName] : filters) {
                    ++seed;
                    testsupport::PngWriteOptions o;
                    o.colourType = type;
                    o.depth = depth;
                    o.filters = filter;
                    // Odd seeds compress hard and even ones lightly, so the decoder's inflate
                    // meets streams made in different ways.
                    o.level = seed % 2 ? 9 : 1;
                    const unsigned maxValue = type == 3 ? std::min(255u, (1u << depth) - 1) : (1u << depth) - 1;
                    const std::uint32_t perRow = w * channelsOf(type);
                    const std::vector<unsigned> s = samples(std::size_t(perRow) * h, maxValue, seed);
                    if (type == 3) {
                        // Every index the samples can hold gets an entry. Indices beyond the
                        // palette are left out on purpose, since there the two decoders differ, as
                        // disagreementsWithLibpng shows.
                        const unsigned entries = maxValue + 1;
                        for (unsigned i = 0; i < entries; ++i) {
                            o.palette.push_back(std::uint8_t(i * 37));
                            o.palette.push_back(std::uint8_t(255 - i * 11));
                            o.palette.push_back(std::uint8_t(i * i));
                        }
                        if (transparency)
                            for (unsigned i = 0; i < (entries + 1) / 2; ++i)
                                o.paletteAlpha.push_back(std::uint8_t(i * 50));
                    } else if (transparency) {
                        // The key is picked from samples in the image, so at least one pixel is
                        // sure to match. Grey uses pixel 5, and for RGB samples 15 to 17 are the
                        // three channels of that same pixel.
                        o.hasKey = true;
                        o.keyGrey = std::uint16_t(s[5]);
                        o.keyRgb[0] = std::uint16_t(s[15]);
                        o.keyRgb[1] = std::uint16_t(s[16]);
                        o.keyRgb[2] = std::uint16_t(s[17]);
                    }
                    const Bytes png = testsupport::libpngWrite(w, h, packRows(s, perRow, h, depth), o);
                    QTest::addRow("type %d, %d-bit, %s, %s, level %d", type, depth,
                                  transparency ? "tRNS" : "opaque", filterName, o.level)
                        << png << (transparency || type == 4 || type == 6);
                }
            }
        }
    }
    void agreesWithLibpng()
    {
        QFETCH(Bytes, png);
        QFETCH(bool, transparent);
        QVERIFY(!png.empty());
        const testsupport::PngReference ref = testsupport::libpngReadRgba(png);
        // A warning would mean the test file itself is doubtful, and a difference could then not
        // be blamed on the decoder.
        QVERIFY(ref.ok && !ref.warned);
        const Decoded ours = decode(png);
        QVERIFY(ours.ok);
        QCOMPARE(ours.width, ref.width);
        QCOMPARE(ours.height, ref.height);
        QVERIFY(ours.rgba == ref.rgba);
        // Guards the test data as well: a transparency row whose image came out opaque would not
        // exercise the alpha handling it is named for.
        QCOMPARE(anyTransparent(ours.rgba), transparent);
    }

    void agreesWithImageMagick_data()
    {
        QTest::addColumn<QByteArray>("source"); // RGBA pixels, 13 x 7
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("colourType");
        QTest::addColumn<int>("depth");
        const int w = 13, h = 7;
        QByteArray grey, greyAlpha, colour, fewColours;
        const int cols[4][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {10, 20, 30}};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const char v = char((x * 20 + y * 3) % 256);
                // Alpha here is either 0 or 255, which a single key colour can express. greyAlpha
                // below takes values in between, so it needs a real alpha channel, and fewColours
                // keeps to four colours so that 2-bit indices suffice.
                grey.append(v).append(v).append(v).append(char((x + y) % 3 ? 255 : 0));
                greyAlpha.append(v).append(v).append(v).append(char((x * 40) % 256));
                colour.append(char(x * 37)).append(char(y * 50)).append(char(x * y * 11));
                colour.append(char((x + y) % 4 ? 255 : 0));
                const int* c = cols[(x + y) % 4];
                fewColours.append(char(c[0])).append(char(c[1])).append(char(c[2])).append(char(x % 5 ? 255 : 0));
            }
        auto greyAt = [](int depth) {
            return QStringList{"-define", "png:color-type=0", "-define", QString("png:bit-depth=%1").arg(depth)};
        };
        QTest::newRow("grey 1-bit, key") << grey << greyAt(1) << 0 << 1;
        QTest::newRow("grey 2-bit, key") << grey << greyAt(2) << 0 << 2;
        QTest::newRow("grey 4-bit, key") << grey << greyAt(4) << 0 << 4;
        QTest::newRow("grey 8-bit, key") << grey << greyAt(8) << 0 << 8;
        QTest::newRow("grey and alpha") << greyAlpha << QStringList{} << 4 << 8;
        QTest::newRow("RGB, key") << colour << QStringList{"-define", "png:color-type=2"} << 2 << 8;
        QTest::newRow("RGB") << colour << QStringList{"-alpha", "off", "-define", "png:color-type=2"} << 2 << 8;
        QTest::newRow("RGBA") << colour << QStringList{"-define", "png:color-type=6"} << 6 << 8;
        QTest::newRow("palette 8-bit, tRNS") << fewColours << QStringList{"PNG8"} << 3 << 8;
        QTest::newRow("palette 2-bit") << fewColours << QStringList{"-alpha", "off"} << 3 << 2;
    }
    void agreesWithImageMagick()
    {
        QFETCH(QByteArray, source);
        QFETCH(QStringList, options);
        QFETCH(int, colourType);
        QFETCH(int, depth);
        QVRL_SKIP_WITHOUT_TOOL("convert", "imagemagick");
        QTemporaryDir dir;
        QFile in(dir.filePath("in.rgba"));
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write(source);
        in.close();
        QString target = dir.filePath("out.png");
        // PNG8 is not an option of convert but a prefix to the output name. The row uses it as a
        // marker that is taken out of the options here.
        if (options == QStringList{"PNG8"}) {
            options.clear();
            target = "PNG8:" + target;
        }
        // Without gAMA, cHRM and the rest libpng would correct colours by.
        QStringList args = {"-size", "13x7", "-depth", "8", "rgba:" + in.fileName()};
        args << options << "-define" << "png:exclude-chunks=all" << "-define" << "png:include-chunk=tRNS" << target;
        QString error;
        QVERIFY2(testsupport::runTool("convert", args, nullptr, &error), qPrintable(error));
        // Opened by its plain name, because target may carry the PNG8 prefix, which is no part of
        // the path.
        QFile outFile(dir.filePath("out.png"));
        QVERIFY(outFile.open(QIODevice::ReadOnly));
        const QByteArray written = outFile.readAll();
        const Bytes png(written.begin(), written.end());
        // Makes sure a whole signature and IHDR are there before the two bytes below are read.
        // Depth follows signature, length, type, width and height at 8 + 8 + 8 = 24, and colour
        // type is at 25.
        QVERIFY(png.size() > 33);
        // ImageMagick chooses a format by the pixels unless it is told otherwise. If it wrote
        // another one, the row would pass without testing the format in its name.
        QCOMPARE(int(png[25]), colourType);
        QCOMPARE(int(png[24]), depth);

        const testsupport::PngReference ref = testsupport::libpngReadRgba(png);
        QVERIFY(ref.ok);
        const Decoded ours = decode(png);
        QVERIFY(ours.ok);
        QVERIFY(ours.rgba == ref.rgba);
    }

    // Where this decoder and libpng part ways on purpose.
    void disagreementsWithLibpng()
    {
        // Index 3 of a two-entry palette: entry 0 here, opaque black in libpng.
        Bytes plte = {200, 100, 50, 1, 2, 3};
        // The row has filter byte 0 and then indices 1 and 3. Only entries 0 and 1 exist, so the
        // second pixel is the one the two decoders see differently.
        const Bytes beyond = file({ihdr(2, 1, 8, 3), chunk("PLTE", plte), idat({0, 1, 3}), kIend});
        const Decoded d = decode(beyond);
        QVERIFY(d.ok);
        QCOMPARE(d.rgba, (Bytes{1, 2, 3, 255, 200, 100, 50, 255}));
        const testsupport::PngReference refBeyond = testsupport::libpngReadRgba(beyond);
        QVERIFY(refBeyond.ok);
        QCOMPARE(refBeyond.rgba, (Bytes{1, 2, 3, 255, 0, 0, 0, 255}));

        // A damaged ancillary chunk: libpng warns and goes on, we refuse.
        const Bytes badText = rgba2x2({chunk("tEXt", {'a', 0, 'b'}, 1)});
        // libpng must still deliver the right pixels here. That shows the CRC of the text chunk is
        // the only damage, and so the only ground for our refusal.
        const testsupport::PngReference refText = testsupport::libpngReadRgba(badText);
        QVERIFY(refText.ok);
        QCOMPARE(refText.rgba, kPixels2x2);
        const Decoded ours = decode(badText);
        QVERIFY(!ours.ok && ours.outputsCleared);

        // 16-bit samples and interlacing: libpng reads them, we refuse them.
        testsupport::PngWriteOptions sixteen;
        sixteen.depth = 16;
        // 2 x 2 pixels of four samples at two bytes each are 32 bytes.
        const Bytes wide = testsupport::libpngWrite(2, 2, randomBytes(32, 3), sixteen);
        testsupport::PngWriteOptions adam7;
        adam7.interlaced = true;
        const Bytes interlaced = testsupport::libpngWrite(9, 9, randomBytes(9 * 9 * 4, 4), adam7);
        for (const Bytes* f : {&wide, &interlaced}) {
            QVERIFY(testsupport::libpngReadRgba(*f).ok);
            const Decoded r = decode(*f);
            QVERIFY(!r.ok && r.outputsCleared);
        }
    }

    void bentFiles_data()
    {
        QTest::addColumn<Bytes>("png");
        QTest::addColumn<bool>("accepted");
        const Bytes good = rgba2x2();
        // Every accepted row must hold this same image, because bentFiles compares each success
        // with kPixels2x2.
        const Bytes body = idat(withFilter(kPixels2x2, 8));
        // The chunk walk.
        QTest::newRow("sound file") << good << true;
        QTest::newRow("empty") << Bytes{} << false;
        QTest::newRow("signature only") << kSignature << false;
        QTest::newRow("7 signature bytes") << Bytes(kSignature.begin(), kSignature.begin() + 7) << false;
        Bytes sig = good;
        sig[4] = 0x0A;
        QTest::newRow("bent signature") << sig << false;
        QTest::newRow("no IEND") << Bytes(good.begin(), good.end() - 12) << false;
        QTest::newRow("cut inside IEND") << Bytes(good.begin(), good.end() - 1) << false;
        Bytes after = good;
        // More than the 12 bytes a smallest chunk takes, so a walk that went on after IEND would
        // read these as a chunk of impossible length and refuse the file.
        append(after, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
        QTest::newRow("bytes after IEND") << after << true;
        QTest::newRow("first chunk not IHDR")
            << file({chunk("tEXt", {'a', 0}), ihdr(2, 2, 8, 6), body, kIend}) << false;
        QTest::newRow("second IHDR") << file({ihdr(2, 2, 8, 6), ihdr(2, 2, 8, 6), body, kIend}) << false;
        QTest::newRow("second IHDR after IDAT") << file({ihdr(2, 2, 8, 6), body, ihdr(2, 2, 8, 6), kIend}) << false;
        QTest::newRow("IHDR of 14 bytes")
            << file({chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 6, 0, 0, 0, 0}), body, kIend}) << false;
        QTest::newRow("compression 1") << file({ihdr(2, 2, 8, 6, 1), body, kIend}) << false;
        QTest::newRow("filter method 1") << file({ihdr(2, 2, 8, 6, 0, 1), body, kIend}) << false;
        QTest::newRow("interlace 1") << file({ihdr(2, 2, 8, 6, 0, 0, 1), body, kIend}) << false;
        QTest::newRow("bad IHDR CRC") << file({chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 6, 0, 0, 0}, 0x100), body,
                                               kIend})
                                      << false;
        QTest::newRow("bad IEND CRC") << file({ihdr(2, 2, 8, 6), body, chunk("IEND", {}, 1)}) << false;
        QTest::newRow("bad ancillary CRC") << rgba2x2({chunk("tEXt", {'a', 0, 'b'}, 0x80000000u)}) << false;
        // The damaged chunk lies behind IEND and must not be looked at, whereas the same kind of
        // damage before IEND is a refusal.
        QTest::newRow("bad CRC after IEND") << file({ihdr(2, 2, 8, 6), body, kIend, chunk("tEXt", {}, 1)}) << true;
        // The case of the first letter decides: a small letter marks a chunk that may be skipped,
        // a capital one that a reader must understand. Only that letter differs between this row
        // and the next.
        QTest::newRow("unknown ancillary chunk") << rgba2x2({chunk("zzZz", {1, 2, 3})}) << true;
        QTest::newRow("unknown critical chunk") << rgba2x2({chunk("ZzZz", {1, 2, 3})}) << false;
        QTest::newRow("unknown critical chunk after IDAT")
            << file({ihdr(2, 2, 8, 6), body, chunk("Abcd", {}), kIend}) << false;
        Bytes past = good;
        // Offset 33 is where IDAT's length begins and 36 is its low byte. A length of 255 is more
        // than this small file has left.
        past[33 + 3] = 0xFF; // IDAT's length reaches past the file
        QTest::newRow("chunk length past the end") << past << false;
        Bytes huge = good;
        // The largest length guards the bounds check against wrapping: in 32 bits, 33 + 12 +
        // 0xFFFFFFFF comes out as 44, which would seem to lie inside the file.
        huge[33] = huge[34] = huge[35] = huge[36] = 0xFF;
        QTest::newRow("chunk length 0xFFFFFFFF") << huge << false;

        // Image data split over IDAT chunks, other chunks in between.
        const Bytes raw = withFilter(kPixels2x2, 8); // 18 bytes
        const Bytes head = ihdr(2, 2, 8, 6);
        const Bytes stream = zlibOf(raw);
        // Cutting in the middle means neither part is a stream by itself, so the decoder has to
        // join all IDAT bodies, the empty one included, before it inflates.
        const std::size_t half = stream.size() / 2;
        const Bytes a(stream.begin(), stream.begin() + long(half));
        const Bytes b(stream.begin() + long(half), stream.end());
        QTest::newRow("IDAT in pieces apart")
            << file({head, chunk("IDAT", a), chunk("tEXt", {'k', 0}), chunk("IDAT", {}),
                     chunk("IDAT", b), kIend})
            << true;
        QTest::newRow("PLTE with RGBA") << rgba2x2({chunk("PLTE", {1, 2, 3})}) << true;
        // PLTE is checked even where the colours do not need it. 4 is no multiple of 3, and 771
        // bytes would be 257 entries, one more than an index can reach.
        QTest::newRow("PLTE of 4 bytes") << rgba2x2({chunk("PLTE", {1, 2, 3, 4})}) << false;
        QTest::newRow("PLTE of 771 bytes") << rgba2x2({chunk("PLTE", Bytes(771, 9))}) << false;
        QTest::newRow("tRNS ignored with RGBA") << rgba2x2({chunk("tRNS", {1, 2, 3})}) << true;

        // The image data itself.
        Bytes shorter(raw.begin(), raw.end() - 1);
        Bytes longer = raw;
        longer.push_back(0);
        QTest::newRow("one byte short") << file({head, idat(shorter), kIend}) << false;
        QTest::newRow("one byte over") << file({head, idat(longer), kIend}) << false;
        // Filters run from 0 to 4, so 5 is the first wrong one and 255 the last. Byte 9 is the
        // filter byte of the second row, after 1 + 8 bytes of the first, so the fault shows only
        // once a good row has been undone.
        for (std::uint8_t f : {5, 255}) {
            Bytes bad = raw;
            bad[9] = f;
            QTest::addRow("filter %d in the last row", f) << file({head, idat(bad), kIend}) << false;
        }
        QTest::newRow("no IDAT") << file({head, kIend}) << false;
        QTest::newRow("empty IDAT") << file({head, chunk("IDAT", {}), kIend}) << false;
        Bytes badAdler = stream;
        // Only the checksum is wrong. The data still inflates to the right 18 bytes, so the
        // refusal proves that Adler-32 is compared.
        badAdler.back() ^= 1;
        QTest::newRow("bad Adler-32") << file({head, chunk("IDAT", badAdler), kIend}) << false;
        QTest::newRow("stream cut before its trailer")
            << file({head, chunk("IDAT", Bytes(stream.begin(), stream.end() - 4)), kIend}) << false;
        Bytes padded = stream;
        // Spare bytes inside IDAT after a finished stream are let pass, while a single spare byte
        // inside the inflated data, as in the row for one byte over, is not.
        append(padded, {0, 0, 0});
        QTest::newRow("bytes after the stream") << file({head, chunk("IDAT", padded), kIend}) << true;
        QTest::newRow("raw deflate without zlib header")
            << file({head, chunk("IDAT", qvrl::test::zlibDeflate(raw)), kIend}) << false;
    }
    void bentFiles()
    {
        QFETCH(Bytes, png);
        QFETCH(bool, accepted);
        const Decoded d = decode(png);
        QCOMPARE(d.ok, accepted);
        if (accepted)
            QCOMPARE(d.rgba, kPixels2x2);
        else
            QVERIFY(d.outputsCleared);
    }

    void headerChecks_data()
    {
        QTest::addColumn<quint32>("width");
        QTest::addColumn<quint32>("height");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("colourType");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("8192 x 1 RGBA") << 8192u << 1u << 8 << 6 << true;
        QTest::newRow("1 x 8192 grey 1-bit") << 1u << 8192u << 1 << 0 << true;
        QTest::newRow("8193 wide") << 8193u << 1u << 8 << 6 << false;
        QTest::newRow("8193 high") << 1u << 8193u << 8 << 6 << false;
        QTest::newRow("0 wide") << 0u << 1u << 8 << 6 << false;
        QTest::newRow("0 high") << 1u << 0u << 8 << 6 << false;
        // In 32 bits this width times 4 wraps round to 4, so the row would look tiny if the limit
        // were not applied to the width itself.
        QTest::newRow("width 0x80000001") << 0x80000001u << 1u << 8 << 6 << false;
        for (int type : {1, 5, 7, 255})
            QTest::addRow("colour type %d", type) << 4u << 4u << 8 << type << false;
        // No 16-bit image is accepted, not even for the types where PNG allows that depth.
        for (int type : {0, 2, 3, 4, 6})
            QTest::addRow("type %d, 16-bit", type) << 4u << 4u << 16 << type << false;
        for (int depth : {0, 3, 5, 7, 9})
            QTest::addRow("grey %d-bit", depth) << 4u << 4u << depth << 0 << false;
        for (int type : {2, 4, 6})
            for (int depth : {1, 2, 4})
                QTest::addRow("type %d, %d-bit", type, depth) << 4u << 4u << depth << type << false;
    }
    // Each header with image data of the right size for what it declares.
    void headerChecks()
    {
        QFETCH(quint32, width);
        QFETCH(quint32, height);
        QFETCH(int, depth);
        QFETCH(int, colourType);
        QFETCH(bool, accepted);
        const int channels = channelsOf(colourType);
        // Refused rows get a fixed 4 x 4 bytes whatever they declare, since a width of 0x80000001
        // would otherwise ask for about 8 GiB here. Accepted ones get the exact size: 1-bit grey,
        // 1 wide, takes one byte per row.
        const std::size_t rowBytes = accepted ? (std::size_t(width) * depth * channels + 7) / 8 : 4;
        const std::size_t rows = accepted ? height : 4;
        const Bytes raw = withFilter(randomBytes(rowBytes * rows, width + height), rowBytes);
        const Decoded d = decode(file({ihdr(width, height, depth, colourType), idat(raw), kIend}));
        QCOMPARE(d.ok, accepted);
        if (accepted) {
            QCOMPARE(d.width, width);
            QCOMPARE(d.height, height);
        } else {
            QVERIFY(d.outputsCleared);
        }
    }

    void paletteRules()
    {
        // The first 0 is the filter byte. 0x01 and 0x23 then hold two indices each, high half
        // first.
        const Bytes data = idat({0, 0x01, 0x23}); // 4-bit indices 0 1 2 3
        const Bytes ihdr4 = ihdr(4, 1, 4, 3);
        const Bytes plte = chunk("PLTE", {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42});
        // Covers only the first two entries; the others must come out with alpha 255.
        const Bytes trns = chunk("tRNS", {0, 100});
        const Bytes expected = {10, 11, 12, 0, 20, 21, 22, 100, 30, 31, 32, 255, 40, 41, 42, 255};
        QCOMPARE(decode(file({ihdr4, plte, trns, data, kIend})).rgba, expected);
        QCOMPARE(decode(file({ihdr4, trns, plte, data, kIend})).rgba, expected); // tRNS first still counts

        // A later PLTE writes its own entries and sets the count again:
        // index 2 and 3 now lie beyond it and show entry 0.
        const Bytes second = chunk("PLTE", {7, 8, 9, 1, 1, 1});
        QCOMPARE(decode(file({ihdr4, plte, second, data, kIend})).rgba,
                 (Bytes{7, 8, 9, 255, 1, 1, 1, 255, 7, 8, 9, 255, 7, 8, 9, 255}));

        // A tRNS longer than the palette is accepted up to 256 entries, and the first still
        // applies to entry 0. One entry more is refused below, whatever the palette holds.
        const Decoded full = decode(file({ihdr4, plte, chunk("tRNS", Bytes(256, 7)), data, kIend}));
        QVERIFY(full.ok);
        QCOMPARE(full.rgba[3], std::uint8_t(7));
        const Decoded over = decode(file({ihdr4, plte, chunk("tRNS", Bytes(257, 7)), data, kIend}));
        QVERIFY(!over.ok && over.outputsCleared);
        const Decoded none = decode(file({ihdr4, data, kIend}));
        QVERIFY(!none.ok && none.outputsCleared);
        // A PLTE without entries counts the same as none at all, as there is no entry 0 to fall
        // back on.
        const Decoded empty = decode(file({ihdr4, chunk("PLTE", {}), data, kIend}));
        QVERIFY(!empty.ok && empty.outputsCleared);
        // 768 bytes are 256 entries, the most allowed. They are accepted although 4-bit indices
        // reach only the first 16.
        QVERIFY(decode(file({ihdr4, chunk("PLTE", Bytes(768, 5)), data, kIend})).ok);
    }

    void lowDepthGreyAndKeys_data()
    {
        QTest::addColumn<Bytes>("png");
        QTest::addColumn<Bytes>("expected");
        auto grey = [](std::initializer_list<unsigned> values, std::uint8_t alpha0 = 255) {
            Bytes b;
            for (unsigned v : values)
                b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), alpha0});
            return b;
        };
        // 2-bit 0 1 2 3 in one byte; key 2 hides the third.
        Bytes two = grey({0, 85, 170, 255});
        QTest::newRow("2-bit") << file({ihdr(4, 1, 2, 0), idat({0, 0x1B}), kIend}) << two;
        // Byte 11 is the alpha of the third pixel, 2 * 4 + 3. The key is compared with the sample
        // as stored, 2, and not with the grey 170 it is widened to, which the next row checks from
        // the other side.
        two[11] = 0;
        QTest::newRow("2-bit, key 2") << file({ihdr(4, 1, 2, 0), chunk("tRNS", {0, 2}), idat({0, 0x1B}), kIend})
                                      << two;
        QTest::newRow("2-bit, key 170 is not a 2-bit sample")
            << file({ihdr(4, 1, 2, 0), chunk("tRNS", {0, 170}), idat({0, 0x1B}), kIend}) << grey({0, 85, 170, 255});
        // 1-bit: 10100 in the first five bits, the rest of the byte unused.
        QTest::newRow("1-bit, 5 wide") << file({ihdr(5, 1, 1, 0), idat({0, 0xA7}), kIend})
                                       << grey({255, 0, 255, 0, 0});
        // The four halves are 0, 15, 1 and an unused 0. Widening multiplies by 255 / 15 = 17, so
        // they show as 0, 255 and 17.
        QTest::newRow("4-bit") << file({ihdr(3, 1, 4, 0), idat({0, 0x0F, 0x10}), kIend}) << grey({0, 255, 17});
        Bytes eight = grey({0, 1, 255});
        eight[7] = 0;
        QTest::newRow("8-bit, key 1") << file({ihdr(3, 1, 8, 0), chunk("tRNS", {0, 1}), idat({0, 0, 1, 255}), kIend})
                                      << eight;
        // The key is a 16-bit number. If only its low byte were compared, the first pixel, 0,
        // would wrongly turn transparent.
        QTest::newRow("8-bit, key 0x0100 matches nothing")
            << file({ihdr(3, 1, 8, 0), chunk("tRNS", {1, 0}), idat({0, 0, 1, 255}), kIend}) << grey({0, 1, 255});
        // A tRNS of the wrong length is passed over for grey and RGB, and the image still decodes
        // opaque. With a palette, too long a tRNS is a refusal, as paletteRules shows.
        QTest::newRow("grey, tRNS of 3 bytes ignored")
            << file({ihdr(3, 1, 8, 0), chunk("tRNS", {0, 1, 0}), idat({0, 0, 1, 255}), kIend}) << grey({0, 1, 255});
        // The second pixel differs from the key in one channel and the third has the same values
        // in reverse, so only a comparison of all three in order gives this result.
        QTest::newRow("RGB, key hides only the exact triple")
            << file({ihdr(3, 1, 8, 2), chunk("tRNS", {0, 1, 0, 2, 0, 3}), idat({0, 1, 2, 3, 1, 2, 4, 3, 2, 1}), kIend})
            << Bytes{1, 2, 3, 0, 1, 2, 4, 255, 3, 2, 1, 255};
        QTest::newRow("RGB, tRNS of 2 bytes ignored")
            << file({ihdr(1, 1, 8, 2), chunk("tRNS", {0, 1}), idat({0, 0, 1, 0}), kIend}) << Bytes{0, 1, 0, 255};
        QTest::newRow("grey and alpha")
            << file({ihdr(2, 1, 8, 4), idat({0, 9, 8, 7, 6}), kIend}) << Bytes{9, 9, 9, 8, 7, 7, 7, 6};
    }
    void lowDepthGreyAndKeys()
    {
        QFETCH(Bytes, png);
        QFETCH(Bytes, expected);
        const Decoded d = decode(png);
        QVERIFY(d.ok);
        QCOMPARE(d.rgba, expected);
    }

    // Each filter undone against a row computed here, with the first row
    // reading zeros above it and a pixel distance of 3 bytes.
    void filters()
    {
        const std::uint32_t w = 5, h = 3;
        const Bytes image = randomBytes(w * h * 3, 9);
        for (std::uint8_t f = 0; f <= 4; ++f) {
            Bytes raw;
            const std::size_t rb = w * 3;
            for (std::uint32_t y = 0; y < h; ++y) {
                raw.push_back(f);
                for (std::size_t i = 0; i < rb; ++i) {
                    const int x = image[y * rb + i];
                    // Neighbours are taken from the original image, not from the filtered bytes,
                    // because that is what the decoder has restored by the time it needs them.
                    // Left of the first pixel and above the first row they count as 0.
                    const int a = i >= 3 ? image[y * rb + i - 3] : 0;
                    const int b = y ? image[(y - 1) * rb + i] : 0;
                    const int c = y && i >= 3 ? image[(y - 1) * rb + i - 3] : 0;
                    // Paeth picks the neighbour nearest to a + b - c, and ties go to a first, then
                    // b, then c. Another order would give different bytes for the same image.
                    const int p = a + b - c;
                    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    // The average is taken on ints, so the sum keeps its ninth bit: 200 and 100
                    // give 150, where a sum cut to a byte would give 22.
                    const int pred = f == 0   ? 0
                                     : f == 1 ? a
                                     : f == 2 ? b
                                     : f == 3 ? (a + b) / 2
                                              : (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
                    // The difference is kept modulo 256 and the decoder's addition wraps the same
                    // way, so 3 - 5 is stored as 254 and comes back as 3.
                    raw.push_back(std::uint8_t(x - pred));
                }
            }
            const Decoded d = decode(file({ihdr(w, h, 8, 2), idat(raw), kIend}));
            QVERIFY2(d.ok, qPrintable(QString::number(f)));
            // The source has 3 bytes per pixel and the decoded image 4, hence the two strides.
            // Alpha is not compared here.
            for (std::size_t px = 0; px < w * h; ++px)
                QVERIFY2(std::equal(image.begin() + long(px * 3), image.begin() + long(px * 3 + 3),
                                    d.rgba.begin() + long(px * 4)),
                         qPrintable(QString("filter %1, pixel %2").arg(f).arg(px)));
        }
    }

    // The image's memory is taken only once the image data can hold it.
    void allocationFollowsTheData()
    {
        testsupport::LargestAllocation seen;
        // 8192 x 8192 RGBA declared, a few bytes of data: 512 MiB if believed.
        const Bytes tiny = file({ihdr(8192, 8192, 8, 6), idat({0, 0, 0, 0, 0}), kIend});
        QVERIFY(tiny.size() < 100);
        // Reset right before the call, so that building the file is not counted. The size checks
        // below run only where allocations are really being recorded.
        seen.reset();
        const Decoded refused = decode(tiny);
        QVERIFY(!refused.ok && refused.outputsCleared);
        if (seen.recording())
            QVERIFY2(seen.bytes() <= 65536, QByteArray::number(qulonglong(seen.bytes())));

        // The densest stream zlib writes still passes: zeros at level 9.
        const std::size_t rowBytes = 8192;
        // 8192 rows of 8192 grey bytes and one filter byte for each row, all zero, so every row
        // uses filter 0.
        const Bytes zeros(rowBytes * 8192 + 8192, 0);
        const Bytes stream = zlibOf(zeros, 9);
        // Deflate can spend no less than 2 bits on a match of 258 bytes, which is 1032 bytes out
        // for each byte in. A decoder may refuse whatever declares more than that, but this real
        // stream must still be let through.
        QVERIFY(stream.size() * 1032 >= zeros.size());
        QVERIFY(stream.size() * 1000 < zeros.size()); // close to the bound, so the bound is not loose
        const Bytes big = file({ihdr(8192, 8192, 8, 0), chunk("IDAT", stream), kIend});
        seen.reset();
        std::uint8_t* pixels = nullptr;
        std::uint32_t w = 0, h = 0;
        // Called directly, because decode() would copy the 256 MiB of pixels once more.
        QVERIFY(png_decode(big.data(), big.size(), &pixels, &w, &h));
        QCOMPARE(w, 8192u);
        QCOMPARE(h, 8192u);
        bool black = true;
        // Looks at every 4099th pixel, about 16000 of them. The step is odd while rows are 8192
        // wide, so the samples move through the columns instead of staying in one.
        for (std::size_t i = 0; i < std::size_t(w) * h * 4 && black; i += 4 * 4099)
            black = pixels[i] == 0 && pixels[i + 3] == 255;
        QVERIFY(black);
        std::free(pixels);


        // Right at the bound: zeros of 2048 RGBA rows of 8192 pixels, then
        // the same data declared as the most rows 1032:1 allows (refused by
        // inflate, after the image was allocated) and one row more (refused
        // before anything the size of the image is allocated).
        const std::uint64_t stride = 8192 * 4 + 1;
        // The stride of 32769 is one filter byte and 8192 pixels of 4 bytes, and it is 64 bits
        // wide so that the products below do not wrap.
        const Bytes rgbaStream = zlibOf(Bytes(2048 * stride, 0), 9);
        const std::uint32_t most = std::uint32_t(rgbaStream.size() * 1032 / stride);
        // Above 2048, the stream holds too few rows and inflate has to fail for both heights.
        // Below 8192, one row more is still within the height limit, so that limit cannot be what
        // refuses it.
        QVERIFY(most > 2048 && most < 8192);
        for (const std::uint32_t rows : {most, most + 1}) {
            seen.reset();
            // Both heights are refused, so only the largest allocation tells them apart: it must
            // reach the size of the raw rows for the first and stay below it for the second.
            const Decoded r = decode(file({ihdr(8192, rows, 8, 6), chunk("IDAT", rgbaStream), kIend}));
            QVERIFY(!r.ok && r.outputsCleared);
            if (seen.recording())
                QCOMPARE(seen.bytes() >= rows * stride, rows == most);
        }
    }

    // Damaged copies of sound files: refused or decoded, never a crash, a
    // leak or a read outside the file (the sanitizers watch).
    void damagedFilesNeverCrash()
    {
        // Three kinds of file: stored blocks from our encoder, 2-bit palette with tRNS, and
        // compressed RGBA from libpng, so that damage reaches different parts of the decoder.
        std::vector<Bytes> bases;
        bases.push_back(encode(randomBytes(16 * 9 * 4, 11), 16, 9));
        testsupport::PngWriteOptions o;
        o.colourType = PNG_COLOR_TYPE_PALETTE;
        o.depth = 2;
        o.palette = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        o.paletteAlpha = {9};
        bases.push_back(testsupport::libpngWrite(21, 7, packRows(samples(21 * 7, 2, 3), 21, 7, 2), o));
        bases.push_back(testsupport::libpngWrite(20, 20, randomBytes(20 * 20 * 4, 12), {}));
        // The seed is fixed, so the sequence of damaged files is the same in each run. Only how
        // far it gets within the 1.5 seconds varies.
        std::mt19937 rng(2024);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        int rounds = 0;
        while (std::chrono::steady_clock::now() < end) {
            Bytes bad = bases[rounds++ % bases.size()];
            const int flips = 1 + int(rng() % 4);
            // Bytes are changed before the file may be cut, because the cut can leave it empty and
            // a remainder by size 0 is undefined. A new value may equal the old one, so a copy can
            // also stay sound, and a successful decode is allowed.
            for (int i = 0; i < flips; ++i)
                bad[rng() % bad.size()] = std::uint8_t(rng());
            if (rng() % 6 == 0)
                bad.resize(rng() % bad.size());
            const Decoded d = decode(bad);
            if (d.ok)
                QVERIFY(d.width >= 1 && d.width <= 8192 && d.height >= 1 && d.height <= 8192);
            else
                QVERIFY(d.outputsCleared);
        }
    }
};

// Needs no display, since it starts only a QCoreApplication.
QTEST_GUILESS_MAIN(TestPngCodec)
#include "tst_pngcodec.moc"
