#pragma once
// The built-in catalogue of known disc versions: which game a serial is, on
// which console and region, whether the launcher rebuilds it, and where a
// playable version is installed. Compiled into the program as ":/qvrl/games.json".

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace qvrl {

enum class GameSupport : qint32 {
    Playable = 0,
    Recognized = 1,
    Unknown = 2, // no catalogue entry; never read from the catalogue itself
};

struct GameVersion {
    QString serial;
    QString gameId;
    QString title;
    QString localTitle;
    QString platform; // console id as the probes give it: "ps2", "gamecube"
    QString region;   // French region name
    QString edition;
    GameSupport support = GameSupport::Unknown;
    bool verified = false;
    QStringList sha256; // known reference dumps, 64 lower-case hex digits each
    QString folder;     // version folder relative to the data root, or empty
    QString windowTitle;
    bool legacyData = false;
};

// Parses catalogue JSON. Nothing on the first fault, whose French text goes to
// *error when error is not null; a partial catalogue is never returned.
std::optional<QList<GameVersion>> parseCatalogue(const QByteArray& bytes, QString* error = nullptr);

// The built-in catalogue, parsed anew at each call; empty when it cannot be read
// or is invalid (an empty catalogue simply matches nothing).
QList<GameVersion> loadCatalogue();

// A copy of the first entry whose serial equals the given one, ignoring case.
std::optional<GameVersion> findVersion(const QList<GameVersion>& catalogue, const QString& serial);

// Region name ("Japon", "États-Unis", ...) and short code ("jp", "us", ...) of
// a serial's four-letter prefix in any case; empty for an unknown prefix.
QString regionForSerial(const QString& serial);
QString regionCode(const QString& serial);

// One to four components of ASCII letters, digits, '_' and '-', joined by '/'.
bool isValidVersionFolder(const QString& folder);

// "playable", "recognized", or "unknown" for any other value.
QString supportName(GameSupport support);

} // namespace qvrl

Q_DECLARE_METATYPE(qvrl::GameVersion)
