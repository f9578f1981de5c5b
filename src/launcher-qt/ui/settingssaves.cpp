/*
 * Funnels the first try, the timer's retries and the closing try into attempt(), which either
 * leaves the retry timer running or ends the save and answers the callbacks gathered in pending.
 */
#include "ui/settingssaves.h"

#include "core/settings.h"

#include <algorithm>

namespace qvrl::ui {

SettingsSaves::SettingsSaves(SettingsManager& settingsManager, QObject* parent)
    : QObject(parent)
    , settings(settingsManager)
{
    retry.setInterval(kRetryMs);
    connect(&retry, &QTimer::timeout, this, [this] { attempt(0, false); });
}

void SettingsSaves::save(Done done)
{
    pending.push_back(std::move(done));
    if (isWaiting())
        return;
    // Started by the first request alone, so requests that join later do not extend the time
    // limit.
    waiting.start();
    attempt(0, false);
}

void SettingsSaves::finishNow()
{
    if (!isWaiting())
        return;
    // Passes on the unused part of the limit: with a limit of 2000 ms and 1500 gone, 500 remain;
    // once it is exceeded, 0.
    attempt(int(std::max<qint64>(0, SettingsManager::kSaveLockWaitMs - waiting.elapsed())), true);
}

void SettingsSaves::attempt(int lockWaitMs, bool last)
{
    const QJsonObject documentBefore = settings.document();
    const QJsonObject savedBefore = settings.savedDocument();
    QString error;
    const SettingsManager::SaveResult result = settings.trySave(&error, lockWaitMs);
    if (result == SettingsManager::SaveResult::LockHeld && !last
        && waiting.elapsed() < SettingsManager::kSaveLockWaitMs) {
        if (!isWaiting())
            retry.start();
        return;
    }
    retry.stop();
    const bool saved = result == SettingsManager::SaveResult::Saved;
    if (!saved)
        settings.discardUnsaved();
    // Moved out first: a request made while they are answered starts a save of its own.
    const std::vector<Done> answered = std::move(pending);
    pending.clear();
    emit ended(saved, documentBefore, savedBefore);
    for (const Done& done : answered) {
        if (done)
            done(saved, error);
    }
}

} // namespace qvrl::ui
