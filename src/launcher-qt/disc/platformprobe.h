#pragma once
// Which console a disc belongs to. Each probe looks for the signature of one
// console family; the detector keeps what they found, picks the surest answer
// and refuses to pick between two consoles that are equally likely.

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace qvrl {

class DiscImage;

enum class ProbeConfidence : qint32 {
    None = 0,
    Probable = 1,
    Certain = 2,
};

struct ProbeResult {
    QString id;   // "ps2", "ps1", "ps3", "gamecube", "wii", "xbox"
    QString name; // display name of the platform
    ProbeConfidence confidence = ProbeConfidence::None;
    bool supported = false; // the launcher rebuilds games of this platform
    QString detail;         // French; empty when nothing was found
    QMap<QString, QString> values; // facts read from the disc ("serial", ...)
};

struct PlatformVerdict {
    std::optional<ProbeResult> best; // none when nothing matched or it was ambiguous
    QList<ProbeResult> matches;      // every answer that found something, in run order
    bool ambiguous = false;
    QString summary; // one French sentence, always set
};

class PlatformProbe {
public:
    virtual ~PlatformProbe();
    virtual QString id() const = 0;
    virtual QString name() const = 0;
    virtual bool isSupported() const = 0;
    // Never throws for a bad disc; may build the image's ISO 9660 reader.
    virtual ProbeResult probe(DiscImage& image) const = 0;

protected:
    // { id(), name(), None, isSupported(), no detail, no values }
    ProbeResult initialResult() const;
};

class PlatformDetector {
public:
    // PlayStation 2, PlayStation, PlayStation 3, GameCube/Wii, Xbox, in that order.
    PlatformDetector();

    PlatformVerdict detect(DiscImage& image) const;

    // Appends a probe after the others; a null probe is ignored.
    void add(std::shared_ptr<PlatformProbe> probe);
    QList<PlatformProbe*> probes() const;

private:
    QList<std::shared_ptr<PlatformProbe>> probes_;
};

} // namespace qvrl
