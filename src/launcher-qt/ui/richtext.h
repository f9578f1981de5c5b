#pragma once
// Rich text built by the pages: every value that comes from a disc, a file name,
// a mod or an error message is escaped here before it is written into markup.

#include <QString>
#include <QStringList>

namespace qvrl::ui {

// The value escaped for HTML, then every line feed written as "<br>", so that a
// message of several lines keeps its line breaks and shows "<" literally.
QString escapedLines(const QString& text);

// A tooltip that shows the text exactly as it is: a tooltip that looks like
// markup is read as rich text, so it is given as escaped rich text, its blanks
// and line breaks kept, laid in a table of one cell as wide as its line. A text
// that fits the screen's room on one line (a digest, a folder) stays on one, at
// every interface scale, unless it is longer than a reading width of eighty
// "x" and not a single word; a longer one wraps inside the screen, between
// words and, in a word wider than the room (a path, a name written as one
// word), where breakableWiderThan() lets it. Empty for an empty text (no
// tooltip).
QString plainToolTip(const QString& text);

// "<span style='color:%1'>" with the theme's colour name for a palette
// variable ("success", "danger", ...).
QString colourSpanStart(const char* paletteVariable);

// The pattern with %1 ... %N (N up to 99) replaced by values[0] ... values[N-1]
// in one pass: a value that itself holds "%2" is never read as a placeholder,
// which chained QString::arg calls would do. A placeholder without a value
// stays as written.
QString fillPlaceholders(const QString& pattern, const QStringList& values);

// A button text that shows every "&" of the text (each one doubled), instead
// of taking it as the mark of a shortcut letter.
QString literalButtonText(QString text);

// A button's text as it is drawn: "&&" is one ampersand, any other "&" only
// marks the next letter as the shortcut and is not drawn.
QString drawnButtonText(const QString& text);

} // namespace qvrl::ui
