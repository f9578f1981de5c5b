#pragma once
// Inspection of one disc image file: is it an image this launcher can rebuild?
// The report it gives (core/isoreport.h) is a plain value, copied to the
// interface thread, kept for registration and compared by the verification step.

#include "core/catalogue.h"
#include "core/isoreport.h"
#include "disc/sha256file.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>

namespace qvrl {

class DiscImage;

// Inspects image files against a catalogue, with an optional digest cache
// (sha256.json) keyed by path and valid while size and modification time stay.
class IsoInspector {
public:
    // An empty cache path switches the digest cache off entirely.
    IsoInspector(QList<GameVersion> catalogue, QString shaCachePath);

    // Never throws for a bad file: every outcome is in the report. progress gets
    // (bytes done, bytes total) on the calling thread; only the hashing looks at
    // cancel. The file is opened once and everything the report says, digest
    // included, is read through that one opening: with `opened`, the image is
    // handed over at the end (null when the inspection stopped before opening
    // it), so that the caller goes on reading exactly the bytes inspected
    // (DiscImage::openedIdentity tells whether they are still the file's).
    IsoReport inspect(const QString& path, const HashProgress& progress = {},
                      const std::atomic_bool* cancel = nullptr, std::unique_ptr<DiscImage>* opened = nullptr) const;

    // The cached digest for this path, size and time, or empty. Only a digest of
    // 64 lower-case hexadecimal digits counts.
    QString cachedSha256(const QString& path, qint64 size, qint64 mtimeMs) const;
    void storeSha256(const QString& path, qint64 size, qint64 mtimeMs, const QString& sha256) const;

private:
    QList<GameVersion> catalogue_;
    QString shaCachePath_;
};

// "ready", "unsupported", "invalid", "cancelled"; any other value is "invalid".
QString isoVerdictName(IsoVerdict verdict);
// "passed", "warning", "failed", "skipped"; any other value is "skipped".
QString isoCheckStatusName(IsoCheckStatus status);

} // namespace qvrl
