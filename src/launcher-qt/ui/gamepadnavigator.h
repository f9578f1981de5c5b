#pragma once
// Drives the launcher with a game controller: polls the gamepad subsystem on the
// GUI thread. Without a usable gamepad library it stays inert.

#include <QObject>
#include <QStringList>

class QTimer;

namespace qvrl::ui {

class GamepadNavigator : public QObject {
    Q_OBJECT
public:
    explicit GamepadNavigator(QStringList mappingFiles, QObject* parent = nullptr);
    ~GamepadNavigator() override;

    bool isActive() const { return sdlReady; }
    void setPaused(bool paused);
    QString statusText() const;

public slots:
    void poll();

signals:
    void previousRequested();
    void nextRequested();

private:
    QTimer* timer = nullptr;
    bool sdlReady = false;
    bool paused = false;
    int gamepadCount = 0;
};

} // namespace qvrl::ui
