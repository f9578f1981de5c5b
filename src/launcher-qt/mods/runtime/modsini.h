#ifndef QVRL_RUNTIME_MODSINI_H
#define QVRL_RUNTIME_MODSINI_H
/* mods.ini, the state of the installed mods: which are switched on and in
 * which order of priority. The launcher writes it, the game runner reads it
 * at launch. 8-bit text, lines ending with "\n":
 *
 *   # Mods switched on (1) or off (0), DEC-101; highest priority first (the line order is the load order)
 *   <id>=1
 *   <id>=0
 *
 * Reading: the text is split at "\n" (a last line without one counts);
 * trailing spaces and carriage returns of a line are cut, leading spaces are
 * kept; a line starting with "#" is a comment; a valid line then has at
 * least 3 bytes and ends with "=0" or "=1", its key being everything before
 * that final "=" (compared with ids byte for byte). Other lines are ignored.
 * A mod's on/off value is that of the last valid line naming it; its rank is
 * the number of valid lines (whatever their key) before the first one naming
 * it. The readers never fail and keep no state. */

#include "mods/runtime/mod.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The state's first line, without its "\n". */
#define MODS_INI_HEADER \
    "# Mods switched on (1) or off (0), DEC-101; highest priority first (the line order is the load order)"

/* 1 or 0 from the last valid line whose key is id; fallback when none names
 * it or text (NUL-terminated) is null. */
int mods_ini_enabled(const char* text, const char* id, int fallback);

/* The number of valid lines before the first one whose key is id (0 for the
 * first valid line); -1 when none names it or text is null. */
int mods_ini_rank(const char* text, const char* id);

/* Reorders the records in place: ranked mods first by rank, then the others,
 * ties broken by id in byte order and then by former position. A null text
 * (no state file) orders every mod by id. Records move bytewise; when the
 * temporary arrays cannot be allocated the order is left unchanged. */
void mods_sort_by_ini(ModRecord* mods, uint32_t count, const char* text);

/* Writes the header and one "%s=%d\n" line per record, in array order, "1"
 * when enabled is not 0. Returns the bytes written, the terminating NUL not
 * counted, or 0 when the text does not fit in size bytes with its NUL (the
 * buffer then holds a partial text not to be saved) or a record's id is
 * empty, longer than 64 bytes or holds a byte outside a-z 0-9 . _ - (such an
 * id could add lines of its own to the file). */
uint64_t mods_ini_write(const ModRecord* mods, uint32_t count, char* out, uint64_t size);

#ifdef __cplusplus
}
#endif

#endif
