/*
 * Collects replacement textures from several packs into one sorted array that is searched by hash.
 * Adding a pack fills the next slot, then texpacks_index_pack walks its textures.txt and its file
 * names, appends records and sorts the array again. Files named after archive entries wait in a
 * second array until texpacks_resolve_entries turns them into index entries and releases that
 * array. Loading goes from hash to index entry to pack slot and file number, then reads and
 * decodes the file. Index entries hold slot and file numbers, not pointers, so slots and file
 * numbering must stay fixed once a pack is indexed.
 */
#include "mods/runtime/texpacks.h"

#include "mods/runtime/message.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FIRST_CAPACITY 256u
#define LIST_NAME "textures.txt"

/* Shared by both ways of adding a pack; its one %s takes the path of the archive or the folder. */
static const char kNoTexture[] = "%s: no texture (<16 hex digits>.png, or textures.txt)";

static char* copy_text(const char* text)
{
    const size_t length = strlen(text) + 1;
    char* copy = malloc(length);
    if (copy)
        memcpy(copy, text, length);
    return copy;
}

/* Keeps a sum of two counts from wrapping. 0xFFFFFFFF + 1 stays 0xFFFFFFFF instead of becoming 0,
   which the callers of texpacks_index_pack would take for a pack without textures. */
static uint32_t add_saturated(uint32_t a, uint32_t b)
{
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

/* Gives 0 to 15, or -1 for any other byte. The terminating NUL gives -1 too, so the parsers built
   on this stop at the end of a string. */
static int hex_digit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* 1 and the value when the 16 bytes at p are hexadecimal digits. */
static int parse_hash(const char* p, uint64_t* hash)
{
    uint64_t value = 0;
    for (int i = 0; i < 16; ++i) {
        const int d = hex_digit((unsigned char)p[i]);
        if (d < 0)
            return 0;
        /* The first digit ends up in the highest four bits: "00000000000000ff" gives 0xff, so the
           text reads like the number it stands for. */
        value = (value << 4) | (uint64_t)d;
    }
    *hash = value;
    return 1;
}

/* Works on a counted name, because a name taken from textures.txt ends in the middle of the text
   and has no terminator of its own. */
static int ends_in_png(const char* name, size_t length)
{
    if (length < 4)
        return 0;
    const char* s = name + length - 4;
    return s[0] == '.' && (s[1] == 'p' || s[1] == 'P') && (s[2] == 'n' || s[2] == 'N')
        && (s[3] == 'g' || s[3] == 'G');
}

static int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

static int is_name_separator(char c)
{
    return c == ' ' || c == '-' || c == '.' || c == '_';
}

/* Grows a heap array of records: room for 256 at first, then twice as many. */
static int grow(void** array, uint32_t* capacity, size_t record_size)
{
    /* Doubling a capacity of 0x80000000 or more would wrap around in 32 bits, so growth is refused
       here. On either failure the old array and capacity stay as they were, and the records
       already stored remain usable. */
    if (*capacity >= 0x80000000u)
        return 0;
    const uint32_t wanted = *capacity ? *capacity * 2u : FIRST_CAPACITY;
    void* grown = realloc(*array, (size_t)wanted * record_size);
    if (!grown)
        return 0;
    *array = grown;
    *capacity = wanted;
    return 1;
}

/* Puts the entry at the end without regard to order, so the index is unsorted until sort_index
   runs. Returns 0 with the count unchanged when the array is full and cannot grow. */
static int append_entry(TexturePackSet* set, uint64_t hash, uint32_t pack, uint32_t file, uint64_t kind)
{
    if (set->index_count == set->index_capacity
        && !grow((void**)&set->index, &set->index_capacity, sizeof(TextureIndexEntry)))
        return 0;
    TextureIndexEntry* e = &set->index[set->index_count++];
    e->hash = hash;
    e->pack = pack;
    e->file = file;
    e->kind = kind;
    return 1;
}

/* The upper bound of the pack's file numbers, not the number of its own files: for an archive it
   also covers directories and entries outside the prefix, which pack_file_name answers with null.
   A non-null folder is what marks a folder pack throughout this code. */
static uint32_t file_total(const TexturePack* pack)
{
    return pack->folder ? pack->file_count : pack->zip.count;
}

/* The name of file f inside the pack, or null when f is not one of the
 * pack's files (a directory, or an entry outside the prefix). */
static const char* pack_file_name(const TexturePack* pack, uint32_t f)
{
    if (pack->folder)
        return f < pack->file_count ? pack->files[f] : NULL;
    if (f >= pack->zip.count)
        return NULL;
    const ZipEntry* e = &pack->zip.entries[f];
    if (e->is_dir)
        return NULL;
    if (!pack->prefix)
        return e->name;
    const size_t n = (size_t)pack->prefix_length;
    /* The byte after the prefix must be "/", so that the prefix "tex" accepts "tex/a.png" but not
       "textures/a.png". Reading name[n] stays inside the string, because n equal bytes mean the
       name is at least n long. */
    if (strncmp(e->name, pack->prefix, n) != 0 || e->name[n] != '/')
        return NULL;
    /* The result points into the entry's own name, so it lasts only as long as the archive's
       entries do. */
    return e->name + n + 1;
}

const char* texpacks_file_name(const TexturePack* pack, uint32_t file)
{
    return pack ? pack_file_name(pack, file) : NULL;
}

/* --- names of the pack's files, sorted once for textures.txt look-ups --- */

typedef struct NamedFile {
    const char* name;
    size_t length;
    uint32_t file;
} NamedFile;

/* Orders by bytes, and when one name begins the other, the shorter comes first: "a.pn" sorts
   before "a.png". Both sorting and searching must use this same order, or the binary search would
   miss names. */
static int compare_names(const char* a, size_t la, const char* b, size_t lb)
{
    const int c = memcmp(a, b, la < lb ? la : lb);
    if (c != 0)
        return c;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

static int compare_named_files(const void* pa, const void* pb)
{
    const NamedFile* a = pa;
    const NamedFile* b = pb;
    const int c = compare_names(a->name, a->length, b->name, b->length);
    if (c != 0)
        return c;
    /* Equal names are ordered by file number, so the first of a run is the lowest-numbered one.
       name_table_find relies on this when it takes the first match. */
    return a->file < b->file ? -1 : (a->file > b->file ? 1 : 0);
}

typedef struct NameTable {
    const TexturePack* pack;
    NamedFile* sorted; /* null when it could not be allocated: linear search */
    uint32_t count;
} NameTable;

/* A failed allocation is not reported: sorted stays null and name_table_find walks the pack
   instead, slower but with the same answer. The caller frees sorted and nothing else, since the
   names belong to the pack. */
static void name_table_build(NameTable* table, const TexturePack* pack)
{
    table->pack = pack;
    table->sorted = NULL;
    table->count = 0;
    const uint32_t total = file_total(pack);
    /* At least one record is asked for, because malloc(0) may return null, which would look like a
       lack of memory. */
    NamedFile* sorted = malloc((total ? (size_t)total : 1u) * sizeof(NamedFile));
    if (!sorted)
        return;
    uint32_t count = 0;
    for (uint32_t f = 0; f < total; ++f) {
        const char* name = pack_file_name(pack, f);
        if (!name)
            continue;
        sorted[count].name = name;
        sorted[count].length = strlen(name);
        sorted[count].file = f;
        ++count;
    }
    qsort(sorted, count, sizeof(NamedFile), compare_named_files);
    table->sorted = sorted;
    table->count = count;
}

/* 1 and the lowest number of a file named exactly name[0..length). */
static int name_table_find(const NameTable* table, const char* name, size_t length, uint32_t* file)
{
    if (!table->sorted) {
        const uint32_t total = file_total(table->pack);
        /* Going up in file number makes the first match the lowest-numbered one, as in the sorted
           table. */
        for (uint32_t f = 0; f < total; ++f) {
            const char* candidate = pack_file_name(table->pack, f);
            if (candidate && compare_names(candidate, strlen(candidate), name, length) == 0) {
                *file = f;
                return 1;
            }
        }
        return 0;
    }
    /* Searches for the first row that is not below the name. Going on to the left on equality,
       instead of stopping at any match, is what lands on the lowest file number among equal names. */
    uint32_t low = 0;
    uint32_t high = table->count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2u;
        const NamedFile* m = &table->sorted[mid];
        if (compare_names(m->name, m->length, name, length) < 0)
            low = mid + 1u;
        else
            high = mid;
    }
    if (low == table->count)
        return 0;
    const NamedFile* found = &table->sorted[low];
    if (compare_names(found->name, found->length, name, length) != 0)
        return 0;
    *file = found->file;
    return 1;
}

/* --- textures.txt --- */

/* 1 with the hash and the file name of a valid line (already cut, without
 * its comment and its surrounding blanks). */
static int parse_list_line(const char* line, size_t length, uint64_t* hash, const char** name, size_t* name_length)
{
    /* 17 bytes are the 16 digits and the one after them, which makes line[16] readable below. The
       hash may already be written when a later check fails, so callers may use it only when the
       result is 1. */
    if (length < 17 || !parse_hash(line, hash))
        return 0;
    size_t p = 16;
    if (line[p] == '=') {
        ++p;
    } else if (is_blank(line[p])) {
        while (p < length && is_blank(line[p]))
            ++p;
        if (p == length || line[p] != '=')
            return 0;
        ++p;
    } else {
        return 0;
    }
    while (p < length && is_blank(line[p]))
        ++p;
    /* The rest of the line is the name as it stands, so "0123456789abcdef = ui/my icon.png" gives
       "ui/my icon.png". An empty rest fails here as well, being shorter than ".png". */
    if (!ends_in_png(line + p, length - p))
        return 0;
    *name = line + p;
    *name_length = length - p;
    return 1;
}

/* Appends one kind-0 entry per valid line; when the index cannot grow, the
 * rest of the list is dropped. */
static void index_list(TexturePackSet* set, uint32_t pack, const char* pack_name, const char* text, size_t size)
{
    NameTable table;
    name_table_build(&table, &set->packs[pack]);
    uint32_t ignored = 0;
    uint32_t line_number = 0;
    const char* p = text;
    const char* const end = text + size;
    while (p < end) {
        /* Counted before anything is skipped, so empty lines and comment lines are included and a
           reported number matches what a text editor shows. */
        ++line_number;
        const char* newline = memchr(p, '\n', (size_t)(end - p));
        const char* line_end = newline ? newline : end;
        /* Taken from the real end of the line, before the length is cut. The tail of an overlong
           line is thereby skipped and not read as a line of its own. */
        const char* next = newline ? newline + 1 : end;

        size_t length = (size_t)(line_end - p);
        if (length > TEXPACKS_LINE_MAX)
            length = TEXPACKS_LINE_MAX;
        /* The comment is cut before the blanks are trimmed, so that blanks between the name and
           "#" go too. Otherwise the name would end in a blank and fail the ".png" test. */
        const char* comment = memchr(p, '#', length);
        if (comment)
            length = (size_t)(comment - p);
        const char* line = p;
        while (length > 0 && is_blank(*line)) {
            ++line;
            --length;
        }
        while (length > 0 && (is_blank(line[length - 1]) || line[length - 1] == '\r'))
            --length;
        /* Must come before the tests below, since both continue statements depend on p having
           moved on already. */
        p = next;
        if (length == 0)
            continue;

        uint64_t hash = 0;
        const char* name = NULL;
        size_t name_length = 0;
        uint32_t file = 0;
        if (parse_list_line(line, length, &hash, &name, &name_length)
            && name_table_find(&table, name, name_length, &file)) {
            /* Leaves the loop instead of returning, so the name table is still freed below. */
            if (!append_entry(set, hash, pack, file, TEXPACKS_KIND_LIST))
                break;
            continue;
        }
        /* A well-formed line naming a file the pack does not hold is reported just like a
           malformed one. */
        if (ignored < TEXPACKS_REPORTED_LINES)
            fprintf(stderr, "texture pack %s: textures.txt line %u ignored\n", pack_name, line_number);
        ++ignored;
    }
    free(table.sorted);
}

/* --- file names --- */

static int is_hash_named(const char* base, uint64_t* hash)
{
    const size_t length = strlen(base);
    if (length < 20 || !ends_in_png(base, length) || !parse_hash(base, hash))
        return 0;
    return length == 20 || is_name_separator(base[16]);
}

/* Reads 1 to 9 digits of the given base at *p; a tenth digit fails. */
static int parse_number(const char** p, int hex, uint32_t* value)
{
    const char* s = *p;
    uint32_t v = 0;
    int digits = 0;
    for (;;) {
        const unsigned char c = (unsigned char)s[digits];
        const int d = hex ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0)
            break;
        /* Nine decimal digits reach at most 999999999, which fits in 32 bits. Nine hexadecimal
           digits do not: the shift drops the highest one, so "123456789" gives 0x23456789. */
        if (digits == 9)
            return 0;
        v = hex ? (v << 4) | (uint32_t)d : v * 10u + (uint32_t)d;
        ++digits;
    }
    if (digits == 0)
        return 0;
    *value = v;
    *p = s + digits;
    return 1;
}

/* Reads the name from left to right, with p moving past each part: for "e12_0x3f80_t0.png" the
   results are 12, 0x3f80 and 0. The letters "e", "_0x" and "_t" must be lower case, while the
   hexadecimal digits may be either. Outputs may be partly written on failure. */
static int parse_entry_name(const char* base, uint32_t* entry, uint32_t* hex_value, uint32_t* index)
{
    if (!ends_in_png(base, strlen(base)))
        return 0;
    const char* p = base;
    if (*p++ != 'e' || !parse_number(&p, 0, entry))
        return 0;
    if (strncmp(p, "_0x", 3) != 0)
        return 0;
    p += 3;
    if (!parse_number(&p, 1, hex_value) || strncmp(p, "_t", 2) != 0)
        return 0;
    p += 2;
    return parse_number(&p, 0, index) && is_name_separator(*p);
}

/* Copies the last component of text[0..length), taking every character of
 * separators as one, into folder; 1 when it is 1 to 31 bytes long. */
static int last_component(const char* text, size_t length, const char* separators, int trim, char* folder)
{
    /* Trimming is for a pack's root path, which may end in separators: "packs/ui/" gives "ui".
       Without it, "ui/" would yield an empty component and fail. */
    if (trim)
        while (length > 0 && strchr(separators, text[length - 1]))
            --length;
    size_t start = length;
    while (start > 0 && !strchr(separators, text[start - 1]))
        --start;
    const size_t n = length - start;
    /* A component too long for the buffer is refused and not cut, since two long names could
       otherwise become the same folder. The limit of 32 includes the terminator. */
    if (n < 1 || n >= TEXPACKS_FOLDER_NAME_MAX)
        return 0;
    memcpy(folder, text + start, n);
    folder[n] = '\0';
    return 1;
}

/* The folder an archive-entry texture named name belongs to. */
static int entry_folder(const TexturePack* pack, const char* name, char* folder)
{
    /* For "tex/ui/e1_0x2_t0.png" the part before the last slash is "tex/ui", which gives the
       folder "ui". Only a file at the pack's root falls back to the name of the pack's own folder
       or prefix. */
    const char* slash = strrchr(name, '/');
    if (slash)
        return last_component(name, (size_t)(slash - name), "/", 0, folder);
    const char* root = pack->folder ? pack->folder : pack->prefix;
    if (!root)
        return 0;
    return last_component(root, strlen(root), "/\\", 1, folder);
}

/* Walks the pack's files in number order; when an array cannot grow, the
 * walk ends there. */
static void index_files(TexturePackSet* set, uint32_t pack)
{
    /* This pointer stays valid while the arrays grow, because the slots lie inside the set itself
       and only index and entry_textures are reallocated. */
    const TexturePack* tp = &set->packs[pack];
    const uint32_t total = file_total(tp);
    for (uint32_t f = 0; f < total; ++f) {
        const char* name = pack_file_name(tp, f);
        if (!name)
            continue;
        const char* slash = strrchr(name, '/');
        const char* base = slash ? slash + 1 : name;
        uint64_t hash = 0;
        if (is_hash_named(base, &hash)) {
            if (!append_entry(set, hash, pack, f, TEXPACKS_KIND_NAMED))
                return;
            continue;
        }
        EntryTexture record;
        /* Clears the whole folder field, so the bytes after its terminator are defined when
           texpacks_entry_texture_at copies all 32 of them. */
        memset(&record, 0, sizeof record);
        if (!parse_entry_name(base, &record.entry, &record.hex_value, &record.index)
            || !entry_folder(tp, name, record.folder))
            continue;
        if (set->entry_texture_count == set->entry_texture_capacity
            && !grow((void**)&set->entry_textures, &set->entry_texture_capacity, sizeof(EntryTexture)))
            return;
        record.pack = pack;
        record.file = f;
        set->entry_textures[set->entry_texture_count++] = record;
    }
}

/* Its order decides which texture wins, because sort_index keeps the first entry of each hash: the
   lower pack, then the lower kind, then the lower file number. Comparing down to the file matters
   since qsort does not keep the order of equal elements. */
static int compare_index_entries(const void* pa, const void* pb)
{
    const TextureIndexEntry* a = pa;
    const TextureIndexEntry* b = pb;
    if (a->hash != b->hash)
        return a->hash < b->hash ? -1 : 1;
    if (a->pack != b->pack)
        return a->pack < b->pack ? -1 : 1;
    if (a->kind != b->kind)
        return a->kind < b->kind ? -1 : 1;
    if (a->file != b->file)
        return a->file < b->file ? -1 : 1;
    return 0;
}

/* Sorts, then drops repeated hashes in place. For hash A in pack 0 and pack 1 followed by hash B,
   the three entries become A of pack 0 and B. The binary searches need this order, so it has to
   run after every batch of append_entry calls. */
static void sort_index(TexturePackSet* set)
{
    /* With no entries the count must stay 0; the loop below starts from one kept entry. */
    if (set->index_count == 0)
        return;
    qsort(set->index, set->index_count, sizeof(TextureIndexEntry), compare_index_entries);
    uint32_t kept = 1;
    for (uint32_t i = 1; i < set->index_count; ++i)
        if (set->index[i].hash != set->index[kept - 1].hash)
            set->index[kept++] = set->index[i];
    set->index_count = kept;
}

uint32_t texpacks_index_pack(TexturePackSet* set, uint32_t pack, const char* pack_name)
{
    if (!set || pack >= set->pack_count)
        return 0;
    if (!pack_name)
        pack_name = "?";
    const uint32_t index_before = set->index_count;
    const uint32_t entries_before = set->entry_texture_count;
    TexturePack* tp = &set->packs[pack];

    const uint32_t total = file_total(tp);
    /* The value total means that no list was found. The loop runs to the end without stopping, so
       a later file of the same name replaces an earlier one. */
    uint32_t list = total;
    for (uint32_t f = 0; f < total; ++f) {
        const char* name = pack_file_name(tp, f);
        if (name && strcmp(name, LIST_NAME) == 0)
            list = f;
    }
    if (list < total) {
        uint64_t size = 0;
        char* text = texpacks_read_file(tp, list, TEXPACKS_LIST_MAX, &size);
        if (!text)
            fprintf(stderr, "texture pack %s: textures.txt unreadable\n", pack_name);
        else if (size > 0)
            index_list(set, pack, pack_name, text, (size_t)size);
        /* The text can go at once because the index holds hashes and numbers only. It is null
           after a failed read, which free accepts. */
        free(text);
    }

    index_files(set, pack);
    /* Must be worked out before sort_index, which lowers index_count. If two new entries both
       repeat hashes of an earlier pack, the result is still 2, although the index ends up no
       longer than before. */
    const uint32_t added = add_saturated(set->index_count - index_before, set->entry_texture_count - entries_before);
    sort_index(set);
    return added;
}

TexturePackSet* texpacks_create(void)
{
    /* The zeroed memory is a valid empty set: null arrays with capacity 0 are what grow expects
       for a first allocation. */
    return calloc(1, sizeof(TexturePackSet));
}

/* The next free slot, zeroed, or null with a message naming the pack. */
static TexturePack* next_slot(TexturePackSet* set, const char* pack_name, char* msg, size_t msg_size)
{
    if (!set) {
        put_message(msg, msg_size, "%s: no texture pack set", pack_name);
        return NULL;
    }
    if (set->pack_count >= TEXPACKS_MAX_PACKS) {
        put_message(msg, msg_size, "%s: too many packs", pack_name);
        return NULL;
    }
    /* The slot is handed out without raising pack_count. The caller does that once the pack is
       complete, so a failed addition leaves the same slot for the next one. */
    TexturePack* tp = &set->packs[set->pack_count];
    memset(tp, 0, sizeof *tp);
    return tp;
}

uint32_t texpacks_add_zip(TexturePackSet* set, const char* zip_path, const char* folder, char* msg, size_t msg_size)
{
    if (!zip_path)
        zip_path = "";
    TexturePack* tp = next_slot(set, zip_path, msg, msg_size);
    if (!tp)
        return 0;
    if (!zip_open_file(&tp->zip, zip_path)) {
        memset(tp, 0, sizeof *tp);
        put_message(msg, msg_size, "%s: not a readable .zip (or larger than 4 GiB)", zip_path);
        return 0;
    }
    if (folder && *folder) {
        size_t length = strlen(folder);
        while (length > 0 && folder[length - 1] == '/')
            --length;
        /* A folder of nothing but "/" is the whole archive. */
        if (length > 0) {
            tp->prefix = malloc(length + 1);
            if (!tp->prefix) {
                zip_close(&tp->zip);
                memset(tp, 0, sizeof *tp);
                put_message(msg, msg_size, "out of memory");
                return 0;
            }
            memcpy(tp->prefix, folder, length);
            tp->prefix[length] = '\0';
            tp->prefix_length = length;
        }
    }
    /* pack_count has to be raised before indexing, because texpacks_index_pack refuses a slot
       number that is not below it. */
    const uint32_t pack = set->pack_count++;
    const uint32_t found = texpacks_index_pack(set, pack, zip_path);
    if (found == 0)
        put_message(msg, msg_size, kNoTexture, zip_path);
    return found;
}

/* Serves both kinds of pack: whatever a kind does not use is null or zeroed. It also clears up a
   half-built folder pack, for which file_count must cover only names that were really copied. */
static void free_pack(TexturePack* tp)
{
    zip_close(&tp->zip);
    free(tp->prefix);
    free(tp->folder);
    if (tp->files) {
        for (uint32_t i = 0; i < tp->file_count; ++i)
            free(tp->files[i]);
        free(tp->files);
    }
    memset(tp, 0, sizeof *tp);
}

uint32_t texpacks_add_folder(TexturePackSet* set, const char* folder_path, const char* const* names, uint32_t count,
                             char* msg, size_t msg_size)
{
    if (!folder_path)
        folder_path = "";
    TexturePack* tp = next_slot(set, folder_path, msg, msg_size);
    if (!tp)
        return 0;
    if (!names)
        count = 0;
    /* Even an empty path gives a non-null copy, so the pack still counts as a folder pack. */
    tp->folder = copy_text(folder_path);
    tp->files = malloc((count ? (size_t)count : 1u) * sizeof(char*));
    int ok = tp->folder && tp->files;
    for (uint32_t i = 0; ok && i < count; ++i) {
        tp->files[i] = copy_text(names[i] ? names[i] : "");
        ok = tp->files[i] != NULL;
        /* Keeps file_count at the number of valid pointers, as the rest of files is uninitialised.
           If the copy for i = 3 fails, it becomes 3 and free_pack releases files 0 to 2. */
        tp->file_count = i + (ok ? 1u : 0u);
    }
    if (!ok) {
        free_pack(tp);
        put_message(msg, msg_size, "out of memory");
        return 0;
    }
    const uint32_t pack = set->pack_count++;
    const uint32_t found = texpacks_index_pack(set, pack, folder_path);
    if (found == 0)
        put_message(msg, msg_size, kNoTexture, folder_path);
    return found;
}

void texpacks_destroy(TexturePackSet* set)
{
    if (!set)
        return;
    for (uint32_t i = 0; i < set->pack_count && i < TEXPACKS_MAX_PACKS; ++i)
        free_pack(&set->packs[i]);
    free(set->index);
    free(set->entry_textures);
    free(set->resolved);
    free(set);
}

uint32_t texpacks_count(const TexturePackSet* set)
{
    return set ? set->index_count : 0;
}

/* A file named with sixteen zeros has the hash 0 as well, so a caller going through the index
   should stop at texpacks_count and not at the first 0. */
uint64_t texpacks_hash_at(const TexturePackSet* set, uint32_t i)
{
    return set && i < set->index_count ? set->index[i].hash : 0;
}

uint32_t texpacks_entry_texture_count(const TexturePackSet* set)
{
    return set ? set->entry_texture_count : 0;
}

int texpacks_entry_texture_at(const TexturePackSet* set, uint32_t i, EntryTextureName* out)
{
    if (!set || !out || i >= set->entry_texture_count)
        return 0;
    const EntryTexture* e = &set->entry_textures[i];
    memcpy(out->folder, e->folder, sizeof out->folder);
    out->entry = e->entry;
    out->hex_value = e->hex_value;
    out->index = e->index;
    return 1;
}

/* Largest folder pack file read: the size must be a non-negative 32-bit
 * file position. */
#define FOLDER_FILE_MAX 0x7FFFFFFFu

/* Refuses a path that snprintf had to cut, since the cut path could name a different file. The
   caller's size limit is lowered to FOLDER_FILE_MAX when it is larger. */
static void* read_folder_file(const TexturePack* pack, uint32_t file, uint64_t max_size, uint64_t* out_size)
{
    if (file >= pack->file_count || !pack->files[file])
        return NULL;
    char path[TEXPACKS_PATH_MAX];
    const int length = snprintf(path, sizeof path, "%s/%s", pack->folder, pack->files[file]);
    if (length < 0 || (size_t)length >= sizeof path)
        return NULL;
    return fread_all_utf8(path, max_size < FOLDER_FILE_MAX ? max_size : FOLDER_FILE_MAX, out_size);
}

void* texpacks_read_file(const TexturePack* pack, uint32_t file, uint64_t max_size, uint64_t* out_size)
{
    if (!pack)
        return NULL;
    if (pack->folder)
        return read_folder_file(pack, file, max_size, out_size);
    /* The entry's size is looked up only after a successful extraction. On failure *out_size is
       left alone, so callers set it beforehand. */
    void* data = zip_extract(&pack->zip, file, max_size);
    if (data && out_size)
        *out_size = pack->zip.entries[file].size;
    return data;
}

/* --- run time: look-ups, resolution of archive-entry textures, loads --- */

#include "mods/runtime/pngcodec.h"

/* Builds a set of one pack. An archive without textures counts as a failure here, so destroying
   the set also closes the archive that texpacks_add_zip leaves open in its slot. */
TexturePackSet* texpacks_open_zip(const char* zip_path, char* msg, size_t msg_size)
{
    TexturePackSet* set = texpacks_create();
    if (!set) {
        put_message(msg, msg_size, "out of memory");
        return NULL;
    }
    if (texpacks_add_zip(set, zip_path, NULL, msg, msg_size) == 0) {
        texpacks_destroy(set);
        return NULL;
    }
    return set;
}

/* The position of the first index entry whose hash is not below hash. */
static uint32_t lower_bound(const TexturePackSet* set, uint64_t hash)
{
    uint32_t low = 0, high = set->index_count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (set->index[middle].hash < hash)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

/* The index entry of hash, or null. */
static const TextureIndexEntry* find_entry(const TexturePackSet* set, uint64_t hash)
{
    if (!set)
        return NULL;
    const uint32_t at = lower_bound(set, hash);
    return at < set->index_count && set->index[at].hash == hash ? &set->index[at] : NULL;
}

int texpacks_contains(const TexturePackSet* set, uint64_t hash)
{
    return find_entry(set, hash) != NULL;
}

/* Compares the four values from first to last and returns 0 only when all are equal, so it serves
   both for sorting and for finding exact duplicates. It avoids subtraction, because the difference
   of two unsigned values can wrap. */
static int compare_pairs(const void* pa, const void* pb)
{
    const ResolvedPair* a = pa;
    const ResolvedPair* b = pb;
    for (int i = 0; i < 4; ++i)
        if (a->values[i] != b->values[i])
            return a->values[i] < b->values[i] ? -1 : 1;
    return 0;
}

uint32_t texpacks_resolve_entries(TexturePackSet* set, const uint64_t* hashes, const ResolvedPair* pairs)
{
    if (!set || !hashes || !pairs || set->entry_texture_count == 0)
        return 0;
    /* Makes room for the worst case, a pair for every record: 10 stored pairs and 5 records need
       15. Adding in 64 bits cannot wrap, and having the room before the loop means that no entry
       is appended without space for its pair. */
    const uint64_t room = (uint64_t)set->resolved_count + set->entry_texture_count;
    if (room > UINT32_MAX || room > SIZE_MAX / sizeof(ResolvedPair))
        return 0;
    ResolvedPair* grown = realloc(set->resolved, (size_t)room * sizeof(ResolvedPair));
    if (!grown)
        return 0;
    /* Stored at once, because realloc may have moved the array and the old pointer is no longer
       valid. */
    set->resolved = grown;

    uint32_t appended = 0;
    for (uint32_t i = 0; i < set->entry_texture_count; ++i) {
        if (hashes[i] == 0)
            continue;
        const EntryTexture* e = &set->entry_textures[i];
        /* The pair is stored only after its index entry, so when the index cannot grow both stop
           at the same record. */
        if (!append_entry(set, hashes[i], e->pack, e->file, TEXPACKS_KIND_ENTRY))
            break;
        set->resolved[set->resolved_count++] = pairs[i];
        ++appended;
    }
    /* The pack added first keeps a hash; within one pack a resolved entry
     * sorts after textures.txt lines and hash-named files. */
    sort_index(set);

    if (set->resolved_count > 1) {
        qsort(set->resolved, set->resolved_count, sizeof(ResolvedPair), compare_pairs);
        uint32_t kept = 1;
        for (uint32_t i = 1; i < set->resolved_count; ++i)
            if (compare_pairs(&set->resolved[i], &set->resolved[kept - 1]) != 0)
                set->resolved[kept++] = set->resolved[i];
        set->resolved_count = kept;
    }

    /* Clearing the pointer and the capacity along with the count lets a pack added later start a
       new array through grow. */
    free(set->entry_textures);
    set->entry_textures = NULL;
    set->entry_texture_count = 0;
    set->entry_texture_capacity = 0;
    return appended;
}

const ResolvedPair* texpacks_resolved_pairs(const TexturePackSet* set, uint32_t* count)
{
    if (count)
        *count = set ? set->resolved_count : 0;
    return set ? set->resolved : NULL;
}

/* Looks up the hash, reads the file and decodes it, sharing no buffer between calls. The set is
   not const only because a failed load raises its counter. */
uint8_t* texpacks_load(TexturePackSet* set, uint64_t hash, uint32_t* width, uint32_t* height)
{
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    const TextureIndexEntry* e = find_entry(set, hash);
    if (!e)
        return NULL;
    const TexturePack* tp = &set->packs[e->pack];
    uint64_t size = 0;
    uint8_t* file = texpacks_read_file(tp, e->file, TEXPACKS_LOAD_MAX, &size);
    uint8_t* pixels = NULL;
    uint32_t w = 0, h = 0;
    if (file && png_decode(file, size, &pixels, &w, &h)) {
        free(file);
        /* The width is widened to size_t before multiplying. With 64-bit sizes, 40000 by 40000
           pixels give 6400000000 bytes, which would wrap in 32 bits and leave part of the picture
           unconverted. */
        const size_t bytes = (size_t)w * h * 4u;
        /* Alpha is the fourth byte of each pixel, at offsets 3, 7, 11 and so on; the colour bytes
           stay as they are. */
        for (size_t i = 3; i < bytes; i += 4)
            pixels[i] = (uint8_t)((pixels[i] + 1u) / 2u);
        if (width)
            *width = w;
        if (height)
            *height = h;
        return pixels;
    }
    free(file);
    /* The addition returns the earlier value, so threads failing at the same moment get different
       numbers and the limit on reports holds. Relaxed order is enough, as no other data depends on
       the counter. */
    const uint32_t before = atomic_fetch_add_explicit(&set->load_failures, 1u, memory_order_relaxed);
    if (before < TEXPACKS_REPORTED_FAILURES) {
        const char* name = pack_file_name(tp, e->file);
        fprintf(stderr, "texture pack: %s unreadable (kept the original)\n", name ? name : "?");
    }
    return NULL;
}
