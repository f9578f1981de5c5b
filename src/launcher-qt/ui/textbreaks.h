#pragma once
// Texts from outside (a mod's name, id or author, a file name, a path, a
// message that quotes them) in labels and list entries that wrap. A word
// longer than its line would stand out of it whole, and make the label, its
// panel and the page as wide as that word: such a word is given a break
// opportunity between every two of its characters (a zero-width space, drawn
// as nothing), and wraps where its line ends. A path breaks after its
// separators where its parts are short enough to stay whole; words of an
// ordinary length are never broken.
//
//     label->setWordWrap(true);
//     label->setText(breakable(message));                              // plain text
//     rich += "<b>" + breakableHtml(mod.name) + "</b>";                // escaped after
//     list->setItemDelegate(new BreakingItemDelegate(list));           // a list's entries
//
// The breaks never reach the clipboard: what the application copies (a text
// selected in a label, a list's entry) is put there without them, once
// keepBreaksOffTheClipboard() has been called at start-up. A selection dragged
// out of a label keeps them: the toolkit's labels offer no way to make their
// drag's data or to turn their dragging off.

#include <QString>
#include <QStyledItemDelegate>

class QFontMetrics;

namespace qvrl::ui {

// The break opportunity breakable() inserts.
inline constexpr QChar kTextBreak{0x200B};

// The text with break opportunities in its words longer than kWholeWord
// characters (graphemes: an accent or a surrogate pair is never parted from
// its letter). Spaces and line breaks are kept as they are.
QString breakable(const QString& text);
// The longest word that is kept whole.
inline constexpr int kWholeWord = 16;

// The text with break opportunities only in its words (and the pieces of a
// path) wider than `width` pixels in that font: a text whose lines the
// toolkit sizes itself (a tooltip) keeps the width of its longest word when
// that word fits.
QString breakableWiderThan(const QString& text, const QFontMetrics& metrics, int width);

// A value for rich text: breakable(), then escaped.
QString breakableHtml(const QString& value);

// The text without the break opportunities breakable() put in.
QString withoutBreaks(QString text);

// From now on, a copy the application makes loses its break opportunities on
// the clipboard (and the selection): its texts alone, cleaned, are put there
// instead. What another program puts there is left as it is. Once, on the GUI
// thread, after the application is made.
void keepBreaksOffTheClipboard();

// A list's delegate that draws and measures each entry's text with its break
// opportunities: the entry wraps within the list's width, while the entry's
// own text (its data, what is copied) stays as it is. Its entries are measured
// as they are drawn: within the box a style sheet draws around an entry.
class BreakingItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

} // namespace qvrl::ui
