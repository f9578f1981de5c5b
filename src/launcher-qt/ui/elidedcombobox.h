#pragma once
// A choice list whose entries may be longer than the list is wide when closed
// (a disc's label ends with its image's file name), and alike for most of
// their length (two discs of one game, named alike but for their ends). Closed,
// it shows its current entry elided where it is alike the others, so that what
// tells it apart stays in view, and offers the whole entry as its tooltip.
// Open, its list shows the entries as a list does.

#include <QComboBox>
#include <QFontMetrics>
#include <QString>
#include <QStringList>

namespace qvrl::ui {

// `text` as it fits in `width` of the metrics' font, its shortening marked with
// "…": the text unchanged when it fits; else, where it begins as one of the
// `others` does, that shared beginning gives way (its start kept as room
// allows) and the text from the word where they part onwards is kept, cut at
// its end only when that alone does not fit. Without a shared beginning, the
// end gives way.
QString elideWhereAlike(const QString& text, const QStringList& others, const QFontMetrics& metrics, int width);

class ElidedComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ElidedComboBox(QWidget* parent = nullptr);

    // The current entry as the closed list draws it.
    QString shownText() const;
    // The whole current entry when the closed list shortens it; else the
    // tooltip the list was given.
    QString shownToolTip() const;

    // Adjusting to its contents, as wide as its widest entry is drawn: the
    // toolkit measures an entry's ink, up to a few pixels narrower than the
    // advance its text is drawn with, and the entry would then be elided.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    int textWidth() const;
};

} // namespace qvrl::ui
