#ifndef PS2_KINDRA_TEXTUREPACKS_H
#define PS2_KINDRA_TEXTUREPACKS_H
/* The texture packs of a game start, gathered into one index as the game
 * runner does before the game's entry: the launcher's own pack (the .zip
 * named by PS2_RUNNER_TEXTURE_PACK) first, so that it wins every hash it
 * holds. A pack that cannot be used is reported and left out; the game starts
 * all the same. */

#include "mods/runtime/texpacks.h"

/* The set, after one line per pack (its texture count or why it was left
 * out) and one line with the size of the index; null when no set could be
 * allocated. Released with texpacks_destroy. */
TexturePackSet *texturepacks_start(void);

#endif
