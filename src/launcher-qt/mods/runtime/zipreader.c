/* Reads ZIP archives from memory or from a file and extracts single entries into heap buffers.
   Opening finds the end record, follows it to the central directory, with ZIP64 values where
   marked, and turns the records into an array of entries. Extraction goes from an entry to its
   local header and data, then checks size and CRC. Both paths read through zip_read_at, which
   hides whether the source is memory or a file. A reader must be opened before extraction and
   closed afterwards; for a file it keeps only the path and opens the file anew for each
   extraction. Entry names are kept as stored, and zip_path_is_safe is a separate call for whoever
   uses them as paths. */
#define _FILE_OFFSET_BITS 64
#define _POSIX_C_SOURCE 200809L

#include "mods/runtime/zipreader.h"

#include "mods/runtime/byteorder.h"
#include "mods/runtime/inflate.h"

#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* Signatures as little-endian words: 0x04034b50 is stored as the bytes 50 4B 03 04, which begin
   with "PK". */
#define SIG_LOCAL 0x04034b50u
#define SIG_CENTRAL 0x02014b50u
#define SIG_END 0x06054b50u
#define SIG_ZIP64_END 0x06064b50u
#define SIG_ZIP64_LOCATOR 0x07064b50u

/* These sizes cover only the fixed part of each record; names, extra fields and comments follow
   it. */
#define END_RECORD_SIZE 22u
#define MAX_COMMENT 65535u
#define CENTRAL_RECORD_SIZE 46u
#define LOCAL_HEADER_SIZE 30u
#define ZIP64_LOCATOR_SIZE 20u
#define ZIP64_END_SIZE 56u
/* Caps on what an archive may claim: 16,777,216 entries in a ZIP64 count, and 1 GiB of central
   directory. */
#define MAX_ZIP64_ENTRIES 0x1000000u
#define MAX_DIRECTORY_SIZE 0x40000000u
/* Longest path accepted, in UTF-16 units with the terminator, as on the
 * platforms whose file API takes wide paths. */
#define MAX_PATH_UNITS 4096u

/* Narrows a size to 32 bits. Anything that does not fit, 0xFFFFFFFF included, becomes
   ZIP_SIZE_UNKNOWN, which zip_extract refuses. */
static uint32_t clamp_size(uint64_t v)
{
    return v > 0xFFFFFFFEull ? ZIP_SIZE_UNKNOWN : (uint32_t)v;
}

/* The platform's 64-bit seek from the start of the file. */
static int seek_to(FILE* f, uint64_t offset)
{
    /* A larger offset would turn negative in the signed off_t. */
    if (offset > (uint64_t)INT64_MAX)
        return 0;
    return fseeko(f, (off_t)offset, SEEK_SET) == 0;
}

FILE* fopen_utf8(const char* utf8_path)
{
    if (!utf8_path || !*utf8_path)
        return NULL;
    /* Count the UTF-16 units the path needs: one per sequence, two for a
     * four-byte sequence, then the terminator. */
    uint64_t units = 1;
    for (const unsigned char* p = (const unsigned char*)utf8_path; *p; ++p) {
        /* Bytes of the form 10xxxxxx continue a sequence whose first byte was already counted. */
        if ((*p & 0xC0u) == 0x80u)
            continue;
        /* A lead byte from 0xF0 up starts a four-byte sequence, which takes a surrogate pair in
           UTF-16. With the terminator counted from the start, 4095 units still pass. */
        units += (*p >= 0xF0u) ? 2u : 1u;
        if (units > MAX_PATH_UNITS)
            return NULL;
    }
    /* Regular files only: opening a FIFO for reading would wait for a
     * writer, so the file is opened without waiting and checked first. */
    const int fd = open(utf8_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    /* The type is checked on the open descriptor, not on the path, so the file checked is the one
       that will be read. Clearing O_NONBLOCK afterwards restores ordinary blocking reads. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return NULL;
    }
    FILE* f = fdopen(fd, "rb");
    /* On success the stream owns the descriptor and fclose closes it; on failure it is still ours
       to close. */
    if (!f)
        close(fd);
    return f;
}

/* Loads a whole file into a buffer the caller frees. An empty file gives a non-null buffer and
   size 0, so null always means failure, and size is written only on success. */
void* fread_all_utf8(const char* utf8_path, uint64_t max_size, uint64_t* size)
{
    FILE* f = fopen_utf8(utf8_path);
    if (!f)
        return NULL;
    void* data = NULL;
    off_t end = -1;
    if (fseeko(f, 0, SEEK_END) == 0)
        end = ftello(f);
    /* A file of exactly max_size bytes is accepted. The comparison with SIZE_MAX keeps the cast
       below from cutting the length. */
    if (end >= 0 && (uint64_t)end <= max_size && (uint64_t)end < (uint64_t)SIZE_MAX && fseeko(f, 0, SEEK_SET) == 0) {
        data = malloc(end > 0 ? (size_t)end : 1u);
        if (data && fread(data, 1, (size_t)end, f) != (size_t)end) {
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    if (data && size)
        *size = (uint64_t)end;
    return data;
}

/* Copies count bytes at offset, all or nothing as far as the result tells: a short read returns 0,
   though dst may then be partly written. File sources have their stream position moved. */
int zip_read_at(const ZipSource* source, uint64_t offset, void* dst, uint64_t count)
{
    /* Subtracting from the size instead of adding offset and count avoids wrap-around with huge
       values. */
    if (!source || offset > source->size || count > source->size - offset)
        return 0;
    if (count == 0)
        return 1;
    if (source->data) {
        memcpy(dst, source->data + offset, (size_t)count);
        return 1;
    }
    if (!source->file || !seek_to(source->file, offset))
        return 0;
    return fread(dst, 1, (size_t)count, source->file) == count;
}

/* Finds the end of central directory record: the signature nearest the end
 * whose comment reaches exactly to the end of the archive. Copies the record
 * into record and its offset into position. */
static int find_end_record(const ZipSource* source, uint8_t* record, uint64_t* position)
{
    /* The record is 22 bytes and its comment at most 65535, so the last 65557 bytes are enough to
       search. */
    const uint64_t span = source->size < END_RECORD_SIZE + MAX_COMMENT ? source->size : END_RECORD_SIZE + MAX_COMMENT;
    const uint64_t start = source->size - span;
    uint8_t* window = malloc((size_t)span);
    if (!window)
        return 0;
    int found = 0;
    if (zip_read_at(source, start, window, span)) {
        /* Walks down from the last place a record fits to 0. The caller has made sure that the
           archive holds at least 22 bytes; with less, the unsigned subtraction would wrap. */
        for (uint64_t i = span - END_RECORD_SIZE + 1; i-- > 0;) {
            const uint8_t* rec = window + i;
            /* The length test rejects a signature that merely occurs inside a comment. In a
               100-byte archive, a match at 78 needs comment length 0, and one at 70 needs 8. */
            if (load_le32(rec) == SIG_END && load_le16(rec + 20) == span - i - END_RECORD_SIZE) {
                memcpy(record, rec, END_RECORD_SIZE);
                *position = start + i;
                found = 1;
                break;
            }
        }
    }
    free(window);
    return found;
}

/* Reads the ZIP64 locator and end record that precede the end record at
 * endPosition, and replaces the directory's count, size, offset and bound. */
static int read_zip64_end(const ZipSource* source, uint64_t endPosition, uint64_t* total, uint64_t* dirSize,
                          uint64_t* dirOffset, uint64_t* bound)
{
    uint8_t locator[ZIP64_LOCATOR_SIZE];
    uint8_t record[ZIP64_END_SIZE];
    if (endPosition < ZIP64_LOCATOR_SIZE)
        return 0;
    /* The locator has a fixed size and sits directly before the end record, so its place is
       computed and not searched for. */
    const uint64_t locatorPosition = endPosition - ZIP64_LOCATOR_SIZE;
    if (!zip_read_at(source, locatorPosition, locator, sizeof locator))
        return 0;
    /* The field at 4 is the disk holding the ZIP64 record; only single-disk archives are read. */
    if (load_le32(locator) != SIG_ZIP64_LOCATOR || load_le32(locator + 4) != 0)
        return 0;
    const uint64_t recordPosition = load_le64(locator + 8);
    if (recordPosition > locatorPosition)
        return 0;
    if (!zip_read_at(source, recordPosition, record, sizeof record))
        return 0;
    if (load_le32(record) != SIG_ZIP64_END || load_le32(record + 16) != 0 || load_le32(record + 20) != 0)
        return 0;
    *total = load_le64(record + 32);
    /* The outputs are overwritten one by one, so after a failure they may be partly changed and
       the caller must give up. */
    if (*total > MAX_ZIP64_ENTRIES)
        return 0;
    *dirSize = load_le64(record + 40);
    *dirOffset = load_le64(record + 48);
    *bound = recordPosition;
    return 1;
}

/* Fills the 64-bit values still marked 0xFFFFFFFF from the ZIP64 extended
 * information field, in the order the format gives them. */
static void read_zip64_extra(const uint8_t* extra, uint32_t length, uint64_t* size, uint64_t* compressed,
                             uint64_t* offset)
{
    uint32_t p = 0;
    while (p + 4u <= length) {
        const uint32_t id = load_le16(extra + p);
        const uint32_t dataSize = load_le16(extra + p + 2);
        /* A field that claims more than is left ends the walk and leaves the marked values as they
           are. */
        if (p + 4u + dataSize > length)
            return;
        if (id == 0x0001u) {
            uint32_t q = p + 4u;
            const uint32_t end = q + dataSize;
            uint64_t* wanted[3] = {size, compressed, offset};
            for (int i = 0; i < 3; ++i) {
                /* Only marked values have a place in the field. If size is ordinary but the
                   compressed size and offset are marked, the first 8 bytes are the compressed size
                   and the next 8 the offset. */
                if (*wanted[i] != 0xFFFFFFFFull)
                    continue;
                /* When the field is too short the mark stays, and clamp_size later turns a marked
                   size into ZIP_SIZE_UNKNOWN. */
                if (q + 8u <= end) {
                    *wanted[i] = load_le64(extra + q);
                    q += 8u;
                }
            }
            return;
        }
        p += 4u + dataSize;
    }
}

/* Where an entry's local header and data lie: [start, end). */
typedef struct LocalSpan {
    uint64_t start;
    /* Carries the compressed size on entry to local_data_disjoint, which replaces it with the real
       end offset. */
    uint64_t end;
} LocalSpan;

static int by_start(const void* a, const void* b)
{
    const uint64_t x = ((const LocalSpan*)a)->start;
    const uint64_t y = ((const LocalSpan*)b)->start;
    /* Compares instead of subtracting, because a 64-bit difference does not fit the int result. */
    return x < y ? -1 : x > y;
}

/* 1 when no two entries share local data. spans holds each kept entry's local
 * offset and compressed size (64-bit, before clamping); only the entries an
 * extraction could read count: a local header that cannot be read or does not
 * carry its signature, and data that would run past the archive, already make
 * that entry fail on its own. Records aimed at the same data would otherwise
 * make every consumer inflate it once per record. */
static int local_data_disjoint(const ZipSource* source, LocalSpan* spans, uint32_t count)
{
    /* Kept spans are packed to the front of the same array. used never passes i, and each span is
       read before its slot can be overwritten. */
    uint32_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t local[LOCAL_HEADER_SIZE];
        const uint64_t start = spans[i].start;
        const uint64_t compressed = spans[i].end;
        if (!zip_read_at(source, start, local, sizeof local) || load_le32(local) != SIG_LOCAL)
            continue;
        /* The name and extra lengths come from the local header, since they may differ from those
           in the central record. A header at 0 with a 5-byte name and 10 bytes of data ends at 45. */
        const uint64_t dataStart = start + LOCAL_HEADER_SIZE + load_le16(local + 26) + load_le16(local + 28);
        if (dataStart > source->size || compressed > source->size - dataStart)
            continue;
        spans[used].start = start;
        spans[used].end = dataStart + compressed;
        ++used;
    }
    if (used > 1)
        qsort(spans, used, sizeof *spans, by_start);
    for (uint32_t i = 1; i < used; ++i) {
        /* Once sorted, comparing neighbours is enough. Spans that touch are fine, as with an end
           of 45 and a start of 45. Two records with the same start fail, because each span is at
           least 30 bytes long. */
        if (spans[i - 1].end > spans[i].start)
            return 0;
    }
    return 1;
}

/* Fills only entries and count, and only on success; on failure the reader is left as it was. An
   array already held is not freed, so the reader should come in cleared, as both open functions
   do. */
int zip_read_directory(ZipReader* reader, const ZipSource* source)
{
    if (!reader || !source || source->size < END_RECORD_SIZE)
        return 0;

    uint8_t end[END_RECORD_SIZE];
    uint64_t endPosition = 0;
    if (!find_end_record(source, end, &endPosition))
        return 0;

    /* Refuses archives split over several disks. */
    if (load_le16(end + 4) != 0 || load_le16(end + 6) != 0)
        return 0;
    uint64_t total = load_le16(end + 10);
    uint64_t dirSize = load_le32(end + 12);
    uint64_t dirOffset = load_le32(end + 16);
    uint64_t bound = endPosition;
    /* One value at its maximum is enough to mean that the real ones are in the ZIP64 record, which
       must then exist. bound moves back to that record, since the directory has to end before it. */
    if (total == 0xFFFFu || dirSize == 0xFFFFFFFFull || dirOffset == 0xFFFFFFFFull) {
        if (!read_zip64_end(source, endPosition, &total, &dirSize, &dirOffset, &bound))
            return 0;
    }
    /* The offset is tested before it is subtracted, so the last comparison cannot wrap. */
    if (dirSize > MAX_DIRECTORY_SIZE || dirOffset > bound || dirSize > bound - dirOffset)
        return 0;
    /* Every central record takes at least 46 bytes: a count the directory
     * cannot hold is refused before anything is allocated for it. */
    if (total > dirSize / CENTRAL_RECORD_SIZE)
        return 0;

    uint8_t* owned = NULL;
    const uint8_t* dir;
    /* With memory the directory is read in place and owned stays null, which free accepts. */
    if (source->data) {
        dir = source->data + dirOffset;
    } else {
        owned = malloc(dirSize ? (size_t)dirSize : 1u);
        if (!owned)
            return 0;
        if (!zip_read_at(source, dirOffset, owned, dirSize)) {
            free(owned);
            return 0;
        }
        dir = owned;
    }

    /* At least one element is allocated, so an empty archive still opens with a non-null array.
       The checks above keep total small enough for the 32-bit count. */
    ZipEntry* entries = calloc(total ? (size_t)total : 1u, sizeof(ZipEntry));
    LocalSpan* spans = calloc(total ? (size_t)total : 1u, sizeof(LocalSpan));
    if (!entries || !spans) {
        free(entries);
        free(spans);
        free(owned);
        return 0;
    }
    uint32_t count = 0;
    uint64_t pos = 0;
    int ok = 1;
    for (uint64_t i = 0; i < total; ++i) {
        /* pos never exceeds dirSize, because a record is stepped over only after it was found to
           fit in what remains. */
        const uint64_t remain = dirSize - pos;
        const uint8_t* rec = dir + pos;
        if (remain < CENTRAL_RECORD_SIZE || load_le32(rec) != SIG_CENTRAL) {
            ok = 0;
            break;
        }
        const uint32_t n = load_le16(rec + 28);
        const uint32_t x = load_le16(rec + 30);
        const uint32_t c = load_le16(rec + 32);
        /* Up to three 65535-byte parts follow the fixed 46 bytes. */
        const uint64_t recordSize = (uint64_t)CENTRAL_RECORD_SIZE + n + x + c;
        if (recordSize > remain) {
            ok = 0;
            break;
        }
        const uint8_t* name = rec + CENTRAL_RECORD_SIZE;
        /* A record whose name is empty, too long or holds a zero byte is skipped without failing
           the archive, so an index counts kept entries and not directory records. A zero byte
           would cut the name short as a C string. */
        if (n > 0 && n < ZIP_NAME_MAX && !memchr(name, 0, n)) {
            ZipEntry* e = &entries[count];
            memcpy(e->name, name, n);
            e->name[n] = '\0';
            const uint32_t flags = load_le16(rec + 8);
            /* Bit 0 of the flags marks encryption. It is folded into method, the field zip_extract
               tests, so the entry is still listed. */
            e->method = load_le16(rec + 10) | ((flags & 1u) ? ZIP_METHOD_ENCRYPTED : 0u);
            e->crc32 = load_le32(rec + 16);
            uint64_t compressed = load_le32(rec + 20);
            uint64_t size = load_le32(rec + 24);
            uint64_t offset = load_le32(rec + 42);
            /* An extra field needs at least 4 bytes for its id and length. */
            if (x >= 4 && (compressed == 0xFFFFFFFFull || size == 0xFFFFFFFFull || offset == 0xFFFFFFFFull))
                read_zip64_extra(name + n, x, &size, &compressed, &offset);
            e->compressed_size = clamp_size(compressed);
            e->size = clamp_size(size);
            e->local_offset = offset;
            e->is_dir = name[n - 1] == '/';
            /* The span keeps the 64-bit compressed size, where the entry has only the clamped one. */
            spans[count].start = offset;
            spans[count].end = compressed;
            ++count;
        }
        pos += recordSize;
    }
    /* The names have been copied into the entries, so the directory bytes are no longer needed. */
    free(owned);
    if (ok)
        ok = local_data_disjoint(source, spans, count);
    free(spans);
    if (!ok) {
        free(entries);
        return 0;
    }
    /* The reader now owns the array, and zip_close frees it. */
    reader->entries = entries;
    reader->count = count;
    return 1;
}

/* Opens an archive held in memory. The bytes are not copied, so they must outlive the reader, and
   zip_close does not free them. */
int zip_open_memory(ZipReader* reader, const uint8_t* data, uint64_t size)
{
    if (!reader)
        return 0;
    /* Clearing first means zip_close finds null pointers whichever step fails. */
    memset(reader, 0, sizeof *reader);
    if (!data)
        return 0;
    reader->data = data;
    reader->size = size;
    const ZipSource source = {data, NULL, size};
    if (!zip_read_directory(reader, &source)) {
        zip_close(reader);
        return 0;
    }
    return 1;
}

int zip_open_file(ZipReader* reader, const char* utf8_path)
{
    if (!reader)
        return 0;
    memset(reader, 0, sizeof *reader);
    FILE* f = fopen_utf8(utf8_path);
    if (!f)
        return 0;
    int64_t size = -1;
    if (fseeko(f, 0, SEEK_END) == 0)
        size = (int64_t)ftello(f);
    /* A failed seek or tell leaves size at -1, which becomes 0 here and is then refused as too
       small. */
    const ZipSource source = {NULL, f, size > 0 ? (uint64_t)size : 0u};
    int ok = source.size >= END_RECORD_SIZE;
    if (ok) {
        /* The path is copied because zip_extract opens the file again long after the caller's
           string may be gone. */
        const size_t length = strlen(utf8_path) + 1;
        reader->path = malloc(length);
        ok = reader->path != NULL;
        if (ok) {
            memcpy(reader->path, utf8_path, length);
            reader->size = source.size;
            ok = zip_read_directory(reader, &source);
        }
    }
    fclose(f);
    if (!ok) {
        zip_close(reader);
        return 0;
    }
    return 1;
}

void zip_close(ZipReader* reader)
{
    if (!reader)
        return;
    free(reader->entries);
    free(reader->path);
    /* With the pointers cleared, a second close does nothing, and zip_extract finds no entries. */
    memset(reader, 0, sizeof *reader);
}

/* Returns the entry's bytes in a buffer the caller frees, or null on failure. An entry of size 0
   gives a non-null buffer. The reader is not changed, and each call on a file archive uses its own
   stream. */
void* zip_extract(const ZipReader* reader, uint32_t index, uint64_t max_size)
{
    if (!reader || index >= reader->count)
        return NULL;
    const ZipEntry* e = &reader->entries[index];
    /* The declared size is checked before anything is allocated. It can be relied on as a limit
       because the output must match it exactly further down. */
    if (e->is_dir || e->size > max_size)
        return NULL;
    /* Method 0 is stored data and 8 is deflate. */
    if (e->method != 0 && e->method != 8)
        return NULL;
    if (e->size == ZIP_SIZE_UNKNOWN || e->compressed_size == ZIP_SIZE_UNKNOWN)
        return NULL;

    ZipSource source = {reader->data, NULL, reader->size};
    if (!reader->data) {
        if (!reader->path)
            return NULL;
        source.file = fopen_utf8(reader->path);
        if (!source.file)
            return NULL;
    }

    uint8_t* staging = NULL;
    uint8_t* out = NULL;
    uint8_t local[LOCAL_HEADER_SIZE];
    int ok = zip_read_at(&source, e->local_offset, local, sizeof local) && load_le32(local) == SIG_LOCAL;
    const uint8_t* compressed = NULL;
    if (ok) {
        const uint64_t dataStart = e->local_offset + LOCAL_HEADER_SIZE + load_le16(local + 26) + load_le16(local + 28);
        /* Compares the data with the size recorded at opening. If the file has shrunk since, the
           read itself comes up short and fails. */
        ok = dataStart <= source.size && e->compressed_size <= source.size - dataStart;
        if (ok && source.data) {
            compressed = source.data + dataStart;
        } else if (ok) {
            staging = malloc(e->compressed_size ? e->compressed_size : 1u);
            ok = staging && zip_read_at(&source, dataStart, staging, e->compressed_size);
            compressed = staging;
        }
    }
    if (ok) {
        out = malloc(e->size ? e->size : 1u);
        ok = out != NULL;
    }
    if (ok && e->method == 8) {
        uint64_t produced = 0;
        /* Output that stops short of the declared size is refused even when the stream ended
           properly. */
        ok = inflate_raw(compressed, e->compressed_size, out, e->size, &produced, NULL) == INFLATE_OK
            && produced == e->size;
    } else if (ok) {
        /* Stored data is copied as it is, so both sizes must agree. */
        ok = e->compressed_size == e->size;
        if (ok && e->size)
            memcpy(out, compressed, e->size);
    }
    /* The CRC covers the uncompressed bytes, so it is checked last, for both methods. */
    if (ok)
        ok = crc32_update(0, out, e->size) == e->crc32;

    free(staging);
    if (source.file)
        fclose(source.file);
    if (!ok) {
        free(out);
        return NULL;
    }
    return out;
}

/* Accepts relative names whose parts are separated by "/". Checks the text only and never looks at
   the file system, so links already on disk are not considered. */
int zip_path_is_safe(const char* name)
{
    if (!name || !*name || name[0] == '/')
        return 0;
    const size_t length = strlen(name);
    size_t start = 0;
    /* Runs up to and including the terminator, so the last part is checked like the others. */
    for (size_t i = 0; i <= length; ++i) {
        const unsigned char ch = (unsigned char)name[i];
        /* Backslash and colon are separators or drive marks on some platforms, so they are refused
           everywhere. */
        if (ch == '\\' || ch == ':' || (ch != 0 && ch < 0x20u) || ch == 0x7Fu)
            return 0;
        if (ch != '/' && ch != 0)
            continue;
        const size_t componentLength = i - start;
        const char* component = name + start;
        if (ch == 0 && componentLength == 0)
            return 1; /* one trailing "/" (a doubled one failed above): a folder name */
        if (componentLength == 0)
            return 0;
        if (componentLength == 1 && component[0] == '.')
            return 0;
        /* Only the exact part ".." is refused: "a/../b" fails when the second "/" is reached,
           while "a/..b" and "..." pass. */
        if (componentLength == 2 && component[0] == '.' && component[1] == '.')
            return 0;
        start = i + 1;
    }
    return 1;
}
