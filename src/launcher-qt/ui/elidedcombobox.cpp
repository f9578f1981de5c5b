#include "ui/elidedcombobox.h"

#include "ui/richtext.h"

#include <QEvent>
#include <QHelpEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>

namespace qvrl::ui {

namespace {

// How far before the character where two entries part the kept end may
// begin, back to the start of that word: a word of context, never the whole
// of a name written without spaces.
constexpr qsizetype kContext = 8;

bool startsWord(const QString& text, qsizetype at)
{
    if (at <= 0)
        return true;
    const QChar before = text.at(at - 1);
    return before.isSpace() || before.isPunct() || before.isSymbol();
}

// How many characters the two texts begin with alike.
qsizetype sharedStart(const QString& text, const QString& other)
{
    const qsizetype most = qMin(text.size(), other.size());
    qsizetype n = 0;
    while (n < most && text.at(n) == other.at(n))
        ++n;
    return n;
}

// elideWhereAlike() for a text that does not fit and whose longest start
// alike another's is `shared` characters.
QString elideFrom(const QString& text, qsizetype shared, const QFontMetrics& metrics, int width)
{
    const QString endCut = metrics.elidedText(text, Qt::ElideRight, width);
    // Cut at its end, it still shows where it parts from the others.
    if (endCut.size() - 1 > shared)
        return endCut;
    // An entry that is the start of another keeps at least its last character.
    qsizetype from = qMin(shared, text.size() - 1);
    const qsizetype parting = from;
    while (from > 0 && parting - from < kContext && !startsWord(text, from))
        --from;
    if (from > 0 && text.at(from).isLowSurrogate())
        --from;
    const QString ellipsis = QStringLiteral("…");
    const QString tail = text.mid(from);
    const int room = width - metrics.horizontalAdvance(ellipsis + tail);
    if (room < 0)
        return ellipsis + metrics.elidedText(tail, Qt::ElideRight, width - metrics.horizontalAdvance(ellipsis));
    // The longest start before `from` within the room, found in as few
    // measures as halvings: a start grows wider with each character.
    qsizetype head = 0;
    qsizetype over = from + 1; // the shortest start known not to fit, or past `from`
    while (over - head > 1) {
        const qsizetype mid = head + (over - head) / 2;
        if (metrics.horizontalAdvance(text.left(mid)) <= room)
            head = mid;
        else
            over = mid;
    }
    if (head > 0 && text.at(head - 1).isHighSurrogate())
        --head;
    return text.left(head).trimmed() + ellipsis + tail;
}

} // namespace

QString elideWhereAlike(const QString& text, const QStringList& others, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    qsizetype shared = 0;
    for (const QString& other : others) {
        if (other != text)
            shared = qMax(shared, sharedStart(text, other));
    }
    return elideFrom(text, shared, metrics, width);
}

ElidedComboBox::ElidedComboBox(QWidget* parent) : QComboBox(parent) {}

int ElidedComboBox::textWidth() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    int width = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
    // The label is drawn a pixel in from each side, after the entry's icon.
    width -= 2;
    if (!option.currentIcon.isNull())
        width -= option.iconSize.width() + 4;
    return qMax(0, width);
}

QString ElidedComboBox::shownText() const
{
    // The current entry is among them: like any entry of the same text, it is
    // passed over.
    QStringList entries;
    entries.reserve(count());
    for (int i = 0; i < count(); ++i)
        entries.append(itemText(i));
    return elideWhereAlike(currentText(), entries, fontMetrics(), textWidth());
}

QSize ElidedComboBox::sizeHint() const
{
    QSize hint = QComboBox::sizeHint();
    if (sizeAdjustPolicy() != AdjustToContents)
        return hint;
    const QFontMetrics& metrics = fontMetrics();
    int ink = 0;
    int drawn = 0;
    for (int i = 0; i < count(); ++i) {
        const QString text = itemText(i);
        ink = qMax(ink, metrics.boundingRect(text).width());
        drawn = qMax(drawn, metrics.horizontalAdvance(text));
    }
    hint.rwidth() += qMax(0, drawn - ink);
    return hint;
}

QString ElidedComboBox::shownToolTip() const
{
    return shownText() != currentText() ? currentText() : toolTip();
}

void ElidedComboBox::paintEvent(QPaintEvent*)
{
    // As the list paints itself, with the entry's text as it fits.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    } else {
        option.currentText = shownText();
    }
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool ElidedComboBox::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip || shownText() == currentText())
        return QComboBox::event(event);
    // Plain text: a file name may hold markup characters.
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plainToolTip(currentText()), this);
    return true;
}

} // namespace qvrl::ui
