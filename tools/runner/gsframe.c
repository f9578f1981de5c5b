/* The frame path through the Graphics Synthesizer model. Every presented
 * frame is sent as the game would send it: one GIF packet whose A+D tag sets
 * up a host-to-local PSMCT32 transfer into a frame buffer at block 0 and
 * whose IMAGE tags carry the pixels, then a packet drawing one sprite over
 * the frame; the display circuit 1 is set to show that frame buffer. The
 * last frame is what the display read-back gives. */
#include "gsframe.h"

#include "frametextures.h"
#include "mods/runtime/gs.h"
#include "standin.h"

#include <stdlib.h>
#include <string.h>

enum { GIF_PACKED = 0, GIF_IMAGE = 2, MAX_NLOOP = 0x7FFF, DESCRIPTOR_AD = 0xE };

static GsState g_gs;
static uint32_t *g_memory;
static int g_width, g_height;
static uint64_t g_drawsSeen, g_syncs, g_flushes;
static uint32_t g_digest; /* FNV-1a of the RGB bytes of the last frame presented */

/* Frame-buffer width in 64-pixel units, or 0 when the frame does not fit. */
static uint32_t buffer_width(int width, int height)
{
    if (width <= 0 || height <= 0 || width > 2048 || height > 2048)
        return 0;
    const uint32_t fbw = ((uint32_t)width + 63u) / 64u;
    const uint32_t pageRows = ((uint32_t)height + 31u) / 32u;
    return fbw * pageRows <= GS_MEMORY_BLOCKS / 32u ? fbw : 0;
}

static uint64_t bitbltbuf(int width, int height)
{
    const uint64_t fbw = buffer_width(width, height);
    /* source and destination: PSMCT32 at block 0, corner (0, 0) */
    return fbw << 16 | (uint64_t)GS_PSMCT32 << 24 | fbw << 48 | (uint64_t)GS_PSMCT32 << 56;
}

static uint64_t trxreg(int width, int height)
{
    return (uint64_t)width | (uint64_t)height << 32;
}

static void on_draw(uint64_t user, const GsDrawCall *call)
{
    (void)user;
    (void)call;
    g_drawsSeen++;
}

static void on_flush(uint64_t user)
{
    (void)user;
    g_flushes++;
}

static void on_sync(uint64_t user, uint32_t first, uint32_t end, uint32_t extra)
{
    (void)user;
    (void)first;
    (void)end;
    (void)extra;
    g_syncs++;
}

static uint32_t fnv1a(const uint8_t *bytes, uint64_t length)
{
    uint32_t h = 2166136261u;
    for (uint64_t i = 0; i < length; ++i)
        h = (h ^ bytes[i]) * 16777619u;
    return h;
}

static uint8_t *put_qword(uint8_t *at, uint64_t lo, uint64_t hi)
{
    for (int i = 0; i < 8; ++i) {
        at[i] = (uint8_t)(lo >> (8 * i));
        at[8 + i] = (uint8_t)(hi >> (8 * i));
    }
    return at + 16;
}

static uint64_t gif_tag(uint32_t nloop, int eop, uint32_t flg, uint32_t nreg, int pre, uint32_t prim)
{
    return (uint64_t)nloop | (uint64_t)(eop != 0) << 15 | (uint64_t)(pre != 0) << 46 | (uint64_t)prim << 47 |
           (uint64_t)flg << 58 | (uint64_t)nreg << 60;
}

static void send(const uint8_t *qwords, uint64_t count)
{
    uint64_t done = 0;
    while (done < count)
        done += gs_process_gif(&g_gs, qwords + 16 * done, count - done);
}

static int attach(void)
{
    if (g_memory)
        return 1;
    g_memory = calloc(GS_MEMORY_WORDS, sizeof *g_memory);
    if (!g_memory)
        return 0;
    gs_init(&g_gs, g_memory);
    g_gs.onDraw = on_draw;
    g_gs.onFlush = on_flush;
    g_gs.onSync = on_sync;
    return 1;
}

void gsframe_present(const uint8_t *rgb, int width, int height)
{
    if (!buffer_width(width, height) || !attach())
        return;
    const uint64_t pixels = (uint64_t)width * (uint64_t)height;
    const uint64_t dataQwords = (pixels * 4 + 15) / 16;
    const uint64_t imageTags = (dataQwords + MAX_NLOOP - 1) / MAX_NLOOP;
    const uint64_t count = 5 + imageTags + dataQwords;
    uint8_t *packet = calloc(count, 16);
    if (!packet)
        return;
    uint8_t *at = put_qword(packet, gif_tag(4, 0, GIF_PACKED, 1, 0, 0), DESCRIPTOR_AD);
    at = put_qword(at, bitbltbuf(width, height), GS_BITBLTBUF);
    at = put_qword(at, 0, GS_TRXPOS);
    at = put_qword(at, trxreg(width, height), GS_TRXREG);
    at = put_qword(at, 0, GS_TRXDIR);
    uint64_t left = dataQwords, pixel = 0;
    while (left > 0) {
        const uint32_t nloop = left > MAX_NLOOP ? MAX_NLOOP : (uint32_t)left;
        left -= nloop;
        at = put_qword(at, gif_tag(nloop, left == 0, GIF_IMAGE, 0, 0, 0), 0);
        uint8_t *data = at;
        at += 16 * (uint64_t)nloop;
        for (; data + 4 <= at && pixel < pixels; data += 4, ++pixel) {
            memcpy(data, rgb + 3 * pixel, 3);
            data[3] = 0x80; /* opaque in the GS's alpha scale */
        }
    }
    send(packet, count);
    free(packet);

    /* One sprite over the frame: RGBAQ and two corners in 12.4 fixed point. */
    uint8_t sprite[4 * 16];
    at = put_qword(sprite, gif_tag(1, 1, GIF_PACKED, 3, 1, 6), 0x551);
    at = put_qword(at, 0x80 | 0x80ull << 32, 0x80 | 0x80ull << 32);
    at = put_qword(at, 0, 0);
    put_qword(at, (uint64_t)width << 4 | (uint64_t)height << 36, 0);
    send(sprite, 4);

    if (g_gs.hostToLocalActive)
        return;
    const uint64_t fbw = buffer_width(width, height);
    frametextures_present(&g_gs, (uint32_t)fbw, width, height);
    gs_write_priv(&g_gs, GS_PMODE, 1); /* read circuit 1 */
    gs_write_priv(&g_gs, GS_DISPFB1, fbw << 9 | (uint64_t)GS_PSMCT32 << 15);
    gs_write_priv(&g_gs, GS_DISPLAY1, (uint64_t)(width - 1) << 32 | (uint64_t)(height - 1) << 44);
    g_width = width;
    g_height = height;
    g_digest = fnv1a(rgb, pixels * 3);
}

uint8_t *gsframe_read(int *width, int *height)
{
    *width = *height = 0;
    if (!g_width)
        return NULL;
    const size_t pixels = (size_t)g_width * (size_t)g_height;
    uint8_t *rgba = malloc(pixels * 4);
    uint8_t *rgb = malloc(pixels * 3);
    uint32_t w = 0, h = 0;
    if (!rgba || !rgb || !gs_read_display(&g_gs, rgba, pixels, &w, &h) || (uint64_t)w * h != pixels) {
        free(rgba);
        free(rgb);
        return NULL;
    }
    for (size_t i = 0; i < pixels; ++i)
        memcpy(rgb + 3 * i, rgba + 4 * i, 3);
    free(rgba);
    *width = (int)w;
    *height = (int)h;
    return rgb;
}

void gsframe_end(void)
{
    if (g_memory) {
        standin_say("gs: packets %llu, draws %llu (%llu drawn), register writes %llu",
                    (unsigned long long)g_gs.packets, (unsigned long long)g_gs.draws,
                    (unsigned long long)g_drawsSeen, (unsigned long long)g_gs.registerWrites);
        standin_say("gs: onSync calls %llu, onFlush calls %llu", (unsigned long long)g_syncs,
                    (unsigned long long)g_flushes);
        if (g_width)
            standin_say("gs: last frame presented %dx%d, pixel digest %08x", g_width, g_height, g_digest);
    }
    free(g_memory);
    g_memory = NULL;
    g_width = g_height = 0;
    g_drawsSeen = g_syncs = g_flushes = 0;
}
