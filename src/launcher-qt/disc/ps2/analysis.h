#pragma once
// Stock-taking of a PS2 disc before its code is translated: every file of the
// ISO 9660 volume with a kind word and a four-byte signature, SYSTEM.CNF, the
// boot executable and IOP modules parsed as ELF files, the AFS archives' tables,
// and every non-fatal problem as an English warning. The report document
// "ps2-analysis-report/1" keeps its keys in a fixed order.

#include "disc/ps2/elf.h"
#include "disc/ps2/source.h"
#include "disc/ps2/systemcnf.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ps2 {

class JsonWriter;

struct AnalysisOptions {
    bool computeSha256 = false; // hashes the whole image: one full read
};

// The kind words a file can get, stored as the text itself; decided in this order.
namespace FileKind {
inline constexpr std::string_view BootExecutable = "boot-executable";
inline constexpr std::string_view IopModule = "iop-module";
inline constexpr std::string_view Elf = "elf";
inline constexpr std::string_view AfsArchive = "afs-archive";
inline constexpr std::string_view BootConfig = "boot-config";
inline constexpr std::string_view IopReplacementImage = "iop-replacement-image";
inline constexpr std::string_view Unknown = "unknown";
} // namespace FileKind

struct AnalysedFile {
    std::string path; // ISO path in its stored case
    std::uint32_t lba = 0;
    std::uint32_t size = 0;
    bool isDirectory = false; // always false: directories get no record
    std::string kind;
    std::string signature; // describeMagic of the first four bytes
};

struct AnalysedElf {
    std::string isoPath;
    ElfInfo elf;
};

struct AfsArchiveReport {
    std::string isoPath;
    std::uint64_t entries = 0;
    std::uint64_t nonEmpty = 0;
    bool hasNameTable = false;
    // One pair per distinct entry signature: highest count first, then by text.
    std::vector<std::pair<std::string, std::uint64_t>> signatures;
    std::string error; // why reading stopped; empty when it did not
};

struct DiscAnalysis {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256; // lower-case hex, empty when not computed
    std::string systemId;
    std::string volumeId;
    std::uint32_t volumeBlocks = 0;
    std::uint16_t blockSize = 0;
    std::uint32_t rootExtent = 0;
    std::uint32_t rootSize = 0;
    std::vector<std::string> warnings; // in the order raised
    std::optional<SystemCnf> systemCnf;
    std::vector<AnalysedFile> files; // listing order
    std::uint64_t fileBytes = 0;
    std::optional<AnalysedElf> bootElf;
    std::vector<AnalysedElf> iopModules;
    std::vector<AfsArchiveReport> archives;
};

// Reads the image through `source` (borrowed for the call). A volume the ISO
// reader refuses, and any IoError, end the analysis by propagating; malformed
// files inside an accepted volume become warnings or archive errors.
DiscAnalysis analyseImage(const Source& source, const std::string& path, const AnalysisOptions& options);

// The "ps2-analysis-report/1" document, two-space indented, ending with "\n".
std::string analysisReportJson(const DiscAnalysis& analysis);

// One ELF object as the writer's next value.
void writeElfInfoJson(JsonWriter& writer, const AnalysedElf& elf);

} // namespace ps2
