// Local memory of the Graphics Synthesizer model: pixel placement against
// hand-worked addresses, the page tables against the general placement, and
// transfers checked by sending pixels in and reading them back out.
#include "mods/runtime/gs.h"

#include <QtTest>

#include "support/gsmodel.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// Sweeps over this list cover the same thirteen codes that formatsAndBitsPerPixel expects to be
// supported. A new format also needs a case in pageSize if its page is not 64 by 32, and one in
// the owned masks of pageReachesEachUnitOnce if it leaves part of each word alone.
const std::uint32_t kFormats[] = {GS_PSMCT32, GS_PSMCT24, GS_PSMCT16, GS_PSMCT16S, GS_PSMT8,
                                  GS_PSMT4,   GS_PSMT8H,  GS_PSMT4HL, GS_PSMT4HH,  GS_PSMZ32,
                                  GS_PSMZ24,  GS_PSMZ16,  GS_PSMZ16S};

// Page dimensions in pixels, not bytes or blocks.
struct PageSize {
    std::uint32_t w, h;
};

// A page is 2048 words whatever the format, so fewer bits per pixel mean more pixels: 64 * 64 *
// 16, 128 * 64 * 8 and 128 * 128 * 4 all give 65536 bits. The default covers the 32-bit and 24-bit
// formats and also GS_PSMT8H, GS_PSMT4HL and GS_PSMT4HH, which use one whole word per pixel
// however few of its bits they own.
PageSize pageSize(std::uint32_t psm)
{
    switch (psm) {
    case GS_PSMCT16:
    case GS_PSMCT16S:
    case GS_PSMZ16:
    case GS_PSMZ16S: return {64, 64};
    case GS_PSMT8: return {128, 64};
    case GS_PSMT4: return {128, 128};
    default: return {64, 32};
    }
}

// Width units of a buffer one page wide.
std::uint32_t onePageWidth(std::uint32_t psm)
{
    // Buffer widths count units of 64 pixels, so a page 128 wide needs 2. Passing 1 for such a
    // format would give zero pages per row.
    return pageSize(psm).w / 64;
}

using Gs = testsupport::GsModel;

// Keeps the low 8 bits of each draw. The generator is the caller's and moves on by n draws, so the
// data depends on the seed and on the order of the draws before it.
std::vector<std::uint8_t> randomBytes(std::size_t n, std::mt19937& rng)
{
    std::vector<std::uint8_t> out(n);
    for (auto& b : out)
        b = std::uint8_t(rng());
    return out;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, so a new test must go after the
// first one if it touches the page tables. A slot ending in _data supplies the rows for the slot
// of the same name. Random tests use fixed seeds, so a failure repeats.
class TestGsMemory : public QObject {
    Q_OBJECT

private slots:
    // First, so that the tables are not built yet when the threads ask.
    void pageTablesAreBuiltOnceForConcurrentCallers()
    {
        const std::uint32_t formats[] = {GS_PSMCT32, GS_PSMT8, GS_PSMT4};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        // One row per thread. No two threads write the same element, so the array needs no lock,
        // and the joins below make the writes visible to the main thread.
        const GsPageTable* seen[8][3] = {};
        for (int t = 0; t < 8; ++t) {
            // t is captured by value because the loop goes on changing it while the thread runs.
            // The rest is captured by reference and outlives the threads, which are joined before
            // the function ends.
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                // Holds each thread here until all eight have arrived, so that the first requests
                // come as close together as possible instead of one thread finishing before the
                // next starts.
                while (ready.load() < 8) {
                }
                // The start is rotated by the thread number: thread 0 asks for formats 0, 1, 2 and
                // thread 1 for 1, 2, 0. Different tables are therefore requested at once, as well
                // as the same one.
                for (int f = 0; f < 3; ++f)
                    seen[t][f] = gs_page_table(formats[(f + t) % 3]);
            });
        }
        for (auto& th : threads)
            th.join();
        for (int t = 0; t < 8; ++t) {
            for (int f = 0; f < 3; ++f) {
                // The same rotation as in the thread, so that seen[t][f] is matched with the
                // format it was requested for. The comparison is of addresses: each caller must
                // have received the one shared table.
                const std::uint32_t psm = formats[(f + t) % 3];
                QCOMPARE(seen[t][f], gs_page_table(psm));
            }
        }
        for (std::uint32_t psm : formats)
            QVERIFY(gs_page_table(psm) && gs_page_table(psm)->entries);
        // Having no table is a normal answer, given as null both for supported formats such as
        // GS_PSMCT16 and for codes that are no format at all. Callers must check before using the
        // result.
        QVERIFY(!gs_page_table(GS_PSMCT16));
        QVERIFY(!gs_page_table(GS_PSMT8H));
        QVERIFY(!gs_page_table(21));
        QVERIFY(!gs_page_table(0xFFFFFFFFu));
    }

    void pixelAddress_data()
    {
        // In the rows below, base counts blocks of 64 words and width counts 64 pixels. The
        // expected word is an index into 32-bit memory, shift is the pixel's lowest bit in that
        // word, and mask is the pixel's bits before shifting.
        QTest::addColumn<std::uint32_t>("psm");
        QTest::addColumn<std::uint32_t>("base");
        QTest::addColumn<std::uint32_t>("width");
        QTest::addColumn<std::uint32_t>("x");
        QTest::addColumn<std::uint32_t>("y");
        QTest::addColumn<std::uint32_t>("word");
        QTest::addColumn<std::uint32_t>("shift");
        QTest::addColumn<std::uint32_t>("mask");
        const std::uint32_t all = 0xFFFFFFFFu;
        QTest::newRow("ct32 origin") << 0x00u << 0u << 1u << 0u << 0u << 0u << 0u << all;
        QTest::newRow("ct32 x1") << 0x00u << 0u << 1u << 1u << 0u << 1u << 0u << all;
        QTest::newRow("ct32 x2") << 0x00u << 0u << 1u << 2u << 0u << 4u << 0u << all;
        QTest::newRow("ct32 y1") << 0x00u << 0u << 1u << 0u << 1u << 2u << 0u << all;
        QTest::newRow("ct32 next block") << 0x00u << 0u << 1u << 8u << 0u << 64u << 0u << all;
        // The buffer is one page wide, yet x 64 is not clipped or wrapped to its width: it lands
        // on page 1, at word 2048.
        QTest::newRow("ct32 next page") << 0x00u << 0u << 1u << 64u << 0u << 2048u << 0u << all;
        // The coordinate is reduced modulo 2048 before the page is found: 2049 becomes 1, which is
        // word 1. The next row does the same for y, where row 1 starts at word 2.
        QTest::newRow("ct32 x wraps at 2048") << 0x00u << 0u << 1u << 2049u << 0u << 1u << 0u << all;
        QTest::newRow("ct32 y wraps at 2048") << 0x00u << 0u << 1u << 0u << 2049u << 2u << 0u << all;
        QTest::newRow("ct24 keeps the top byte") << 0x01u << 0u << 1u << 1u << 0u << 1u << 0u << 0x00FFFFFFu;
        // 24 blocks of 64 words are 1536, so a depth buffer at the same base starts in a different
        // block from a colour buffer.
        QTest::newRow("z32 origin is block 24") << 0x30u << 0u << 1u << 0u << 0u << 1536u << 0u << all;
        QTest::newRow("ct16 origin") << 0x02u << 0u << 1u << 0u << 0u << 0u << 0u << 0xFFFFu;
        // Two 16-bit pixels share a word: x 0 has its lower half, x 8 its upper half.
        QTest::newRow("ct16 x8 upper half") << 0x02u << 0u << 1u << 8u << 0u << 0u << 16u << 0xFFFFu;
        // Byte 33 is byte 1 of word 8, since 8 * 4 + 1 = 33, hence shift 8.
        QTest::newRow("t8 (0,2) byte 33") << 0x13u << 0u << 2u << 0u << 2u << 8u << 8u << 0xFFu;
        QTest::newRow("t8h upper byte") << 0x1Bu << 0u << 1u << 0u << 0u << 0u << 24u << 0xFFu;
        QTest::newRow("t4hl bits 24-27") << 0x24u << 0u << 1u << 0u << 0u << 0u << 24u << 0xFu;
        QTest::newRow("t4hh bits 28-31") << 0x2Cu << 0u << 1u << 0u << 0u << 0u << 28u << 0xFu;
        QTest::newRow("base 16383") << 0x00u << 16383u << 1u << 0u << 0u << 16383u * 64u << 0u << all;
        // Page 1 begins 32 blocks after the base: 16383 + 32 = 16415, which wraps at 16384 blocks
        // to block 31.
        QTest::newRow("base 16383 page 1 wraps") << 0x00u << 16383u << 1u << 64u << 0u << 31u * 64u << 0u << all;
        // An 8-bit page is two width units wide, so width 1 gives 1 / 2 = 0 pages per row. Page
        // row 1, reached at y 64, then adds nothing and falls back on word 0.
        QTest::newRow("t8 width 1 has no pages per row")
            << 0x13u << 0u << 1u << 0u << 64u << 0u << 0u << 0xFFu;
    }
    void pixelAddress()
    {
        QFETCH(std::uint32_t, psm);
        QFETCH(std::uint32_t, base);
        QFETCH(std::uint32_t, width);
        QFETCH(std::uint32_t, x);
        QFETCH(std::uint32_t, y);
        QFETCH(std::uint32_t, word);
        QFETCH(std::uint32_t, shift);
        QFETCH(std::uint32_t, mask);
        GsPixelLocation at{};
        QVERIFY(gs_pixel_address(psm, base, width, x, y, &at));
        QCOMPARE(at.word, word);
        QCOMPARE(at.shift, shift);
        QCOMPARE(at.mask, mask);
        QCOMPARE(gs_word_index(psm, base, width, x, y), word);

        Gs gs;
        // The pattern has both set and clear bits, so a wrong shift or a disturbed neighbour is
        // likely to show. For the row with shift 24 and mask 0xF the read gives 5.
        gs.memory[word] = 0xA5A5A5A5u;
        QCOMPARE(gs_read_pixel(gs.memory.data(), psm, base, width, x, y), (0xA5A5A5A5u >> shift) & mask);
        // The value is wider than most of the formats, so its extra bits must be cut off. The
        // return value is the whole word after the write: with shift 24 and mask 0xF, 0xA5A5A5A5
        // becomes 0xAFA5A5A5.
        const std::uint32_t written = gs_write_pixel(gs.memory.data(), psm, base, width, x, y, 0xFFFFFFFFu);
        QCOMPARE(written, 0xA5A5A5A5u | (mask << shift));
        QCOMPARE(gs.memory[word], written);
    }

    void formatsAndBitsPerPixel()
    {
        for (std::uint32_t code = 0; code < 256; ++code) {
            // Zero stays for a code that is no format, and also decides that gs_format_supported
            // must answer 0. For the others the answer must be exactly 1, not just non-zero.
            std::uint32_t expected = 0;
            switch (code) {
            case GS_PSMCT32: case GS_PSMZ32: expected = 32; break;
            case GS_PSMCT24: case GS_PSMZ24: expected = 24; break;
            case GS_PSMCT16: case GS_PSMCT16S: case GS_PSMZ16: case GS_PSMZ16S: expected = 16; break;
            case GS_PSMT8: case GS_PSMT8H: expected = 8; break;
            case GS_PSMT4: case GS_PSMT4HL: case GS_PSMT4HH: expected = 4; break;
            default: break;
            }
            QCOMPARE(gs_bits_per_pixel(code), expected);
            QCOMPARE(gs_format_supported(code), expected ? 1 : 0);
        }
    }

    void unsupportedFormatHasNoPlace()
    {
        Gs gs;
        // A non-zero fill makes the write of 0 below visible if it reaches memory, and tells a
        // read that returns 0 from one that really looked.
        std::fill(gs.memory.begin(), gs.memory.end(), 0x12345678u);
        GsPixelLocation at{7, 7, 7};
        // On failure the location is left as it was, so a caller that ignores the result keeps its
        // old contents. The word index has no such signal: its 0 is also the valid first word.
        QCOMPARE(gs_pixel_address(3, 0, 1, 5, 5, &at), 0);
        QCOMPARE(at.word, 7u);
        QCOMPARE(gs_word_index(3, 0, 1, 5, 5), 0u);
        QCOMPARE(gs_read_pixel(gs.memory.data(), 3, 0, 1, 5, 5), 0u);
        QCOMPARE(gs_write_pixel(gs.memory.data(), 3, 0, 1, 0, 0, 0), 0u);
        std::uint32_t row[4] = {9, 9, 9, 9};
        // The row is filled with zeros rather than left alone, so the caller never sees stale
        // values.
        gs_read_pixels(gs.memory.data(), 3, 0, 1, 0, 0, 4, row);
        QCOMPARE(std::vector<std::uint32_t>(row, row + 4), std::vector<std::uint32_t>(4, 0));
        QVERIFY(std::all_of(gs.memory.begin(), gs.memory.end(), [](std::uint32_t w) { return w == 0x12345678u; }));
    }

    void directCt32AddressDoesNotWrapCoordinates()
    {
        // Width 4 is 256 pixels, so x up to 294 also runs past the buffer's edge, and y up to 69
        // crosses two page boundaries. Below 2048 both functions must agree everywhere.
        for (std::uint32_t y = 0; y < 70; y += 3)
            for (std::uint32_t x = 0; x < 300; x += 7)
                QCOMPARE(gs_address_ct32(5, 4, x, y), gs_word_index(GS_PSMCT32, 5, 4, x, y));
        // x 2048 is page 32 of the row here, not pixel 0 again.
        QCOMPARE(gs_address_ct32(0, 1, 2048, 0), 32u * 32u * 64u);
        // The general placement reduces x to 0 first, which is the one difference between the two
        // functions that callers have to mind.
        QCOMPARE(gs_word_index(GS_PSMCT32, 0, 1, 2048, 0), 0u);
        // The result stays inside the memory; only the low 16 bits of each argument count.
        QCOMPARE(gs_address_ct32(16383, 63, 65535, 65535) < GS_MEMORY_WORDS, true);
        // 0x10005 counts as 5, 0x10004 as 4, 0x10011 as 0x11 and 0x10003 as 3.
        QCOMPARE(gs_address_ct32(0x10005, 0x10004, 0x10011, 0x10003), gs_address_ct32(5, 4, 0x11, 3));
    }

    void pageTableMatchesGeneralPlacement()
    {
        const std::uint32_t formats[] = {GS_PSMCT32, GS_PSMT8, GS_PSMT4};
        // The bases cover a page boundary, two starts inside a page, and the last block, from
        // which nearly the whole buffer wraps to the start of memory.
        const std::uint32_t bases[] = {0, 1, 31, 16383};
        for (std::uint32_t psm : formats) {
            const GsPageTable* t = gs_page_table(psm);
            const PageSize page = pageSize(psm);
            QCOMPARE(1u << t->xShift, page.w);
            QCOMPARE(1u << t->yShift, page.h);
            // The width is shifted right by this to give pages per row: 1 where a page is two
            // width units wide, otherwise 0.
            QCOMPARE(t->widthShift, page.w == 128 ? 1u : 0u);
            for (std::uint32_t base : bases) {
                // Odd widths matter for the 128-pixel pages, where the halving rounds down: width
                // 5 gives 2 pages per row.
                for (std::uint32_t width = 1; width <= 32; ++width) {
                    // The page at page column 1, page row 1: both terms of the page number count.
                    for (std::uint32_t y = page.h; y < 2 * page.h; ++y) {
                        for (std::uint32_t x = page.w; x < 2 * page.w; ++x) {
                            const std::uint64_t pageNo = (x >> t->xShift) + (width >> t->widthShift) * (y >> t->yShift);
                            // Positions count 4-bit units: a page of 8192 bytes is 16384 of them,
                            // a block of 256 bytes is 512. The table entry adds the place within
                            // the page, and its index runs row by row over the page.
                            const std::uint64_t position = pageNo * 16384 + std::uint64_t(base) * 512 +
                                                           t->entries[(y % page.h) * page.w + x % page.w];
                            GsPixelLocation at;
                            gs_pixel_address(psm, base, width, x, y, &at);
                            // Halving gives bytes, the modulo wraps at 4 MiB, and the division by
                            // 4 gives the word. Position 66, for example, is byte 33 and so word
                            // 8.
                            const std::uint32_t word = std::uint32_t(((position / 2) % (4u << 20)) / 4);
                            // Eight units make a word, so the remainder times 4 is the bit offset:
                            // 66 % 8 = 2 gives shift 8.
                            const std::uint32_t shift = std::uint32_t(position % 8) * 4;
                            // The message is built only on a mismatch, as this loop visits 2097152
                            // pixels for GS_PSMT4 alone.
                            if (word != at.word || shift != at.shift || t->mask != at.mask)
                                QFAIL(qPrintable(QString("psm %1 base %2 width %3 (%4, %5)")
                                                     .arg(psm).arg(base).arg(width).arg(x).arg(y)));
                        }
                    }
                }
            }
        }
    }

    void readPixelsMatchesReadPixel()
    {
        Gs gs;
        std::mt19937 rng(36);
        for (auto& w : gs.memory)
            w = rng();
        // The last base lies beyond the 16384 blocks of memory, so the row reader has to treat an
        // oversized base just as the single read does.
        const std::uint32_t bases[] = {0, 7, 16383, 16384 + 40};
        // From x 1990 this is 58 pixels up to 2047, a full row of 2048, then 42 more after
        // wrapping a second time.
        std::vector<std::uint32_t> row(2048 + 100);
        for (std::uint32_t psm : kFormats) {
            for (std::uint32_t base : bases) {
                const std::uint32_t width = 1 + rng() % 32;
                // Half of this range lies above 2047, so the wrap of y is tested as well.
                const std::uint32_t y = rng() % 4096;
                // From x 1990, past 2047 and round to the start again: the whole row and more.
                const std::uint32_t x0 = 1990;
                gs_read_pixels(gs.memory.data(), psm, base, width, x0, y, std::uint32_t(row.size()), row.data());
                for (std::uint32_t i = 0; i < row.size(); ++i) {
                    const std::uint32_t want = gs_read_pixel(gs.memory.data(), psm, base, width, x0 + i, y);
                    if (row[i] != want)
                        QFAIL(qPrintable(QString("psm %1 base %2 width %3 y %4 pixel %5: %6, want %7")
                                             .arg(psm).arg(base).arg(width).arg(y).arg(i).arg(row[i]).arg(want)));
                }
            }
        }
    }

    // Every pixel of a page-wide buffer gets a place of its own, and the
    // places cover the page's memory: each pixel's bits are still clear when
    // it is written, and afterwards every bit the format owns is set.
    void pageReachesEachUnitOnce()
    {
        for (std::uint32_t psm : kFormats) {
            const PageSize page = pageSize(psm);
            const std::uint32_t base = 64; // page 2
            // A new model per format: the test relies on memory that starts at zero.
            Gs gs;
            GsPixelLocation at;
            for (std::uint32_t y = 0; y < page.h; ++y) {
                for (std::uint32_t x = 0; x < page.w; ++x) {
                    // A non-zero read means that an earlier pixel has already set some of these
                    // bits, so two coordinates share a place.
                    if (gs_read_pixel(gs.memory.data(), psm, base, onePageWidth(psm), x, y) != 0)
                        QFAIL(qPrintable(QString("psm %1: (%2, %3) shares its place").arg(psm).arg(x).arg(y)));
                    gs_pixel_address(psm, base, onePageWidth(psm), x, y, &at);
                    // Writing the mask sets each bit of the pixel, and the scan below can then
                    // find bits that no pixel reached.
                    gs_write_pixel(gs.memory.data(), psm, base, onePageWidth(psm), x, y, at.mask);
                }
            }
            // The formats not listed here fill whole words. The others must leave the remaining
            // bits at zero: the top byte for the 24-bit formats, the lower bits for those kept in
            // the upper byte.
            std::uint32_t owned = 0xFFFFFFFFu;
            if (psm == GS_PSMCT24 || psm == GS_PSMZ24)
                owned = 0x00FFFFFFu;
            else if (psm == GS_PSMT8H)
                owned = 0xFF000000u;
            else if (psm == GS_PSMT4HL)
                owned = 0x0F000000u;
            else if (psm == GS_PSMT4HH)
                owned = 0xF0000000u;
            // The scan takes in the whole memory, not just the page, so a pixel placed elsewhere
            // is found too. The page is words 4096 to 6143.
            for (std::uint32_t w = 0; w < GS_MEMORY_WORDS; ++w) {
                const std::uint32_t want = (w >= base * 64 && w < base * 64 + 2048) ? owned : 0u;
                if (gs.memory[w] != want)
                    QFAIL(qPrintable(QString("psm %1: word %2 is %3").arg(psm).arg(w).arg(gs.memory[w], 0, 16)));
            }
        }
    }

    // Pixels sent into local memory come back unchanged, whatever the format,
    // rectangle and cut of the data into pieces.
    void transfersRoundTrip()
    {
        std::mt19937 rng(114);
        for (std::uint32_t psm : kFormats) {
            for (int round = 0; round < 12; ++round) {
                Gs gs;
                const PageSize page = pageSize(psm);
                const bool wide = round % 4 == 0; // a buffer 2048 wide: the rectangle may wrap past x 2047
                // The width is even so that a 128-pixel page gets a whole number of pages per row.
                // The smallest, 2, is 128 pixels in any format, which is also the widest rectangle
                // drawn below, so the subtraction for x0 cannot go below zero.
                const std::uint32_t bw = wide ? 32 : 2 * (1 + rng() % 5);
                const std::uint32_t ppr = page.w == 128 ? bw / 2 : bw;
                const std::uint32_t rrw = 1 + rng() % 128;
                const std::uint32_t rrh = 1 + rng() % 40;
                // In the wide case about half of the rectangle lies past the edge: a width of 100
                // starts at 1998, and its last 50 pixels wrap to x 0 to 49. Otherwise the
                // rectangle stays inside the buffer, so that no two of its pixels share a place.
                const std::uint32_t x0 = wide ? 2048 - rrw / 2 : rng() % (ppr * page.w - rrw + 1);
                // The last row is at most 1999 + 39 = 2038, so y never wraps and only x can make
                // the transfer count as out of range.
                const std::uint32_t y0 = rng() % 2000;
                const std::uint32_t bp = rng() % 16384;
                gs.buffer(bp, bw, psm, x0, y0, rrw, rrh);

                const std::uint64_t bits = std::uint64_t(rrw) * rrh * gs_bits_per_pixel(psm);
                // Rounded up to a byte. A 3 by 3 rectangle of 4-bit pixels has 36 bits and takes 5
                // bytes, the last of which carries one pixel in its low half.
                const std::vector<std::uint8_t> sent = randomBytes((bits + 7) / 8, rng);
                gs_start_transfer(gs.get(), 0);
                QCOMPARE(gs->hostToLocalActive, 1u);
                std::size_t done = 0;
                while (done < sent.size()) {
                    // Pieces of 1 to 37 bytes often end in the middle of a pixel or a row, so the
                    // transfer has to carry its partial data over to the next call.
                    const std::size_t piece = std::min<std::size_t>(1 + rng() % 37, sent.size() - done);
                    QCOMPARE(gs_write_transfer(gs.get(), sent.data() + done, piece), std::uint64_t(piece));
                    done += piece;
                }
                // The last byte ends the transfer by itself; there is no separate call to finish
                // it.
                QCOMPARE(gs->hostToLocalActive, 0u);

                gs_start_transfer(gs.get(), 1);
                QCOMPARE(gs->localToHostActive, 1u);
                const std::uint64_t qwords = (bits + 127) / 128;
                // Output comes in whole units of 16 bytes. The extra 16 hold a marker that shows
                // any write past the end.
                std::vector<std::uint8_t> back(qwords * 16 + 16, 0xEE);
                std::uint64_t got = 0;
                while (gs->localToHostActive) {
                    // The capacity and the result count 16-byte units, hence the factor 16 on the
                    // pointer. The capacity may exceed what is left, and the read must then stop
                    // at the end of the data.
                    const std::uint64_t cap = 1 + rng() % 5;
                    got += gs_read_transfer(gs.get(), back.data() + got * 16, cap);
                    QVERIFY(got <= qwords);
                }
                QCOMPARE(got, qwords);
                QCOMPARE(back[qwords * 16], std::uint8_t(0xEE));
                const std::size_t whole = bits / 8;
                QCOMPARE(std::vector<std::uint8_t>(back.begin(), back.begin() + whole),
                         std::vector<std::uint8_t>(sent.begin(), sent.begin() + whole));
                if (bits % 8) // the last 4-bit pixel, and nothing above it
                    QCOMPARE(int(back[whole]), sent[whole] & 0xF);
                // For 36 bits, bytes 0 to 3 match what was sent, byte 4 has its low half only, and
                // bytes 5 to 15 must be zero padding.
                for (std::size_t i = (bits + 7) / 8; i < qwords * 16; ++i)
                    QCOMPARE(int(back[i]), 0);
                QCOMPARE(gs->transferPixels, std::uint64_t(rrw) * rrh);
                // The count adds up over starts: once for sending in and once for reading back.
                // Going out of range is only recorded, and the pixels still arrive.
                QCOMPARE(gs->transfersOutOfRange, wide ? 2u : 0u);
            }
        }
    }

    void hostToLocal24BitPixelsSplitAcrossCalls()
    {
        const std::uint8_t data[7] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
        Gs whole;
        whole.buffer(0, 1, GS_PSMCT24, 0, 0, 2, 1);
        // The top bytes are preset because a 24-bit write must keep them, as the words checked
        // below show.
        std::fill(whole.memory.begin(), whole.memory.begin() + 8, 0xAB000000u);
        gs_start_transfer(whole.get(), 0);
        // Two pixels need 6 bytes, so the seventh is refused and the result tells the caller how
        // much was used.
        QCOMPARE(gs_write_transfer(whole.get(), data, 7), 6u);
        // The first byte is the lowest of the pixel: 11 22 33 becomes 0x332211.
        QCOMPARE(whole.memory[0], 0xAB332211u);
        QCOMPARE(whole.memory[1], 0xAB665544u);

        Gs pieces;
        pieces.buffer(0, 1, GS_PSMCT24, 0, 0, 2, 1);
        std::fill(pieces.memory.begin(), pieces.memory.begin() + 8, 0xAB000000u);
        gs_start_transfer(pieces.get(), 0);
        QCOMPARE(gs_write_transfer(pieces.get(), data, 1), 1u);
        // One byte is not yet a pixel, so its 8 bits wait in the state. The next 5 bytes complete
        // both pixels.
        QCOMPARE(pieces->transferBitCount, 8u);
        QCOMPARE(gs_write_transfer(pieces.get(), data + 1, 5), 5u);
        QCOMPARE(pieces->hostToLocalActive, 0u);
        // The whole memory is compared, so the cut in the data must leave no trace anywhere.
        QCOMPARE(pieces.memory, whole.memory);
        QCOMPARE(pieces->droppedImage, 0u);
        // The transfer has ended: the next byte is not taken and is counted as dropped.
        QCOMPARE(gs_write_transfer(pieces.get(), data + 6, 1), 0u);
        QCOMPARE(pieces->droppedImage, 1u);
    }

    void localToHostQwords_data()
    {
        QTest::addColumn<std::uint32_t>("psm");
        QTest::addColumn<std::uint32_t>("rrw");
        QTest::addColumn<std::uint32_t>("rrh");
        QTest::addColumn<std::uint64_t>("qwords");
        // dataBytes is rounded up to include a final half byte: 33 pixels of 4 bits are 132 bits,
        // so 16 full bytes and half of the 17th, which need two qwords.
        QTest::addColumn<int>("dataBytes");
        QTest::newRow("t4 32x1 fills one qword") << 0x14u << 32u << 1u << std::uint64_t(1) << 16;
        QTest::newRow("t4 33x1 spills one byte") << 0x14u << 33u << 1u << std::uint64_t(2) << 17;
        QTest::newRow("ct32 1x1") << 0x00u << 1u << 1u << std::uint64_t(1) << 4;
        QTest::newRow("ct24 3x2") << 0x01u << 3u << 2u << std::uint64_t(2) << 18;
        QTest::newRow("ct16 8x1") << 0x02u << 8u << 1u << std::uint64_t(1) << 16;
    }
    void localToHostQwords()
    {
        QFETCH(std::uint32_t, psm);
        QFETCH(std::uint32_t, rrw);
        QFETCH(std::uint32_t, rrh);
        QFETCH(std::uint64_t, qwords);
        QFETCH(int, dataBytes);
        Gs gs;
        // With memory full of set bits, each zero in the output must be padding and not data.
        std::fill(gs.memory.begin(), gs.memory.end(), 0xFFFFFFFFu);
        gs.buffer(0, 2, psm, 0, 0, rrw, rrh);
        gs_start_transfer(gs.get(), 1);
        std::vector<std::uint8_t> out(64, 0x55);
        QCOMPARE(gs_read_transfer(gs.get(), out.data(), 4), qwords);
        QCOMPARE(gs->localToHostActive, 0u);
        // dataBytes whole bytes of set bits, then at most one half byte, then padding
        const std::uint32_t bits = rrw * rrh * gs_bits_per_pixel(psm);
        // In the 33-pixel case bytes 0 to 15 are 0xFF, byte 16 is 0x0F and bytes 17 to 31 are 0.
        for (int i = 0; i < int(qwords * 16); ++i)
            QCOMPARE(int(out[i]), i < int(bits / 8) ? 0xFF : i < dataBytes ? 0x0F : 0);
        QCOMPARE(int(out[qwords * 16]), 0x55);
        QCOMPARE(gs_read_transfer(gs.get(), out.data(), 4), 0u);
    }

    void readTransferStopsAtCapacity()
    {
        Gs gs;
        gs.buffer(0, 1, GS_PSMCT32, 0, 0, 8, 2); // 64 bytes: 4 qwords
        gs_start_transfer(gs.get(), 1);
        std::uint8_t out[64];
        // A capacity of 0 is allowed: it yields nothing and does not end the transfer, which still
        // delivers its 4 qwords below.
        QCOMPARE(gs_read_transfer(gs.get(), out, 0), 0u);
        QCOMPARE(gs_read_transfer(gs.get(), out, 3), 3u);
        QCOMPARE(gs->localToHostActive, 1u);
        // Only one qword was left, so the result is below the capacity and the transfer ends in
        // this same call.
        QCOMPARE(gs_read_transfer(gs.get(), out, 3), 1u);
        QCOMPARE(gs->localToHostActive, 0u);
    }

    void transferStart_data()
    {
        QTest::addColumn<std::uint32_t>("xdir");
        QTest::addColumn<std::uint32_t>("spsm");
        QTest::addColumn<std::uint32_t>("dpsm");
        QTest::addColumn<std::uint32_t>("ssax");
        QTest::addColumn<std::uint32_t>("dsay");
        QTest::addColumn<std::uint32_t>("rrw");
        QTest::addColumn<std::uint32_t>("rrh");
        QTest::addColumn<std::uint32_t>("dir");
        // The last five columns are expected counters and flags after the start. A copy leaves
        // both flags at 0, since it does not wait for data from the host.
        QTest::addColumn<int>("formats");
        QTest::addColumn<int>("directions");
        QTest::addColumn<int>("outOfRange");
        QTest::addColumn<int>("hostToLocal");
        QTest::addColumn<int>("localToHost");
        QTest::newRow("to host") << 1u << 0x00u << 0x00u << 0u << 0u << 8u << 8u << 0u << 0 << 0 << 0 << 0 << 1;
        QTest::newRow("to host, format 3") << 1u << 3u << 0x00u << 0u << 0u << 8u << 8u << 0u << 1 << 0 << 0 << 0 << 0;
        // An empty rectangle starts nothing, but it is not counted as an error either. The row
        // with RRH 0 shows the same for the other direction.
        QTest::newRow("to host, RRW 0") << 1u << 0x00u << 0x00u << 0u << 0u << 0u << 8u << 0u << 0 << 0 << 0 << 0 << 0;
        // 2000 + 100 = 2100 is past 2048, which is counted while the transfer still starts.
        QTest::newRow("to host past x 2048")
            << 1u << 0x00u << 0x00u << 2000u << 0u << 100u << 8u << 0u << 0 << 0 << 1 << 0 << 1;
        QTest::newRow("to host, destination format ignored")
            << 1u << 0x14u << 3u << 0u << 0u << 8u << 8u << 0u << 0 << 0 << 0 << 0 << 1;
        // Only the format of the side in local memory is checked: source format 3 does not matter
        // here, nor does destination format 3 in the row before.
        QTest::newRow("to local") << 0u << 3u << 0x13u << 0u << 0u << 8u << 8u << 0u << 0 << 0 << 0 << 1 << 0;
        QTest::newRow("to local, format 3") << 0u << 0x00u << 3u << 0u << 0u << 8u << 8u << 0u << 1 << 0 << 0 << 0 << 0;
        QTest::newRow("to local past y 2048")
            << 0u << 0x00u << 0x00u << 0u << 2000u << 8u << 100u << 0u << 0 << 0 << 1 << 1 << 0;
        QTest::newRow("to local, RRH 0") << 0u << 0x00u << 0x00u << 0u << 0u << 8u << 0u << 0u << 0 << 0 << 0 << 0 << 0;
        // Both formats are supported on their own, but a copy from 32 to 16 bits is refused and
        // counted as an unsupported format.
        QTest::newRow("copy ct32 to ct16")
            << 2u << 0x00u << 0x02u << 0u << 0u << 8u << 8u << 0u << 1 << 0 << 0 << 0 << 0;
        QTest::newRow("copy with DIR 1") << 2u << 0x00u << 0x00u << 0u << 0u << 8u << 8u << 1u << 0 << 1 << 0 << 0 << 0;
        QTest::newRow("copy out of range on both sides counts once")
            << 2u << 0x00u << 0x00u << 2000u << 2000u << 100u << 100u << 0u << 0 << 0 << 1 << 0 << 0;
        // Direction 3 looks at nothing, so even bad formats and an oversized rectangle leave the
        // counters at 0.
        QTest::newRow("none") << 3u << 3u << 3u << 2000u << 2000u << 100u << 100u << 1u << 0 << 0 << 0 << 0 << 0;
    }
    void transferStart()
    {
        QFETCH(std::uint32_t, xdir);
        QFETCH(std::uint32_t, spsm);
        QFETCH(std::uint32_t, dpsm);
        QFETCH(std::uint32_t, ssax);
        QFETCH(std::uint32_t, dsay);
        QFETCH(std::uint32_t, rrw);
        QFETCH(std::uint32_t, rrh);
        QFETCH(std::uint32_t, dir);
        Gs gs;
        // A transfer in progress in each direction is ended by any start.
        gs->hostToLocalActive = gs->localToHostActive = 1;
        // Leftovers of a half-finished transfer. If a start kept them, the next one would begin at
        // the wrong pixel or with foreign bits, so the checks at the end want them cleared even
        // when nothing starts.
        gs->transferX = gs->transferY = 3;
        gs->transferBits = 0xFF;
        gs->transferBitCount = 8;
        // The arguments are base, width and format of the source, the same for the destination,
        // then the source corner, the destination corner, the rectangle's size and DIR.
        gs.rectangle(0, 4, spsm, 500, 4, dpsm, ssax, 0, 0, dsay, rrw, rrh, dir);
        gs_start_transfer(gs.get(), xdir);
        QTEST(int(gs->unsupportedFormats), "formats");
        QTEST(int(gs->unsupportedDirections), "directions");
        QTEST(int(gs->transfersOutOfRange), "outOfRange");
        QTEST(int(gs->hostToLocalActive), "hostToLocal");
        QTEST(int(gs->localToHostActive), "localToHost");
        QCOMPARE(gs->transferX + gs->transferY + gs->transferBitCount, 0u);
        QCOMPARE(gs->transferBits, 0u);
    }

    void strayImageDataIsDropped()
    {
        Gs gs;
        const std::uint8_t bytes[16] = {};
        QCOMPARE(gs_write_transfer(gs.get(), bytes, 16), 0u);
        // The counter goes up by one per refused call, not per byte: these 16 bytes count once.
        QCOMPARE(gs->droppedImage, 1u);
        // A transfer whose destination format is replaced midway stops taking data.
        gs.buffer(0, 1, GS_PSMCT32, 0, 0, 4, 4);
        gs_start_transfer(gs.get(), 0);
        // 3 of the 4 bytes of a pixel, so the format changes while a partial pixel is waiting.
        QCOMPARE(gs_write_transfer(gs.get(), bytes, 3), 3u);
        gs.rectangle(0, 1, GS_PSMCT32, 0, 1, 3, 0, 0, 0, 0, 4, 4);
        QCOMPARE(gs_write_transfer(gs.get(), bytes, 16), 0u);
        // The refused write also ends the transfer, so putting the old format back would not
        // resume it.
        QCOMPARE(gs->hostToLocalActive, 0u);
        QCOMPARE(gs->droppedImage, 2u);
    }

    void localCopy()
    {
        const std::uint32_t formats[] = {GS_PSMCT32, GS_PSMCT16S, GS_PSMT4};
        std::mt19937 rng(2);
        for (std::uint32_t psm : formats) {
            Gs gs;
            for (auto& w : gs.memory)
                w = rng();
            // The expected pixels come from this snapshot, so the check does not depend on the
            // copy leaving its source alone.
            const std::vector<std::uint32_t> before = gs.memory;
            // The corners differ, and with 64-pixel pages columns 5 to 74 and 30 to 99 both cross
            // a page edge, at different points of the rectangle.
            gs.rectangle(0, 4, psm, 9000, 6, psm, 5, 7, 30, 2, 70, 20);
            // The copy is complete when this call returns, so the pixels can be compared at once.
            gs_start_transfer(gs.get(), 2);
            for (std::uint32_t r = 0; r < 20; ++r)
                for (std::uint32_t c = 0; c < 70; ++c)
                    QCOMPARE(gs_read_pixel(gs.memory.data(), psm, 9000, 6, 30 + c, 2 + r),
                             gs_read_pixel(before.data(), psm, 0, 4, 5 + c, 7 + r));
            QCOMPARE(gs->hostToLocalActive + gs->localToHostActive, 0u);
        }
    }

    void callbackRanges_data()
    {
        QTest::addColumn<std::uint32_t>("xdir");
        QTest::addColumn<QString>("installed"); // f flush, s sync, q query answering yes, n query answering no, i, c
        QTest::addColumn<std::uint32_t>("spsm");
        QTest::addColumn<std::uint32_t>("dpsm");
        QTest::addColumn<std::uint32_t>("rrw");
        // Ranges are blocks with an exclusive end, rounded out to whole page rows. For the first
        // row, y 40 to 169 touches page rows 1 to 5, each 2 pages of 32 blocks: 100 + 64 = 164 up
        // to 100 + 6 * 64 = 484. The last number of a sync is the power of two of the page height,
        // 5 for 32 lines.
        QTest::addColumn<QStringList>("calls");
        // Source: SBP 0, SBW 4, corner (0, 130); destination: DBP 100, DBW 2, corner (0, 40); RRH 130.
        QTest::newRow("to local, synced and invalidated")
            << 0u << "fsi" << 0x00u << 0x00u << 128u
            << QStringList{"sync 164 484 5", "invalidate 164 484"};
        // The query decides only about the sync. Invalidation follows whatever it answers, because
        // the memory is about to change.
        QTest::newRow("to local, query answers no")
            << 0u << "fsni" << 0x00u << 0x00u << 128u << QStringList{"query 164 484 sync", "invalidate 164 484"};
        QTest::newRow("to local, query answers yes")
            << 0u << "fsq" << 0x00u << 0x13u << 64u << QStringList{"query 100 196 sync", "sync 100 196 6"};
        // Without a sync callback the query gets a null one, and a yes leads to a flush instead.
        QTest::newRow("to local, no sync: flush when asked")
            << 0u << "fq" << 0x00u << 0x00u << 128u << QStringList{"query 164 484 none", "flush"};
        QTest::newRow("to local, no sync, query answers no") << 0u << "fn" << 0x00u << 0x00u << 128u
                                                              << QStringList{"query 164 484 none"};
        QTest::newRow("to local, no sync, no query") << 0u << "f" << 0x00u << 0x00u << 128u << QStringList{"flush"};
        // 129 pixels do not fit in 2 * 64, so the range is no longer worked out by rows and
        // becomes all 16384 blocks.
        QTest::newRow("to local, too wide for the buffer: whole memory")
            << 0u << "fsi" << 0x00u << 0x00u << 129u << QStringList{"sync 0 16384 5", "invalidate 0 16384"};
        QTest::newRow("to local, no flush: no sync either")
            << 0u << "si" << 0x00u << 0x00u << 128u << QStringList{"invalidate 164 484"};
        // Width 4 is 2 pages per row here, and y 130 to 259 touches page rows 1 and 2: 1 * 64 = 64
        // up to 3 * 64 = 192. Reading does not change memory, so nothing is invalidated.
        QTest::newRow("to host, t4 source") << 1u << "fsi" << 0x14u << 0x00u << 128u << QStringList{"sync 64 192 7"};
        QTest::newRow("to host, t4 source wider than its buffer")
            << 1u << "fsi" << 0x14u << 0x00u << 257u << QStringList{"sync 0 16384 7"};
        QTest::newRow("to host, no sync") << 1u << "fi" << 0x00u << 0x00u << 128u << QStringList{"flush"};
        // The source needs a sync, while the destination is reported to the copy target in place
        // of an invalidation.
        QTest::newRow("copy with a copy target")
            << 2u << "fsic" << 0x02u << 0x02u << 64u << QStringList{"sync 256 640 6", "target 100 292 64"};
        QTest::newRow("copy without one: whole memory invalidated")
            << 2u << "fi" << 0x02u << 0x02u << 64u << QStringList{"flush", "invalidate 0 16384"};
        QTest::newRow("none") << 3u << "fsqic" << 0x00u << 0x00u << 64u << QStringList{};
    }
    void callbackRanges()
    {
        QFETCH(std::uint32_t, xdir);
        QFETCH(QString, installed);
        QFETCH(std::uint32_t, spsm);
        QFETCH(std::uint32_t, dpsm);
        QFETCH(std::uint32_t, rrw);
        QFETCH(QStringList, calls);
        // The callbacks are lambdas without captures, so they reach the log and the answer through
        // statics. Statics outlast a row of data, which is why both are set again before each run.
        static QStringList log;
        static bool answer;
        log.clear();
        answer = installed.contains('q');
        Gs gs;
        // A value for the callbacks to receive. Only the flush callback checks it and logs "bad
        // user" if it differs.
        gs->user = 77;
        if (installed.contains('f'))
            gs->onFlush = [](std::uint64_t user) { log << (user == 77 ? "flush" : "bad user"); };
        if (installed.contains('s'))
            gs->onSync = [](std::uint64_t, std::uint32_t first, std::uint32_t end, std::uint32_t extra) {
                log << QString("sync %1 %2 %3").arg(first).arg(end).arg(extra);
            };
        // Both letters install the same callback; they differ only in the answer set above.
        if (installed.contains('q') || installed.contains('n'))
            gs->onSyncQuery = [](std::uint64_t, std::uint32_t first, std::uint32_t end, GsSyncFn sync) {
                log << QString("query %1 %2 %3").arg(first).arg(end).arg(sync ? "sync" : "none");
                return answer ? 1 : 0;
            };
        if (installed.contains('i'))
            gs->onInvalidate = [](std::uint64_t, std::uint32_t first, std::uint32_t end) {
                log << QString("invalidate %1 %2").arg(first).arg(end);
            };
        if (installed.contains('c'))
            gs->onCopyTarget = [](std::uint64_t, std::uint32_t first, std::uint32_t end, std::uint32_t height) {
                log << QString("target %1 %2 %3").arg(first).arg(end).arg(height);
            };
        gs.rectangle(0, 4, spsm, 100, 2, dpsm, 0, 130, 0, 40, rrw, 130);
        gs_start_transfer(gs.get(), xdir);
        // The lists are compared in order, so a missing, extra or swapped call fails.
        QCOMPARE(log, calls);
    }

    void initZeroesTheStateAndKeepsMemory()
    {
        std::vector<std::uint32_t> memory(GS_MEMORY_WORDS, 0xCAFEF00Du);
        auto state = std::make_unique<GsState>();
        // Filled with a non-zero pattern so that a field the initialisation forgets is found
        // below.
        std::memset(state.get(), 0x5A, sizeof(GsState));
        gs_init(state.get(), memory.data());
        QCOMPARE(state->memory, memory.data());
        QCOMPARE(state->registers[GS_PRMODECONT], 1u);
        // The two fields that are not zero after initialisation are checked first and then cleared
        // by hand, so that the rest can be tested byte by byte. That includes any padding in the
        // structure.
        state->registers[GS_PRMODECONT] = 0;
        state->memory = nullptr;
        const auto* bytes = reinterpret_cast<const unsigned char*>(state.get());
        QVERIFY(std::all_of(bytes, bytes + sizeof(GsState), [](unsigned char b) { return b == 0; }));
        QVERIFY(std::all_of(memory.begin(), memory.end(), [](std::uint32_t w) { return w == 0xCAFEF00Du; }));
    }
};

// Creates a main function without an application object, which these tests do not need as they use
// no event loop.
QTEST_APPLESS_MAIN(TestGsMemory)
#include "tst_gsmemory.moc"
