#ifndef PS2_KINDRA_DISCMODS_H
#define PS2_KINDRA_DISCMODS_H
/* The mods' disc-file replacements of a game start, laid over the disc image
 * as the game runner lays them.
 *
 * discmods_apply opens the image and puts an AFS overlay over it, then hands
 * it every "files" item of the mods, from the last (lowest priority) to the
 * first, so that where two mods replace one entry the first one's file is what
 * the game reads. Each file comes from mod_read_file. One line is printed per
 * item:
 *   "mod <id>: <archive> entry <n> replaced by <file> (<size> bytes)"
 *   "mod <id>: <archive> entry <n> refused: <the overlay's message>"
 *   "mod <id>: <archive> entry <n>: <file> cannot be read"
 * then, for each archive with a replacement, read whole through the overlay:
 *   "disc archive <archive>: <size> bytes, CRC-32 <8 hex digits>"
 * and "disc files replaced: <n>". Without any item it does nothing at all.
 *
 * Returns 1, or 0 after an error (the image cannot be opened as a disc, or a
 * replaced archive cannot be read): the game must not start on a disc that
 * lacks what its mods asked for. */

#include "mods/runtime/mod.h"

#include <stdint.h>

int discmods_apply(const char *iso_path, const ModRecord *mods, uint32_t count);

#endif
