#pragma once
// Inspection of one disc image file: is it an image this launcher can rebuild?
// The report is a plain value, copied to the interface thread, kept for
// registration and compared by the verification step.

#include "core/catalogue.h"
#include "disc/sha256file.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <atomic>

namespace qvrl {

enum class IsoVerdict : qint32 {
    Ready = 0,
    Unsupported = 1,
    Invalid = 2,
    Cancelled = 3,
};

enum class IsoCheckStatus : qint32 {
    Passed = 0,
    Warning = 1,
    Failed = 2,
    Skipped = 3,
};

// One row of the report.
struct IsoCheck {
    QString id;
    QString label;
    IsoCheckStatus status = IsoCheckStatus::Skipped;
    QString detail;
};

struct IsoReport {
    // Canonical path when the file exists, else absolute; also the key of the
    // digest cache.
    QString path;
    QString fileName;
    qint64 size = 0;
    QDateTime modified;
    qint32 format = 0; // qvrl::ImageFormat of the opened image
    QString volumeId;
    QString platformId;
    QString platformName;
    QString platformSummary;
    bool platformSupported = false;
    QString serial;
    QString region;
    QString title;
    QString localTitle;
    QString edition;
    QString gameId;
    QString videoMode;
    QString version;
    qint32 catalogueSupport = 2; // qvrl::GameSupport; Unknown without a match
    bool catalogueVerified = false;
    QString sha256; // 64 lower-case hexadecimal digits
    bool knownReferenceCopy = false;
    bool sha256FromCache = false;
    QList<IsoCheck> checks; // in the order they were made
    IsoVerdict verdict = IsoVerdict::Invalid;
    QString message;

    // id is a plain character string read as Latin-1.
    void addCheck(const char* id, const QString& label, IsoCheckStatus status, const QString& detail);
    // Sets the verdict and its message, logs them and returns a copy: every way
    // out of an inspection goes through here.
    IsoReport finish(IsoVerdict verdict, const QString& message);
    // The first check with exactly this id, or null.
    const IsoCheck* check(const QString& id) const;
};

// Inspects image files against a catalogue, with an optional digest cache
// (sha256.json) keyed by path and valid while size and modification time stay.
class IsoInspector {
public:
    // An empty cache path switches the digest cache off entirely.
    IsoInspector(QList<GameVersion> catalogue, QString shaCachePath);

    // Never throws for a bad file: every outcome is in the report. progress gets
    // (bytes done, bytes total) on the calling thread; only the hashing looks at
    // cancel.
    IsoReport inspect(const QString& path, const HashProgress& progress = {},
                      const std::atomic_bool* cancel = nullptr) const;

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

Q_DECLARE_METATYPE(qvrl::IsoReport)
