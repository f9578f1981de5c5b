#pragma once
// A one-line label for paths and digests: it keeps the full text, shows as much
// of it as its current width allows (elided with the given mode) and offers the
// full text as its tooltip. The text is always plain: a file name holding "<b>"
// shows those characters, and elision never cuts into markup.

#include <QLabel>

namespace qvrl::ui {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);

    // Shows `text` elided to the width, with the whole text as tooltip (escaped,
    // so the tooltip too shows it literally; no tooltip for an empty text).
    void setFullText(const QString& text);

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateElided();

    QString fullText;
    Qt::TextElideMode mode;
};

} // namespace qvrl::ui
