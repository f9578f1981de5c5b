/* Turns a disc image into a parsed boot program in one chain: disc_open works out the sector
   layout, SYSTEM.CNF is looked up and its BOOT2 line yields a path, and the file at that path is
   read into memory and parsed as an ELF. Volume reads after the layout probe go through
   disc_read_sectors, so the code above it counts in 2048-byte blocks whatever the image format. A
   Disc must therefore be opened before any lookup. The segments found point into the loaded ELF
   buffer and live only as long as it does. */
#define _FILE_OFFSET_BITS 64
/* Both macros must stand before the first system header: the one above makes off_t 64 bits wide,
   so large images can be seeked on 32-bit systems too, and this one exposes fseeko and ftello. */
#define _POSIX_C_SOURCE 200809L
#include "disc.h"

#include "mods/runtime/byteorder.h"
#include "mods/runtime/message.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

enum { SECTOR = 2048, RAW_SECTOR = 2352 };
/* File sizes come from directory records on the disc, so these caps bound what a record can make
   the loader allocate. */
#define MAX_CNF_SIZE (64u * 1024u)
#define MAX_ELF_SIZE (256u * 1024u * 1024u)
/* Counts path components with the file itself included, so at most 15 folders can precede the file
   name. */
#define MAX_DEPTH 16

int disc_read_sectors(const Disc *d, uint32_t lba, uint32_t count, void *buffer)
{
    uint8_t *out = buffer;
    /* An empty request succeeds before the range check, whatever lba is. */
    if (count == 0)
        return 1;
    const uint64_t first = (uint64_t)lba * d->sector_size;
    /* The end of the last payload must lie inside the file. For raw mode 2, lba 16 and count 1,
       that is 37632 + 24 + 2048 = 39704; the raw bytes after that payload need not be present. The
       sums are 64-bit, so a large lba cannot wrap past the check. */
    if (first + (uint64_t)count * d->sector_size - d->sector_size + d->payload_offset + SECTOR > d->size)
        return 0;
    if (d->sector_size == SECTOR) {
        /* Plain sectors follow one another: one read does them all. */
        return fseeko(d->f, (off_t)first, SEEK_SET) == 0 &&
               fread(out, 1, (size_t)count * SECTOR, d->f) == (size_t)count * SECTOR;
    }
    /* Raw sectors have header and check bytes between the payloads, so each payload needs its own
       seek. */
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t off = first + (uint64_t)i * d->sector_size + d->payload_offset;
        if (fseeko(d->f, (off_t)off, SEEK_SET) != 0 || fread(out + (size_t)i * SECTOR, 1, SECTOR, d->f) != SECTOR)
            return 0;
    }
    return 1;
}

static const uint8_t kSync[12] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};

static int is_pvd(const uint8_t *s)
{
    return s[0] == 1 && memcmp(s + 1, "CD001", 5) == 0;
}

void disc_close(Disc *d)
{
    if (d->f)
        fclose(d->f);
    d->f = NULL;
}

int disc_open(Disc *d, const char *path, char *err, size_t esz)
{
    /* Zeroing first leaves f NULL if fopen fails, so the caller may still call disc_close. */
    memset(d, 0, sizeof *d);
    d->f = fopen(path, "rb");
    if (!d->f) {
        put_message(err, esz, "cannot open disc image %s", path);
        return 0;
    }
    if (fseeko(d->f, 0, SEEK_END) != 0) {
        put_message(err, esz, "cannot seek in disc image %s", path);
        disc_close(d);
        return 0;
    }
    const off_t end = ftello(d->f);
    /* An unknown length becomes 0, which makes the descriptor read below fail its range check. */
    d->size = end < 0 ? 0 : (uint64_t)end;

    uint8_t head[16] = {0};
    rewind(d->f);
    const size_t got = fread(head, 1, sizeof head, d->f);
    if (got == sizeof head && memcmp(head, kSync, sizeof kSync) == 0) {
        d->sector_size = RAW_SECTOR;
        /* Byte 15 follows 12 sync bytes and a 3-byte address and holds the sector mode. Mode 2
           form 1 adds an 8-byte subheader, so its payload starts at 12 + 4 + 8 = 24 instead of 16.
           The first sector decides for the whole image. */
        d->payload_offset = head[15] == 2 ? 24 : 16;
    } else {
        d->sector_size = SECTOR;
        d->payload_offset = 0;
    }
    /* The volume descriptors start at sector 16. This read already depends on size, sector_size
       and payload_offset, so they must be set before it. */
    if (!disc_read_sectors(d, 16, 1, d->pvd) || !is_pvd(d->pvd)) {
        put_message(err, esz, "not an ISO 9660 image: %s", path);
        disc_close(d);
        return 0;
    }
    return 1;
}

/* Reads the whole extent [lba, lba + size) into a new buffer. */
static uint8_t *read_extent(const Disc *d, uint32_t lba, uint32_t size)
{
    /* malloc(0) may return NULL, which would look like a failure; an empty file gets one byte
       instead. */
    uint8_t *buf = malloc(size ? size : 1);
    if (!buf)
        return NULL;
    /* Whole sectors land here first, so the last one cannot overrun buf. With size 3000 the loop
       copies 2048 bytes, then 952. */
    uint8_t sector[SECTOR];
    for (uint32_t done = 0; done < size; done += SECTOR) {
        if (!disc_read_sectors(d, lba + done / SECTOR, 1, sector)) {
            free(buf);
            return NULL;
        }
        const uint32_t n = size - done < SECTOR ? size - done : SECTOR;
        memcpy(buf + done, sector, n);
    }
    return buf;
}

/* Compares an ISO identifier (without its ";version") with name, ignoring case. */
static int name_matches(const uint8_t *id, unsigned id_len, const char *name, size_t name_len)
{
    /* For "README.;1" n stops at 7, the trailing dot brings it down to 6, and the name "README"
       matches. */
    unsigned n = 0;
    while (n < id_len && id[n] != ';')
        ++n;
    if (n > 0 && id[n - 1] == '.' && (n == id_len || id[n] == ';'))
        --n; /* "NAME." is how a file without extension may be recorded */
    if (n != name_len)
        return 0;
    for (unsigned i = 0; i < n; ++i) {
        if (toupper(id[i]) != toupper((unsigned char)name[i]))
            return 0;
    }
    return 1;
}

/* Looks name up in the directory extent; fills lba, size, is_dir. */
static int find_in_dir(const Disc *d, uint32_t dir_lba, uint32_t dir_size, const char *name, size_t name_len,
                       uint32_t *lba, uint32_t *size, int *is_dir)
{
    if (dir_size > 16u * 1024u * 1024u)
        return 0;
    uint8_t *dir = read_extent(d, dir_lba, dir_size);
    if (!dir)
        return 0;
    int found = 0;
    uint32_t pos = 0;
    while (pos < dir_size && !found) {
        const uint8_t len = dir[pos];
        if (len == 0) {
            /* Records never cross a sector: skip to the next one. */
            pos = (pos / SECTOR + 1) * SECTOR;
            continue;
        }
        /* A record has 33 fixed bytes and at least one identifier byte. A shorter one, or one that
           runs past the extent, ends the search as not found. */
        if (len < 34 || pos + len > dir_size)
            break;
        const uint8_t *r = dir + pos;
        const uint8_t id_len = r[32];
        /* One-byte identifiers 0 and 1 stand for the folder itself and its parent, so they are not
           names to match. */
        if (33u + id_len <= len && !(id_len == 1 && (r[33] == 0 || r[33] == 1)) &&
            name_matches(r + 33, id_len, name, name_len)) {
            *lba = load_le32(r + 2);
            *size = load_le32(r + 10);
            *is_dir = (r[25] & 2) != 0;
            found = 1;
        }
        pos += len;
    }
    free(dir);
    return found;
}

int disc_find_file(const Disc *d, const char *path, uint32_t *lba, uint32_t *size)
{
    /* The root folder's record is embedded in the descriptor at byte 156. Its fields at 2 and 10
       hold the extent's first sector and byte size, little-endian copy first. */
    const uint8_t *root = d->pvd + 156;
    uint32_t cur_lba = load_le32(root + 2);
    uint32_t cur_size = load_le32(root + 10);
    int is_dir = 1;
    int depth = 0;
    const char *p = path;
    while (*p) {
        while (*p == '\\' || *p == '/')
            ++p;
        if (!*p)
            break;
        const char *end = p;
        while (*end && *end != '\\' && *end != '/')
            ++end;
        /* A component that follows a plain file fails here, because is_dir is then 0. */
        if (!is_dir || ++depth > MAX_DEPTH)
            return 0;
        /* The current extent goes in by value and the match overwrites the same variables, so each
           round descends one level. */
        if (!find_in_dir(d, cur_lba, cur_size, p, (size_t)(end - p), &cur_lba, &cur_size, &is_dir))
            return 0;
        p = end;
    }
    /* An empty path, or one made only of separators, never leaves the root and is refused here. */
    if (is_dir)
        return 0;
    *lba = cur_lba;
    *size = cur_size;
    return 1;
}

/* The path after "cdrom0:" on the first BOOT2 line, without ";version". */
static int boot2_path(const char *cnf, char *out, size_t out_size)
{
    const char *line = cnf;
    while (*line) {
        const char *eol = line + strcspn(line, "\r\n");
        const char *p = line;
        while (p < eol && (*p == ' ' || *p == '\t'))
            ++p;
        /* The key is case-sensitive and must be followed by "=", with blanks allowed between.
           "BOOT2 = cdrom0:\SLES_123.45;1" gives "\SLES_123.45". */
        if (eol - p >= 5 && strncmp(p, "BOOT2", 5) == 0) {
            p += 5;
            while (p < eol && (*p == ' ' || *p == '\t'))
                ++p;
            if (p < eol && *p == '=') {
                ++p;
                /* Whatever precedes the first colon is dropped as the device name; without a colon
                   the whole value is the path. */
                const char *colon = memchr(p, ':', (size_t)(eol - p));
                if (colon)
                    p = colon + 1;
                while (p < eol && (*p == ' ' || *p == '\t'))
                    ++p;
                const char *end = p;
                while (end < eol && *end != ';' && *end != ' ' && *end != '\t')
                    ++end;
                const size_t n = (size_t)(end - p);
                /* An empty value or one that does not fit is passed over, and the search goes on
                   with the next line. */
                if (n > 0 && n < out_size) {
                    memcpy(out, p, n);
                    out[n] = '\0';
                    return 1;
                }
            }
        }
        /* A CR LF pair leaves an empty line between its two characters, which matches nothing. */
        line = *eol ? eol + 1 : eol;
    }
    return 0;
}

int boot_program_parse_elf(BootProgram *p, char *err, size_t esz)
{
    const uint8_t *e = p->elf;
    const size_t n = p->elf_size;
    /* 52 bytes is the ELF32 header size, so the fixed-offset loads below stay inside the buffer. */
    if (n < 52 || memcmp(e, "\x7f" "ELF", 4) != 0) {
        put_message(err, esz, "boot executable %s is not an ELF file", p->boot_name);
        return 0;
    }
    if (e[4] != 1 || e[5] != 1 || load_le16(e + 18) != 8) {
        put_message(err, esz, "boot executable %s is not a 32-bit little-endian MIPS ELF", p->boot_name);
        return 0;
    }
    p->entry = load_le32(e + 24);
    const uint32_t phoff = load_le32(e + 28);
    const uint16_t phentsize = load_le16(e + 42);
    const uint16_t phnum = load_le16(e + 44);
    /* phoff is compared with n before the subtraction, which would otherwise wrap. With n = 1000
       and phoff = 52, 948 bytes remain, room for 29 entries of 32 bytes. Larger entries are
       accepted, since the loop steps by phentsize. */
    if (phnum == 0 || phentsize < 32 || phoff > n || (uint64_t)phnum * phentsize > n - phoff) {
        put_message(err, esz, "boot executable %s has a bad program header table", p->boot_name);
        return 0;
    }
    /* Starting from zero lets a repeated parse replace the earlier list. */
    p->segment_count = 0;
    for (uint16_t i = 0; i < phnum; ++i) {
        const uint8_t *ph = e + phoff + (size_t)i * phentsize;
        if (load_le32(ph) != 1 /* PT_LOAD */)
            continue;
        const uint32_t off = load_le32(ph + 4);
        const uint32_t filesz = load_le32(ph + 16);
        /* Written as a subtraction because off + filesz could wrap in 32 bits. */
        if (off > n || filesz > n - off) {
            put_message(err, esz, "boot executable %s has a segment outside the file", p->boot_name);
            return 0;
        }
        if (p->segment_count == (int)(sizeof p->segments / sizeof p->segments[0])) {
            put_message(err, esz, "boot executable %s has too many segments", p->boot_name);
            return 0;
        }
        BootSegment *s = &p->segments[p->segment_count++];
        s->vaddr = load_le32(ph + 8);
        s->filesz = filesz;
        s->memsz = load_le32(ph + 20);
        s->flags = load_le32(ph + 24);
        s->data = e + off;
    }
    if (p->segment_count == 0) {
        put_message(err, esz, "boot executable %s has no loadable segment", p->boot_name);
        return 0;
    }
    return 1;
}

int boot_program_load(const char *image_path, BootProgram *out, char *err, size_t esz)
{
    /* The exit path frees out on failure, so its pointer must be NULL before the first goto. */
    memset(out, 0, sizeof *out);
    Disc d;
    int ok = 0;
    uint8_t *cnf = NULL;
    if (!disc_open(&d, image_path, err, esz))
        goto done;
    uint32_t lba = 0, size = 0;
    if (!disc_find_file(&d, "SYSTEM.CNF", &lba, &size)) {
        put_message(err, esz, "no SYSTEM.CNF on %s", image_path);
        goto done;
    }
    /* The size is tested first, so an oversized record never reaches the allocation. */
    if (size > MAX_CNF_SIZE || !(cnf = read_extent(&d, lba, size))) {
        put_message(err, esz, "cannot read SYSTEM.CNF on %s", image_path);
        goto done;
    }
    char *text = malloc((size_t)size + 1);
    if (!text) {
        put_message(err, esz, "out of memory");
        goto done;
    }
    memcpy(text, cnf, size);
    /* A zero byte inside the file would end the string scan early and hide later lines, so it
       becomes a blank. */
    for (uint32_t i = 0; i < size; ++i) {
        if (text[i] == '\0')
            text[i] = ' ';
    }
    text[size] = '\0';
    char path[256];
    const int has_boot = boot2_path(text, path, sizeof path);
    free(text);
    if (!has_boot) {
        put_message(err, esz, "SYSTEM.CNF on %s names no BOOT2 executable", image_path);
        goto done;
    }
    const char *base = path + strlen(path);
    while (base > path && base[-1] != '\\' && base[-1] != '/')
        --base;
    /* Cut short, the name would stand in the outputs for another file. */
    const size_t base_length = strlen(base);
    if (base_length >= sizeof out->boot_name) {
        put_message(err, esz, "boot executable name %s is longer than %u bytes", base,
                    (unsigned)(sizeof out->boot_name - 1));
        goto done;
    }
    /* The name is stored before the ELF is parsed because the parser's messages quote it. */
    memcpy(out->boot_name, base, base_length + 1);
    if (!disc_find_file(&d, path, &lba, &size)) {
        put_message(err, esz, "boot executable %s not found on %s", path, image_path);
        goto done;
    }
    if (size > MAX_ELF_SIZE || !(out->elf = read_extent(&d, lba, size))) {
        put_message(err, esz, "cannot read boot executable %s", path);
        goto done;
    }
    out->elf_size = size;
    ok = boot_program_parse_elf(out, err, esz);
/* Success and failure both leave here. The disc can be closed either way, since the ELF is already
   in memory. */
done:
    free(cnf);
    disc_close(&d);
    if (!ok)
        boot_program_free(out);
    return ok;
}

/* Works on a partly loaded program and may be repeated, as the pointer is cleared. Pointers taken
   from segments are dead afterwards. */
void boot_program_free(BootProgram *p)
{
    free(p->elf);
    p->elf = NULL;
    p->elf_size = 0;
    p->segment_count = 0;
}
