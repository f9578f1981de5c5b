/* The engine services linked into every game library through ps2-kindra.dll.a. */
#include "runtime/ps2_runtime.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Folds the code words it is handed into one running hash and an opcode histogram, then draws both
   as a small RGB picture. All state lives in the caller's ps2_rt and nothing here resets it, so
   blocks must be reported before ps2_rt_present to show in the frame. The order of the block calls
   changes the hash. */
enum { FRAME_W = 160, FRAME_H = 120 };

static uint32_t mix(uint32_t h, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        /* Bytes go in from the low end by shifting, so the hash is the same on hosts of either
           byte order. */
        h ^= (v >> (8 * i)) & 0xffu;
        h *= 16777619u;
    }
    return h;
}

void ps2_rt_ee_block(ps2_rt *rt, uint32_t vaddr, const uint32_t *words, uint32_t count)
{
    rt->hash = mix(rt->hash, vaddr);
    for (uint32_t i = 0; i < count; ++i) {
        rt->hash = mix(rt->hash, words[i]);
        /* The top six bits give an index from 0 to 63: 0x24020001 counts under 9. */
        rt->opcodes[words[i] >> 26]++;
    }
    rt->ee_words += count;
    rt->ee_blocks++;
}

void ps2_rt_vu1_block(ps2_rt *rt, uint32_t addr, const uint32_t *words, uint32_t count)
{
    rt->hash = mix(rt->hash, 0x56550000u | (addr & 0xffffu));
    for (uint32_t i = 0; i < count; ++i)
        rt->hash = mix(rt->hash, words[i]);
    rt->vu1_words += count;
    rt->vu1_blocks++;
}

/* One frame: the EE opcode histogram as 64 bars over a background tinted by the
 * running hash, so a different program gives a visibly different picture. */
void ps2_rt_present(ps2_rt *rt)
{
    uint8_t *rgb = malloc((size_t)FRAME_W * FRAME_H * 3);
    if (!rgb) {
        ps2_host_log("out of memory for the frame");
        return;
    }
    /* Starting at 1 keeps the division below valid when no opcode was counted. */
    uint32_t peak = 1;
    for (int i = 0; i < 64; ++i) {
        if (rt->opcodes[i] > peak)
            peak = rt->opcodes[i];
    }
    const uint8_t bg[3] = {(uint8_t)(rt->hash >> 24) / 4u, (uint8_t)(rt->hash >> 16) / 4u,
                           (uint8_t)(rt->hash >> 8) / 4u};
    for (int y = 0; y < FRAME_H; ++y) {
        for (int x = 0; x < FRAME_W; ++x) {
            uint8_t *px = rgb + ((size_t)y * FRAME_W + x) * 3;
            const int bar = x * 64 / FRAME_W;
            /* The product needs 64 bits for large counts; the tallest bar gets 112 of the 120
               rows. */
            const uint32_t height = (uint32_t)((uint64_t)rt->opcodes[bar] * (FRAME_H - 8) / peak);
            if ((uint32_t)(FRAME_H - 1 - y) < height) {
                px[0] = 0xf0;
                px[1] = (uint8_t)(0x40 + bar * 3);
                px[2] = 0x30;
            } else {
                memcpy(px, bg, 3);
            }
        }
    }
    ps2_host_frame(rgb, FRAME_W, FRAME_H);
    free(rgb);
    char line[160];
    snprintf(line, sizeof line, "frame presented: %llu EE words in %u blocks, %llu VU1 words in %u blocks, hash %08x",
             (unsigned long long)rt->ee_words, rt->ee_blocks, (unsigned long long)rt->vu1_words, rt->vu1_blocks,
             rt->hash);
    ps2_host_log(line);
}
