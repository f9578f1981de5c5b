#pragma once
// An application-wide key chord: installed as an event filter on the application
// object, it sees every key event of every window and fires once while the whole
// chord is held. Typing in a text field never fires it.

#include <QObject>
#include <QSet>
#include <QString>

namespace qvrl::ui {

class SecretShortcut : public QObject {
    Q_OBJECT
public:
    struct Combination {
        Qt::KeyboardModifiers modifiers;
        QSet<int> keys;
    };

    explicit SecretShortcut(QObject* parent = nullptr);
    ~SecretShortcut() override;

    static bool parseCombination(const QString& text, Combination* out);
    bool setCombination(const QString& text);
    // The chord in force.
    Combination combination() const { return {modifiers, keys}; }
    static bool isTextInputFocused();

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void triggered();

private:
    Qt::KeyboardModifiers modifiers;
    QSet<int> keys;
    QSet<int> pressed;
    bool fired = false;
};

// The chord used until the settings say otherwise.
inline constexpr const char* kDefaultLegacyShortcut = "Ctrl+Shift+Alt+L+T";

} // namespace qvrl::ui
