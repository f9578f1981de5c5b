#pragma once
// One disc image file the user supplied, opened read-only: the layout it was
// recognised as, the byte source that holds its ISO 9660 volume, the listing
// built on first request, and the GameCube disc header when the file starts
// with one. An image is used by one thread at a time (one shared file
// position); every worker opens its own.

#include "disc/imagefile.h"
#include "disc/ps2/bytes.h"
#include "disc/ps2/iso.h"
#include "disc/ps2/source.h"
#include "disc/sha256file.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace qvrl {

enum class ImageFormat : qint32 {
    Unknown = 0,
    Iso = 1,   // ISO 9660 in 2048-byte sectors
    RawCd = 2, // raw 2352-byte sectors with an ISO 9660 volume in their user data
};

QString imageFormatLabel(ImageFormat format);

// The 2048-byte user data of raw 2352-byte CD sectors, seen as one volume.
// Byte n of logical sector s is at s * 2048 + n. No buffering: each sector
// touched is one read of the underlying file.
class RawCdSource final : public ps2::Source {
public:
    static constexpr std::uint32_t kSectorSize = 2352;
    static constexpr std::uint32_t kUserSize = 2048;

    // `file` is borrowed and must outlive the source; `dataOffset` is 16 for
    // mode-1 sectors, 24 for mode-2 sectors.
    RawCdSource(const ps2::Source& file, std::uint32_t dataOffset);

    std::uint64_t size() const override;
    void read(std::uint64_t offset, ps2::WritableSpan span) const override;
    using ps2::Source::read;

    std::uint32_t dataOffset() const { return dataOffset_; }
    std::uint64_t sectorCount() const { return sectorCount_; }

private:
    const ps2::Source* file_;
    std::uint32_t dataOffset_;
    std::uint64_t sectorCount_;
};

// The start of a GameCube (or Wii) disc.
struct NintendoHeader {
    QString gameCode;  // header bytes 0 to 5
    QString gameId4;   // its first 4 characters
    QString makerCode; // its characters 5 and 6
    int discNumber = 0;
    int version = 0;
    int region = -1; // -1 none, 0 Japan, 1 United States, 2 Europe
    QString title;

    QString regionLabel() const;
};

// `header`: the first 1088 bytes of the file; `second`: the 32 bytes at 0x440.
std::optional<NintendoHeader> parseNintendoHeader(ps2::ByteSpan header, ps2::ByteSpan second);

class DiscImage {
public:
    // Null when the file cannot be opened ("ouverture impossible : %1" in
    // `error`); an image of format Unknown when it opened but matched nothing.
    // Never throws.
    static std::unique_ptr<DiscImage> open(const QString& path, QString* error = nullptr);

    ~DiscImage();
    DiscImage(const DiscImage&) = delete;
    DiscImage& operator=(const DiscImage&) = delete;

    ImageFormat format() const { return format_; }
    // The volume's bytes (volume offsets): the raw view for RawCd, the file for
    // Iso, null for Unknown.
    const ps2::Source* source() const;
    // The listing, built on the first call only; null when there is none (see
    // readerError). There is never a second attempt.
    const ps2::IsoReader* filesystem();
    const QString& readerError() const { return readerError_; }
    const std::optional<NintendoHeader>& header() const { return header_; }
    const ps2::ReadOnlyFile& file() const { return *file_; }
    // The file's identity when it was opened; none when the system could not
    // give it. Whoever reads through this image compares it with the file at
    // the path (or with file().descriptor()'s) to know the bytes are still those.
    const std::optional<FileIdentity>& openedIdentity() const { return identity_; }

    // SHA-256 of the file through this opening. A change of the file's status
    // alone (sameButStatusTime) leaves its bytes the ones opened unless a
    // digest says otherwise: a file whose status moved while it was read is
    // read again, until a reading sees no change and gives the digest of the
    // reading before it; the identity it has then becomes openedIdentity.
    // Changed, with "fichier modifié pendant la lecture", when its size,
    // modification time or file is no longer the opened one, or when two
    // readings disagree; Unsteady, with the same words, when its status
    // moved during each of three readings that agreed. Each reading reports
    // its progress from its first chunk: a report of no more bytes than the
    // one before it begins another reading.
    HashResult sha256(const HashProgress& progress, const std::atomic_bool* cancel);

    // The file's own bytes [offset, offset + length); false, never a throw,
    // when the range is outside the file or the read fails.
    bool readRaw(std::uint64_t offset, ps2::WritableSpan span) const;

private:
    DiscImage() = default;

    std::unique_ptr<ps2::ReadOnlyFile> file_;
    std::optional<FileIdentity> identity_;
    std::unique_ptr<RawCdSource> raw_;
    ImageFormat format_ = ImageFormat::Unknown;
    std::unique_ptr<ps2::IsoReader> reader_;
    bool readerTried_ = false;
    QString readerError_;
    std::optional<NintendoHeader> header_;
};

} // namespace qvrl
