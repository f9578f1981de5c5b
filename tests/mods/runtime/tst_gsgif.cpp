// The GIF front end of the Graphics Synthesizer model: tags and their data,
// register effects, primitive assembly with the drawing context, CLUT loads,
// and the packet scanner held against the processor on random streams.
#include "mods/runtime/gs.h"

#include <QtTest>

#include "support/gsmodel.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using testsupport::GifWriter;
using testsupport::GsModel;

namespace {

// Every draw handed to onDraw, in order.
std::vector<GsDrawCall> g_draws;

// Copies the whole record, so a test can examine it after the register write that caused the draw
// has returned.
void recordDraw(std::uint64_t, const GsDrawCall* call)
{
    g_draws.push_back(*call);
}

// Call this before the first vertex. It also drops draws left in the global list by an earlier
// test or data row, which would otherwise be counted.
void watchDraws(GsModel& gs)
{
    g_draws.clear();
    gs->onDraw = recordDraw;
}

// Packs an XYZ2 or XYZ3 value: X in bits 0-15, Y in bits 16-31, Z in bits 32-63. X and Y are in
// sixteenths of a pixel, so 16 is one pixel; they are not masked.
std::uint64_t xyz(std::uint32_t x, std::uint32_t y, std::uint32_t z = 0)
{
    return std::uint64_t(x) | std::uint64_t(y) << 16 | std::uint64_t(z) << 32;
}

// TEX0 with the fields a CLUT load reads.
std::uint64_t tex0(std::uint32_t psm, std::uint32_t cbp, std::uint32_t cpsm, std::uint32_t csa, std::uint32_t cld,
                   bool csm2 = false)
{
    // All other fields stay 0. CLD, in the top three bits, decides whether the write loads the
    // CLUT at all, and CSA says where in the CLUT the entries go.
    return std::uint64_t(psm) << 20 | std::uint64_t(cbp) << 37 | std::uint64_t(cpsm) << 51 |
           std::uint64_t(csm2) << 55 | std::uint64_t(csa) << 56 | std::uint64_t(cld) << 61;
}

// The signal half of SIGLBLID; the label sits in the upper 32 bits.
std::uint64_t sigid(const GsState* s)
{
    return s->privileged[GS_SIGLBLID / 16] & 0xFFFFFFFFu;
}

} // namespace

// Tests feed a fresh GsModel either through gs_write_register or through packets built with
// GifWriter, then look at registers, counters and recorded draws. g_draws is shared between tests,
// which is why watchDraws empties it.
class TestGsGif : public QObject {
    Q_OBJECT

private slots:
    void registerAddresses_data()
    {
        // The refused addresses lie right next to real registers, where a range check that is off
        // by one would let them in.
        QTest::addColumn<std::uint32_t>("address");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("0x0b between FOG and XYZF3") << 0x0Bu << false;
        QTest::newRow("0x0e after XYZ3") << 0x0Eu << false;
        QTest::newRow("0x63 after LABEL") << 0x63u << false;
        QTest::newRow("0x55 after HWREG") << 0x55u << false;
        QTest::newRow("0x38 after MIPTBP2_2") << 0x38u << false;
        QTest::newRow("far above") << 0x1000u << false;
        QTest::newRow("SCANMSK") << 0x22u << true;
        QTest::newRow("MIPTBP2_2") << 0x37u << true;
        QTest::newRow("TEXFLUSH") << 0x3Fu << true;
        QTest::newRow("ZBUF_2") << 0x4Fu << true;
    }
    void registerAddresses()
    {
        QFETCH(std::uint32_t, address);
        QFETCH(bool, accepted);
        GsModel gs;
        // A copy of the whole state, so that a refused write can be shown to have changed no
        // register.
        const GsState before = *gs.get();
        gs_write_register(gs.get(), address, 0x1234);
        // Each write lands in just one of the two counters: a refused one is not counted among
        // registerWrites.
        QCOMPARE(gs->badRegisters, accepted ? 0u : 1u);
        QCOMPARE(gs->registerWrites, accepted ? 1u : 0u);
        if (accepted)
            QCOMPARE(gs->registers[address], 0x1234u);
        else
            QVERIFY(std::memcmp(before.registers, gs->registers, sizeof before.registers) == 0);
    }

    void packedTriangleWithPre()
    {
        for (bool adc : {false, true}) {
            GsModel gs;
            watchDraws(gs);
            GifWriter gif;
            // NLOOP 3 with the single descriptor 5, XYZ2, gives three vertices. PRE is set, so the
            // tag itself writes PRIM 3, a triangle, before the first of them.
            gif.tag(3, true, GifWriter::Packed, 1, 0x5, true, 3);
            // PACKED data spreads the coordinates out: X from bit 0, Y from bit 32, and Z from bit
            // 64, the start of the second half.
            gif.qword(16 | std::uint64_t(32) << 32, 7);
            gif.qword(48 | std::uint64_t(64) << 32, 8);
            // ADC is bit 111 of the qword, bit 47 of its upper half. Set on the last vertex, it
            // completes the triangle without drawing it.
            gif.qword(80 | std::uint64_t(96) << 32, 9 | std::uint64_t(adc) << 47);
            QCOMPARE(gs_process_gif(gs.get(), gif.data(), gif.qwords()), 4u);
            QCOMPARE(gs->registers[GS_PRIM], 3u);
            QCOMPARE(g_draws.size(), adc ? 0u : 1u);
            // The queue empties in both cases; a triangle that is not drawn still uses up its
            // vertices.
            QCOMPARE(gs->vertexCount, 0u);
            // With ADC the value is stored under XYZ3 instead of XYZ2, as if the stream had named
            // that register.
            QCOMPARE(gs->registers[adc ? GS_XYZ3 : GS_XYZ2], xyz(80, 96, 9));
            QCOMPARE(gs->registerWrites, 4u); // PRE counts as a PRIM write
            QCOMPARE(gs->packets, 1u);
            QCOMPARE(gs_gif_idle(gs.get()), 1);
            if (!adc) {
                const GsDrawCall& d = g_draws[0];
                QCOMPARE(d.kind, 3u);
                QCOMPARE(d.vertexCount, 3u);
                QCOMPARE(d.vertices[0].x, 16u);
                QCOMPARE(d.vertices[1].y, 64u);
                QCOMPARE(d.vertices[2].z, 9u);
            }
        }
    }

    void primitiveAssembly_data()
    {
        QTest::addColumn<std::uint32_t>("type");
        QTest::addColumn<int>("kicks");
        QTest::addColumn<QString>("draws"); // kind: vertex numbers, per draw
        QTest::addColumn<std::uint32_t>("queued");
        // In "3:012" the 3 is the kind of the draw and 0, 1, 2 are the kicks that supplied its
        // vertices. The last column is what stays queued for the next primitive.
        QTest::newRow("points") << 0u << 2 << "0:0 0:1" << 0u;
        QTest::newRow("lines") << 1u << 5 << "1:01 1:23" << 1u;
        // A strip keeps its last vertex, so four kicks give three lines and leave one vertex
        // waiting.
        QTest::newRow("line strip of 4") << 2u << 4 << "1:01 1:12 1:23" << 1u;
        QTest::newRow("triangles") << 3u << 7 << "3:012 3:345" << 1u;
        QTest::newRow("triangle strip of 5") << 4u << 5 << "3:012 3:123 3:234" << 2u;
        // A fan keeps its first vertex and the latest one: 012, then 023, then 034.
        QTest::newRow("triangle fan of 5") << 5u << 5 << "3:012 3:023 3:034" << 2u;
        QTest::newRow("sprites") << 6u << 4 << "6:01 6:23" << 0u;
        // Type 7 draws nothing and queues nothing; each kick counts as a bad primitive.
        QTest::newRow("type 7") << 7u << 3 << "" << 0u;
    }
    void primitiveAssembly()
    {
        QFETCH(std::uint32_t, type);
        QFETCH(int, kicks);
        QFETCH(QString, draws);
        QFETCH(std::uint32_t, queued);
        GsModel gs;
        watchDraws(gs);
        gs_write_register(gs.get(), GS_PRIM, type);
        for (int i = 0; i < kicks; ++i)
            gs_write_register(gs.get(), GS_XYZ2, xyz(16 * (i + 1), 0));
        QStringList got;
        for (const GsDrawCall& d : g_draws) {
            QString v;
            // Undoes 16 * (i + 1) to get back the number of the kick. The offset of one keeps a
            // vertex left at zero from passing for kick 0.
            for (std::uint32_t k = 0; k < d.vertexCount; ++k)
                v += QString::number(d.vertices[k].x / 16 - 1);
            got << QString("%1:%2").arg(d.kind).arg(v);
        }
        QCOMPARE(got.join(' '), draws);
        QCOMPARE(gs->draws, std::uint64_t(g_draws.size()));
        QCOMPARE(gs->vertexCount, queued);
        QCOMPARE(gs->badPrimitives, type == 7 ? std::uint64_t(kicks) : 0u);
    }

    void kicksWithoutDrawingKeepTheQueueMoving()
    {
        GsModel gs;
        watchDraws(gs);
        gs_write_register(gs.get(), GS_PRIM, 4); // triangle strip
        gs_write_register(gs.get(), GS_XYZ3, xyz(16, 0));
        // XYZ3 queues a vertex like XYZ2 but never draws.
        gs_write_register(gs.get(), GS_XYZ3, xyz(32, 0));
        gs_write_register(gs.get(), GS_XYZ3, xyz(48, 0)); // complete, not drawn
        // Had the undrawn triangle not moved the strip on, this draw would start at X 16 and not
        // at 32. XYZF2 carries fog in bits 56-63, and the draw shows it on this vertex only.
        gs_write_register(gs.get(), GS_XYZF2, xyz(64, 0) | std::uint64_t(0xAB) << 56);
        QCOMPARE(g_draws.size(), 1u);
        QCOMPARE(g_draws[0].vertices[0].x, 32u);
        QCOMPARE(g_draws[0].vertices[2].x, 64u);
        QCOMPARE(g_draws[0].vertices[2].fog, 0xABu);
        // A PRIM write empties the queue.
        gs_write_register(gs.get(), GS_PRIM, 4);
        QCOMPARE(gs->vertexCount, 0u);
    }

    // The record carries the context of the primitive and the attributes
    // current at each kick.
    void drawRecord()
    {
        GsModel gs;
        watchDraws(gs);
        // The registers of context 1; each has its counterpart of context 2 at the next address.
        const std::uint32_t ctx1[] = {GS_FRAME_1, GS_ZBUF_1, GS_TEST_1, GS_ALPHA_1, GS_TEX0_1, GS_TEX1_1,
                                      GS_CLAMP_1, GS_SCISSOR_1, GS_XYOFFSET_1, GS_FBA_1};
        for (std::uint32_t r : ctx1) {
            // Written straight into the array, which avoids the side effects of a register write,
            // such as a CLUT load by TEX0. Each value names its context and address, so a mixed-up
            // field of the record is seen at once.
            gs->registers[r] = 0x100 + r;
            gs->registers[r + 1] = 0x200 + r;
        }
        const std::uint32_t shared[] = {GS_TEXA, GS_FOGCOL, GS_DTHE, GS_COLCLAMP, GS_PABE, GS_TEXCLUT, GS_DIMX};
        for (std::uint32_t r : shared)
            gs->registers[r] = 0x300 + r;
        // CTXT 1, TME and FST set, plus type bits that must not show.
        gs_write_register(gs.get(), GS_PRIM, 6 | 1u << 4 | 1u << 8 | 1u << 9);
        gs_write_register(gs.get(), GS_RGBAQ, 0x11);
        // U and V are 14 bits each, so the vertex gets 0x3FFF in either half of this value.
        gs_write_register(gs.get(), GS_UV, 0xFFFFFFFF);
        gs_write_register(gs.get(), GS_XYZ2, xyz(1, 2, 3));
        gs_write_register(gs.get(), GS_RGBAQ, 0x22);
        // Written after the first kick, so only the second vertex may carry it.
        gs_write_register(gs.get(), GS_ST, 0x33);
        gs_write_register(gs.get(), GS_XYZ2, xyz(4, 5, 6));
        QCOMPARE(g_draws.size(), 1u);
        const GsDrawCall& d = g_draws[0];
        QCOMPARE(d.kind, 6u);
        // The three type bits of PRIM, here 6, are removed from the attributes because kind
        // already holds them.
        QCOMPARE(d.attributes, 1u << 4 | 1u << 8 | 1u << 9);
        QCOMPARE(d.vertexCount, 2u);
        QCOMPARE(d.vertices[0].rgbaq, 0x11u);
        QCOMPARE(d.vertices[0].uv, 0x3FFF3FFFu);
        QCOMPARE(d.vertices[0].st, 0u);
        QCOMPARE(d.vertices[1].rgbaq, 0x22u);
        QCOMPARE(d.vertices[1].st, 0x33u);
        QCOMPARE(d.vertices[1].z, 6u);
        // A sprite has two vertices; the unused third one is zeroed, not left over from another
        // draw.
        QCOMPARE(d.vertices[2].x, 0u);
        // CTXT is set, so the fields that exist per context must hold the 0x200 values; the shared
        // ones hold 0x300.
        QCOMPARE(d.frame, 0x200u + GS_FRAME_1);
        QCOMPARE(d.zbuf, 0x200u + GS_ZBUF_1);
        QCOMPARE(d.test, 0x200u + GS_TEST_1);
        QCOMPARE(d.alpha, 0x200u + GS_ALPHA_1);
        QCOMPARE(d.tex0, 0x200u + GS_TEX0_1);
        QCOMPARE(d.tex1, 0x200u + GS_TEX1_1);
        QCOMPARE(d.clamp, 0x200u + GS_CLAMP_1);
        QCOMPARE(d.scissor, 0x200u + GS_SCISSOR_1);
        QCOMPARE(d.xyoffset, 0x200u + GS_XYOFFSET_1);
        QCOMPARE(d.fba, 0x200u + GS_FBA_1);
        QCOMPARE(d.texa, 0x300u + GS_TEXA);
        QCOMPARE(d.fogcol, 0x300u + GS_FOGCOL);
        QCOMPARE(d.dthe, 0x300u + GS_DTHE);
        QCOMPARE(d.colclamp, 0x300u + GS_COLCLAMP);
        QCOMPARE(d.pabe, 0x300u + GS_PABE);
        QCOMPARE(d.texclut, 0x300u + GS_TEXCLUT);
        QCOMPARE(d.dimx, 0x300u + GS_DIMX);

        // With PRMODECONT 0 the attributes, context bit included, come from PRMODE.
        gs_write_register(gs.get(), GS_PRMODECONT, 0);
        // All eleven bits are set, CTXT among them. The type still comes from PRIM: two kicks make
        // one sprite, and the attributes are 0x7FF without the low three bits, 0x7F8.
        gs_write_register(gs.get(), GS_PRMODE, 0x7FF);
        gs_write_register(gs.get(), GS_XYZ2, xyz(1, 2));
        gs_write_register(gs.get(), GS_XYZ2, xyz(3, 4));
        QCOMPARE(g_draws.size(), 2u);
        QCOMPARE(g_draws[1].attributes, 0x7F8u);
        QCOMPARE(g_draws[1].frame, 0x200u + GS_FRAME_1);
    }

    void halfPixelOffsetAndFrameFields_data()
    {
        QTest::addColumn<std::uint64_t>("smode2");
        QTest::addColumn<std::uint32_t>("keep");
        QTest::addColumn<bool>("offsetBit");
        QTest::addColumn<int>("field");
        // The last column is the byte that the draw leaves in frameFields for its frame buffer: 2
        // for a draw, plus 1 if the half-pixel step was kept. The display read-back uses it to
        // choose the row shift.
        QTest::newRow("progressive keeps the step") << std::uint64_t(0) << 0u << true << 3;
        QTest::newRow("interlaced field mode keeps it") << std::uint64_t(1) << 0u << true << 3;
        // Only interlaced frame mode, SMODE2 3, drops the step, and only while keepFieldOffset is
        // 0.
        QTest::newRow("interlaced frame mode drops it") << std::uint64_t(3) << 0u << false << 2;
        QTest::newRow("kept on request") << std::uint64_t(3) << 1u << true << 3;
    }
    void halfPixelOffsetAndFrameFields()
    {
        QFETCH(std::uint64_t, smode2);
        QFETCH(std::uint32_t, keep);
        QFETCH(bool, offsetBit);
        QFETCH(int, field);
        GsModel gs;
        watchDraws(gs);
        gs->privileged[GS_SMODE2 / 16] = smode2;
        gs->keepFieldOffset = keep;
        // OFY starts at bit 32 and counts sixteenths of a pixel, so the 8 in 0x8008 is half a
        // pixel and lands on bit 35.
        gs->registers[GS_XYOFFSET_1] = 0x8000 | std::uint64_t(0x8008) << 32; // OFY with its half-pixel step
        // The bits above the nine of FBP are filled as well, to show that they do not reach the
        // index into frameFields.
        gs->registers[GS_FRAME_1] = 0x1FF | 0xABCDull << 9;                  // FBP 511
        gs_write_register(gs.get(), GS_PRIM, 0);
        gs_write_register(gs.get(), GS_XYZ2, 0);
        QCOMPARE(g_draws.size(), 1u);
        QCOMPARE(bool(g_draws[0].xyoffset >> 35 & 1), offsetBit);
        // Apart from bit 35 the offset must pass through unchanged.
        QCOMPARE(g_draws[0].xyoffset & ~(1ull << 35), 0x8000 | std::uint64_t(0x8000) << 32);
        QCOMPARE(int(gs->frameFields[511]), field);
        // Only the draw record loses the step; the register keeps what was written, so a later
        // change of mode works from the full value.
        QCOMPARE(gs->registers[GS_XYOFFSET_1], 0x8000 | std::uint64_t(0x8008) << 32);
    }

    void packedDescriptors()
    {
        GsModel gs;
        GifWriter gif;
        // ST (Q 0x3F800000), RGBAQ, UV, FOG, 0xB, NOP, XYZF2 with ADC, XYZF3, A+D, TEX0_2 (descriptor 7)
        gif.tag(1, true, GifWriter::Packed, 10, 0x7E'C4FB'A312ull, true, 3); // PRE: triangles
        // Q travels in the upper half of the ST qword. It is held in lastQ until the RGBAQ that
        // follows takes it up.
        gif.qword(0x0000'0002'0000'0001ull, 0x3F800000);
        // Each colour has a 32-bit word of its own, of which only the low byte counts: 0x1AA gives
        // 0xAA and 0x2CC gives 0xCC. With the Q held from before, the register becomes
        // 0x3F800000DDCCBBAA.
        gif.qword(0x0000'00BB'0000'01AAull, 0x0000'00DD'0000'02CCull);
        // U 0xFFFF and V 0x7FFF are both cut to 14 bits, 0x3FFF.
        gif.qword(0x0000'7FFF'0000'FFFFull, 0);
        // Fog sits in bits 100-107, which is the upper half shifted right by 36: 0xAB.
        gif.qword(0, 0x0000'0AB0'0000'0000ull);
        // The descriptor 0xB names no register, so this qword is used up and counted as bad.
        gif.qword(~0ull, ~0ull);
        // NOP uses up its qword too, but counts nowhere.
        gif.qword(~0ull, ~0ull);
        // Bit 47 of the upper half is ADC. Z is that half shifted right by 4 and cut to 24 bits,
        // 0x234567; fog is 0x8AB cut to a byte, 0xAB.
        gif.qword(0x0000'0020'0000'0010ull, 0x0000'8ABC'1234'5670ull);
        gif.qword(0x0000'0040'0000'0030ull, 0x0000'0CD0'0765'4320ull);
        // An A+D qword has the value in its lower half and the register address in the upper one.
        gif.qword(0xDEAD, GS_TEXFLUSH);
        gif.qword(0x77, 0);
        QCOMPARE(gs_process_gif(gs.get(), gif.data(), gif.qwords()), 11u);
        QCOMPARE(gs->registers[GS_ST], 0x0000'0002'0000'0001ull);
        QCOMPARE(gs->lastQ, 0x3F800000u);
        QCOMPARE(gs->registers[GS_RGBAQ], 0x3F800000'DDCCBBAAull);
        QCOMPARE(gs->rgbaq, gs->registers[GS_RGBAQ]);
        QCOMPARE(gs->registers[GS_UV], 0x3FFF'3FFFull);
        QCOMPARE(gs->uv, 0x3FFF'3FFFu);
        QCOMPARE(gs->registers[GS_FOG], 0xABull << 56);
        QCOMPARE(gs->badRegisters, 1u);
        // X, Y, Z bits 68-91, F bits 100-107; ADC sends the first to XYZF3 as well.
        QCOMPARE(gs->registers[GS_XYZF2], 0u);
        QCOMPARE(gs->registers[GS_XYZF3], 0x30 | 0x40ull << 16 | 0x765432ull << 32 | 0xCDull << 56);
        // Two of the three vertices of a triangle are waiting. Each keeps the fog it was kicked
        // with, 0xAB and 0xCD.
        QCOMPARE(gs->vertexCount, 2u);
        QCOMPARE(gs->vertices[0].x, 0x10u);
        QCOMPARE(gs->vertices[0].y, 0x20u);
        QCOMPARE(gs->vertices[0].z, 0x234567u);
        QCOMPARE(gs->vertices[0].fog, 0xABu);
        QCOMPARE(gs->vertices[0].rgbaq, gs->registers[GS_RGBAQ]);
        QCOMPARE(gs->vertices[1].fog, 0xCDu);
        QCOMPARE(gs->fog, 0xCDu);
        QCOMPARE(gs->registers[GS_TEXFLUSH], 0xDEADu);
        QCOMPARE(gs->registers[GS_TEX0_2], 0x77u);
        QCOMPARE(gs->registerWrites, 9u); // PRE, four attributes, two vertices, A+D, TEX0_2
        QCOMPARE(gs->draws, 0u);
    }

    void regListTakesValuesInPairs()
    {
        GsModel gs;
        GifWriter gif;
        // NREG 3, NLOOP 1: RGBAQ, UV, FOG, then the upper half of the second qword is ignored.
        gif.tag(1, true, GifWriter::RegList, 3, 0xA31);
        // REGLIST packs two 64-bit register values into each qword and takes them as they are,
        // without the spreading of PACKED data.
        gif.qword(0x1111, 0x2222);
        gif.qword(0xCDull << 56, 0x9999);
        gif.tag(1, true, GifWriter::Packed, 1, 0xF); // left for the next call
        // The processor stops at the end of the packet, after one tag and two data qwords, though
        // a further tag follows in the buffer.
        QCOMPARE(gs_process_gif(gs.get(), gif.data(), gif.qwords()), 3u);
        QCOMPARE(gs->registers[GS_RGBAQ], 0x1111u);
        QCOMPARE(gs->registers[GS_UV], 0x2222u);
        QCOMPARE(gs->fog, 0xCDu);
        QCOMPARE(gs->registerWrites, 3u);
        QCOMPARE(gs_gif_idle(gs.get()), 1);

        // Descriptors 11 and 14 count as bad registers, 15 is skipped.
        GsModel other;
        gif.clear();
        // Two loops of three descriptors need six values, three qwords. A+D has no room for an
        // address here, so each loop brings two bad registers and one skip.
        gif.tag(2, true, GifWriter::RegList, 3, 0xFEB);
        gif.qword(1, 2);
        gif.qword(3, 4);
        gif.qword(5, 6);
        QCOMPARE(gs_process_gif(other.get(), gif.data(), gif.qwords()), 4u);
        QCOMPARE(other->badRegisters, 4u);
        QCOMPARE(other->registerWrites, 0u);
    }

    void imageDataBeyondTheTransferIsDropped()
    {
        GsModel gs;
        GifWriter gif;
        // The first tag holds four A+D writes that set up the transfer. TRXDIR has to come last,
        // as it starts the transfer with what the other three hold.
        gif.tag(4, false, GifWriter::Packed, 1, 0xE);
        gif.addressData(GS_BITBLTBUF, GsModel::bitbltbuf(0, 0, 0, 0, 1, GS_PSMCT32));
        gif.addressData(GS_TRXPOS, 0);
        gif.addressData(GS_TRXREG, GsModel::trxreg(5, 1)); // 20 bytes
        gif.addressData(GS_TRXDIR, 0);
        gif.tag(4, true, GifWriter::Image, 0, 0);
        std::vector<std::uint8_t> pixels(64);
        for (int i = 0; i < 64; ++i)
            pixels[i] = std::uint8_t(i + 1);
        gif.image(pixels);
        // One tag with four writes and one tag with four qwords of image data make 10.
        QCOMPARE(gs_process_gif(gs.get(), gif.data(), gif.qwords()), 10u);
        QCOMPARE(gs->imageQwords, 4u);
        // Of 64 bytes the transfer takes 20: the first qword and four bytes of the second. A
        // partly used qword is not dropped, so only the last two count.
        QCOMPARE(gs->droppedImage, 2u);
        QCOMPARE(gs->hostToLocalActive, 0u);
        // Pixel 4 is made of bytes 16 to 19, which hold 17 to 20, or 0x11 to 0x14, lowest byte
        // first.
        QCOMPARE(gs_read_pixel(gs.memory.data(), GS_PSMCT32, 0, 1, 4, 0), 0x14131211u);
        // With no transfer at all the whole piece is dropped; FLG 3 reads as IMAGE.
        gif.clear();
        gif.tag(3, true, 3, 0, 0);
        gif.image(std::vector<std::uint8_t>(48, 1));
        QCOMPARE(gs_process_gif(gs.get(), gif.data(), gif.qwords()), 4u);
        // The counters run on within this model: 2 + 3 dropped here, and 4 + 3 image qwords in
        // all.
        QCOMPARE(gs->droppedImage, 5u);
        QCOMPARE(gs->imageQwords, 7u);
        // A transfer whose format is replaced by one with no place for pixels
        // ends at its next data, which counts once, qword by qword.
        gif.clear();
        gif.tag(3, false, GifWriter::Packed, 1, 0xE);
        gif.addressData(GS_TRXREG, GsModel::trxreg(4, 4));
        gif.addressData(GS_TRXDIR, 0);
        // Replaces the format after TRXDIR has already started the transfer, so the mismatch is
        // found only when data arrives.
        gif.addressData(GS_BITBLTBUF, GsModel::bitbltbuf(0, 0, 0, 0, 1, 0x07));
        gif.tag(3, true, GifWriter::Image, 0, 0);
        gif.image(std::vector<std::uint8_t>(48, 1));
        QCOMPARE(gs_process_gif(gs.get(), gif.data(), gif.qwords()), 8u);
        QCOMPARE(gs->hostToLocalActive, 0u);
        // Three more on top of 5; the qword that ends the transfer is itself counted as dropped,
        // and not twice.
        QCOMPARE(gs->droppedImage, 8u);
        QCOMPARE(gs->imageQwords, 10u);
    }

    void endOfPacketWithoutLoops()
    {
        GsModel gs;
        GifWriter gif;
        // PRE takes effect even though the tag has no loops, which is why PRIM reads 6 below.
        gif.tag(0, false, GifWriter::Packed, 1, 0xE, true, 6); // no data, not the end
        gif.tag(0, true, GifWriter::Image, 0, 0);
        gif.tag(1, true, GifWriter::Packed, 1, 0xE);
        gif.addressData(GS_FINISH, 0);
        // The second tag ends the packet without any data, so the call returns after two qwords
        // and leaves the FINISH packet alone.
        QCOMPARE(gs_process_gif(gs.get(), gif.data(), gif.qwords()), 2u);
        QCOMPARE(gs->packets, 1u);
        QCOMPARE(gs->registers[GS_PRIM], 6u);
        // Byte 32 is qword 2, where the previous call stopped.
        QCOMPARE(gs_process_gif(gs.get(), gif.data() + 32, 2), 2u);
        QCOMPARE(gs->packets, 2u);
        QCOMPARE(gs->csrEvents, 2u);
    }

    void tagsCarryAcrossCalls()
    {
        GsModel gs;
        GifWriter gif;
        // Two loops of two vertices, with line as the primitive from PRE: four vertices make two
        // draws, one for each loop.
        gif.tag(2, true, GifWriter::Packed, 2, 0x55, true, 1);
        for (int i = 0; i < 4; ++i)
            gif.qword(16 * (i + 1), 0);
        // The stream is fed one qword at a time, so the place in the tag, the loop count and the
        // vertex queue must all live in the state.
        for (std::uint64_t i = 0; i < gif.qwords(); ++i) {
            // Idle only before the tag is read; between its data qwords the processor still waits
            // for the rest.
            QCOMPARE(gs_gif_idle(gs.get()), i == 0 ? 1 : 0);
            QCOMPARE(gs_process_gif(gs.get(), gif.data() + 16 * i, 1), 1u);
        }
        QCOMPARE(gs->draws, 2u);
        QCOMPARE(gs->packets, 1u);
        QCOMPARE(gs_gif_idle(gs.get()), 1);
    }

    void signalFinishAndLabel()
    {
        GsModel gs;
        gs->privileged[GS_SIGLBLID / 16] = 0xAAAAAAAA'FFFFFF0Full;
        // The lower half is the new id and the upper half the mask of the bits to replace.
        // 0xFFFFFF0F takes only bits 4-7 from 0x12, giving 0xFFFFFF1F; the 2 is masked out.
        gs_write_register(gs.get(), GS_SIGNAL, 0x12 | 0xF0ull << 32);
        QCOMPARE(sigid(gs.get()), 0xFFFFFF1Fu);
        QCOMPARE(gs->privileged[GS_SIGLBLID / 16] >> 32, 0xAAAAAAAAu);
        QCOMPARE(gs->csrEvents, 1u);
        gs_write_register(gs.get(), GS_LABEL, 0x12345678 | 0xFFFF0000ull << 32);
        // LABEL works in the same way on the upper half: 0xAAAAAAAA takes its top 16 bits from
        // 0x12345678 and becomes 0x1234AAAA.
        QCOMPARE(gs->privileged[GS_SIGLBLID / 16], 0x1234AAAA'FFFFFF1Full);
        // LABEL raises no event, unlike SIGNAL with bit 0 and FINISH with bit 1.
        QCOMPARE(gs->csrEvents, 1u);
        gs_write_register(gs.get(), GS_FINISH, 0);
        QCOMPARE(gs->csrEvents, 3u);
    }

    void tex2MergesIntoTex0()
    {
        GsModel gs;
        const std::uint64_t old = 0x0123456789ABCDEFull;
        gs->registers[GS_TEX0_1] = old;
        gs->registers[GS_TEX0_2] = 7;
        // Its CLD of 1 also asks for a CLUT load, so the merge has to trigger a load just as a
        // write to TEX0 does.
        const std::uint64_t tex2 = tex0(GS_PSMT8, 0x155, GS_PSMCT16, 3, 1);
        gs_write_register(gs.get(), GS_TEX2_1, tex2);
        const std::uint64_t now = gs->registers[GS_TEX0_1];
        // TBP0 0-13, TBW 14-19, TW 26-29, TH 30-33, TCC 34, TFX 35-36 are kept.
        QCOMPARE(now & 0xFFFFFull, old & 0xFFFFFull);
        QCOMPARE(now >> 26 & 0x7FF, old >> 26 & 0x7FF);
        QCOMPARE(now >> 20 & 0x3F, std::uint64_t(GS_PSMT8));
        // CBP and all fields above it come from TEX2.
        QCOMPARE(now >> 37, tex2 >> 37);
        QCOMPARE(gs->registers[GS_TEX2_1], tex2);
        // TEX2_1 must leave the TEX0 of the other context alone.
        QCOMPARE(gs->registers[GS_TEX0_2], 7u);
        QCOMPARE(gs->clutLoads, 1u);
    }

    void clutLoads_data()
    {
        QTest::addColumn<std::uint32_t>("psm");
        QTest::addColumn<std::uint32_t>("cpsm");
        QTest::addColumn<std::uint32_t>("csa");
        // Probes come in threes: 16, 8, 0 says that entry 16 comes from pixel (8, 0) of the CLUT
        // image.
        QTest::addColumn<QList<int>>("probes"); // entry index, then the CLUT image pixel x, y it comes from
        // 256 entries in CSM1 order: 8 wide, two rows, then the next 8 columns.
        QTest::newRow("t8, 32-bit") << 0x13u << 0x00u << 0u << QList<int>{0, 0, 0, 7, 7, 0, 8, 0, 1, 16, 8, 0,
                                                                            31, 15, 1, 32, 0, 2, 255, 15, 15};
        QTest::newRow("t8h, 16-bit, CSA 0") << 0x1Bu << 0x02u << 0u << QList<int>{0, 0, 0, 17, 9, 0, 255, 15, 15};
        // Sixteen entries are stored as two rows of eight, so entry 15 comes from pixel (7, 1).
        QTest::newRow("t4, 16-bit, CSA 2") << 0x14u << 0x02u << 2u << QList<int>{0, 0, 0, 7, 7, 0, 8, 0, 1, 15, 7, 1};
        QTest::newRow("t4hh, 16S, CSA 31") << 0x2Cu << 0x0Au << 31u << QList<int>{0, 0, 0, 15, 7, 1};
        QTest::newRow("t4, 32-bit, CSA 17") << 0x14u << 0x00u << 17u << QList<int>{0, 0, 0, 9, 1, 1};
        QTest::newRow("t4hl, 32-bit, CSA 15") << 0x24u << 0x00u << 15u << QList<int>{0, 0, 0, 15, 7, 1};
    }
    void clutLoads()
    {
        QFETCH(std::uint32_t, psm);
        QFETCH(std::uint32_t, cpsm);
        QFETCH(std::uint32_t, csa);
        QFETCH(QList<int>, probes);
        GsModel gs;
        const std::uint32_t cbp = 300;
        // The CLUT image: pixel (x, y) holds a value naming it.
        const auto value = [&](int x, int y) {
            // Each 16-bit half of a value has its top bit or other high bits set and is never 0,
            // so the filled slots can be counted below.
            return cpsm == GS_PSMCT32 ? std::uint32_t(0xA0000000u | y << 16 | 0x8000 | x) : std::uint32_t(y << 8 | x | 0x8000);
        };
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                gs_write_pixel(gs.memory.data(), cpsm, cbp, 1, x, y, value(x, y));
        // The same TEX0 value loads the CLUT and is then passed to the lookup, which needs its CSA
        // and formats to find the entry again.
        const std::uint64_t t = tex0(psm, cbp, cpsm, csa, 1);
        gs_write_register(gs.get(), GS_TEX0_1, t);
        QCOMPARE(gs->clutLoads, 1u);
        for (int i = 0; i + 2 < probes.size(); i += 3)
            QCOMPARE(gs_clut_lookup(gs.get(), t, probes[i]), value(probes[i + 1], probes[i + 2]));
        const int entries = (psm == GS_PSMT8 || psm == GS_PSMT8H) ? 256 : 16;
        int filled = 0;
        for (std::uint16_t e : gs->clut)
            filled += e != 0;
        // The CLUT is held in 16-bit slots. A 32-bit entry takes two of them, so 256 such entries
        // fill all 512. The count also shows that nothing outside the loaded part was touched.
        QCOMPARE(filled, cpsm == GS_PSMCT32 ? 2 * entries : entries);
        if (cpsm == GS_PSMCT32) {
            // With 32-bit entries the low half lies at the entry's slot and the high half 256
            // slots further on. Only 16 positions are left for CSA, so 17 means 1 and starts at
            // slot 16.
            const int n = (csa % 16) * 16;
            QCOMPARE(std::uint32_t(gs->clut[n] | gs->clut[n + 256] << 16), value(0, 0));
        } else {
            // With 16-bit entries CSA reaches across all slots: 31 starts at 31 * 16 = 496.
            QCOMPARE(std::uint32_t(gs->clut[(csa * 16) % 512]), value(0, 0));
        }
    }

    void clutLoadControl_data()
    {
        // The numbers after the list are what the counters and the two remembered CBPs hold after
        // the last write. CLD 2 and 4 work with cbp0, CLD 3 and 5 with cbp1.
        QTest::addColumn<QList<std::uint64_t>>("writes"); // TEX0 values, in order
        QTest::addColumn<int>("loads");
        QTest::addColumn<int>("cbp0");
        QTest::addColumn<int>("cbp1");
        QTest::addColumn<int>("bad");
        QTest::addColumn<int>("csm2");
        QTest::addColumn<int>("formats");
        using L = QList<std::uint64_t>;
        QTest::newRow("CLD 0 loads nothing") << L{tex0(0x13, 5, 0, 0, 0)} << 0 << 0 << 0 << 0 << 0 << 0;
        QTest::newRow("CLD 1 always loads") << L{tex0(0x13, 5, 0, 0, 1), tex0(0x13, 5, 0, 0, 1)} << 2 << 0 << 0 << 0
                                            << 0 << 0;
        QTest::newRow("CLD 2 and 3 remember") << L{tex0(0x13, 5, 0, 0, 2), tex0(0x14, 6, 0, 0, 3)} << 2 << 5 << 6
                                              << 0 << 0 << 0;
        // cbp0 starts at 0, so CBP 0 passes for already loaded and CLD 4 does nothing.
        QTest::newRow("CLD 4 with CBP 0 after init") << L{tex0(0x13, 0, 0, 0, 4)} << 0 << 0 << 0 << 0 << 0 << 0;
        QTest::newRow("CLD 4 loads a new CBP once")
            << L{tex0(0x13, 9, 0, 0, 4), tex0(0x13, 9, 0, 0, 4)} << 1 << 9 << 0 << 0 << 0 << 0;
        // The repeated 9 is skipped and 8 loads again, which gives two loads and leaves 8 in cbp1.
        QTest::newRow("CLD 5 loads a new CBP once")
            << L{tex0(0x14, 9, 0, 0, 5), tex0(0x14, 9, 0, 0, 5), tex0(0x14, 8, 0, 0, 5)} << 2 << 0 << 8 << 0 << 0 << 0;
        QTest::newRow("CLD 6 and 7") << L{tex0(0x13, 5, 0, 0, 6), tex0(0x13, 5, 0, 0, 7)} << 0 << 0 << 0 << 2 << 0
                                     << 0;
        // CSM2 is counted and not loaded, yet the CBP is stored, so that step comes before the
        // layout is checked.
        QTest::newRow("CSM2 after remembering CBP")
            << L{tex0(0x13, 5, 0, 0, 2, true)} << 0 << 5 << 0 << 0 << 1 << 0;
        QTest::newRow("CPSM 24-bit") << L{tex0(0x13, 5, 1, 0, 1)} << 0 << 0 << 0 << 0 << 0 << 1;
        // With a texture format that has no palette CLD is not looked at, so even the value 6 is
        // not counted as bad.
        QTest::newRow("not a palette format") << L{tex0(0x00, 5, 0, 0, 1), tex0(0x02, 5, 0, 0, 6)} << 0 << 0 << 0
                                              << 0 << 0 << 0;
    }
    void clutLoadControl()
    {
        QFETCH(QList<std::uint64_t>, writes);
        GsModel gs;
        // Written to TEX0_2, which shows that context 2 loads the CLUT as well.
        for (std::uint64_t w : writes)
            gs_write_register(gs.get(), GS_TEX0_2, w);
        QTEST(int(gs->clutLoads), "loads");
        QTEST(int(gs->cbp0), "cbp0");
        QTEST(int(gs->cbp1), "cbp1");
        QTEST(int(gs->badClutLoads), "bad");
        QTEST(int(gs->clutCsm2), "csm2");
        QTEST(int(gs->unsupportedFormats), "formats");
    }

    void clutLoadAsksBeforeFlushing()
    {
        // Static because the callbacks are lambdas without captures; both are set again on each
        // pass.
        static QStringList log;
        static int answer;
        for (int a : {0, 1}) {
            log.clear();
            answer = a;
            GsModel gs;
            gs->onFlush = [](std::uint64_t) { log << "flush"; };
            // The query names the blocks the CLUT image covers, end exclusive. Only a nonzero
            // answer leads to a flush.
            gs->onFlushQuery = [](std::uint64_t, std::uint32_t first, std::uint32_t end) {
                log << QString("query %1 %2").arg(first).arg(end);
                return answer;
            };
            // A 32-bit block holds 8 x 8 pixels, so the 256 entries cover four blocks.
            gs_load_clut(gs.get(), tex0(GS_PSMT8, 10, GS_PSMCT32, 0, 1)); // 16 x 16: blocks 10 to 13
            gs_load_clut(gs.get(), tex0(GS_PSMT4, 40, GS_PSMCT16, 0, 1)); // 8 x 2 in one block
            const QStringList expected = a ? QStringList{"query 10 14", "flush", "query 40 41", "flush"}
                                           : QStringList{"query 10 14", "query 40 41"};
            QCOMPARE(log, expected);
            // The load itself happens whatever the answer; only the flush before it can be
            // skipped.
            QCOMPARE(gs->clutLoads, 2u);
        }
        log.clear();
        GsModel gs;
        gs->onFlush = [](std::uint64_t) { log << "flush"; };
        // With no query set, the load cannot know whether a flush is needed and makes one each
        // time.
        gs_load_clut(gs.get(), tex0(GS_PSMT4, 40, GS_PSMCT16, 0, 1));
        QCOMPARE(log, QStringList{"flush"});
    }

    void transferRegisters()
    {
        GsModel gs;
        gs_write_register(gs.get(), GS_BITBLTBUF, GsModel::bitbltbuf(0, 0, 0, 0, 1, GS_PSMCT32));
        // The destination starts at X 1, which is why the pixels are looked up at 1 and 2.
        gs_write_register(gs.get(), GS_TRXPOS, GsModel::trxpos(0, 0, 1, 0));
        gs_write_register(gs.get(), GS_TRXREG, GsModel::trxreg(2, 1));
        gs_write_register(gs.get(), GS_TRXDIR, 0xFC); // XDIR 0: only bits 0-1 count
        QCOMPARE(gs->hostToLocalActive, 1u);
        // HWREG passes on eight bytes, which are both pixels of the 2 x 1 area, and so completes
        // the transfer.
        gs_write_register(gs.get(), GS_HWREG, 0x8877665544332211ull);
        QCOMPARE(gs->hostToLocalActive, 0u);
        QCOMPARE(gs_read_pixel(gs.memory.data(), GS_PSMCT32, 0, 1, 1, 0), 0x44332211u);
        QCOMPARE(gs_read_pixel(gs.memory.data(), GS_PSMCT32, 0, 1, 2, 0), 0x88776655u);
        // Nothing is active any more, so the value is dropped and counted as image data would be.
        gs_write_register(gs.get(), GS_HWREG, 0);
        QCOMPARE(gs->droppedImage, 1u);
    }

    void lineToTriangles_data()
    {
        // The line is widened by 8, half a pixel, to either side: along y if it is at least as
        // wide as it is high, otherwise along x. The flat line at y 160 becomes a band from 152 to
        // 168.
        QTest::addColumn<QList<int>>("line"); // x0 y0 x1 y1
        QTest::addColumn<QList<int>>("triangles"); // six x, y pairs
        QTest::newRow("flat") << QList<int>{160, 160, 320, 160}
                              << QList<int>{160, 152, 160, 168, 320, 152, 160, 168, 320, 168, 320, 152};
        // Here x changes by 10 and y by 160, so the ends spread along x: 160 to 152 and 168, 170
        // to 162 and 178.
        QTest::newRow("steep") << QList<int>{160, 160, 170, 320}
                               << QList<int>{152, 160, 168, 160, 162, 320, 168, 160, 178, 320, 162, 320};
        QTest::newRow("diagonal counts as flat") << QList<int>{100, 100, 50, 50}
                                                 << QList<int>{100, 92, 100, 108, 50, 42, 100, 108, 50, 58, 50, 42};
    }
    void lineToTriangles()
    {
        QFETCH(QList<int>, line);
        QFETCH(QList<int>, triangles);
        // The attributes differ between the two ends, so each corner shows which end it was copied
        // from.
        GsDrawCall in{};
        in.kind = 1;
        in.vertexCount = 2;
        in.attributes = 0x18;
        in.tex0 = 0x99;
        for (int v = 0; v < 2; ++v) {
            in.vertices[v].x = std::uint32_t(line[2 * v]);
            in.vertices[v].y = std::uint32_t(line[2 * v + 1]);
            in.vertices[v].z = 10u + v;
            in.vertices[v].rgbaq = 20u + v;
            in.vertices[v].uv = 30u + v;
            in.vertices[v].fog = 40u + v;
            in.vertices[v].st = 50u + v;
        }
        GsDrawCall out[2];
        QCOMPARE(gs_line_to_triangles(&in, out), 1);
        // Vertices 0, 1 of the first and 0 of the second come from line vertex 0.
        const int from[6] = {0, 0, 1, 0, 1, 1};
        for (int t = 0; t < 2; ++t) {
            QCOMPARE(out[t].kind, 3u);
            QCOMPARE(out[t].vertexCount, 3u);
            QCOMPARE(out[t].attributes, 0x18u);
            QCOMPARE(out[t].tex0, 0x99u);
            for (int v = 0; v < 3; ++v) {
                // Numbers the corners 0 to 5 across both triangles, to index the expected
                // coordinates and the table above.
                const int k = 3 * t + v;
                QCOMPARE(int(out[t].vertices[v].x), triangles[2 * k]);
                QCOMPARE(int(out[t].vertices[v].y), triangles[2 * k + 1]);
                QCOMPARE(out[t].vertices[v].z, 10u + from[k]);
                QCOMPARE(out[t].vertices[v].rgbaq, 20u + from[k]);
                QCOMPARE(out[t].vertices[v].uv, 30u + from[k]);
                QCOMPARE(out[t].vertices[v].fog, 40u + from[k]);
                QCOMPARE(out[t].vertices[v].st, 50u + from[k]);
            }
        }
    }

    void zeroLengthLine()
    {
        GsDrawCall in{};
        in.vertices[0].x = in.vertices[1].x = 5;
        in.vertices[0].y = in.vertices[1].y = 7;
        in.vertices[1].z = 1; // only x and y count
        GsDrawCall out[2];
        // A pattern in the output shows that a line without length returns 0 and writes no
        // triangle.
        std::memset(out, 0x5A, sizeof out);
        QCOMPARE(gs_line_to_triangles(&in, out), 0);
        QCOMPARE(out[0].kind, 0x5A5A5A5Au);
    }

    // Random well-formed streams: the scanner finds every packet end where
    // the processor stops, and cutting a stream into pieces changes nothing.
    void randomStreams()
    {
        // The seed is the only source of chance, so the number of a failing round is enough to run
        // it again in the same build.
        for (std::uint32_t seed = 1; seed <= 40; ++seed) {
            std::mt19937 rng(seed);
            GifWriter gif;
            std::vector<std::uint64_t> expectedEnds;
            const int packets = 1 + rng() % 8;
            for (int p = 0; p < packets; ++p) {
                const int tags = 1 + rng() % 4;
                for (int t = 0; t < tags; ++t)
                    randomTag(gif, rng, t == tags - 1);
                expectedEnds.push_back(gif.qwords());
            }

            GsModel whole;
            std::vector<std::uint64_t> ends;
            std::uint64_t at = 0;
            // A call returns at the end of a packet even if more data was passed, so the loop goes
            // on from where it stopped. A change in packets marks the place as an end.
            while (at < gif.qwords()) {
                const std::uint64_t before = whole->packets;
                at += gs_process_gif(whole.get(), gif.data() + 16 * at, gif.qwords() - at);
                if (whole->packets != before)
                    ends.push_back(at);
            }
            QCOMPARE(ends, expectedEnds);

            GsModel pieces;
            // Starts out zeroed and is kept from call to call, since a tag can be split between
            // two pieces.
            GifScanner scanner{};
            std::vector<std::uint64_t> processEnds, scanEnds;
            at = 0;
            std::uint64_t scanAt = 0;
            while (at < gif.qwords()) {
                // Pieces of 1 to 9 qwords, cut down at the end of the stream, split tags, loops
                // and image data at arbitrary places.
                const std::uint64_t piece = std::min<std::uint64_t>(1 + rng() % 9, gif.qwords() - at);
                const std::uint64_t before = pieces->packets;
                at += gs_process_gif(pieces.get(), gif.data() + 16 * at, piece);
                if (pieces->packets != before)
                    processEnds.push_back(at);
            }
            while (scanAt < gif.qwords()) {
                const std::uint64_t piece = std::min<std::uint64_t>(1 + rng() % 9, gif.qwords() - scanAt);
                const std::uint64_t used = gs_scan_gif(&scanner, gif.data() + 16 * scanAt, piece);
                scanAt += used;
                // The scanner counts no packets, so an end is recognised in two ways: it stopped
                // short of the piece, or it used all of it and the last tag, now finished, had the
                // end flag. Without the second test a packet ending together with its piece would
                // be missed.
                if (used < piece || (!scanner.active && scanner.endOfPacket))
                    scanEnds.push_back(scanAt);
            }
            QCOMPARE(processEnds, expectedEnds);
            QCOMPARE(scanEnds, expectedEnds);

            QVERIFY(std::memcmp(whole->registers, pieces->registers, sizeof whole->registers) == 0);
            QVERIFY(std::memcmp(whole->privileged, pieces->privileged, sizeof whole->privileged) == 0);
            QVERIFY(std::memcmp(whole->clut, pieces->clut, sizeof whole->clut) == 0);
            QVERIFY(std::memcmp(whole->frameFields, pieces->frameFields, sizeof whole->frameFields) == 0);
            QVERIFY(whole.memory == pieces.memory);
            // Compares the counters along with the queue length, held Q, fog and transfer
            // progress, so a difference that has not yet reached a register or memory is found
            // too.
            const auto counters = [](const GsState* s) {
                return std::vector<std::uint64_t>{s->draws, s->registerWrites, s->imageQwords, s->packets,
                                                  s->unsupportedFormats, s->unsupportedDirections,
                                                  s->transfersOutOfRange, s->badPrimitives, s->badRegisters,
                                                  s->droppedImage, s->clutCsm2, s->badClutLoads, s->clutLoads,
                                                  s->csrEvents, s->vertexCount, s->lastQ, s->fog,
                                                  s->transferPixels, s->hostToLocalActive, s->localToHostActive};
            };
            QCOMPARE(counters(pieces.get()), counters(whole.get()));
            // Guards against two states that agree only because nothing was written.
            QVERIFY(whole->registerWrites > 0);
        }
    }

private:
    // Appends a tag together with all the data it announces, so the stream stays well formed. A
    // transfer takes two tags, and only the second may carry the end flag; otherwise the packet
    // would end before its image data.
    static void randomTag(GifWriter& gif, std::mt19937& rng, bool eop)
    {
        const std::uint32_t kind = rng() % 8;
        if (kind == 0) { // no data
            // Descriptors, format and PRIM are random although no data follows, as PRE still takes
            // effect.
            gif.tag(0, eop, rng() % 4, rng() % 16, rng(), true, rng());
            return;
        }
        if (kind == 1) { // a small transfer in either direction, then maybe its data
            const std::uint32_t psm = std::vector<std::uint32_t>{0x00, 0x01, 0x02, 0x13, 0x14, 0x1B, 0x30}[rng() % 7];
            gif.tag(4, false, GifWriter::Packed, 1, 0xE);
            gif.addressData(GS_BITBLTBUF, GsModel::bitbltbuf(rng() % 16384, 1 + rng() % 8, psm, rng() % 16384,
                                                             2 + rng() % 8, psm));
            gif.addressData(GS_TRXPOS, GsModel::trxpos(rng() % 2048, rng() % 2048, rng() % 2048, rng() % 2048));
            // Sizes run from 0 to 16, so empty areas occur as well.
            gif.addressData(GS_TRXREG, GsModel::trxreg(rng() % 17, rng() % 17));
            gif.addressData(GS_TRXDIR, rng() % 4);
            // The amount of data does not depend on the size of the transfer, so it may fall
            // short, fit or run over.
            const std::uint32_t n = 1 + rng() % 12;
            // FLG 3 is mixed in because it is read as IMAGE.
            gif.tag(n, eop, rng() % 2 ? GifWriter::Image : 3, 0, 0);
            for (std::uint32_t i = 0; i < n; ++i)
                gif.qword((std::uint64_t(rng()) << 32) | rng(), (std::uint64_t(rng()) << 32) | rng());
            return;
        }
        if (kind <= 4) { // PACKED with random descriptors and data; A+D only to harmless registers
            // Some of these, such as 0x0B and 0x63, are not registers, so the count of bad
            // registers is exercised too.
            static const std::uint32_t addresses[] = {0x00, 0x01, 0x05, 0x06, 0x0B, 0x16, 0x18, 0x1A, 0x1B, 0x4C,
                                                      0x54, 0x60, 0x61, 0x62, 0x63, 0x70};
            const std::uint32_t nreg = rng() % 16;
            // An NREG of 0 stands for 16 descriptors; the amount of data must follow that or the
            // next tag would be read from the wrong place.
            const std::uint32_t regs = nreg ? nreg : 16;
            std::uint64_t descriptors = 0;
            for (std::uint32_t i = 0; i < 16; ++i)
                descriptors |= std::uint64_t(rng() % 16) << (4 * i);
            const std::uint32_t nloop = 1 + rng() % 4;
            gif.tag(nloop, eop, GifWriter::Packed, nreg, descriptors, rng() % 2, rng());
            for (std::uint32_t i = 0; i < nloop * regs; ++i) {
                const std::uint64_t lo = (std::uint64_t(rng()) << 32) | rng();
                std::uint64_t hi = (std::uint64_t(rng()) << 32) | rng();
                // The descriptors repeat every regs qwords. Where the current one is A+D, the
                // random low byte is replaced by an address from the table, so that random data
                // does not start a transfer.
                if (((descriptors >> (4 * (i % regs))) & 0xF) == 0xE)
                    hi = (hi & ~0xFFull) | addresses[rng() % 16];
                gif.qword(lo, hi);
            }
            return;
        }
        if (kind <= 6) { // REGLIST: descriptors below 14 never reach the transfer registers
            const std::uint32_t nreg = rng() % 16;
            const std::uint32_t regs = nreg ? nreg : 16;
            std::uint64_t descriptors = 0;
            for (std::uint32_t i = 0; i < 16; ++i)
                descriptors |= std::uint64_t(rng() % 16) << (4 * i);
            const std::uint32_t nloop = 1 + rng() % 3;
            gif.tag(nloop, eop, GifWriter::RegList, nreg, descriptors);
            // Two values fit in a qword, so an odd number is rounded up: one loop of three
            // registers takes two qwords, the last one half used.
            for (std::uint32_t i = 0; i < (nloop * regs + 1) / 2; ++i)
                gif.qword((std::uint64_t(rng()) << 32) | rng(), (std::uint64_t(rng()) << 32) | rng());
            return;
        }
        // IMAGE with whatever transfer is active, if any
        const std::uint32_t n = 1 + rng() % 6;
        // The transfer may have been started by an earlier tag or packet; with none active the
        // data is dropped and counted.
        gif.tag(n, eop, GifWriter::Image, 0, 0);
        for (std::uint32_t i = 0; i < n; ++i)
            gif.qword(rng(), rng());
    }
};

QTEST_APPLESS_MAIN(TestGsGif)
#include "tst_gsgif.moc"
