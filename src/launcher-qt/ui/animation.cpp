/*
 * Holds the switch for interface animations and fades a widget in through a temporary opacity
 * effect.
 */
#include "ui/animation.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

namespace qvrl::ui {

namespace {
bool animationsOn = true;
}

void setAnimationsEnabled(bool on)
{
    animationsOn = on;
}

bool animationsEnabled()
{
    return animationsOn;
}

void fadeIn(QWidget* widget, int durationMs)
{
    if (!widget || !animationsOn)
        return;
    auto* effect = new QGraphicsOpacityEffect(widget);
    // Set before the effect is attached, so the widget is not painted opaque before the first
    // step.
    effect->setOpacity(0.0);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setDuration(durationMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // Attaching a new effect deletes the previous one, so an overtaken fade finds this pointer
    // null instead of dangling.
    const QPointer<QGraphicsOpacityEffect> mine(effect);
    QObject::connect(animation, &QPropertyAnimation::finished, widget, [widget, mine] {
        // A second fade started meanwhile owns the widget's effect now: leave it.
        if (mine && widget->graphicsEffect() == mine)
            widget->setGraphicsEffect(nullptr);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace qvrl::ui
