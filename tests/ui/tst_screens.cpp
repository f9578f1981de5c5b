// Every page of the real window as a person sees it on the screen the test is
// given (a 1366 x 768 screen at 100 %, a 1920 x 1080 one at 150 % and 200 %:
// see screens.cmake), in both themes, at the size the window opens with,
// maximised and at its smallest size: the window inside the screen's available
// area, no text or control cut where it is drawn, every control reachable
// (scrolled into view where the page scrolls), the control the program gives
// the focus in view, every image drawn with the screen's device-pixel ratio,
// every disabled button drawn disabled, every Tab stop on something that shows
// its focus, and a box drawn over the window. The screenshots are kept:
// <size>-<page>-<theme>.png (size: opened, maximised, min) and
// box-<name>-<theme>.png.
#include "core/paths.h"
#include "support/files.h"
#include "support/longtexts.h"
#include "support/modfixture.h"
#include "support/ps2disc.h"
#include "support/uikit.h"
#include "support/windowfixture.h"
#include "ui/coverwidget.h"
#include "ui/elidedlabel.h"
#include "ui/gamepage.h"
#include "ui/homepage.h"
#include "ui/isopage.h"
#include "ui/librarypage.h"
#include "ui/mainwindow.h"
#include "ui/modspage.h"
#include "ui/progresspage.h"
#include "ui/screenfit.h"
#include "ui/settingspage.h"
#include "ui/textbreaks.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QToolTip>
#include <QWindow>
#include <QtTest>

#include <algorithm>
#include <functional>

using namespace qvrl;
using namespace qvrl::ui;
using testsupport::folderFor;
using testsupport::ofBytes;
using testsupport::ofCharacters;
using testsupport::WindowFixture;
using testsupport::areasAround;
using testsupport::wholeInView;

namespace {

QString describe(const QWidget* w, const QString& text)
{
    return QStringLiteral("%1 \"%2\" (%3 x %4)")
        .arg(QLatin1String(w->metaObject()->className()), text.left(60))
        .arg(w->width())
        .arg(w->height());
}

QString shownText(const QWidget* w)
{
    if (auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    if (auto* combo = qobject_cast<const QComboBox*>(w))
        return combo->currentText();
    if (auto* edit = qobject_cast<const QLineEdit*>(w))
        return edit->text();
    return w->objectName();
}

// What of the window's texts does not fit where it is drawn and is not elided.
QStringList cutTexts(QWidget* window)
{
    QStringList cut;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->window() != window)
            continue;
        // A pixel of slack, as for the buttons below.
        if (const QString how = testsupport::labelCut(label, 1); !how.isEmpty())
            cut << describe(label, label->text()) + QStringLiteral(": ") + how;
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text().isEmpty() || button->window() != window)
            continue;
        if (button->sizeHint().width() > button->width() + 1)
            cut << describe(button, button->text()) + QStringLiteral(": needs %1 px").arg(button->sizeHint().width());
    }
    for (CoverWidget* cover : window->findChildren<CoverWidget*>()) {
        if (!cover->isVisible())
            continue;
        for (const CoverWidget::PlaceholderText& t : cover->placeholderTexts()) {
            const QRectF needed = QFontMetricsF(t.font).boundingRect(
                QRectF(t.box.topLeft(), QSizeF(t.box.width(), 1e6)), t.flags, t.shown);
            if (needed.height() > t.box.height() + 0.5 || needed.width() > t.box.width() + 0.5)
                cut << describe(cover, t.shown) + QStringLiteral(": the placeholder's text needs %1 x %2, has %3 x %4")
                                                      .arg(needed.width())
                                                      .arg(needed.height())
                                                      .arg(t.box.width())
                                                      .arg(t.box.height());
            if (t.shown != t.text && !cover->shownToolTip().contains(t.text))
                cut << describe(cover, t.text) + QStringLiteral(": shortened without the whole text in the tooltip");
        }
    }
    return cut;
}

// Pages and panels wider than what shows them: no page of the window scrolls
// sideways, nor does any panel or list in one; a scroll bar turned off would
// only hide what its content cuts.
QStringList widerThanTheirWindow(QWidget* window)
{
    QStringList wide;
    for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisible() || area->window() != window)
            continue;
        const QString what = QStringLiteral("%1 \"%2\"").arg(QLatin1String(area->metaObject()->className()),
                                                              area->objectName());
        const int shows = area->viewport()->width();
        if (area->horizontalScrollBar()->isVisible())
            wide << what + QStringLiteral(": a horizontal scroll bar, %1 px shown of %2")
                               .arg(shows)
                               .arg(shows + area->horizontalScrollBar()->maximum());
        else if (auto* scroll = qobject_cast<QScrollArea*>(area); scroll && scroll->widget() &&
                                                                  scroll->widget()->width() > shows + 1)
            wide << what + QStringLiteral(": its content is %1 px wide in %2").arg(scroll->widget()->width()).arg(shows);
        else if (area->horizontalScrollBar()->maximum() > 0)
            wide << what + QStringLiteral(": %1 px of it lie past its side, where nothing scrolls to them")
                               .arg(area->horizontalScrollBar()->maximum());
    }
    return wide;
}

// Texts and controls that run past the panel they are drawn in: each must lie
// inside every widget around it up to the page or panel that scrolls it.
QStringList pastTheirPanel(QWidget* window)
{
    QStringList past;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const bool text = (qobject_cast<QLabel*>(w) && !static_cast<QLabel*>(w)->text().isEmpty()) ||
                          (qobject_cast<QAbstractButton*>(w) && !static_cast<QAbstractButton*>(w)->text().isEmpty());
        if (!text || !w->isVisible() || w->window() != window)
            continue;
        // A list's own parts and a scroll bar's are the list's.
        if (w->parentWidget() && qobject_cast<QAbstractScrollArea*>(w->parentWidget()->parentWidget()))
            continue;
        for (QWidget* around = w->parentWidget(); around && around != window; around = around->parentWidget()) {
            if (qobject_cast<QAbstractScrollArea*>(around->parentWidget()) &&
                static_cast<QAbstractScrollArea*>(around->parentWidget())->viewport() == around)
                break;
            const QRect drawn(w->mapTo(around, QPoint(0, 0)), w->size());
            if (!around->rect().adjusted(-1, -1, 1, 1).contains(drawn)) {
                past << describe(w, shownText(w)) +
                            QStringLiteral(": runs past %1 \"%2\" (%3,%4 %5 x %6 in %7 x %8)")
                                .arg(QLatin1String(around->metaObject()->className()), around->objectName())
                                .arg(drawn.x())
                                .arg(drawn.y())
                                .arg(drawn.width())
                                .arg(drawn.height())
                                .arg(around->width())
                                .arg(around->height());
                break;
            }
        }
    }
    return past;
}

// Closed choice lists that cannot show their entries whole: each entry,
// current in turn, drawn otherwise than every entry of another text (what
// tells two alike entries apart kept in view), and the whole entry in the
// tooltip the list shows when it does not fit. The current entry and the
// lists' signals are left as they were.
QStringList entriesNotToldApart(QWidget* window)
{
    QStringList faults;
    for (QComboBox* combo : window->findChildren<QComboBox*>()) {
        if (!combo->isVisible() || combo->window() != window || combo->count() < 2)
            continue;
        const QSignalBlocker blocker(combo);
        const int current = combo->currentIndex();
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        const int room =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
        QList<QImage> drawn;
        for (int i = 0; i < combo->count(); ++i) {
            combo->setCurrentIndex(i);
            drawn << combo->grab().toImage();
            const QString text = combo->currentText();
            if (combo->fontMetrics().horizontalAdvance(text) <= room)
                continue;
            QHelpEvent help(QEvent::ToolTip, combo->rect().center(), combo->mapToGlobal(combo->rect().center()));
            QCoreApplication::sendEvent(combo, &help);
            const QString tip = QToolTip::isVisible() ? withoutBreaks(QToolTip::text()) : QString();
            QToolTip::hideText();
            if (tip != text && !tip.contains(text.toHtmlEscaped()))
                faults << describe(combo, text) + QStringLiteral(": does not fit, its tooltip \"%1\"").arg(tip);
        }
        for (int i = 0; i < drawn.size(); ++i) {
            for (int j = i + 1; j < drawn.size(); ++j) {
                if (combo->itemText(i) != combo->itemText(j) && drawn.at(i) == drawn.at(j))
                    faults << describe(combo, combo->itemText(i)) +
                                  QStringLiteral(": drawn closed as its entry \"%1\" is").arg(combo->itemText(j));
            }
        }
        combo->setCurrentIndex(current);
    }
    return faults;
}

// Choice lists that show their entry cut while the row they sit in has room
// for more of it: the room is the row's width less what its other items need
// at the least.
QStringList combosCutWithRoomBeside(QWidget* window)
{
    QStringList cut;
    for (QComboBox* combo : window->findChildren<QComboBox*>()) {
        if (!combo->isVisible() || combo->window() != window || combo->currentText().isEmpty())
            continue;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        const QSize text(combo->fontMetrics().horizontalAdvance(combo->currentText()), combo->fontMetrics().height());
        const int needed = combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, combo).width();
        if (combo->width() + 1 >= needed)
            continue;
        QBoxLayout* row = nullptr;
        for (QBoxLayout* candidate : combo->parentWidget()->findChildren<QBoxLayout*>())
            if (candidate->indexOf(combo) >= 0)
                row = candidate;
        if (combo->parentWidget()->layout() && combo->parentWidget()->layout()->indexOf(combo) >= 0)
            row = qobject_cast<QBoxLayout*>(combo->parentWidget()->layout());
        if (!row || (row->direction() != QBoxLayout::LeftToRight && row->direction() != QBoxLayout::RightToLeft))
            continue;
        const QMargins margins = row->contentsMargins();
        int others = margins.left() + margins.right() + row->spacing() * qMax(0, row->count() - 1);
        for (int i = 0; i < row->count(); ++i)
            if (QLayoutItem* item = row->itemAt(i); item->widget() != combo && !item->isEmpty())
                others += item->minimumSize().width();
        const int room = row->geometry().width() - others;
        if (combo->width() + 1 < qMin(needed, room))
            cut << describe(combo, combo->currentText()) +
                       QStringLiteral(": shows its entry cut (it needs %1 px) with %2 px of its row free")
                           .arg(needed)
                           .arg(room - combo->width());
    }
    return cut;
}

// The controls and texts that cannot be brought wholly into view: each one is
// scrolled to through the scroll areas it lies in (as Tab and the gamepad
// do), then must be whole on the screen. One larger than a viewport it lies
// in is cut: a control is then never seen whole, and a text wider than it
// shows a line cut through at every position. A text taller than it (a
// description or a path as long as its format allows, in a low window) is
// read by scrolling through it, line after line. The scroll positions are
// put back.
QStringList unreachable(QWidget* window)
{
    QList<QPair<QScrollBar*, int>> positions;
    for (QScrollBar* bar : window->findChildren<QScrollBar*>())
        positions.append({bar, bar->value()});
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                             qobject_cast<QAbstractItemView*>(w) || qobject_cast<CoverWidget*>(w) ||
                             qobject_cast<GameLogo*>(w);
        auto* label = qobject_cast<QLabel*>(w);
        if (!(control || (label && !label->text().isEmpty())) || !w->isVisible() || w->window() != window ||
            qobject_cast<QScrollBar*>(w) || w->size().isEmpty())
            continue;
        // A list's own scroll bar buttons and the like are not the page's.
        if (w->parentWidget() && qobject_cast<QAbstractItemView*>(w->parentWidget()->parentWidget()))
            continue;
        QString tooLarge;
        bool tallerText = false;
        for (QScrollArea* area : areasAround(w)) {
            area->ensureWidgetVisible(w, 0, 0);
            const bool wider = w->width() > area->viewport()->width() + 1;
            const bool taller = w->height() > area->viewport()->height() + 1;
            tallerText = tallerText || (label && taller && !wider);
            if (tooLarge.isEmpty() && (wider || (taller && !label)))
                tooLarge = QStringLiteral("%1 x %2 in a panel that shows %3 x %4")
                               .arg(w->width())
                               .arg(w->height())
                               .arg(area->viewport()->width())
                               .arg(area->viewport()->height());
        }
        if (tooLarge.isEmpty() && tallerText)
            continue;
        if (!tooLarge.isEmpty())
            out << describe(w, shownText(w)) + QStringLiteral(": larger than what shows it: ") + tooLarge;
        else if (!wholeInView(w))
            out << describe(w, shownText(w)) + QStringLiteral(": not wholly in view even scrolled to (%1 shown)")
                                                   .arg(QStringLiteral("%1 x %2")
                                                            .arg(w->visibleRegion().boundingRect().width())
                                                            .arg(w->visibleRegion().boundingRect().height()));
    }
    for (const auto& [bar, value] : positions)
        bar->setValue(value);
    return out;
}

// Images drawn below the window's device-pixel ratio: a label's pixmap, and
// the icons of the lists, whose painting must also be what they are for that
// ratio.
QStringList imagesBelowTheRatio(QWidget* window)
{
    QStringList low;
    const qreal ratio = window->devicePixelRatioF();
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->pixmap().isNull())
            continue;
        if (label->pixmap().devicePixelRatio() + 0.01 < ratio)
            low << describe(label, label->objectName()) +
                       QStringLiteral(": its image is drawn at a ratio of %1 on a screen of %2")
                           .arg(label->pixmap().devicePixelRatio())
                           .arg(ratio);
    }
    for (QListWidget* list : window->findChildren<QListWidget*>()) {
        if (!list->isVisible())
            continue;
        for (int i = 0; i < list->count(); ++i) {
            const QIcon icon = list->item(i)->icon();
            if (icon.isNull())
                continue;
            const QSize size = list->iconSize();
            const QPixmap sharp = icon.pixmap(size, ratio);
            QImage painted((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            painted.setDevicePixelRatio(ratio);
            painted.fill(Qt::transparent);
            {
                QPainter painter(&painted);
                icon.paint(&painter, QRect(QPoint(0, 0), size));
            }
            const QImage expected = sharp.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            if (sharp.devicePixelRatio() + 0.01 < ratio) {
                low << QStringLiteral("list row %1: its icon's image has a ratio of %2 on a screen of %3")
                           .arg(i)
                           .arg(sharp.devicePixelRatio())
                           .arg(ratio);
                continue;
            }
            // Its image has the detail of the ratio: not the image of a ratio of 1
            // scaled up (which the drawing at the ratio differs from along every
            // edge and letter).
            if (ratio > 1.01) {
                const QImage upscaled = icon.pixmap(size, 1.0)
                                            .toImage()
                                            .scaled(expected.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
                int sharper = 0;
                for (int y = 0; y < expected.height(); ++y)
                    for (int x = 0; x < expected.width(); ++x)
                        sharper += testsupport::colourDistance(upscaled.pixelColor(x, y), expected.pixelColor(x, y)) > 48;
                if (sharper < expected.width() * expected.height() / 200)
                    low << QStringLiteral("list row %1: its icon for a ratio of %2 is its image for a ratio of 1 "
                                          "scaled up (%3 pixels tell them apart)")
                               .arg(i)
                               .arg(ratio)
                               .arg(sharper);
            }
            // Painted, it is that image: not one of another ratio scaled.
            int differ = 0;
            for (int y = 0; y < qMin(painted.height(), expected.height()); ++y)
                for (int x = 0; x < qMin(painted.width(), expected.width()); ++x)
                    differ += testsupport::colourDistance(painted.pixelColor(x, y), expected.pixelColor(x, y)) > 24;
            if (expected.size() != painted.size() || differ > painted.width() * painted.height() / 50)
                low << QStringLiteral("list row %1: its icon is painted otherwise than its image for a ratio of %2 "
                                      "(%3 pixels differ): drawn for another ratio and scaled")
                           .arg(i)
                           .arg(ratio)
                           .arg(differ);
        }
    }
    return low;
}

// Visible disabled buttons whose text is not drawn in the disabled colour.
QStringList disabledButtonsDrawnEnabled(QWidget* window)
{
    QStringList wrong;
    const QColor dim(Theme::colorName("dim"));
    const QColor disabledText(Theme::colorName("disabledText"));
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (!button->isVisible() || button->isEnabled() || button->text().isEmpty() || button->window() != window)
            continue;
        const QImage drawn = button->grab().toImage();
        const qreal ratio = drawn.devicePixelRatio();
        const int mid = drawn.height() / 2;
        const int inset = qRound(12 * ratio);
        const QColor ink = testsupport::inkColour(drawn, QRect(inset, mid - qRound(5 * ratio), drawn.width() - 2 * inset,
                                                               qRound(10 * ratio)),
                                                  drawn.pixelColor(qRound(7 * ratio), mid));
        if (testsupport::colourDistance(ink, dim) > 24 && testsupport::colourDistance(ink, disabledText) > 24)
            wrong << describe(button, button->text()) + QStringLiteral(": text drawn in %1").arg(ink.name());
    }
    return wrong;
}

// The lines of text of a list's entry as the list lays it out: those it is
// written in, and one more for each line its width wraps it onto, every line
// as high as the list's font is as an item view lays a line out.
int linesOf(QListWidget* list, int row)
{
    const QModelIndex index = list->model()->index(row, 0);
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.widget = list;
    option.font = list->font();
    option.fontMetrics = list->fontMetrics();
    option.features = QStyleOptionViewItem::WrapText;
    option.rect = QRect(0, 0, 1 << 20, list->fontMetrics().height());
    const int unwrapped = list->itemDelegateForIndex(index)->sizeHint(option, index).height();
    const int line = qCeil(QFontMetricsF(list->font()).height());
    const int written = int(list->item(row)->text().count(QLatin1Char('\n'))) + 1;
    return written + qMax(0, list->visualItemRect(list->item(row)).height() - unwrapped) / line;
}

// Labels shortened with "…" whose tooltip, the one place their whole text
// is read, is cut, lies outside the work area or shows another text.
QStringList elidedLabelsUnreadable(QWidget* window)
{
    QStringList faults;
    for (ElidedLabel* label : window->findChildren<ElidedLabel*>()) {
        if (!label->isVisible() || label->window() != window || !label->text().contains(QStringLiteral("…")))
            continue;
        const QString whole = testsupport::toolTipShownText(label->toolTip());
        QLabel* tip = testsupport::showToolTipOf(label);
        if (!tip) {
            faults << describe(label, label->text()) + QStringLiteral(": shortened, no tooltip shown");
            continue;
        }
        for (const QString& fault : testsupport::toolTipFaults(tip))
            faults << describe(label, label->text()) + QStringLiteral(": ") + fault;
        if (testsupport::toolTipShownText(tip) != whole)
            faults << describe(label, label->text()) +
                          QStringLiteral(": its tooltip shows \"%1\"").arg(testsupport::toolTipShownText(tip));
        QToolTip::hideText();
    }
    return faults;
}

// Entries of the window's lists cut: wider than the list (cut at its side,
// where no list scrolls sideways), by the list's own edge where it shows no
// scroll bar to reach the rest, and, on the mods page's conflict list,
// wherever the list, scrolled to its top, shows fewer of the lines of its
// entries than it is meant to show before it scrolls (the page gives it that
// room, scrolling as a whole where the window is low).
QStringList cutListEntries(QWidget* window)
{
    QStringList cut;
    for (QListWidget* list : window->findChildren<QListWidget*>()) {
        if (!list->isVisible() || list->window() != window)
            continue;
        const QRect view = list->viewport()->rect();
        QStringList cutHere;
        for (int row = 0; row < list->count(); ++row) {
            const QRect rect = list->visualItemRect(list->item(row));
            if (rect.width() > view.width())
                cut << describe(list, list->item(row)->text()) +
                           QStringLiteral(": its entry %1 is %2 px wide in a list of %3")
                               .arg(row)
                               .arg(rect.width())
                               .arg(view.width());
            const bool inView = rect.bottom() >= view.top() && rect.top() <= view.bottom();
            if (inView && (rect.top() < view.top() || rect.bottom() > view.bottom()))
                cutHere << describe(list, list->item(row)->text()) +
                               QStringLiteral(": its entry %1 shows %2 px of %3")
                                   .arg(row)
                                   .arg(qMin(rect.bottom(), view.bottom()) - qMax(rect.top(), view.top()) + 1)
                                   .arg(rect.height());
        }
        if (cutHere.isEmpty())
            continue;
        if (!list->verticalScrollBar()->isVisible()) {
            cut << cutHere.join(QLatin1Char('\n')) + QStringLiteral(", with no scroll bar");
            continue;
        }
        if (!qobject_cast<ModsPage*>(list->parentWidget()))
            continue;
        // The lines it shows from its top: its whole entries, then the whole
        // lines of the one its edge cuts.
        const int line = qCeil(QFontMetricsF(list->font()).height());
        int total = 0, shown = 0, top = 0;
        for (int row = 0; row < list->count(); ++row) {
            const int lines = linesOf(list, row);
            const int height = list->visualItemRect(list->item(row)).height();
            total += lines;
            if (top + height <= view.height())
                shown += lines;
            else if (top < view.height())
                shown += qMin(lines, (view.height() - top) / line);
            top += height;
        }
        const int wanted = qMin(total, ModsPage::kConflictLinesShown);
        if (shown < wanted)
            cut << cutHere.join(QLatin1Char('\n')) +
                       QStringLiteral(", the list showing %1 lines of its entries where it is meant to show %2")
                           .arg(shown)
                           .arg(wanted);
    }
    return cut;
}

// The home page's selected tile cut by its column while the column could show
// it whole.
QString selectedTileOutOfView(QWidget* window)
{
    for (GameLogo* tile : window->findChildren<GameLogo*>()) {
        if (!tile->isVisible() || !tile->property("selected").toBool())
            continue;
        const QList<QScrollArea*> areas = areasAround(tile);
        if (areas.isEmpty())
            return QString();
        const QWidget* column = areas.first()->viewport();
        const QRect shown(tile->mapTo(column, QPoint(0, 0)), tile->size());
        if (tile->height() <= column->height() && !column->rect().contains(shown))
            return describe(tile, tile->accessibleName()) +
                   QStringLiteral(": selected and cut by its column (at %1 in a column of %2 px)")
                       .arg(shown.top())
                       .arg(column->height());
    }
    return QString();
}

// The window's frame inside the available area of its screen.
QString outsideTheScreen(QWidget* window)
{
    return testsupport::outsideWorkArea(window, QStringLiteral("the window's frame"));
}

QString focusOutOfView(QWidget* window)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != window)
        return QStringLiteral("nothing of the window has the focus");
    if (!wholeInView(focus))
        return describe(focus, shownText(focus)) +
               QStringLiteral(": has the focus and is not wholly in view (%1 x %2 shown)")
                   .arg(focus->visibleRegion().boundingRect().width())
                   .arg(focus->visibleRegion().boundingRect().height());
    return QString();
}

// Calls back as the widget is shown.
class OnShow final : public QObject {
public:
    OnShow(QWidget* widget, std::function<void()> shown) : shown(std::move(shown)) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            shown();
        return false;
    }

private:
    std::function<void()> shown;
};

QImage coverImage(const QColor& colour)
{
    QImage image(600, 848, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::white, 9));
    for (int x = 0; x < 600; x += 40)
        painter.drawLine(x, 0, 600 - x, 848);
    return image;
}

// A mod.json of every field as long as it may be, its texts with spaces or
// none, made for that game version (empty: for every version). Its disc file
// is the same entry of the same archive for every such mod, under the longest
// name an archive may have.
QByteArray longestModJson(const QString& id, bool spaces, const QString& game)
{
    QJsonObject mod;
    mod.insert(QStringLiteral("format"), 1);
    mod.insert(QStringLiteral("id"), id);
    mod.insert(QStringLiteral("name"),
               ofBytes(QStringLiteral("Vitesse de déplacement améliorée pour tous les personnages jouables"), 127,
                       spaces));
    mod.insert(QStringLiteral("version"), ofBytes(QStringLiteral("2.0 bêta 7 édition longue"), 31, spaces));
    mod.insert(QStringLiteral("author"), ofBytes(QStringLiteral("Atelier Quorvane et les amis des textures"), 127,
                                                 spaces));
    mod.insert(QStringLiteral("description"),
               ofBytes(QStringLiteral("Reprend tous les dialogues du jeu, corrige les accents des menus et les "
                                      "noms des lieux, et ajoute les lignes manquantes de la version européenne."),
                       511, spaces));
    mod.insert(QStringLiteral("game"), game);
    mod.insert(QStringLiteral("enabled_by_default"), true);
    mod.insert(QStringLiteral("textures"), QStringLiteral("tex"));
    QJsonObject file;
    file.insert(QStringLiteral("archive"), QLatin1Char('/') +
                                               ofBytes(QStringLiteral("DONNEES DU MENU PRINCIPAL"), 250, false) +
                                               QStringLiteral(".AFS"));
    file.insert(QStringLiteral("entry"), 3);
    file.insert(QStringLiteral("file"), QStringLiteral("menu.bin"));
    mod.insert(QStringLiteral("files"), QJsonArray{file});
    return QJsonDocument(mod).toJson(QJsonDocument::Compact);
}

} // namespace

class TestScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<MainWindow> window;
    Project first;
    QString notADisc;
    QString readyDisc;
    // The walk over the longest texts: the archives the mods page is given.
    bool longest = false;
    QString refusedArchive;
    QString acceptedArchive;

    bool modsIdle() { return testsupport::waitIdle(window->findChild<ModsPage*>()); }

    // An image inspected as the user picks it, until its report is shown.
    bool inspect(const QString& path, const char* verdictFrame)
    {
        testsupport::QueuedFileDialogs dialogs;
        dialogs.answerFile(path);
        window->showHome();
        window->findChild<HomePage*>()->selectIsoClicked();
        auto* iso = window->findChild<IsoPage*>();
        return QTest::qWaitFor(
            [&] {
                return testsupport::currentPage(window.get()) == iso &&
                       !testsupport::busyButton(window.get())->isVisible() &&
                       !iso->findChild<QProgressBar*>()->isVisible() &&
                       iso->findChild<QFrame*>(QLatin1String(verdictFrame));
            },
            20000);
    }

    // The pages in turn, each opened as the window opens it; `check` runs on each.
    void forEveryPage(const std::function<void(const QString&)>& check)
    {
        window->showHome();
        check(QStringLiteral("home"));
        // Page Up from the first game selects the last, at the column's end;
        // Page Down comes back to the first, with the column scrolled away.
        QVERIFY(testsupport::pressKey(Qt::Key_PageUp));
        check(QStringLiteral("home-last"));
        QVERIFY(testsupport::pressKey(Qt::Key_PageDown));
        QTRY_VERIFY2(selectedTileOutOfView(window.get()).isEmpty(), qPrintable(selectedTileOutOfView(window.get())));
        window->selectProject(first.id);
        window->showPage(window->findChild<GamePage*>());
        window->findChild<GamePage*>()->focusDefault();
        check(QStringLiteral("game"));
        window->showLibrary();
        check(QStringLiteral("library"));
        window->showSettings();
        auto* categories = window->findChild<SettingsPage*>()->findChild<QListWidget*>(QStringLiteral("categories"));
        for (int i = 0; i < categories->count(); ++i) {
            categories->setCurrentRow(i);
            check(QStringLiteral("settings-%1").arg(i));
        }
        window->showMods();
        QVERIFY(modsIdle());
        check(QStringLiteral("mods"));
        if (longest) {
            // An archive refused for its name, then one taken in: the status
            // line quotes each name whole.
            const std::pair<QString, QString> imports[] = {{refusedArchive, QStringLiteral("mods-refused")},
                                                           {acceptedArchive, QStringLiteral("mods-added")}};
            for (const auto& [archive, page] : imports) {
                testsupport::QueuedFileDialogs dialogs;
                dialogs.answerFile(archive);
                testsupport::ModalBoxes boxes;
                boxes.click(QStringLiteral("OK"));
                testsupport::buttonWithText(window.get(), QStringLiteral("Importer une archive (.zip)…"))->click();
                QVERIFY(boxes.waitFor(1, 20000));
                QVERIFY(modsIdle());
                // Active again, as the window system makes it once its box is gone.
                QVERIFY(testsupport::showAndActivate(window.get()));
                check(page);
            }
        }
        window->showPage(window->findChild<ProgressPage*>());
        check(QStringLiteral("progress"));
        // A disc image that is no disc, then a disc ready to decompile: the
        // ISO page with each verdict and the focus where it puts it.
        QVERIFY(inspect(notADisc, "verdictBad"));
        check(QStringLiteral("iso"));
        QVERIFY(inspect(readyDisc, "verdictOk"));
        QCOMPARE(testsupport::focusedButtonText(), QStringLiteral("DÉCOMPILER"));
        check(QStringLiteral("iso-ready"));
    }

    // Screenshots in both themes, then every check in each theme.
    void lookAtPage(const QString& size, const QString& page)
    {
        QVRL_VERIFY_SCREENSHOTS(window.get(), size + QLatin1Char('-') + page);
        for (const char* theme : {"light", "dark"}) {
            testsupport::grabInTheme(window.get(), QLatin1String(theme));
            const QString where = QStringLiteral("%1, %2, %3 (window %4 x %5 at a ratio of %6)")
                                      .arg(size, page, QLatin1String(theme))
                                      .arg(window->width())
                                      .arg(window->height())
                                      .arg(window->devicePixelRatioF());
            const QString outside = outsideTheScreen(window.get());
            QVERIFY2(outside.isEmpty(), qPrintable(where + ": " + outside));
            const QString focus = focusOutOfView(window.get());
            QVERIFY2(focus.isEmpty(), qPrintable(where + ": " + focus));
            const QString tile = selectedTileOutOfView(window.get());
            QVERIFY2(tile.isEmpty(), qPrintable(where + ": " + tile));
            const QStringList faults = widerThanTheirWindow(window.get()) + pastTheirPanel(window.get()) +
                                       cutTexts(window.get()) + combosCutWithRoomBeside(window.get()) +
                                       entriesNotToldApart(window.get()) +
                                       cutListEntries(window.get()) + disabledButtonsDrawnEnabled(window.get()) +
                                       imagesBelowTheRatio(window.get()) + elidedLabelsUnreadable(window.get());
            QVERIFY2(faults.isEmpty(), qPrintable(where + ":\n" + faults.join(QLatin1Char('\n'))));
        }
        const QStringList out = unreachable(window.get());
        QVERIFY2(out.isEmpty(), qPrintable(QStringLiteral("%1, %2:\n").arg(size, page) + out.join(QLatin1Char('\n'))));
    }

    // The longest texts the formats allow, with and without spaces, and the
    // window made anew over them, on one of its new discs: three more discs of
    // the first game whose images' names of 212 characters are alike but for
    // their ends, in paths of 570; two mods whose every field is as long as
    // mod.json allows, alike in their textures and a disc file, and texture
    // packs under names of 250 bytes, all on, so that the conflicts name
    // them; a mod made for a version of the longest serial, and a folder the
    // listing skips under a name of 200 bytes; archives of 250 bytes (too
    // long to be taken) and 200 to import; and two images to inspect in paths
    // of 570.
    void addLongestTexts()
    {
        window.reset();
        longest = true;
        const QString root = fixture->root();
        struct LongDisc {
            bool spacedName;
            bool spacedPath;
            QString end;
        };
        const LongDisc discs[] = {{true, true, QStringLiteral(" numéro un.iso")},
                                  {true, false, QStringLiteral(" numéro deux.iso")},
                                  {false, false, QStringLiteral("numérotrois.iso")}};
        for (const LongDisc& disc : discs) {
            const QString name =
                ofCharacters(QStringLiteral("Quorvane Tessarok édition collector définitive remastérisée"),
                             212 - int(disc.end.size()), disc.spacedName) +
                disc.end;
            testsupport::ProjectSpec spec(QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"),
                                          QStringLiteral("États-Unis"), QStringLiteral("Quorvane: Tessarok"));
            spec.isoPath =
                folderFor(root + QStringLiteral("/disques"), 212, 570, disc.spacedPath) + QLatin1Char('/') + name;
            QCOMPARE(spec.isoPath.size(), 570);
            const Project added = fixture->addProject(spec);
            QVERIFY(!added.id.isEmpty());
            if (disc.spacedPath)
                first = added;
        }
        QVERIFY(fixture->context().settings.setValue(QStringLiteral("interface/lastProject"), first.id));

        const QString mods = paths::modsDir(root);
        for (bool spaces : {true, false}) {
            const QString id =
                ofBytes(spaces ? QStringLiteral("vitesse-de-deplacement-amelioree-pour-tous-les-personnages")
                               : QStringLiteral("cameralibreetdistancedevueetendue"),
                        64, false);
            QVERIFY(testsupport::writeModFolder(
                mods + QLatin1Char('/') + id,
                longestModJson(id, spaces, spaces ? QStringLiteral("SLUS-21187") : QString()),
                {{QStringLiteral("tex/0123456789abcdef.png"), "png"}, {QStringLiteral("menu.bin"), "les mêmes octets"}}));
        }
        // Made for a version written out as long as it may be, which no
        // catalogue knows.
        QVERIFY(testsupport::writeModFolder(
            mods + QStringLiteral("/version-inconnue"),
            longestModJson(QStringLiteral("version-inconnue"), false, ofBytes(QStringLiteral("SLUS21187Z"), 31, false))));
        QVERIFY(testsupport::writeModFolder(
            mods + QLatin1Char('/') + ofBytes(QStringLiteral("Dossier sans description valable"), 200, false), "{}"));
        QList<QPair<QString, testsupport::ZipEntries>> archives;
        const QString packName = QStringLiteral("Refonte complète des textures du jeu en haute définition v2eeeee");
        for (bool spaces : {true, false})
            archives.append({mods + QLatin1Char('/') + ofBytes(packName, 246, spaces) + QStringLiteral(".zip"),
                             {{QStringLiteral("0123456789abcdef.png"), "png"}}});
        const QByteArray imported =
            testsupport::modJson("refonte-importee", ofBytes(packName, 127, false).toUtf8(), R"("enabled_by_default": true)");
        refusedArchive = root + QStringLiteral("/à importer/") + ofBytes(packName, 246, false) + QStringLiteral(".zip");
        acceptedArchive = root + QStringLiteral("/à importer/") + ofBytes(packName, 196, true) + QStringLiteral(".zip");
        for (const QString& archive : {refusedArchive, acceptedArchive})
            archives.append({archive, {{QStringLiteral("mod.json"), imported}}});
        QString error;
        QVERIFY2(testsupport::writeZips(archives, &error), qPrintable(error));
        // The packs on too, so that the conflicts name them.
        const ModManager manager(root, paths::backupsDir(root));
        for (const ModInfo& mod : manager.list()) {
            if (mod.textureOnly)
                QVERIFY2(manager.setEnabled(mod.id, true, &error), qPrintable(error));
        }

        notADisc = folderFor(root + QStringLiteral("/autres"), 212, 570, false) + QLatin1Char('/') +
                   ofCharacters(QStringLiteral("pas un disque mais un fichier quelconque"), 208, false) +
                   QStringLiteral(".iso");
        QVERIFY(testsupport::writeFile(notADisc, QByteArray(5000, 'x')));
        readyDisc = folderFor(root + QStringLiteral("/prêts"), 212, 570, true) + QLatin1Char('/') +
                    ofCharacters(QStringLiteral("disque prêt à décompiler"), 208, true) + QStringLiteral(".iso");
        QVERIFY(QDir().mkpath(QFileInfo(readyDisc).path()));
        QVERIFY2(testsupport::makePs2Disc(readyDisc, testsupport::Ps2Disc(), &error), qPrintable(error));

        window = std::make_unique<MainWindow>(fixture->context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(window.get()));
    }

    void showAtSmallestSize()
    {
        window->showNormal();
        window->resize(window->minimumSize());
        QTRY_COMPARE(window->size(), window->minimumSize());
    }

private slots:
    void initTestCase()
    {
        testsupport::prepareInterface();
        QVRL_SKIP_WITHOUT_MIPS_COMPILER();
    }
    void init()
    {
        testsupport::failOnCrossThreadWarnings();
        Theme::apply(*qApp, QStringLiteral("dark"), QString());
        fixture = std::make_unique<WindowFixture>();
        first = fixture->addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"),
                                     QStringLiteral("États-Unis"), QStringLiteral("Quorvane: Tessarok")});
        fixture->addProject({QStringLiteral("SLES-53120"), QStringLiteral("qvr1"), QStringLiteral("Europe"),
                             QStringLiteral("Quorvane: Tessarok"), ProjectState::Registered,
                             QStringLiteral("Édition collector")});
        // A cover and a logo: the images of the tiles, the cover card and the
        // library drawn from files.
        const QString covers = paths::coversDir(fixture->root());
        QVERIFY(coverImage(QColor(200, 60, 60)).save(covers + QLatin1Char('/') + first.id + QStringLiteral(".png")));
        QImage logo(840, 312, QImage::Format_ARGB32);
        logo.fill(QColor(40, 120, 220));
        QVERIFY(logo.save(covers + QStringLiteral("/logo_qvr1.png")));
        notADisc = fixture->root() + QStringLiteral("/pas un disque.iso");
        QVERIFY(testsupport::writeFile(notADisc, QByteArray(5000, 'x')));
        readyDisc = fixture->root() + QStringLiteral("/prêt.iso");
        QString error;
        QVERIFY2(testsupport::makePs2Disc(readyDisc, testsupport::Ps2Disc(), &error), qPrintable(error));
        const QString mods = paths::modsDir(fixture->root());
        QVERIFY(testsupport::writeModFolder(
            mods + QStringLiteral("/textes"),
            testsupport::modJson("textes", "Textes français révisés",
                                 R"("enabled_by_default": true, "version": "1.4.2", "author": "Atelier Quorvane",
                                    "description": "Reprend tous les dialogues du jeu, corrige les accents des menus et )"
                                 R"(les noms des lieux, et ajoute les lignes manquantes de la version européenne.",
                                    "textures": "tex")"),
            {{QStringLiteral("tex/0123456789abcdef.png"), "png"}}));
        QVERIFY(testsupport::writeModFolder(
            mods + QStringLiteral("/hd"),
            testsupport::modJson("hd", "Textures HD", R"("enabled_by_default": true, "textures": "tex")"),
            {{QStringLiteral("tex/0123456789abcdef.png"), "png"}}));
        // Changes of look show at once, as the grabs need.
        fixture->context().settings.setValue(QStringLiteral("interface/animations"), false);
        // Made and shown as start-up does it.
        window = std::make_unique<MainWindow>(fixture->context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(window.get()));
    }
    void cleanup()
    {
        longest = false;
        window.reset();
        fixture.reset();
        Theme::apply(*qApp, QStringLiteral("dark"), QString());
    }

    // The window opens with the size it is made for where the screen has the
    // room, else with the room there is, inside the available area; its
    // smallest size gives way too, and maximised it fills that area. At a
    // fractional scale the room is what stays inside the area once rounded to
    // device pixels: a few pixels less.
    void theWindowOpensInsideTheScreen()
    {
        const QScreen* screen = window->windowHandle()->screen();
        const QRect area = screen->availableGeometry();
        QTRY_VERIFY2(outsideTheScreen(window.get()).isEmpty(), qPrintable(outsideTheScreen(window.get())));
        const QSize frame = window->frameGeometry().size() - window->size();
        const QSize room = area.size() - frame;
        const QSize rounding = qFuzzyCompare(screen->devicePixelRatio(), 1.0) ? QSize(0, 0) : QSize(8, 8);
        auto fits = [&](const QSize& size, const QSize& designed) {
            return size.width() <= room.width() && size.height() <= room.height() &&
                   size.expandedTo(designed.boundedTo(room - rounding)) == size;
        };
        QVERIFY2(fits(window->size(), MainWindow::kDesignedInitialSize),
                 qPrintable(QStringLiteral("%1 x %2 in a room of %3 x %4")
                                .arg(window->width()).arg(window->height()).arg(room.width()).arg(room.height())));
        QVERIFY2(fits(window->minimumSize(), MainWindow::kDesignedMinimumSize),
                 qPrintable(QStringLiteral("smallest %1 x %2 in a room of %3 x %4")
                                .arg(window->minimumWidth()).arg(window->minimumHeight())
                                .arg(room.width()).arg(room.height())));
        // Centred where it has room to spare.
        const QRect framed = window->frameGeometry();
        QVERIFY2(qAbs((framed.left() - area.left()) - (area.right() - framed.right())) <= 2 &&
                     qAbs((framed.top() - area.top()) - (area.bottom() - framed.bottom())) <= 2,
                 qPrintable(QStringLiteral("%1,%2 %3 x %4").arg(framed.x()).arg(framed.y()).arg(framed.width()).arg(
                     framed.height())));
        window->showMaximized();
        QTRY_VERIFY(window->isMaximized());
        QTRY_VERIFY2(outsideTheScreen(window.get()).isEmpty(), qPrintable(outsideTheScreen(window.get())));
    }

    // The window is shown the first time at a size the screen has room for:
    // the window system never gets a window larger than the screen, nor a
    // smallest size it cannot give, before the window is framed.
    void theWindowShowsFirstInsideTheScreen()
    {
        window.reset();
        MainWindow fresh(fixture->context(), nullptr, nullptr);
        const QRect area = fresh.screen()->availableGeometry();
        QSize shown, smallest;
        const OnShow watch(&fresh, [&] {
            if (shown.isEmpty()) {
                shown = fresh.size();
                smallest = fresh.minimumSize();
            }
        });
        QVERIFY(testsupport::showAndActivate(&fresh));
        const QString where = QStringLiteral("first shown at %1 x %2, smallest %3 x %4, on an area of %5 x %6")
                                  .arg(shown.width()).arg(shown.height())
                                  .arg(smallest.width()).arg(smallest.height())
                                  .arg(area.width()).arg(area.height());
        QVERIFY2(!shown.isEmpty() && shown.boundedTo(area.size()) == shown &&
                     smallest.boundedTo(area.size()) == smallest,
                 qPrintable(where));
        // The room there is, a few pixels aside, where it is less than the
        // size the window is made for.
        QVERIFY2(shown == shown.expandedTo(MainWindow::kDesignedInitialSize.boundedTo(area.size() - QSize(8, 8))),
                 qPrintable(where));
    }

    // A window manager that places the window partly past the edge of the
    // work area as it frames it, in the moments after the first show, has
    // it brought back inside, moved no more than that takes: against the
    // edge it went past.
    void aWindowPlacedPastTheEdgeComesBack_data()
    {
        QTest::addColumn<bool>("bottomRight");
        QTest::newRow("past the bottom right") << true;
        QTest::newRow("past the top left") << false;
    }
    void aWindowPlacedPastTheEdgeComesBack()
    {
        QFETCH(bool, bottomRight);
        window.reset();
        MainWindow fresh(fixture->context(), nullptr, nullptr);
        QElapsedTimer sinceShown;
        sinceShown.start();
        QVERIFY(testsupport::showAndActivate(&fresh));
        const QRect area = usableArea(fresh.windowHandle()->screen());
        QTRY_VERIFY2(outsideTheScreen(&fresh).isEmpty(), qPrintable(outsideTheScreen(&fresh)));
        const QSize frame = fresh.frameGeometry().size();
        const QPoint half(frame.width() / 2, frame.height() / 2);
        fresh.move(bottomRight ? area.bottomRight() - half : area.topLeft() - half);
        const qint64 movedAfter = sinceShown.elapsed();
        const QPoint edge = bottomRight ? area.bottomRight() + QPoint(1, 1) - QPoint(frame.width(), frame.height())
                                        : area.topLeft();
        const auto where = [&] {
            const QRect at = fresh.frameGeometry();
            return QStringLiteral("moved %1 ms after the show: the frame at %2,%3, the edge at %4,%5")
                .arg(movedAfter).arg(at.x()).arg(at.y()).arg(edge.x()).arg(edge.y());
        };
        QTRY_VERIFY2(fresh.frameGeometry().topLeft() == edge, qPrintable(where()));
        QCOMPARE(fresh.frameGeometry().size(), frame);
    }

    // Each page in both themes at each size the window takes, with the
    // fixture's usual texts, or with the longest ones where
    // QVRL_SCREENS_TEXTS is "longest" (a test of its own: screens.cmake).
    void everyPage_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("longestTexts");
        const bool longestTexts = qEnvironmentVariable("QVRL_SCREENS_TEXTS") == QLatin1String("longest");
        const char* prefix = longestTexts ? "longest texts, " : "";
        QTest::addRow("%sopened", prefix) << QStringLiteral("opened") << longestTexts;
        QTest::addRow("%smaximised", prefix) << QStringLiteral("maximised") << longestTexts;
        QTest::addRow("%ssmallest", prefix) << QStringLiteral("min") << longestTexts;
    }
    void everyPage()
    {
        QFETCH(QString, size);
        QFETCH(bool, longestTexts);
        if (longestTexts) {
            addLongestTexts();
            if (QTest::currentTestFailed())
                return;
        }
        if (size == QLatin1String("maximised")) {
            window->showMaximized();
            QTRY_VERIFY(window->isMaximized());
        } else if (size == QLatin1String("min")) {
            showAtSmallestSize();
        }
        forEveryPage([&](const QString& page) {
            lookAtPage(longestTexts ? QStringLiteral("longest-") + size : size, page);
        });
    }

    // The focus the program gave stays in view when the window then changes
    // size: maximised, back to normal, at its smallest, on the home page and
    // on the ISO page after a disc was refused.
    void theFocusStaysInViewAsTheWindowChangesSize()
    {
        auto resizings = [this](const QString& where) {
            window->showMaximized();
            QTRY_VERIFY(window->isMaximized());
            QTRY_VERIFY2(focusOutOfView(window.get()).isEmpty(), qPrintable(where + ", maximised: " +
                                                                            focusOutOfView(window.get())));
            showAtSmallestSize();
            QTRY_VERIFY2(focusOutOfView(window.get()).isEmpty(), qPrintable(where + ", smallest: " +
                                                                            focusOutOfView(window.get())));
            window->resize(MainWindow::kDesignedInitialSize);
            QTRY_VERIFY2(focusOutOfView(window.get()).isEmpty(), qPrintable(where + ", opened: " +
                                                                            focusOutOfView(window.get())));
        };
        window->showHome();
        QVERIFY(!testsupport::focusedButtonText().isEmpty());
        resizings(QStringLiteral("home"));
        QVERIFY(inspect(fixture->root() + QStringLiteral("/pas un disque.iso"), "verdictBad"));
        QCOMPARE(testsupport::focusedButtonText(), QStringLiteral("Choisir une autre ISO"));
        resizings(QStringLiteral("iso"));

        // Scrolled away by the user, the page stays where he put it when the
        // window changes size; the next move of the focus brings it back. The
        // mods page, whose details are whole, scrolls at the smallest size.
        showAtSmallestSize();
        window->showMods();
        QVERIFY(modsIdle());
        // Once the page is laid out again around the conflicts the run
        // delivered, shown whole.
        auto* conflicts = window->findChild<ModsPage*>()->findChild<QListWidget*>();
        QTRY_VERIFY(conflicts->visualItemRect(conflicts->item(0)).top() >= 0 &&
                    conflicts->visualItemRect(conflicts->item(0)).bottom() <= conflicts->viewport()->rect().bottom());
        QWidget* focus = testsupport::buttonWithText(window->findChild<ModsPage*>(), QStringLiteral("Retour"));
        focus->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(wholeInView(focus));
        QScrollBar* bar = nullptr;
        for (QScrollArea* area : areasAround(focus))
            if (area->verticalScrollBar()->maximum() > 0 && !bar)
                bar = area->verticalScrollBar();
        QVERIFY2(bar, "the mods page does not scroll at the smallest size");
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        QVERIFY(!wholeInView(focus));
        window->resize(window->minimumSize() + QSize(40, 10));
        QTRY_COMPARE(window->size(), window->minimumSize() + QSize(40, 10));
        QTest::qWait(50);
        QCOMPARE(bar->value(), 0);
        QVERIFY(testsupport::pressKey(Qt::Key_Tab));
        QVERIFY(testsupport::pressKey(Qt::Key_Backtab));
        QCOMPARE(QApplication::focusWidget(), focus);
        QTRY_VERIFY2(focusOutOfView(window.get()).isEmpty(), qPrintable(focusOutOfView(window.get())));
    }

    // A game chosen on the home page shows its detail from its title, whole,
    // wherever the detail before was scrolled to: at the smallest window,
    // where the detail of a game with two discs and a long local title is
    // taller than its panel, after a click on its tile and after Space on its
    // tile. With the main button in focus, the next game by Page Down keeps
    // the button in view at the panel's lower edge, under as much of the
    // detail as fits.
    void aChosenGameShowsItsDetailFromItsTitle()
    {
        const QString local = testsupport::ofCharacters(
            QStringLiteral("Les Marches d'Irsal, édition japonaise d'origine avec ses textes et ses voix"), 400, true);
        fixture->addProject({QStringLiteral("SLPM-66102"), QStringLiteral("qvr2"), QStringLiteral("Japon"),
                             QStringLiteral("Quorvane: Les Marches d'Irsal"), ProjectState::Registered, QString(),
                             local});
        fixture->addProject({QStringLiteral("SLUS-21350"), QStringLiteral("qvr2"), QStringLiteral("États-Unis"),
                             QStringLiteral("Quorvane: Les Marches d'Irsal"), ProjectState::Registered, QString(),
                             local});
        showAtSmallestSize();
        window->showHome();
        auto* home = window->findChild<HomePage*>();
        auto* title = home->findChild<QLabel*>(QStringLiteral("detailTitle"));
        auto* primary = home->findChild<QPushButton*>(QStringLiteral("installLaunch"));
        QScrollArea* panel = areasAround(title).first();
        QScrollBar* bar = panel->verticalScrollBar();
        const QList<GameLogo*> tiles = home->findChildren<GameLogo*>();
        QVERIFY(tiles.size() >= 2);
        auto where = [&](const QString& step) {
            return QStringLiteral("%1: the title at %2 in a panel of %3 px scrolled to %4 of %5")
                .arg(step)
                .arg(title->mapTo(panel->viewport(), QPoint(0, 0)).y())
                .arg(panel->viewport()->height())
                .arg(bar->value())
                .arg(bar->maximum());
        };
        // The window opens on the first game, its main button in focus and in
        // view with its title (theChosenGameShowsWithItsMainButton).
        QCOMPARE(QApplication::focusWidget(), primary);
        QTRY_VERIFY(wholeInView(primary));
        const QString first = title->text();

        QVERIFY(testsupport::clickAt(tiles.at(1), tiles.at(1)->rect().center()));
        QTRY_VERIFY(title->text() != first);
        QTest::qWait(50); // laid out around the new detail
        QVERIFY2(wholeInView(title), qPrintable(where(QStringLiteral("clicked"))));
        QVERIFY2(bar->maximum() > 0, qPrintable(where(QStringLiteral("the detail does not scroll"))));

        // Scrolled down by the user, then the first game chosen from its tile
        // with the keyboard.
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        QVERIFY(!wholeInView(title));
        QVERIFY(testsupport::pressKey(Qt::Key_Backtab));
        QCOMPARE(QApplication::focusWidget(), tiles.at(0));
        QVERIFY(testsupport::pressKey(Qt::Key_Space));
        QTRY_COMPARE(title->text(), first);
        QTest::qWait(50);
        QVERIFY2(wholeInView(title), qPrintable(where(QStringLiteral("Space on a tile"))));

        primary->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(wholeInView(primary));
        QVERIFY(testsupport::pressKey(Qt::Key_PageDown));
        QTRY_VERIFY(title->text() != first);
        QTest::qWait(50);
        QVERIFY(wholeInView(primary));
        const int bottom = primary->mapTo(panel->viewport(), QPoint(0, primary->height())).y();
        // At the lower edge, or the panel scrolled as far as it goes (the
        // detail's margin under the button).
        QVERIFY2(bar->value() == 0 || bar->value() == bar->maximum() || bottom == panel->viewport()->height(),
                 qPrintable(QStringLiteral("the main button ends at %1 in a panel of %2 px scrolled to %3 of %4")
                                .arg(bottom)
                                .arg(panel->viewport()->height())
                                .arg(bar->value())
                                .arg(bar->maximum())));
    }

    // At start-up, and each time Accueil is shown again (from every other
    // page, by its button), at the size the window opens with: the chosen
    // game's title, its version list and its main button, in focus, show
    // together in the detail's panel, whichever page the user comes back
    // from. The column of tiles the user scrolled himself stays where he put
    // it when he comes back.
    void theChosenGameShowsWithItsMainButton()
    {
        auto* home = window->findChild<HomePage*>();
        auto* title = home->findChild<QLabel*>(QStringLiteral("detailTitle"));
        auto* versions = home->findChild<QComboBox*>(QStringLiteral("versionCombo"));
        auto* primary = home->findChild<QPushButton*>(QStringLiteral("installLaunch"));
        QScrollArea* panel = areasAround(title).first();
        const auto together = [&](const QString& when) {
            QStringList out;
            for (QWidget* w : {static_cast<QWidget*>(title), static_cast<QWidget*>(versions),
                               static_cast<QWidget*>(primary)}) {
                if (!w->isVisible() || !wholeInView(w))
                    out << describe(w, shownText(w)) +
                               QStringLiteral(" at %1 in a panel of %2 px scrolled to %3 of %4")
                                   .arg(w->mapTo(panel->viewport(), QPoint(0, 0)).y())
                                   .arg(panel->viewport()->height())
                                   .arg(panel->verticalScrollBar()->value())
                                   .arg(panel->verticalScrollBar()->maximum());
            }
            if (QApplication::focusWidget() != primary)
                out << QStringLiteral("the main button has not the focus");
            return out.isEmpty() ? QString()
                                 : QStringLiteral("%1 (window %2 x %3): ").arg(when).arg(window->width()).arg(
                                       window->height()) + out.join(QStringLiteral("; "));
        };
        // Laid out as the window opened.
        QTRY_VERIFY(wholeInView(primary));
        QTest::qWait(50);
        QVERIFY2(together(QStringLiteral("at start-up")).isEmpty(), qPrintable(together(QStringLiteral("at start-up"))));
        QVRL_VERIFY_SCREENSHOTS(window.get(), QStringLiteral("start-up-home"));

        QPushButton* accueil = testsupport::buttonWithText(window.get(), QStringLiteral("Accueil"));
        const std::pair<QString, std::function<void()>> away[] = {
            {QStringLiteral("Mes jeux"), [this] { window->showLibrary(); }},
            {QStringLiteral("Paramètres"), [this] { window->showSettings(); }},
            {QStringLiteral("Mods"), [this] { window->showMods(); QVERIFY(modsIdle()); }},
            {QStringLiteral("the game page"), [this] {
                 window->selectProject(first.id);
                 window->showProjectOrHome();
             }},
        };
        for (const auto& [from, go] : away) {
            go();
            QTest::qWait(50);
            QVERIFY(testsupport::clickAt(accueil, accueil->rect().center()));
            QTRY_COMPARE(testsupport::currentPage(window.get()), static_cast<QWidget*>(home));
            QTest::qWait(50);
            const QString when = QStringLiteral("back from ") + from;
            QVERIFY2(together(when).isEmpty(), qPrintable(together(when)));
        }

        // The tiles scrolled by the user, where the column scrolls: they stay.
        QScrollArea* column = areasAround(home->findChildren<GameLogo*>().first()).first();
        QScrollBar* bar = column->verticalScrollBar();
        if (bar->maximum() == 0)
            return;
        QVERIFY(testsupport::turnWheel(column->viewport(), -3));
        const int scrolled = bar->value();
        QVERIFY(scrolled > 0);
        window->showLibrary();
        QVERIFY(testsupport::clickAt(accueil, accueil->rect().center()));
        QTRY_COMPARE(testsupport::currentPage(window.get()), static_cast<QWidget*>(home));
        QTest::qWait(50);
        QCOMPARE(bar->value(), scrolled);
    }

    // Tab goes round every page through controls only, and each shows that it
    // has the focus: drawn otherwise with the focus than without.
    void everyTabStopShowsItsFocus()
    {
        showAtSmallestSize();
        forEveryPage([this](const QString& page) {
            QWidget* start = QApplication::focusWidget();
            QVERIFY2(start, qPrintable(page));
            QList<QPair<QPointer<QWidget>, QImage>> stops;
            for (int step = 0; step < 60; ++step) {
                QVERIFY(testsupport::pressKey(Qt::Key_Tab));
                QWidget* now = QApplication::focusWidget();
                QVERIFY2(now, qPrintable(page));
                if (now == start || (!stops.isEmpty() && now == stops.first().first))
                    break;
                const QString where = QStringLiteral("%1, stop %2: %3 \"%4\"")
                                          .arg(page)
                                          .arg(step)
                                          .arg(QLatin1String(now->metaObject()->className()), now->objectName());
                QVERIFY2(!qobject_cast<QScrollArea*>(now), qPrintable(where));
                QTRY_VERIFY2(now->isVisible() && !now->visibleRegion().isEmpty(), qPrintable(where));
                stops.append({now, now->grab().toImage()});
            }
            QVERIFY2(!stops.isEmpty(), qPrintable(page));
            // The same widgets without the focus, which goes to the top bar's
            // home button (or, when that was a stop, the settings button).
            for (const auto& [widget, focused] : stops) {
                QVERIFY(widget);
                QWidget* elsewhere = testsupport::buttonWithText(window.get(), QStringLiteral("Accueil"));
                if (elsewhere == widget)
                    elsewhere = testsupport::buttonWithText(window.get(), QStringLiteral("Paramètres"));
                elsewhere->setFocus(Qt::TabFocusReason);
                QVERIFY(!widget->hasFocus());
                const QImage unfocused = widget->grab().toImage();
                QVERIFY2(unfocused != focused,
                         qPrintable(QStringLiteral("%1: %2 \"%3\" looks the same with the focus")
                                        .arg(page, QLatin1String(widget->metaObject()->className()),
                                             widget->objectName())));
            }
        });
    }

    // A box open over the smallest window: the restore question with its check
    // box shown, over the mods page, its icon drawn for the screen's ratio.
    void aBoxOverTheWindow()
    {
        showAtSmallestSize();
        window->showMods();
        QVERIFY(modsIdle());
        testsupport::ModalBoxes boxes;
        QString shot;
        boxes.lookAtNext([&](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            QVERIFY(message && message->checkBox() && message->checkBox()->isVisible());
            auto* icon = message->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
            QVERIFY(icon && !icon->pixmap().isNull());
            QVERIFY2(icon->pixmap().devicePixelRatio() + 0.01 >= box->devicePixelRatioF(),
                     qPrintable(QStringLiteral("the box's icon is drawn at a ratio of %1 on a screen of %2")
                                    .arg(icon->pixmap().devicePixelRatio())
                                    .arg(box->devicePixelRatioF())));
            shot = testsupport::screenshotWithBoxInBothThemes(window.get(), box, QStringLiteral("box-restore"));
        });
        boxes.click(QStringLiteral("Annuler"));
        testsupport::buttonWithText(window.get(), QStringLiteral("Restaurer l'état d'origine…"))->click();
        QVERIFY(boxes.waitFor(1));
        QVERIFY2(shot.isEmpty(), qPrintable(shot));
    }
};

QTEST_MAIN(TestScreens)
#include "tst_screens.moc"
