#include "afsoverlay.h"

#include "mods/runtime/byteorder.h"
#include "mods/runtime/message.h"

#include <stdlib.h>
#include <string.h>

static uint64_t sectors_for(uint64_t bytes)
{
    return (bytes + AFS_SECTOR_SIZE - 1) / AFS_SECTOR_SIZE;
}

static int fold(int c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

/* Equal with ASCII letters folded and every other byte exact: the disc's
 * look-up ignores case, and bytes beyond ASCII are not letters to it. */
static int same_path(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        if (fold((unsigned char)*a) != fold((unsigned char)*b))
            return 0;
        if (!*a)
            return 1;
    }
}

AfsOverlay* afs_overlay_create(void* user, AfsFindFn find, AfsReadFn read, int option)
{
    AfsOverlay* o = calloc(1, sizeof *o);
    if (!o)
        return NULL;
    o->user = user;
    o->find = find;
    o->read = read;
    o->option = option;
    return o;
}

void afs_overlay_destroy(AfsOverlay* overlay)
{
    if (!overlay)
        return;
    for (uint32_t i = 0; i < overlay->extent_count; ++i)
        free(overlay->extents[i].data);
    free(overlay);
}

/* Holds the archive at path: reads and checks its header, then its table into
 * a new extent. The index in archives, or -1 after a message. */
static int hold_archive(AfsOverlay* o, const char* path, char* msg, size_t msg_size)
{
    uint32_t lba = 0, size = 0;
    if (!o->find(o->user, path, &lba, &size)) {
        put_message(msg, msg_size, "%s: not on the disc", path);
        return -1;
    }
    uint8_t first[AFS_SECTOR_SIZE];
    if (size < 16 || !o->read(o->user, lba, 1, first) || memcmp(first, "AFS\0", 4) != 0) {
        put_message(msg, msg_size, "%s: not an AFS archive", path);
        return -1;
    }
    /* Another spelling of a held archive ("//", ";1", no leading "/") is that
     * archive: a second copy of its table, read from the disc, would be laid
     * over the first and hide the sizes already replaced. */
    for (uint32_t i = 0; i < o->archive_count; ++i) {
        if (o->archives[i].lba == lba && o->archives[i].size == size)
            return (int)i;
    }
    /* Only a new archive counts against the limit: a sixteenth held one
     * must still be found under another spelling. */
    if (o->archive_count == AFS_MAX_ARCHIVES) {
        put_message(msg, msg_size, "too many archives");
        return -1;
    }
    const uint32_t n = load_le32(first + 4);
    const uint64_t table_bytes = 8 * (uint64_t)n + 16;
    if (n == 0 || n > AFS_MAX_ENTRIES || table_bytes > size) {
        put_message(msg, msg_size, "%s: bad entry count", path);
        return -1;
    }
    if (o->extent_count == AFS_MAX_EXTENTS) {
        put_message(msg, msg_size, "out of memory");
        return -1;
    }
    const uint32_t sectors = (uint32_t)sectors_for(table_bytes);
    uint8_t* table = calloc(sectors, AFS_SECTOR_SIZE);
    if (!table) {
        put_message(msg, msg_size, "out of memory");
        return -1;
    }
    if (!o->read(o->user, lba, sectors, table)) {
        free(table);
        put_message(msg, msg_size, "%s: table unreadable", path);
        return -1;
    }
    const uint32_t index = o->archive_count++;
    const uint32_t extent = o->extent_count++;
    o->extents[extent] = (AfsExtent){lba, sectors, table, index, AFS_TABLE_EXTENT};
    AfsArchive* a = &o->archives[index];
    memcpy(a->path, path, strlen(path) + 1);
    a->lba = lba;
    a->size = size;
    a->entry_count = n;
    a->table = extent;
    return (int)index;
}

int afs_overlay_replace(AfsOverlay* overlay, const char* path, uint32_t entry, const void* data, uint32_t size,
                        char* msg, size_t msg_size)
{
    /* Cutting would let two long paths name one held archive. */
    if (strlen(path) >= AFS_PATH_MAX) {
        put_message(msg, msg_size, "%s: path too long", path);
        return 0;
    }
    int index = -1;
    for (uint32_t i = 0; i < overlay->archive_count && index < 0; ++i) {
        if (same_path(overlay->archives[i].path, path))
            index = (int)i;
    }
    if (index < 0 && (index = hold_archive(overlay, path, msg, msg_size)) < 0)
        return 0;
    const AfsArchive* a = &overlay->archives[index];
    uint8_t* table = overlay->extents[a->table].data;
    const uint32_t n = a->entry_count;
    if (entry >= n) {
        put_message(msg, msg_size, "%s: entry %u past the %u entries", path, entry, n);
        return 0;
    }

    const uint32_t offset = load_le32(table + 8 + 8 * (uint64_t)entry);
    /* The table extent is laid over whole sectors; a replacement there would
     * come later and win, and the game would read a broken table. */
    if ((uint64_t)offset < (uint64_t)overlay->extents[a->table].sectors * AFS_SECTOR_SIZE) {
        put_message(msg, msg_size, "%s entry %u: inside the archive's table", path, entry);
        return 0;
    }
    uint32_t end = a->size;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t other = load_le32(table + 8 + 8 * (uint64_t)i);
        if (other > offset && other < end)
            end = other;
    }
    /* The name records follow the last entry's data; its replacement must not
     * run over them. */
    const uint32_t names = load_le32(table + 8 + 8 * (uint64_t)n);
    if (load_le32(table + 12 + 8 * (uint64_t)n) != 0 && names > offset && names < end)
        end = names;
    uint64_t needed = sectors_for(size);
    if (needed == 0)
        needed = 1;
    const uint64_t room = end > offset ? (uint64_t)(end - offset) : 0;
    if (offset % AFS_SECTOR_SIZE != 0 || offset >= a->size || room < needed * AFS_SECTOR_SIZE) {
        put_message(msg, msg_size, "%s entry %u: %u bytes, the original's room is %llu bytes (a larger file is not supported)",
            path, entry, size, (unsigned long long)(room / AFS_SECTOR_SIZE * AFS_SECTOR_SIZE));
        return 0;
    }
    const uint32_t lba = a->lba + offset / AFS_SECTOR_SIZE;

    /* Everything that can fail comes before the earlier replacement is dropped,
     * so that a refusal leaves the overlay as it was. */
    if (overlay->extent_count == AFS_MAX_EXTENTS) {
        put_message(msg, msg_size, "out of memory");
        return 0;
    }
    uint8_t* bytes = calloc((size_t)needed, AFS_SECTOR_SIZE);
    if (!bytes) {
        put_message(msg, msg_size, "out of memory");
        return 0;
    }
    if (size)
        memcpy(bytes, data, size);

    for (uint32_t i = 0; i < overlay->extent_count; ++i) {
        AfsExtent* e = &overlay->extents[i];
        if (e->sectors && e->archive == (uint32_t)index && e->entry == entry) {
            free(e->data);
            e->data = NULL;
            e->sectors = 0;
            overlay->replaced_count--;
            break;
        }
    }
    overlay->extents[overlay->extent_count++] = (AfsExtent){lba, (uint32_t)needed, bytes, (uint32_t)index, entry};
    store_le32(table + 12 + 8 * (uint64_t)entry, size);
    overlay->replaced_count++;
    return 1;
}

int afs_overlay_find(AfsOverlay* overlay, const char* path, uint32_t* lba, uint32_t* size)
{
    return overlay->find(overlay->user, path, lba, size);
}

int afs_overlay_read(AfsOverlay* overlay, uint32_t lba, uint32_t count, void* buffer)
{
    if (!overlay->read(overlay->user, lba, count, buffer))
        return 0;
    const uint64_t first = lba, last = (uint64_t)lba + count;
    int laid = 0;
    for (uint32_t i = 0; i < overlay->extent_count; ++i) {
        const AfsExtent* e = &overlay->extents[i];
        const uint64_t from = e->lba > first ? e->lba : first;
        const uint64_t e_end = (uint64_t)e->lba + e->sectors;
        const uint64_t to = e_end < last ? e_end : last;
        if (from >= to)
            continue;
        memcpy((uint8_t*)buffer + (from - first) * AFS_SECTOR_SIZE, e->data + (from - e->lba) * AFS_SECTOR_SIZE,
               (size_t)(to - from) * AFS_SECTOR_SIZE);
        laid = 1;
    }
    if (laid)
        overlay->read_count++;
    return 1;
}

uint64_t afs_overlay_read_count(const AfsOverlay* overlay)
{
    return overlay ? overlay->read_count : 0;
}

uint32_t afs_overlay_replaced_count(const AfsOverlay* overlay)
{
    return overlay ? overlay->replaced_count : 0;
}
