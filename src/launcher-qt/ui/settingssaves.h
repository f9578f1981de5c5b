#pragma once
// The window's saves of the settings, none of which waits on the GUI thread.
// A save that meets the settings lock held by another launcher is tried again
// from a timer, every kRetryMs, until that launcher lets it go or
// SettingsManager::kSaveLockWaitMs have passed; a save asked for meanwhile
// joins it, since the document carries every change. A save that fails is
// undone (SettingsManager::discardUnsaved), so that nothing shows or uses a
// value the next start would not have.
//
//     SettingsSaves saves(settings, window);
//     connect(&saves, &SettingsSaves::ended, window, ...); // show what is now in force
//     saves.save([](bool saved, const QString& error) { ... }); // once it is known

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

namespace qvrl {
class SettingsManager;
}

namespace qvrl::ui {

class SettingsSaves : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(bool saved, const QString& error)>;

    explicit SettingsSaves(SettingsManager& settings, QObject* parent = nullptr);

    // Saves now, or once the lock is free; done (when set) hears how it ended.
    void save(Done done = {});
    // A save tried again from the timer.
    bool isWaiting() const { return retry.isActive(); }
    // A waiting save tried a last time, waiting on this thread for what is
    // left of its time: for a window that closes.
    void finishNow();

    static constexpr int kRetryMs = 50;

signals:
    // A save ended, before the requests it answers hear it: the document in
    // use and the one saved before that save. After a failure the document
    // is the one saved before; after a success, what another launcher saved
    // meanwhile is in it.
    void ended(bool saved, const QJsonObject& documentBefore, const QJsonObject& savedBefore);

private:
    void attempt(int lockWaitMs, bool last);

    SettingsManager& settings;
    QTimer retry;
    QElapsedTimer waiting;
    std::vector<Done> pending;
};

} // namespace qvrl::ui
