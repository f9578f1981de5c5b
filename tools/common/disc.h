#ifndef PS2_STANDIN_DISC_H
#define PS2_STANDIN_DISC_H
/* Reading a PlayStation 2 disc image: ISO 9660 in 2048-byte sectors or raw
 * 2352-byte CD sectors, its files by path and its sectors, SYSTEM.CNF's BOOT2
 * line, the boot ELF's loadable segments. Every failure that has a message is
 * in English in the caller's buffer. */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An image opened read-only: ISO 9660 in 2048-byte sectors, or raw 2352-byte
 * CD sectors (mode 1, or mode 2 form 1) whose 2048-byte payloads make the
 * volume. Sectors are counted in 2048-byte volume blocks either way. */
typedef struct Disc {
    FILE *f;
    uint64_t size;           /* bytes of the file */
    unsigned sector_size;    /* 2048 or 2352 */
    unsigned payload_offset; /* 0, 16 (mode 1) or 24 (mode 2 form 1) */
    uint8_t pvd[2048];       /* the primary volume descriptor */
} Disc;

/* Opens the image and checks its primary volume descriptor. Returns 1, or 0
 * with a message in err and nothing left open. */
int disc_open(Disc *d, const char *path, char *err, size_t err_size);
/* Closes the file; safe on a zeroed or already closed Disc. */
void disc_close(Disc *d);

/* Looks a file up by its path in the volume: components separated by "/" or
 * "\\", leading separators ignored, names compared ignoring ASCII case and the
 * ";1" version. Returns 1 with its first sector and its size in bytes; 0 when
 * it is missing, a folder, or its folders cannot be read. */
int disc_find_file(const Disc *d, const char *path, uint32_t *lba, uint32_t *size);

/* Reads the 2048-byte payloads of count sectors from lba into buffer, which
 * holds count * 2048 bytes. Returns 1, or 0 when a sector lies past the end of
 * the image or a read fails (the buffer may then be partly written). */
int disc_read_sectors(const Disc *d, uint32_t lba, uint32_t count, void *buffer);

typedef struct BootSegment {
    uint32_t vaddr;
    uint32_t memsz;
    uint32_t filesz;
    uint32_t flags;        /* ELF p_flags: 1 execute, 2 write, 4 read */
    const uint8_t *data;   /* filesz bytes inside BootProgram.elf */
} BootSegment;

typedef struct BootProgram {
    char boot_name[128];   /* the boot file's own name, such as SLES_123.45 */
    uint32_t entry;
    uint8_t *elf;          /* the whole boot executable (heap) */
    size_t elf_size;
    BootSegment segments[32];
    int segment_count;
} BootProgram;

/* Opens the image, finds the boot executable through SYSTEM.CNF and parses it.
 * Returns 1, or 0 with a message in err. */
int boot_program_load(const char *image_path, BootProgram *out, char *err, size_t err_size);
void boot_program_free(BootProgram *p);

/* Parses an ELF32 little-endian MIPS executable held in memory (p->elf,
 * p->elf_size already set). Returns 1, or 0 with a message. */
int boot_program_parse_elf(BootProgram *p, char *err, size_t err_size);

#ifdef __cplusplus
}
#endif

#endif
