#pragma once
// The interface's one animation switch, and the fade-in the pages use when they
// show something new. The switch is read at each use: turning it off affects the
// next lift of a cover and the next fade; whatever already runs finishes.
// GUI thread only.

class QWidget;

namespace qvrl::ui {

// On at start; the main window follows the setting "interface/animations".
void setAnimationsEnabled(bool on);
bool animationsEnabled();

// Fades the widget in from transparent to opaque over `durationMs`, then removes
// the opacity effect so the widget paints as usual again. Does nothing for a null
// widget or while animations are off (the widget stays as it is, opaque). Any
// graphics effect the widget had is replaced.
void fadeIn(QWidget* widget, int durationMs);

} // namespace qvrl::ui
