/*
 * Independent groups of helpers for text, paths and archive names, most of them working on
 * caller-owned buffers through a few shared static functions. A build stamp is written as
 * key=value lines and read back through the strict lookup, while ini_get and ini_set share one
 * lenient line matcher, so both agree on which line holds a key. The texture counts open an
 * archive, walk its entries and close it again before they return. No function here keeps state of
 * its own; the compile architecture is held behind cc_set_arch_flag and cc_arch_flag.
 */
#include "core/c/textfuncs.h"

#include "core/c/cmdline.h"

#include <stdio.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

/* Callers lay out arrays of entries as 256 name bytes and a 32-bit flag. */
_Static_assert(sizeof(DirEntry) == 260, "DirEntry is 260 bytes");

static const char kGenericMarch[] = "-march=x86-64";
/* Boot file of the reference version (SLPM-65431) as SYSTEM.CNF names it. */
static const char kReferenceBoot[] = "SLPM_654.31";
/* Largest textures.txt that is read. */
#define TEXTURE_LIST_LIMIT 4194304u

/* Line ends are left out on purpose: the loops that skip blanks must not run from one line into
   the next. */
static int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

/* Plain range tests give the same answer in every locale and accept a negative char, which the
   ctype functions do not. A NUL fails the test, so scans built on it stop at the end of the
   string. */
static int is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static int is_digit(char c)
{
    return c >= '0' && c <= '9';
}

/* Folds ASCII letters only. Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay intact and
   compare byte for byte. */
static unsigned char lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + ('a' - 'A')) : c;
}

/* Copies length bytes of value, cut to size - 1, with a NUL (nothing when
 * size is 0). */
static void copy_cut(char* out, size_t size, const char* value, size_t length)
{
    if (size == 0)
        return;
    /* size is at least 1 here, so size - 1 cannot wrap. With size 4 and the value "abcdef", "abc"
       and a NUL are written. */
    if (length > size - 1)
        length = size - 1;
    memcpy(out, value, length);
    out[length] = '\0';
}

/* ---- strict key=value lines ------------------------------------------- */

/* The value of the first line that begins with key immediately followed by
 * "=", up to CR, LF or the end; NULL when no line does. */
static const char* strict_value(const char* text, const char* key, size_t* length)
{
    if (!text || !key)
        return NULL;
    const size_t keyLength = strlen(key);
    for (const char* line = text;;) {
        /* The "=" must follow the key at once, which keeps "iso" from matching the line
           "iso_size=5". strncmp stops at a NUL, so line[keyLength] is read only after the whole
           key has matched and lies inside the string. */
        if (strncmp(line, key, keyLength) == 0 && line[keyLength] == '=') {
            const char* value = line + keyLength + 1;
            *length = strcspn(value, "\r\n");
            return value;
        }
        const char* lf = strchr(line, '\n');
        if (!lf)
            return NULL;
        line = lf + 1;
    }
}

/* A value that does not fit is cut and still reported as found. When the key is missing, out is
   not touched. */
int ini_find(const char* text, const char* key, char* out, size_t size)
{
    size_t length = 0;
    const char* value = strict_value(text, key, &length);
    if (!value)
        return 0;
    copy_cut(out, size, value, length);
    return 1;
}

/* ---- build stamp -------------------------------------------------------- */

int build_stamp_format(const BuildStamp* s, char* buf, size_t size)
{
    /* The key names must stay in step with build_stamp_parse, which looks each one up by name and
       so does not depend on their order. A string holding a line break would be read back only up
       to that break. The casts make the 64-bit fields match the printf conversions whatever their
       underlying types are. */
    return snprintf(buf, size,
                    "version=%s\niso=%s\niso_size=%llu\niso_mtime=%lld\ntools_size=%llu\ntools_mtime=%lld\n"
                    "compiler=%s\ncpu=%s\n",
                    s->version, s->iso, (unsigned long long)s->iso_size, (long long)s->iso_mtime,
                    (unsigned long long)s->tools_size, (long long)s->tools_mtime, s->compiler, s->cpu);
}

/* The first 63 bytes of a number's value, NUL-terminated. */
static int number_text(const char* text, const char* key, char digits[64])
{
    size_t length = 0;
    const char* value = strict_value(text, key, &length);
    if (!value)
        return 0;
    copy_cut(digits, 64, value, length);
    return 1;
}

/* A size is unsigned: a value written with a sign is refused rather than
 * wrapped around into a huge number. */
static int parse_size(const char* text, const char* key, uint64_t* out)
{
    char digits[64];
    if (!number_text(text, key, digits))
        return 0;
    /* strtoull skips leading white space and accepts a minus sign, turning "-1" into
       18446744073709551615. The same white space is therefore skipped here first, so that a sign
       behind it is seen too. */
    const char* p = digits;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    if (*p == '-' || *p == '+')
        return 0;
    *out = (uint64_t)strtoull(p, NULL, 10);
    return 1;
}

/* Unlike a size, a time may carry a sign, since the field is signed and a moment before the epoch
   is negative. */
static int parse_time(const char* text, const char* key, int64_t* out)
{
    char digits[64];
    if (!number_text(text, key, digits))
        return 0;
    *out = (int64_t)strtoll(digits, NULL, 10);
    return 1;
}

int build_stamp_parse(BuildStamp* s, const char* text)
{
    memset(s, 0, sizeof *s);
    if (!text)
        return 0;
    /* The && chain stops at the first lookup that fails; the fields after it keep the zeros from
       the memset. Strings longer than their field are cut to fit, so a stamp with an overlong path
       does not compare equal to its parsed copy. */
    return ini_find(text, "version", s->version, sizeof s->version)
        && ini_find(text, "iso", s->iso, sizeof s->iso)
        && ini_find(text, "compiler", s->compiler, sizeof s->compiler)
        && ini_find(text, "cpu", s->cpu, sizeof s->cpu)
        && parse_size(text, "iso_size", &s->iso_size)
        && parse_time(text, "iso_mtime", &s->iso_mtime)
        && parse_size(text, "tools_size", &s->tools_size)
        && parse_time(text, "tools_mtime", &s->tools_mtime);
}

/* Strings are compared up to their NUL, so leftover bytes behind it in the fixed arrays do not
   matter, as they would with a memcmp of the whole record. */
int build_stamp_equal(const BuildStamp* a, const BuildStamp* b)
{
    return strcmp(a->version, b->version) == 0 && strcmp(a->iso, b->iso) == 0 && a->iso_size == b->iso_size
        && a->iso_mtime == b->iso_mtime && a->tools_size == b->tools_size && a->tools_mtime == b->tools_mtime
        && strcmp(a->compiler, b->compiler) == 0 && strcmp(a->cpu, b->cpu) == 0;
}

/* ---- lenient ini lines -------------------------------------------------- */

/* When the line [line, end) sets key, points *value at its value. */
static int lenient_match(const char* line, const char* end, const char* key, const char** value,
                         size_t* valueLength)
{
    const size_t keyLength = strlen(key);
    while (line < end && is_blank(*line))
        ++line;
    /* The length test comes first so that memcmp stays within the line. After the key only blanks
       may precede the "=", so the key "cpu" does not match "cpu_x = 1". */
    if ((size_t)(end - line) < keyLength || memcmp(line, key, keyLength) != 0)
        return 0;
    line += keyLength;
    while (line < end && is_blank(*line))
        ++line;
    if (line == end || *line != '=')
        return 0;
    ++line;
    while (line < end && is_blank(*line))
        ++line;
    /* The value is a single word: "cpu = native # note" gives "native", and "cpu =" gives an empty
       value that still counts as a match. value points into the caller's text and is not
       NUL-terminated, hence the separate length. */
    const char* stop = line;
    while (stop < end && *stop != '\t' && *stop != '\r' && *stop != ' ' && *stop != '#' && *stop != ';')
        ++stop;
    *value = line;
    *valueLength = (size_t)(stop - line);
    return 1;
}

/* Returns the LF itself or the final NUL, so a caller tells from *end whether another line may
   follow. A CR before the LF stays part of the line. */
static const char* line_end(const char* line)
{
    const char* lf = strchr(line, '\n');
    return lf ? lf : line + strlen(line);
}

int ini_get(const char* text, const char* key, char* out, size_t size)
{
    if (!text || !*text || !key)
        return 0;
    for (const char* line = text;;) {
        const char* end = line_end(line);
        const char* value;
        size_t length;
        if (lenient_match(line, end, key, &value, &length)) {
            copy_cut(out, size, value, length);
            return 1;
        }
        /* Ends at the NUL, or at an LF that is the last byte, so the nothing behind a final LF is
           not treated as one more line. */
        if (!*end || !end[1])
            return 0;
        line = end + 1;
    }
}

/* Appends length bytes when they leave room for the NUL; 0 otherwise. */
static int append(char* out, size_t size, size_t* used, const char* piece, size_t length)
{
    /* Relies on *used being less than size, which holds once out has been set to an empty string
       and is kept by this test. Comparing with the remaining room avoids a sum that could wrap:
       with size 8 and 5 bytes used, 2 more fit and 3 do not. */
    if (length >= size - *used)
        return 0;
    memcpy(out + *used, piece, length);
    *used += length;
    out[*used] = '\0';
    return 1;
}

static int append_setting(char* out, size_t size, size_t* used, const char* key, const char* value)
{
    return append(out, size, used, key, strlen(key)) && append(out, size, used, " = ", 3)
        && append(out, size, used, value, strlen(value)) && append(out, size, used, "\n", 1);
}

/* Copies line by line and swaps the first match. For example "a=1\nb=2" with b set to 3 becomes
   "a=1\nb = 3\n": the last line gains an LF if it had none. The replaced line loses its
   indentation, trailing comment and CR, while other lines keep theirs. On failure out holds the
   part that fitted. */
int ini_set(const char* text, const char* key, const char* value, char* out, size_t size)
{
    if (size == 0 || !key || !value)
        return 0;
    size_t used = 0;
    /* out is cleared before text is read, so the two must not share a buffer. */
    out[0] = '\0';
    int replaced = 0;
    if (text && *text) {
        for (const char* line = text;;) {
            const char* end = line_end(line);
            const char* found;
            size_t foundLength;
            /* Once a line has been replaced, later lines with the same key are copied as they are;
               ini_get reads the first one, so they have no effect on it. */
            if (!replaced && lenient_match(line, end, key, &found, &foundLength)) {
                if (!append_setting(out, size, &used, key, value))
                    return 0;
                replaced = 1;
            } else if (!append(out, size, &used, line, (size_t)(end - line)) || !append(out, size, &used, "\n", 1)) {
                return 0;
            }
            if (!*end || !end[1])
                break;
            line = end + 1;
        }
    }
    return replaced || append_setting(out, size, &used, key, value);
}

/* ---- SYSTEM.CNF --------------------------------------------------------- */

int cnf_boot_file(const char* text, size_t length, char* out, size_t size)
{
    if (!text)
        return 0;
    const char* const textEnd = text + length;
    const char* line = text;
    while (line < textEnd) {
        const char* end = line;
        /* CR and LF each end a line. A CRLF pair thus yields an empty line in between, which
           matches nothing. */
        while (end < textEnd && *end != '\n' && *end != '\r')
            ++end;
        const char* p = line;
        while (p < end && is_blank(*p))
            ++p;
        const char* equals = (end - p >= 5 && memcmp(p, "BOOT2", 5) == 0) ? memchr(p, '=', (size_t)(end - p)) : NULL;
        if (equals) {
            const char* name = equals + 1;
            /* name moves past every "/", ":" or "\" in the rest of the line, so the last one
               decides where it starts. */
            for (const char* q = name; q < end; ++q)
                if (*q == '/' || *q == ':' || *q == '\\')
                    name = q + 1;
            while (name < end && is_blank(*name))
                ++name;
            const char* stop = name;
            while (stop < end && !is_blank(*stop) && *stop != ';')
                ++stop;
            /* A BOOT2 line with no name is passed over and the search goes on with the next line. */
            if (stop > name) {
                copy_cut(out, size, name, (size_t)(stop - name));
                return 1;
            }
        }
        if (end == textEnd)
            break;
        line = end + 1;
    }
    return 0;
}

int cnf_is_reference_boot(const char* name)
{
    /* With the lengths equal, the loop below can index both strings with one counter. sizeof
       counts the NUL, hence the - 1. */
    if (!name || strlen(name) != sizeof kReferenceBoot - 1)
        return 0;
    for (size_t i = 0; i < sizeof kReferenceBoot - 1; ++i)
        if (lower((unsigned char)name[i]) != lower((unsigned char)kReferenceBoot[i]))
            return 0;
    return 1;
}

/* ---- compile architecture ----------------------------------------------- */

const char* cc_use_generic_march(void)
{
    cc_set_arch_flag(kGenericMarch);
    return kGenericMarch;
}

int cc_generic_march_enabled(void)
{
    /* The text is compared, not the pointer, so the answer does not depend on how the flag is
       stored. */
    return strcmp(cc_arch_flag(), kGenericMarch) == 0;
}

/* ---- paths -------------------------------------------------------------- */

static int is_drive(const char* p)
{
    return ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}

int path_is_root(const char* path)
{
    if (!path)
        return 0;
    if (strcmp(path, "/") == 0)
        return 1;
    /* The tests run left to right and each byte is read only once the one before it is known not
       to be the NUL, so short strings such as "" or "C" are not overrun. "C:" and "C:/" are both
       roots. */
    return is_drive(path) && (path[2] == '\0' || (path[2] == '/' && path[3] == '\0'));
}

int path_to_forward_slashes(char* path)
{
    /* A plain byte scan is enough for UTF-8, where the backslash byte never occurs inside a longer
       character. A NULL path ends the loop at once. */
    for (char* p = path; p && *p; ++p)
        if (*p == '\\')
            *p = '/';
    return 0;
}

void path_strip_last(char* path)
{
    if (!path || path_is_root(path))
        return;
    size_t length = strlen(path);
    /* Trailing slashes go first, so "a/b/" yields "a" rather than "a/b". The bound keeps one
       character, so "//" becomes "/". */
    while (length > 1 && path[length - 1] == '/')
        path[--length] = '\0';
    /* The slash is kept when it belongs to a root: "/a" becomes "/" and "C:/a" becomes "C:/",
       since "C:" alone would mean the drive's current directory on Windows. A single name such as
       "a" becomes the empty string. */
    char* slash = strrchr(path, '/');
    if (!slash)
        path[0] = '\0';
    else if (slash == path)
        path[1] = '\0';
    else if (slash == path + 2 && is_drive(path))
        path[3] = '\0';
    else
        *slash = '\0';
}

int path_join(char* out, size_t size, const char* first, const char* second)
{
    if (!first || !second)
        return 0;
    const size_t firstLength = strlen(first);
    const char* separator = (firstLength > 0 && first[firstLength - 1] == '/') ? "" : "/";
    /* snprintf returns the length the full path needs, so a result of size or more means it was
       cut. An empty first still gets the separator: "" and "a" give "/a". */
    const int n = snprintf(out, size, "%s%s%s", first, separator, second);
    return n >= 0 && (size_t)n < size;
}

/* ---- names -------------------------------------------------------------- */

int has_extension(const char* name, int isFolder, const char* ext)
{
    if (!name || !*name || name[0] == '.')
        return 0;
    if (isFolder)
        return 1;
    const size_t length = strlen(name);
    const size_t extLength = strlen(ext);
    /* Asks for at least one character before the dot and keeps the index from going below zero.
       For "a.iso" the length is 5, the extension 3, and the dot is expected at index 1. */
    if (length <= extLength + 1 || name[length - extLength - 1] != '.')
        return 0;
    for (size_t i = 0; i < extLength; ++i)
        if (lower((unsigned char)name[length - extLength + i]) != (unsigned char)ext[i])
            return 0;
    return 1;
}

int is_iso_entry(const char* name, int isFolder)
{
    return has_extension(name, isFolder, "iso");
}

int is_valid_zip_name(const char* path, char* out, size_t size)
{
    if (!path)
        return 0;
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const size_t length = strlen(name);
    /* Five bytes is the shortest possible name, as in "a.zip". length >= size is refused because
       the NUL needs a byte too. */
    if (length < 5 || length > 200 || length >= size || name[0] == '.')
        return 0;
    if (!has_extension(name, 0, "zip"))
        return 0;
    /* Only "/" was taken as a separator above, so a "\" is still in the name and is refused here
       with the other characters Windows forbids. Bytes from 0x80 up pass, which lets UTF-8 names
       through. */
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p)
        if (*p < 0x20u || strchr("\"*:<>?\\|", *p))
            return 0;
    memcpy(out, name, length + 1);
    return 1;
}

/* ---- directory entries -------------------------------------------------- */

int dir_entry_compare(const DirEntry* a, const DirEntry* b)
{
    /* Compared, not subtracted: flags at the ends of the range must not
     * overflow. */
    if (a->flag != b->flag)
        return (b->flag > a->flag) - (b->flag < a->flag);
    const size_t n = sizeof a->name;
    /* The index bound matters because a name may fill all 256 bytes without a NUL. */
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = lower((unsigned char)a->name[i]);
        const unsigned char cb = lower((unsigned char)b->name[i]);
        if (ca != cb)
            return (int)ca - (int)cb;
        if (ca == '\0')
            break;
    }
    /* Reached when the names differ at most in case. The tie-break gives such pairs a fixed order,
       which qsort alone does not promise for elements that compare equal. */
    return strncmp(a->name, b->name, n);
}

static int dir_entry_qsort(const void* a, const void* b)
{
    return dir_entry_compare((const DirEntry*)a, (const DirEntry*)b);
}

void dir_entries_sort(DirEntry* entries, int count)
{
    /* The count test also stops a negative value from turning into a huge size_t. */
    if (entries && count > 1)
        qsort(entries, (size_t)count, sizeof *entries, dir_entry_qsort);
}

/* ---- texture counts ----------------------------------------------------- */

static int is_separator(char c)
{
    return c == ' ' || c == '-' || c == '.' || c == '_';
}

/* Skips 1 to 9 characters that pass test; NULL when there are none. */
static const char* skip_run(const char* p, int (*test)(char))
{
    /* With ten digits the result points at the tenth, and the literal expected there then fails to
       match, so longer runs are refused rather than cut. */
    int n = 0;
    while (n < 9 && test(p[n]))
        ++n;
    return n > 0 ? p + n : NULL;
}

/* e<decimal>_0x<hex>_t<decimal> and a separator. */
static int is_address_name(const char* p)
{
    /* Each step moves p past one part of a name such as "e12_0x1a2b_t3.png"; the dot of the
       extension can serve as the closing separator. */
    if (*p++ != 'e' || !(p = skip_run(p, is_digit)))
        return 0;
    if (strncmp(p, "_0x", 3) != 0 || !(p = skip_run(p + 3, is_hex)))
        return 0;
    if (strncmp(p, "_t", 2) != 0 || !(p = skip_run(p + 2, is_digit)))
        return 0;
    return is_separator(*p);
}

static int is_texture_name(const char* name)
{
    const size_t length = strlen(name);
    if (!has_extension(name, 0, "png"))
        return 0;
    /* 20 is 16 digits plus ".png". A longer name needs a separator right after the digits, so
       "0123456789abcdef-2.png" counts and "0123456789abcdef0.png" does not. */
    if (length >= 20) {
        int hex = 1;
        for (int i = 0; i < 16 && hex; ++i)
            hex = is_hex(name[i]);
        if (hex && (length == 20 || is_separator(name[16])))
            return 1;
    }
    return is_address_name(name);
}

/* Lines that begin, after blanks, with 16 hexadecimal digits followed by at
 * least one more byte. */
static int count_hash_lines(const char* text, uint64_t length)
{
    int count = 0;
    uint64_t i = 0;
    while (i < length) {
        while (i < length && is_blank(text[i]))
            ++i;
        uint64_t digits = 0;
        /* Counting stops at 16, so a longer run of digits counts too. The bounds come from length,
           not from a NUL. */
        while (digits < 16 && i + digits < length && is_hex(text[i + digits]))
            ++digits;
        if (digits == 16 && i + 16 < length)
            ++count;
        while (i < length && text[i] != '\n')
            ++i;
        ++i;
    }
    return count;
}

/* A hostile archive may repeat textures.txt many times: the total saturates
 * instead of overflowing. */
static int add_capped(int total, int more)
{
    /* Subtracting from INT_MAX cannot overflow for a total that is not negative, whereas total +
       more could. */
    return more > INT_MAX - total ? INT_MAX : total + more;
}

int texture_count(const ZipReader* reader)
{
    if (!reader)
        return 0;
    int count = 0;
    for (uint32_t i = 0; i < reader->count; ++i) {
        const ZipEntry* e = &reader->entries[i];
        if (e->is_dir)
            continue;
        const char* slash = strrchr(e->name, '/');
        /* Image names are tested without their folders, so they count at any depth, while
           textures.txt is compared with its full path and counts only at the top level. */
        if (is_texture_name(slash ? slash + 1 : e->name)) {
            count = add_capped(count, 1);
        } else if (strcmp(e->name, "textures.txt") == 0) {
            char* text = zip_extract(reader, i, TEXTURE_LIST_LIMIT);
            /* A list that could not be extracted adds nothing and does not stop the count. The
               buffer belongs to this function and is freed before the next entry. */
            if (text) {
                count = add_capped(count, count_hash_lines(text, e->size));
                free(text);
            }
        }
    }
    return count;
}

int texture_count_memory(const uint8_t* data, uint64_t length)
{
    ZipReader reader;
    /* -1 keeps an archive that cannot be opened apart from one without textures, which gives 0. */
    if (!zip_open_memory(&reader, data, length))
        return -1;
    const int count = texture_count(&reader);
    zip_close(&reader);
    return count;
}

int texture_count_file(const char* utf8_path, int* hasModJson)
{
    /* No archive holds no mod.json either: the flag is never left unset. */
    if (hasModJson)
        *hasModJson = 0;
    ZipReader reader;
    if (!zip_open_file(&reader, utf8_path))
        return -1;
    const int count = texture_count(&reader);
    /* This scan reads the reader's entries, so it has to come before zip_close. */
    if (hasModJson) {
        for (uint32_t i = 0; i < reader.count; ++i)
            if (!reader.entries[i].is_dir && strcmp(reader.entries[i].name, "mod.json") == 0)
                *hasModJson = 1;
    }
    zip_close(&reader);
    return count;
}
