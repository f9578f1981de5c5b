/*
 * Turns a text such as "Ctrl+Shift+Alt+L+T" into a set of modifiers and a set of keys, then
 * matches key events against them. Presses gather in one set, releases take them out, and the
 * signal goes out when the set covers the chord under exactly its modifiers. A flag then blocks a
 * second firing until a release leaves the set empty.
 */
#include "ui/secretshortcut.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace qvrl::ui {

namespace {
constexpr Qt::KeyboardModifiers kChordModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
}

SecretShortcut::SecretShortcut(QObject* parent) : QObject(parent)
{
    Combination c;
    if (parseCombination(QString::fromLatin1(kDefaultLegacyShortcut), &c)) {
        modifiers = c.modifiers;
        keys = c.keys;
    }
}

SecretShortcut::~SecretShortcut() = default;

// Writes to `out`, which may be null, only on success, so a refused text leaves the caller's value
// alone. "+" separates the parts and so cannot itself be a key.
bool SecretShortcut::parseCombination(const QString& text, Combination* out)
{
    const QStringList parts = text.split(QLatin1Char('+'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    Combination c;
    for (const QString& raw : parts) {
        const QString part = raw.trimmed();
        const QString lower = part.toLower();
        if (lower == QLatin1String("ctrl") || lower == QLatin1String("control")) {
            c.modifiers |= Qt::ControlModifier;
        } else if (lower == QLatin1String("shift")) {
            c.modifiers |= Qt::ShiftModifier;
        } else if (lower == QLatin1String("alt")) {
            c.modifiers |= Qt::AltModifier;
        } else if (lower == QLatin1String("meta") || lower == QLatin1String("super")) {
            c.modifiers |= Qt::MetaModifier;
        } else {
            const QKeySequence seq(part, QKeySequence::PortableText);
            // A blank part gives no key and "A, B" gives two; both refuse the whole text.
            if (seq.count() != 1)
                return false;
            const int key = seq[0].toCombined() & ~int(Qt::KeyboardModifierMask);
            if (key < 1 || key > 0x1FFFFFE)
                return false;
            c.keys.insert(key);
        }
    }
    int modifierCount = 0;
    for (const auto m : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier})
        if (c.modifiers.testFlag(m))
            ++modifierCount;
    // "L" alone, "Ctrl+Shift" and "L+L" (one key once in the set) are refused; "Ctrl+L" passes.
    if (c.keys.isEmpty() || c.keys.size() + modifierCount < 2)
        return false;
    if (out)
        *out = c;
    return true;
}

bool SecretShortcut::setCombination(const QString& text)
{
    Combination c;
    if (!parseCombination(text, &c))
        return false;
    modifiers = c.modifiers;
    keys = c.keys;
    pressed.clear();
    return true;
}

bool SecretShortcut::isTextInputFocused()
{
    QWidget* w = QApplication::focusWidget();
    if (!w)
        return false;
    if (auto* te = qobject_cast<QTextEdit*>(w))
        return !te->isReadOnly();
    if (auto* pe = qobject_cast<QPlainTextEdit*>(w))
        return !pe->isReadOnly();
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w))
        return true;
    if (auto* cb = qobject_cast<QComboBox*>(w))
        return cb->isEditable();
    return false;
}

bool SecretShortcut::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        QWidget* focus = QApplication::focusWidget();
        // The application's filter meets one press several times, at the window and then at the
        // widgets it reaches; only the focus widget's counts.
        if (focus && watched != focus)
            break;
        auto* key = static_cast<QKeyEvent*>(event);
        if (isTextInputFocused()) {
            pressed.clear();
            break;
        }
        if (!key->isAutoRepeat())
            pressed.insert(key->key());
        // Modifiers must match exactly: with Ctrl+Alt held, a Ctrl+L chord stays silent. The mask
        // ignores others, such as the keypad's.
        if (!fired && (key->modifiers() & kChordModifiers) == modifiers && !keys.isEmpty()) {
            bool all = true;
            for (const int k : keys)
                all = all && pressed.contains(k);
            if (all) {
                fired = true;
                pressed.clear();
                emit triggered();
                // The press that completes the chord is swallowed; the earlier ones have already
                // reached the widget.
                return true;
            }
        }
        break;
    }
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat()) {
            pressed.remove(key->key());
            if (pressed.isEmpty())
                fired = false;
        }
        break;
    }
    case QEvent::ApplicationDeactivate:
        // Keys let go in another application send no release here and would otherwise still count
        // as held.
        pressed.clear();
        fired = false;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qvrl::ui
