/*
 * Decides whether a disc image can be rebuilt by the engine and records each step in a report.
 * Control runs from access and opening through layout and volume, digest, platform and catalogue
 * lookup to the support decision; a blocking failure ends it early, while a warning lets it go on.
 * Once opened, the same image object serves the listing, the hashing and the platform detection,
 * and can be handed to the caller at the end. Digests are kept in a JSON file keyed by path and
 * accepted only for the same size and modification time, under one lock shared by the process.
 */
#include "disc/imagecheck.h"

#include "core/jsonfile.h"
#include "core/logger.h"
#include "disc/discimage.h"
#include "disc/imagefile.h"
#include "disc/platformprobe.h"
#include "disc/ps2/iso.h"

#include <QFileInfo>
#include <QJsonObject>

#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace qvrl {

namespace {

const QString kLogCategory = QStringLiteral("iso");

// Guards every read and every read-modify-write of the digest cache, for all
// inspectors of the process.
std::mutex& cacheMutex()
{
    // A local static is built once, on first use, even when several threads arrive together.
    static std::mutex mutex;
    return mutex;
}

// The digest later becomes part of folder names: anything but 64 lower-case
// hexadecimal digits is not trusted.
bool isDigestText(const QString& text)
{
    // With the length fixed at 64, the loop below only has to check the characters; capitals A to
    // F are refused too.
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// The size in bytes that the first primary volume descriptor declares, read
// without the reader's other rules. The reader refuses a volume longer than
// its file outright; the inspection still wants to tell the user so in its own
// words.
std::optional<quint64> declaredVolumeBytes(const ps2::Source& source)
{
    // An offset in the volume, not in the file: for raw CD images the source has already removed
    // the sector framing.
    constexpr quint64 kFirstDescriptor = 32768;
    constexpr quint64 kBlock = 2048;
    std::uint8_t descriptor[kBlock];
    // The bound ends the search in a volume whose descriptor list has no terminator.
    for (quint64 i = 0; i < 64; ++i) {
        const quint64 offset = kFirstDescriptor + kBlock * i;
        if (offset >= source.size())
            return std::nullopt;
        // The last block may be cut short by the end of the source; what is there is still
        // examined.
        const quint64 length = std::min<quint64>(kBlock, source.size() - offset);
        // Six bytes hold the type and the identifier, the least the comparison below needs.
        if (length < 6)
            return std::nullopt;
        try {
            source.read(offset, descriptor, length);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // Type 255 closes the descriptor list; a block without the identifier means the list is
        // over or was never there.
        if (std::memcmp(descriptor + 1, "CD001", 5) != 0 || descriptor[0] == 255)
            return std::nullopt;
        if (descriptor[0] == 1) {
            // The block count occupies bytes 80 to 83.
            if (length < 84)
                return std::nullopt;
            // Assembled from the little-endian copy of the count, in 64 bits so that the product
            // below cannot overflow. Bytes 00 10 00 00 give 4096 blocks, hence 8388608 bytes.
            const quint64 blocks = quint64(descriptor[80]) | (quint64(descriptor[81]) << 8)
                | (quint64(descriptor[82]) << 16) | (quint64(descriptor[83]) << 24);
            return blocks * kBlock;
        }
    }
    return std::nullopt;
}

// Labels of the checks, in the order an inspection makes them.
const QString kLabelExists = QStringLiteral("Fichier présent");
const QString kLabelReadable = QStringLiteral("Lecture autorisée");
const QString kLabelFormat = QStringLiteral("Format de l'image");
const QString kLabelFilesystem = QStringLiteral("Système de fichiers ISO 9660");
const QString kLabelSha256 = QStringLiteral("Empreinte SHA-256");
const QString kLabelPlatform = QStringLiteral("Plateforme");
const QString kLabelSerial = QStringLiteral("Serial et région");
const QString kLabelSupport = QStringLiteral("Prise en charge");

// Used for display only: the report's own region stays empty when it is unknown.
QString orUnknownRegion(const QString& region)
{
    return region.isEmpty() ? QStringLiteral("région inconnue") : region;
}

// Sets the verdict and its message, logs them and returns a copy: every way out
// of an inspection goes through here.
IsoReport finish(IsoReport& r, IsoVerdict verdict, const QString& message)
{
    // The caller's report is changed in place before the copy is made, so both carry the verdict.
    r.verdict = verdict;
    r.message = message;
    // One arg call fills the three places together, so a path that contains "%2" is not taken for
    // a placeholder.
    Logger::instance().log(LogLevel::Info, kLogCategory,
                           QStringLiteral("%1 : %2 (%3)").arg(r.path, isoVerdictName(verdict), message));
    return r;
}

} // namespace

QString isoVerdictName(IsoVerdict verdict)
{
    switch (verdict) {
    case IsoVerdict::Ready:
        return QStringLiteral("ready");
    case IsoVerdict::Unsupported:
        return QStringLiteral("unsupported");
    case IsoVerdict::Cancelled:
        return QStringLiteral("cancelled");
    case IsoVerdict::Invalid:
        break;
    }
    // Also the answer for a value outside the enumeration, so an unknown verdict never reads as
    // ready.
    return QStringLiteral("invalid");
}

QString isoCheckStatusName(IsoCheckStatus status)
{
    switch (status) {
    case IsoCheckStatus::Passed:
        return QStringLiteral("passed");
    case IsoCheckStatus::Warning:
        return QStringLiteral("warning");
    case IsoCheckStatus::Failed:
        return QStringLiteral("failed");
    case IsoCheckStatus::Skipped:
        break;
    }
    // Skipped and values outside the enumeration share this name.
    return QStringLiteral("skipped");
}

IsoInspector::IsoInspector(QList<GameVersion> catalogue, QString shaCachePath)
    : catalogue_(std::move(catalogue)), shaCachePath_(std::move(shaCachePath))
{
}

QString IsoInspector::cachedSha256(const QString& path, qint64 size, qint64 mtimeMs) const
{
    // An empty cache path turns the cache off, for reading here and for writing in storeSha256.
    if (shaCachePath_.isEmpty())
        return QString();
    std::lock_guard<std::mutex> lock(cacheMutex());
    const std::optional<QJsonObject> document = readJsonObject(shaCachePath_);
    if (!document)
        return QString();
    // Missing keys give empty objects rather than errors, so an absent entry reaches the
    // comparison below with the default -1, which matches no file size.
    const QJsonObject entry = document->value(QLatin1String("entries")).toObject().value(path).toObject();
    // Both must match; a file edited since its digest was stored is therefore hashed again.
    if (entry.value(QLatin1String("size")).toInteger(-1) != size
        || entry.value(QLatin1String("mtimeMs")).toInteger(-1) != mtimeMs)
        return QString();
    const QString digest = entry.value(QLatin1String("sha256")).toString();
    // A malformed digest counts as a miss: the file is hashed and the entry overwritten.
    return isDigestText(digest) ? digest : QString();
}

void IsoInspector::storeSha256(const QString& path, qint64 size, qint64 mtimeMs, const QString& sha256) const
{
    if (shaCachePath_.isEmpty())
        return;
    // Held from the read to the write; otherwise two inspectors finishing together could each
    // write back a document lacking the other's entry.
    std::lock_guard<std::mutex> lock(cacheMutex());
    // A cache that is missing or unreadable is started afresh, and other keys of a readable one
    // are preserved.
    QJsonObject document = readJsonObject(shaCachePath_).value_or(QJsonObject());
    QJsonObject entries = document.value(QLatin1String("entries")).toObject();
    QJsonObject entry;
    entry.insert(QLatin1String("size"), size);
    entry.insert(QLatin1String("mtimeMs"), mtimeMs);
    entry.insert(QLatin1String("sha256"), sha256);
    // One entry per path: a new digest replaces the one for the file's earlier state.
    entries.insert(path, entry);
    document.insert(QLatin1String("version"), 1);
    document.insert(QLatin1String("entries"), entries);
    QString error;
    // A failed write costs a new hashing next time, not the inspection, so it is only logged.
    if (!writeJsonObject(shaCachePath_, document, &error))
        Logger::instance().log(LogLevel::Warning, kLogCategory, error);
}

IsoReport IsoInspector::inspect(const QString& givenPath, const HashProgress& progress,
                                const std::atomic_bool* cancel, std::unique_ptr<DiscImage>* opened) const
{
    IsoReport r;
    const QFileInfo given(givenPath);
    // The canonical path resolves symbolic links, so a link and its target share one cache entry.
    // It is empty for a file that does not exist, hence the absolute path in that case.
    r.path = given.exists() ? given.canonicalFilePath() : given.absoluteFilePath();
    const QFileInfo info(r.path);
    r.fileName = info.fileName();

    // Whatever way the inspection ends, the caller may keep the image it read.
    std::unique_ptr<DiscImage> image;
    // Runs on each return, since it is declared after the image and so destroyed before it. When
    // the opening failed or was never reached, the caller receives null.
    struct HandOver {
        std::unique_ptr<DiscImage>& image;
        std::unique_ptr<DiscImage>* opened;
        ~HandOver()
        {
            if (opened)
                *opened = std::move(image);
        }
    } handOver{image, opened};

    // Asked before the existence test, because the answer there depends on whether access was
    // refused.
    const FileAccess access = fileAccess(r.path);
    const auto unreadable = [&r](const QString& reason) {
        r.addCheck("readable", kLabelReadable, IsoCheckStatus::Failed, reason);
        return finish(r, IsoVerdict::Invalid, unreadableFileText(reason));
    };
    if (!info.exists()) {
        // A folder above that may not be gone through hides whether the file
        // is there at all: only that it cannot be read is known.
        if (access.state == FileAccess::Refused)
            return unreadable(access.reason);
        r.addCheck("exists", kLabelExists, IsoCheckStatus::Failed, QStringLiteral("le fichier n'existe pas"));
        return finish(r, IsoVerdict::Invalid, QStringLiteral("Fichier introuvable."));
    }
    if (!info.isFile()) {
        r.addCheck("exists", kLabelExists, IsoCheckStatus::Failed, QStringLiteral("ce chemin n'est pas un fichier"));
        return finish(r, IsoVerdict::Invalid, QStringLiteral("Ce chemin n'est pas un fichier."));
    }
    r.addCheck("exists", kLabelExists, IsoCheckStatus::Passed, QString());
    // Provisional values taken by path, so that a report refused before opening still shows them;
    // the opened file's identity replaces them later.
    r.size = info.size();
    r.modified = info.lastModified();
    if (access.state == FileAccess::Refused)
        return unreadable(access.reason);

    QString openError;
    image = DiscImage::open(r.path, &openError);
    if (!image) {
        // The check keeps the detailed error of the opening, while the message shown as verdict
        // uses a general reason.
        r.addCheck("readable", kLabelReadable, IsoCheckStatus::Failed,
                   openError.isEmpty() ? QStringLiteral("permissions insuffisantes") : openError);
        return finish(r, IsoVerdict::Invalid, unreadableFileText(QStringLiteral("permissions insuffisantes ?")));
    }
    // From here on every byte comes through this one opened file: the facts,
    // the digest and its cache entry all describe it, whatever the path names
    // meanwhile.
    const std::optional<FileIdentity> identity = image->openedIdentity();
    if (identity) {
        r.size = identity->size;
        // Nanoseconds become the milliseconds that the cache stores: 1500000000 ns gives 1500 ms.
        r.modified = QDateTime::fromMSecsSinceEpoch(identity->modifiedNs / 1000000);
    }
    r.addCheck("readable", kLabelReadable, IsoCheckStatus::Passed, QString());
    const ImageFormat format = image->format();
    r.format = qint32(format);

    if (format == ImageFormat::Iso || format == ImageFormat::RawCd) {
        r.addCheck("format", kLabelFormat, IsoCheckStatus::Passed, imageFormatLabel(format));
        // Not null here: both formats accepted by this branch have a source.
        const ps2::Source& source = *image->source();
        const ps2::IsoReader* reader = image->filesystem();
        std::optional<quint64> declared;
        if (reader) {
            r.volumeId = QString::fromUtf8(reader->volumeId().data(), int(reader->volumeId().size())).trimmed();
            // The count is widened before the multiplication, so a large volume does not wrap in
            // 32 bits.
            declared = quint64(reader->volumeBlocks()) * 2048u;
        } else {
            // Without a listing the declared size is read directly, which lets a truncated image
            // be told apart from a damaged one.
            declared = declaredVolumeBytes(source);
        }
        // Volume bytes are compared with volume bytes; for a raw CD image the file's own size
        // would be too large, 2352 per sector instead of 2048. A source longer than declared is
        // accepted.
        if (declared && source.size() < *declared) {
            r.addCheck("filesystem", kLabelFilesystem, IsoCheckStatus::Failed,
                       QStringLiteral("image tronquée : %1 octets lus, le volume en déclare %2")
                           .arg(QString::number(source.size()), QString::number(*declared)));
            return finish(r, IsoVerdict::Invalid,
                            QStringLiteral("Image incomplète ou endommagée (fichier plus court que le volume)."));
        }
        // Tested after truncation, so the general message appears only when the more precise one
        // does not apply.
        if (!reader) {
            r.addCheck("filesystem", kLabelFilesystem, IsoCheckStatus::Failed, image->readerError());
            return finish(r, IsoVerdict::Invalid, QStringLiteral("Image endommagée : système de fichiers illisible (%1).")
                                                     .arg(image->readerError()));
        }
        QString detail;
        if (!r.volumeId.isEmpty())
            detail = QStringLiteral("volume « %1 », ").arg(r.volumeId);
        detail += QStringLiteral("%1 fichiers et dossiers").arg(QString::number(reader->entries().size()));
        r.addCheck("filesystem", kLabelFilesystem, IsoCheckStatus::Passed, detail);
    } else if (image->header()) {
        // No ISO volume is needed here; the parsed header is enough for the format to pass.
        r.addCheck("format", kLabelFormat, IsoCheckStatus::Passed, QStringLiteral("disque GameCube (GCM)"));
    } else {
        // Only a warning: the digest and the platform detection still run, and an Unknown format
        // becomes Invalid below if no platform is found.
        r.addCheck("format", kLabelFormat, IsoCheckStatus::Warning, imageFormatLabel(format));
    }

    const qint64 mtimeMs = r.modified.toMSecsSinceEpoch();
    // Without an identity the size and time come from the path and may not be those of the opened
    // file, so the cache is not consulted.
    const QString cached = identity ? cachedSha256(r.path, r.size, mtimeMs) : QString();
    if (!cached.isEmpty()) {
        r.sha256 = cached;
        r.sha256FromCache = true;
        // One report of completion, so that a progress display ends full although nothing was
        // read.
        if (progress)
            progress(r.size, r.size);
    } else {
        // Never a digest of bytes other than those opened: one of a file
        // written to meanwhile is of no state it was ever in, and must not be
        // kept for any.
        const HashResult hash = image->sha256(progress, cancel);
        // Cancelling has its own verdict, and its check is skipped rather than failed, since it
        // says nothing about the image.
        if (hash.status == HashResult::Cancelled) {
            r.addCheck("sha256", kLabelSha256, IsoCheckStatus::Skipped, QStringLiteral("annulé"));
            return finish(r, IsoVerdict::Cancelled, QStringLiteral("Vérification annulée."));
        }
        if (hash.status != HashResult::Done) {
            // Lets the caller tell a file whose status kept moving from one whose reading failed
            // or whose content changed.
            r.sha256Unsteady = hash.status == HashResult::Unsteady;
            r.addCheck("sha256", kLabelSha256, IsoCheckStatus::Failed, hash.error);
            return finish(r, IsoVerdict::Invalid, QStringLiteral("Lecture complète impossible : %1").arg(hash.error));
        }
        r.sha256 = hash.hex;
        // Reached only after a completed digest, which DiscImage gives only if size and
        // modification time are still those of the opening; the key therefore fits the bytes
        // hashed.
        storeSha256(r.path, r.size, mtimeMs, r.sha256);
    }

    const PlatformDetector detector;
    const PlatformVerdict platform = detector.detect(*image);
    r.platformSummary = platform.summary;
    if (!platform.best) {
        // The digest check is added here and not right after hashing, because its usual wording
        // depends on the catalogue match made further down.
        r.addCheck("sha256", kLabelSha256, IsoCheckStatus::Passed, r.sha256);
        r.addCheck("platform", kLabelPlatform, IsoCheckStatus::Failed, platform.summary);
        // A known layout without a known platform is a sound image of something else, hence
        // Unsupported; an unknown layout is Invalid.
        return finish(r, format == ImageFormat::Unknown ? IsoVerdict::Invalid : IsoVerdict::Unsupported,
                        platform.summary);
    }

    const ProbeResult& best = *platform.best;
    r.platformId = best.id;
    r.platformName = best.name;
    r.platformSupported = best.supported;
    // Values the probe did not supply come back empty, and the tests below rely on that.
    r.serial = best.values.value(QStringLiteral("serial"));
    r.videoMode = best.values.value(QStringLiteral("videoMode"));
    r.version = best.values.value(QStringLiteral("version"));

    const std::optional<GameVersion> match = findVersion(catalogue_, r.serial);
    // The serial alone is not enough: the entry must also be for the platform detected in the
    // image. Otherwise the title stays empty and only the region is derived from the serial.
    if (match && match->platform == r.platformId) {
        r.title = match->title;
        r.localTitle = match->localTitle;
        r.edition = match->edition;
        r.gameId = match->gameId;
        r.region = match->region;
        r.catalogueSupport = qint32(match->support);
        r.catalogueVerified = match->verified;
        // Affects the wording of the digest check, not the verdict: an unlisted copy can still end
        // as Ready.
        r.knownReferenceCopy = match->sha256.contains(r.sha256);
    } else {
        r.region = regionForSerial(r.serial);
    }
    // Last resort, after the catalogue or the serial: the region that the probe read from the
    // image.
    if (r.region.isEmpty())
        r.region = best.values.value(QStringLiteral("region"));

    r.addCheck("sha256", kLabelSha256, IsoCheckStatus::Passed,
               (r.knownReferenceCopy ? QStringLiteral("%1 (copie de référence connue)")
                                     : QStringLiteral("%1 (copie non répertoriée : vérifiée par sa structure)"))
                   .arg(r.sha256));
    // Anything less than certain is a warning on this line, yet is refused as Invalid once the
    // serial check has been recorded.
    const bool certain = best.confidence == ProbeConfidence::Certain;
    r.addCheck("platform", kLabelPlatform, certain ? IsoCheckStatus::Passed : IsoCheckStatus::Warning,
               platform.summary);
    if (!r.serial.isEmpty()) {
        r.addCheck("serial", kLabelSerial, IsoCheckStatus::Passed,
                   QStringLiteral("%1 — %2").arg(r.serial, orUnknownRegion(r.region)));
    } else {
        // The serial is missing, which does not stop the inspection by itself; the wording names
        // the place where it was sought on this platform.
        r.addCheck("serial", kLabelSerial, IsoCheckStatus::Warning,
                   r.platformId == QLatin1String("ps2") ? QStringLiteral("serial introuvable dans SYSTEM.CNF")
                                                        : QStringLiteral("code du jeu introuvable"));
    }

    const auto refuse = [&r](IsoVerdict verdict, const QString& message) {
        // The same text serves the check and the verdict, so the two cannot disagree.
        r.addCheck("support", kLabelSupport, IsoCheckStatus::Failed, message);
        return finish(r, verdict, message);
    };
    if (!certain)
        return refuse(IsoVerdict::Invalid, platform.summary);
    if (!r.platformSupported) {
        // The title comes from the catalogue, so an empty one means no match and leaves only the
        // detector's summary to show.
        if (r.title.isEmpty())
            return refuse(IsoVerdict::Unsupported, platform.summary);
        return refuse(IsoVerdict::Unsupported,
                      QStringLiteral("%1 (%2, %3, %4) est reconnu, mais ce moteur ne reconstruit que des jeux "
                                     "PlayStation 2 : non pris en charge (QVR Studio peut lire ses fichiers).")
                          .arg(r.title, r.platformName, orUnknownRegion(r.region), r.serial));
    }
    const auto support = GameSupport(r.catalogueSupport);
    // Handled before the general refusal below, because a recognised game can be answered with the
    // versions that do work.
    if (support == GameSupport::Recognized) {
        QStringList playable;
        // Gathers the playable serials of the same game; when the entry has no game identifier,
        // those of the whole catalogue are listed.
        for (const GameVersion& v : catalogue_) {
            if (v.support == GameSupport::Playable && (r.gameId.isEmpty() || v.gameId == r.gameId))
                playable.append(v.serial);
        }
        // With nothing playable to name, the sentence falls back on a general phrase.
        const QString versions = playable.isEmpty() ? QStringLiteral("d'autres jeux")
                                                    : QStringLiteral("les versions ") + playable.join(QStringLiteral(", "));
        return refuse(IsoVerdict::Unsupported,
                      QStringLiteral("%1 (%2, %3) est reconnu, mais le moteur ne reconstruit pour l'instant que %4 : "
                                     "le code de cette version est différent et n'a jamais été traduit ni testé.")
                          .arg(r.title, r.region, r.serial, versions));
    }
    if (support != GameSupport::Playable) {
        // Covers the remaining support values; the serial may be empty at this point, hence the
        // substitute word.
        return refuse(IsoVerdict::Unsupported,
                      QStringLiteral("Jeu PlayStation 2 %1 : il ne fait pas partie des jeux reconstruits par ce moteur.")
                          .arg(r.serial.isEmpty() ? QStringLiteral("inconnu") : r.serial));
    }
    // Comes last so that a raw CD image of a playable game is told that its format is the
    // obstacle, while other games get the more basic reason. RawCd passed the format and volume
    // checks above and is refused only here.
    if (format != ImageFormat::Iso) {
        return refuse(IsoVerdict::Unsupported,
                      QStringLiteral("Format %1 reconnu, mais la reconstruction n'accepte pour l'instant que les ISO "
                                     "à secteurs de 2048 octets (le runtime lit ce format seulement).")
                          .arg(imageFormatLabel(format)));
    }
    r.addCheck("support", kLabelSupport, IsoCheckStatus::Passed, QStringLiteral("version reconstruite par ce moteur"));
    // Reached only with a certain, supported platform, a playable game and a plain ISO layout.
    return finish(r, IsoVerdict::Ready, QStringLiteral("%1 (%2) : prêt pour la décompilation.").arg(r.title, r.region));
}

} // namespace qvrl
