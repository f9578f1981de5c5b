#ifndef QVRL_RUNTIME_PATCHES_H
#define QVRL_RUNTIME_PATCHES_H
/* Memory patches of the loaded mods, written into the game's main memory by
 * the game runner while the game runs (the launcher never calls these).
 *
 * Values are written and compared little-endian: a patch of size n writes the
 * n low-order bytes of its value; a condition of size n reads n bytes into
 * the low-order bytes of a zeroed 32-bit value. Only a patch's applied byte
 * is ever changed. Not thread-safe on shared records. */

#include "mods/runtime/mod.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes every due patch of every switched-on mod of mods (priority order,
 * index 0 highest) and returns the number of writes, overwritten ones
 * included. The lowest priority is written first, so on shared bytes the
 * highest priority's value stays; a condition is read when its patch comes up
 * and sees what lower priorities wrote in the same call. A patch is skipped
 * at this call when its bytes or its condition's bytes do not lie wholly
 * inside the memory, when its condition does not hold, or when it is a
 * "once" patch already applied (applied is set when such a patch is written). */
uint32_t mods_apply_patches(ModRecord* mods, uint32_t count, uint8_t* memory, uint32_t memory_size);

/* Re-arms the mod's "once" patches: applied is cleared on every patch. */
void mods_reset_patches(ModRecord* mod);

#ifdef __cplusplus
}
#endif

#endif
