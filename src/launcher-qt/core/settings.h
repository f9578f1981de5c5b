#pragma once
// The user's settings: one JSON document of sections in settings.json. Loading
// is tolerant (a stored value of the wrong type falls back to its default,
// entries without a default are kept); setValue is strict. Nothing is saved
// unless a caller asks.

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <vector>

namespace qvrl {

// Every key of the settings document, "section/name", spelled here only.
namespace settingkeys {
inline constexpr QLatin1String language("general/language");
inline constexpr QLatin1String theme("general/theme");
inline constexpr QLatin1String startWithSystem("general/startWithSystem");
inline constexpr QLatin1String notifications("general/notifications");
inline constexpr QLatin1String checkUpdates("general/checkUpdates");
inline constexpr QLatin1String isoFolder("games/isoFolder");
inline constexpr QLatin1String copyIsoIntoWorkspace("games/copyIsoIntoWorkspace");
inline constexpr QLatin1String verifyBeforePlay("games/verifyBeforePlay");
inline constexpr QLatin1String reverifyExtracted("games/reverifyExtracted");
inline constexpr QLatin1String threads("performance/threads");
inline constexpr QLatin1String memoryLimitMiB("performance/memoryLimitMiB");
inline constexpr QLatin1String lowPriority("performance/lowPriority");
inline constexpr QLatin1String cacheEnabled("performance/cacheEnabled");
inline constexpr QLatin1String animations("interface/animations");
inline constexpr QLatin1String scalePercent("interface/scalePercent");
inline constexpr QLatin1String showTechnicalInfo("interface/showTechnicalInfo");
inline constexpr QLatin1String lastProject("interface/lastProject");
inline constexpr QLatin1String logLevel("advanced/logLevel");
inline constexpr QLatin1String developerMode("advanced/developerMode");
inline constexpr QLatin1String legacyLauncherShortcut("advanced/legacyLauncherShortcut");

// The sections whose keys the diagnostic text shows, as key prefixes.
inline constexpr QLatin1String performanceSection("performance/");
inline constexpr QLatin1String advancedSection("advanced/");
} // namespace settingkeys

// One key of the document: its default, which also fixes its JSON type, and
// for a number the range the program uses (both 0 for the other keys).
struct SettingSpec {
    QLatin1String key;
    QJsonValue defaultValue;
    int minimum = 0;
    int maximum = 0;
};

class SettingsManager {
public:
    explicit SettingsManager(QString path);

    // The table of every key, in the order of settingkeys.
    static const std::vector<SettingSpec>& specs();
    // The entry of one key; an empty key and no default for an unknown one.
    static SettingSpec spec(const QString& key);
    static QJsonValue defaultValue(const QString& key) { return spec(key).defaultValue; }
    // The five sections of defaults, without "version"; built anew on each call.
    static QJsonObject defaults();

    // The defaults plus "version" 1; drops everything else. Does not save;
    // the next save writes this document whole.
    void resetToDefaults();
    // Defaults overlaid with the file. A missing file is not an error; an
    // unreadable one leaves the defaults in force and the file untouched.
    bool load(QString* error = nullptr);
    // Writes the document under the settings lock (paths::settingsLockPath,
    // waited for up to kSaveLockWaitMs), over settings.json read again: what
    // another launcher saved meanwhile stays, but for the keys this document
    // changed since its last load or save, which are laid over it; after
    // resetToDefaults the document is written whole. The document is then
    // what was written. An unreadable file (after a failed load, or met now)
    // is first kept as settings.json.bad, so that the user's text is never
    // lost. A lock file that names no launcher is taken over at once
    // (removeNamelessLock).
    bool save(QString* error = nullptr) { return trySave(error, kSaveLockWaitMs) == SaveResult::Saved; }
    static constexpr int kSaveLockWaitMs = 2000;
    // The same with the lock waited for up to lockWaitMs (0: tried once), so
    // that a caller that must not wait can try again later: LockHeld while
    // another launcher holds it, nothing written and the document unchanged.
    enum class SaveResult { Saved, LockHeld, Failed };
    SaveResult trySave(QString* error, int lockWaitMs);
    // The document as the last load or successful save left it (the defaults
    // in force after an unreadable file): a change that could not be saved is
    // undone, so that nothing shows or uses it and no later save writes it.
    void discardUnsaved();

    // "section/key"; undefined when absent or the key is malformed.
    QJsonValue value(const QString& key) const;
    // Refuses a key without a default and a value whose JSON type differs
    // from the default's. Does not save.
    bool setValue(const QString& key, const QJsonValue& value);
    // Every key with a default, sections and keys in key order.
    QStringList keys() const;

    // Parallel compile jobs: "performance/threads" when positive, else the
    // machine's ideal thread count minus one (1 below 3); at most the key's
    // maximum, 64.
    int threadCount() const;
    static int threadCountFor(const QJsonValue& threads, int idealThreadCount);

    QString path() const { return path_; }
    const QJsonObject& document() const { return root_; }
    // The document as the last load or successful save left it.
    const QJsonObject& savedDocument() const { return saved_; }
    // "section/key" of a document; undefined when absent or the key is malformed.
    static QJsonValue valueIn(const QJsonObject& document, const QString& key);

private:
    QString path_;
    QJsonObject root_;
    QJsonObject saved_; // what load or save last left; see discardUnsaved
    // Set when load met a file it could not use; cleared once it is kept aside.
    bool keepUnreadableFile_ = false;
    // Set by resetToDefaults: the next save replaces the file's document.
    bool wholeDocument_ = false;
};

} // namespace qvrl
