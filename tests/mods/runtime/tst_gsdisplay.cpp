// Privileged registers of the Graphics Synthesizer model and the read-back of
// the displayed image, checked against pixels sent in by host-to-local
// transfers.
#include "mods/runtime/gs.h"

#include <QtTest>

#include "support/gsmodel.h"

#include <cstdint>
#include <random>
#include <vector>

using testsupport::GifWriter;
using testsupport::GsModel;

namespace {

// Packs a DISPFB value: FBP from bit 0, FBW from bit 9, PSM from bit 15, DBX from bit 32 and DBY
// from bit 43. The arguments are not masked, so one that is too wide runs into the next field; FBP
// has nine bits, up to 511.
std::uint64_t dispfb(std::uint32_t fbp, std::uint32_t fbw, std::uint32_t psm, std::uint32_t dbx = 0,
                     std::uint32_t dby = 0)
{
    return std::uint64_t(fbp) | std::uint64_t(fbw) << 9 | std::uint64_t(psm) << 15 | std::uint64_t(dbx) << 32 |
           std::uint64_t(dby) << 43;
}

// Packs a DISPLAY value. DW and DH hold the size minus one, before the division by MAGH + 1 and
// MAGV + 1: display(639, 447, 3, 0) is 640 / 4 = 160 pixels wide and 448 rows high.
std::uint64_t display(std::uint32_t dw, std::uint32_t dh, std::uint32_t magh = 0, std::uint32_t magv = 0)
{
    return std::uint64_t(magh) << 23 | std::uint64_t(magv) << 27 | std::uint64_t(dw) << 32 |
           std::uint64_t(dh) << 44;
}

// The display of circuit 1 over a frame buffer.
void show(GsModel& gs, std::uint64_t fb, std::uint64_t area, std::uint64_t smode2 = 0)
{
    // Bit 0 alone turns on circuit 1, so whatever DISPFB2 and DISPLAY2 hold plays no part.
    gs_write_priv(gs.get(), GS_PMODE, 1);
    gs_write_priv(gs.get(), GS_DISPFB1, fb);
    gs_write_priv(gs.get(), GS_DISPLAY1, area);
    // Bits 0 and 1 select interlacing and frame mode; the default of 0 gives a progressive
    // display, and tests pass 3 when each memory row is to cover two output rows.
    gs_write_priv(gs.get(), GS_SMODE2, smode2);
}

// Fills memory row r of a PSMCT32 frame buffer (FBP 0, FBW 1) with red r.
void rowsNamedByRed(GsModel& gs, std::uint32_t rows)
{
    // The value is cut to the low byte, so rows are told apart only below 256; the callers ask for
    // 224 and 8.
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            gs_write_pixel(gs.memory.data(), GS_PSMCT32, 0, 1, x, y, y & 0xFF);
}

// Log shared by the two callbacks below. It outlives each model, so a test must clear it before
// the calls it wants to see.
QStringList g_calls;

void recordFlush(std::uint64_t)
{
    g_calls << "flush";
}

// Notes the block range as first and end, the end being exclusive. The last argument is left out
// of the log, so the expected strings say nothing about it.
void recordSync(std::uint64_t, std::uint32_t first, std::uint32_t end, std::uint32_t)
{
    g_calls << QString("sync %1 %2").arg(first).arg(end);
}

} // namespace

// Each test builds its own GsModel, so registers and memory never carry over between tests or data
// rows. Slots ending in _data supply the rows, and the slot of the same name runs once for each.
class TestGsDisplay : public QObject {
    Q_OBJECT

private slots:
    void privilegedOffsets()
    {
        const std::uint32_t valid[] = {0x0000, 0x0010, 0x0020, 0x0030, 0x0040, 0x0050, 0x0060,
                                       0x0070, 0x0080, 0x0090, 0x00A0, 0x00B0, 0x00C0, 0x00D0,
                                       0x00E0, 0x1000, 0x1010, 0x1040, 0x1080};
        // The sweep over all byte offsets below 0x2000 and the list above complete each other: the
        // list shows that these 19 are accepted, the total leaves no room for a twentieth.
        int count = 0;
        for (std::uint32_t offset = 0; offset < 0x2000; ++offset)
            count += gs_priv_valid(offset);
        QCOMPARE(count, 19);
        GsModel gs;
        for (std::uint32_t offset : valid) {
            QVERIFY(gs_priv_valid(offset));
            // CSR does not give back what was written: a write acknowledges events and a read puts
            // the value together from several fields, as csr() checks.
            if (offset == GS_CSR)
                continue;
            // The value needs more than 32 bits, so a register that kept only its lower half would
            // fail.
            gs_write_priv(gs.get(), offset, 0x1234'5678'0000ull + offset);
            QCOMPARE(gs_read_priv(gs.get(), offset), 0x1234'5678'0000ull + offset);
        }
        // Not a multiple of 16, or not a register: ignored on write and 0 on read.
        for (std::uint32_t offset : {0x1008u, 0x1020u, 0x00F0u, 0x1030u, 0x1090u, 0x0001u}) {
            QVERIFY(!gs_priv_valid(offset));
            // The whole array is compared, since a bad offset could otherwise land in a
            // neighbour's slot: 0x1008 / 16 is 0x100, the slot of 0x1000.
            const auto before = std::vector<std::uint64_t>(gs->privileged, gs->privileged + GS_PRIVILEGED_COUNT);
            gs_write_priv(gs.get(), offset, ~0ull);
            QCOMPARE(std::vector<std::uint64_t>(gs->privileged, gs->privileged + GS_PRIVILEGED_COUNT), before);
            QCOMPARE(gs_read_priv(gs.get(), offset), 0u);
        }
        QCOMPARE(gs_read_priv(gs.get(), 0x1008), 0u);
    }

    void csr()
    {
        GsModel gs;
        // Bit 14 is set even in a fresh state and stays set in every value read below.
        QCOMPARE(gs_read_priv(gs.get(), GS_CSR), 0x4000u);
        gs->fieldFlag = 3; // only bit 0 counts
        gs->csrStatus = 0x104;
        // 0x4000 fixed, 0x2000 for the field and 0x104 from csrStatus. A fieldFlag of 3 passed on
        // unmasked would disturb bit 14.
        QCOMPARE(gs_read_priv(gs.get(), GS_CSR), 0x6104u);
        gs_write_register(gs.get(), GS_SIGNAL, 0);
        gs_write_register(gs.get(), GS_FINISH, 0);
        // SIGNAL raised bit 0 and FINISH bit 1, on top of the status bit 0x4 that was already
        // there.
        QCOMPARE(gs_read_priv(gs.get(), GS_CSR), 0x6107u);
        // Writing 1 acknowledges SIGNAL only; through the register it also clears the status bit.
        gs_write_csr(gs.get(), 1 | 4);
        // gs_write_csr clears the written event bits, 3 & ~1 = 2, and leaves csrStatus alone
        // although bit 2 was written as well.
        QCOMPARE(gs->csrEvents, 2u);
        QCOMPARE(gs->csrStatus, 0x104u);
        gs_write_priv(gs.get(), GS_CSR, 4 | 0x100);
        // Of the two status bits written, 0x4 is cleared and 0x100 stays, so not every status bit
        // can be acknowledged.
        QCOMPARE(gs->csrStatus, 0x100u);
        QCOMPARE(gs_read_priv(gs.get(), GS_CSR), 0x6102u);
        QCOMPARE(gs_csr_value(0, 0, 0), 0x4000u);
        // 0x4000 fixed, 0x2000 for the field, 0x20 from the status and 1 from the events.
        QCOMPARE(gs_csr_value(1, 0x20, 1), 0x6021u);
    }

    void resetAbandonsWhatIsInProgress()
    {
        GsModel gs;
        GifWriter gif;
        gif.tag(1, true, GifWriter::Packed, 3, 0x555, true, 3);
        gif.qword(16, 0);
        gif.qword(32, 0);
        gif.qword(48, 0);
        // The tag announces three vertices, but only the tag and two of them are handed over. The
        // processor is therefore left inside the tag with two vertices queued.
        QCOMPARE(gs_process_gif(gs.get(), gif.data(), 3), 3u);
        QCOMPARE(gs_gif_idle(gs.get()), 0);
        QCOMPARE(gs->vertexCount, 2u);
        gs.buffer(0, 1, GS_PSMCT32, 0, 0, 4, 4);
        gs_start_transfer(gs.get(), 0);
        // Two bytes are half of a 32-bit pixel, so 16 bits wait in transferBits for the rest.
        const std::uint8_t half[2] = {1, 2};
        gs_write_transfer(gs.get(), half, 2);
        // Set by hand, so that both directions count as active when the reset comes.
        gs->localToHostActive = 1;

        // Writing bit 9 of CSR is the reset.
        gs_write_priv(gs.get(), GS_CSR, 1u << 9);
        QCOMPARE(gs_gif_idle(gs.get()), 1);
        QCOMPARE(gs->vertexCount, 0u);
        // One sum checks three fields: it is 0 only when both directions are off and no leftover
        // bits are counted.
        QCOMPARE(gs->hostToLocalActive + gs->localToHostActive + gs->transferBitCount, 0u);
        QCOMPARE(gs->transferBits, 0u);
        // What was left of the tag is now read as a tag: NLOOP 48 of PACKED data, no draw.
        gs_process_gif(gs.get(), gif.data() + 48, 1);
        // Had the old tag survived, this qword would have been the third vertex and drawn a
        // triangle. Its X of 48 now sits where a tag keeps NLOOP.
        QCOMPARE(gs->draws, 0u);
        QCOMPARE(gs->gifLoops, 48u);
    }

    void displaySize_data()
    {
        // The sync ranges follow from FBW 3: a PSMCT32 page is 64 x 32 pixels in 32 blocks, so
        // each 32 rows of the buffer take 3 * 32 = 96 blocks. 448 rows are 14 * 96 = 1344, and 224
        // rows are 7 * 96 = 672.
        QTest::addColumn<std::uint64_t>("pmode");
        QTest::addColumn<std::uint64_t>("smode2");
        QTest::addColumn<std::uint64_t>("display1");
        QTest::addColumn<std::uint64_t>("display2");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("both");
        QTest::addColumn<QStringList>("calls");
        const std::uint64_t vga = display(639, 447, 3, 0), small = display(63, 31);
        // With no circuit on there is no range to sync, so the read flushes, returns 0 and reports
        // a size of 0 x 0.
        QTest::newRow("PMODE 0") << std::uint64_t(0) << std::uint64_t(0) << vga << small << 0 << 0 << 0 << 0
                                 << QStringList{"flush"};
        // When both circuits are on, circuit 1 is shown and bothCircuits counts the case.
        QTest::newRow("PMODE 3 shows circuit 1")
            << std::uint64_t(3) << std::uint64_t(0) << vga << small << 1 << 160 << 448 << 1
            << QStringList{"sync 0 1344"};
        QTest::newRow("PMODE 2 shows circuit 2")
            << std::uint64_t(2) << std::uint64_t(0) << vga << small << 1 << 64 << 32 << 0 << QStringList{"sync 0 96"};
        QTest::newRow("interlaced frame mode reads 224 rows")
            << std::uint64_t(1) << std::uint64_t(3) << vga << small << 1 << 160 << 448 << 0
            << QStringList{"sync 0 672"};
        QTest::newRow("interlaced field mode reads them all")
            << std::uint64_t(1) << std::uint64_t(1) << vga << small << 1 << 160 << 448 << 0
            << QStringList{"sync 0 1344"};
        // 256 / 2 = 128 in both directions, and 128 rows are 4 * 96 = 384 blocks.
        QTest::newRow("MAGV halves the height")
            << std::uint64_t(1) << std::uint64_t(0) << display(255, 255, 1, 1) << small << 1 << 128 << 128 << 0
            << QStringList{"sync 0 384"};
    }
    void displaySize()
    {
        QFETCH(std::uint64_t, pmode);
        QFETCH(std::uint64_t, smode2);
        QFETCH(std::uint64_t, display1);
        QFETCH(std::uint64_t, display2);
        GsModel gs;
        g_calls.clear();
        gs->onFlush = recordFlush;
        gs->onSync = recordSync;
        gs_write_priv(gs.get(), GS_PMODE, pmode);
        gs_write_priv(gs.get(), GS_SMODE2, smode2);
        gs_write_priv(gs.get(), GS_DISPFB1, dispfb(0, 3, GS_PSMCT32));
        gs_write_priv(gs.get(), GS_DISPLAY1, display1);
        gs_write_priv(gs.get(), GS_DISPFB2, dispfb(0, 3, GS_PSMCT32));
        gs_write_priv(gs.get(), GS_DISPLAY2, display2);
        // Sized for the largest row of the table, so capacity never decides the result here.
        std::vector<std::uint8_t> out(160 * 448 * 4);
        // 77 is no expected size, so the PMODE 0 row passes only if the call writes the zeros
        // itself.
        std::uint32_t width = 77, height = 77;
        QTEST(gs_read_display(gs.get(), out.data(), 160 * 448, &width, &height), "result");
        QTEST(int(width), "width");
        QTEST(int(height), "height");
        QTEST(int(gs->bothCircuits), "both");
        QTEST(g_calls, "calls");
    }

    void interlacedRowsAreShownTwice()
    {
        GsModel gs;
        rowsNamedByRed(gs, 224);
        // 448 output rows in interlaced frame mode need only the 224 memory rows filled above.
        show(gs, dispfb(0, 1, GS_PSMCT32), display(63, 447), 3);
        std::vector<std::uint8_t> out(64 * 448 * 4);
        std::uint32_t width, height;
        QCOMPARE(gs_read_display(gs.get(), out.data(), out.size() / 4, &width, &height), 1);
        QCOMPARE(height, 448u);
        // Output rows 446 and 447, for example, both show memory row 223. The last pixel of each
        // row is read, so a wrong row stride would show too.
        for (std::uint32_t y = 0; y < 448; ++y)
            QCOMPARE(int(out[y * 64 * 4 + 63 * 4]), int(y / 2));
    }

    void fieldParity_data()
    {
        // Without the shift, output row y shows memory row y / 2. With it, the picture moves down
        // one output row and the first row repeats: row 3 shows (3 - 1) / 2 = 1. When bit 1 of
        // frameFields marks a draw, bit 0 decides on the shift and the parity is ignored;
        // otherwise parity 0 shifts and parity 1 does not.
        QTest::addColumn<std::uint32_t>("keep");
        QTest::addColumn<int>("frameField"); // frameFields of FBP 0
        QTest::addColumn<std::uint32_t>("parity");
        QTest::addColumn<QList<int>>("rows"); // memory rows of output rows 0 to 4
        QTest::newRow("not kept") << 0u << 0 << 0u << QList<int>{0, 0, 1, 1, 2};
        QTest::newRow("kept, no draw, parity 0") << 1u << 0 << 0u << QList<int>{0, 0, 0, 1, 1};
        QTest::newRow("kept, no draw, parity 1") << 1u << 0 << 1u << QList<int>{0, 0, 1, 1, 2};
        QTest::newRow("kept, drawn with the step") << 1u << 3 << 1u << QList<int>{0, 0, 0, 1, 1};
        QTest::newRow("kept, drawn without it") << 1u << 2 << 0u << QList<int>{0, 0, 1, 1, 2};
        QTest::newRow("field bit without a draw") << 1u << 1 << 1u << QList<int>{0, 0, 1, 1, 2};
    }
    void fieldParity()
    {
        QFETCH(std::uint32_t, keep);
        QFETCH(int, frameField);
        QFETCH(std::uint32_t, parity);
        QFETCH(QList<int>, rows);
        for (std::uint32_t psm : {GS_PSMCT32, GS_PSMCT16}) {
            GsModel gs;
            // An odd start row, with other values stored above it: the shifted row 0 must repeat
            // row 7, not reach up to row 6.
            const std::uint32_t dby = 7;
            for (std::uint32_t y = 0; y < 16; ++y)
                for (std::uint32_t x = 0; x < 8; ++x)
                    gs_write_pixel(gs.memory.data(), psm, 0, 1, x, y, y);
            // An area of 8 x 10 pixels in interlaced frame mode, which matches the capacity of 80
            // passed below.
            show(gs, dispfb(0, 1, psm, 0, dby), display(7, 9), 3);
            gs->keepFieldOffset = keep;
            gs->frameFields[0] = std::uint8_t(frameField);
            std::vector<std::uint8_t> out(8 * 10 * 4);
            std::uint32_t width, height;
            QCOMPARE(gs_read_display_field(gs.get(), out.data(), 80, &width, &height, parity), 1);
            for (int y = 0; y < 5; ++y) {
                // A 16-bit pixel has five bits of red, which come out multiplied by 8. The stored
                // values end at 15, so they fit.
                const int red = out[y * 8 * 4] / (psm == GS_PSMCT32 ? 1 : 8);
                QCOMPARE(red, int(dby) + rows[y]);
            }
        }
        // gs_read_display takes the parity from fieldFlag.
        GsModel gs;
        rowsNamedByRed(gs, 8);
        show(gs, dispfb(0, 1, GS_PSMCT32), display(7, 9), 3);
        gs->keepFieldOffset = 1;
        gs->fieldFlag = 1;
        std::vector<std::uint8_t> out(8 * 10 * 4);
        std::uint32_t width, height;
        QCOMPARE(gs_read_display(gs.get(), out.data(), 80, &width, &height), 1);
        // Parity 1 gives no shift, so output row 2 shows memory row 1; with parity 0 it would
        // still be row 0.
        QCOMPARE(int(out[2 * 8 * 4]), 1);
    }

    void sizeQueryAndCapacity()
    {
        GsModel gs;
        show(gs, dispfb(0, 3, GS_PSMCT32), display(159, 119));
        std::uint32_t width = 0, height = 0;
        // A null buffer with capacity 0 asks only for the size and succeeds.
        QCOMPARE(gs_read_display(gs.get(), nullptr, 0, &width, &height), 1);
        QCOMPARE(width, 160u);
        QCOMPARE(height, 120u);
        std::vector<std::uint8_t> out(160 * 120 * 4, 0xEE);
        width = height = 0;
        // Capacity counts pixels, not bytes. One pixel too few makes the call fail, but the size
        // is still reported, so a caller can allocate and try again.
        QCOMPARE(gs_read_display(gs.get(), out.data(), 160 * 120 - 1, &width, &height), 0);
        QCOMPARE(width, 160u);
        QCOMPARE(height, 120u);
        // The failed call must not have written a part of the image.
        QVERIFY(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xEE; }));
        QCOMPARE(gs_read_display(gs.get(), out.data(), 160 * 120, &width, &height), 1);
        QCOMPARE(int(out[3]), 255);
    }

    void pixelFormats_data()
    {
        QTest::addColumn<std::uint32_t>("psm");
        QTest::addColumn<std::uint32_t>("value");
        QTest::addColumn<QList<int>>("rgba");
        QTest::addColumn<int>("result");
        // Each five-bit channel is multiplied by 8, so full white is 31 * 8 = 248 and not 255.
        // Alpha reads 255 whatever the pixel holds.
        QTest::newRow("ct16 white") << 0x02u << 0x7FFFu << QList<int>{248, 248, 248, 255} << 1;
        QTest::newRow("ct16 alpha bit only") << 0x02u << 0x8000u << QList<int>{0, 0, 0, 255} << 1;
        QTest::newRow("ct16s channels") << 0x0Au << (1u | 2u << 5 | 3u << 10) << QList<int>{8, 16, 24, 255} << 1;
        QTest::newRow("ct32 drops alpha") << 0x00u << 0x00332211u << QList<int>{0x11, 0x22, 0x33, 255} << 1;
        QTest::newRow("ct24") << 0x01u << 0xFF332211u << QList<int>{0x11, 0x22, 0x33, 255} << 1;
        // For a refused format, 0xEE in the expected pixel means that the output buffer was left
        // as it was.
        QTest::newRow("t8 cannot be shown") << 0x13u << 0xFFu << QList<int>{0xEE, 0xEE, 0xEE, 0xEE} << 0;
        QTest::newRow("z32 cannot be shown") << 0x30u << 0xFFu << QList<int>{0xEE, 0xEE, 0xEE, 0xEE} << 0;
    }
    void pixelFormats()
    {
        QFETCH(std::uint32_t, psm);
        QFETCH(std::uint32_t, value);
        QFETCH(QList<int>, rgba);
        QFETCH(int, result);
        GsModel gs;
        gs_write_pixel(gs.memory.data(), psm, 0, 2, 0, 0, value);
        show(gs, dispfb(0, 2, psm), display(0, 0));
        std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        std::uint32_t width = 9, height = 9;
        QCOMPARE(gs_read_display(gs.get(), out, 1, &width, &height), result);
        QCOMPARE((QList<int>{out[0], out[1], out[2], out[3]}), rgba);
        // The area is 1 x 1, so an accepted format gives a width of 1 and a refused one 0; the
        // same number serves as result and width.
        QCOMPARE(int(width), result);
        // A refused format is counted once, an accepted one not at all.
        QCOMPARE(int(gs->unsupportedFormats), 1 - result);
    }

    // Pixels sent by host-to-local transfers come back from the display as
    // the host sent them, with the display placed inside a wider buffer.
    void readBackMatchesTransfers()
    {
        // A fixed seed makes the pixels the same in each run.
        std::mt19937 rng(116);
        for (std::uint32_t psm : {GS_PSMCT32, GS_PSMCT24, GS_PSMCT16, GS_PSMCT16S}) {
            for (bool interlaced : {false, true}) {
                GsModel gs;
                // The display ends at column 337 and row 121, well inside the 640 x 140 buffer, so
                // a wrong offset or stride picks up other random pixels.
                const std::uint32_t fbp = 5, fbw = 10, bufferW = 640, bufferH = 140;
                const std::uint32_t dbx = 37, dby = 21, width = 300, height = 100;
                const std::uint32_t bpp = gs_bits_per_pixel(psm);
                std::vector<std::uint8_t> sent(bufferW * bufferH * bpp / 8);
                for (auto& b : sent)
                    b = std::uint8_t(rng());
                // The display counts its base in pages and the transfer in blocks, 32 to a page:
                // FBP 5 is block 160.
                gs.buffer(fbp * 32, fbw, psm, 0, 0, bufferW, bufferH);
                gs_start_transfer(gs.get(), 0);
                QCOMPARE(gs_write_transfer(gs.get(), sent.data(), sent.size()), std::uint64_t(sent.size()));

                show(gs, dispfb(fbp, fbw, psm, dbx, dby), display(width - 1, height - 1), interlaced ? 3 : 0);
                std::vector<std::uint8_t> out(width * height * 4);
                std::uint32_t w, h;
                QCOMPARE(gs_read_display(gs.get(), out.data(), width * height, &w, &h), 1);
                QCOMPARE(w, width);
                QCOMPARE(h, height);
                for (std::uint32_t y = 0; y < height; ++y) {
                    // Interlaced, output rows 0 and 1 both come from row 21 of what was sent;
                    // progressive, row 1 comes from row 22.
                    const std::uint32_t row = dby + (interlaced ? y / 2 : y);
                    for (std::uint32_t x = 0; x < width; ++x) {
                        // The pixel index is multiplied by the bit depth before the division by 8,
                        // which is exact for 16, 24 and 32 bits.
                        const std::uint8_t* px = &sent[(std::size_t(row) * bufferW + dbx + x) * bpp / 8];
                        int want[4] = {px[0], px[1], px[2], 255};
                        if (bpp == 16) {
                            // The host sends 16-bit pixels low byte first, with red in the lowest
                            // five bits.
                            const int v = px[0] | px[1] << 8;
                            want[0] = (v & 31) * 8;
                            want[1] = (v >> 5 & 31) * 8;
                            want[2] = (v >> 10 & 31) * 8;
                        }
                        const std::uint8_t* got = &out[(std::size_t(y) * width + x) * 4];
                        for (int c = 0; c < 4; ++c)
                            if (got[c] != want[c])
                                QFAIL(qPrintable(QString("psm %1 (%2, %3) channel %4: %5, want %6")
                                                     .arg(psm).arg(x).arg(y).arg(c).arg(got[c]).arg(want[c])));
                    }
                }
            }
        }
    }

    void captureCallback()
    {
        struct Seen {
            GsDisplayRequest request{};
            int calls = 0;
            int answer = 0;
            GsState* state = nullptr;
        };
        // A lambda used as a plain callback can capture nothing, so it shares this static record
        // with the test.
        static Seen seen;
        const auto capture = [](std::uint64_t user, const GsDisplayRequest* r, std::uint8_t* out, std::uint64_t cap,
                                std::uint32_t* w, std::uint32_t* h) -> int {
            seen.request = *r;
            seen.calls++;
            // Checks that the user value and the capacity in pixels arrive unchanged; a mismatch
            // declines the request and the comparisons below then fail.
            if (user != 5 || cap != 4)
                return 0;
            if (seen.answer) {
                *w = 1;
                *h = 1;
                out[0] = 42;
                return 1;
            }
            // Declines, after moving the display to a smaller area.
            gs_write_priv(seen.state, GS_DISPLAY1, display(0, 0));
            return 0;
        };
        for (int answer : {1, 0}) {
            // Clears what the previous pass recorded, the call count above all.
            seen = Seen{};
            seen.answer = answer;
            GsModel gs;
            seen.state = gs.get();
            gs->user = 5;
            gs->onCapture = capture;
            gs->keepFieldOffset = 1;
            show(gs, dispfb(9, 4, GS_PSMCT24, 3, 4), display(639, 447, 3), 3);
            std::uint8_t out[16] = {};
            std::uint32_t w = 0, h = 0;
            // The capacity of 4 is far below the 160 x 448 display, so success shows that the
            // callback is asked before the size is held against the capacity. After a refusal the
            // registers are read anew, and the 1 x 1 area fits.
            QCOMPARE(gs_read_display_field(gs.get(), out, 4, &w, &h, 0), 1);
            QCOMPARE(seen.calls, 1);
            const GsDisplayRequest& r = seen.request;
            // The request carries the size after magnification, 640 / 4 = 160. Its field is 1 for
            // parity 0 with keepFieldOffset set, the same case that shifts the picture in
            // fieldParity.
            QCOMPARE((QList<std::uint32_t>{r.psm, r.fbp, r.fbw, r.dbx, r.dby, r.width, r.height, r.interlacedFrame,
                                           r.field}),
                     (QList<std::uint32_t>{GS_PSMCT24, 9, 4, 3, 4, 160, 448, 1, 1}));
            if (answer) {
                QCOMPARE(w, 1u);
                QCOMPARE(int(out[0]), 42);
            } else { // the software read-back of the new 1 x 1 area
                QCOMPARE(w, 1u);
                QCOMPARE(h, 1u);
                QCOMPARE(int(out[3]), 255);
            }
        }
        // Not asked for 16-bit frame buffers.
        seen = Seen{};
        GsModel gs;
        gs->onCapture = capture;
        show(gs, dispfb(0, 1, GS_PSMCT16), display(0, 0));
        std::uint8_t out[4];
        std::uint32_t w, h;
        QCOMPARE(gs_read_display(gs.get(), out, 1, &w, &h), 1);
        QCOMPARE(seen.calls, 0);
    }

    void syncRangeOrFlush_data()
    {
        QTest::addColumn<std::uint64_t>("fb");
        QTest::addColumn<std::uint64_t>("area");
        QTest::addColumn<QStringList>("calls");
        // FBP 4 starts at block 128 and a row of pages takes 3 * 32 = 96 blocks. Rows 40 to 139
        // touch page rows 1 to 4, so the range runs from 128 + 96 = 224 to 128 + 5 * 96 = 608.
        QTest::newRow("rows 40 to 139 of FBP 4, FBW 3")
            << dispfb(4, 3, GS_PSMCT32, 0, 40) << display(191, 99) << QStringList{"sync 224 608"};
        // DBX 1 plus 192 pixels passes the 3 * 64 = 192 pixels of a buffer row, so a plain range
        // of page rows no longer describes it.
        QTest::newRow("wider than the buffer")
            << dispfb(4, 3, GS_PSMCT32, 1, 40) << display(191, 99) << QStringList{"flush"};
        // The last row would be 2000 + 99 = 2099.
        QTest::newRow("past row 2047") << dispfb(4, 3, GS_PSMCT32, 0, 2000) << display(191, 99)
                                       << QStringList{"flush"};
        QTest::newRow("16-bit frame buffer") << dispfb(4, 3, GS_PSMCT16, 0, 40) << display(191, 99)
                                             << QStringList{"flush"};
        QTest::newRow("no width units") << dispfb(4, 0, GS_PSMCT32) << display(0, 0) << QStringList{"flush"};
    }
    void syncRangeOrFlush()
    {
        QFETCH(std::uint64_t, fb);
        QFETCH(std::uint64_t, area);
        QFETCH(QStringList, calls);
        GsModel gs;
        g_calls.clear();
        gs->onFlush = recordFlush;
        gs->onSync = recordSync;
        show(gs, fb, area);
        std::uint32_t w, h;
        // Even a mere size query syncs or flushes.
        QCOMPARE(gs_read_display(gs.get(), nullptr, 0, &w, &h), 1);
        QCOMPARE(g_calls, calls);
        // Without onFlush the fallback is silent.
        g_calls.clear();
        gs->onFlush = nullptr;
        QCOMPARE(gs_read_display(gs.get(), nullptr, 0, &w, &h), 1);
        // onSync is still set, so a range that can be synced is logged once; where a flush was the
        // answer, the log stays empty and the read still succeeds.
        QCOMPARE(g_calls.size(), calls.first().startsWith("sync") ? 1 : 0);
    }
};

// The class is declared in a source file, so its moc output has to be included here, after the
// class.
QTEST_APPLESS_MAIN(TestGsDisplay)
#include "tst_gsdisplay.moc"
