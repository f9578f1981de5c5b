#define _POSIX_C_SOURCE 200809L
#include "texturepacks.h"

#include "mods.h"
#include "mods/runtime/modsfolder.h"
#include "standin.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

/* Says what came of one pack: its texture count, or why it was left out. */
static void report(const char *name, uint32_t found, const char *msg)
{
    if (found)
        standin_say("texture pack %s: %u textures", name, found);
    else
        standin_say("texture pack left out: %s", msg);
}

/* Adds one .zip pack, limited to its folder `folder` when not null. */
static void add_zip_pack(TexturePackSet *set, const char *path, const char *folder)
{
    char msg[1200];
    const uint32_t found = texpacks_add_zip(set, path, folder, msg, sizeof msg);
    report(path, found, msg);
}

/* Relative names of a folder mod's texture files, gathered by a walk. */
typedef struct NameList {
    char **names;
    uint32_t count, capacity;
    int failed; /* memory ran out: the pack is left out */
} NameList;

static void name_list_add(NameList *list, const char *name)
{
    if (list->failed)
        return;
    if (list->count == list->capacity) {
        const uint32_t wanted = list->capacity ? list->capacity * 2u : 64u;
        char **grown = wanted > list->capacity ? realloc(list->names, (size_t)wanted * sizeof(char *)) : NULL;
        if (!grown) {
            list->failed = 1;
            return;
        }
        list->names = grown;
        list->capacity = wanted;
    }
    const size_t length = strlen(name) + 1;
    char *copy = malloc(length);
    if (!copy) {
        list->failed = 1;
        return;
    }
    memcpy(copy, name, length);
    list->names[list->count++] = copy;
}

static void name_list_free(NameList *list)
{
    for (uint32_t i = 0; i < list->count; ++i)
        free(list->names[i]);
    free(list->names);
    memset(list, 0, sizeof *list);
}

static int compare_text(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static int ends_in_png(const char *name)
{
    const size_t n = strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".png") == 0;
}

/* Adds the files under root/relative that a texture pack can use (".png" in
 * any case, and textures.txt at the top), hidden ones included, each
 * folder's names in byte order. Links to folders are not followed; the
 * caller makes sure root itself is no link. */
static void walk_folder(const char *root, const char *relative, unsigned depth, NameList *out)
{
    char folder[TEXPACKS_PATH_MAX];
    const int n = snprintf(folder, sizeof folder, "%s%s%s", root, *relative ? "/" : "", relative);
    if (n < 0 || (size_t)n >= sizeof folder)
        return;
    DIR *dir = opendir(folder);
    if (!dir)
        return;
    NameList here = {0};
    for (struct dirent *e; (e = readdir(dir)) != NULL;)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            name_list_add(&here, e->d_name);
    closedir(dir);
    if (here.count)
        qsort(here.names, here.count, sizeof(char *), compare_text);
    for (uint32_t i = 0; i < here.count && !out->failed; ++i) {
        char child[TEXPACKS_PATH_MAX];
        char path[TEXPACKS_PATH_MAX];
        const int c = snprintf(child, sizeof child, "%s%s%s", relative, *relative ? "/" : "", here.names[i]);
        const int p = snprintf(path, sizeof path, "%s/%s", folder, here.names[i]);
        if (c < 0 || (size_t)c >= sizeof child || p < 0 || (size_t)p >= sizeof path)
            continue;
        struct stat st;
        if (lstat(path, &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth < 64)
                walk_folder(root, child, depth + 1, out);
        } else if (stat(path, &st) == 0 && S_ISREG(st.st_mode)
                   && (ends_in_png(child) || strcmp(child, "textures.txt") == 0)) {
            name_list_add(out, child);
        }
    }
    out->failed |= here.failed;
    name_list_free(&here);
}

/* Adds the texture folder of a folder mod as a folder pack of the files its
 * walk finds. */
static void add_folder_pack(TexturePackSet *set, const ModRecord *mod)
{
    char root[TEXPACKS_PATH_MAX];
    const int n = snprintf(root, sizeof root, "%s/%s", mod->path, mod->textures);
    if (n < 0 || (size_t)n >= sizeof root) {
        standin_say("texture pack left out: %s/%s: path too long", mod->path, mod->textures);
        return;
    }
    NameList files = {0};
    /* A textures folder that is, or lies behind, a symbolic link may be any
     * folder of the disk: it is not walked, and the pack has no texture. */
    if (mods_folder_is_plain(mod->path, mod->textures))
        walk_folder(root, "", 0, &files);
    char msg[1200];
    uint32_t found = 0;
    if (files.failed)
        snprintf(msg, sizeof msg, "out of memory");
    else
        found = texpacks_add_folder(set, root, (const char *const *)files.names, files.count, msg, sizeof msg);
    report(root, found, msg);
    name_list_free(&files);
}

TexturePackSet *texturepacks_start(void)
{
    /* The launcher's pack opens the set, as the game runner opens it. */
    TexturePackSet *set = NULL;
    const char *launcher_pack = getenv("PS2_RUNNER_TEXTURE_PACK");
    if (launcher_pack && *launcher_pack) {
        char msg[1200];
        set = texpacks_open_zip(launcher_pack, msg, sizeof msg);
        report(launcher_pack, set ? texpacks_count(set) + texpacks_entry_texture_count(set) : 0, msg);
    }
    if (!set)
        set = texpacks_create();
    if (!set) {
        standin_error("no memory for the texture packs");
        return NULL;
    }
    const RunnerMods *mods = runner_mods();
    for (uint32_t i = 0; i < mods->count; ++i) {
        const ModRecord *mod = &mods->records[i];
        if (mod->texture_only)
            add_zip_pack(set, mod->path, NULL);
        else if (mod->textures[0] && mod->is_zip)
            add_zip_pack(set, mod->path, mod->textures);
        else if (mod->textures[0])
            add_folder_pack(set, mod);
    }
    standin_say("texture index: %u hashes, %u archive-entry textures", texpacks_count(set),
                texpacks_entry_texture_count(set));
    return set;
}
