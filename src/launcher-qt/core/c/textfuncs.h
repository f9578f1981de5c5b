#ifndef QVRL_CORE_C_TEXTFUNCS_H
#define QVRL_CORE_C_TEXTFUNCS_H
/* Plain-C text, path and archive-name functions: a build stamp in key=value
 * text, ini accessors, the boot file of SYSTEM.CNF, path and file-name tests,
 * a sort of directory entries and the count of texture files in a ZIP
 * archive.
 *
 * Conventions: NUL-terminated byte strings; records owned by the caller; 1 for
 * success and 0 for failure; an output buffer that is too small is reported
 * through the result and never written past its size; nothing allocates
 * except the texture counts (through the ZIP reader); nothing logs. */

#include "mods/runtime/zipreader.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One build, as recorded beside it. */
typedef struct BuildStamp {
    char version[64];
    char iso[1024];
    uint64_t iso_size;
    int64_t iso_mtime;
    uint64_t tools_size;
    int64_t tools_mtime;
    char compiler[1024];
    char cpu[64];
} BuildStamp;

/* Writes the eight "key=value\n" lines; returns what snprintf returns (size or
 * more means the text was cut). */
int build_stamp_format(const BuildStamp* stamp, char* buf, size_t size);
/* Zeroes the stamp, then fills it from text (may be NULL). 1 when all eight
 * keys were found with usable values; the first missing one ends the parse
 * with 0, leaving the fields read before it filled. A size written with a
 * sign counts as missing. */
int build_stamp_parse(BuildStamp* stamp, const char* text);
int build_stamp_equal(const BuildStamp* a, const BuildStamp* b);

/* Strict lookup: the first line that begins with key immediately followed by
 * "="; the value runs to CR, LF or the end, cut to size - 1 bytes. */
int ini_find(const char* text, const char* key, char* out, size_t size);
/* Lenient lookup: blanks allowed before the key and around "="; the value ends
 * at a blank, CR, "#" or ";". With size 0 only the presence is reported. */
int ini_get(const char* text, const char* key, char* out, size_t size);
/* Copies text into out with the first line ini_get would match replaced by
 * "key = value\n" (appended when none matches). 1 when the whole result fits;
 * out is always NUL-terminated when size is not 0. */
int ini_set(const char* text, const char* key, const char* value, char* out, size_t size);

/* The boot file named by the first usable BOOT2 line of SYSTEM.CNF, without
 * device, folders or version suffix. */
int cnf_boot_file(const char* text, size_t length, char* out, size_t size);
/* 1 when name is the boot file of the reference disc version, ignoring case. */
int cnf_is_reference_boot(const char* name);

/* Switches every later compile command line to the generic x86-64 target and
 * returns that flag; there is no way back. */
const char* cc_use_generic_march(void);
int cc_generic_march_enabled(void);

/* Paths use "/"; a drive is a letter followed by ":". */
int path_is_root(const char* path);
int path_to_forward_slashes(char* path);
/* Cuts path to its parent in place; a root stays as it is. */
void path_strip_last(char* path);
/* first + "/" (unless first ends with "/") + second; 1 when it fits. */
int path_join(char* out, size_t size, const char* first, const char* second);

/* 1 for a folder or a file ending in "." + ext (ext in lower case, the name's
 * letters in any case); never for an empty or hidden name. */
int has_extension(const char* name, int isFolder, const char* ext);
int is_iso_entry(const char* name, int isFolder);
/* 1 and the file name of path copied into out when it is a plain, visible
 * ".zip" name of 5 to 200 bytes that fits in size; else 0 and out untouched. */
int is_valid_zip_name(const char* path, char* out, size_t size);

/* One directory-listing entry; a larger flag sorts first (folders 1, files 0). */
typedef struct DirEntry {
    char name[256];
    int32_t flag;
} DirEntry;

void dir_entries_sort(DirEntry* entries, int count);
/* Larger flag first, then names ignoring ASCII case, then upper case before
 * lower case. */
int dir_entry_compare(const DirEntry* a, const DirEntry* b);

/* Textures in an archive: image files named by their 16-digit hash or by the
 * e<n>_0x<addr>_t<n> form, plus the hash lines of a top-level textures.txt.
 * -1 when the archive cannot be opened. */
int texture_count_memory(const uint8_t* data, uint64_t length);
/* Also sets *hasModJson (when not NULL) to 1 when the archive holds a
 * top-level mod.json file, else 0. */
int texture_count_file(const char* utf8_path, int* hasModJson);
int texture_count(const ZipReader* reader);

#ifdef __cplusplus
}
#endif

#endif
