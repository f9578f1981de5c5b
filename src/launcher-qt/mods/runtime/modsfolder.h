#ifndef QVRL_RUNTIME_MODSFOLDER_H
#define QVRL_RUNTIME_MODSFOLDER_H
/* Which entries of the mods folder are mods, and which folders of a mod are
 * walked for its textures: one rule for the launcher's listing and for the
 * game runner, so that what the user sees and switches is what the game
 * loads.
 *
 *     uint32_t count = 0;
 *     char** names = mods_folder_names(dir, &count);   byte order
 *     for (uint32_t i = 0; i < count; ++i)
 *         switch (mods_folder_entry_kind(dir, names[i])) { ... }
 *     mods_folder_names_free(names, count);
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MODS_ENTRY_NONE 0   /* not a mod: passed over without a word */
#define MODS_ENTRY_FOLDER 1 /* a folder mod */
#define MODS_ENTRY_ZIP 2    /* a .zip mod or bare texture pack */

/* The names of the entries of dir, "." and ".." left out, sorted by their
 * bytes as unsigned values (a name before the longer names it begins), in
 * malloc'ed copies; count gets their number. Null with count 0 when the
 * folder cannot be read or is empty. Names are the bytes the folder holds,
 * whatever their encoding. */
char** mods_folder_names(const char* dir, uint32_t* count);
void mods_folder_names_free(char** names, uint32_t count);

/* What the entry dir/name is. MODS_ENTRY_NONE for a name that begins with
 * "." (hidden, and the staging names of imports), a name that is not valid
 * UTF-8 (the launcher shows and names mods by their UTF-8 names), a path of
 * 4096 bytes or more, and anything that is neither a folder nor a regular
 * file whose name has more than 4 bytes and ends with ".zip" in any case.
 * A symbolic link counts as what it points to. */
int mods_folder_entry_kind(const char* dir, const char* name);

/* 1 when name is valid UTF-8 (no overlong form, no surrogate, nothing above
 * U+10FFFF), else 0. */
int mods_name_is_utf8(const char* name);

/* 1 when root/relative is a folder reached from root through folders only:
 * no component of relative is a symbolic link (a link to "/" would make a
 * texture walk index the whole disk). relative is a safe path
 * (mod_path_is_safe); 0 otherwise, and when the path is 4096 bytes or more. */
int mods_folder_is_plain(const char* root, const char* relative);

#ifdef __cplusplus
}
#endif

#endif
