#pragma once
// A one-line label for paths and digests: it keeps the full text, shows as much
// of it as its current width allows (elided with the given mode) and offers the
// full text as its tooltip. The text is always shown as it is: a file name
// holding "<b>" shows those characters, and elision never cuts into markup.

#include <QLabel>

namespace qvrl::ui {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);

    // Shows `text` elided to the width, with the whole text as tooltip (escaped,
    // so the tooltip too shows it literally; no tooltip for an empty text).
    void setFullText(const QString& text);
    // The same for `text`, a space and `tail`, the tail drawn in the theme's
    // colour of that palette variable (what of it elision leaves); the label
    // then holds rich text made of the escaped parts.
    void setFullText(const QString& text, const QString& tail, const char* tailColour);

    QSize minimumSizeHint() const override;
    // As wide as the whole text: a label given a growing size policy asks for
    // room for all of it, and is elided only when the layout has less to give.
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateElided();
    QString wholeText() const;

    QString fullText;
    Qt::TextElideMode mode;
    QString tail;
    const char* tailColour = nullptr;
};

} // namespace qvrl::ui
