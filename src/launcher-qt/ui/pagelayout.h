#pragma once
// Layout pieces several pages build the same way, and the focus and keys of
// the pages that run work.

#include <QStackedWidget>
#include <QString>

#include <functional>
#include <initializer_list>

class QGridLayout;
class QKeyEvent;
class QScrollArea;
class QWidget;

namespace qvrl::ui {

// A resizable, frameless scroll area for a panel of other widgets. It takes no
// focus itself: it shows none, so Tab and the gamepad go straight to the
// controls inside. Whatever gives a control inside it the focus (Tab, the
// gamepad, a page's default focus, a list rebuilt around the focus), and
// whenever the area or what it holds changes size (a window maximised, a
// report shown), the focused control is scrolled into view once the layouts
// have placed it, through every such area it lies in, the innermost first.
// Once the user scrolls an area himself, or presses the mouse on a control in
// it (however little of the control shows), the area stays where he sees it:
// its changes of size, the focus handed back inside it (a box closed, a
// control made anew in the place of the focused one) leave it there, until the
// keyboard, the gamepad or the program from outside the area moves the focus
// into it again; each area goes by its own scrolling.
QScrollArea* panelScrollArea(QWidget* parent);

// The widget of a panel area's content that the area shows whole while the
// focus is not inside it (the selected entry of a column): at once, and
// whenever the area or its content changes size; a new widget given counts
// over the user's own scrolling, the same one given again does not. Null
// keeps nothing in view.
void keepInView(QScrollArea* area, QWidget* widget);

// A panel area whose content is new (the detail of another game): shown from
// its top, at once and once the layouts have placed the new content, over the
// user's own scrolling. A control inside that has the focus is still brought
// into view, under as much of what lies above it as fits.
void showFromTop(QScrollArea* area);

// Gives the widget the keyboard focus as a page shown again gives its default
// one: a panel area around it that the user scrolled himself stays where he
// put it (he comes back to what he was reading); the others bring it into
// view as for any other focus.
void focusKeepingUsersScrolling(QWidget* widget);

// The page scrolls as a whole: it gets a layout without margins holding one
// frameless, resizable scroll area, whose content widget is returned for the
// page to lay out.
QWidget* scrollingContent(QWidget* page);

// One row of a facts grid: the caption ("muted", aligned to the top) in column
// 0 of `row`, the value in column 1; `row` moves to the next row.
void addFactRow(QGridLayout* grid, int& row, const QString& caption, QWidget* value);

// Gives the keyboard focus to the first of the buttons that is shown and
// enabled, else to the last one: where a page that shows an outcome puts it.
void focusFirstShown(std::initializer_list<QWidget*> buttons);

// Escape on a page whose work may run: stop is called while the work runs,
// else leave. True when the key was Escape (the page takes no other key here).
bool escapeStopsOrLeaves(const QKeyEvent* event, bool running, const std::function<void()>& stop,
                         const std::function<void()>& leave);

// A stack of pages as large as its current page asks, not as the largest of
// its pages: inside a scroll area, a page that fits the window does not scroll
// because another page would not fit. The minimum height of a page whose
// texts wrap is the one they need at the width the page is given.
class PageStack final : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
};

} // namespace qvrl::ui
