#ifndef PS2_KINDRA_TEXTUREPACKS_H
#define PS2_KINDRA_TEXTUREPACKS_H
/* The texture packs of a game start, gathered into one index as the game
 * runner does before the game's entry. Packs are added in this order, the
 * first one holding a hash keeping it:
 *   1. the launcher's own pack, the .zip named by PS2_RUNNER_TEXTURE_PACK;
 *   2. the mods of runner_mods() (mods.h), highest priority first: a bare
 *      texture pack whole, the "textures" folder of a .zip mod as the
 *      archive's folder, and that of a folder mod as a folder pack of the
 *      files a walk finds there (".png" in any case at any depth, hidden ones
 *      included, and textures.txt at its top, as the mods manager lists them).
 * A pack that cannot be used is reported and left out; the game starts all
 * the same. */

#include "mods/runtime/texpacks.h"

/* The set, after one line per pack ("texture pack <path>: <n> textures" or
 * "texture pack left out: <reason>"; for the launcher's pack, opened with
 * texpacks_open_zip, <n> counts its distinct hashes and archive-entry
 * textures) and "texture index: <n> hashes, <m>
 * archive-entry textures"; null when no set could be allocated. Call it
 * after runner_mods_start; release the set with texpacks_destroy. */
TexturePackSet *texturepacks_start(void);

#endif
