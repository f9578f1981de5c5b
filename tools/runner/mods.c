/*
 * Builds the mod list of a game start and holds it in g_list until runner_mods_end.
 * runner_mods_start reads mods.ini, has load_folder fill an array of records, sorts it, then
 * squeezes out the mods that are off or made for another game. Callers get a pointer to g_list
 * itself, so its records last only until the next start or end. g_requested tells a start that
 * asked for mods but kept none from one that never asked, which decides whether runner_mods_apply
 * prints its line.
 */
#define _DEFAULT_SOURCE
#include "mods.h"

#include "mods/runtime/modsfolder.h"
#include "mods/runtime/modsini.h"
#include "mods/runtime/patches.h"
#include "mods/runtime/zipreader.h"
#include "standin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_MODS 64u
#define MAX_STATE 1048576u

static RunnerMods g_list;
static int g_requested;

/* mods.ini as a NUL-terminated text, or null when absent or over 1 MiB. */
static char *read_state(const char *path)
{
    uint64_t size = 0;
    char *bytes = fread_all_utf8(path, MAX_STATE, &size);
    if (!bytes)
        return NULL;
    /* One byte more than the file, for the terminator; the length comes separately in size. */
    char *text = malloc((size_t)size + 1);
    if (text) {
        memcpy(text, bytes, (size_t)size);
        text[size] = 0;
    }
    free(bytes);
    return text;
}

/* Loads the mods of the folder into records (room for MAX_MODS). */
static uint32_t load_folder(const char *dir, const char *state, ModRecord *records)
{
    uint32_t count = 0;
    char **names = mods_folder_names(dir, &count);
    uint32_t accepted = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = names[i];
        /* Tested before an entry is loaded, so records[accepted] below stays inside the MAX_MODS
           array. */
        if (accepted == MAX_MODS) {
            standin_say("mods: more than %u, the others are left out", MAX_MODS);
            break;
        }
        /* The launcher's listing judges the entries alike: a mod the user
         * cannot see there is not loaded here either. */
        const int kind = mods_folder_entry_kind(dir, name);
        if (kind == MODS_ENTRY_NONE)
            continue;
        const int zip = kind == MODS_ENTRY_ZIP;
        char path[8192];
        snprintf(path, sizeof path, "%s/%s", dir, name); /* shorter: the kind was judged on it */
        /* The mod is loaded straight into the next free slot. accepted rises only at the end of
           the round, so a refused or duplicate mod leaves its slot to the next name. */
        ModRecord *mod = &records[accepted];
        char message[300];
        if (!mod_load(mod, path, name, zip, message, sizeof message)) {
            if (message[0])
                standin_say("mod entry %s left out: %s", name, message);
            continue;
        }
        int taken = 0;
        for (uint32_t k = 0; k < accepted && !taken; ++k)
            taken = strcmp(records[k].id, mod->id) == 0;
        if (taken) {
            standin_say("mod entry %s left out: id %s is already used", name, mod->id);
            mod_free(mod);
            continue;
        }
        if (state && state[0])
            mod->enabled = (uint32_t)mods_ini_enabled(state, mod->id, (int)mod->enabled_by_default);
        ++accepted;
    }
    mods_folder_names_free(names, count);
    return accepted;
}

const RunnerMods *runner_mods_start(void)
{
    /* Releases the list of an earlier start first, so the early returns below give an empty list
       and not old records. */
    runner_mods_end();
    const char *dir = getenv("PS2_RUNNER_MODS_DIR");
    const char *state_path = getenv("PS2_RUNNER_MODS_STATE");
    if (!dir || !*dir || !state_path || !*state_path)
        return &g_list;
    g_requested = 1;
    ModRecord *records = calloc(MAX_MODS, sizeof *records);
    if (!records) {
        standin_error("no memory for the mods");
        return &g_list;
    }
    char *state = read_state(state_path);
    const uint32_t loaded = load_folder(dir, state, records);
    mods_sort_by_ini(records, loaded, state && state[0] ? state : NULL);
    free(state);

    const char *game = getenv("PS2_RUNNER_GAME_ID");
    uint32_t kept = 0;
    for (uint32_t i = 0; i < loaded; ++i) {
        ModRecord *mod = &records[i];
        if (mod_loaded_for(mod, game)) {
            standin_say("mod %s: on, %u patches", mod->id, mod->patch_count);
            /* The struct copy hands over what the record owns. With three loaded and the second
               off, record 2 moves to slot 1; slot 2 keeps stale pointers, but count is then 2, so
               runner_mods_end does not free them twice. */
            records[kept++] = *mod; /* kept ones move up, in the same order */
            continue;
        }
        if (!mod->enabled)
            standin_say("mod %s: off", mod->id);
        else
            standin_say("mod %s: on, made for %s, left out", mod->id, mod->game);
        mod_free(mod);
    }
    standin_say("mods: %u of %u on for this game", kept, loaded);
    g_list.records = records;
    g_list.count = kept;
    return &g_list;
}

const RunnerMods *runner_mods(void)
{
    return &g_list;
}

uint32_t runner_mods_apply(uint8_t *memory, uint32_t size, const char *when)
{
    if (!g_requested)
        return 0;
    const uint32_t writes = mods_apply_patches(g_list.records, g_list.count, memory, size);
    standin_say("mod patches %s: %u writes", when, writes);
    return writes;
}

void runner_mods_end(void)
{
    for (uint32_t i = 0; i < g_list.count; ++i)
        mod_free(&g_list.records[i]);
    free(g_list.records);
    g_list.records = NULL;
    g_list.count = 0;
    g_requested = 0;
}
