#include "ui/richtext.h"

#include "ui/theme.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QToolTip>

namespace qvrl::ui {

namespace {

// A break opportunity that draws nothing.
constexpr char16_t kZeroWidthSpace = 0x200B;

// The text with a break opportunity between any two characters of each word
// wider than a tooltip's line may be: the toolkit lays a tooltip out at about
// eighty widths of an "x" (less on a narrow screen), and otherwise breaks only
// between words, so a long path or name would run on one line past the screen.
QString breakableLongWords(const QString& text)
{
    const QFontMetrics metrics(QToolTip::font());
    int line = 80 * metrics.horizontalAdvance(QLatin1Char('x'));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        line = qMin(line, screen->availableGeometry().width() / 2);
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i).isSpace()) {
            out += text.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const QString word = text.mid(i, end - i);
        if (metrics.horizontalAdvance(word) <= line) {
            out += word;
        } else {
            // Between whole characters only: never inside a pair of surrogates
            // or before a combining accent.
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
            qsizetype from = 0;
            for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
                if (from > 0)
                    out += QChar(kZeroWidthSpace);
                out += word.mid(from, at - from);
                from = at;
            }
        }
        i = end;
    }
    return out;
}

} // namespace

QString escapedLines(const QString& text)
{
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return out;
}

QString plainToolTip(const QString& text)
{
    return text.isEmpty() ? QString()
                          : QStringLiteral("<p style='white-space:pre-wrap'>%1</p>")
                                .arg(breakableLongWords(text).toHtmlEscaped());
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
