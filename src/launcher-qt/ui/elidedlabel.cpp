#include "ui/elidedlabel.h"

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
    // A tooltip is read as rich text whenever it looks like markup; written as
    // escaped rich text on one line, it shows the text exactly as it is.
    setToolTip(text.isEmpty() ? QString()
                              : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped()));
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
