/* The mods' disc-file replacements at a game start, as the game runner lays
 * them: an AFS overlay over the disc image, fed with every "files" item of the
 * enabled mods from the lowest priority up, so that where two mods replace one
 * entry the higher one's file is what the game reads. The stand-in's game does
 * not read the disc, so each replaced archive is read whole through the
 * overlay once and its CRC-32 printed, which is what a test can compare. */
#include "discmods.h"

#include "disc.h"
#include "standin.h"
#include "mods/runtime/afsoverlay.h"
#include "mods/runtime/inflate.h"

#include <stdlib.h>

/* Far above any room an entry of a disc archive can have. */
#define MAX_REPLACEMENT (512ull * 1024ull * 1024ull)
#define READ_SECTORS 256u

static int find_on_disc(void *user, const char *path, uint32_t *lba, uint32_t *size)
{
    return disc_find_file(user, path, lba, size);
}

static int read_from_disc(void *user, uint32_t lba, uint32_t count, void *buffer)
{
    return disc_read_sectors(user, lba, count, buffer);
}

static uint32_t replacement_count(const ModRecord *mods, uint32_t count)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i)
        n += mods[i].file_count;
    return n;
}

static void replace_files(AfsOverlay *overlay, const ModRecord *mod)
{
    for (uint32_t i = 0; i < mod->file_count; ++i) {
        const ModFileReplacement *f = &mod->files[i];
        uint64_t size = 0;
        uint8_t *data = mod_read_file(mod, f->file, MAX_REPLACEMENT, &size);
        if (!data) {
            standin_say("mod %s: %s entry %u: %s cannot be read", mod->id, f->archive, f->entry, f->file);
            continue;
        }
        char msg[512];
        if (afs_overlay_replace(overlay, f->archive, f->entry, data, (uint32_t)size, msg, sizeof msg))
            standin_say("mod %s: %s entry %u replaced by %s (%llu bytes)", mod->id, f->archive, f->entry, f->file,
                        (unsigned long long)size);
        else
            standin_say("mod %s: %s entry %u refused: %s", mod->id, f->archive, f->entry, msg);
        free(data);
    }
}

static int archive_has_replacement(const AfsOverlay *overlay, uint32_t archive)
{
    for (uint32_t i = 0; i < overlay->extent_count; ++i) {
        const AfsExtent *e = &overlay->extents[i];
        if (e->sectors && e->archive == archive && e->entry != AFS_TABLE_EXTENT)
            return 1;
    }
    return 0;
}

/* The whole archive as the game would read it; 0 after a message. */
static int print_archive_crc(AfsOverlay *overlay, const AfsArchive *a)
{
    uint8_t *buffer = malloc((size_t)READ_SECTORS * AFS_SECTOR_SIZE);
    if (!buffer) {
        standin_error("out of memory");
        return 0;
    }
    uint32_t crc = 0;
    uint32_t left = a->size;
    for (uint32_t lba = a->lba; left > 0; lba += READ_SECTORS) {
        const uint32_t sectors = (uint32_t)(((uint64_t)left + AFS_SECTOR_SIZE - 1) / AFS_SECTOR_SIZE);
        const uint32_t count = sectors < READ_SECTORS ? sectors : READ_SECTORS;
        if (!afs_overlay_read(overlay, lba, count, buffer)) {
            standin_error("disc archive %s cannot be read", a->path);
            free(buffer);
            return 0;
        }
        const uint32_t bytes = left < count * AFS_SECTOR_SIZE ? left : count * AFS_SECTOR_SIZE;
        crc = crc32_update(crc, buffer, bytes);
        left -= bytes;
    }
    free(buffer);
    standin_say("disc archive %s: %u bytes, CRC-32 %08x", a->path, a->size, crc);
    return 1;
}

int discmods_apply(const char *iso_path, const ModRecord *mods, uint32_t count)
{
    if (replacement_count(mods, count) == 0)
        return 1;
    Disc disc;
    char err[512];
    if (!disc_open(&disc, iso_path, err, sizeof err)) {
        standin_error("%s", err);
        return 0;
    }
    AfsOverlay *overlay = afs_overlay_create(&disc, find_on_disc, read_from_disc, 0);
    if (!overlay) {
        standin_error("out of memory");
        disc_close(&disc);
        return 0;
    }
    for (uint32_t i = count; i-- > 0;)
        replace_files(overlay, &mods[i]);
    int ok = 1;
    for (uint32_t a = 0; a < overlay->archive_count && ok; ++a) {
        if (archive_has_replacement(overlay, a))
            ok = print_archive_crc(overlay, &overlay->archives[a]);
    }
    standin_say("disc files replaced: %u", afs_overlay_replaced_count(overlay));
    afs_overlay_destroy(overlay);
    disc_close(&disc);
    return ok;
}
