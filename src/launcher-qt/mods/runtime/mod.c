/*
 * Checks one mod's description and turns it into a ModRecord, and reads single files out of a
 * mod's folder or archive. mod_load clears the record, stores path and is_zip, then fetches
 * "mod.json" through mod_read_file, which depends on those two fields. A text found goes to
 * mod_parse_json, whose JSON tree lives only for that call, so whatever is kept is copied into the
 * record. An archive that yields no text becomes a bare pack instead. Helpers return 1 or 0, with
 * the reason passed up through small message buffers.
 */
#include "mods/runtime/mod.h"

#include "mods/runtime/message.h"
#include "mods/runtime/zipreader.h"

#include <float.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The part of the reason buffer handed to json_parse. mod_parse_json adds 64 bytes to it; the
   longest patch refusal, "patch 256: " (11 bytes) and at most 111 of text, fits easily. */
#define JSON_MESSAGE_SIZE 200u
#define FILE_MESSAGE "archive (\"/DIR/NAME.AFS\"), entry and file (inside the mod) needed"

/* Copies at most capacity - 1 bytes of text into field, NUL-terminated. */
static void copy_cut(char* field, size_t capacity, const char* text, size_t length)
{
    /* The callers pass the sizeof of an array, so capacity is at least 1 and the subtraction
       cannot wrap. */
    if (length > capacity - 1)
        length = capacity - 1;
    memcpy(field, text, length);
    field[length] = 0;
}

/* A String node equal to word, with no byte after it (a NUL included). */
static int string_is(const JsonNode* node, const char* word)
{
    /* The count must match too: strcmp alone stops at a NUL and would take "u8" followed by NUL
       and "x" (count 4) for "u8". */
    return node && node->kind == JSON_STRING && node->count == strlen(word) && strcmp(node->string, word) == 0;
}

/* A String holding no NUL byte, so that its C text is all of it. */
static int plain_string(const JsonNode* node)
{
    /* Without this, a path would be checked only up to its first NUL while count still covered the
       bytes behind it. */
    return node && node->kind == JSON_STRING && node->count == strlen(node->string);
}

static int id_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

int mod_path_is_safe(const char* path)
{
    if (!path)
        return 0;
    const size_t length = strlen(path);
    /* The upper limit of 255 lets a path and its NUL fit the 256-byte fields whole. The empty path
       has to fail first, since path[length - 1] would read before the string. */
    if (length < 1 || length > 255 || path[0] == '/' || path[length - 1] == '/')
        return 0;
    for (size_t i = 0; i < length; ++i) {
        /* As unsigned values, the bytes of non-ASCII UTF-8 names are 0x80 or more and pass; as
           signed char they could be negative and fail the test against 0x20. */
        const unsigned char c = (unsigned char)path[i];
        if (c == '\\' || c == ':' || c < 0x20)
            return 0;
    }
    const char* part = path;
    for (;;) {
        const char* slash = strchr(part, '/');
        const size_t n = slash ? (size_t)(slash - part) : strlen(part);
        /* Whole components are judged, not substrings: "a/../b" stops at its second part, "a//b"
           at an empty one, while "..a" has three bytes and passes. */
        if (n == 0 || (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.'))
            return 0;
        if (!slash)
            return 1;
        part = slash + 1;
    }
}

/* Type word to size and float flag; absent or not a string is "u32". */
static int read_type(const JsonNode* node, uint32_t* size, int* is_float)
{
    *is_float = 0;
    *size = 4;
    if (!node || node->kind != JSON_STRING)
        return 1;
    /* "f32" leaves size at 4. An unknown word returns 0 with the defaults still in the outputs, so
       callers must test the result before using them. */
    if (string_is(node, "u8"))
        *size = 1;
    else if (string_is(node, "u16"))
        *size = 2;
    else if (string_is(node, "f32"))
        *is_float = 1;
    else if (!string_is(node, "u32"))
        return 0;
    return 1;
}

/* The nearest float's bits of a JSON number. A value beyond the float range
 * has no nearest float (converting it is undefined), so it is refused. */
static int float_bits(const JsonNode* node, uint32_t* out)
{
    if (!node || node->kind != JSON_NUMBER)
        return 0;
    const double v = node->number;
    if (v > FLT_MAX || v < -FLT_MAX)
        return 0;
    const float f = (float)v;
    uint32_t bits;
    /* Copies the bit pattern, not the value: 1.0 becomes 0x3F800000. Reading the float through a
       uint32_t pointer would break C's aliasing rules. */
    memcpy(&bits, &f, sizeof bits);
    *out = bits;
    return 1;
}

int patch_read_equals(const JsonNode* node, uint32_t size, int is_float, uint32_t* out)
{
    /* Serves both "value" and "equals", so a condition accepts exactly the numbers a patch can
       write. */
    if (is_float)
        return float_bits(node, out);
    uint32_t v;
    if (!json_u32(node, &v))
        return 0;
    /* For size 1, 255 >> 8 is 0 and passes, while 256 >> 8 is 1 and is refused. The size < 4 test
       is needed because shifting a 32-bit value by 32 is undefined. */
    if (size < 4 && (v >> (8u * size)) != 0)
        return 0;
    *out = v;
    return 1;
}

/* Returns 0 so that a check can report and leave in one statement. message is a plain pointer
   here, so the buffer behind it must have the full MOD_PATCH_MESSAGE_SIZE bytes. */
static int fail_patch(char* message, const char* text)
{
    snprintf(message, MOD_PATCH_MESSAGE_SIZE, "%s", text);
    return 0;
}

int mod_parse_patch(ModPatch* patch, const JsonNode* item, char message[MOD_PATCH_MESSAGE_SIZE])
{
    /* The zeroes stand for "not applied" and "no condition"; nothing below sets applied, and
       has_if changes only once a condition is complete. */
    memset(patch, 0, sizeof *patch);
    uint32_t size;
    int is_float;
    if (!read_type(json_get(item, "type"), &size, &is_float))
        return fail_patch(message, "type: u8, u16, u32 or f32");
    uint32_t address;
    if (!json_u32(json_get(item, "address"), &address))
        return fail_patch(message, "address missing");
    /* 0x80100004 becomes 0x00100004. The mask keeps the low bits, so it cannot change whether the
       address is a multiple of 1, 2 or 4. */
    address &= MOD_ADDRESS_MASK;
    if (address % size != 0)
        return fail_patch(message, "address not aligned to the type");
    uint32_t value;
    if (!patch_read_equals(json_get(item, "value"), size, is_float, &value))
        return fail_patch(message, "value missing or out of range");
    const JsonNode* when = json_get(item, "when");
    int once = 0;
    /* A "when" that is not a string is ignored and the patch stays an "always" one; only an
       unknown word is refused. */
    if (when && when->kind == JSON_STRING) {
        if (string_is(when, "once"))
            once = 1;
        else if (!string_is(when, "always"))
            return fail_patch(message, "when: always or once");
    }
    /* Filled before the condition is read, so a bad "if" returns 0 with these fields already set.
       Use the patch only when the result is 1. */
    patch->address = address;
    patch->value = value;
    patch->size = size;
    patch->once = (uint8_t)once;
    const JsonNode* condition = json_get(item, "if");
    if (condition) {
        uint32_t ifSize;
        int ifFloat;
        uint32_t ifAddress;
        /* Unlike "when", an "if" of the wrong kind refuses the patch instead of being ignored,
           since dropping it would make the write unconditional. read_type must succeed before
           ifSize is used as a divisor below. */
        if (condition->kind != JSON_OBJECT || !read_type(json_get(condition, "type"), &ifSize, &ifFloat) ||
            !json_u32(json_get(condition, "address"), &ifAddress))
            return fail_patch(message, "if: address / type");
        ifAddress &= MOD_ADDRESS_MASK;
        uint32_t equals;
        if (ifAddress % ifSize != 0 || !patch_read_equals(json_get(condition, "equals"), ifSize, ifFloat, &equals))
            return fail_patch(message, "if: equals missing, out of range or address not aligned");
        patch->if_address = ifAddress;
        patch->if_equals = equals;
        patch->if_size = ifSize;
        patch->has_if = 1;
    }
    return 1;
}

static int read_file_item(ModFileReplacement* file, const JsonNode* item)
{
    const JsonNode* archive = json_get(item, "archive");
    const JsonNode* relative = json_get(item, "file");
    uint32_t entry;
    /* plain_string comes first because the other tests read archive->string as C text. The search
       for "/.." also refuses names that merely begin with two dots, such as "/DIR/..X". */
    if (!plain_string(archive) || archive->count > 255 || archive->string[0] != '/' ||
        strchr(archive->string, '\\') || strstr(archive->string, "/.."))
        return 0;
    /* The index may be any json_u32; it is not compared with the archive's entry count here. */
    if (!json_u32(json_get(item, "entry"), &entry))
        return 0;
    if (!plain_string(relative) || !mod_path_is_safe(relative->string))
        return 0;
    /* Both texts are known to have at most 255 bytes by now, so neither copy is cut; a cut path
       would name another file. */
    copy_cut(file->archive, sizeof file->archive, archive->string, (size_t)archive->count);
    file->entry = entry;
    copy_cut(file->file, sizeof file->file, relative->string, (size_t)relative->count);
    return 1;
}

static void copy_optional(char* field, size_t capacity, const JsonNode* root, const char* key)
{
    /* The length comes from strlen, not from count, so a text with a NUL inside ends there. */
    const char* text = json_string(json_get(root, key), "");
    copy_cut(field, capacity, text, strlen(text));
}

/* The checks of mod.json after parsing; 0 with the bare reason in reason. */
static int read_fields(ModRecord* mod, const JsonNode* root, char* reason, size_t reasonSize)
{
/* The comma expression writes the reason and yields 0 as the return value. Leaving from the middle
   is fine for the arrays, because mod_parse_json releases them on every failure. */
#define REFUSE(...) return (snprintf(reason, reasonSize, __VA_ARGS__), 0)
    if (root->kind != JSON_OBJECT)
        REFUSE("not an object");
    uint32_t format;
    if (!json_u32(json_get(root, "format"), &format) || format != 1)
        REFUSE("format: 1 expected");

    const JsonNode* id = json_get(root, "id");
    /* A leading "." would install the mod under a name that the listing and
     * the runner skip as hidden, or as another import's staging folder. */
    int idOk = id && id->kind == JSON_STRING && id->count >= 1 && id->count <= 64 && id->string[0] != '.';
    /* Stops at the first bad byte. A NUL fails id_byte too, so the id's C text is always the whole
       string, and 64 bytes plus the NUL fill the field exactly. */
    for (uint64_t i = 0; idOk && i < id->count; ++i)
        idOk = id_byte((unsigned char)id->string[i]);
    if (!idOk)
        REFUSE("id: 1 to 64 characters a-z 0-9 . _ -, the first not .");
    copy_cut(mod->id, sizeof mod->id, id->string, (size_t)id->count);

    const JsonNode* name = json_get(root, "name");
    if (!name || name->kind != JSON_STRING || name->count < 1 || name->count > 127)
        REFUSE("name: 1 to 127 bytes");
    copy_cut(mod->name, sizeof mod->name, name->string, (size_t)name->count);

    /* Too long is cut here, not refused as for "name": an author of 200 bytes keeps its first 127. */
    copy_optional(mod->version, sizeof mod->version, root, "version");
    copy_optional(mod->author, sizeof mod->author, root, "author");
    copy_optional(mod->description, sizeof mod->description, root, "description");
    copy_optional(mod->game, sizeof mod->game, root, "game");

    const JsonNode* scope = json_get(root, "scope");
    /* This default and those of enabled_by_default and textures are set here because
       mod_parse_json can be called on a record that mod_load has not cleared. */
    mod->scope = 0;
    if (scope && scope->kind == JSON_STRING) {
        if (string_is(scope, "game"))
            mod->scope = 1;
        else if (!string_is(scope, "launcher"))
            REFUSE("scope: launcher or game");
    }

    mod->enabled_by_default = 0;
    const JsonNode* byDefault = json_get(root, "enabled_by_default");
    /* Any value that is present but not a boolean refuses the mod, whereas a "scope" of the wrong
       kind falls back to its default. */
    if (byDefault && !json_bool(byDefault, &mod->enabled_by_default))
        REFUSE("enabled_by_default: true or false");

    mod->textures[0] = 0;
    const JsonNode* textures = json_get(root, "textures");
    if (textures) {
        if (!plain_string(textures) || !mod_path_is_safe(textures->string))
            REFUSE("textures: a folder inside the mod");
        copy_cut(mod->textures, sizeof mod->textures, textures->string, (size_t)textures->count);
    }

    const JsonNode* patches = json_get(root, "patches");
    if (patches) {
        if (patches->kind != JSON_ARRAY)
            REFUSE("patches: an array");
        /* Tested before the allocation, so the text cannot ask for more than 256 entries; exactly
           256 pass. An empty array allocates nothing and leaves patches null. */
        if (patches->count > MOD_MAX_PATCHES)
            REFUSE("more than %u patches", MOD_MAX_PATCHES);
        if (patches->count > 0) {
            mod->patches = calloc((size_t)patches->count, sizeof *mod->patches);
            if (!mod->patches)
                REFUSE("out of memory");
            for (uint32_t i = 0; i < patches->count; ++i) {
                char why[MOD_PATCH_MESSAGE_SIZE];
                if (!mod_parse_patch(&mod->patches[i], json_at(patches, i), why))
                    REFUSE("patch %u: %s", i + 1, why);
                /* Raised only after the patch parsed, so patch_count never covers a half-filled
                   entry. Messages count from 1: a failure at index 0 reads "patch 1". */
                mod->patch_count = i + 1;
            }
        }
    }

    const JsonNode* files = json_get(root, "files");
    if (files) {
        if (files->kind != JSON_ARRAY)
            REFUSE("files: an array");
        if (files->count > MOD_MAX_FILES)
            REFUSE("more than %u files", MOD_MAX_FILES);
        if (files->count > 0) {
            mod->files = calloc((size_t)files->count, sizeof *mod->files);
            if (!mod->files)
                REFUSE("out of memory");
            for (uint32_t i = 0; i < files->count; ++i) {
                /* The same scheme as for patches, but with one fixed message for whichever member
                   of the item is wrong. */
                if (!read_file_item(&mod->files[i], json_at(files, i)))
                    REFUSE("file %u: " FILE_MESSAGE, i + 1);
                mod->file_count = i + 1;
            }
        }
    }
    return 1;
#undef REFUSE
}

int mod_parse_json(ModRecord* mod, const char* text, uint64_t length, char* message, uint64_t messageSize)
{
    /* The old pointers are overwritten, not freed: a record that already owns arrays needs
       mod_free first or they leak. Nulling them also lets the failure path below call mod_free
       whatever point was reached. */
    mod->patches = NULL;
    mod->files = NULL;
    mod->patch_count = 0;
    mod->file_count = 0;
    char reason[JSON_MESSAGE_SIZE + 64];
    JsonNode* root = json_parse(text, length, reason, JSON_MESSAGE_SIZE);
    /* When parsing fails, read_fields is skipped and reason still holds the JSON reader's message. */
    int ok = root != NULL && read_fields(mod, root, reason, sizeof reason);
    /* The tree can go before the outcome is reported, as the record and reason hold copies and no
       pointers into it. */
    json_free(root);
    if (!ok) {
        put_message(message, messageSize, "mod.json: %s", reason);
        mod_free(mod);
    }
    return ok;
}

int mod_loaded_for(const ModRecord* mod, const char* game_serial)
{
    /* An empty game field matches before game_serial is looked at, so a null serial never reaches
       strcmp. */
    return mod->enabled && (mod->game[0] == '\0' || (game_serial && strcmp(mod->game, game_serial) == 0));
}

void mod_free(ModRecord* mod)
{
    if (!mod)
        return;
    /* Bytewise copies of a record share these arrays, so only one of them may be released. Nulling
       the pointers makes a second call on the same record harmless. */
    free(mod->patches);
    free(mod->files);
    mod->patches = NULL;
    mod->files = NULL;
    mod->patch_count = 0;
    mod->file_count = 0;
}

static void* read_zip_entry(const char* path, const char* relative, uint64_t max_size, uint64_t* size)
{
    ZipReader reader;
    if (!zip_open_file(&reader, path))
        return NULL;
    void* data = NULL;
    for (uint32_t i = 0; i < reader.count; ++i) {
        const ZipEntry* e = &reader.entries[i];
        if (e->is_dir || strcmp(e->name, relative) != 0)
            continue;
        /* An entry of unknown size cannot report its size: refused. */
        if (e->size != ZIP_SIZE_UNKNOWN && e->size <= max_size) {
            data = zip_extract(&reader, i, max_size);
            /* *size is written only along with data, so it keeps the caller's value on failure. */
            if (data && size)
                *size = e->size;
        }
        break;
    }
    zip_close(&reader);
    return data;
}

void* mod_read_file(const ModRecord* mod, const char* relative, uint64_t max_size, uint64_t* size)
{
    /* Checked before the branch, so folders and archives accept the same names. */
    if (!mod || !mod_path_is_safe(relative))
        return NULL;
    if (mod->is_zip)
        return read_zip_entry(mod->path, relative, max_size, size);
    /* A path from mod_load has at most 1023 bytes; with "/", 255 bytes of relative and the NUL
       that makes 1280 of the 1284 here. */
    char joined[MOD_PATH_SIZE + 260];
    const int n = snprintf(joined, sizeof joined, "%s/%s", mod->path, relative);
    if (n < 0 || (size_t)n >= sizeof joined)
        return NULL; /* never cut: a cut path names another file */
    return fread_all_utf8(joined, max_size, size);
}

/* A bare texture pack named after its file; 0 when the name is too short. */
static int load_bare_pack(ModRecord* mod, const char* file_name, char* message, uint64_t messageSize)
{
    const size_t length = strlen(file_name);
    /* At least one byte must remain once the last four are dropped. They are dropped by count
       alone, without checking that they spell ".zip". */
    if (length < 5) {
        put_message(message, messageSize, "%s: not a mod", file_name);
        return 0;
    }
    const size_t stem = length - 4;
    memcpy(mod->id, "pack-", 5);
    /* "pack-" and 59 bytes make 64, which leaves the last byte of id for the NUL. */
    const size_t take = stem < 59 ? stem : 59;
    for (size_t i = 0; i < take; ++i) {
        /* Works byte by byte: "My Pack.zip" gives "pack-my-pack", and a two-byte UTF-8 letter
           gives two dashes. */
        unsigned char c = (unsigned char)file_name[i];
        if (c >= 'A' && c <= 'Z')
            c = (unsigned char)(c - 'A' + 'a');
        else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
            c = '-';
        mod->id[5 + i] = (char)c;
    }
    mod->id[5 + take] = 0;
    copy_cut(mod->name, sizeof mod->name, file_name, stem);
    copy_cut(mod->description, sizeof mod->description, "Pack de textures (.zip sans mod.json)",
             strlen("Pack de textures (.zip sans mod.json)"));
    mod->texture_only = 1;
    mod->scope = 0;
    return 1;
}

int mod_load(ModRecord* mod, const char* path, const char* file_name, int is_zip, char* message,
             uint64_t messageSize)
{
    /* Emptied first, so failures that give no reason leave an empty text rather than the caller's
       old bytes. */
    if (message && messageSize)
        message[0] = 0;
    if (!mod)
        return 0;
    /* Frees nothing, so a record still owning arrays needs mod_free before it is loaded again.
       From here on, each failing return leaves both array pointers null. */
    memset(mod, 0, sizeof *mod);
    if (!file_name)
        file_name = "";
    if (!path)
        return 0;
    const size_t pathLength = strlen(path);
    if (pathLength >= sizeof mod->path) {
        put_message(message, messageSize, "%s: path too long", file_name);
        return 0;
    }
    memcpy(mod->path, path, pathLength + 1);
    mod->is_zip = is_zip != 0;

    uint64_t size = 0;
    char* text = mod_read_file(mod, "mod.json", MOD_JSON_MAX, &size);
    if (text) {
        const int ok = mod_parse_json(mod, text, size, message, messageSize);
        free(text);
        if (!ok)
            return 0;
    } else if (!mod->is_zip) {
        /* message stays empty here, which lets a caller tell a plain folder from a mod that was
           refused. */
        return 0; /* a folder without a readable mod.json is no mod */
    } else if (!load_bare_pack(mod, file_name, message, messageSize)) {
        return 0;
    }
    /* A bare pack has no "enabled_by_default", so the cleared record leaves it off. */
    mod->enabled = mod->enabled_by_default;
    return 1;
}
