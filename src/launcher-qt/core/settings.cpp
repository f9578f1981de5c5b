/*
 * Holds the settings as two JSON documents: root_, the one in use, and saved_, the baseline it is
 * compared with. Both start as the defaults, and load lays the stored file over them. setValue and
 * resetToDefaults change root_ alone, so a key that differs between the two was changed here since
 * the last load or save. trySave relies on that difference to merge with the file under a lock,
 * then makes the result both documents. The table in specs supplies the defaults, the accepted
 * types, the key list and the cap on the thread count.
 */
#include "core/settings.h"

#include "core/jsonfile.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/writecheck.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>

#include <algorithm>

namespace qvrl {

namespace {

struct KeyParts {
    QString section;
    QString name;
};

// "section/name" split at the first slash; false for an empty key, a key
// without a slash or one that starts with it.
bool splitKey(const QString& key, KeyParts* parts)
{
    // Only the first slash splits: "performance/threads" gives "performance" and "threads", while
    // "a/b/c" gives "a" and "b/c".
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    if (slash <= 0)
        return false;
    parts->section = key.left(slash);
    parts->name = key.mid(slash + 1);
    return true;
}

} // namespace

QJsonValue SettingsManager::valueIn(const QJsonObject& root, const QString& key)
{
    KeyParts parts;
    if (!splitKey(key, &parts))
        return QJsonValue(QJsonValue::Undefined);
    const QJsonValue section = root.value(parts.section);
    if (!section.isObject())
        return QJsonValue(QJsonValue::Undefined);
    return section.toObject().value(parts.name);
}

namespace {

// Sets "section/name" of a document, making its section when needed.
void setValueIn(QJsonObject& root, const QString& key, const QJsonValue& value)
{
    KeyParts parts;
    if (!splitKey(key, &parts))
        return;
    // A missing section reads as an empty object, which is how a new one gets made. The section is
    // a copy, so it has to be inserted again after the change.
    QJsonObject section = root.value(parts.section).toObject();
    section.insert(parts.name, value);
    root.insert(parts.section, section);
}

// The defaults and "version" 1.
QJsonObject defaultDocument()
{
    QJsonObject root = SettingsManager::defaults();
    root.insert(QStringLiteral("version"), 1);
    return root;
}

// Lays a stored document over root: each section's entries whose type is
// their default's, and those without a default; "version" stays root's.
void layStoredOver(QJsonObject& root, const QJsonObject& stored)
{
    const QJsonObject defs = SettingsManager::defaults();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        // "version" is ours to write, whatever the file holds.
        if (!it.value().isObject() || it.key() == QLatin1String("version"))
            continue;
        // A section unknown to the defaults gives an empty object here, so each of its entries
        // counts as having no default and is kept.
        const QJsonObject sectionDefaults = defs.value(it.key()).toObject();
        QJsonObject section = root.value(it.key()).toObject();
        const QJsonObject entries = it.value().toObject();
        for (auto kv = entries.begin(); kv != entries.end(); ++kv) {
            const QJsonValue def = sectionDefaults.value(kv.key());
            // Only the type is compared, not the range: a stored "threads" of "8" (a string) is
            // dropped and the default 0 stays, while the number 500 is kept and capped later by
            // threadCountFor.
            if (def.isUndefined() || def.type() == kv.value().type())
                section.insert(kv.key(), kv.value());
        }
        root.insert(it.key(), section);
    }
}

} // namespace

SettingsManager::SettingsManager(QString path) : path_(std::move(path))
{
    root_ = saved_ = defaultDocument();
}

const std::vector<SettingSpec>& SettingsManager::specs()
{
    namespace k = settingkeys;
    static const std::vector<SettingSpec> table{
        {k::language, QStringLiteral("fr")},
        {k::theme, QStringLiteral("dark")},
        {k::startWithSystem, false},
        {k::notifications, true},
        {k::checkUpdates, true},
        {k::isoFolder, QString()},
        {k::copyIsoIntoWorkspace, false},
        {k::verifyBeforePlay, true},
        {k::reverifyExtracted, false},
        {k::threads, 0, 0, 64},
        {k::memoryLimitMiB, 0, 0, 262144},
        {k::lowPriority, true},
        {k::cacheEnabled, true},
        {k::animations, true},
        // Start-up applies a scale from 50 to 300 %; anything else is 100 %.
        {k::scalePercent, 100, 50, 300},
        {k::showTechnicalInfo, false},
        {k::lastProject, QString()},
        {k::logLevel, QStringLiteral("info")},
        {k::developerMode, false},
        {k::legacyLauncherShortcut, QStringLiteral("Ctrl+Shift+Alt+L+T")},
    };
    return table;
}

SettingSpec SettingsManager::spec(const QString& key)
{
    for (const SettingSpec& s : specs()) {
        if (s.key == key)
            return s;
    }
    // The undefined default is what makes setValue refuse an unknown key.
    return SettingSpec{QLatin1String(), QJsonValue(QJsonValue::Undefined)};
}

QJsonObject SettingsManager::defaults()
{
    QJsonObject out;
    for (const SettingSpec& s : specs()) {
        KeyParts parts;
        // The result can go unchecked because each key of the table has a slash after its first
        // character. A key added without one would land in an empty section.
        splitKey(s.key, &parts);
        QJsonObject section = out.value(parts.section).toObject();
        section.insert(parts.name, s.defaultValue);
        out.insert(parts.section, section);
    }
    return out;
}

// Leaves saved_ alone, so discardUnsaved can still undo the reset until a save succeeds.
void SettingsManager::resetToDefaults()
{
    root_ = defaultDocument();
    wholeDocument_ = true;
}

bool SettingsManager::load(QString* error)
{
    // Done before the file is looked at, so a missing or unreadable file leaves plain defaults
    // rather than values from an earlier load.
    root_ = saved_ = defaultDocument();
    keepUnreadableFile_ = false;
    wholeDocument_ = false;
    if (!QFileInfo::exists(path_))
        return true;
    const std::optional<QJsonObject> file = readJsonObject(path_, error);
    if (!file) {
        keepUnreadableFile_ = true;
        return false;
    }
    layStoredOver(root_, *file);
    // The baseline is the merged document, not the raw file: a default that filled a gap or
    // replaced a mistyped entry does not count as a change made here.
    saved_ = root_;
    return true;
}

SettingsManager::SaveResult SettingsManager::trySave(QString* error, int lockWaitMs)
{
    // Short: held only while the file is read and written. A lock that cannot
    // even be made means the folder takes no file, and the write says why.
    QLockFile lock(paths::settingsLockPath(path_));
    QElapsedTimer waited;
    waited.start();
    bool tookOver = false;
    // tryLock(0) returns at once, so the waiting is done by this loop. tookOver allows one
    // takeover per call, which keeps a lock file that reappears from being removed again and
    // again.
    while (!lock.tryLock(0)) {
        if (!tookOver && removeNamelessLock(lock)) {
            tookOver = true;
            continue;
        }
        if (!lockHeldElsewhere(lock))
            break;
        // With lockWaitMs 0 this is already true on the first pass that finds the lock held, so
        // nothing sleeps.
        if (waited.elapsed() >= lockWaitMs) {
            if (error)
                *error = QStringLiteral("Un autre lanceur enregistre ses paramètres (%1) : rien n'a été écrit. "
                                        "Réessayez dans un instant.")
                             .arg(path_);
            return SaveResult::LockHeld;
        }
        QThread::msleep(10);
    }
    // root_ is written as it stands after a reset, over an unreadable file or when there is no
    // file; otherwise the merge below replaces it.
    QJsonObject document = root_;
    if (!wholeDocument_ && !keepUnreadableFile_ && QFileInfo::exists(path_)) {
        if (const std::optional<QJsonObject> file = readJsonObject(path_)) {
            document = defaultDocument();
            layStoredOver(document, *file);
            // Example: both launchers loaded threads 0 and theme "dark"; the other saved "light"
            // and this one set threads to 8. The file gives "light", only threads differs from
            // saved_, and the result holds "light" and 8.
            for (const QString& key : keys()) {
                const QJsonValue mine = value(key);
                if (mine != valueIn(saved_, key))
                    setValueIn(document, key, mine);
            }
        } else {
            keepUnreadableFile_ = true;
        }
    }
    if (keepUnreadableFile_ && QFileInfo::exists(path_)) {
        const QString bad = path_ + QStringLiteral(".bad");
        // QFile::rename does not overwrite, so an older .bad file must go first; only the latest
        // unreadable file is kept.
        QFile::remove(bad);
        // On failure the flag stays set and nothing is written, so the unreadable file remains in
        // place and the next save tries again.
        if (!QFile::rename(path_, bad)) {
            if (error)
                *error = QStringLiteral("%1 : impossible de conserver le fichier illisible sous %2").arg(path_, bad);
            return SaveResult::Failed;
        }
        Logger::instance().log(LogLevel::Warning, QStringLiteral("settings"),
                               QStringLiteral("fichier de paramètres illisible conservé sous %1").arg(bad));
    }
    keepUnreadableFile_ = false;
    if (!writeJsonObject(path_, document, error))
        return SaveResult::Failed;
    // Reached only after a successful write, so a failed one leaves the changes pending for
    // another save or for discardUnsaved. From here on, values the other launcher saved are in use
    // here too.
    root_ = saved_ = document;
    wholeDocument_ = false;
    return SaveResult::Saved;
}

// Also cancels a pending reset. keepUnreadableFile_ is left as it is, since the file on disk has
// not changed.
void SettingsManager::discardUnsaved()
{
    root_ = saved_;
    wholeDocument_ = false;
}

QJsonValue SettingsManager::value(const QString& key) const
{
    return valueIn(root_, key);
}

bool SettingsManager::setValue(const QString& key, const QJsonValue& value)
{
    const QJsonValue def = defaultValue(key);
    if (def.isUndefined() || def.type() != value.type())
        return false;
    setValueIn(root_, key, value);
    return true;
}

QStringList SettingsManager::keys() const
{
    QStringList out;
    const QJsonObject defs = defaults();
    // QJsonObject iterates in sorted key order, so the list does not follow the order of the table
    // in specs.
    for (auto it = defs.begin(); it != defs.end(); ++it) {
        const QJsonObject section = it.value().toObject();
        for (auto kv = section.begin(); kv != section.end(); ++kv)
            out.append(it.key() + QLatin1Char('/') + kv.key());
    }
    return out;
}

int SettingsManager::threadCount() const
{
    return threadCountFor(value(settingkeys::threads), QThread::idealThreadCount());
}

int SettingsManager::threadCountFor(const QJsonValue& threads, int idealThreadCount)
{
    int n = jsonToInt32(threads, 0);
    if (n <= 0)
        n = idealThreadCount < 3 ? 1 : idealThreadCount - 1;
    return std::min(n, spec(settingkeys::threads).maximum);
}

} // namespace qvrl
