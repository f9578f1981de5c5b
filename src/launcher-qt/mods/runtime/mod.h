#ifndef QVRL_RUNTIME_MOD_H
#define QVRL_RUNTIME_MOD_H
/* One mod of the mods folder, loaded into a caller-owned ModRecord: a folder
 * or a .zip archive described by "mod.json" at its root, or a .zip without a
 * readable mod.json, taken as a bare texture pack. The launcher and the game
 * runner load mods through these functions and share the record's layout.
 *
 * The record's text fields are fixed arrays holding the bytes of mod.json
 * (UTF-8, which the JSON reader enforces), cut at byte counts, always
 * NUL-terminated. The two heap arrays are the only resources a record owns,
 * so records may be copied bytewise; mod_free releases them.
 *
 * mod.json (at most MOD_JSON_MAX bytes), keys read in this order, the first
 * failure ending the load with its message in the frame "mod.json: %s":
 *   "format"   required, json_u32 equal to 1          "format: 1 expected"
 *   "id"       required, 1-64 bytes of a-z 0-9 . _ -, the first not "."
 *                                                     "id: 1 to 64 characters a-z 0-9 . _ -, the first not ."
 *   "name"     required, 1-127 bytes                  "name: 1 to 127 bytes"
 *   "version" (31), "author" (127), "description" (511), "game" (31):
 *              optional strings cut to that many bytes; absent or not a
 *              string gives an empty text
 *   "scope"    "launcher" (0) or "game" (1); absent or not a string is
 *              "launcher"                             "scope: launcher or game"
 *   "enabled_by_default"  true or false, default false
 *                                                     "enabled_by_default: true or false"
 *   "textures" a path passing mod_path_is_safe        "textures: a folder inside the mod"
 *   "patches"  array of at most 256 patch objects     "patches: an array",
 *                                                     "more than 256 patches", "patch %u: %s"
 *   "files"    array of at most 64 file objects       "files: an array", "more than 64 files",
 *              "file %u: archive ("/DIR/NAME.AFS"), entry and file (inside the mod) needed"
 * A root that is no object gives "not an object"; a text the JSON reader
 * refuses gives its "line %u: %s"; an exhausted heap gives "out of memory".
 *
 * Patch object: "type" "u8", "u16", "u32" or "f32" (default "u32");
 * "address" json_u32, kept to its low 29 bits, a multiple of the size;
 * "value" json_u32 fitting the size, or for "f32" a JSON number within the
 * single-precision range (stored as the nearest float's bits); "when"
 * "always" (default) or "once"; optional "if" object with its own "type",
 * "address" and "equals" (read like "value"). Its messages: "type: u8, u16,
 * u32 or f32", "address missing", "address not aligned to the type", "value
 * missing or out of range", "when: always or once", "if: address / type",
 * "if: equals missing, out of range or address not aligned".
 *
 * File object: "archive" a string starting with "/", at most 255 bytes, with
 * no backslash and no "/.."; "entry" json_u32; "file" a safe path. */

#include "mods/runtime/json.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest mod.json read, in bytes. */
#define MOD_JSON_MAX 1048576u
#define MOD_MAX_PATCHES 256u
#define MOD_MAX_FILES 64u
/* Size of the buffer mod_parse_patch writes its message into. */
#define MOD_PATCH_MESSAGE_SIZE 112u
/* Longest path mod_load accepts is MOD_PATH_SIZE - 1 bytes. */
#define MOD_PATH_SIZE 1024u
/* Bits of a main-memory address a patch keeps. */
#define MOD_ADDRESS_MASK 0x1FFFFFFFu

typedef struct ModPatch {
    uint32_t address;    /* masked with MOD_ADDRESS_MASK, a multiple of size */
    uint32_t value;      /* the value written; float bits for "f32" */
    uint32_t size;       /* 1, 2 or 4 */
    uint8_t once;        /* 1 when "when" is "once" */
    uint8_t applied;     /* set once a "once" patch was written; 0 after loading */
    uint8_t has_if;      /* 1 when the patch has a condition */
    uint32_t if_address; /* masked, a multiple of if_size */
    uint32_t if_equals;  /* value the memory must hold there (float bits for "f32") */
    uint32_t if_size;    /* 1, 2 or 4 */
} ModPatch;

typedef struct ModFileReplacement {
    char archive[256]; /* absolute path on the disc, "/DIR/NAME.AFS" */
    uint32_t entry;    /* index of the replaced entry in that archive */
    char file[256];    /* safe relative path of the replacing file inside the mod */
} ModFileReplacement;

typedef struct ModRecord {
    char id[65];
    char name[128];
    char version[32];
    char author[128];
    char game[32];        /* serial of the game version aimed at; empty: any */
    char description[512];
    uint32_t scope;       /* 0 "launcher", 1 "game" */
    uint32_t enabled_by_default;
    uint32_t enabled;     /* enabled_by_default after loading; mods.ini decides later */
    char path[MOD_PATH_SIZE]; /* the folder or .zip file as handed to mod_load */
    uint32_t is_zip;
    uint32_t texture_only; /* a bare texture pack: a .zip without mod.json */
    char textures[256];   /* safe relative folder of texture files, or empty */
    ModPatch* patches;    /* heap array of patch_count (0-256) entries, or null */
    uint32_t patch_count;
    ModFileReplacement* files; /* heap array of file_count (0-64) entries, or null */
    uint32_t file_count;
} ModRecord;

/* Loads the mod at path (a folder, or a .zip file when is_zip is not 0) into
 * a record it first clears. file_name is the entry's name in the mods
 * folder, used only to name a bare texture pack. The path's bytes go as they
 * are to the folder branch and to the archive reader alike (the local 8-bit
 * encoding here is UTF-8, so both see the same name). 1 on success, with enabled
 * set to enabled_by_default; 0 with the reason in message (when messageSize
 * is not 0; cut and NUL-terminated), which stays empty for a folder without
 * a readable mod.json (no mod at all). Other reasons:
 *   "%s: path too long"  the path has MOD_PATH_SIZE bytes or more (%s is the
 *                        file name); a cut path would name another file
 *   "%s: not a mod"      a .zip without mod.json whose name has under 5 bytes
 *   "mod.json: %s"       mod.json is refused (see above)
 * A .zip whose mod.json is missing, too large or unreadable (or that is no
 * archive) becomes a bare pack: id "pack-" and the name without its last
 * four bytes, lower-cased, every byte outside a-z 0-9 _ . mapped to "-",
 * at most 64 bytes in all; name the file name without its last four bytes;
 * description "Pack de textures (.zip sans mod.json)". A failed load leaves
 * no array behind, so mod_free on it is harmless. */
int mod_load(ModRecord* mod, const char* path, const char* file_name, int is_zip, char* message,
             uint64_t messageSize);

/* The bytes of a file inside the mod, in a malloc'ed buffer (at least one
 * byte) the caller frees, with *size set; null when the relative path is not
 * safe, the file or entry is missing, is no regular file (a FIFO would block
 * the reader), is not a regular entry, is larger than max_size or cannot be
 * read whole. A .zip mod gives the first entry, in archive order, whose name
 * equals relative byte for byte and that is no folder. */
void* mod_read_file(const ModRecord* mod, const char* relative, uint64_t max_size, uint64_t* size);

/* Validates mod.json and fills the record from id to textures (not enabled,
 * path, is_zip, texture_only) and both arrays, which it first sets to null.
 * 0 with "mod.json: %s" in message; fields copied before the failure keep
 * their values, the arrays are released. */
int mod_parse_json(ModRecord* mod, const char* text, uint64_t length, char* message, uint64_t messageSize);

/* Fills one patch from its JSON item; 0 with the bare reason in message. */
int mod_parse_patch(ModPatch* patch, const JsonNode* item, char message[MOD_PATCH_MESSAGE_SIZE]);

/* A condition's "equals": with is_float a JSON number within the
 * single-precision range, giving the nearest float's bits; otherwise a
 * json_u32 value that fits in size bytes (1, 2 or 4). 1 with *out set, or 0. */
int patch_read_equals(const JsonNode* node, uint32_t size, int is_float, uint32_t* out);

/* 1 when path is a relative path that stays inside the mod: 1 to 255 bytes,
 * not starting or ending with "/", no backslash, no ":", no byte below 0x20,
 * no empty, "." or ".." component. 0 otherwise, and for null. */
int mod_path_is_safe(const char* path);

/* 1 when the game runner loads the mod for the version whose serial is
 * game_serial (its game id): the mod is on and its "game" is empty or equals
 * the serial byte for byte ("slus-21187" is not "SLUS-21187"). A null or
 * empty serial loads only the mods that name no version. */
int mod_loaded_for(const ModRecord* mod, const char* game_serial);

/* Releases both arrays and zeroes their pointers and counts; null is allowed.
 * The record itself stays the caller's. */
void mod_free(ModRecord* mod);

#ifdef __cplusplus
}
#endif

#endif
