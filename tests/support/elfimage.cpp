/*
 * Builds the image as raw bytes, each field at a fixed file offset. The constructor lays down the
 * name table first, since it ends the file and so settles the file size, then fills in the header,
 * segments and sections through the same little-endian writers that a test can use to damage a
 * field.
 */
#include "support/elfimage.h"

#include <cstring>

namespace testsupport {

ElfImage::ElfImage(std::uint32_t flags)
{
    // Section names are given as offsets into this string: .text at 1, .symtab at 7, .shstrtab at
    // 15. Renaming one means changing the numbers passed to section() below.
    static const char names[] = "\0.text\0.symtab\0.shstrtab"; // final zero from the literal
    namesSize = sizeof names;
    bytes.assign(kNamesOff + namesSize, 0);
    std::memcpy(bytes.data() + kNamesOff, names, sizeof names);
    // 324 + 25 bytes of names make 349, rounded up to 352; the size is taken only after this
    // because segment 0 covers the whole file.
    growTo((bytes.size() + 15) & ~std::uint64_t(15));
    const auto fileSize = static_cast<std::uint32_t>(bytes.size());

    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(bytes.data(), ident, sizeof ident);
    put16(16, 2); // executable
    put16(18, 8); // MIPS
    put32(20, 1);
    put32(24, kEntry);
    put32(28, kPhOff);
    put32(32, kShOff);
    put32(36, flags);
    put16(40, 52);
    put16(42, 32);
    put16(44, kPhCount);
    put16(46, 40);
    put16(48, kShCount);
    put16(50, 3);

    auto segment = [&](unsigned i, std::uint32_t type, std::uint32_t offset, std::uint32_t vaddr,
                       std::uint32_t fileSz, std::uint32_t memSz, std::uint32_t pflags) {
        const std::uint64_t at = programHeader(i);
        put32(at + 0, type);
        put32(at + 4, offset);
        put32(at + 8, vaddr);
        put32(at + 12, vaddr);
        put32(at + 16, fileSz);
        put32(at + 20, memSz);
        put32(at + 24, pflags);
        put32(at + 28, 16);
    };
    // The memory size exceeds the file size by 256 bytes, which a loader fills with zeros.
    segment(0, 1, 0, kLoadVaddr, fileSize, fileSize + 0x100, 5);
    segment(1, 0x70000000, 0x40, kLoadVaddr + 0x40, 0x18, 0x18, 4);

    auto section = [&](unsigned i, std::uint32_t name, std::uint32_t type, std::uint32_t sflags, std::uint32_t addr,
                       std::uint32_t offset, std::uint32_t size, std::uint32_t entsize) {
        const std::uint64_t at = sectionHeader(i);
        put32(at + 0, name);
        put32(at + 4, type);
        put32(at + 8, sflags);
        put32(at + 12, addr);
        put32(at + 16, offset);
        put32(at + 20, size);
        put32(at + 36, entsize);
    };
    section(1, 1, 1, 6, kLoadVaddr, 0, 0x34, 0);
    section(2, 7, 2, 0, 0, kSymtabOff, kSymtabSize, 16);
    section(3, 15, 3, 0, 0, kNamesOff, namesSize, 0);
}

void ElfImage::put8(std::uint64_t at, std::uint8_t v)
{
    // A write beyond the end lengthens the file instead of failing, with zeros in any gap.
    growTo(at + 1);
    bytes[at] = v;
}

void ElfImage::put16(std::uint64_t at, std::uint16_t v)
{
    put8(at, static_cast<std::uint8_t>(v));
    put8(at + 1, static_cast<std::uint8_t>(v >> 8));
}

void ElfImage::put32(std::uint64_t at, std::uint32_t v)
{
    put16(at, static_cast<std::uint16_t>(v));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
}

void ElfImage::growTo(std::uint64_t size)
{
    if (bytes.size() < size)
        bytes.resize(size, 0);
}

} // namespace testsupport
