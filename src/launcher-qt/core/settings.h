#pragma once
// The user's settings: one JSON document of sections in settings.json. Loading
// is tolerant (a stored value of the wrong type falls back to its default,
// entries without a default are kept); setValue is strict. Nothing is saved
// unless a caller asks.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace qvrl {

class SettingsManager {
public:
    explicit SettingsManager(QString path);

    // The five sections of defaults, without "version"; built anew on each call.
    static QJsonObject defaults();

    // The defaults plus "version" 1; drops everything else. Does not save.
    void resetToDefaults();
    // Defaults overlaid with the file. A missing file is not an error; an
    // unreadable one leaves the defaults in force and the file untouched.
    bool load(QString* error = nullptr);
    // Writes the document. After a failed load the unreadable file is first
    // kept as settings.json.bad, so that the user's text is never lost.
    bool save(QString* error = nullptr);

    // "section/key"; undefined when absent or the key is malformed.
    QJsonValue value(const QString& key) const;
    // Refuses a key without a default and a value whose JSON type differs
    // from the default's. Does not save.
    bool setValue(const QString& key, const QJsonValue& value);
    // Every key with a default, sections and keys in key order.
    QStringList keys() const;

    // Parallel compile jobs: "performance/threads" when positive, else the
    // machine's ideal thread count minus one (1 below 3); at most 64.
    int threadCount() const;
    static int threadCountFor(const QJsonValue& threads, int idealThreadCount);

    QString path() const { return path_; }
    const QJsonObject& document() const { return root_; }

private:
    QString path_;
    QJsonObject root_;
    // Set when load met a file it could not use; cleared once it is kept aside.
    bool keepUnreadableFile_ = false;
};

} // namespace qvrl
