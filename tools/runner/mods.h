#ifndef PS2_KINDRA_MODS_H
#define PS2_KINDRA_MODS_H
/* The mods of a game start, found as the game runner finds them.
 *
 * With PS2_RUNNER_MODS_DIR and PS2_RUNNER_MODS_STATE set (and not empty),
 * runner_mods_start lists the mods folder as the launcher's mods manager
 * does, with the same functions (mods_folder_names, mods_folder_entry_kind):
 * names in byte order, hidden and non-UTF-8 names skipped, folders and
 * regular files named "*.zip" (any case, more than 4 bytes) loaded with
 * mod_load, at most 64 mods, the first mod in name order keeping an id. Each
 * is switched on or off by mods.ini (mods_ini_enabled, its
 * enabled_by_default when mods.ini does not name it; a mods.ini over 1 MiB
 * counts as absent) and ordered by it (mods_sort_by_ini). The list keeps the
 * mods that are on and whose "game" is empty or equals PS2_RUNNER_GAME_ID
 * exactly. One line is printed per mod, in priority order:
 *   "mod <id>: on, <n> patches"
 *   "mod <id>: off"
 *   "mod <id>: on, made for <game>, left out"
 * and one per entry left out ("mod entry <name> left out: <reason>").
 *
 * Usage, once per game start:
 *   const RunnerMods *mods = runner_mods_start();  never null; count 0 when
 *                                                   no mods were requested
 *   for (uint32_t i = 0; i < mods->count; ++i)     index 0 is the highest
 *       use(&mods->records[i]);                    priority
 *   runner_mods_apply(memory, size, "before the entry");
 *   ...
 *   runner_mods_end();                             releases the records
 * runner_mods() gives the same list anywhere in between (empty outside). */

#include "mods/runtime/mod.h"

#include <stdint.h>

/* Size of the main memory the runner hands to the mods' patches. */
#define RUNNER_MAIN_MEMORY_SIZE (32u * 1024u * 1024u)

typedef struct RunnerMods {
    ModRecord *records; /* the mods that are on for this game, priority order */
    uint32_t count;
} RunnerMods;

const RunnerMods *runner_mods_start(void);
const RunnerMods *runner_mods(void);

/* Writes the due patches of the list into memory (mods_apply_patches) and
 * prints "mod patches <when>: <n> writes" when mods were requested. */
uint32_t runner_mods_apply(uint8_t *memory, uint32_t size, const char *when);

void runner_mods_end(void);

#endif
