#pragma once
// The mouse wheel scrolls the window's pages and lists; it changes a value
// only where the user chose to change one. Over a value control (a choice
// list, a spin box, a slider, a tab bar) that does not have the keyboard
// focus, the wheel goes on to what lies under the control (the panel, the
// page), as if the control were not there, and the value stays as it is; nor
// does the wheel give such a control the focus. A control the user clicked or
// tabbed into keeps the toolkit's wheel.
//
//     guardWheel(window); // once, as the window is made
//
// Every control of the window follows it from its showing on, one added later
// too; other windows (the boxes, a combo box's open list) are left alone.

class QWidget;

namespace qvrl::ui {

void guardWheel(QWidget* window);

} // namespace qvrl::ui
