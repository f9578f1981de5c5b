/*
 * Recognises the layout of a disc image from its bytes and gives access to the volume inside.
 * Opening tries to parse a console header, then looks for an ISO 9660 descriptor in the file
 * itself and, failing that, in the user data of raw CD sectors seen through a translating source.
 * The listing is built later, on request, over the source that the recognised layout selects.
 * Hashing uses the same open descriptor and compares the file's identity before and after each
 * reading. A failed read during recognition means "not this layout", not an error.
 */
#include "disc/discimage.h"

#include <QFile>
#include <QStringDecoder>

#include <array>
#include <filesystem>

namespace qvrl {

namespace {

constexpr std::uint64_t kVolumeDescriptor = 32768; // logical sector 16
// Both header parts in a single read: 0x440 bytes, then the 32 that follow, 0x460 in total.
constexpr std::uint64_t kHeaderBytes = 0x460;
constexpr std::uint64_t kFirstHeaderBytes = 0x440;
constexpr std::uint64_t kTitleStart = 0x20;
// The title field ends at 0x20 + 992 = 0x400, so a scan of this length stays inside the first
// 0x440 bytes.
constexpr std::uint64_t kTitleMax = 992;
// Sectors 0 to 16, the fewest that can hold the volume descriptor: 17 * 2352 = 39984 bytes.
constexpr std::uint64_t kRawMinimum = 17 * RawCdSource::kSectorSize;

// A read made while recognising the layout: a failure only fails that test.
bool tryRead(const ps2::Source& source, std::uint64_t offset, void* data, std::uint64_t length)
{
    try {
        source.read(offset, data, length);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool hasVolumeDescriptor(const ps2::Source& source)
{
    std::array<char, 6> id{};
    // The first comparison keeps the subtraction from wrapping around on a file shorter than 32768
    // bytes.
    if (source.size() < kVolumeDescriptor || source.size() - kVolumeDescriptor < id.size())
        return false;
    if (!tryRead(source, kVolumeDescriptor, id.data(), id.size()))
        return false;
    // Type 1 is a primary volume descriptor; the five letters after it are the standard's
    // identifier.
    return id[0] == 1 && std::string_view(id.data() + 1, 5) == "CD001";
}

// The sector mode of a raw image's first sector: 1 or 2, 0 when not raw.
int rawMode(const ps2::Source& file)
{
    const std::uint64_t size = file.size();
    // A raw image is a whole number of sectors, so a size that leaves a remainder is rejected
    // without a read.
    if (size < kRawMinimum || size % RawCdSource::kSectorSize != 0)
        return 0;
    std::array<std::uint8_t, 16> head{};
    if (!tryRead(file, 0, head.data(), head.size()))
        return 0;
    static constexpr std::uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (!std::equal(std::begin(sync), std::end(sync), head.begin()))
        return 0;
    // The 12 sync bytes are followed by a three-byte sector address, then by the mode in byte 15.
    return (head[15] == 1 || head[15] == 2) ? head[15] : 0;
}

QString latin1(const std::uint8_t* data, std::uint64_t length)
{
    return QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(length));
}

QString decodeTitle(const std::uint8_t* data, std::uint64_t length, bool japanese)
{
    if (japanese) {
        // The decoder is looked up by name and may not exist in this Qt build; an invalid decoder,
        // a decoding error or an empty text falls through to Latin-1.
        QStringDecoder decoder("Shift_JIS");
        if (decoder.isValid()) {
            const QString text = decoder.decode(QByteArrayView(data, qsizetype(length)));
            if (!decoder.hasError() && !text.isEmpty() && !text.contains(QChar::ReplacementCharacter))
                return text.trimmed();
        }
    }
    // Latin-1 maps each byte to a character, so this fallback cannot fail.
    return latin1(data, length).trimmed();
}

} // namespace

QString imageFormatLabel(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Iso:
        return QStringLiteral("ISO 9660 (secteurs de 2048 octets)");
    case ImageFormat::RawCd:
        return QStringLiteral("image CD brute BIN/IMG (secteurs de 2352 octets)");
    default:
        return QStringLiteral("format inconnu");
    }
}

// ---- RawCdSource ----

RawCdSource::RawCdSource(const ps2::Source& file, std::uint32_t dataOffset)
    : file_(&file), dataOffset_(dataOffset), sectorCount_(file.size() / kSectorSize)
{
}

std::uint64_t RawCdSource::size() const
{
    // Volume size rather than file size: ten raw sectors take 23520 bytes in the file and give
    // 20480 here.
    return sectorCount_ * kUserSize;
}

void RawCdSource::read(std::uint64_t offset, ps2::WritableSpan span) const
{
    const std::uint64_t total = size();
    // Written as a subtraction after the first test, so that a huge offset plus a length cannot
    // overflow and pass.
    if (offset > total || span.size > total - offset)
        throw ps2::FormatError("raw CD read out of bounds");
    std::uint64_t done = 0;
    while (done < span.size) {
        const std::uint64_t p = offset + done;
        const std::uint64_t sector = p / kUserSize;
        const std::uint64_t within = p % kUserSize;
        // A piece stops at the end of a sector's user data, because the next user byte is not
        // adjacent in the file. With data offset 16, reading 16 bytes at 2040 takes 8 at 2056,
        // then 8 at 2352 + 16 = 2368.
        const std::uint64_t piece = std::min<std::uint64_t>(kUserSize - within, span.size - done);
        file_->read(sector * kSectorSize + dataOffset_ + within, ps2::WritableSpan{span.data + done, piece});
        done += piece;
    }
}

// ---- NintendoHeader ----

QString NintendoHeader::regionLabel() const
{
    // The region number wins when it is known; otherwise the fourth character of the game code
    // decides.
    switch (region) {
    case 0:
        return QStringLiteral("Japon");
    case 1:
        return QStringLiteral("États-Unis");
    case 2:
        return QStringLiteral("Europe");
    default:
        break;
    }
    if (gameId4.size() != 4)
        return QString();
    const QChar last = gameId4.at(3);
    if (last == QLatin1Char('E'))
        return QStringLiteral("États-Unis");
    if (last == QLatin1Char('J'))
        return QStringLiteral("Japon");
    if (QStringLiteral("PDFSIUXY").contains(last))
        return QStringLiteral("Europe");
    return QString();
}

std::optional<NintendoHeader> parseNintendoHeader(ps2::ByteSpan header, ps2::ByteSpan second)
{
    // The length test comes first: the fixed offsets read below all lie under 0x440.
    if (header.size() < kFirstHeaderBytes || header.readU32be(0x1C) != 0xC2339F3Du)
        return std::nullopt;
    const std::uint8_t* d = header.data();
    // Limiting the code to capitals and digits turns away data that merely carries the right word
    // at 0x1C.
    for (int i = 0; i < 6; ++i) {
        const bool ok = (d[i] >= 'A' && d[i] <= 'Z') || (d[i] >= '0' && d[i] <= '9');
        if (!ok)
            return std::nullopt;
    }
    NintendoHeader h;
    h.gameCode = latin1(d, 6);
    h.gameId4 = h.gameCode.left(4);
    h.makerCode = h.gameCode.mid(4, 2);
    h.discNumber = d[6];
    h.version = d[7];

    // The title may fill its field with no terminating zero, hence the second bound.
    std::uint64_t titleLength = 0;
    while (titleLength < kTitleMax && d[kTitleStart + titleLength] != 0)
        ++titleLength;
    h.title = decodeTitle(d + kTitleStart, titleLength, h.gameId4.endsWith(QLatin1Char('J')));

    // The region word occupies bytes 24 to 27, so 28 bytes are enough. A value above 2 leaves
    // region at -1, which sends regionLabel to the code's last letter.
    if (second.size() >= 28) {
        const std::uint32_t region = second.readU32be(0x18);
        if (region <= 2)
            h.region = int(region);
    }
    return h;
}

// ---- DiscImage ----

DiscImage::~DiscImage() = default;

std::unique_ptr<DiscImage> DiscImage::open(const QString& path, QString* error)
{
    std::unique_ptr<DiscImage> image(new DiscImage());
    try {
        const QByteArray native = QFile::encodeName(path);
        image->file_ = std::make_unique<ps2::ReadOnlyFile>(std::filesystem::path(native.toStdString()));
    } catch (const std::exception& e) {
        if (error)
            *error = QStringLiteral("ouverture impossible : %1").arg(QString::fromUtf8(e.what()));
        return nullptr;
    }
    const ps2::ReadOnlyFile& file = *image->file_;
    // Taken from the descriptor, not the path, so it describes the opened file even if the path
    // now names another.
    image->identity_ = fileIdentity(file.descriptor());
    // Grown or cut between the two looks: no state of the file is known for sure.
    if (image->identity_ && std::uint64_t(image->identity_->size) != file.size())
        image->identity_.reset();

    // The header is independent of the layout: an image may have both a header and an ISO volume,
    // and a file too short for the header is still tested for a volume.
    if (file.size() >= kHeaderBytes) {
        std::array<std::uint8_t, kHeaderBytes> start{};
        if (tryRead(file, 0, start.data(), start.size())) {
            try {
                image->header_ = parseNintendoHeader(ps2::ByteSpan(start.data(), kFirstHeaderBytes),
                                                     ps2::ByteSpan(start.data() + kFirstHeaderBytes, 32));
            } catch (const std::exception&) {
                image->header_.reset();
            }
        }
    }

    // The plain layout is tried first; raw sectors are considered only when no descriptor sits at
    // byte 32768 of the file.
    if (hasVolumeDescriptor(file)) {
        image->format_ = ImageFormat::Iso;
        return image;
    }
    if (const int mode = rawMode(file)) {
        // Sync, address and mode take 16 bytes; mode 2 user data starts after 8 more of subheader,
        // at 24.
        image->raw_ = std::make_unique<RawCdSource>(file, mode == 1 ? 16u : 24u);
        if (hasVolumeDescriptor(*image->raw_)) {
            image->format_ = ImageFormat::RawCd;
            return image;
        }
        // Raw sectors without an ISO volume stay Unknown, so the view is dropped.
        image->raw_.reset();
    }
    return image;
}

const ps2::Source* DiscImage::source() const
{
    switch (format_) {
    case ImageFormat::RawCd:
        return raw_.get();
    case ImageFormat::Iso:
        return file_.get();
    default:
        return nullptr;
    }
}

const ps2::IsoReader* DiscImage::filesystem()
{
    if (readerTried_)
        return reader_.get();
    // Set before the attempt, so that a failure is remembered as well as a success.
    readerTried_ = true;
    const ps2::Source* volume = source();
    if (!volume) {
        readerError_ = QStringLiteral("pas de système de fichiers ISO 9660");
        return nullptr;
    }
    try {
        reader_ = std::make_unique<ps2::IsoReader>(*volume, ps2::IsoLimits{32, 1000000, 0x1000000});
    } catch (const std::exception& e) {
        readerError_ = QString::fromUtf8(e.what());
        reader_.reset();
    }
    return reader_.get();
}

HashResult DiscImage::sha256(const HashProgress& progress, const std::atomic_bool* cancel)
{
    const auto changed = [] {
        HashResult result;
        result.status = HashResult::Changed;
        result.error = QStringLiteral("fichier modifié pendant la lecture");
        return result;
    };
    const int descriptor = file_->descriptor();
    // The digest of a reading during which the status moved (a chmod, a
    // touch, a write whose times were set back). A second reading giving the
    // same digest, with no move this time, shows that no write landed in the
    // part already read while the first reading went on: such a write would
    // show in the second. A file whose status keeps moving is not read whole
    // without end.
    QString unsteady;
    // Only readings whose status moved are counted. Movement during the first two and none during
    // the third makes three readings and a digest; movement during all three leaves the loop.
    for (int unsteadyReadings = 0; unsteadyReadings < 3;) {
        const std::optional<FileIdentity> before = fileIdentity(descriptor);
        // Compared with the identity from opening, so a change made before hashing began is caught
        // too. Without that identity no digest is given.
        if (!identity_ || !before || !before->sameButStatusTime(*identity_))
            return changed();
        // A cancelled or failed reading is returned as it is, without another try.
        HashResult hash = sha256Descriptor(descriptor, progress, cancel, kHashChunkSize);
        if (hash.status != HashResult::Done)
            return hash;
        const std::optional<FileIdentity> after = fileIdentity(descriptor);
        // Written to, cut or replaced while it was read: the digest is of no
        // state the file was ever in.
        if (!after || !after->sameButStatusTime(*before) || (!unsteady.isEmpty() && unsteady != hash.hex))
            return changed();
        // Full equality, status time included, is what ends the loop with a digest; the newer
        // identity replaces the old so that later comparisons start from it.
        if (*after == *before) {
            identity_ = after;
            return hash;
        }
        unsteady = hash.hex;
        ++unsteadyReadings;
    }
    HashResult result = changed();
    result.status = HashResult::Unsteady;
    return result;
}

bool DiscImage::readRaw(std::uint64_t offset, ps2::WritableSpan span) const
{
    // Offsets are those of the file, not the volume: for a raw CD image the sync and header bytes
    // are included.
    return tryRead(*file_, offset, span.data, span.size);
}

} // namespace qvrl
