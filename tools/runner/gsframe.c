/* The frame path through the Graphics Synthesizer model: a host-to-local
 * PSMCT32 transfer of every presented frame into a frame buffer at block 0,
 * and a local-to-host transfer of the same rectangle to read it back. */
#include "gsframe.h"

#include "mods/runtime/gs.h"

#include <stdlib.h>
#include <string.h>

static GsState g_gs;
static uint32_t *g_memory;
static int g_width, g_height;

/* Frame-buffer width in 64-pixel units, or 0 when the frame does not fit. */
static uint32_t buffer_width(int width, int height)
{
    if (width <= 0 || height <= 0 || width > 2048 || height > 2048)
        return 0;
    const uint32_t fbw = ((uint32_t)width + 63u) / 64u;
    const uint32_t pageRows = ((uint32_t)height + 31u) / 32u;
    return fbw * pageRows <= GS_MEMORY_BLOCKS / 32u ? fbw : 0;
}

static void set_rectangle(int width, int height)
{
    const uint64_t fbw = buffer_width(width, height);
    /* source and destination: PSMCT32 at block 0, corner (0, 0) */
    g_gs.registers[GS_BITBLTBUF] = fbw << 16 | (uint64_t)GS_PSMCT32 << 24 | fbw << 48 | (uint64_t)GS_PSMCT32 << 56;
    g_gs.registers[GS_TRXPOS] = 0;
    g_gs.registers[GS_TRXREG] = (uint64_t)width | (uint64_t)height << 32;
}

void gsframe_present(const uint8_t *rgb, int width, int height)
{
    if (!buffer_width(width, height))
        return;
    if (!g_memory) {
        g_memory = calloc(GS_MEMORY_WORDS, sizeof *g_memory);
        if (!g_memory)
            return;
        gs_init(&g_gs, g_memory);
    }
    const size_t pixels = (size_t)width * (size_t)height;
    uint8_t *words = malloc(pixels * 4);
    if (!words)
        return;
    for (size_t i = 0; i < pixels; ++i) {
        memcpy(words + 4 * i, rgb + 3 * i, 3);
        words[4 * i + 3] = 0x80; /* opaque in the GS's alpha scale */
    }
    set_rectangle(width, height);
    gs_start_transfer(&g_gs, 0);
    const uint64_t taken = gs_write_transfer(&g_gs, words, pixels * 4);
    free(words);
    if (taken == pixels * 4) {
        g_width = width;
        g_height = height;
    }
}

uint8_t *gsframe_read(int *width, int *height)
{
    *width = *height = 0;
    if (!g_width)
        return NULL;
    const size_t pixels = (size_t)g_width * (size_t)g_height;
    const size_t qwords = (pixels * 4 + 15) / 16;
    uint8_t *words = malloc(qwords * 16);
    uint8_t *rgb = malloc(pixels * 3);
    if (!words || !rgb) {
        free(words);
        free(rgb);
        return NULL;
    }
    set_rectangle(g_width, g_height);
    gs_start_transfer(&g_gs, 1);
    gs_read_transfer(&g_gs, words, qwords);
    for (size_t i = 0; i < pixels; ++i)
        memcpy(rgb + 3 * i, words + 4 * i, 3);
    free(words);
    *width = g_width;
    *height = g_height;
    return rgb;
}

void gsframe_end(void)
{
    free(g_memory);
    g_memory = NULL;
    g_width = g_height = 0;
}
