#pragma once
// Layout pieces several pages build the same way.

#include <QString>

class QGridLayout;
class QScrollArea;
class QWidget;

namespace qvrl::ui {

// A resizable, frameless scroll area for a panel of other widgets. It takes no
// focus itself: it shows none, so Tab and the gamepad go straight to the
// controls inside, and the focused one is scrolled into view.
QScrollArea* panelScrollArea(QWidget* parent);

// The page scrolls as a whole: it gets a layout without margins holding one
// frameless, resizable scroll area, whose content widget is returned for the
// page to lay out.
QWidget* scrollingContent(QWidget* page);

// One row of a facts grid: the caption ("muted", aligned to the top) in column
// 0 of `row`, the value in column 1; `row` moves to the next row.
void addFactRow(QGridLayout* grid, int& row, const QString& caption, QWidget* value);

} // namespace qvrl::ui
