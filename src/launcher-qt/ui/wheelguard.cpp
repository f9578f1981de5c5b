#include "ui/wheelguard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTabBar>
#include <QWidget>

namespace qvrl::ui {

namespace {

// Whether the wheel changes this widget's value (scroll bars scroll: they are
// not counted).
bool turnsValueWithWheel(const QWidget* widget)
{
    if (qobject_cast<const QScrollBar*>(widget))
        return false;
    return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QTabBar*>(widget);
}

// Watches the application's events for the widgets of one window; a child of
// that window.
class WheelGuard final : public QObject {
public:
    explicit WheelGuard(QWidget* window) : QObject(window), window(window) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::Wheel) || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!turnsValueWithWheel(widget) || widget->window() != window)
            return false;
        if (type == QEvent::Show) {
            // The toolkit gives the focus to a control of this policy under the
            // wheel before the control sees the turn: the guard would never
            // find one without the focus. Shown, the control is in its window.
            if (widget->focusPolicy() == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (widget->hasFocus())
            return false;
        // Not taken: the toolkit hands the turn on to the control's parent, and
        // so on up to the first that scrolls.
        event->ignore();
        return true;
    }

private:
    QPointer<QWidget> window;
};

} // namespace

void guardWheel(QWidget* window)
{
    new WheelGuard(window);
}

} // namespace qvrl::ui
