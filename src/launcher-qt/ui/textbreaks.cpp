#include "ui/textbreaks.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QThread>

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

void keepBreaksOffTheClipboard();

// Appends one word (no spaces in it) to `out`, with break opportunities where
// it is too long to stay whole: `whole` tells a word or a piece of it that
// stays whole.
template <typename Whole>
void appendWord(QString& out, QStringView word, const Whole& whole)
{
    if (whole(word)) {
        out += word;
        return;
    }
    const QList<qsizetype> bounds = graphemeBounds(word);
    // Pieces ending after a separator; each short one stays whole, a long one
    // may break between any two of its characters.
    qsizetype piece = 0; // index into bounds of the piece's start
    for (qsizetype b = 1; b < bounds.size(); ++b) {
        const bool last = b + 1 == bounds.size();
        if (!last && !isSeparator(word.at(bounds.at(b) - 1)))
            continue;
        if (whole(word.mid(bounds.at(piece), bounds.at(b) - bounds.at(piece)))) {
            out += word.mid(bounds.at(piece), bounds.at(b) - bounds.at(piece));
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

// The text with each of its words given to appendWord; blanks and line breaks
// kept as they are.
template <typename Whole>
QString breakWords(const QString& text, const Whole& whole)
{
    keepBreaksOffTheClipboard();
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
        appendWord(out, view.mid(i, end - i), whole);
        i = end;
    }
    return out;
}

// Whether any text of the data holds a break opportunity.
bool holdsBreaks(const QMimeData* data)
{
    for (const QString& format : data->formats()) {
        if (format.startsWith(QLatin1String("text/")) && QString::fromUtf8(data->data(format)).contains(kTextBreak))
            return true;
    }
    return false;
}

// What the application puts on the clipboard (or the selection) loses the
// break opportunities of the texts it was copied from; what other programs
// put there is left alone. A change while the application is the active one
// is taken as its own too, for a platform that tells no owner of the
// clipboard (the offscreen one).
void keepBreaksOffTheClipboard()
{
    static QPointer<QObject> guard;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (guard || !app || QThread::currentThread() != app->thread())
        return;
    guard = new QObject(app);
    QClipboard* clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::changed, guard, [clipboard](QClipboard::Mode mode) {
        const bool owned = mode == QClipboard::Clipboard ? clipboard->ownsClipboard()
                           : mode == QClipboard::Selection ? clipboard->ownsSelection()
                                                           : clipboard->ownsFindBuffer();
        const bool ours = owned || QGuiApplication::applicationState() == Qt::ApplicationActive;
        const QMimeData* data = clipboard->mimeData(mode);
        if (!ours || !data || !holdsBreaks(data))
            return;
        auto* clean = new QMimeData;
        for (const QString& format : data->formats()) {
            QByteArray bytes = data->data(format);
            if (format.startsWith(QLatin1String("text/")))
                bytes = withoutBreaks(QString::fromUtf8(bytes)).toUtf8();
            clean->setData(format, bytes);
        }
        clipboard->setMimeData(clean, mode); // changed again, with nothing left to clean
    });
}

} // namespace

QString breakable(const QString& text)
{
    return breakWords(text, [](QStringView word) { return graphemeBounds(word).size() - 1 <= kWholeWord; });
}

QString breakableWiderThan(const QString& text, const QFontMetrics& metrics, int width)
{
    // Measured from each character's own advance, without shaping the word:
    // a refresh makes the tooltips of thousands of tiles, and shaping each
    // would cost more than the rest of the refresh. Kerning moves a word's
    // width by a few pixels at most, which only a word within those pixels of
    // the line could notice.
    return breakWords(text, [&](QStringView word) {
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
    });
}

QString breakableHtml(const QString& value)
{
    return breakable(value).toHtmlEscaped();
}

QString withoutBreaks(QString text)
{
    // Rich text copied from a label may carry them written as a reference.
    return text.remove(kTextBreak).remove(QLatin1String("&#8203;")).remove(QLatin1String("&#x200b;"), Qt::CaseInsensitive);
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
