#ifndef QVRL_RUNTIME_AFSOVERLAY_H
#define QVRL_RUNTIME_AFSOVERLAY_H
/* Replacement of entries of the disc's AFS archives without touching the disc:
 * the overlay sits between the game and its disc reader, holds a patched copy
 * of each affected archive's table and the bytes of each replacement, and lays
 * them over every sector read that touches them.
 *
 * The disc is reached only through the two callbacks given at creation, in
 * 2048-byte sectors addressed by a 32-bit LBA. An AFS archive, as read here
 * (little-endian): "AFS" and a zero byte, the entry count n, then per entry its
 * offset from the archive's start and its size in bytes, then the name table's
 * offset and size (carried along, not interpreted): 8n + 16 bytes in all.
 *
 * A replacement must fit in the room its entry occupies on the disc: from the
 * entry's offset to the next greater offset of any entry or of a non-empty name
 * table, or to the archive's end, in whole sectors. The game then reads the table with the replacement's
 * size at the entry's unchanged offset, and the replacement's bytes there,
 * padded with zeros to whole sectors.
 *
 * No locks: one thread at a time per overlay. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AFS_SECTOR_SIZE 2048u
#define AFS_MAX_ARCHIVES 16u
/* One table extent per archive, one per replacement, one more each time an
 * entry is replaced again; extents are never reused. */
#define AFS_MAX_EXTENTS 1040u
#define AFS_MAX_ENTRIES 1000000u
/* Paths are held whole: 255 bytes at most. */
#define AFS_PATH_MAX 256u
/* AfsExtent.entry of the extent holding an archive's table. */
#define AFS_TABLE_EXTENT 0xFFFFFFFFu

/* Non-zero when the file exists on the disc; fills its first sector and its
 * size in bytes. `path` is as the disc's look-up expects it ("/DIR/NAME.AFS"). */
typedef int (*AfsFindFn)(void* user, const char* path, uint32_t* lba, uint32_t* size);
/* Non-zero when `count` sectors from `lba` were read into the buffer, which
 * holds count * AFS_SECTOR_SIZE bytes. */
typedef int (*AfsReadFn)(void* user, uint32_t lba, uint32_t count, void* buffer);

typedef struct AfsExtent {
    uint32_t lba;     /* first sector */
    uint32_t sectors; /* 0 once dropped: it overlaps nothing any more */
    uint8_t* data;    /* sectors * AFS_SECTOR_SIZE bytes, null once dropped */
    uint32_t archive; /* index in AfsOverlay.archives */
    uint32_t entry;   /* the replaced entry, or AFS_TABLE_EXTENT */
} AfsExtent;

typedef struct AfsArchive {
    char path[AFS_PATH_MAX]; /* as first given, NUL-terminated */
    uint32_t lba;            /* first sector */
    uint32_t size;           /* bytes */
    uint32_t entry_count;    /* 1 to AFS_MAX_ENTRIES */
    uint32_t table;          /* index in AfsOverlay.extents of the held table */
} AfsArchive;

typedef struct AfsOverlay {
    void* user;        /* handed to both callbacks */
    AfsFindFn find;
    AfsReadFn read;
    int option;        /* the caller's value, kept and never read here */
    AfsArchive archives[AFS_MAX_ARCHIVES];
    uint32_t archive_count;
    AfsExtent extents[AFS_MAX_EXTENTS]; /* in the order added; later ones win */
    uint32_t extent_count;              /* ever added, dropped ones included */
    uint64_t read_count;                /* reads that had at least one extent laid over */
    uint32_t replaced_count;            /* replaced entries currently active */
} AfsOverlay;

/* A zeroed overlay on the heap holding the four values, or null when it cannot
 * be allocated. Both callbacks must be given. */
AfsOverlay* afs_overlay_create(void* user, AfsFindFn find, AfsReadFn read, int option);

/* Frees every extent's buffer, then the overlay. Null is allowed. */
void afs_overlay_destroy(AfsOverlay* overlay);

/* Replaces entry `entry` of the archive at `path` with `size` bytes of `data`,
 * which are copied (data may be null when size is 0). Paths name the same held
 * archive when they are equal with ASCII letters folded, or when the look-up
 * finds them at the same first sector. Replacing an entry again drops its
 * earlier replacement.
 *
 * Returns 1, or 0 with an English message in msg (cut to msg_size; msg may be
 * null). A refusal leaves the overlay as it was, except that an archive whose
 * table was read stays held. The messages, %s being the path:
 *   "%s: path too long"                 the path has 256 bytes or more
 *   "too many archives"                 16 archives are held and this is another
 *   "%s: not on the disc"               the find callback does not know it
 *   "%s: not an AFS archive"            under 16 bytes, first sector unreadable,
 *                                       or no "AFS\0" signature
 *   "%s: bad entry count"               n is 0, above 1,000,000, or the table is
 *                                       larger than the archive
 *   "%s: table unreadable"              the table's sectors cannot be read
 *   "%s: entry %u past the %u entries"  entry >= n
 *   "%s entry %u: inside the archive's table"
 *                                       the entry's offset lies below the table's
 *                                       end rounded up to whole sectors
 *   "%s entry %u: %u bytes, the original's room is %llu bytes (a larger file is
 *   not supported)"                     the offset is not a multiple of 2048, lies
 *                                       at or past the archive's end, or the room
 *                                       (rounded down to whole sectors, 0 when
 *                                       there is none) is smaller than the
 *                                       replacement rounded up to whole sectors
 *                                       (an empty one takes one sector)
 *   "out of memory"                     1040 extents are used or an allocation
 *                                       fails */
int afs_overlay_replace(AfsOverlay* overlay, const char* path, uint32_t entry, const void* data, uint32_t size,
                        char* msg, size_t msg_size);

/* The find callback's answer, passed through unchanged. */
int afs_overlay_find(AfsOverlay* overlay, const char* path, uint32_t* lba, uint32_t* size);

/* Reads `count` sectors from `lba` with the read callback, then copies over
 * them the sectors of every extent they overlap, in the order the extents were
 * added. 1 when read; 0, with nothing laid over, when the callback failed. */
int afs_overlay_read(AfsOverlay* overlay, uint32_t lba, uint32_t count, void* buffer);

/* Reads in which at least one extent was laid over; 0 for null. */
uint64_t afs_overlay_read_count(const AfsOverlay* overlay);

/* Entries currently replaced; 0 for null. */
uint32_t afs_overlay_replaced_count(const AfsOverlay* overlay);

#ifdef __cplusplus
}
#endif

#endif
