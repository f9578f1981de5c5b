/*
 * Reads the directory of an AFS archive through a Source and puts short signature text on
 * stretches of data. readAfs checks the magic, loads the whole entry table in one read, then tries
 * the name table. A bad entry table raises FormatError, while an unusable name table just leaves
 * names empty. describeMagic works on any Source, so it serves whole files as well as entries
 * inside an archive.
 */
#include "disc/ps2/afs.h"

#include "disc/ps2/bytes.h"

#include <cstdio>
#include <vector>

namespace ps2 {

namespace {

// Bounds the table allocation: a million entries need 8,000,008 bytes.
constexpr std::uint32_t kMaxEntries = 1000000;
constexpr std::uint64_t kNameRecordSize = 48;
// The remaining 16 bytes of a 48-byte name record are skipped.
constexpr std::uint64_t kMaxNameLength = 32;

// The caller must supply at least four readable bytes.
bool hasMagic(const std::uint8_t* b)
{
    return b[0] == 'A' && b[1] == 'F' && b[2] == 'S' && b[3] == 0;
}

} // namespace

bool isAfs(const Source& source)
{
    if (source.size() < 8)
        return false;
    std::uint8_t magic[4];
    source.read(0, magic, sizeof magic);
    return hasMagic(magic);
}

AfsTable readAfs(const Source& source)
{
    const std::uint64_t total = source.size();
    std::uint8_t header[8];
    if (total < sizeof header)
        throw FormatError("not an AFS archive");
    source.read(0, header, sizeof header);
    if (!hasMagic(header))
        throw FormatError("not an AFS archive");
    const std::uint32_t count = ByteSpan(header, sizeof header).readU32le(4);
    if (count > kMaxEntries)
        throw FormatError("AFS entry count too large");

    // The N records and the name-table pair behind them, in one read.
    const std::uint64_t tableBytes = 8 * std::uint64_t(count) + 8;
    // The header check above guarantees total >= 8, so this subtraction cannot wrap.
    if (total - 8 < tableBytes)
        throw FormatError("AFS entry table truncated");
    std::vector<std::uint8_t> tableData(tableBytes);
    source.read(8, tableData.data(), tableBytes);
    const ByteSpan table(tableData.data(), tableBytes);

    AfsTable result;
    result.entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        AfsEntry e;
        e.offset = table.readU32le(8 * std::uint64_t(i));
        e.size = table.readU32le(8 * std::uint64_t(i) + 4);
        // An empty entry points nowhere in particular; only real data must fit.
        if (e.size != 0 && (e.offset > total || total - e.offset < e.size))
            throw FormatError("AFS entry " + std::to_string(i) + " outside archive");
        result.entries.push_back(std::move(e));
    }

    const std::uint32_t namesOffset = table.readU32le(8 * std::uint64_t(count));
    const std::uint32_t namesSize = table.readU32le(8 * std::uint64_t(count) + 4);
    // For 10 entries this is 480 bytes; a larger declared size is accepted, but the surplus is not
    // read.
    const std::uint64_t namesNeeded = kNameRecordSize * count;
    // A missing or damaged name table is common and harmless: names stay empty.
    if (namesOffset == 0 || namesSize < namesNeeded || namesOffset > total || total - namesOffset < namesSize)
        return result;

    std::vector<std::uint8_t> names(namesNeeded);
    source.read(namesOffset, names.data(), namesNeeded);
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* record = reinterpret_cast<const char*>(names.data() + kNameRecordSize * i);
        std::size_t length = 0;
        // A name that fills all 32 bytes has no terminator, so the length limit must be tested
        // first.
        while (length < kMaxNameLength && record[length] != '\0')
            ++length;
        result.entries[i].name.assign(record, length);
    }
    result.hasNameTable = true;
    return result;
}

// The size picks the text and keeps short stretches from being read; whether the offset lies
// inside the source is left to the read itself.
std::string describeMagic(const Source& source, std::uint64_t offset, std::uint32_t size)
{
    if (size == 0)
        return "(empty)";
    if (size < 4)
        return "(tiny)";
    std::uint8_t b[4];
    source.read(offset, b, sizeof b);
    bool printable = true;
    for (std::uint8_t c : b)
        printable = printable && c >= 0x20 && c <= 0x7E;
    if (printable)
        return std::string(reinterpret_cast<const char*>(b), sizeof b);
    // Eight digits plus the terminating zero.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
    return hex;
}

} // namespace ps2
