/*
 * Takes stock of a PS2 disc image and writes the result as a JSON report. analyseImage opens the
 * ISO volume, parses SYSTEM.CNF to learn the boot path, then walks the listing once, classifying
 * files by signature first and by name second, and parsing ELF files and AFS tables on the way.
 * The outcome gathers in one DiscAnalysis, which analysisReportJson later turns into text without
 * touching the disc again. FormatErrors from single files become warnings or archive errors, so
 * one damaged file does not stop the walk.
 */
#include "disc/ps2/analysis.h"

#include "disc/ps2/afs.h"
#include "disc/ps2/bytes.h"
#include "disc/ps2/iso.h"
#include "disc/ps2/jsonwriter.h"
#include "disc/ps2/sha256.h"

#include <algorithm>
#include <map>

namespace ps2 {

namespace {

// Hashing goes through a buffer of this size, so memory use does not grow with the image.
constexpr std::uint64_t kHashBlock = 4 * 1024 * 1024;
constexpr std::uint32_t kMaxSystemCnfSize = 4096;
constexpr std::uint32_t kMaxElfSize = 32 * 1024 * 1024;
const IsoLimits kLimits{32, 1000000, 0x1000000};
// Matches describeMagic's output: the byte 0x7F is not printable, so an ELF file gets the
// hexadecimal form.
const char kElfSignature[] = "7f454c46";

// A 10 MiB source is read in blocks of 4, 4 and 2 MiB. An empty source skips the loop and yields
// the digest of no data.
std::string hashWholeSource(const Source& source)
{
    Sha256 hash;
    std::vector<std::uint8_t> buffer(std::min(kHashBlock, source.size()));
    for (std::uint64_t at = 0, total = source.size(); at < total;) {
        const std::uint64_t chunk = std::min(kHashBlock, total - at);
        source.read(at, buffer.data(), chunk);
        hash.update(ByteSpan(buffer.data(), chunk));
        at += chunk;
    }
    return toHex(hash.finish());
}

// Allocates the full source size at once, so callers compare the entry size with a limit
// beforehand.
std::vector<std::uint8_t> readWhole(const Source& source)
{
    std::vector<std::uint8_t> bytes(source.size());
    source.read(0, bytes.data(), bytes.size());
    return bytes;
}

// The characters after the last '.' of the file name itself, upper-cased.
std::string upperExtension(const std::string& path)
{
    // "/MODULES/SIO.irx" gives "IRX". "/DIR.A/FILE" gives an empty string, because its last dot
    // comes before the last slash and belongs to the folder.
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return asciiUpper(std::string_view(path).substr(dot + 1));
}

// A missing, oversized or malformed file leaves systemCnf unset and adds one warning; the analysis
// then goes on without a boot path.
void readSystemCnf(const IsoReader& iso, DiscAnalysis& result)
{
    const std::optional<IsoEntry> entry = iso.find("/SYSTEM.CNF");
    if (!entry) {
        result.warnings.emplace_back("no SYSTEM.CNF: not a bootable PS2 disc");
        return;
    }
    if (entry->size > kMaxSystemCnfSize) {
        result.warnings.emplace_back("SYSTEM.CNF too large");
        return;
    }
    // Catches FormatError alone, so an IoError still ends the whole analysis.
    try {
        const std::vector<std::uint8_t> bytes = readWhole(iso.open(*entry));
        result.systemCnf = parseSystemCnf(ByteSpan(bytes.data(), bytes.size()));
    } catch (const FormatError& e) {
        result.warnings.push_back(std::string("SYSTEM.CNF: ") + e.what());
    }
}

// Produces a report even when reading fails: error then holds the reason, and the fields filled
// before the failure keep their values.
AfsArchiveReport readArchive(const Source& file, const std::string& isoPath)
{
    AfsArchiveReport report;
    report.isoPath = isoPath;
    try {
        const AfsTable table = readAfs(file);
        report.entries = table.entries.size();
        report.hasNameTable = table.hasNameTable;
        std::map<std::string, std::uint64_t> counts; // ascending byte order
        for (const AfsEntry& e : table.entries) {
            if (e.size != 0)
                ++report.nonEmpty;
            // readAfs has already checked that non-empty entries lie inside the file, so their
            // offsets can be used directly. Empty entries are counted under "(empty)".
            ++counts[describeMagic(file, e.offset, e.size)];
        }
        std::vector<std::pair<std::string, std::uint64_t>> signatures(counts.begin(), counts.end());
        // Stability keeps the map's text order among equal counts: AAAA 3, BBBB 5, CCCC 3 becomes
        // BBBB, AAAA, CCCC.
        std::stable_sort(signatures.begin(), signatures.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        report.signatures = std::move(signatures);
    } catch (const FormatError& e) {
        report.error = e.what();
    }
    return report;
}

} // namespace

// The order matters: the ISO reader must accept the volume before anything else is looked up, and
// SYSTEM.CNF must be parsed before the file loop, which needs the boot path to recognise the boot
// executable.
DiscAnalysis analyseImage(const Source& source, const std::string& path, const AnalysisOptions& options)
{
    DiscAnalysis result;
    result.path = path;
    result.size = source.size();
    if (options.computeSha256)
        result.sha256 = hashWholeSource(source);

    const IsoReader iso(source, kLimits);
    result.systemId = iso.systemId();
    result.volumeId = iso.volumeId();
    result.volumeBlocks = iso.volumeBlocks();
    result.blockSize = iso.blockSize();
    result.rootExtent = iso.rootExtent();
    result.rootSize = iso.rootSize();
    // This assignment replaces the whole list, so it has to come before any step that appends a
    // warning.
    result.warnings = iso.warnings();

    readSystemCnf(iso, result);

    std::string bootPath;
    if (result.systemCnf) {
        // Compared below with the upper-cased entry path, so a difference in ASCII case does not
        // hide the boot file.
        bootPath = asciiUpper(result.systemCnf->executable);
        if (!iso.find(bootPath))
            result.warnings.emplace_back("BOOT2 executable not found in image");
    }

    for (const IsoEntry& entry : iso.entries()) {
        if (entry.isDirectory)
            continue;
        // Offsets in this source count from the file's own first byte, which is why the signature
        // is read at 0.
        const IsoFileSource file = iso.open(entry);
        AnalysedFile record;
        record.path = entry.path;
        record.lba = entry.extent;
        record.size = entry.size;
        record.isDirectory = entry.isDirectory;
        record.kind = FileKind::Unknown;
        record.signature = describeMagic(file, 0, entry.size);
        result.fileBytes += entry.size;

        // Used for comparisons; the record keeps the path as stored.
        const std::string upper = asciiUpper(entry.path);
        const std::string extension = upperExtension(entry.path);
        // Content decides before the name does: a file ending in .IRX without the ELF signature is
        // not an IOP module. Among ELF files the boot path wins over the extension.
        if (record.signature == kElfSignature) {
            record.kind = upper == bootPath ? FileKind::BootExecutable
                          : extension == "IRX" ? FileKind::IopModule
                                               : FileKind::Elf;
            // The kind is already set, so an oversized or malformed ELF keeps its classification
            // and merely lacks parsed details.
            if (entry.size > kMaxElfSize) {
                result.warnings.push_back("ELF too large to analyse: " + entry.path);
            } else {
                try {
                    const std::vector<std::uint8_t> bytes = readWhole(file);
                    AnalysedElf elf{entry.path, parseElf(ByteSpan(bytes.data(), bytes.size()))};
                    // A plain ELF file is parsed only so that its faults are reported.
                    if (record.kind == FileKind::BootExecutable)
                        result.bootElf = std::move(elf);
                    else if (record.kind == FileKind::IopModule)
                        result.iopModules.push_back(std::move(elf));
                } catch (const FormatError& e) {
                    result.warnings.push_back("ELF " + entry.path + ": " + e.what());
                }
            }
        } else if (isAfs(file)) {
            // Set before the tables are read, so an archive with a damaged table still counts as
            // one and its report carries the error.
            record.kind = FileKind::AfsArchive;
            result.archives.push_back(readArchive(file, entry.path));
        } else if (upper == "/SYSTEM.CNF") {
            record.kind = FileKind::BootConfig;
        } else if (extension == "IMG" && upper.find("IOPRP") != std::string::npos) {
            record.kind = FileKind::IopReplacementImage;
        }
        result.files.push_back(std::move(record));
    }

    // Catches every way the boot ELF can be absent: path not found, wrong signature, too large or
    // failed parsing. It comes in addition to the specific warning, if one was raised.
    if (result.systemCnf && !result.bootElf)
        result.warnings.emplace_back("boot executable could not be analysed");
    return result;
}

// Each key() call must be followed by exactly one value, here an array. The machine number and the
// sections' flags and offsets are left out of the document.
void writeElfInfoJson(JsonWriter& w, const AnalysedElf& elf)
{
    const ElfInfo& info = elf.elf;
    w.beginObject();
    w.stringMember("iso_path", elf.isoPath);
    w.uintMember("type", info.type);
    w.uintMember("entry", info.entry);
    w.uintMember("flags", info.flags);
    w.boolMember("is_r5900", info.isR5900);
    w.uintMember("symbol_count", info.symbolCount);
    w.key("segments");
    w.beginArray();
    for (const ElfSegment& s : info.segments) {
        w.beginObject();
        w.uintMember("type", s.type);
        w.uintMember("offset", s.offset);
        w.uintMember("vaddr", s.vaddr);
        w.uintMember("file_size", s.fileSize);
        w.uintMember("mem_size", s.memSize);
        w.uintMember("flags", s.flags);
        w.endObject();
    }
    w.endArray();
    w.key("sections");
    w.beginArray();
    for (const ElfSection& s : info.sections) {
        w.beginObject();
        w.stringMember("name", s.name);
        w.uintMember("type", s.type);
        w.uintMember("addr", s.addr);
        w.uintMember("size", s.size);
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

namespace {

// An uncomputed hash is written as null rather than as empty text. Block size and the root
// directory's position and size stay out of the report.
void writeImage(JsonWriter& w, const DiscAnalysis& a)
{
    w.beginObject();
    w.stringMember("path", a.path);
    w.uintMember("size", a.size);
    w.key("sha256");
    if (a.sha256.empty())
        w.nullValue();
    else
        w.stringValue(a.sha256);
    w.stringMember("system_id", a.systemId);
    w.stringMember("volume_id", a.volumeId);
    w.uintMember("volume_blocks", a.volumeBlocks);
    w.endObject();
}

void writeBoot(JsonWriter& w, const std::optional<SystemCnf>& cnf)
{
    if (!cnf) {
        w.nullValue();
        return;
    }
    // Pointers avoid copying the strings, and the array order fixes the key order in the report.
    const std::pair<const char*, const std::string*> fields[] = {
        {"boot2", &cnf->boot2},     {"executable", &cnf->executable}, {"serial", &cnf->serial},
        {"version", &cnf->version}, {"video_mode", &cnf->videoMode},
    };
    w.beginObject();
    for (const auto& [name, value] : fields) {
        w.stringMember(name, *value);
    }
    // The pairs read from the disc get an object of their own, so their keys cannot collide with
    // the fixed ones above.
    w.key("values");
    w.beginObject();
    for (const auto& [key, value] : cnf->values) {
        w.stringMember(key, value);
    }
    w.endObject();
    w.endObject();
}

void writeFile(JsonWriter& w, const AnalysedFile& f)
{
    w.beginObject();
    w.stringMember("path", f.path);
    w.uintMember("lba", f.lba);
    w.uintMember("size", f.size);
    w.stringMember("kind", f.kind);
    w.stringMember("signature", f.signature);
    w.endObject();
}

// The "error" key appears only after a failure. The counts are written either way and may then be
// zero or partial.
void writeArchive(JsonWriter& w, const AfsArchiveReport& r)
{
    w.beginObject();
    w.stringMember("iso_path", r.isoPath);
    w.stringMember("format", "AFS");
    if (!r.error.empty()) {
        w.stringMember("error", r.error);
    }
    w.uintMember("entries", r.entries);
    w.uintMember("non_empty", r.nonEmpty);
    w.boolMember("has_name_table", r.hasNameTable);
    w.key("signatures");
    w.beginObject();
    // Signatures serve as keys here; they come from a map, so none occurs twice.
    for (const auto& [signature, count] : r.signatures) {
        w.uintMember(signature, count);
    }
    w.endObject();
    w.endObject();
}

} // namespace

// Absent parts still get their key, with null for boot data and an empty array for lists, so the
// top-level keys are the same for every disc.
std::string analysisReportJson(const DiscAnalysis& a)
{
    JsonWriter w;
    w.beginObject();
    w.stringMember("format", "ps2-analysis-report/1");
    w.key("image");
    writeImage(w, a);
    w.key("boot");
    writeBoot(w, a.systemCnf);
    w.key("warnings");
    w.beginArray();
    for (const std::string& warning : a.warnings)
        w.stringValue(warning);
    w.endArray();
    w.uintMember("file_count", a.files.size());
    w.uintMember("file_bytes", a.fileBytes);
    w.key("files");
    w.beginArray();
    for (const AnalysedFile& f : a.files)
        writeFile(w, f);
    w.endArray();
    w.key("boot_elf");
    if (a.bootElf)
        writeElfInfoJson(w, *a.bootElf);
    else
        w.nullValue();
    w.key("iop_modules");
    w.beginArray();
    for (const AnalysedElf& m : a.iopModules)
        writeElfInfoJson(w, m);
    w.endArray();
    w.key("archives");
    w.beginArray();
    for (const AfsArchiveReport& r : a.archives)
        writeArchive(w, r);
    w.endArray();
    w.endObject();
    return w.text() + "\n";
}

} // namespace ps2
