#include "core/settings.h"

#include "core/jsonfile.h"
#include "core/logger.h"

#include <QFile>
#include <QFileInfo>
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
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    if (slash <= 0)
        return false;
    parts->section = key.left(slash);
    parts->name = key.mid(slash + 1);
    return true;
}

} // namespace

SettingsManager::SettingsManager(QString path) : path_(std::move(path))
{
    resetToDefaults();
    saved_ = root_;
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
    return SettingSpec{QLatin1String(), QJsonValue(QJsonValue::Undefined)};
}

QJsonObject SettingsManager::defaults()
{
    QJsonObject out;
    for (const SettingSpec& s : specs()) {
        KeyParts parts;
        splitKey(s.key, &parts);
        QJsonObject section = out.value(parts.section).toObject();
        section.insert(parts.name, s.defaultValue);
        out.insert(parts.section, section);
    }
    return out;
}

void SettingsManager::resetToDefaults()
{
    root_ = defaults();
    root_.insert(QStringLiteral("version"), 1);
}

bool SettingsManager::load(QString* error)
{
    resetToDefaults();
    saved_ = root_;
    keepUnreadableFile_ = false;
    if (!QFileInfo::exists(path_))
        return true;
    const std::optional<QJsonObject> file = readJsonObject(path_, error);
    if (!file) {
        keepUnreadableFile_ = true;
        return false;
    }
    const QJsonObject defs = defaults();
    for (auto it = file->begin(); it != file->end(); ++it) {
        // "version" is ours to write, whatever the file holds.
        if (!it.value().isObject() || it.key() == QLatin1String("version"))
            continue;
        const QJsonObject sectionDefaults = defs.value(it.key()).toObject();
        QJsonObject section = root_.value(it.key()).toObject();
        const QJsonObject stored = it.value().toObject();
        for (auto kv = stored.begin(); kv != stored.end(); ++kv) {
            const QJsonValue def = sectionDefaults.value(kv.key());
            if (def.isUndefined() || def.type() == kv.value().type())
                section.insert(kv.key(), kv.value());
        }
        root_.insert(it.key(), section);
    }
    saved_ = root_;
    return true;
}

bool SettingsManager::save(QString* error)
{
    if (keepUnreadableFile_ && QFileInfo::exists(path_)) {
        const QString bad = path_ + QStringLiteral(".bad");
        QFile::remove(bad);
        if (!QFile::rename(path_, bad)) {
            if (error)
                *error = QStringLiteral("%1 : impossible de conserver le fichier illisible sous %2").arg(path_, bad);
            return false;
        }
        Logger::instance().log(LogLevel::Warning, QStringLiteral("settings"),
                               QStringLiteral("fichier de paramètres illisible conservé sous %1").arg(bad));
    }
    keepUnreadableFile_ = false;
    if (!writeJsonObject(path_, root_, error))
        return false;
    saved_ = root_;
    return true;
}

void SettingsManager::discardUnsaved()
{
    root_ = saved_;
}

QJsonValue SettingsManager::value(const QString& key) const
{
    KeyParts parts;
    if (!splitKey(key, &parts))
        return QJsonValue(QJsonValue::Undefined);
    const QJsonValue section = root_.value(parts.section);
    if (!section.isObject())
        return QJsonValue(QJsonValue::Undefined);
    return section.toObject().value(parts.name);
}

bool SettingsManager::setValue(const QString& key, const QJsonValue& value)
{
    KeyParts parts;
    if (!splitKey(key, &parts))
        return false;
    const QJsonValue def = defaultValue(key);
    if (def.isUndefined() || def.type() != value.type())
        return false;
    QJsonObject section = root_.value(parts.section).toObject();
    section.insert(parts.name, value);
    root_.insert(parts.section, section);
    return true;
}

QStringList SettingsManager::keys() const
{
    QStringList out;
    const QJsonObject defs = defaults();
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
