/* Lists a folder's entries in byte order, sorts out which could be mods, and checks that a path
   below a root consists of real folders. Names come out unfiltered; mods_folder_entry_kind then
   judges one at a time, using the UTF-8 check. Joined paths that do not fit their buffer are
   refused, never cut. The feature macro has to precede every system header to take effect. */
#define _POSIX_C_SOURCE 200809L
#include "mods/runtime/modsfolder.h"

#include "mods/runtime/mod.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#define JOINED_MAX 4096

/* The elements sorted are char pointers, so qsort hands over pointers to those pointers. */
static int by_bytes(const void* a, const void* b)
{
    /* strcmp compares as unsigned char. */
    return strcmp(*(char* const*)a, *(char* const*)b);
}

char** mods_folder_names(const char* dir, uint32_t* count)
{
    *count = 0;
    DIR* d = opendir(dir);
    if (!d)
        return NULL;
    char** names = NULL;
    uint32_t capacity = 0;
    for (struct dirent* e; (e = readdir(d)) != NULL;) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (*count == capacity) {
            const uint32_t wanted = capacity ? capacity * 2u : 32u;
            /* Capacity goes 32, 64, 128 and so on; a doubling that wraps to 0 counts as a failed
               allocation. On failure the old array is still valid, and the names gathered so far
               are returned. */
            char** grown = wanted > capacity ? realloc(names, (size_t)wanted * sizeof *grown) : NULL;
            if (!grown)
                break;
            names = grown;
            capacity = wanted;
        }
        const size_t length = strlen(e->d_name) + 1;
        /* Copied because a later readdir may overwrite the entry. */
        char* copy = malloc(length);
        if (!copy)
            break;
        memcpy(copy, e->d_name, length);
        names[(*count)++] = copy;
    }
    closedir(d);
    if (*count == 0) {
        /* The array can exist with no name in it, when the first copy fails. */
        free(names);
        return NULL;
    }
    qsort(names, *count, sizeof *names, by_bytes);
    return names;
}

void mods_folder_names_free(char** names, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        free(names[i]);
    free(names);
}

int mods_name_is_utf8(const char* name)
{
    const unsigned char* s = (const unsigned char*)name;
    while (*s) {
        const unsigned c = *s;
        unsigned need, min;
        uint32_t value;
        if (c < 0x80) {
            ++s;
            /* Lead bytes 0xC0 and 0xC1 are left out because they could only encode values below
               0x80. */
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            need = 1, min = 0x80, value = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2, min = 0x800, value = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3, min = 0x10000, value = c & 0x07u;
        } else {
            return 0;
        }
        for (unsigned k = 1; k <= need; ++k) {
            /* The closing NUL fails this test, so a sequence cut short never makes the loop read
               past the end. */
            if ((s[k] & 0xC0u) != 0x80u)
                return 0;
            value = value << 6 | (s[k] & 0x3Fu);
        }
        /* Refuses overlong forms (E0 80 80 gives 0, below 0x800) and surrogates (ED A0 80 gives
           0xD800). */
        if (value < min || value > 0x10FFFFu || (value >= 0xD800u && value <= 0xDFFFu))
            return 0;
        s += need + 1;
    }
    return 1;
}

int mods_folder_entry_kind(const char* dir, const char* name)
{
    if (name[0] == '.' || !mods_name_is_utf8(name))
        return MODS_ENTRY_NONE;
    char path[JOINED_MAX];
    const int n = snprintf(path, sizeof path, "%s/%s", dir, name);
    if (n < 0 || (size_t)n >= sizeof path)
        return MODS_ENTRY_NONE;
    struct stat st;
    /* stat follows links, so a link to a folder counts as a folder here, unlike in
       mods_folder_is_plain. */
    if (stat(path, &st) != 0)
        return MODS_ENTRY_NONE;
    if (S_ISDIR(st.st_mode))
        return MODS_ENTRY_FOLDER;
    const size_t length = strlen(name);
    if (S_ISREG(st.st_mode) && length > 4 && strcasecmp(name + length - 4, ".zip") == 0)
        return MODS_ENTRY_ZIP;
    return MODS_ENTRY_NONE;
}

int mods_folder_is_plain(const char* root, const char* relative)
{
    if (!mod_path_is_safe(relative))
        return 0;
    char path[JOINED_MAX];
    const int n = snprintf(path, sizeof path, "%s/%s", root, relative);
    if (n < 0 || (size_t)n >= sizeof path)
        return 0;
    /* Each component in turn, cut at its end: lstat sees the link itself. */
    const size_t start = strlen(root) + 1;
    /* For "a/b" this tests root/a, then root/a/b; root itself is not tested. The last component
       must be a folder too, and each separator is put back before moving on. */
    for (size_t i = start;; ++i) {
        if (path[i] != '/' && path[i] != '\0')
            continue;
        const char kept = path[i];
        path[i] = '\0';
        struct stat st;
        const int folder = lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
        path[i] = kept;
        if (!folder)
            return 0;
        if (kept == '\0')
            return 1;
    }
}
