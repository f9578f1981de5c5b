/* The texture step of the frame path: what a game runner does for each
 * texture it meets, shown on the one texture the stand-in's frames carry. */
#include "frametextures.h"

#include "mods/runtime/textures.h"
#include "standin.h"

#include <stdlib.h>
#include <string.h>

enum { AREA_LOG = 6, AREA = 1 << AREA_LOG };

static TexturePackSet *g_set;
static const char *g_export; /* PS2_RUNNER_TEXTURE_EXPORT when set and not empty */

void frametextures_attach(TexturePackSet *set)
{
    g_set = set;
    const char *folder = getenv("PS2_RUNNER_TEXTURE_EXPORT");
    g_export = set && folder && *folder ? folder : NULL;
}

/* The replacement's pixels scaled to the area by nearest pixel. */
static void scale_to_area(const uint8_t *from, uint32_t w, uint32_t h, uint8_t *to)
{
    for (uint32_t y = 0; y < AREA; ++y)
        for (uint32_t x = 0; x < AREA; ++x)
            memcpy(to + 4 * (y * AREA + x), from + 4 * ((size_t)(y * h / AREA) * w + x * w / AREA), 4);
}

/* A host-to-local transfer of the area's pixels over the frame's corner. */
static void upload(GsState *gs, uint32_t fbw, const uint8_t *pixels)
{
    gs_write_register(gs, GS_BITBLTBUF, (uint64_t)fbw << 48 | (uint64_t)GS_PSMCT32 << 56);
    gs_write_register(gs, GS_TRXPOS, 0);
    gs_write_register(gs, GS_TRXREG, (uint64_t)AREA | (uint64_t)AREA << 32);
    gs_write_register(gs, GS_TRXDIR, 0);
    gs_write_transfer(gs, pixels, 4u * AREA * AREA);
}

void frametextures_present(GsState *gs, uint32_t fbw, int width, int height)
{
    if (width < AREA || height < AREA || (!g_export && !texpacks_count(g_set)))
        return;
    const uint64_t tex0 = (uint64_t)fbw << 14 | (uint64_t)GS_PSMCT32 << 20 | (uint64_t)AREA_LOG << 26 |
                          (uint64_t)AREA_LOG << 30;
    static uint8_t texture[4 * AREA * AREA];
    if (!gs_decode_texture(gs, tex0, 0, NULL, texture))
        return;
    const uint64_t hash = texture_hash(texture, AREA, AREA);
    if (g_export && texture_dump(g_export, hash, texture, AREA, AREA))
        standin_say("texture %016llx dumped to %s/%016llx.png", (unsigned long long)hash, g_export,
                    (unsigned long long)hash);
    if (!texpacks_contains(g_set, hash))
        return;
    uint32_t w = 0, h = 0;
    uint8_t *replacement = texpacks_load(g_set, hash, &w, &h);
    if (!replacement)
        return;
    scale_to_area(replacement, w, h, texture);
    free(replacement);
    upload(gs, fbw, texture);
    standin_say("texture %016llx replaced by the texture pack's %ux%u picture", (unsigned long long)hash, w, h);
}
