/*
 * Draws the four message box icons as vector shapes and plugs them into the application's style.
 * The style asks boxIcon for each standard icon; a known kind gets an icon backed by the engine
 * here, and a null result sends the request on to the base style. The engine keeps only the kind
 * and draws afresh for each paint or pixmap request, so size and theme colours are those of the
 * moment.
 */
#include "ui/boxicons.h"

#include "ui/theme.h"

#include <QFont>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qvrl::ui {

namespace {

// Both entry points, paint and pixmap, go through draw, so an icon looks the same whichever way it
// is requested.
class BoxIconEngine final : public QIconEngine {
public:
    explicit BoxIconEngine(QStyle::StandardPixmap kind) : kind(kind) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override { draw(*painter, rect); }

    // `size` in device pixels, as QIcon asks for it; QIcon gives the image its
    // device-pixel ratio.
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        // A new pixmap has undefined contents, so it is cleared first; the corners around the
        // shape must stay transparent.
        QPixmap out(size);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        draw(painter, QRect(QPoint(0, 0), size));
        return out;
    }

    // The caller owns the new engine. The kind is its whole state, so nothing else needs copying.
    QIconEngine* clone() const override { return new BoxIconEngine(kind); }
    QString key() const override { return QStringLiteral("qvrl-box-icon"); }

private:
    void draw(QPainter& painter, const QRect& rect) const
    {
        const ThemeColors& c = Theme::colors();
        // The icon is a centred square, whatever the shape of the rectangle. In one of 40 by 24,
        // side is 24 and the box starts 8 pixels from the left. All measures below are fractions
        // of side.
        const qreal side = qMin(rect.width(), rect.height());
        const QRectF box(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side,
                         side);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(Qt::NoPen);
        QColor ink = Qt::white;
        QString glyph;
        QRectF glyphBox = box;
        switch (kind) {
        case QStyle::SP_MessageBoxWarning: {
            // A triangle with rounded corners, standing on its base.
            const qreal inset = side * 0.04;
            QPainterPath triangle;
            triangle.moveTo(box.center().x(), box.top() + inset);
            triangle.lineTo(box.right() - inset, box.bottom() - inset * 2);
            triangle.lineTo(box.left() + inset, box.bottom() - inset * 2);
            triangle.closeSubpath();
            // The round-joined pen, in the fill's colour, is what rounds the corners. Half its
            // width falls outside the path, and the inset makes room for it: with a side of 100
            // the tip is at 4 and the stroke adds 4, just reaching the edge.
            painter.setPen(QPen(c.warning, side * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(c.warning);
            painter.drawPath(triangle);
            ink = c.onAccent;
            glyph = QStringLiteral("!");
            // Moves the mark down into the wide part of the triangle: with a side of 100 the text
            // box runs from 22 to 98, so its centre is at 60 instead of 50.
            glyphBox = box.adjusted(0, side * 0.22, 0, -side * 0.02);
            break;
        }
        case QStyle::SP_MessageBoxCritical:
            painter.setBrush(c.danger);
            painter.drawEllipse(box.adjusted(side * 0.03, side * 0.03, -side * 0.03, -side * 0.03));
            break;
        case QStyle::SP_MessageBoxQuestion:
            painter.setBrush(c.info);
            painter.drawEllipse(box.adjusted(side * 0.03, side * 0.03, -side * 0.03, -side * 0.03));
            glyph = QStringLiteral("?");
            break;
        default: // information
            painter.setBrush(c.info);
            painter.drawEllipse(box.adjusted(side * 0.03, side * 0.03, -side * 0.03, -side * 0.03));
            glyph = QStringLiteral("i");
            break;
        }
        if (kind == QStyle::SP_MessageBoxCritical) {
            // A cross of two strokes: no font needed.
            const qreal arm = side * 0.2;
            painter.setPen(QPen(ink, side * 0.11, Qt::SolidLine, Qt::RoundCap));
            const QPointF centre = box.center();
            painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
            painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
        } else {
            QFont font = painter.font();
            // A pixel size must be above zero, hence the lower bound for tiny icons. With a side
            // of 32 the mark is 18 pixels high in the triangle and 21 in a disc.
            font.setPixelSize(qMax(1, qRound(side * (kind == QStyle::SP_MessageBoxWarning ? 0.55 : 0.66))));
            font.setWeight(QFont::Black);
            painter.setFont(font);
            painter.setPen(ink);
            painter.drawText(glyphBox, Qt::AlignCenter, glyph);
        }
        painter.restore();
    }

    QStyle::StandardPixmap kind;
};

} // namespace

// The engine's default case would draw an information icon for any other kind, so the kinds are
// filtered here. The returned QIcon owns its engine.
QIcon boxIcon(QStyle::StandardPixmap kind)
{
    switch (kind) {
    case QStyle::SP_MessageBoxInformation:
    case QStyle::SP_MessageBoxWarning:
    case QStyle::SP_MessageBoxCritical:
    case QStyle::SP_MessageBoxQuestion:
        return QIcon(new BoxIconEngine(kind));
    default:
        return QIcon();
    }
}

BoxIconStyle::BoxIconStyle() = default;

QIcon BoxIconStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const
{
    const QIcon drawn = boxIcon(icon);
    return drawn.isNull() ? QProxyStyle::standardIcon(icon, option, widget) : drawn;
}

int BoxIconStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returnData) const
{
    // A box's standard buttons ("OK", "Annuler") show their text only, as
    // every other button does: the desktop's stock icons know nothing of
    // the theme.
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace qvrl::ui
