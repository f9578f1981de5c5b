/* The privileged registers of the Graphics Synthesizer model and the
 * read-back of the image its display circuits show. */

#include "mods/runtime/gs.h"

#include <string.h>

/* Stores the privileged registers and turns the frame buffer they describe into 8-bit RGBA rows.
   Register traffic passes a validity gate, with CSR assembled from separate event, status and
   field state rather than stored. A read-back picks one circuit, decodes its registers, offers the
   job to the capture hook, and otherwise brings memory up to date through the sync or flush hook
   before converting pixels. That order matters, because the conversion reads plain memory. */
#define BITS(v, lo, n) ((uint32_t)(((v) >> (lo)) & ((1ull << (n)) - 1u)))

int gs_priv_valid(uint32_t offset)
{
    /* Registers sit 16 bytes apart, and callers index privileged[] with offset / 16, so this check
       also bounds that index. */
    if (offset % 16u)
        return 0;
    return offset <= GS_BGCOLOR || offset == GS_CSR || offset == GS_IMR || offset == GS_BUSDIR ||
           offset == GS_SIGLBLID;
}

void gs_write_csr(GsState* s, uint64_t value)
{
    /* Event bits are write-one-to-clear: with events 3, writing 1 leaves 2. */
    s->csrEvents &= ~((uint32_t)value & 0x1Fu);
    /* Bit 9 abandons the current GIF tag, both transfers and any queued vertices; registers and
       memory keep their contents. */
    if (value >> 9 & 1u) {
        s->gifActive = 0;
        s->hostToLocalActive = 0;
        s->localToHostActive = 0;
        s->transferBits = 0;
        s->transferBitCount = 0;
        s->vertexCount = 0;
    }
}

void gs_write_priv(GsState* s, uint32_t offset, uint64_t value)
{
    if (!gs_priv_valid(offset))
        return;
    if (offset == GS_CSR) {
        gs_write_csr(s, value);
        /* Status bits are acknowledged only on this path; a direct gs_write_csr call leaves them
           set. */
        s->csrStatus &= ~((uint32_t)value & 0x1Fu);
        return;
    }
    s->privileged[offset / 16u] = value;
}

uint64_t gs_csr_value(uint32_t events, uint32_t status, uint32_t field)
{
    /* Events 1, status 2 and field 1 give 3 | 0x2000 | 0x4000 = 0x6003. */
    return (uint64_t)(events | status) | (uint64_t)(field & 1u) << 13 | 0x4000u;
}

uint64_t gs_read_priv(const GsState* s, uint32_t offset)
{
    if (!gs_priv_valid(offset))
        return 0;
    if (offset == GS_CSR)
        return gs_csr_value(s->csrEvents, s->csrStatus, s->fieldFlag);
    return s->privileged[offset / 16u];
}

int gs_read_display(GsState* s, uint8_t* out, uint64_t capacity, uint32_t* width, uint32_t* height)
{
    return gs_read_display_field(s, out, capacity, width, height, s->fieldFlag);
}

/* What one read circuit shows, from its DISPFB and DISPLAY and SMODE2. */
typedef struct Display {
    uint32_t fbp, fbw, psm, dbx, dby;
    uint32_t width, height;
    uint32_t interlaced;
} Display;

static void read_display_registers(const GsState* s, int circuit, Display* d)
{
    const uint64_t dispfb = s->privileged[(circuit == 1 ? GS_DISPFB1 : GS_DISPFB2) / 16];
    const uint64_t display = s->privileged[(circuit == 1 ? GS_DISPLAY1 : GS_DISPLAY2) / 16];
    d->fbp = BITS(dispfb, 0, 9);
    d->fbw = BITS(dispfb, 9, 6);
    d->psm = BITS(dispfb, 15, 5);
    d->dbx = BITS(dispfb, 32, 11);
    d->dby = BITS(dispfb, 43, 11);
    /* Sizes are stored minus one in magnified units: 2559 with magnification field 3 gives 2560 /
       4 = 640. The added one also keeps the divisor above zero, but the quotient can still be 0. */
    d->width = (BITS(display, 32, 12) + 1u) / (BITS(display, 23, 4) + 1u);
    d->height = (BITS(display, 44, 11) + 1u) / (BITS(display, 27, 2) + 1u);
    d->interlaced = (s->privileged[GS_SMODE2 / 16] & 3u) == 3u;
}

static int is_32bit(uint32_t psm)
{
    return psm == GS_PSMCT32 || psm == GS_PSMCT24;
}

/* Output row y shows this memory row. */
static uint32_t memory_row(const Display* d, uint32_t f, uint32_t y)
{
    if (!d->interlaced)
        return d->dby + y;
    /* Each memory row fills two output rows. With f = 0, outputs 0 to 3 show rows 0, 0, 1, 1; with
       f = 1 they show 0, 0, 0, 1, one line lower. */
    return d->dby + (y > f ? y - f : 0u) / 2u;
}

static void convert_row(const GsState* s, const Display* d, uint32_t row, uint8_t* out)
{
    const uint32_t base = d->fbp * 32u;
    uint32_t values[256];
    /* Rows go in pieces of at most 256 pixels to fit the stack buffer. */
    for (uint32_t done = 0; done < d->width;) {
        const uint32_t n = d->width - done < 256u ? d->width - done : 256u;
        if (is_32bit(d->psm)) {
            gs_read_pixels(s->memory, GS_PSMCT32, base, d->fbw, d->dbx + done, row, n, values);
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t* p = out + 4u * (done + i);
                p[0] = (uint8_t)values[i];
                p[1] = (uint8_t)(values[i] >> 8);
                p[2] = (uint8_t)(values[i] >> 16);
                p[3] = 255;
            }
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t v = gs_read_pixel(s->memory, d->psm, base, d->fbw, d->dbx + done + i, row);
                uint8_t* p = out + 4u * (done + i);
                p[0] = (uint8_t)((v & 31u) * 8u);
                p[1] = (uint8_t)(((v >> 5) & 31u) * 8u);
                p[2] = (uint8_t)(((v >> 10) & 31u) * 8u);
                p[3] = 255;
            }
        }
        done += n;
    }
}

int gs_read_display_field(GsState* s, uint8_t* out, uint64_t capacity, uint32_t* width, uint32_t* height,
                          uint32_t fieldParity)
{
    *width = 0;
    *height = 0;
    const uint64_t pmode = s->privileged[GS_PMODE / 16];
    int circuit;
    if ((pmode & 3u) == 0) {
        if (s->onFlush)
            s->onFlush(s->user);
        return 0;
    }
    if ((pmode & 3u) == 3u) {
        s->bothCircuits++;
        circuit = 1;
    } else {
        circuit = (pmode & 1u) ? 1 : 2;
    }
    Display d;
    read_display_registers(s, circuit, &d);

    uint32_t f = 0;
    if (d.interlaced && s->keepFieldOffset) {
        /* gs_draw stores 2 plus the half-line offset bit per frame base, so bit 1 means a draw was
           recorded. Without one, the opposite of the caller's parity is used. */
        const uint8_t fields = s->frameFields[d.fbp];
        f = (fields & 2u) ? (fields & 1u) : 1u - (fieldParity & 1u);
    }

    if (s->onCapture && is_32bit(d.psm)) {
        const GsDisplayRequest request = {d.psm, d.fbp, d.fbw, d.dbx, d.dby, d.width, d.height, d.interlaced, f};
        if (s->onCapture(s->user, &request, out, capacity, width, height))
            return 1;
        *width = 0;
        *height = 0;
        /* The hook may have changed the sizes or the state before declining, so both are set up
           afresh. */
        read_display_registers(s, circuit, &d);
    }

    const uint32_t rows = d.interlaced ? (d.height + 1u) / 2u : d.height;
    /* A narrow sync needs a rectangle inside the buffer's width and 2048 rows; anything else
       flushes everything. With fbp 0, fbw 10, dby 0 and 224 rows, the range is blocks 0 to 2240,
       end excluded. */
    if (s->onSync && is_32bit(d.psm) && d.fbw > 0 && rows > 0 && d.dbx + d.width <= d.fbw * 64u &&
        d.dby + rows <= 2048u) {
        const uint32_t first = (d.fbp + (d.dby / 32u) * d.fbw) * 32u;
        const uint32_t end = (d.fbp + ((d.dby + rows - 1u) / 32u + 1u) * d.fbw) * 32u;
        s->onSync(s->user, first, end, 5);
    } else if (s->onFlush) {
        s->onFlush(s->user);
    }

    if (!is_32bit(d.psm) && d.psm != GS_PSMCT16 && d.psm != GS_PSMCT16S) {
        s->unsupportedFormats++;
        return 0;
    }
    *width = d.width;
    *height = d.height;
    if (!out)
        return 1;
    /* Capacity counts pixels, not bytes. On failure the sizes stay filled in, so the caller can
       retry with a larger buffer. */
    if (capacity < (uint64_t)d.width * d.height)
        return 0;
    if (d.width == 0 || d.height == 0)
        return 1;

    const size_t rowBytes = (size_t)d.width * 4u;
    for (uint32_t y = 0; y < d.height; ++y) {
        uint8_t* line = out + (size_t)y * rowBytes;
        const uint32_t row = memory_row(&d, f, y);
        /* Doubled lines copy the finished line above instead of converting the same memory row
           again. */
        if (y > 0 && is_32bit(d.psm) && row == memory_row(&d, f, y - 1u))
            memcpy(line, line - rowBytes, rowBytes);
        else
            convert_row(s, &d, row, line);
    }
    return 1;
}
