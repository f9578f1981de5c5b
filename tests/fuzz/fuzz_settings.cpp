// settings.json through SettingsManager::load: whatever the file holds, every
// key with a default keeps its default's JSON type, a file that cannot be used
// is never lost (saving keeps it as settings.json.bad), and what is saved
// loads again unchanged.

#include "fuzz.h"

#include "core/settings.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::clearScratch();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const QString path = QString::fromStdString(fuzz::writeScratch("settings.json", bytes));

    qvrl::SettingsManager settings(path);
    QString error;
    const bool loaded = settings.load(&error);
    FUZZ_CHECK(loaded || !error.isEmpty());
    const QJsonObject defaults = qvrl::SettingsManager::defaults();
    for (const QString& key : settings.keys()) {
        const QStringList parts = key.split(QLatin1Char('/'));
        FUZZ_CHECK(parts.size() == 2);
        const QJsonValue fallback = defaults.value(parts[0]).toObject().value(parts[1]);
        FUZZ_CHECK(settings.value(key).type() == fallback.type());
    }
    const int threads = settings.threadCount();
    FUZZ_CHECK(threads >= 1 && threads <= 64);

    FUZZ_CHECK(settings.save(&error));
    if (!loaded) {
        QFile kept(path + QStringLiteral(".bad"));
        FUZZ_CHECK(kept.open(QIODevice::ReadOnly));
        FUZZ_CHECK(kept.readAll() == QByteArray(bytes.data(), qsizetype(bytes.size())));
    }
    qvrl::SettingsManager again(path);
    FUZZ_CHECK(again.load(&error));
    FUZZ_CHECK(again.document() == settings.document());
    return 0;
}
