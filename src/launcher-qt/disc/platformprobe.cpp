/*
 * Recognises which console a disc image belongs to by running a list of probes over it and
 * weighing their answers. Some probes look for known files in the ISO 9660 volume, others compare
 * raw bytes at fixed offsets and so need no volume. Each starts from an empty result with
 * confidence None and raises it only on evidence. The detector then gathers the results above
 * None, keeps the strongest, gives up the choice when different platforms tie at the top, and
 * words a French summary for the user.
 */
#include "disc/platformprobe.h"

#include "disc/discimage.h"
#include "disc/ps2/iso.h"
#include "disc/ps2/systemcnf.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

namespace qvrl {

PlatformProbe::~PlatformProbe() = default;

// Asks the virtual id, name and support, so it needs a complete object: call it from probe, not
// from a constructor. A result left at None is dropped by detect.
ProbeResult PlatformProbe::initialResult() const
{
    ProbeResult r;
    r.id = id();
    r.name = name();
    r.confidence = ProbeConfidence::None;
    r.supported = isSupported();
    return r;
}

namespace {

constexpr std::uint64_t kMaxSystemCnfBytes = 16384;

// The whole of /SYSTEM.CNF, or nothing when it is missing, a folder, empty,
// larger than any real one, or cannot be read.
std::optional<std::vector<std::uint8_t>> readSystemCnfBytes(const ps2::IsoReader& reader)
{
    const std::optional<ps2::IsoEntry> entry = reader.find("/SYSTEM.CNF");
    // The size is tested before the buffer is allocated, so a damaged directory entry cannot ask
    // for a huge one. Exactly 16384 bytes still pass.
    if (!entry || entry->isDirectory || entry->size < 1 || entry->size > kMaxSystemCnfBytes)
        return std::nullopt;
    try {
        const ps2::IsoFileSource file = reader.open(*entry);
        std::vector<std::uint8_t> bytes(file.size());
        file.read(0, bytes.data(), bytes.size());
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Reads the first bytes of a file of the volume; false when opening or reading throws.
template <std::size_t N>
bool readFileStart(const ps2::IsoReader& reader, const ps2::IsoEntry& entry, std::array<std::uint8_t, N>& out)
{
    // The size is not compared with N here: callers do it first, Ps2Probe asking for 52 bytes
    // before reading 20, Ps3Probe for 4 before reading 4. After false, the content of out is not
    // to be used.
    try {
        const ps2::IsoFileSource file = reader.open(entry);
        file.read(0, out.data(), out.size());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A probe whose id, name and support are given once, where it is made.
class NamedProbe : public PlatformProbe {
public:
    NamedProbe(QString id, QString name, bool supported)
        : id_(std::move(id)), name_(std::move(name)), supported_(supported)
    {
    }
    QString id() const override { return id_; }
    QString name() const override { return name_; }
    bool isSupported() const override { return supported_; }

private:
    QString id_;
    QString name_;
    bool supported_;
};

// A probe of the files of the disc's ISO 9660 volume: it finds nothing on an
// image without one.
class VolumeProbe : public NamedProbe {
public:
    using NamedProbe::NamedProbe;

    // Final, so that a volume probe supplies only look and cannot skip the test for a missing
    // volume. When look returns early without touching r, the answer is "not found".
    ProbeResult probe(DiscImage& image) const final
    {
        ProbeResult r = initialResult();
        if (const ps2::IsoReader* reader = image.filesystem())
            look(*reader, r);
        return r;
    }

protected:
    // Fills r, which starts as initialResult(), from the volume's files.
    virtual void look(const ps2::IsoReader& reader, ProbeResult& r) const = 0;
};

class Ps2Probe final : public VolumeProbe {
public:
    Ps2Probe() : VolumeProbe(QStringLiteral("ps2"), QStringLiteral("PlayStation 2"), true) {}

protected:
    void look(const ps2::IsoReader& reader, ProbeResult& r) const override
    {
        // A missing or unreadable SYSTEM.CNF, one that cannot be parsed and one without BOOT2 all
        // end in None, which leaves the disc to the other probes.
        const auto bytes = readSystemCnfBytes(reader);
        if (!bytes)
            return;
        ps2::SystemCnf cnf;
        try {
            cnf = ps2::parseSystemCnf(ps2::ByteSpan(bytes->data(), bytes->size()));
        } catch (const std::exception&) {
            return;
        }
        if (cnf.boot2.empty())
            return;

        // Stored before the executable is examined, so that a merely Probable result carries these
        // values too.
        r.values.insert(QStringLiteral("serial"), QString::fromStdString(cnf.serial));
        r.values.insert(QStringLiteral("bootPath"), QString::fromStdString(cnf.executable));
        r.values.insert(QStringLiteral("version"), QString::fromStdString(cnf.version));
        r.values.insert(QStringLiteral("videoMode"), QString::fromStdString(cnf.videoMode));

        std::optional<ps2::IsoEntry> exe;
        if (!cnf.executable.empty())
            exe = reader.find(cnf.executable);
        // 52 bytes is the length of a 32-bit ELF header. A folder or a shorter file is handled
        // like an executable that was not found, further down.
        if (exe && !exe->isDirectory && exe->size >= 52) {
            // BOOT2 alone is worth Probable. Only a matching ELF header lifts it to Certain, so a
            // failed read leaves the lower level in place.
            r.confidence = ProbeConfidence::Probable;
            // Twenty bytes reach just to the end of the ELF machine field. After the 0x7F "ELF"
            // mark, byte 4 is 1 for 32 bits and byte 5 is 1 for little-endian; bytes 18 and 19
            // then hold the machine, low byte first: 08 00 gives 8, which is MIPS.
            std::array<std::uint8_t, 20> head{};
            if (!readFileStart(reader, *exe, head)) {
                r.detail = QStringLiteral("exécutable de démarrage illisible");
            } else if (head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F' && head[4] == 1
                       && head[5] == 1 && (head[18] | (head[19] << 8)) == 8) {
                r.confidence = ProbeConfidence::Certain;
                r.detail = QStringLiteral("SYSTEM.CNF (BOOT2 = %1), exécutable ELF MIPS R5900 présent")
                               .arg(QString::fromStdString(cnf.boot2));
            } else {
                r.detail = QStringLiteral("SYSTEM.CNF avec BOOT2, mais l'exécutable n'est pas un ELF MIPS");
            }
            return;
        }
        r.confidence = ProbeConfidence::Probable;
        r.detail = QStringLiteral("SYSTEM.CNF avec BOOT2, mais l'exécutable %1 est absent : disque incomplet ou endommagé")
                       .arg(QString::fromStdString(cnf.executable));
    }
};

class Ps1Probe final : public VolumeProbe {
public:
    Ps1Probe() : VolumeProbe(QStringLiteral("ps1"), QStringLiteral("PlayStation"), false) {}

protected:
    void look(const ps2::IsoReader& reader, ProbeResult& r) const override
    {
        if (const auto bytes = readSystemCnfBytes(reader)) {
            // Latin-1 gives each byte one character, so odd bytes in the file cannot make the
            // decoding fail.
            const QString text =
                QString::fromLatin1(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()));
            static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
            bool boot = false;
            bool boot2 = false;
            for (const QString& line : text.split(lineBreak, Qt::SkipEmptyParts)) {
                const qsizetype eq = line.indexOf(QLatin1Char('='));
                if (eq < 0)
                    continue;
                // Spaces and case are evened out, then the whole key is compared: "Boot2 = x"
                // gives BOOT2 and does not count as BOOT.
                const QString key = line.left(eq).trimmed().toUpper();
                boot = boot || key == QLatin1String("BOOT");
                boot2 = boot2 || key == QLatin1String("BOOT2");
            }
            // Both flags are needed, since the lines may come in either order: a BOOT2 anywhere
            // rules this platform out.
            if (boot && !boot2) {
                r.confidence = ProbeConfidence::Certain;
                r.detail = QStringLiteral("SYSTEM.CNF avec BOOT (et non BOOT2)");
            }
            // Once SYSTEM.CNF has been read it decides alone; PSX.EXE counts only when there was
            // none to read.
            return;
        }
        if (reader.find("/PSX.EXE")) {
            r.confidence = ProbeConfidence::Probable;
            r.detail = QStringLiteral("PSX.EXE à la racine");
        }
    }
};

class Ps3Probe final : public VolumeProbe {
public:
    Ps3Probe() : VolumeProbe(QStringLiteral("ps3"), QStringLiteral("PlayStation 3"), false) {}

protected:
    void look(const ps2::IsoReader& reader, ProbeResult& r) const override
    {
        const std::optional<ps2::IsoEntry> sfb = reader.find("/PS3_DISC.SFB");
        if (!sfb || sfb->isDirectory)
            return;
        std::array<std::uint8_t, 4> magic{};
        // The size test comes first to keep the read inside the file. A short, unreadable or
        // unsigned file still gives Probable, on the strength of its name.
        if (sfb->size >= 4 && readFileStart(reader, *sfb, magic) && magic[0] == '.' && magic[1] == 'S'
            && magic[2] == 'F' && magic[3] == 'B') {
            r.confidence = ProbeConfidence::Certain;
            r.detail = QStringLiteral("PS3_DISC.SFB (signature .SFB)");
        } else {
            r.confidence = ProbeConfidence::Probable;
            r.detail = QStringLiteral("PS3_DISC.SFB sans signature");
        }
    }
};

class NintendoProbe final : public NamedProbe {
public:
    NintendoProbe() : NamedProbe(QStringLiteral("gamecube"), QStringLiteral("GameCube"), false) {}

    ProbeResult probe(DiscImage& image) const override
    {
        ProbeResult r = initialResult();
        std::array<std::uint8_t, 32> start{};
        // 32 bytes cover both marks, at 0x18 to 0x1B and 0x1C to 0x1F. An image that cannot give
        // them is left at None.
        if (!image.readRaw(0, ps2::WritableSpan{start.data(), start.size()}))
            return r;
        if (start[0x1C] == 0xC2 && start[0x1D] == 0x33 && start[0x1E] == 0x9F && start[0x1F] == 0x3D) {
            r.confidence = ProbeConfidence::Certain;
            r.detail = QStringLiteral("en-tête de disque GameCube (0xC2339F3D à 0x1C), code jeu %1")
                           .arg(QString::fromLatin1(reinterpret_cast<const char*>(start.data()), 6));
            // The parsed header may be absent even though the raw mark matched; the result is then
            // still Certain, only without these values.
            if (image.header()) {
                r.values.insert(QStringLiteral("serial"), image.header()->gameCode);
                r.values.insert(QStringLiteral("version"), QString::number(image.header()->version));
                r.values.insert(QStringLiteral("region"), image.header()->regionLabel());
                r.values.insert(QStringLiteral("title"), image.header()->title);
            }
        } else if (start[0x18] == 0x5D && start[0x19] == 0x1C && start[0x1A] == 0x9E && start[0x1B] == 0xA3) {
            // One probe answers for two platforms: the id and name set at the start are replaced,
            // while supported stays false for both.
            r.id = QStringLiteral("wii");
            r.name = QStringLiteral("Wii");
            r.confidence = ProbeConfidence::Certain;
            r.detail = QStringLiteral("en-tête de disque Wii (0x5D1C9EA3 à 0x18)");
        }
        return r;
    }
};

class XboxProbe final : public NamedProbe {
public:
    XboxProbe() : NamedProbe(QStringLiteral("xbox"), QStringLiteral("Xbox"), false) {}

    ProbeResult probe(DiscImage& image) const override
    {
        ProbeResult r = initialResult();
        static constexpr std::uint64_t offsets[] = {0x10000, 0x18310000, 0xFDA0000, 0x2090000};
        static constexpr char magic[] = "MICROSOFT*XBOX*MEDIA";
        for (const std::uint64_t offset : offsets) {
            std::array<std::uint8_t, 20> bytes{};
            // A failed read moves on instead of ending the search, because the offsets are not in
            // rising order: when 0x18310000 lies past the end of an image, 0x2090000 may still be
            // inside it.
            if (!image.readRaw(offset, ps2::WritableSpan{bytes.data(), bytes.size()}))
                continue;
            // The array's 20 bytes set the length compared, so the closing null of magic is left
            // out.
            if (std::equal(bytes.begin(), bytes.end(), magic)) {
                r.confidence = ProbeConfidence::Certain;
                r.detail = QStringLiteral("système de fichiers XDVDFS (MICROSOFT*XBOX*MEDIA à 0x%1)")
                               .arg(QString::number(offset, 16));
                break;
            }
        }
        return r;
    }
};

} // namespace

PlatformDetector::PlatformDetector()
{
    probes_ = {std::make_shared<Ps2Probe>(), std::make_shared<Ps1Probe>(), std::make_shared<Ps3Probe>(),
               std::make_shared<NintendoProbe>(), std::make_shared<XboxProbe>()};
}

// Null is turned away here, which lets the loops over probes_ use each pointer untested. Added
// probes run after the built-in ones.
void PlatformDetector::add(std::shared_ptr<PlatformProbe> probe)
{
    if (probe)
        probes_.append(std::move(probe));
}

// The pointers are borrowed: the detector keeps its share of the ownership, so do not delete them
// or count on them after it is gone.
QList<PlatformProbe*> PlatformDetector::probes() const
{
    QList<PlatformProbe*> out;
    for (const auto& p : probes_)
        out.append(p.get());
    return out;
}

PlatformVerdict PlatformDetector::detect(DiscImage& image) const
{
    PlatformVerdict verdict;
    for (const auto& probe : probes_) {
        ProbeResult r = probe->probe(image);
        if (r.confidence != ProbeConfidence::None)
            verdict.matches.append(std::move(r));
    }
    for (const ProbeResult& m : verdict.matches) {
        // Needs the ProbeConfidence values to rise from None through Probable to Certain. Being
        // strict, it keeps the earlier probe on a tie.
        if (!verdict.best || m.confidence > verdict.best->confidence)
            verdict.best = m;
    }

    if (verdict.best) {
        for (const ProbeResult& m : verdict.matches) {
            // Only a tie at the top between different ids counts. PS2 Certain with Xbox Probable
            // stays PS2; both Certain is ambiguous, and so are two Probable ones. Two results with
            // the same id do not conflict.
            if (m.id != verdict.best->id && m.confidence == verdict.best->confidence)
                verdict.ambiguous = true;
        }
    }

    if (verdict.ambiguous) {
        // No winner is left for a caller to act on, but matches still lists every candidate.
        verdict.best.reset();
        verdict.summary = QStringLiteral(
            "Signatures de plusieurs plateformes trouvées : plateforme incertaine, aucune action proposée.");
    } else if (verdict.best) {
        const ProbeResult& b = *verdict.best;
        QString pattern;
        // Tested before support, so a Probable result gets the cautious sentence whether or not
        // its platform is supported.
        if (b.confidence == ProbeConfidence::Probable)
            pattern = QStringLiteral("Plateforme probable : %1 (%2). Détection non certaine.");
        else if (b.supported)
            pattern = QStringLiteral("Disque %1 : %2.");
        else
            pattern = QStringLiteral(
                "Disque %1 reconnu (%2). Cette plateforme n'est pas encore prise en charge par le lanceur.");
        verdict.summary = pattern.arg(b.name, b.detail); // one pass: a detail holding "%1" stays as it is
    } else if (image.format() != ImageFormat::Unknown) {
        verdict.summary = QStringLiteral(
            "Système de fichiers lu, mais aucune plateforme reconnue (pas de SYSTEM.CNF ni d'autre signature connue).");
    } else {
        verdict.summary = QStringLiteral(
            "Aucune signature de disque reconnue : ce fichier n'est pas une image de disque prise en charge.");
    }
    return verdict;
}

} // namespace qvrl
