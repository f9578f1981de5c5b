#pragma once
// A clickable game cover in the proportions of a disc case (1 : 1.414). It lifts
// while the mouse is over it or it has the focus (grows a little, rises, glows in
// the theme's accent), shows the cover image cropped to the card, and without an
// image draws a placeholder card of its own with a title and a subtitle.
// The page that uses it sets its tooltip; the card sets its cursor, a strong focus
// and its accessible name. GUI thread only.

#include <QFont>
#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPropertyAnimation;

namespace qvrl::ui {

// The height of a disc case per unit of its width: the proportions of every
// cover the pages show.
inline constexpr double kCoverAspect = 1.414;

class CoverWidget : public QWidget {
    Q_OBJECT
    // 0 at rest, 1 fully lifted; animated unless animations are off.
    Q_PROPERTY(double lift MEMBER lift WRITE setLift)
public:
    explicit CoverWidget(QWidget* parent = nullptr);

    // Decodes the image at `path` once (turned by its orientation tag, reduced
    // while decoding to fit 1600 x 1600); an empty path, a missing file or a file
    // that is no image leaves no image and selects the placeholder, which shows
    // `title` ("Ajoutez votre ISO" when empty) and `subtitle`.
    void setCover(const QString& path, const QString& title, const QString& subtitle);
    void setSubtitle(const QString& subtitle);
    void setLift(double value);

    // The decoded image; null while the placeholder is shown.
    const QPixmap& coverPixmap() const { return cover; }
    // Where the card is drawn in a widget of that size at that lift: inside an
    // 18-px margin, at 96 % of the largest 1 : 1.414 card at rest, raised 6 px when
    // lifted.
    static QRectF cardRect(const QSizeF& widgetSize, double lift);

    // A text of the placeholder as it is drawn at the current size and lift:
    // word-wrapped in its box and, where the box is too small for it, cut after
    // the last word that fits and ended with "…" (`shown` then differs from
    // `text`, and the tooltip adds the full texts).
    struct PlaceholderText {
        QString text;
        QString shown;
        QFont font;
        QRectF box;
        int flags = 0;
    };
    // The title and the subtitle, in that order (empty while an image is shown).
    QList<PlaceholderText> placeholderTexts() const;
    // The tooltip the card shows: the page's, followed by the placeholder's
    // title and subtitle when either had to be cut.
    QString shownToolTip() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override;

signals:
    // A left-button release inside the widget (its margin included), or Return,
    // Enter or Space while it has the focus.
    void clicked();

protected:
    bool event(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void animateLift(double target);
    void paintPlaceholder(QPainter& painter, const QRectF& card);
    QList<PlaceholderText> placeholderTexts(const QRectF& card) const;

    QPixmap cover;
    QString title;
    QString subtitle;
    double lift = 0.0;
    QPropertyAnimation* liftAnimation = nullptr;
};

} // namespace qvrl::ui
