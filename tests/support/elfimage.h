#pragma once
// A small, valid little-endian ELF32 MIPS executable built in memory, with
// named offsets so that a test can damage exactly one field.
//
// Layout: header; program headers [0] loadable (the whole file), [1] a
// register-info record; section headers [0] null, [1] .text, [2] .symtab
// (three entries), [3] .shstrtab; then the symbol table and the names.

#include "disc/ps2/bytes.h"

#include <cstdint>
#include <vector>

namespace testsupport {

class ElfImage {
public:
    static constexpr std::uint32_t kPhOff = 52;
    static constexpr std::uint32_t kPhCount = 2;
    static constexpr std::uint32_t kShOff = kPhOff + 32 * kPhCount;
    static constexpr std::uint32_t kShCount = 4;
    static constexpr std::uint32_t kSymtabOff = kShOff + 40 * kShCount;
    static constexpr std::uint32_t kSymtabSize = 48;
    static constexpr std::uint32_t kNamesOff = kSymtabOff + kSymtabSize;
    static constexpr std::uint32_t kLoadVaddr = 0x00100000;
    static constexpr std::uint32_t kEntry = 0x00100008;
    static constexpr std::uint32_t kR5900Flags = 0x20924001; // variant field 0x92

    explicit ElfImage(std::uint32_t flags = kR5900Flags);

    std::vector<std::uint8_t> bytes;
    std::uint32_t namesSize = 0;

    static constexpr std::uint64_t programHeader(unsigned i) { return kPhOff + 32u * i; }
    static constexpr std::uint64_t sectionHeader(unsigned i) { return kShOff + 40u * i; }

    void put8(std::uint64_t at, std::uint8_t v);
    void put16(std::uint64_t at, std::uint16_t v);
    void put32(std::uint64_t at, std::uint32_t v);
    // Grows the file with zero bytes (never shrinks it).
    void growTo(std::uint64_t size);
    ps2::ByteSpan span() const { return ps2::ByteSpan(bytes.data(), bytes.size()); }
};

} // namespace testsupport
