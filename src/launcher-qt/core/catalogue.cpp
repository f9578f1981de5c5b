/*
 * Turns the JSON game catalogue built into the program into a list of GameVersion records and
 * answers lookups about serials, regions and folders. loadCatalogue reads the resource and hands
 * its bytes to parseCatalogue, which first collects the titles under "games" and then checks each
 * element of "versions" against them and against the versions already accepted. Parsing is all or
 * nothing: one refused element discards the whole list. Region lookups do not need the catalogue;
 * they use fixed tables keyed by the first four characters of a serial.
 */
#include "core/catalogue.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <mutex>

// The resource registration function lives in the global namespace.
static void registerBuiltInResources()
{
    // When the resource is part of a static library, this reference keeps the linker from dropping
    // it; without it the ":/qvrl/" path could be missing at run time.
    Q_INIT_RESOURCE(qvrl);
}

namespace qvrl {

namespace {

// Explicit ranges rather than QChar::isUpper or isDigit, which also accept letters and digits of
// other scripts.
bool isAsciiUpper(QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); }
bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isAsciiLetter(QChar c)
{
    return isAsciiUpper(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

// The patterns are checked by hand rather than with regular expressions: they
// must match the whole text (a '$' anchor would let a trailing line feed
// through), and a plain function shares no state between threads.

// Six capital letters or digits: a GameCube game code with its maker.
bool isNintendoSerial(const QString& serial)
{
    if (serial.size() != 6)
        return false;
    for (const QChar c : serial) {
        if (!isAsciiUpper(c) && !isAsciiDigit(c))
            return false;
    }
    return true;
}

// Four capital letters, '-', five digits.
bool isPlayStationSerial(const QString& serial)
{
    // The size is tested first so that the at() calls stay in range. "SLPM-65431" passes: 4
    // letters, the dash at index 4, then digits at 5 to 9.
    if (serial.size() != 10 || serial.at(4) != QLatin1Char('-'))
        return false;
    for (int i = 0; i < 4; ++i) {
        if (!isAsciiUpper(serial.at(i)))
            return false;
    }
    for (int i = 5; i < 10; ++i) {
        if (!isAsciiDigit(serial.at(i)))
            return false;
    }
    return true;
}

// 64 digits of 4 bits make the 256 bits of a SHA-256. Capitals are refused here, so callers lower
// the text first.
bool isLowerHexDigest(const QString& digest)
{
    if (digest.size() != 64)
        return false;
    for (const QChar c : digest) {
        if (!isAsciiDigit(c) && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return false;
    }
    return true;
}

// Two steps from serial to code: "SLPM" leads to "Japon", and "Japon" to "jp". The region name is
// the value of the first table and the key of the second, so both must spell it identically.
struct RegionTables {
    QHash<QString, QString> nameByPrefix;
    QHash<QString, QString> codeByName;
};

const RegionTables& regionTables()
{
    // A function-local static is initialised once, safely against concurrent
    // first calls, and only read afterwards.
    static const RegionTables tables = [] {
        RegionTables t;
        const auto add = [&t](std::initializer_list<const char*> prefixes, const QString& name) {
            for (const char* p : prefixes)
                t.nameByPrefix.insert(QString::fromLatin1(p), name);
        };
        // Each name is held once and used for both tables, which keeps them in step. A new region
        // needs an entry in each, or its code comes out empty.
        const QString japan = QStringLiteral("Japon");
        const QString asia = QStringLiteral("Asie");
        const QString usa = QStringLiteral("États-Unis");
        const QString europe = QStringLiteral("Europe");
        const QString korea = QStringLiteral("Corée");
        const QString china = QStringLiteral("Chine");
        add({"SLPS", "SLPM", "SCPS", "SCPM"}, japan);
        add({"SLAJ", "SCAJ"}, asia);
        add({"SLUS", "SCUS"}, usa);
        add({"SLES", "SCES", "SLED", "SCED"}, europe);
        add({"SLKA", "SCKA"}, korea);
        add({"SCCS"}, china);
        t.codeByName = {
            {japan, QStringLiteral("jp")},  {asia, QStringLiteral("asia")}, {usa, QStringLiteral("us")},
            {europe, QStringLiteral("eu")}, {korea, QStringLiteral("kr")},  {china, QStringLiteral("cn")},
        };
        return t;
    }();
    return tables;
}

// Returns false in every case so that a check can report and leave in one statement. A null error
// drops the message.
bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

// Reads one element of "versions" into entry; false (with the message) when the
// element is refused. accepted holds the entries taken so far.
bool parseVersion(const QJsonObject& obj, const QHash<QString, QString>& titles,
                  const QList<GameVersion>& accepted, GameVersion& entry, QString* error)
{
    entry.serial = obj.value(QLatin1String("serial")).toString();
    entry.gameId = obj.value(QLatin1String("game")).toString();
    entry.platform = obj.value(QLatin1String("platform")).toString();

    // Any platform other than exactly "gamecube", a missing one included, is held to the
    // PlayStation pattern.
    const bool nintendo = entry.platform == QLatin1String("gamecube");
    if (!(nintendo ? isNintendoSerial(entry.serial) : isPlayStationSerial(entry.serial)))
        return fail(error, QStringLiteral("catalogue : serial invalide « %1 »").arg(entry.serial));
    const auto title = titles.constFind(entry.gameId);
    if (title == titles.constEnd())
        return fail(error, QStringLiteral("catalogue : jeu inconnu « %1 »").arg(entry.gameId));
    // findVersion returns the first match, so a second entry with the same serial could never be
    // reached. An exact comparison is enough although that lookup ignores case, because both
    // serial patterns admit capitals only.
    for (const GameVersion& other : accepted) {
        if (other.serial == entry.serial)
            return fail(error, QStringLiteral("catalogue : serial en double %1").arg(entry.serial));
    }

    entry.title = *title;
    entry.localTitle = obj.value(QLatin1String("localTitle")).toString();
    entry.region = obj.value(QLatin1String("region")).toString();
    entry.edition = obj.value(QLatin1String("edition")).toString();
    entry.verified = obj.value(QLatin1String("verified")).toBool(false);
    entry.folder = obj.value(QLatin1String("folder")).toString();
    entry.windowTitle = obj.value(QLatin1String("windowTitle")).toString();
    entry.legacyData = obj.value(QLatin1String("legacyData")).toBool(false);

    // An empty folder is allowed and may occur in several entries. Others must differ by more than
    // case, since "Abc" and "abc" name the same directory on a case-insensitive file system.
    if (!entry.folder.isEmpty()) {
        if (!isValidVersionFolder(entry.folder))
            return fail(error, QStringLiteral("catalogue : dossier invalide pour %1").arg(entry.serial));
        for (const GameVersion& other : accepted) {
            if (!other.folder.isEmpty() && other.folder.compare(entry.folder, Qt::CaseInsensitive) == 0)
                return fail(error, QStringLiteral("catalogue : dossier en double %1").arg(entry.folder));
        }
    }

    // There is no default: a missing value, another type or another spelling refuses the entry.
    // The two words match those supportName returns.
    const QJsonValue support = obj.value(QLatin1String("support"));
    if (support == QJsonValue(QStringLiteral("playable")))
        entry.support = GameSupport::Playable;
    else if (support == QJsonValue(QStringLiteral("recognized")))
        entry.support = GameSupport::Recognized;
    else
        return fail(error, QStringLiteral("catalogue : prise en charge inconnue pour %1").arg(entry.serial));

    const QJsonValue digests = obj.value(QLatin1String("sha256"));
    // A missing or non-array value leaves the digest list empty without an error. Inside an array,
    // an element that is not a string becomes an empty text and is refused.
    if (digests.isArray()) {
        for (const QJsonValue& d : digests.toArray()) {
            // Lowered before the check, so the catalogue may use capitals while stored digests
            // have one spelling and can be compared directly.
            const QString digest = d.toString().toLower();
            if (!isLowerHexDigest(digest))
                return fail(error, QStringLiteral("catalogue : SHA-256 invalide pour %1").arg(entry.serial));
            entry.sha256.append(digest);
        }
    }
    return true;
}

} // namespace

// Returns no value on failure, with the reason in error when that is not null; on success error is
// left alone. A missing "versions" array is not a failure and gives an empty list, which is why
// the result is optional.
std::optional<QList<GameVersion>> parseCatalogue(const QByteArray& bytes, QString* error)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        fail(error, QStringLiteral("catalogue : JSON invalide"));
        return std::nullopt;
    }
    const QJsonObject root = doc.object();

    // The titles must be complete before any version is read, because parseVersion refuses a
    // version whose game is not among them.
    QHash<QString, QString> titles;
    for (const QJsonValue& g : root.value(QLatin1String("games")).toArray()) {
        const QJsonObject game = g.toObject();
        const QString id = game.value(QLatin1String("id")).toString();
        const QString title = game.value(QLatin1String("title")).toString();
        if (id.isEmpty() || title.isEmpty()) {
            fail(error, QStringLiteral("catalogue : jeu sans id ou titre"));
            return std::nullopt;
        }
        titles.insert(id, title); // a repeated id keeps the later title
    }

    QList<GameVersion> versions;
    for (const QJsonValue& v : root.value(QLatin1String("versions")).toArray()) {
        GameVersion entry;
        // versions is passed as the entries accepted so far and grows only after a success, so an
        // entry is never compared with itself and a half-filled one is dropped.
        if (!parseVersion(v.toObject(), titles, versions, entry, error))
            return std::nullopt;
        versions.append(entry);
    }
    return versions;
}

// A resource that cannot be opened and a catalogue that is refused both give an empty list, so the
// caller cannot tell them apart. The text is read and parsed again on each call.
QList<GameVersion> loadCatalogue()
{
    static std::once_flag registered;
    // call_once lets threads make their first call together: one registers the resource and the
    // others wait until it is done.
    std::call_once(registered, registerBuiltInResources);

    QFile file(QStringLiteral(":/qvrl/games.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return parseCatalogue(bytes).value_or(QList<GameVersion>());
}

// Ignores case, so "slpm-65431" finds "SLPM-65431". The result is a copy and stays valid when the
// list changes.
std::optional<GameVersion> findVersion(const QList<GameVersion>& catalogue, const QString& serial)
{
    for (const GameVersion& v : catalogue) {
        if (v.serial.compare(serial, Qt::CaseInsensitive) == 0)
            return v;
    }
    return std::nullopt;
}

QString regionForSerial(const QString& serial)
{
    // Only the prefix is looked at, so the rest of the serial need not be well formed. An unknown
    // prefix or a text shorter than four characters gives an empty string.
    return regionTables().nameByPrefix.value(serial.left(4).toUpper());
}

// An unknown region arrives here as an empty name, which has no entry, so the code is empty as
// well.
QString regionCode(const QString& serial)
{
    return regionTables().codeByName.value(regionForSerial(serial));
}

// Accepts one to four components joined by "/", such as "abc/v1". Dots, colons and backslashes are
// not in the allowed set, so "..", a drive letter or a Windows separator cannot appear.
bool isValidVersionFolder(const QString& folder)
{
    int components = 1;
    int componentLength = 0;
    for (const QChar c : folder) {
        if (c == QLatin1Char('/')) {
            // An empty component is refused here for a leading or doubled slash. components starts
            // at 1 and grows with each slash, so the fourth slash makes it 5 and ends the check.
            if (componentLength == 0 || ++components > 4)
                return false;
            componentLength = 0;
        } else if (isAsciiLetter(c) || isAsciiDigit(c) || c == QLatin1Char('_') || c == QLatin1Char('-')) {
            ++componentLength;
        } else {
            return false;
        }
    }
    // Catches the two cases the loop lets through: an empty text and a trailing slash.
    return componentLength > 0;
}

QString supportName(GameSupport support)
{
    switch (support) {
    case GameSupport::Playable:
        return QStringLiteral("playable");
    case GameSupport::Recognized:
        return QStringLiteral("recognized");
    // Unknown leaves the switch and shares the final return with values outside the enumeration.
    // parseVersion does not accept the word "unknown" back.
    case GameSupport::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace qvrl
