#ifndef PS2_RUNTIME_H
#define PS2_RUNTIME_H
/* Engine interface of the stand-in game runner ps2-kindra.
 *
 * Translated units include this header and call the ps2_rt_* services, which
 * the runner's import library (ps2-kindra.dll.a) links into the game library.
 * Those services in turn call the ps2_host_* functions that the runner program
 * itself exports; they are resolved when the runner loads the game library. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PS2_RUNTIME_ABI 1u

typedef struct ps2_rt {
    uint32_t abi;            /* PS2_RUNTIME_ABI */
    uint32_t entry;          /* entry point the runner was started with */
    const uint8_t *image;    /* the translated image (image.bin) */
    uint64_t image_size;
    uint64_t ee_words;       /* EE instruction words executed */
    uint64_t vu1_words;      /* VU1 microprogram words uploaded */
    uint32_t ee_blocks;
    uint32_t vu1_blocks;
    uint32_t hash;           /* running hash of everything seen */
    uint32_t opcodes[64];    /* EE primary opcode histogram */
} ps2_rt;

/* Services of the import library. */
void ps2_rt_ee_block(ps2_rt *rt, uint32_t vaddr, const uint32_t *words, uint32_t count);
void ps2_rt_vu1_block(ps2_rt *rt, uint32_t addr, const uint32_t *words, uint32_t count);
void ps2_rt_present(ps2_rt *rt);

/* Host functions exported by the runner program. */
void ps2_host_log(const char *text);
void ps2_host_frame(const uint8_t *rgb, int width, int height);

/* What every game library defines (the runner's library check looks for them). */
extern const uint32_t ps2_game_abi;
extern const char ps2_game_entry[9];
void ps2_game_main(ps2_rt *rt);
void ps2_vu1_main(ps2_rt *rt);

#ifdef __cplusplus
}
#endif

#endif
