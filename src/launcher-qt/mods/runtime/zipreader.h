#ifndef QVRL_RUNTIME_ZIPREADER_H
#define QVRL_RUNTIME_ZIPREADER_H
/* Read-only access to a single-disk ZIP archive held in memory or named by a
 * UTF-8 path: ZIP64 records, stored and deflated entries, every extraction
 * checked against its CRC-32. Sizes and offsets come from the central
 * directory; a local header only says where an entry's data begins. */

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZIP_NAME_MAX 256
/* Bit set in ZipEntry.method when the entry is encrypted. */
#define ZIP_METHOD_ENCRYPTED 0x10000u
/* Size field value of an entry whose real size does not fit in 32 bits. */
#define ZIP_SIZE_UNKNOWN 0xFFFFFFFFu

typedef struct ZipEntry {
    char name[ZIP_NAME_MAX];  /* exactly as stored, 1 to 255 bytes, NUL-terminated */
    uint32_t method;          /* stored method in bits 0-15, ZIP_METHOD_ENCRYPTED */
    uint32_t crc32;
    uint32_t compressed_size; /* ZIP_SIZE_UNKNOWN when it does not fit */
    uint32_t size;            /* ZIP_SIZE_UNKNOWN when it does not fit */
    uint64_t local_offset;
    uint32_t is_dir;          /* 1 when the name ends with "/" */
} ZipEntry;

typedef struct ZipReader {
    const uint8_t* data; /* the caller's bytes for a memory reader, else null */
    char* path;          /* heap copy of the path for a file reader, else null */
    uint64_t size;
    ZipEntry* entries;   /* kept entries in central-directory order */
    uint32_t count;
} ZipReader;

/* Bytes the directory reader works on: memory when data is set, else file. */
typedef struct ZipSource {
    const uint8_t* data;
    FILE* file;
    uint64_t size;
} ZipSource;

/* 1 and a filled reader, or 0 and an all-zero reader. The bytes are not
 * copied: they must stay valid until zip_close. Both opens refuse an archive
 * whose entries share local data: sorted by local offset, each readable
 * entry's local header and compressed data end before the next one begins
 * (as in every archive zip tools write); an entry whose local header or data
 * cannot be read does not count, its extraction fails anyway. */
int zip_open_memory(ZipReader* reader, const uint8_t* data, uint64_t size);

/* 1 and a filled reader, or 0 and an all-zero reader, as zip_open_memory.
 * The file is closed again before the call returns and reopened for each
 * extraction. */
int zip_open_file(ZipReader* reader, const char* utf8_path);

/* Frees what the reader holds and zeroes it; safe on an all-zero reader. */
void zip_close(ZipReader* reader);

/* The entry's uncompressed bytes in a malloc'ed buffer of at least one byte,
 * released by the caller with free; null when the entry cannot be produced
 * within max_size bytes or fails any check. */
void* zip_extract(const ZipReader* reader, uint32_t index, uint64_t max_size);

/* 1 when exactly count bytes at offset were copied into dst, else 0. */
int zip_read_at(const ZipSource* source, uint64_t offset, void* dst, uint64_t count);

/* The file opened for binary reading, or null; regular files only (a FIFO
 * or a device is refused at once instead of blocking the reader). */
FILE* fopen_utf8(const char* utf8_path);

/* The whole file at utf8_path (a regular file, see fopen_utf8) in a malloc'ed
 * buffer of at least one byte, released with free, with *size set when size
 * is not null; null when it cannot be opened, is larger than max_size or
 * cannot be read whole. */
void* fread_all_utf8(const char* utf8_path, uint64_t max_size, uint64_t* size);

/* 1 when name is a relative entry path that stays inside its folder. */
int zip_path_is_safe(const char* name);

/* Reads the central directory into reader->entries and reader->count, and
 * checks that no two entries share local data. */
int zip_read_directory(ZipReader* reader, const ZipSource* source);

#ifdef __cplusplus
}
#endif

#endif
