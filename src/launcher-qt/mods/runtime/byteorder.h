#ifndef QVRL_RUNTIME_BYTEORDER_H
#define QVRL_RUNTIME_BYTEORDER_H
/* Little-endian loads and stores of the layer's file formats (ZIP, AFS, GS
 * packets) and of the stand-in tools that read discs: byte by byte, so that
 * neither the host's byte order nor alignment matters. Internal to the runtime
 * layer and its callers in tools/; not part of any interface. */

#include <stdint.h>

static inline uint16_t load_le16(const uint8_t* p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

static inline uint32_t load_le32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline uint64_t load_le64(const uint8_t* p)
{
    return (uint64_t)load_le32(p) | (uint64_t)load_le32(p + 4) << 32;
}

static inline void store_le32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

#endif
