#pragma once
// What keeps the interface inside the work area of its screen: the area a frame
// placed in the interface's pixels may use, and the message box every part of
// the interface opens.
//
//     qvrl::ui::FittedBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
//     QPushButton* keep = box.addWrappingButton(QStringLiteral("Garder les deux (…)"), QMessageBox::AcceptRole);
//     box.exec();
//
// The box shows its text (and its informative text) in its text format (plain
// text unless it is given another), wrapped at
// word boundaries or, for a word longer than the line, between any two
// characters; a text taller than the screen allows scrolls inside the box. Its
// buttons stay side by side and whole: a wrapping button whose text does not fit
// in its share of the row wraps too. The box is as wide as its parts ask, never
// wider than the work area, and opens centred over its parent, inside the area.

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRect>

class QScreen;
class QTextEdit;

namespace qvrl::ui {

// The part of a screen's available area that a frame placed and sized in the
// interface's pixels stays inside in device pixels too. At a device-pixel
// ratio other than 1 the toolkit rounds to whole pixels of the interface the
// area's edges (up to half a pixel each) and the frame's thickness (up to one:
// it is the difference of two rounded values), and to device pixels the
// window's place and size as they are set (half a device pixel each): each
// edge of the area gives up what these add up to, 2 + 1 / ratio pixels.
QRect usableArea(const QScreen* on);

// The top left of a frame of that size centred in the area; the area's own
// (on that axis) where the frame is as large.
QPoint centredIn(const QRect& area, const QSize& frame);
// The frame's top left moved as little as brings the frame inside the area;
// the area's own (on that axis) where the frame is larger.
QPoint keptInside(const QRect& area, const QRect& frame);

// A push button that shows its text as given (an "&" is shown, never taken for
// a shortcut mark) and, once given a width for its text, wraps it there. Its
// text() stays the whole text on one line, as the toolkit and a person's
// assistive tools read it.
class WrappingButton final : public QPushButton {
    Q_OBJECT
public:
    explicit WrappingButton(const QString& text, QWidget* parent = nullptr);

    // The widest a line of its text may be drawn; 0 (the start) draws it on one line.
    void setTextWidth(int width);
    // The text as it is drawn: its lines joined by "\n", each "&" doubled as in text().
    QString shownText() const { return shownTextFor(wrapWidth); }
    // The button's size with its text wrapped at that width (0: on one line).
    QSize sizeForTextWidth(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString shownTextFor(int width) const;

    int wrapWidth = 0;
};

class FittedBox : public QMessageBox {
    Q_OBJECT
public:
    FittedBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons = NoButton,
              QWidget* parent = nullptr);
    ~FittedBox() override;

    // A button of that role showing `text` as given, wrapped when the box has no
    // room for it on one line.
    QPushButton* addWrappingButton(const QString& text, ButtonRole role);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The box's widgets in a layout of its own, the text in a view that wraps
    // and scrolls. The toolkit makes its own layout anew when the style changes;
    // this one is put back each time.
    void ensureLayout();
    // Sizes the text, the buttons and the box for the room the screen leaves;
    // runs after each of the toolkit's own sizings of the box, which it undoes.
    void fit();
    // Moves the frame inside the work area; `centre` first centres it over the
    // parent's window.
    void place(bool centre);
    QMargins frameMargins() const;

    QPointer<QLayout> ownLayout;
    QTextEdit* textView = nullptr;
    QPointer<QWidget> details; // the toolkit's detailed text, watched as it is shown or hidden
    QString viewText; // what textView was last given, and whether as rich text
    bool viewRich = false;
    bool fitting = false;
};

} // namespace qvrl::ui
