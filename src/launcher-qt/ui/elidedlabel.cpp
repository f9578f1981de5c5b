#include "ui/elidedlabel.h"

#include "ui/richtext.h"

#include <QFontMetrics>

namespace qvrl::ui {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode(mode)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void ElidedLabel::setFullText(const QString& text)
{
    fullText = text;
    setToolTip(plainToolTip(text));
    updateElided();
}

QSize ElidedLabel::minimumSizeHint() const
{
    QSize hint = QLabel::minimumSizeHint();
    hint.setWidth(40);
    return hint;
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateElided();
}

void ElidedLabel::updateElided()
{
    const int available = qMax(width(), 12) - 2;
    setText(QFontMetrics(font()).elidedText(fullText, mode, available));
}

} // namespace qvrl::ui
