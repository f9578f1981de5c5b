// Textures at run time: the texture hash against a Python model, decoding
// from Graphics Synthesizer local memory against a texel-by-texel model,
// loads of pictures made by ImageMagick from packs made by Info-ZIP zip, the
// resolution of archive-entry textures, and dumps checked with pngcheck and
// read back by ImageMagick, alone, twice and from two threads at once.
#include "mods/runtime/pngcodec.h"
#include "mods/runtime/texpacks.h"
#include "mods/runtime/textures.h"

#include "support/allocations.h"
#include "support/files.h"
#include "support/gsmodel.h"
#include "support/isotools.h"
#include "support/stderrcapture.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Pixels = std::vector<std::uint8_t>;

// unique_ptr skips its deleter for a null pointer, so a Set can take the result of a failed open
// directly and texpacks_destroy is not called for it.
struct SetDeleter {
    void operator()(TexturePackSet* s) const { texpacks_destroy(s); }
};
using Set = std::unique_ptr<TexturePackSet, SetDeleter>;

// Pixels from texpacks_load are given back with std::free, so the default deleter of unique_ptr,
// which uses delete, would not match them.
struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using Owned = std::unique_ptr<std::uint8_t, FreeDeleter>;

// Lower case and padded with zeros to 16 digits, so 0x42 becomes 0000000000000042. The tests rely
// on this spelling twice: it is the file name texture_dump gives a texture, and it matches the
// %016x that the Python model prints.
QString hex16(std::uint64_t v)
{
    return QStringLiteral("%1").arg(v, 16, 16, QLatin1Char('0'));
}

// Four bytes per pixel, each the low byte of one generator draw. The same count and seed give the
// same bytes on each run, so a failure can be repeated. A count of 0 gives an empty vector, whose
// data() may be null.
Pixels randomPixels(std::uint32_t count, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    // The count is widened before the multiplication, since count * 4 in 32 bits would wrap from
    // 2^30 pixels on.
    Pixels p(std::size_t(count) * 4);
    for (auto& b : p)
        b = std::uint8_t(rng());
    return p;
}

// Every file under dir, relative, sorted.
QStringList filesUnder(const QString& dir)
{
    QStringList found;
    // Hidden and system files are listed too, so a temporary whose name starts with a dot would
    // also show up where a test expects an exact list of files.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(dir).relativeFilePath(it.next());
    // QDirIterator promises no order; sorting lets callers compare the result with a plain list.
    found.sort();
    return found;
}

// A picture written by ImageMagick from raw RGBA bytes, in the given PNG
// flavour ("png32", "png24").
bool magickPng(const QString& out, const Pixels& rgba, std::uint32_t w, std::uint32_t h, const QString& flavour,
               const QString& work)
{
    // Each call overwrites the same raw.rgba in the work folder, so calls that share a folder must
    // run one after another. The file stays there afterwards, and tests that pack the folder name
    // their files one by one to leave it out.
    const QString raw = work + "/raw.rgba";
    QString error;
    // Raw RGBA has no header, so the size and depth have to come before the input on the command
    // line. The prefix before the output name picks the PNG flavour whatever the file is called.
    if (testsupport::writeFile(raw, QByteArray(reinterpret_cast<const char*>(rgba.data()), qsizetype(rgba.size())))
        && testsupport::runTool("convert", {"-size", QStringLiteral("%1x%2").arg(w).arg(h), "-depth", "8",
                                            "rgba:" + raw, flavour + ":" + out},
                                nullptr, &error))
        return true;
    qWarning("%s", qPrintable(error));
    return false;
}

// The pixels ImageMagick reads from a PNG file, as RGBA bytes.
QByteArray magickRead(const QString& png)
{
    QByteArray out;
    QString error;
    // The output name rgba:- sends the bare pixel bytes to standard output, without a header, so
    // callers can compare them directly with an RGBA array.
    if (!testsupport::runTool("convert", {png, "-depth", "8", "rgba:-"}, &out, &error))
        qWarning("%s", qPrintable(error));
    return out;
}

// An archive written by Info-ZIP zip of the files of dir (names relative).
bool infoZip(const QString& zipPath, const QString& dir, const QStringList& names)
{
    QString error;
    // The tool runs inside dir so that the archive stores the bare relative names. zip adds to an
    // archive that already exists, so callers build theirs in a fresh folder.
    if (testsupport::runTool("zip", QStringList{"-q", "-X", zipPath} + names, nullptr, &error, 60000, dir))
        return true;
    qWarning("%s", qPrintable(error));
    return false;
}

// The RGBA texel expected at (x, y), worked out one pixel at a time apart from
// the converter: the pixel read with gs_read_pixel, then widened by its format
// (16-bit colour with TA0 or TA1 as alpha, 24-bit colour with TA0, a palette
// index through the colour table at CSA), AEM making black transparent.
std::array<std::uint8_t, 4> modelTexel(const std::uint32_t* memory, std::uint64_t tex0, std::uint64_t texa,
                                       const std::uint16_t* table, std::uint32_t x, std::uint32_t y)
{
    // The fields are cut from TEX0 at the positions where tex0Of puts them: base in bits 0 to 13,
    // width from bit 14, format from bit 20, CLUT format from bit 51 and CLUT offset from bit 56.
    // A change to one function needs the same change in the other.
    const std::uint32_t tbp0 = tex0 & 0x3FFF, tbw = (tex0 >> 14) & 0x3F, psm = (tex0 >> 20) & 0x3F;
    const std::uint32_t cpsm = (tex0 >> 51) & 0xF, csa = (tex0 >> 56) & 0x1F;
    const std::uint32_t ta0 = texa & 0xFF, aem = (texa >> 15) & 1, ta1 = (texa >> 32) & 0xFF;
    const std::uint32_t v = gs_read_pixel(memory, psm, tbp0, tbw, x, y);
    // Bit 15 is tested first, so 0x8000 is black with alpha TA1 even with AEM on; just the value 0
    // becomes transparent. The five-bit channels are multiplied by 8 without filling the low bits,
    // so 31 becomes 248 and not 255.
    auto c16 = [&](std::uint32_t c) -> std::array<std::uint8_t, 4> {
        const std::uint32_t a = (c & 0x8000) ? ta1 : (aem && c == 0 ? 0 : ta0);
        return {std::uint8_t((c & 31) * 8), std::uint8_t(((c >> 5) & 31) * 8), std::uint8_t(((c >> 10) & 31) * 8),
                std::uint8_t(a)};
    };
    auto c32 = [](std::uint32_t c) -> std::array<std::uint8_t, 4> {
        return {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), std::uint8_t(c >> 24)};
    };
    switch (psm) {
    case GS_PSMCT32:
    case GS_PSMZ32:
        return c32(v);
    case GS_PSMCT24:
    case GS_PSMZ24: {
        // The top byte is dropped before the test for black, so 0xFF000000 counts as black and
        // gets alpha 0 when AEM is on.
        const std::uint32_t rgb = v & 0xFFFFFF;
        return {std::uint8_t(rgb), std::uint8_t(rgb >> 8), std::uint8_t(rgb >> 16),
                std::uint8_t(aem && rgb == 0 ? 0 : ta0)};
    }
    case GS_PSMCT16:
    case GS_PSMCT16S:
    case GS_PSMZ16:
    case GS_PSMZ16S:
        return c16(v & 0xFFFF);
    default:
        // With 16-bit entries the table is 512 separate colours and the index wraps at 512: CSA 31
        // with index 255 is 496 + 255 = 751, which is entry 239.
        if (cpsm != 0)
            return c16(table[(csa * 16 + v) % 512]);
        // A 32-bit entry is split over the table, its low half at e and its high half 256 places
        // further on, so there are 256 entries and the index wraps there. CSA 17 with index 0 is
        // 272, which is entry 16.
        const std::uint32_t e = (csa * 16 + v) % 256;
        return c32(std::uint32_t(table[e]) | std::uint32_t(table[e + 256]) << 16);
    }
}

std::uint64_t tex0Of(std::uint32_t tbp0, std::uint32_t tbw, std::uint32_t psm, std::uint32_t tw, std::uint32_t th,
                     std::uint32_t cpsm = 0, std::uint32_t csa = 0)
{
    // Each value is widened before its shift, because TH starts at bit 30 and is four bits wide,
    // and the CLUT fields lie wholly above bit 32. Nothing is masked: a value too large for its
    // field would spill into the next one.
    return std::uint64_t(tbp0) | std::uint64_t(tbw) << 14 | std::uint64_t(psm) << 20 | std::uint64_t(tw) << 26 |
           std::uint64_t(th) << 30 | std::uint64_t(cpsm) << 51 | std::uint64_t(csa) << 56;
}

std::uint64_t texaOf(std::uint32_t ta0, bool aem, std::uint32_t ta1)
{
    return std::uint64_t(ta0) | std::uint64_t(aem) << 15 | std::uint64_t(ta1) << 32;
}

// A folder pack of names only (nothing read from the disk without textures.txt).
std::uint32_t addFolder(TexturePackSet* s, const QString& root, const QStringList& names)
{
    // Two passes are needed. Were the pointers taken while copies was still growing, a
    // reallocation would move the strings and leave earlier pointers dangling.
    std::vector<std::string> copies;
    for (const QString& n : names)
        copies.push_back(n.toStdString());
    std::vector<const char*> list;
    for (const std::string& n : copies)
        list.push_back(n.c_str());
    char msg[256] = "";
    // The UTF-8 bytes need a name of their own so that the pointer passed on the next line stays
    // valid during the call.
    const QByteArray r = root.toUtf8();
    return texpacks_add_folder(s, r.constData(), list.data(), std::uint32_t(list.size()), msg, sizeof msg);
}

// The expected size of the encoder's file for w x h pixels.
qint64 encodedSize(std::uint32_t w, std::uint32_t h)
{
    // Each row takes one filter byte and 4 * w bytes of pixels. Stored deflate blocks hold up to
    // 65535 bytes and cost 5 bytes each, and the division rounds their number up. For 64 x 64 that
    // is 64 * 257 = 16448 raw bytes in one block, so 16448 + 5 + 63 = 16516. The size depends on
    // the dimensions alone, not on the pixels, which lets tests tell a whole file from a cut one.
    const qint64 raw = qint64(h) * (4 * qint64(w) + 1);
    return raw + 5 * ((raw + 65534) / 65535) + 63;
}

} // namespace

// QtTest runs the private slots as tests in the order they are declared, and a slot ending in
// _data supplies the rows for the one it is named after. The tests share nothing but the temporary
// folder, which is removed with the object; each works in a subfolder with a name of its own.
class TestTextures : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;

    // An existing folder of that name is emptied first. Tests that compare the exact list of files
    // depend on this, and calling it twice with one name discards what the first call's user
    // wrote.
    QString freshDir(const QString& name)
    {
        const QString dir = tmp_.filePath(name);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        return dir;
    }

private slots:
    // When initTestCase fails, QtTest runs none of the other tests, so they can use tmp_ without
    // checking it again.
    void initTestCase() { QVERIFY(tmp_.isValid()); }

    // The hash of textures of several shapes, including the header-only ones
    // and dimensions above 16 bits, against FNV-1a 64 written in Python; rows
    // spread out by a stride hash the same as packed ones.
    void hashMatchesModel()
    {
        struct Shape {
            std::uint32_t w, h;
        };
        // The header holds the low 16 bits of each side, so 65537 is hashed as 1 and 65538 as 2,
        // while the pixels are still hashed in full. The 256 puts a value in the second header
        // byte, and the shapes with a zero side have no pixels after the header.
        const Shape shapes[] = {{0, 0}, {256, 1}, {1, 1}, {7, 3}, {64, 64}, {65537, 0}, {0, 5}, {3, 65536 + 2}};
        const QString dir = freshDir("hash");
        QByteArray manifest;
        std::vector<std::uint64_t> ours;
        for (std::size_t i = 0; i < std::size(shapes); ++i) {
            const auto [w, h] = shapes[i];
            const Pixels p = randomPixels(w && h ? w * h : 0, std::uint32_t(i + 1));
            const QString path = QStringLiteral("%1/t%2.rgba").arg(dir).arg(i);
            QVERIFY(testsupport::writeFile(path, QByteArray(reinterpret_cast<const char*>(p.data()), qsizetype(p.size()))));
            // The script splits each line at single spaces into exactly three parts, so the path
            // must not contain a space.
            manifest += QStringLiteral("%1 %2 %3\n").arg(path).arg(w).arg(h).toUtf8();
            ours.push_back(texture_hash(p.empty() ? nullptr : p.data(), w, h));
            // A stride equal to the width means packed rows, so both functions must agree here,
            // even for the shapes passed with a null pointer.
            QCOMPARE(texture_hash_stride(p.empty() ? nullptr : p.data(), w, w, h), ours.back());
            if (w && h && w < 1000) {
                // The stride counts pixels, not bytes. For the 7 x 3 shape it is 10, so row 2
                // starts at byte 2 * 10 * 4 = 80. The three spare pixels of each row keep their
                // random filling, and reading them would change the hash.
                const std::uint32_t stride = w + 3;
                Pixels spread = randomPixels(stride * h, 99);
                for (std::uint32_t y = 0; y < h; ++y)
                    std::memcpy(spread.data() + std::size_t(y) * stride * 4, p.data() + std::size_t(y) * w * 4, w * 4);
                QCOMPARE(texture_hash_stride(spread.data(), stride, w, h), ours.back());
            }
        }
        // The model writes the sides as little-endian 16-bit numbers, adds the file's bytes when
        // both sides are non-zero, and runs FNV-1a over the lot. Python integers do not overflow,
        // so the mask M cuts each product back to 64 bits.
        static const char* script = R"(
import sys
M = (1 << 64) - 1
for line in open(sys.argv[1]).read().splitlines():
    path, w, h = line.split(' ')
    w, h = int(w), int(h)
    data = bytes([w & 255, (w >> 8) & 255, h & 255, (h >> 8) & 255])
    if w and h:
        data += open(path, 'rb').read()
    v = 0xcbf29ce484222325
    for b in data:
        v = ((v ^ b) * 0x100000001b3) & M
    print('%016x' % v)
)";
        QVERIFY(testsupport::writeFile(dir + "/manifest", manifest));
        QByteArray out;
        QString error;
        QVERIFY2(testsupport::runTool("python3", {"-c", script, dir + "/manifest"}, &out, &error), qPrintable(error));
        // Without trimmed() the last newline would give an extra empty element and the count below
        // would be one too high.
        const QList<QByteArray> lines = out.trimmed().split('\n');
        QCOMPARE(lines.size(), qsizetype(ours.size()));
        for (std::size_t i = 0; i < ours.size(); ++i)
            QCOMPARE(hex16(ours[i]), QString::fromLatin1(lines[qsizetype(i)]));
        // With no pixels the hash covers just four zero header bytes, so its value is a constant
        // that can be checked without the script.
        QCOMPARE(texture_hash(nullptr, 0, 0), std::uint64_t(0x4d25767f9dce13f5ull));
    }

    // Every format, against the model, over random local memory with many
    // zero words, with the state's CLUT and the caller's, 32- and 16-bit
    // CLUT entries, CSA values that wrap, AEM on and off.
    void decodeMatchesModel()
    {
        testsupport::GsModel gs;
        std::mt19937 rng(7);
        // About a quarter of the words are forced to zero. Purely random 16-bit colours would be
        // zero about once in 65536, so AEM's transparent black would hardly be exercised.
        for (auto& w : gs.memory)
            w = (rng() & 3) == 0 ? 0 : std::uint32_t(rng());
        std::array<std::uint16_t, 512> callerTable{};
        for (std::size_t i = 0; i < 512; ++i) {
            // The two tables get different contents and zeros at different intervals, so a decoder
            // that reads the wrong table gives different colours.
            gs->clut[i] = i % 7 == 0 ? 0 : std::uint16_t(rng());
            callerTable[i] = i % 5 == 0 ? 0 : std::uint16_t(rng());
        }
        const std::uint32_t formats[] = {GS_PSMCT32, GS_PSMCT24, GS_PSMCT16, GS_PSMCT16S, GS_PSMT8,
                                         GS_PSMT4,   GS_PSMT8H,  GS_PSMT4HL, GS_PSMT4HH,  GS_PSMZ32,
                                         GS_PSMZ24,  GS_PSMZ16,  GS_PSMZ16S};
        struct Variant {
            std::uint32_t tbp0, tbw, tw, th, cpsm, csa;
            bool aem, callerClut;
        };
        // Widths and heights are given as powers of two: 5 and 2 mean 32 x 4, and 0 and 0 a single
        // texel. The base 16383 is the largest its 14-bit field holds. CSA 17, 30 and 31 make
        // 8-bit indices run past the end of the table: 17 * 16 + 255 = 527 wraps to 15 with 16-bit
        // entries.
        const Variant variants[] = {
            {0, 1, 3, 3, 0, 0, false, false},     {160, 2, 5, 2, 0, 1, true, false},
            {8000, 4, 4, 6, 2, 17, false, true},  {16383, 3, 2, 5, 0, 31, true, true},
            {33, 10, 6, 1, 10, 31, true, false},  {512, 2, 0, 0, 2, 30, false, false},
        };
        for (const std::uint32_t psm : formats) {
            for (const Variant& v : variants) {
                const std::uint64_t tex0 = tex0Of(v.tbp0, v.tbw, psm, v.tw, v.th, v.cpsm, v.csa);
                // TA0 and TA1 differ, so taking one for the other shows up in the alpha byte.
                const std::uint64_t texa = texaOf(0x41, v.aem, 0xC3);
                const std::uint32_t w = 1u << v.tw, h = 1u << v.th;
                // A null table tells the decoder to use the CLUT in the state, so the model must
                // be given that same one.
                const std::uint16_t* table = v.callerClut ? callerTable.data() : gs->clut;
                // The filler value makes texels the decoder skipped stand out in the failure
                // message.
                Pixels out(std::size_t(w) * h * 4, 0xEE);
                QVERIFY(gs_decode_texture(gs.get(), tex0, texa, v.callerClut ? callerTable.data() : nullptr, out.data()));
                for (std::uint32_t y = 0; y < h; ++y)
                    for (std::uint32_t x = 0; x < w; ++x) {
                        const auto want = modelTexel(gs.memory.data(), tex0, texa, table, x, y);
                        const std::uint8_t* got = out.data() + (std::size_t(y) * w + x) * 4;
                        // QFAIL leaves the test at the first wrong texel, so one message names the
                        // format, the register and the position instead of thousands of lines.
                        if (std::memcmp(got, want.data(), 4) != 0)
                            QFAIL(qPrintable(QStringLiteral("psm %1 tex0 %2 texel (%3, %4): got %5, want %6")
                                                 .arg(psm, 0, 16)
                                                 .arg(tex0, 0, 16)
                                                 .arg(x)
                                                 .arg(y)
                                                 .arg(QByteArray(reinterpret_cast<const char*>(got), 4).toHex())
                                                 .arg(QByteArray(reinterpret_cast<const char*>(want.data()), 4).toHex())));
                    }
            }
        }
    }

    // Single texels whose result the conversion table states outright.
    void decodeTexels_data()
    {
        QTest::addColumn<quint32>("psm");
        QTest::addColumn<quint32>("value");
        QTest::addColumn<quint32>("csa");
        QTest::addColumn<quint32>("cpsm");
        QTest::addColumn<bool>("aem");
        QTest::addColumn<QByteArray>("rgba");
        // TA0 0x30, TA1 0x80; CLUT entry n holds n in its low half and 0x8000 + n
        // in its high half, so a 32-bit colour names its entry.
        QTest::newRow("16-bit, bit 15, TA1") << quint32(GS_PSMCT16) << 0x8000u << 0u << 0u << false
                                             << QByteArray::fromHex("00000080");
        QTest::newRow("16-bit zero, AEM") << quint32(GS_PSMCT16) << 0u << 0u << 0u << true
                                          << QByteArray::fromHex("00000000");
        QTest::newRow("16-bit zero, no AEM") << quint32(GS_PSMCT16) << 0u << 0u << 0u << false
                                             << QByteArray::fromHex("00000030");
        // The channels are 1, 2 and 31, which times 8 give 08, 10 and f8. Bit 15 is clear and the
        // colour is not zero, so the alpha is TA0 even with AEM on.
        QTest::newRow("16-bit channels") << quint32(GS_PSMZ16S) << (1u | 2u << 5 | 31u << 10) << 0u << 0u << true
                                         << QByteArray::fromHex("0810f830");
        QTest::newRow("24-bit black, AEM") << quint32(GS_PSMCT24) << 0xFF000000u << 0u << 0u << true
                                           << QByteArray::fromHex("00000000");
        QTest::newRow("24-bit, TA0") << quint32(GS_PSMZ24) << 0xFF030201u << 0u << 0u << true
                                     << QByteArray::fromHex("01020330");
        // CSA 1 adds 16, so index 0 reads entry 16. Its halves 0x0010 and 0x8010 make 0x80100010,
        // stored low byte first as 10 00 10 80.
        QTest::newRow("8-bit, CSA 1, index 0 takes entry 16") << quint32(GS_PSMT8) << 0u << 1u << 0u << false
                                                              << QByteArray::fromHex("10001080");
        QTest::newRow("8-bit, CSA 1, index 239 takes entry 255") << quint32(GS_PSMT8) << 239u << 1u << 0u << false
                                                                 << QByteArray::fromHex("ff00ff80");
        // 16 + 240 = 256 is one past the last 32-bit entry and comes back to entry 0. The row
        // before it, at 255, is the last index that does not wrap.
        QTest::newRow("8-bit, CSA 1, index 240 wraps to entry 0") << quint32(GS_PSMT8) << 240u << 1u << 0u << false
                                                                  << QByteArray::fromHex("00000080");
        QTest::newRow("8-bit, CSA 1, index 255 wraps to entry 15") << quint32(GS_PSMT8) << 255u << 1u << 0u << false
                                                                   << QByteArray::fromHex("0f000f80");
        // 30 * 16 + 15 = 495 lies beyond 256 but is valid for 16-bit entries. The slot holds
        // 0xFFFF, so the channels are 31 * 8 = f8 and the set bit 15 selects TA1.
        QTest::newRow("4-bit, 16-bit CLUT, CSA 30 index 15 is entry 495") << quint32(GS_PSMT4) << 15u << 30u << 2u
                                                                          << false << QByteArray::fromHex("f8f8f880");
    }
    void decodeTexels()
    {
        QFETCH(quint32, psm);
        QFETCH(quint32, value);
        QFETCH(quint32, csa);
        QFETCH(quint32, cpsm);
        QFETCH(bool, aem);
        QFETCH(QByteArray, rgba);
        testsupport::GsModel gs;
        std::array<std::uint16_t, 512> table{};
        for (std::uint16_t n = 0; n < 256; ++n) {
            table[n] = n;
            table[n + 256] = std::uint16_t(0x8000 + n);
        }
        // Slot 495 is also the high half of 32-bit entry 239. The rows with 32-bit entries read 0,
        // 15, 16 and 255, so the change does not disturb them.
        table[495] = 0xFFFF; // as a 16-bit entry: white, bit 15 set
        // For the palette formats the value written is the index, not a colour. The texture below
        // has TW and TH 0, a single texel, so it reads back just this pixel and four bytes of
        // output are enough.
        gs_write_pixel(gs.memory.data(), psm, 0, 1, 0, 0, value);
        std::uint8_t out[4] = {};
        QVERIFY(gs_decode_texture(gs.get(), tex0Of(0, 1, psm, 0, 0, cpsm, csa), texaOf(0x30, aem, 0x80), table.data(),
                                  out));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(out), 4).toHex(), rgba.toHex());
    }

    // Sizes and formats that cannot be decoded leave the output untouched;
    // the largest size decodes whole.
    void decodeLimits()
    {
        testsupport::GsModel gs;
        // The buffer holds 2^20 texels, more than any of the refused shapes would need (TW 15 with
        // TH 2 is 2^17). A decoder that wrongly accepted one would change the filler and fail the
        // comparison rather than write past the end.
        Pixels out(1024 * 1024 * 4, 0xAB);
        const Pixels untouched = out;
        struct Refused {
            const char* what;
            std::uint64_t tex0;
        };
        for (const Refused& r : {Refused{"TW 11", tex0Of(0, 1, GS_PSMCT32, 11, 0)},
                                 Refused{"TH 11", tex0Of(0, 1, GS_PSMCT32, 0, 11)},
                                 Refused{"TW 15", tex0Of(0, 1, GS_PSMCT16, 15, 2)},
                                 Refused{"PSM 0x03", tex0Of(0, 1, 0x03, 2, 2)},
                                 Refused{"PSM 0x3F", tex0Of(0, 1, 0x3F, 2, 2)}}) {
            QVERIFY2(!gs_decode_texture(gs.get(), r.tex0, 0, nullptr, out.data()), r.what);
            QVERIFY2(out == untouched, r.what);
        }
        // A buffer width of 16 means 16 * 64 = 1024 pixels, the full width of the texture. The
        // marks go at the ends of the last and first rows, where a wrong row length or an early
        // stop would lose them.
        gs_write_pixel(gs.memory.data(), GS_PSMCT32, 0, 16, 1023, 1023, 0x11223344);
        gs_write_pixel(gs.memory.data(), GS_PSMCT32, 0, 16, 1023, 0, 0x55667788);
        QVERIFY(gs_decode_texture(gs.get(), tex0Of(0, 16, GS_PSMCT32, 10, 10), 0, nullptr, out.data()));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(out.data()) + out.size() - 4, 4).toHex(),
                 QByteArray("44332211"));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(out.data()) + 1023 * 4, 4).toHex(), QByteArray("88776655"));
        // The first byte of row 1 was 0xAB before the call and nothing was written there in local
        // memory, so a zero shows that decoding went on past the first row.
        QCOMPARE(out[1024 * 4], std::uint8_t(0));
    }

    void openZip_data()
    {
        // The %1 in a message is replaced by the archive's path, and an empty message marks the
        // row that must open. The kind "missing" has no branch in the test, so no archive is made
        // for it.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "missing" << "%1: not a readable .zip (or larger than 4 GiB)";
        QTest::newRow("not a zip") << "text" << "%1: not a readable .zip (or larger than 4 GiB)";
        QTest::newRow("no texture") << "empty" << "%1: no texture (<16 hex digits>.png, or textures.txt)";
        QTest::newRow("two textures") << "good" << "";
    }
    void openZip()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString dir = freshDir("open-" + kind);
        const QString zip = dir + "/pack.zip";
        if (kind == "text") {
            QVERIFY(testsupport::writeFile(zip, "PK but not really"));
        } else if (kind == "empty") {
            QVERIFY(testsupport::writeFile(dir + "/readme.txt", "hello"));
            QVERIFY(infoZip(zip, dir, {"readme.txt"}));
        } else if (kind == "good") {
            // The contents are not PNG data, yet the set must open with two textures: opening goes
            // by the names, and pictures are first decoded in texpacks_load. The second name shows
            // that text may follow the 16 digits after an underscore.
            QVERIFY(testsupport::writeFile(dir + "/00000000000000aa.png", "x"));
            QVERIFY(testsupport::writeFile(dir + "/00000000000000bb_menu.png", "y"));
            QVERIFY(infoZip(zip, dir, {"00000000000000aa.png", "00000000000000bb_menu.png"}));
        }
        char msg[1200] = "untouched";
        Set s(texpacks_open_zip(zip.toUtf8().constData(), msg, sizeof msg));
        if (message.isEmpty()) {
            QVERIFY(s);
            QCOMPARE(texpacks_count(s.get()), 2u);
            QVERIFY(texpacks_contains(s.get(), 0xaa));
            QVERIFY(texpacks_contains(s.get(), 0xbb));
            // 0xab lies between the two hashes in the set, and 0 and ~0 lie before the first and
            // after the last, so a search is tried at both ends and in the middle.
            QVERIFY(!texpacks_contains(s.get(), 0xab));
            QVERIFY(!texpacks_contains(s.get(), 0));
            QVERIFY(!texpacks_contains(s.get(), ~0ull));
        } else {
            QVERIFY(!s);
            QCOMPARE(QString::fromUtf8(msg), message.arg(zip));
        }
        QVERIFY(!texpacks_contains(nullptr, 0xaa));
    }

    // Pictures made by ImageMagick come back with their alpha halved; a
    // picture without alpha is opaque on the Graphics Synthesizer's scale.
    void loadHalvesAlpha()
    {
        const QString dir = freshDir("load");
        // The alphas 255, 1, 0, 254, 128 and 3 cover both ends and the rounding. Halving rounds
        // up, (a + 1) / 2, so 1 stays 1, 3 becomes 2 and 254 becomes 127, which gives the
        // 8001007f4002 expected below.
        const Pixels rgba = {10, 20, 30, 255, 40, 50, 60, 1, 70, 80, 90, 0, 1, 2, 3, 254, 5, 6, 7, 128, 9, 9, 9, 3};
        QVERIFY(magickPng(dir + "/0000000000000001.png", rgba, 3, 2, "png32", dir));
        // Alpha is set to 255 before the conversion because the png24 file stores none. The loader
        // must then supply 0x80 for each pixel, which is what 255 halves to.
        Pixels opaque = rgba;
        for (std::size_t i = 3; i < opaque.size(); i += 4)
            opaque[i] = 255;
        QVERIFY(magickPng(dir + "/0000000000000002.png", opaque, 3, 2, "png24", dir));
        QVERIFY(infoZip(dir + "/pack.zip", dir, {"0000000000000001.png", "0000000000000002.png"}));
        char msg[256];
        Set s(texpacks_open_zip(QString(dir + "/pack.zip").toUtf8().constData(), msg, sizeof msg));
        QVERIFY2(s, msg);

        struct Case {
            std::uint64_t hash;
            QByteArray alpha;
        };
        for (const Case& c : {Case{1, QByteArray::fromHex("8001007f4002")}, Case{2, QByteArray::fromHex("808080808080")}}) {
            // The starting value 99 is wrong for both sides, so the checks below pass only if the
            // load wrote them.
            std::uint32_t w = 99, h = 99;
            Owned p(texpacks_load(s.get(), c.hash, &w, &h));
            QVERIFY(p);
            QCOMPARE(w, 3u);
            QCOMPARE(h, 2u);
            QByteArray alpha, colours, want;
            for (std::size_t i = 0; i < 6; ++i) {
                alpha += char(p.get()[i * 4 + 3]);
                colours += QByteArray(reinterpret_cast<const char*>(p.get()) + i * 4, 3);
                // The colours are compared with the source even for the pixel with alpha 0, so 70,
                // 80, 90 must survive: they are neither cleared nor multiplied by alpha.
                want += QByteArray(reinterpret_cast<const char*>(rgba.data()) + i * 4, 3);
            }
            QCOMPARE(alpha.toHex(), c.alpha.toHex());
            QCOMPARE(colours.toHex(), want.toHex());
        }
        QCOMPARE(s->load_failures.load(), 0u);
    }

    // A hash the index lacks is no failure; unreadable files are, and only
    // the first eight of a set are reported.
    void loadFailures()
    {
        const QString dir = freshDir("fail");
        const Pixels rgba = randomPixels(4, 3);
        QVERIFY(magickPng(dir + "/good.png", rgba, 2, 2, "png32", dir));
        QByteArray list = "00000000000000a0 = good.png\n";
        QStringList names = {"textures.txt", "good.png", "bad.png"};
        // The text starts with the PNG signature, so a check of the first eight bytes alone would
        // not reject it.
        QVERIFY(testsupport::writeFile(dir + "/bad.png", "\x89PNG\r\n\x1a\n not really"));
        // i % 10 turns 1 to 10 into the digits 1 to 9 and 0, so ten hashes, b0 to b9, share the
        // one bad file. With good.png the set counts 11.
        for (int i = 1; i <= 10; ++i)
            list += QStringLiteral("00000000000000b%1 = bad.png\n").arg(i % 10).toUtf8();
        QVERIFY(testsupport::writeFile(dir + "/textures.txt", list));
        QVERIFY(infoZip(dir + "/pack.zip", dir, names));
        char msg[256];
        Set s(texpacks_open_zip(QString(dir + "/pack.zip").toUtf8().constData(), msg, sizeof msg));
        QVERIFY2(s, msg);
        QCOMPARE(texpacks_count(s.get()), 11u);

        // The capture starts after the set is opened and before the first lookup, so the text
        // compared below also proves that the unknown hash and the null set printed nothing.
        StderrCapture capture;
        std::uint32_t w = 5, h = 5;
        QVERIFY(!texpacks_load(s.get(), 0x1234, &w, &h));
        QCOMPARE(w, 0u);
        QVERIFY(!texpacks_load(nullptr, 0xa0, &w, &h));
        // The second round leaves out the last hash, so there are 10 + 9 = 19 failed loads. A
        // texture that fails again is counted again, while the messages stop after eight.
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 10; ++i)
                if (i < 9 || round == 0)
                    QVERIFY(!texpacks_load(s.get(), 0xb0 + std::uint64_t(i), &w, &h));
        // The good texture is loaded last to show that earlier failures, and the end of the
        // messages, do not stop the set from working.
        Owned good(texpacks_load(s.get(), 0xa0, &w, &h));
        QVERIFY(good);
        const QByteArray text = capture.text();
        QCOMPARE(text, QByteArray("texture pack: bad.png unreadable (kept the original)\n").repeated(8));
        QCOMPARE(s->load_failures.load(), 19u);
    }

    // Eight threads loading the same good and bad textures of one set.
    void loadsFromEightThreads()
    {
        const QString dir = freshDir("threads");
        QStringList names = {"textures.txt", "bad.png"};
        std::vector<QByteArray> expected;
        QByteArray list = "00000000000000ff = bad.png\n";
        for (int i = 0; i < 4; ++i) {
            const Pixels p = randomPixels(16 * 8, std::uint32_t(40 + i));
            const QString name = QStringLiteral("00000000000000c%1.png").arg(i);
            QVERIFY(magickPng(dir + "/" + name, p, 16, 8, "png32", dir));
            names << name;
            QByteArray halved(reinterpret_cast<const char*>(p.data()), qsizetype(p.size()));
            // The same rounding as in loadHalvesAlpha. The byte is read as unsigned because char
            // may be signed, and the sum is done in int, so 255 + 1 does not wrap and halves to
            // 128.
            for (qsizetype j = 3; j < halved.size(); j += 4)
                halved[j] = char((std::uint8_t(halved[j]) + 1) / 2);
            expected.push_back(halved);
        }
        QVERIFY(testsupport::writeFile(dir + "/bad.png", "nope"));
        QVERIFY(testsupport::writeFile(dir + "/textures.txt", list));
        QVERIFY(infoZip(dir + "/pack.zip", dir, names));
        char msg[256];
        Set s(texpacks_open_zip(QString(dir + "/pack.zip").toUtf8().constData(), msg, sizeof msg));
        QVERIFY2(s, msg);

        constexpr int kThreads = 8, kRounds = 25;
        std::atomic<int> wrong{0}, go{0};
        StderrCapture capture;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Threads that start early wait for the flag, so that their loads overlap instead
                // of running as each thread is created.
                while (!go.load())
                    std::this_thread::yield();
                for (int r = 0; r < kRounds; ++r) {
                    // Threads 0 and 4 ask for the same texture in each round while threads 0 to 3
                    // ask for four different ones, so both shared and separate entries are read at
                    // the same time.
                    const int i = (t + r) % 4;
                    std::uint32_t w = 0, h = 0;
                    Owned p(texpacks_load(s.get(), 0xc0 + std::uint64_t(i), &w, &h));
                    // Errors are added to an atomic counter and checked after the join, since
                    // QVERIFY on a worker thread would merely return from the lambda.
                    if (!p || w != 16 || h != 8 || std::memcmp(p.get(), expected[std::size_t(i)].constData(), 16 * 8 * 4) != 0)
                        ++wrong;
                    if (texpacks_load(s.get(), 0xff, &w, &h))
                        ++wrong;
                }
            });
        go = 1;
        // The joins come before the counters are read and before the set is destroyed, as the
        // threads use both by reference.
        for (std::thread& t : threads)
            t.join();
        QCOMPARE(wrong.load(), 0);
        // Each thread loads the bad file once per round, so 8 * 25 = 200 failures must be counted
        // with none lost, while the limit of eight messages holds for the set and not per thread.
        QCOMPARE(s->load_failures.load(), std::uint32_t(kThreads * kRounds));
        QCOMPARE(capture.text().count("unreadable (kept the original)\n"), qsizetype(8));
    }

    // Archive-entry textures get their hashes; an earlier pack's hash, or
    // the same pack's hash-named file, keeps its entry, and every pair is
    // kept once, sorted.
    void resolveEntries()
    {
        Set s(texpacks_create());
        QCOMPARE(addFolder(s.get(), "/packs/BASE", {"0000000000000abc.png"}), 1u);
        QCOMPARE(addFolder(s.get(), "/packs/MENU",
                           {"e1_0x2_t3.png", "e4_0x5_t6.png", "e7_0x8_t9.png", "e10_0x11_t12.png", "0000000000000def.png"}),
                 5u);
        QCOMPARE(texpacks_entry_texture_count(s.get()), 4u);
        // One hash and one pair belong to each of the four archive-entry textures, in the order
        // they were added; 0 means unresolved. So 0xabc is already in the first pack, 0x123 is
        // new, the third is dropped with its pair, and 0xdef is already named in the same pack.
        // Three have a hash, hence the 3 returned, although just one index entry is new.
        const std::uint64_t hashes[] = {0xabc, 0x123, 0, 0xdef};
        const ResolvedPair pairs[] = {{{5, 0, 0, 0}}, {{1, 2, 3, 4}}, {{9, 9, 9, 9}}, {{1, 2, 3, 4}}};
        QCOMPARE(texpacks_resolve_entries(s.get(), hashes, pairs), 3u);

        QStringList index;
        // Each entry is written as hash, pack:file and kind, in index order. 1:1 is the second
        // name of the second pack, so file numbers follow the list as it was given, and the new
        // entry has kind 2 where hash-named files have 1.
        for (std::uint32_t i = 0; i < s->index_count; ++i)
            index << QStringLiteral("%1 %2:%3 %4")
                         .arg(hex16(s->index[i].hash))
                         .arg(s->index[i].pack)
                         .arg(s->index[i].file)
                         .arg(s->index[i].kind);
        QCOMPARE(index, QStringList({"0000000000000123 1:1 2", "0000000000000abc 0:0 1", "0000000000000def 1:4 1"}));
        std::uint32_t count = 99;
        const ResolvedPair* kept = texpacks_resolved_pairs(s.get(), &count);
        QCOMPARE(count, 2u);
        QVERIFY(kept);
        // The pair 1, 2, 3, 4 was given twice and is kept once; it sorts before 5, 0, 0, 0. The
        // pair of nines went with its zero hash.
        QCOMPARE(std::vector<std::uint32_t>(kept[0].values, kept[0].values + 4), std::vector<std::uint32_t>({1, 2, 3, 4}));
        QCOMPARE(std::vector<std::uint32_t>(kept[1].values, kept[1].values + 4), std::vector<std::uint32_t>({5, 0, 0, 0}));
        // Resolving uses up the waiting entries, so a second call with the same arrays finds
        // nothing to do and returns 0.
        QCOMPARE(texpacks_entry_texture_count(s.get()), 0u);
        QCOMPARE(texpacks_resolve_entries(s.get(), hashes, pairs), 0u);
        QCOMPARE(texpacks_resolved_pairs(nullptr, &count), nullptr);
        QCOMPARE(count, 0u);
        QCOMPARE(texpacks_resolve_entries(nullptr, hashes, pairs), 0u);
    }

    // A dump is a valid PNG that ImageMagick reads with alpha doubled; it is
    // written once, and the dump folder serves as a pack that loads the
    // original pixels back.
    void dumpReadsBack()
    {
        const QString dir = freshDir("dump");
        // The alphas 0, 1, 127, 128, 200 and 255 are written doubled with a ceiling of 255: 00,
        // 02, fe, ff, ff, ff. 128 would give 256, so it is the first value to be cut.
        const Pixels rgba = {1, 2, 3, 0, 4, 5, 6, 1, 7, 8, 9, 127, 10, 11, 12, 128, 13, 14, 15, 200, 16, 17, 18, 255};
        const std::uint64_t hash = texture_hash(rgba.data(), 3, 2);
        const QByteArray folder = dir.toUtf8();
        QCOMPARE(texture_dump(folder.constData(), hash, rgba.data(), 3, 2), 1);
        const QString path = dir + "/" + hex16(hash) + ".png";
        // An exact list, so a temporary left behind by the dump would fail here.
        QCOMPARE(filesUnder(dir), QStringList{hex16(hash) + ".png"});
        QString error;
        QVERIFY2(testsupport::runTool("pngcheck", {"-q", path}, nullptr, &error), qPrintable(error));
        QCOMPARE(magickRead(path).toHex(), QByteArray::fromHex("0102030004050602070809fe0a0b0cff0d0e0fff101112ff").toHex());

        const QByteArray first = testsupport::readFile(path);
        // Different pixels under the same hash: the existing file must decide, so the call returns
        // 0 and the bytes on disk stay as they were.
        const Pixels other = randomPixels(6, 5);
        QCOMPARE(texture_dump(folder.constData(), hash, other.data(), 3, 2), 0);
        QCOMPARE(testsupport::readFile(path), first);

        Set s(texpacks_create());
        QCOMPARE(addFolder(s.get(), dir, {hex16(hash) + ".png"}), 1u);
        std::uint32_t w = 0, h = 0;
        Owned back(texpacks_load(s.get(), hash, &w, &h));
        QVERIFY(back);
        // Alphas up to 128 come back exactly, such as 127 to 254 to 127. 200 and 255 were cut to
        // 255 in the file and so load as 128.
        const Pixels halvedBack = {1, 2, 3, 0, 4, 5, 6, 1, 7, 8, 9, 127, 10, 11, 12, 128, 13, 14, 15, 128, 16, 17, 18, 128};
        QCOMPARE(Pixels(back.get(), back.get() + 24), halvedBack);
    }

    // Refused dumps leave nothing behind; sizes outside the encoder's are
    // refused before the copy is allocated, and a path too long for its room
    // is refused rather than cut.
    void dumpRefusals()
    {
        const QString dir = freshDir("refused");
        const QByteArray folder = dir.toUtf8();
        // Four pixels are enough for a 1 x 1 dump but far fewer than the refused sizes call for,
        // so the size must be checked before the pixels are read.
        const Pixels small = randomPixels(4, 1);
        struct Case {
            const char* what;
            QByteArray folder;
            const std::uint8_t* pixels;
            std::uint32_t w, h;
        };
        // 65536 x 65536 is 2^32 pixels, which wraps to 0 in 32 bits, and 4294967295 x 2 also
        // overflows. A limit on a 32-bit product would let the first through, so each side needs
        // its own check.
        const Case cases[] = {
            {"width 0", folder, small.data(), 0, 1},
            {"height 0", folder, small.data(), 1, 0},
            {"width 8193", folder, small.data(), PNG_MAX_SIDE + 1, 1},
            {"height 8193", folder, small.data(), 1, PNG_MAX_SIDE + 1},
            {"65536 x 65536", folder, small.data(), 65536, 65536},
            {"4294967295 x 2", folder, small.data(), 0xFFFFFFFFu, 2},
            {"null pixels", folder, nullptr, 1, 1},
            {"missing folder", folder + "/absent", small.data(), 1, 1},
        };
        for (const Case& c : cases) {
            // This has to exist before the dump starts in order to see its allocations. When
            // recording() is false the bound is left out and the return value alone is checked.
            testsupport::LargestAllocation seen;
            QVERIFY2(texture_dump(c.folder.constData(), 0x42, c.pixels, c.w, c.h) == 0, c.what);
            if (seen.recording())
                QVERIFY2(seen.bytes() < 65536, c.what);
        }
        QCOMPARE(texture_dump(nullptr, 0x42, small.data(), 1, 1), 0);

        // Folders nested so deep that the path runs past 1200 bytes inside a
        // folder name: cut there, it would name a file one level up.
        QString deep = dir + "/long";
        // Each folder name is 120 letters, within the usual limit of 255 for one name, so it is
        // the whole path that is too long and mkpath can still create it.
        while (deep.size() < int(TEXTURE_DUMP_PATH_MAX) + 40)
            deep += "/" + QString(120, 'd');
        QVERIFY(QDir().mkpath(deep));
        QVERIFY(texture_dump(deep.toUtf8().constData(), 0x42, small.data(), 1, 1) == 0);
        // Just short enough, the same kind of path works.
        QString fits = dir + "/fits";
        // The 1 is for the terminating zero and the 21 for the file name with its slash, so the
        // finished path fills the room to the last byte, as the size check below confirms.
        const int target = int(TEXTURE_DUMP_PATH_MAX) - 1 - 21; // "/" + 16 digits + ".png"
        while (fits.size() < target) {
            // Long remainders take a slash and 200 letters; the last step takes exactly what is
            // left. With 300 to go it adds 201, then 99. As 201 is taken only from more than 250,
            // at least 50 remain and the last name is not empty.
            const int left = target - int(fits.size());
            fits += "/" + QString(left > 250 ? 200 : left - 1, 'f');
        }
        QVERIFY(QDir().mkpath(fits));
        QCOMPARE(texture_dump(fits.toUtf8().constData(), 0x42, small.data(), 1, 1), 1);
        QCOMPARE(QString(fits + "/0000000000000042.png").toUtf8().size(), qsizetype(TEXTURE_DUMP_PATH_MAX - 1));
        // The list covers the whole test folder, so it also shows that none of the refused dumps
        // above, including the one into the deep folders, wrote a file at any level.
        QCOMPARE(filesUnder(dir), QStringList{QDir(dir).relativeFilePath(fits + "/0000000000000042.png")});
    }

    // A write that fails part-way leaves no file, neither the dump nor its
    // temporary, so the texture is dumped whole on the next try.
    void dumpShortWrite()
    {
        const QString dir = freshDir("short");
        const QByteArray folder = dir.toUtf8();
        const Pixels p = randomPixels(64 * 64, 11);
        const std::uint64_t hash = texture_hash(p.data(), 64, 64);

        struct sigaction ignore {}, saved {};
        // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets
        // the write fail with an error that texture_dump can handle.
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &saved);
        rlimit before{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
        rlimit tiny = before;
        // 1000 bytes is well below the 16516 the picture needs, so the write must stop part-way.
        // Only the soft limit is lowered, because an unprivileged process could not raise the hard
        // one again.
        tiny.rlim_cur = 1000;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &tiny) == 0);
        // The result is kept and checked after the limit is restored. A failing QCOMPARE here
        // would leave the test with the limit still in force for the tests that follow.
        const int shortWrite = texture_dump(folder.constData(), hash, p.data(), 64, 64);
        // The limit goes back before the signal handler, so there is no moment when a long write
        // could meet the default action.
        setrlimit(RLIMIT_FSIZE, &before);
        sigaction(SIGXFSZ, &saved, nullptr);

        QCOMPARE(shortWrite, 0);
        QCOMPARE(filesUnder(dir), QStringList());
        QCOMPARE(texture_dump(folder.constData(), hash, p.data(), 64, 64), 1);
        QCOMPARE(QFileInfo(dir + "/" + hex16(hash) + ".png").size(), encodedSize(64, 64));
    }

    // Two threads dumping the same texture at once: one file, whole, one
    // success, no temporary left.
    void dumpRace()
    {
        const QString dir = freshDir("race");
        const QByteArray folder = dir.toUtf8();
        const Pixels p = randomPixels(96 * 96, 13);
        constexpr int kRounds = 30;
        QStringList expected;
        for (int round = 0; round < kRounds; ++round) {
            // The number is just a name for the file and not the hash of these pixels, so the same
            // picture can be dumped under a new name in each round.
            const std::uint64_t hash = 0x1000 + std::uint64_t(round);
            expected << hex16(hash) + ".png";
            std::atomic<int> ready{0}, won{0};
            auto dump = [&] {
                ready.fetch_add(1);
                // Both threads wait until the other has arrived, so the two dumps start as close
                // together as possible. The lambda's references to the counters hold because both
                // threads are joined within the same round.
                while (ready.load() < 2)
                    std::this_thread::yield();
                won += texture_dump(folder.constData(), hash, p.data(), 96, 96);
            };
            std::thread a(dump), b(dump);
            a.join();
            b.join();
            // texture_dump returns 1 to the caller that wrote the file and 0 to the other, so the
            // sum is 2 if both claim it and 0 if they block each other.
            QCOMPARE(won.load(), 1);
        }
        expected.sort();
        QCOMPARE(filesUnder(dir), expected);
        // The size for 96 x 96 is 96 * 385 + 5 + 63 = 37028 bytes. A file cut short, or one with
        // both threads' output appended, would differ.
        for (const QString& name : expected)
            QCOMPARE(QFileInfo(dir + "/" + name).size(), encodedSize(96, 96));
    }
};

// The guiless form creates a QCoreApplication, so the tests run without a display. The .moc file
// has to be included after it because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestTextures)
#include "tst_textures.moc"
