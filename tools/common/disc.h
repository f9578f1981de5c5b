#ifndef PS2_STANDIN_DISC_H
#define PS2_STANDIN_DISC_H
/* Reading the boot program of a PlayStation 2 disc image: ISO 9660 in 2048-byte
 * sectors or raw 2352-byte CD sectors, SYSTEM.CNF's BOOT2 line, the boot ELF's
 * loadable segments. Every failure is an English message in the caller's buffer. */

#include <stddef.h>
#include <stdint.h>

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

#endif
