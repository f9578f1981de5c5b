#ifndef PS2_KINDRA_FRAMETEXTURES_H
#define PS2_KINDRA_FRAMETEXTURES_H
/* The texture step of the runner's frame path. At each present the top-left
 * 64 x 64 of the frame is decoded from local memory as a PSMCT32 texture
 * (TW = TH = 6) and hashed; with PS2_RUNNER_TEXTURE_EXPORT set it is dumped
 * into that folder, and when the game start's pack set holds its hash, the
 * pack's picture (scaled to 64 x 64 by nearest pixel) is uploaded over that
 * area, so the display read-back shows it. Each dump and each replacement is
 * printed:
 *   "texture <hash> dumped to <path>"
 *   "texture <hash> replaced by the texture pack's <w>x<h> picture"
 *
 * Usage, once per game start:
 *   frametextures_attach(set);    before the game's entry; the set stays the
 *                                 caller's and must outlive the attachment
 *   ... presents ...
 *   frametextures_attach(NULL);   before the set is destroyed */

#include "mods/runtime/gs.h"
#include "mods/runtime/texpacks.h"

#include <stdint.h>

void frametextures_attach(TexturePackSet *set);

/* The step for a frame of width x height held at block 0 of gs's local memory
 * in PSMCT32 with buffer width fbw; frames smaller than the area are passed
 * over. */
void frametextures_present(GsState *gs, uint32_t fbw, int width, int height);

#endif
