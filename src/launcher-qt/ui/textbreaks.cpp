#include "ui/textbreaks.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <typeinfo>

namespace qvrl::ui {

namespace {

// Characters after which a path or a compound name breaks first.
bool isSeparator(QChar c)
{
    return QStringView(u"/\\_-.,;:|+=&?!)]}").contains(c);
}

// The grapheme boundaries of a word, its start and its end included.
QList<qsizetype> graphemeBounds(QStringView word)
{
    QList<qsizetype> bounds;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word.data(), word.size());
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary())
        bounds.append(at);
    return bounds;
}

// Appends a word (no spaces in it) too long to stay whole, given its
// grapheme boundaries, to `out`: it breaks after its separators, and a piece
// between them that `whole(piece, graphemes)` does not keep whole breaks
// between any two of its characters.
template <typename Whole>
void appendBroken(QString& out, QStringView word, const QList<qsizetype>& bounds, const Whole& whole)
{
    qsizetype piece = 0; // index into bounds of the piece's start
    for (qsizetype b = 1; b < bounds.size(); ++b) {
        const bool last = b + 1 == bounds.size();
        if (!last && !isSeparator(word.at(bounds.at(b) - 1)))
            continue;
        const QStringView part = word.mid(bounds.at(piece), bounds.at(b) - bounds.at(piece));
        if (whole(part, b - piece)) {
            out += part;
            if (!last)
                out += kTextBreak;
        } else {
            for (qsizetype g = piece; g < b; ++g) {
                out += word.mid(bounds.at(g), bounds.at(g + 1) - bounds.at(g));
                if (!last || g + 1 < b)
                    out += kTextBreak;
            }
        }
        piece = b;
    }
}

// The text with each of its words given to `appendWord(out, word)`; blanks
// and line breaks kept as they are.
template <typename AppendWord>
QString breakWords(const QString& text, const AppendWord& appendWord)
{
    QString out;
    out.reserve(text.size());
    const QStringView view(text);
    qsizetype i = 0;
    while (i < view.size()) {
        if (view.at(i).isSpace()) {
            out += view.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < view.size() && !view.at(end).isSpace())
            ++end;
        appendWord(out, view.mid(i, end - i));
        i = end;
    }
    return out;
}

// Whether the data's plain or rich text holds a break opportunity.
bool holdsBreaks(const QMimeData* data)
{
    return data->text().contains(kTextBreak) || data->html().contains(kTextBreak);
}

// Whether the data is a copy the application made: the application owns the
// clipboard, or the data is what one of its text controls made of a selection
// (another program's data reaches the application as the platform's own kind
// of data). The second is the one sign on a platform that tells no owner (the
// offscreen one).
bool madeHere(const QClipboard* clipboard, QClipboard::Mode mode, const QMimeData* data)
{
    const bool owned = mode == QClipboard::Clipboard ? clipboard->ownsClipboard()
                       : mode == QClipboard::Selection ? clipboard->ownsSelection()
                                                       : clipboard->ownsFindBuffer();
    return owned || QByteArray(typeid(*data).name()).contains("QTextEditMimeData");
}

} // namespace

void keepBreaksOffTheClipboard()
{
    static QPointer<QObject> guard;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (guard || !app)
        return;
    guard = new QObject(app);
    QClipboard* clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::changed, guard, [clipboard](QClipboard::Mode mode) {
        const QMimeData* data = clipboard->mimeData(mode);
        if (!data || !madeHere(clipboard, mode, data) || !holdsBreaks(data))
            return;
        // Only the texts, cleaned: the other forms of a selection (a
        // document's archive) carry the breaks where they cannot be taken out.
        auto* clean = new QMimeData;
        if (data->hasText())
            clean->setText(withoutBreaks(data->text()));
        if (data->hasHtml())
            clean->setHtml(withoutBreaks(data->html()));
        clipboard->setMimeData(clean, mode); // changed again, with nothing left to clean
    });
}

QString breakable(const QString& text)
{
    const auto few = [](QStringView, qsizetype graphemes) { return graphemes <= kWholeWord; };
    return breakWords(text, [&](QString& out, QStringView word) {
        // No more characters than graphemes: a short word is whole uncounted.
        if (word.size() <= kWholeWord) {
            out += word;
            return;
        }
        const QList<qsizetype> bounds = graphemeBounds(word);
        if (few(word, bounds.size() - 1))
            out += word;
        else
            appendBroken(out, word, bounds, few);
    });
}

QString breakableWiderThan(const QString& text, const QFontMetrics& metrics, int width)
{
    // Measured from each character's own advance, without shaping the word:
    // a refresh makes the tooltips of thousands of tiles, and shaping each
    // would cost more than the rest of the refresh. Kerning moves a word's
    // width by a few pixels at most, which only a word within those pixels of
    // the line could notice.
    const auto narrow = [&](QStringView word, qsizetype = 0) {
        int advance = 0;
        for (qsizetype i = 0; i < word.size() && advance <= width; ++i) {
            if (word.at(i).isHighSurrogate() && i + 1 < word.size()) {
                advance += metrics.horizontalAdvance(word.mid(i, 2).toString());
                ++i;
            } else {
                advance += metrics.horizontalAdvance(word.at(i));
            }
        }
        return advance <= width;
    };
    return breakWords(text, [&](QString& out, QStringView word) {
        if (narrow(word))
            out += word;
        else
            appendBroken(out, word, graphemeBounds(word), narrow);
    });
}

QString breakableHtml(const QString& value)
{
    return breakable(value).toHtmlEscaped();
}

QString withoutBreaks(QString text)
{
    // The toolkit writes the break into the HTML of a copy as the character
    // itself, as it writes any letter: a text that spells out its reference
    // ("&#8203;") holds no break, and keeps what it spells.
    return text.remove(kTextBreak);
}

QSize BreakingItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!(option.features & QStyleOptionViewItem::WrapText) || option.rect.width() <= 0)
        return QStyledItemDelegate::sizeHint(option, index);
    // A style sheet's box around the entry (its border, its padding) is added
    // to the size of the text laid out in the whole width it is given, while
    // the text is drawn inside that box: measured in the width it is drawn
    // in, the entry is no wider than the list and as high as its drawn lines.
    QStyleOptionViewItem empty = option;
    empty.features = QStyleOptionViewItem::None;
    empty.text.clear();
    empty.icon = QIcon();
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const int box = style->sizeFromContents(QStyle::CT_ItemViewItem, &empty, QSize(), widget).width();
    QStyleOptionViewItem inside = option;
    inside.rect.setWidth(qMax(1, option.rect.width() - box));
    return QStyledItemDelegate::sizeHint(inside, index);
}

void BreakingItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->text = breakable(option->text);
}

} // namespace qvrl::ui
