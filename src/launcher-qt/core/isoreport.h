#pragma once
// The report of one disc image inspection, as plain data: made by the disc
// layer's inspector (disc/imagecheck.h), registered by the library, shown by the
// interface. Nothing here needs code of the layer that fills it in.

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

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
    // No digest because the file's status alone (its mode, links or
    // attributes) moved during every reading, the readings agreeing: nothing
    // shows that its bytes changed.
    bool sha256Unsteady = false;
    QList<IsoCheck> checks; // in the order they were made
    IsoVerdict verdict = IsoVerdict::Invalid;
    QString message;

    // id is a plain character string read as Latin-1.
    void addCheck(const char* id, const QString& label, IsoCheckStatus status, const QString& detail)
    {
        checks.append(IsoCheck{QString::fromLatin1(id), label, status, detail});
    }
    // The first check with exactly this id, or null.
    const IsoCheck* check(const QString& id) const
    {
        for (const IsoCheck& c : checks) {
            if (c.id == id)
                return &c;
        }
        return nullptr;
    }
};

} // namespace qvrl

Q_DECLARE_METATYPE(qvrl::IsoReport)
