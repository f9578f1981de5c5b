#include "ui/richtext.h"

#include "ui/textbreaks.h"
#include "ui/theme.h"

#include <QFontMetrics>
#include <QtMath>
#include <QGuiApplication>
#include <QScreen>
#include <QToolTip>

namespace qvrl::ui {

namespace {

// What a tooltip adds to the width of its lines: its border, its padding and
// the margins of its label and text, with some to spare.
constexpr int kToolTipFrame = 48;

} // namespace

QString escapedLines(const QString& text)
{
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return out;
}

QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return QString();
    // The toolkit lays a rich tooltip out in lines of its own choosing: it
    // narrows them until the tooltip is about as tall as it is wide, which
    // breaks a text of one line (a digest, a folder) over several, and a word
    // wider than its first line of eighty "x" widens the tooltip to the word.
    // The text is laid in a table of one cell whose width is the line's
    // instead: the text's own on one line where that fits both the screen's
    // room and a reading width of eighty "x" (or its widest word), else the
    // wider of these two, never wider than the room. The room is the screen's
    // in the interface's pixels, whatever its scale; a word wider than the
    // room gets breaks where breakableWiderThan() lets it.
    const QFont font = QToolTip::font();
    const QFontMetrics metrics(font);
    const QFontMetricsF exact(font);
    const qreal reading = 80 * exact.horizontalAdvance(QLatin1Char('x'));
    qreal room = reading;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        room = qMax<qreal>(screen->availableGeometry().width() - kToolTipFrame, 1);
    const QString broken = breakableWiderThan(text, metrics, int(room));
    qreal longest = 0;
    qreal widestWord = 0;
    for (const QString& line : broken.split(QLatin1Char('\n'))) {
        const qreal width = exact.horizontalAdvance(line);
        longest = qMax(longest, width);
        // Its words weigh only where the line is wider than the reading width.
        if (width <= reading)
            continue;
        QString word;
        for (const QChar c : line + QLatin1Char(' ')) {
            if (c != QLatin1Char(' ') && c != kTextBreak) {
                word += c;
                continue;
            }
            widestWord = qMax(widestWord, exact.horizontalAdvance(word));
            word.clear();
        }
    }
    // A pixel or two over what was measured: the table's line must not be
    // narrower than the text drawn in it.
    const int line = qCeil(qMin(longest, qMin(room, qMax(reading, widestWord)))) + 2;
    return QStringLiteral("<table width=%1 cellspacing=0 cellpadding=0><tr><td style='white-space:pre-wrap'>%2"
                          "</td></tr></table>")
        .arg(line)
        .arg(broken.toHtmlEscaped());
}

QString colourSpanStart(const char* paletteVariable)
{
    return QStringLiteral("<span style='color:") + Theme::colorName(paletteVariable) + QStringLiteral("'>");
}

QString fillPlaceholders(const QString& pattern, const QStringList& values)
{
    QString out;
    out.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c != QLatin1Char('%') || i + 1 >= pattern.size() || !pattern.at(i + 1).isDigit()) {
            out += c;
            continue;
        }
        // The longest number that names a value: "%12" is the twelfth when
        // there are twelve, else "%1" followed by "2".
        int number = pattern.at(i + 1).digitValue();
        qsizetype length = 1;
        if (i + 2 < pattern.size() && pattern.at(i + 2).isDigit()) {
            const int two = number * 10 + pattern.at(i + 2).digitValue();
            if (two >= 1 && two <= values.size()) {
                number = two;
                length = 2;
            }
        }
        if (number < 1 || number > values.size()) {
            out += c;
            continue;
        }
        out += values.at(number - 1);
        i += length;
    }
    return out;
}

QString literalButtonText(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString drawnButtonText(const QString& text)
{
    QString drawn;
    drawn.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            if (++i == text.size())
                break;
        }
        drawn += text.at(i);
    }
    return drawn;
}

} // namespace qvrl::ui
