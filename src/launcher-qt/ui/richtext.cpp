#include "ui/richtext.h"

#include "ui/textbreaks.h"
#include "ui/theme.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QToolTip>

namespace qvrl::ui {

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
    // The toolkit wraps a rich tooltip between words only, in a line of some
    // eighty average characters whatever the screen, and a word wider than
    // that line widens the tooltip to the word: a long path or name would run
    // past the screen's edge. Breaks go into the words wider than eighty
    // widths of an "x" (no narrower than an average character in the usual
    // fonts, so a word that fits the toolkit's line stays whole), or than half
    // the screen where that is less, so that no word widens the tooltip past
    // the screen.
    const QFontMetrics metrics(QToolTip::font());
    int line = 80 * metrics.horizontalAdvance(QLatin1Char('x'));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        line = qMin(line, screen->availableGeometry().width() / 2);
    return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>")
        .arg(breakableWiderThan(text, metrics, line).toHtmlEscaped());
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
