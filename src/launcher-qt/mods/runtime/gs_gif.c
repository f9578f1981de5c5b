/* The front end of the Graphics Synthesizer model: GIF tags and their data,
 * the general registers, primitive assembly with the drawing context, and
 * CLUT loads. */

#include "mods/runtime/gs.h"

#include "mods/runtime/byteorder.h"

#include <string.h>

/* Decodes the GIF stream into register writes, vertices, image data and CLUT loads. gs_process_gif
   keeps its tag state in GsState, so a packet may be split across calls, and hands each data qword
   to the PACKED, REGLIST or IMAGE path. Register writes have side effects: a vertex write queues a
   vertex and may reach gs_draw, which snapshots the drawing context for the draw hook, while
   texture writes may reload the CLUT. gs_scan_gif walks the same framing without executing
   anything, so the two must agree on where packets end. */
#define BITS(v, lo, n) ((uint32_t)(((v) >> (lo)) & ((1ull << (n)) - 1u)))

static int is_register(uint32_t a)
{
    /* Accepted addresses end at 0x62, so this test also bounds the index into registers[]. */
    return a <= 0x0A || a == 0x0C || a == 0x0D || (a >= 0x14 && a <= 0x1C) || a == 0x22 ||
           (a >= 0x34 && a <= 0x37) || a == 0x3B || a == 0x3D || a == 0x3F || (a >= 0x40 && a <= 0x54) ||
           (a >= 0x60 && a <= 0x62);
}

/* SIGID and LBLID take the value's ID bits where its mask (bits 32-63) is set. */
static void masked_id(GsState* s, uint32_t lowBit, uint64_t value)
{
    /* The signal ID uses the low half of this register and the label ID the high half, chosen by
       lowBit. With mask 0xFF and ID 0x1234, only the low byte of that half changes, to 0x34. */
    uint64_t* reg = &s->privileged[GS_SIGLBLID / 16];
    const uint64_t mask = (value >> 32) << lowBit;
    const uint64_t id = (value & 0xFFFFFFFFu) << lowBit;
    *reg = (*reg & ~mask) | (id & mask);
}

void gs_write_register(GsState* s, uint32_t address, uint64_t value)
{
    if (!is_register(address)) {
        s->badRegisters++;
        return;
    }
    s->registerWrites++;
    /* The value is stored before the switch because the handlers below read registers[], for
       example the primitive type in gs_vertex_kick. */
    s->registers[address] = value;
    switch (address) {
    /* A new primitive type discards a partly gathered primitive, so its vertices can't join the
       next one. */
    case GS_PRIM: s->vertexCount = 0; break;
    case GS_RGBAQ: s->rgbaq = value; break;
    case GS_ST: s->st = value; break;
    case GS_UV: s->uv = (uint32_t)value & 0x3FFF3FFFu; break;
    case GS_XYZF2:
    case GS_XYZF3:
        /* This format carries fog in the top byte and leaves 24 bits for Z. The XYZ formats use 32
           bits of Z and keep the last fog value. */
        s->fog = BITS(value, 56, 8);
        gs_vertex_kick(s, BITS(value, 0, 16), BITS(value, 16, 16), BITS(value, 32, 24), address == GS_XYZF2);
        break;
    case GS_XYZ2:
    case GS_XYZ3:
        gs_vertex_kick(s, BITS(value, 0, 16), BITS(value, 16, 16), BITS(value, 32, 32), address == GS_XYZ2);
        break;
    case GS_TEX0_1:
    case GS_TEX0_2: gs_load_clut(s, value); break;
    case GS_FOG: s->fog = BITS(value, 56, 8); break;
    case GS_TEX2_1:
    case GS_TEX2_2: {
        /* TBP0, TBW, TW, TH, TCC and TFX stay; PSM and the CLUT fields change. */
        const uint64_t keep = 0xFFFFFull | (0x7FFull << 26);
        /* The merge goes into the stored TEX0 of the same context, so later draws see the new
           format and the CLUT load gets a complete value. */
        uint64_t* tex0 = &s->registers[address == GS_TEX2_1 ? GS_TEX0_1 : GS_TEX0_2];
        *tex0 = (*tex0 & keep) | (value & ~keep);
        gs_load_clut(s, *tex0);
        break;
    }
    case GS_TRXDIR: gs_start_transfer(s, (uint32_t)value & 3u); break;
    case GS_HWREG: {
        uint8_t bytes[8];
        /* The bytes are laid out low first, the order in which image data arrives from the GIF,
           whatever the host's byte order. */
        for (int i = 0; i < 8; ++i)
            bytes[i] = (uint8_t)(value >> (8 * i));
        gs_write_transfer(s, bytes, 8);
        break;
    }
    case GS_SIGNAL:
        masked_id(s, 0, value);
        /* This sets the event bit that a CSR write of 1 clears; FINISH uses bit 1 in the same way,
           and LABEL raises no event. */
        s->csrEvents |= 1u;
        break;
    case GS_FINISH: s->csrEvents |= 2u; break;
    case GS_LABEL: masked_id(s, 32, value); break;
    default: break;
    }
}

/* Queues one vertex with the colour, texture coordinates and fog current at this moment, and draws
   once the primitive has enough. With drawingKick zero the queue still advances as usual but the
   draw is skipped, which lets a strip start or break without changing the primitive type. */
void gs_vertex_kick(GsState* s, uint32_t x, uint32_t y, uint32_t z, int drawingKick)
{
    const uint32_t type = (uint32_t)s->registers[GS_PRIM] & 7u;
    if (type == 7) {
        s->badPrimitives++;
        return;
    }
    if (s->vertexCount >= 3) /* only a caller editing the state gets here */
        s->vertexCount = 0;
    GsVertex* v = &s->vertices[s->vertexCount++];
    v->x = x;
    v->y = y;
    v->z = z;
    v->fog = s->fog;
    v->rgbaq = s->rgbaq;
    v->st = s->st;
    v->uv = s->uv;

    /* Both tables are indexed by primitive type. Strips and fans are reduced to plain lines (1)
       and triangles (3), so the draw hook needn't know about them; type 7 has no entry and has
       already returned. */
    static const uint8_t needed[7] = {1, 2, 2, 3, 3, 3, 2};
    static const uint8_t kinds[7] = {0, 1, 1, 3, 3, 3, 6};
    if (s->vertexCount < needed[type])
        return;
    if (drawingKick)
        gs_draw(s, kinds[type], s->vertices, needed[type]);
    /* Strips and fans keep the vertices the next primitive shares. For A, B, C, D a triangle strip
       draws ABC then BCD, while a fan keeps its first vertex and draws ABC then ACD. */
    switch (type) {
    case 2: /* line strip */
        s->vertices[0] = s->vertices[1];
        s->vertexCount = 1;
        break;
    case 4: /* triangle strip */
        s->vertices[0] = s->vertices[1];
        s->vertices[1] = s->vertices[2];
        s->vertexCount = 2;
        break;
    case 5: /* triangle fan */
        s->vertices[1] = s->vertices[2];
        s->vertexCount = 2;
        break;
    default: s->vertexCount = 0; break;
    }
}

void gs_draw(GsState* s, uint32_t kind, const GsVertex* vertices, uint32_t vertexCount)
{
    s->draws++;
    const uint64_t* r = s->registers;
    /* The attribute bits come from PRIM or PRMODE as PRMODECONT selects. The mask removes the type
       bits, since kind already carries the type. */
    const uint32_t attributes = (uint32_t)((r[GS_PRMODECONT] & 1u) ? r[GS_PRIM] : r[GS_PRMODE]) & 0x7F8u;
    /* The context bit is added to the first context's register addresses, which relies on the two
       contexts' registers being adjacent. */
    const uint32_t ctx = (attributes >> 9) & 1u;
    uint64_t xyoffset = r[GS_XYOFFSET_1 + ctx];
    /* Coordinates have four fraction bits, so bit 35, worth 8/16, is a half-line vertical offset.
       In interlaced field mode it is dropped unless keepFieldOffset is set, so that successive
       fields land on the same lines. */
    if (!s->keepFieldOffset && (s->privileged[GS_SMODE2 / 16] & 3u) == 3u)
        xyoffset &= ~(1ull << 35);
    const uint64_t frame = r[GS_FRAME_1 + ctx];
    /* The added 2 marks this frame base as drawn to, so a recorded offset of zero differs from no
       record. The note is taken before the hook test because the display read-back needs it even
       when nothing handles draws. */
    s->frameFields[frame & 0x1FFu] = (uint8_t)(2u + ((xyoffset >> 35) & 1u));
    if (!s->onDraw)
        return;
    GsDrawCall call;
    /* Clearing first leaves the unused vertices of points, lines and sprites at zero. */
    memset(&call, 0, sizeof call);
    call.kind = kind;
    call.attributes = attributes;
    call.vertexCount = vertexCount > 3 ? 3 : vertexCount;
    memcpy(call.vertices, vertices, call.vertexCount * sizeof *vertices);
    call.frame = frame;
    call.zbuf = r[GS_ZBUF_1 + ctx];
    call.test = r[GS_TEST_1 + ctx];
    call.alpha = r[GS_ALPHA_1 + ctx];
    call.tex0 = r[GS_TEX0_1 + ctx];
    call.tex1 = r[GS_TEX1_1 + ctx];
    call.clamp = r[GS_CLAMP_1 + ctx];
    call.scissor = r[GS_SCISSOR_1 + ctx];
    call.xyoffset = xyoffset;
    call.texa = r[GS_TEXA];
    call.fogcol = r[GS_FOGCOL];
    call.dthe = r[GS_DTHE];
    call.colclamp = r[GS_COLCLAMP];
    call.pabe = r[GS_PABE];
    call.fba = r[GS_FBA_1 + ctx];
    call.texclut = r[GS_TEXCLUT];
    call.dimx = r[GS_DIMX];
    s->onDraw(s->user, &call);
}

static void moved(GsVertex* out, const GsVertex* from, int32_t dx, int32_t dy)
{
    *out = *from;
    /* The addition wraps modulo 2^32: x = 4 moved by -8 becomes 0xFFFFFFFC, which reads as -4 when
       taken as signed. */
    out->x = from->x + (uint32_t)dx;
    out->y = from->y + (uint32_t)dy;
}

/* Widens a line into a one-pixel quad made of two triangles that share a diagonal. Returns 0 and
   leaves out untouched when both ends coincide. Other draw state is copied from the line, and each
   corner keeps the colour and texture values of its own end. */
int gs_line_to_triangles(const GsDrawCall* line, GsDrawCall out[2])
{
    const GsVertex* a = &line->vertices[0];
    const GsVertex* b = &line->vertices[1];
    if (a->x == b->x && a->y == b->y)
        return 0;
    /* The differences are signed 64-bit, since the unsigned coordinates would wrap on a line
       running left or up. */
    const int64_t dx = (int64_t)b->x - a->x, dy = (int64_t)b->y - a->y;
    const int steep = (dx < 0 ? -dx : dx) < (dy < 0 ? -dy : dy);
    /* Eight is half a pixel in sixteenths. A flat line at y = 160 becomes a band from 152 to 168;
       a steep one is widened in x instead, and an exact diagonal counts as flat. */
    const int32_t ox = steep ? 8 : 0, oy = steep ? 0 : 8;
    GsDrawCall first = *line, second = *line;
    first.kind = second.kind = 3;
    first.vertexCount = second.vertexCount = 3;
    moved(&first.vertices[0], a, -ox, -oy);
    moved(&first.vertices[1], a, ox, oy);
    moved(&first.vertices[2], b, -ox, -oy);
    moved(&second.vertices[0], a, ox, oy);
    moved(&second.vertices[1], b, ox, oy);
    moved(&second.vertices[2], b, -ox, -oy);
    /* Results are written only after all reads from the line, so out may overlap it. */
    out[0] = first;
    out[1] = second;
    return 1;
}

/* ---- CLUT ---- */

void gs_load_clut(GsState* s, uint64_t tex0)
{
    const uint32_t psm = BITS(tex0, 20, 6);
    uint32_t entries;
    if (psm == GS_PSMT8 || psm == GS_PSMT8H)
        entries = 256;
    else if (psm == GS_PSMT4 || psm == GS_PSMT4HL || psm == GS_PSMT4HH)
        entries = 16;
    else
        return;
    const uint32_t cld = BITS(tex0, 61, 3);
    const uint32_t cbp = BITS(tex0, 37, 14);
    /* CLD decides whether to load. Values 2 and 3 load and remember the base in cbp0 or cbp1,
       while 4 and 5 load only if the base differs from the remembered one. A skipped load keeps
       the old entries even if the palette memory has changed. */
    switch (cld) {
    case 0: return;
    case 1: break;
    case 2: s->cbp0 = cbp; break;
    case 3: s->cbp1 = cbp; break;
    case 4:
        if (cbp == s->cbp0)
            return;
        s->cbp0 = cbp;
        break;
    case 5:
        if (cbp == s->cbp1)
            return;
        s->cbp1 = cbp;
        break;
    default: s->badClutLoads++; return;
    }
    if (tex0 >> 55 & 1u) {
        s->clutCsm2++;
        return;
    }
    const uint32_t cpsm = BITS(tex0, 51, 4);
    if (cpsm != GS_PSMCT32 && cpsm != GS_PSMCT16 && cpsm != GS_PSMCT16S) {
        s->unsupportedFormats++;
        return;
    }
    uint32_t xs[256], ys[256];
    uint32_t low = GS_MEMORY_BLOCKS, high = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        /* A 256-entry palette is a 16 by 16 square filled in groups of eight: entries 8 to 15 lie
           below 0 to 7, and 16 to 23 lie to their right. Entry 24 gives x = 8, y = 1, and entry 40
           gives x = 0, y = 3. A 16-entry palette is simply two rows of eight. */
        xs[i] = entries == 256 ? (i % 8) + 8 * ((i / 16) % 2) : i % 8;
        ys[i] = entries == 256 ? ((i / 8) % 2) + 2 * (i / 32) : i / 8;
        const uint32_t block = gs_word_index(cpsm, cbp, 1, xs[i], ys[i]) / 64u;
        if (block < low)
            low = block;
        if (block > high)
            high = block;
    }
    /* Pending drawing must reach memory before the palette is read from it. The query, if present,
       limits this to cases where the touched blocks need it; without one, the flush is
       unconditional. The range excludes its end, hence high + 1. */
    if (s->onFlush && (!s->onFlushQuery || s->onFlushQuery(s->user, low, high + 1)))
        s->onFlush(s->user);
    s->clutLoads++;
    const uint32_t csa = BITS(tex0, 56, 5);
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t v = gs_read_pixel(s->memory, cpsm, cbp, 1, xs[i], ys[i]);
        if (cpsm == GS_PSMCT32) {
            /* A 32-bit entry is split, low half in the first 256 slots and high half 256 further
               on. With csa 17 and i = 3, n is 19 and the high half goes to 275. A 16-bit entry
               uses all 512 slots, so the same numbers give slot 275. */
            const uint32_t n = ((csa % 16u) * 16u + i) % 256u;
            s->clut[n] = (uint16_t)v;
            s->clut[n + 256] = (uint16_t)(v >> 16);
        } else {
            s->clut[(csa * 16u + i) % 512u] = (uint16_t)v;
        }
    }
}

/* Reads back with the slot layout gs_load_clut wrote, so the two must change together. The CLUT
   format in tex0 must match the one loaded, and a 16-bit colour is returned raw, not expanded to
   32 bits. */
uint32_t gs_clut_lookup(const GsState* s, uint64_t tex0, uint32_t index)
{
    const uint32_t n = BITS(tex0, 56, 5) * 16u + index;
    if (BITS(tex0, 51, 4) != GS_PSMCT32)
        return s->clut[n % 512u];
    return s->clut[n % 256u] | (uint32_t)s->clut[n % 256u + 256u] << 16;
}

/* ---- GIF ---- */

enum { GIF_PACKED = 0, GIF_REGLIST = 1, GIF_IMAGE = 2 };

typedef struct GifTag {
    uint32_t nloop, eop, pre, prim, flg, nreg;
    uint64_t regs;
} GifTag;

/* FLG 3 reads as IMAGE, NREG 0 as 16. */
static GifTag read_tag(uint64_t lo, uint64_t hi)
{
    GifTag t;
    t.nloop = BITS(lo, 0, 15);
    t.eop = BITS(lo, 15, 1);
    t.pre = BITS(lo, 46, 1);
    t.prim = BITS(lo, 47, 11);
    t.flg = BITS(lo, 58, 2) == 3 ? GIF_IMAGE : BITS(lo, 58, 2);
    /* Reading 0 as 16 also keeps gifNreg nonzero, which the modulo in reglist_value depends on. */
    t.nreg = BITS(lo, 60, 4) ? BITS(lo, 60, 4) : 16u;
    t.regs = hi;
    return t;
}

int gs_gif_idle(const GsState* s)
{
    return s->gifActive == 0;
}

/* Unpacks one 128-bit PACKED qword into the register layout its descriptor names. Some cases store
   directly and count the write themselves; those with further effects, such as vertices, go
   through gs_write_register. */
static void packed(GsState* s, uint32_t descriptor, uint64_t lo, uint64_t hi)
{
    switch (descriptor) {
    case 0x0:
        s->registers[GS_PRIM] = lo & 0x7FFu;
        s->vertexCount = 0;
        s->registerWrites++;
        break;
    case 0x1: {
        /* The four colour bytes sit at the bottom of each 32-bit word. Q is not in this qword but
           comes from the last ST descriptor, so ST has to precede RGBAQ for its Q to apply. */
        const uint64_t v = (lo & 0xFFu) | ((lo >> 32) & 0xFFu) << 8 | (hi & 0xFFu) << 16 | ((hi >> 32) & 0xFFu) << 24 |
                           (uint64_t)s->lastQ << 32;
        s->registers[GS_RGBAQ] = v;
        s->rgbaq = v;
        s->registerWrites++;
        break;
    }
    case 0x2:
        s->registers[GS_ST] = lo;
        s->st = lo;
        s->lastQ = (uint32_t)hi;
        s->registerWrites++;
        break;
    case 0x3: {
        const uint64_t v = (lo & 0x3FFFu) | ((lo >> 32) & 0x3FFFu) << 16;
        s->registers[GS_UV] = v;
        s->uv = (uint32_t)v;
        s->registerWrites++;
        break;
    }
    case 0x4:
    case 0xC: {
        const uint64_t v = (lo & 0xFFFFu) | ((lo >> 32) & 0xFFFFu) << 16 | ((hi >> 4) & 0xFFFFFFu) << 32 |
                           ((hi >> 36) & 0xFFu) << 56;
        /* With this bit set the write becomes the XYZF3 form, which queues the vertex without
           drawing. */
        const int adc = (hi >> 47) & 1u;
        gs_write_register(s, descriptor == 0xC || adc ? GS_XYZF3 : GS_XYZF2, v);
        break;
    }
    case 0x5:
    case 0xD: {
        const uint64_t v = (lo & 0xFFFFu) | ((lo >> 32) & 0xFFFFu) << 16 | (hi & 0xFFFFFFFFu) << 32;
        const int adc = (hi >> 47) & 1u;
        gs_write_register(s, descriptor == 0xD || adc ? GS_XYZ3 : GS_XYZ2, v);
        break;
    }
    case 0x6:
    case 0x7:
    case 0x8:
    case 0x9: gs_write_register(s, descriptor, lo); break;
    case 0xA: {
        const uint32_t f = (uint32_t)(hi >> 36) & 0xFFu;
        s->registers[GS_FOG] = (uint64_t)f << 56;
        s->fog = f;
        s->registerWrites++;
        break;
    }
    case 0xB: s->badRegisters++; break;
    /* The qword carries its own register address in the high half, so this descriptor can reach
       SIGNAL, TRXDIR and other registers that have no descriptor. */
    case 0xE: gs_write_register(s, (uint32_t)hi & 0xFFu, lo); break;
    default: break;
    }
}

static void reglist_value(GsState* s, uint64_t value)
{
    const uint32_t d = (uint32_t)(s->gifRegs >> (4u * s->gifRegIndex)) & 0xFu;
    /* These two descriptors have no meaning in this format and are counted, while 15 is passed
       over silently. All of them still use up their value, or the following values would go to the
       wrong registers. */
    if (d == 11 || d == 14)
        s->badRegisters++;
    else if (d < 14)
        gs_write_register(s, d, value);
    s->gifRegIndex = (s->gifRegIndex + 1u) % s->gifNreg;
    s->gifRegsLeft--;
}

/* Consumes qwords up to the end of one packet and returns how many were taken, so the caller
   passes the rest in again for the next packet. A result equal to count can mean a packet that
   ended on the last qword or one that still needs data. */
uint64_t gs_process_gif(GsState* s, const uint8_t* qwords, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* q = qwords + 16u * i;
        const uint64_t lo = load_le64(q), hi = load_le64(q + 8);
        if (!s->gifActive) {
            const GifTag t = read_tag(lo, hi);
            s->gifEop = t.eop;
            s->gifFlg = t.flg;
            s->gifNreg = t.nreg;
            s->gifRegs = t.regs;
            s->gifLoops = t.nloop;
            s->gifRegIndex = 0;
            s->gifRegsLeft = t.nreg * t.nloop;
            /* PRIM from the tag is applied even when NLOOP is zero, but only for PACKED tags. */
            if (t.flg == GIF_PACKED && t.pre) {
                s->registers[GS_PRIM] = t.prim;
                s->registerWrites++;
                s->vertexCount = 0;
            }
            s->gifActive = t.nloop > 0;
            /* A tag without data has to finish the packet here, because the completion test below
               runs only after data. */
            if (!s->gifActive && s->gifEop) {
                s->packets++;
                return i + 1;
            }
            continue;
        }
        if (s->gifFlg == GIF_PACKED) {
            packed(s, (uint32_t)(s->gifRegs >> (4u * s->gifRegIndex)) & 0xFu, lo, hi);
            if (++s->gifRegIndex >= s->gifNreg) {
                s->gifRegIndex = 0;
                s->gifLoops--;
            }
        } else if (s->gifFlg == GIF_REGLIST) {
            reglist_value(s, lo);
            /* An odd number of values leaves the last high half as padding: three registers with
               one loop take two qwords and ignore the final 64 bits. */
            if (s->gifRegsLeft > 0)
                reglist_value(s, hi);
        } else {
            const uint64_t left = count - i;
            /* The run is cut to what this call holds. With 8 qwords left and 20 loops due, n is 8
               and 12 loops wait for the next call. Both counts are at least 1 here, so n - 1 below
               can't wrap. */
            const uint32_t n = (uint32_t)(left < s->gifLoops ? left : s->gifLoops);
            s->imageQwords += n;
            if (s->hostToLocalActive) {
                /* The writer counts a call it turns away (a format with no
                 * place for pixels ends the transfer) once; here the piece's
                 * untaken qwords are the count, so that data counts once. */
                const uint64_t before = s->droppedImage;
                const uint64_t taken = gs_write_transfer(s, q, 16u * (uint64_t)n);
                /* Partly used qwords count as taken: with n = 8 and 100 bytes accepted, (100 + 15)
                   / 16 = 7, so one is dropped. */
                s->droppedImage = before + (n - (taken + 15u) / 16u);
            } else {
                s->droppedImage += n;
            }
            s->gifLoops -= n;
            i += n - 1u;
        }
        /* REGLIST counts single values and never lowers gifLoops, so each format needs its own end
           test. */
        const int complete = s->gifFlg == GIF_REGLIST ? s->gifRegsLeft == 0 : s->gifLoops == 0;
        if (complete) {
            s->gifActive = 0;
            if (s->gifEop) {
                s->packets++;
                return i + 1;
            }
        }
    }
    return count;
}

/* Finds the packet end and notes SIGNAL and FINISH without touching GsState. The scanner resumes
   across calls as gs_process_gif does, and its flags accumulate until the caller clears them. */
uint64_t gs_scan_gif(GifScanner* g, const uint8_t* qwords, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* q = qwords + 16u * i;
        const uint64_t lo = load_le64(q), hi = load_le64(q + 8);
        if (!g->active) {
            const GifTag t = read_tag(lo, hi);
            g->endOfPacket = t.eop;
            g->flg = t.flg;
            g->nreg = t.nreg;
            g->regs = t.regs;
            g->loops = t.nloop;
            g->regIndex = 0;
            g->regsLeft = t.nreg * t.nloop;
            g->active = t.nloop > 0;
            if (!g->active && g->endOfPacket)
                return i + 1;
            continue;
        }
        if (g->flg == GIF_PACKED) {
            /* Only address-carrying qwords are inspected, since REGLIST descriptors are too small
               to name SIGNAL or FINISH. The flag values match the CSR event bits. */
            if (((g->regs >> (4u * g->regIndex)) & 0xFu) == 0xE) {
                const uint32_t address = (uint32_t)hi & 0xFFu;
                if (address == GS_SIGNAL)
                    g->flags |= 1u;
                else if (address == GS_FINISH)
                    g->flags |= 2u;
            }
            if (++g->regIndex >= g->nreg) {
                g->regIndex = 0;
                g->loops--;
            }
        } else if (g->flg == GIF_REGLIST) {
            /* Two values go per qword, stopping at zero for an odd total: 5, 3, 1, 0 takes three
               qwords. */
            g->regsLeft = g->regsLeft > 2 ? g->regsLeft - 2u : 0u;
        } else {
            const uint64_t left = count - i;
            const uint32_t n = (uint32_t)(left < g->loops ? left : g->loops);
            g->loops -= n;
            i += n - 1u;
        }
        const int complete = g->flg == GIF_REGLIST ? g->regsLeft == 0 : g->loops == 0;
        if (complete) {
            g->active = 0;
            if (g->endOfPacket)
                return i + 1;
        }
    }
    return count;
}
