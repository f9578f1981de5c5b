#pragma once
// The launcher's main window. It keeps the service bundle by reference for its
// whole life; the navigator and the shortcut outlive it.

#include <QMainWindow>

namespace qvrl {
struct AppContext;
}

namespace qvrl::ui {

class GamepadNavigator;
class SecretShortcut;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppContext& ctx, GamepadNavigator* navigator, SecretShortcut* shortcut, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppContext& context() { return ctx; }

private:
    AppContext& ctx;
    GamepadNavigator* navigator;
    SecretShortcut* shortcut;
};

} // namespace qvrl::ui
