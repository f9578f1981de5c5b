/*
 * Both lookups walk the text through next_valid_line, so they agree on which lines count. The sort
 * asks mods_ini_rank for each record, orders small keys, and moves the whole records only once the
 * order is known. The writer emits lines in array order, so records must already stand in priority
 * order when it is called. Nothing is kept between calls.
 */
#include "mods/runtime/modsini.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* One valid line: its key and its value. */
typedef struct IniLine {
    /* Points into the scanned text and is not NUL-terminated, so it is only usable together with
       keyLength. */
    const char* key;
    size_t keyLength;
    int value;
} IniLine;

/* Advances *cursor past the next valid line and fills line; 0 at the end. */
static int next_valid_line(const char** cursor, IniLine* line)
{
    const char* s = *cursor;
    while (s && *s) {
        const char* feed = strchr(s, '\n');
        const char* end = feed ? feed : s + strlen(s);
        const char* next = feed ? feed + 1 : end;
        /* Stopping at s keeps a blank line from reading bytes before it. */
        while (end > s && (end[-1] == ' ' || end[-1] == '\r'))
            --end;
        const size_t length = (size_t)(end - s);
        /* The length test comes before end[-2] is read and leaves a key of at least one byte.
           "a=b=1" has length 5, so its key is the 3 bytes "a=b". */
        if (s[0] != '#' && length >= 3 && end[-2] == '=' && (end[-1] == '0' || end[-1] == '1')) {
            line->key = s;
            line->keyLength = length - 2;
            line->value = end[-1] == '1';
            *cursor = next;
            return 1;
        }
        s = next;
    }
    *cursor = s;
    return 0;
}

static int names(const IniLine* line, const char* id, size_t idLength)
{
    return line->keyLength == idLength && memcmp(line->key, id, idLength) == 0;
}

int mods_ini_enabled(const char* text, const char* id, int fallback)
{
    if (!text || !id)
        return fallback;
    const size_t idLength = strlen(id);
    int value = fallback;
    IniLine line;
    /* No early exit here, unlike in mods_ini_rank: a later line for the same id overrides an
       earlier one. */
    while (next_valid_line(&text, &line))
        if (names(&line, id, idLength))
            value = line.value;
    return value;
}

int mods_ini_rank(const char* text, const char* id)
{
    if (!text || !id)
        return -1;
    const size_t idLength = strlen(id);
    int rank = 0;
    IniLine line;
    while (next_valid_line(&text, &line)) {
        if (names(&line, id, idLength))
            return rank;
        ++rank;
    }
    return -1;
}

typedef struct SortKey {
    uint32_t rank; /* -1 as unsigned: after every ranked mod */
    /* Index before sorting; it finds the record again and settles full ties, which qsort alone
       leaves in no defined order. */
    uint32_t position;
    const char* id;
} SortKey;

static int compare_keys(const void* a, const void* b)
{
    const SortKey* x = a;
    const SortKey* y = b;
    if (x->rank != y->rank)
        return x->rank < y->rank ? -1 : 1;
    const int byId = strcmp(x->id, y->id);
    if (byId != 0)
        return byId;
    return x->position < y->position ? -1 : (x->position > y->position);
}

void mods_sort_by_ini(ModRecord* mods, uint32_t count, const char* text)
{
    if (!mods || count < 2)
        return;
    SortKey* keys = malloc((size_t)count * sizeof *keys);
    ModRecord* sorted = malloc((size_t)count * sizeof *sorted);
    if (keys && sorted) {
        for (uint32_t i = 0; i < count; ++i) {
            /* Rescans the text for each record; -1 turns into 4294967295, the largest rank. */
            keys[i].rank = (uint32_t)(text ? mods_ini_rank(text, mods[i].id) : -1);
            keys[i].position = i;
            keys[i].id = mods[i].id;
        }
        qsort(keys, count, sizeof *keys, compare_keys);
        /* Gathered in a second array, since moving records directly would overwrite some not yet
           copied. */
        for (uint32_t i = 0; i < count; ++i)
            memcpy(&sorted[i], &mods[keys[i].position], sizeof *sorted);
        memcpy(mods, sorted, (size_t)count * sizeof *sorted);
    }
    free(keys);
    free(sorted);
}

static int writable_id(const char* id)
{
    /* Looks at 65 bytes at most, enough to tell a 64-byte id from a longer one. */
    const size_t length = strnlen(id, 65);
    if (length < 1 || length > 64)
        return 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = (unsigned char)id[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
            return 0;
    }
    return 1;
}

uint64_t mods_ini_write(const ModRecord* mods, uint32_t count, char* out, uint64_t size)
{
    if (!out || size == 0 || (count > 0 && !mods))
        return 0;
    uint64_t used = 0;
    /* snprintf returns the length it needed, so n equal to size already means the text was cut to
       fit the NUL. */
    int n = snprintf(out, (size_t)(size > SIZE_MAX ? SIZE_MAX : size), "%s\n", MODS_INI_HEADER);
    if (n < 0 || (uint64_t)n >= size)
        return 0;
    used = (uint64_t)n;
    for (uint32_t i = 0; i < count; ++i) {
        if (!writable_id(mods[i].id))
            return 0;
        /* At least 1, because each accepted write left used below size. */
        const uint64_t room = size - used;
        n = snprintf(out + used, (size_t)(room > SIZE_MAX ? SIZE_MAX : room), "%s=%d\n", mods[i].id,
                     mods[i].enabled ? 1 : 0);
        if (n < 0 || (uint64_t)n >= room)
            return 0;
        used += (uint64_t)n;
    }
    return used;
}
