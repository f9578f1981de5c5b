/*
 * Shows a game's cover as a card that rises under the mouse or keyboard focus and emits clicked()
 * when activated. setCover loads the picture; without one, a drawn placeholder with title and
 * subtitle takes its place. One number, lift, from 0 at rest to 1 raised, drives the card's size,
 * position, halo, shadow and border: hover and focus events choose its target, animateLift moves
 * it there and paintEvent reads it. Painting and tooltip share the function that lays out the
 * placeholder's texts, so the tooltip knows which ones were shortened.
 */
#include "ui/coverwidget.h"

#include "ui/animation.h"
#include "ui/richtext.h"
#include "ui/theme.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace qvrl::ui {

namespace {

// Border kept around the card on each side, in which the halo and the shadow are drawn.
constexpr double kMargin = 18.0;
// Longest side, in pixels, at which a picture is decoded; it bounds the memory a huge scan can
// take.
constexpr int kMaxDecoded = 1600;

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(qBound(0.0, alpha, 1.0)));
    return colour;
}

// Measures in a box of the same width but nearly unlimited height, so wrapped text can grow
// downwards and its real height is compared. Half a pixel of tolerance absorbs rounding.
bool fitsBox(const QFontMetricsF& metrics, const QRectF& box, int flags, const QString& text)
{
    const QRectF needed = metrics.boundingRect(QRectF(box.topLeft(), QSizeF(box.width(), 1e6)), flags, text);
    return needed.width() <= box.width() + 0.5 && needed.height() <= box.height() + 0.5;
}

// The text as it can be drawn in the box: whole when it fits, else its first
// words that fit followed by "…", else one line elided on the right.
QString fitToBox(const QFont& font, const QRectF& box, int flags, const QString& text)
{
    const QFontMetricsF metrics(font);
    if (fitsBox(metrics, box, flags, text))
        return text;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Starts one word short, since the whole text has just failed, and takes the longest cut that
    // fits: "A B C" tries "A B…" and then "A…". A single word skips the loop and is elided below.
    for (qsizetype n = words.size() - 1; n >= 1; --n) {
        const QString cut = words.mid(0, n).join(QLatin1Char(' ')) + QStringLiteral("…");
        if (fitsBox(metrics, box, flags, cut))
            return cut;
    }
    return metrics.elidedText(text, Qt::ElideRight, box.width());
}

} // namespace

CoverWidget::CoverWidget(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts consult heightForWidth() only when the size policy says so.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(QStringLiteral("Jaquette du jeu : ouvrir le menu"));
}

// An empty path or an unreadable picture leaves the pixmap null, which is what selects the
// placeholder everywhere else.
void CoverWidget::setCover(const QString& path, const QString& title, const QString& subtitle)
{
    cover = QPixmap();
    if (!path.isEmpty()) {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // Scaling during decoding avoids ever holding the full picture: 3200 by 2400 becomes 1600
        // by 1200. The bound is square, so a picture that is then rotated still respects it. When
        // the size cannot be known in advance, the picture is decoded as it is.
        if (size.isValid() && (size.width() > kMaxDecoded || size.height() > kMaxDecoded))
            reader.setScaledSize(size.scaled(kMaxDecoded, kMaxDecoded, Qt::KeepAspectRatio));
        const QImage image = reader.read();
        if (!image.isNull())
            cover = QPixmap::fromImage(image);
    }
    this->title = title;
    this->subtitle = subtitle;
    update();
}

void CoverWidget::setSubtitle(const QString& subtitle)
{
    this->subtitle = subtitle;
    update();
}

void CoverWidget::setLift(double value)
{
    lift = value;
    update();
}

// Fits the largest card of the cover's proportions inside the margins, then applies the lift: 96%
// of that size at rest, 98% and 3 pixels higher at 0.5, full size and 6 pixels higher at 1.
// Painting and tooltip must both use it, or they would disagree on which texts fit.
QRectF CoverWidget::cardRect(const QSizeF& widgetSize, double lift)
{
    const double aw = widgetSize.width() - 2 * kMargin;
    const double ah = widgetSize.height() - 2 * kMargin;
    double bw = aw;
    double bh = aw * kCoverAspect;
    // The height is the tighter limit here, so the width follows from it.
    if (ah < aw * kCoverAspect) {
        bw = ah / kCoverAspect;
        bh = ah;
    }
    const double s = 0.96 + 0.04 * lift;
    const double cw = s * bw;
    const double ch = s * bh;
    return QRectF(aw / 2 + kMargin - cw / 2, ah / 2 + kMargin - ch / 2 - 6 * lift, cw, ch);
}

QSize CoverWidget::sizeHint() const
{
    return QSize(300, 424);
}

QSize CoverWidget::minimumSizeHint() const
{
    return QSize(150, 212);
}

int CoverWidget::heightForWidth(int width) const
{
    return int(width * kCoverAspect);
}

bool CoverWidget::hasHeightForWidth() const
{
    return true;
}

void CoverWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // A press released outside the widget does not count, which lets the user cancel by dragging
    // away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void CoverWidget::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        emit clicked();
        return;
    default:
        // The base class ignores the key, so a parent widget can still handle it.
        QWidget::keyPressEvent(event);
    }
}

void CoverWidget::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    animateLift(1.0);
}

void CoverWidget::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // The card stays raised as long as either the mouse or the focus is on it; leaveEvent makes
    // the same check the other way round.
    animateLift(underMouse() ? 1.0 : 0.0);
}

void CoverWidget::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    animateLift(1.0);
}

void CoverWidget::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    animateLift(hasFocus() ? 1.0 : 0.0);
}

void CoverWidget::animateLift(double target)
{
    if (!animationsEnabled()) {
        setLift(target);
        return;
    }
    // Created at the first use and then reused, so one animation at most drives the lift.
    if (!liftAnimation) {
        liftAnimation = new QPropertyAnimation(this, "lift", this);
        liftAnimation->setDuration(180);
        liftAnimation->setEasingCurve(QEasingCurve::OutCubic);
    }
    // From wherever the card is now, so a change in mid-course stays smooth.
    liftAnimation->stop();
    liftAnimation->setStartValue(lift);
    liftAnimation->setEndValue(target);
    liftAnimation->start();
}

void CoverWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const ThemeColors& colours = Theme::colors();
    const QRectF card = cardRect(size(), lift);
    // Proportional to the card, with a minimum of 8: a width of 300 gives 10.5, while 200 would
    // give 7 and gets 8.
    const double radius = std::max(0.035 * card.width(), 8.0);

    // Six translucent layers instead of a blur: cheap enough for every repaint.
    painter.setPen(Qt::NoPen);
    // From the outermost layer, 15 pixels beyond the card, to the innermost at 2.5. Opacity grows
    // inwards and the layers add up, so the glow is strongest next to the card. At rest they are
    // fully transparent.
    for (int i = 1; i <= 6; ++i) {
        const double d = 17.5 - 2.5 * i;
        painter.setBrush(withAlpha(colours.accent, lift * 0.05 * i / 6));
        painter.drawRoundedRect(card.adjusted(-d, -d, d, d), d + radius, d + radius);
    }
    painter.setBrush(QColor(0, 0, 0, 110));
    // The extra offset cancels the card's rise, so the shadow's centre stays put and the card
    // seems to move away from it.
    painter.drawRoundedRect(card.translated(0, 8 + 6 * lift), radius, radius);

    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(card, radius, radius);
    painter.setClipPath(clip);
    if (!cover.isNull()) {
        // Fills the card completely and lets the clip cut what sticks out: a square cover on a
        // card of 200 by 300 is drawn at 300 by 300 and loses 50 pixels on each side.
        QSizeF drawn = QSizeF(cover.size()).scaled(card.size(), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(), drawn);
        target.moveCenter(card.center());
        painter.drawPixmap(target, cover, QRectF(cover.rect()));
    } else {
        paintPlaceholder(painter, card);
    }
    painter.restore();

    QColor border = lift > 0.01 ? colours.accent : colours.border;
    painter.setPen(QPen(withAlpha(border, 0.5 + 0.5 * lift), 1.5 + 1.5 * lift));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(card, radius, radius);
}

void CoverWidget::paintPlaceholder(QPainter& painter, const QRectF& card)
{
    const double x = card.x();
    const double y = card.y();
    const double cw = card.width();
    const double ch = card.height();
    const QColor accent = Theme::colors().accent;

    QLinearGradient gradient(card.topLeft(), card.bottomRight());
    gradient.setColorAt(0.0, QColor(0x1b, 0x2a, 0x4a));
    gradient.setColorAt(0.55, QColor(0x2d, 0x1a, 0x3a));
    gradient.setColorAt(1.0, QColor(0x5a, 0x2a, 0x0a));
    painter.fillRect(card, gradient);

    painter.setPen(Qt::NoPen);
    const QPointF centre(x + cw / 2, y + 0.42 * ch);
    // Fractions of the card's width. The discs overlap, which makes the centre brightest, and the
    // largest exceed the card, so the caller's clip is needed.
    const double diameters[] = {0.55, 0.77, 0.99, 1.21, 1.43};
    const double alphas[] = {0.10, 0.085, 0.07, 0.055, 0.04};
    for (int i = 0; i < 5; ++i) {
        const double r = diameters[i] * cw / 2;
        painter.setBrush(withAlpha(accent, alphas[i]));
        painter.drawEllipse(centre, r, r);
    }

    const QRectF band(x, y, cw, 0.075 * ch);
    painter.fillRect(band, QColor(0, 0, 0, 120));

    QFont bandFont = font();
    bandFont.setWeight(QFont::Bold);
    bandFont.setPixelSize(std::max(9, int(std::floor(0.45 * band.height()))));
    bandFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    painter.setFont(bandFont);
    painter.setPen(QColor(255, 255, 255, 220));
    painter.drawText(QRectF(x + 0.05 * cw, y, cw - 0.1 * cw, band.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("PlayStation 2"));

    const QList<PlaceholderText> texts = placeholderTexts(card);
    // Matched by position with placeholderTexts: title first, then subtitle. Another text there
    // needs another pen here.
    const QColor pens[] = {QColor(0xff, 0xf3, 0xe0), QColor(255, 255, 255, 170)};
    for (qsizetype i = 0; i < texts.size(); ++i) {
        painter.setFont(texts[i].font);
        painter.setPen(pens[i]);
        painter.drawText(texts[i].box, texts[i].flags, texts[i].shown);
    }
}

QList<CoverWidget::PlaceholderText> CoverWidget::placeholderTexts() const
{
    if (!cover.isNull())
        return {};
    return placeholderTexts(cardRect(size(), lift));
}

// Sizes and boxes are fractions of the card, so the texts follow it as it lifts. A card 300 wide
// gives a title of 28 pixels and a subtitle of 13, with lower bounds of 12 and 10.
QList<CoverWidget::PlaceholderText> CoverWidget::placeholderTexts(const QRectF& card) const
{
    const double x = card.x();
    const double y = card.y();
    const double cw = card.width();
    const double ch = card.height();

    PlaceholderText head;
    head.text = title.isEmpty() ? QStringLiteral("Ajoutez votre ISO") : title;
    head.font = font();
    head.font.setWeight(QFont::Bold);
    head.font.setPixelSize(std::max(12, int(std::floor(0.095 * cw))));
    head.box = QRectF(x + 0.08 * cw, y + 0.6 * ch, 0.84 * cw, 0.24 * ch);
    head.flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;

    PlaceholderText sub;
    sub.text = subtitle;
    sub.font = font();
    sub.font.setPixelSize(std::max(10, int(std::floor(0.045 * cw))));
    sub.box = QRectF(x + 0.08 * cw, y + 0.86 * ch, 0.84 * cw, 0.1 * ch);
    sub.flags = Qt::AlignCenter | Qt::TextWordWrap;

    QList<PlaceholderText> texts{head, sub};
    // The full text is kept beside the shown one; a difference between the two is how shownToolTip
    // detects a cut.
    for (PlaceholderText& t : texts)
        t.shown = fitToBox(t.font, t.box, t.flags, t.text);
    return texts;
}

// Adds the full texts below the widget's own tooltip as soon as one of them is shortened. With a
// cover there are no texts, and the own tooltip is returned alone.
QString CoverWidget::shownToolTip() const
{
    QString tip = toolTip();
    const QList<PlaceholderText> texts = placeholderTexts();
    const bool cut = std::any_of(texts.begin(), texts.end(),
                                 [](const PlaceholderText& t) { return t.shown != t.text; });
    if (!cut)
        return tip;
    for (const PlaceholderText& t : texts) {
        if (t.text.isEmpty())
            continue;
        if (!tip.isEmpty())
            tip += QLatin1Char('\n');
        tip += t.text;
    }
    return tip;
}

// Tooltips are handled here because their text depends on the current size of the card and cannot
// be set once in advance.
bool CoverWidget::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const QString tip = shownToolTip();
        if (tip.isEmpty()) {
            // Removes a tooltip that may still be on screen when there is nothing to show.
            QToolTip::hideText();
            event->ignore();
        } else {
            // Plain text: a title may hold markup characters.
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plainToolTip(tip), this);
        }
        return true;
    }
    return QWidget::event(event);
}

} // namespace qvrl::ui
