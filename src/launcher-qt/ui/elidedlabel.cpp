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
    setFullText(text, QString(), nullptr);
}

void ElidedLabel::setFullText(const QString& text, const QString& tail, const char* tailColour)
{
    fullText = text;
    this->tail = tail;
    this->tailColour = tailColour;
    setTextFormat(tail.isEmpty() ? Qt::PlainText : Qt::RichText);
    setToolTip(plainToolTip(wholeText()));
    updateElided();
    updateGeometry();
}

QString ElidedLabel::wholeText() const
{
    return tail.isEmpty() ? fullText : fullText + QLatin1Char(' ') + tail;
}

QSize ElidedLabel::minimumSizeHint() const
{
    QSize hint = QLabel::minimumSizeHint();
    hint.setWidth(40);
    return hint;
}

QSize ElidedLabel::sizeHint() const
{
    QSize hint = QLabel::sizeHint();
    // The 2 px that updateElided keeps free, and the frame and margins around the text.
    const int around = width() - contentsRect().width() + 2 * margin() + 2;
    hint.setWidth(QFontMetrics(font()).horizontalAdvance(wholeText()) + around);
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
    const QFontMetrics metrics(font());
    // Measured as sizeHint measures it: a label given its hint shows all.
    const QString whole = wholeText();
    const QString shown =
        metrics.horizontalAdvance(whole) <= available ? whole : metrics.elidedText(whole, mode, available);
    if (tail.isEmpty()) {
        setText(shown);
        return;
    }
    // The characters shown past the text and its space belong to the tail (an
    // elision mark there too); before them, all is the text's.
    const qsizetype headLength = fullText.size() + 1;
    const QString rest = shown.mid(headLength);
    QString rich = shown.left(headLength).toHtmlEscaped();
    if (!rest.isEmpty())
        rich += colourSpanStart(tailColour) + rest.toHtmlEscaped() + QStringLiteral("</span>");
    setText(rich);
}

} // namespace qvrl::ui
