/*
 * Writes the patches of enabled mods into a memory block, checking bounds and condition before
 * touching a byte. The applied mark outlives the call, so a once patch stays quiet until
 * mods_reset_patches clears it.
 */
#include "mods/runtime/patches.h"

static int inside(uint32_t address, uint32_t size, uint32_t memory_size)
{
    /* Summed in 64 bits: address 0xFFFFFFFF plus size 4 would wrap to 3 in 32 bits and pass. */
    return (uint64_t)address + size <= memory_size;
}

static uint32_t read_le(const uint8_t* p, uint32_t size)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; ++i)
        v |= (uint32_t)p[i] << (8u * i);
    return v;
}

uint32_t mods_apply_patches(ModRecord* mods, uint32_t count, uint8_t* memory, uint32_t memory_size)
{
    uint32_t writes = 0;
    if (!mods || !memory)
        return 0;
    /* Tests before decrementing, so m runs from count - 1 to 0 and a count of 0 does nothing. */
    for (uint32_t m = count; m-- > 0;) {
        ModRecord* mod = &mods[m];
        if (!mod->enabled || !mod->patches)
            continue;
        for (uint32_t i = 0; i < mod->patch_count; ++i) {
            ModPatch* patch = &mod->patches[i];
            if (patch->applied || patch->size > 4 || !inside(patch->address, patch->size, memory_size))
                continue;
            if (patch->has_if) {
                if (patch->if_size > 4 || !inside(patch->if_address, patch->if_size, memory_size) ||
                    read_le(memory + patch->if_address, patch->if_size) != patch->if_equals)
                    continue;
            }
            /* Value 0x11223344 with size 2 stores 0x44, then 0x33. */
            for (uint32_t b = 0; b < patch->size; ++b)
                memory[patch->address + b] = (uint8_t)(patch->value >> (8u * b));
            ++writes;
            if (patch->once)
                patch->applied = 1;
        }
    }
    return writes;
}

void mods_reset_patches(ModRecord* mod)
{
    if (!mod || !mod->patches)
        return;
    for (uint32_t i = 0; i < mod->patch_count; ++i)
        mod->patches[i].applied = 0;
}
