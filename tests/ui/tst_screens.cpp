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
#include "ui/settingspage.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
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
#include <QStyleOptionComboBox>
#include <QWindow>
#include <QtTest>

#include <functional>

using namespace qvrl;
using namespace qvrl::ui;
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
        if (qobject_cast<ElidedLabel*>(label))
            continue; // cut to its width by construction, whole in its tooltip
        const QString text = label->text();
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height() + 1)
                cut << describe(label, text) + QStringLiteral(": needs %1 px of height").arg(needed);
            else if (label->minimumSizeHint().width() > label->width() + 1)
                cut << describe(label, text) + QStringLiteral(": a word needs %1 px").arg(label->minimumSizeHint().width());
        } else {
            const QSize hint = label->sizeHint();
            const bool elided = text.endsWith(QStringLiteral("…")) && !label->toolTip().isEmpty();
            if (!elided && (hint.width() > label->width() + 1 || hint.height() > label->height() + 1))
                cut << describe(label, text) + QStringLiteral(": needs %1 x %2").arg(hint.width()).arg(hint.height());
        }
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
// in is cut: a control is then never seen whole, and a text shows a line cut
// through at every position (the keyboard reaches none of the rest of a panel
// that takes no focus). The scroll positions are put back.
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
        for (QScrollArea* area : areasAround(w)) {
            area->ensureWidgetVisible(w, 0, 0);
            if (tooLarge.isEmpty() && (w->width() > area->viewport()->width() + 1 ||
                                       w->height() > area->viewport()->height() + 1))
                tooLarge = QStringLiteral("%1 x %2 in a panel that shows %3 x %4")
                               .arg(w->width())
                               .arg(w->height())
                               .arg(area->viewport()->width())
                               .arg(area->viewport()->height());
        }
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

// Entries of the window's lists cut by the list's own edge: a fault where the
// list shows no scroll bar to reach the rest, and, on the mods page's conflict
// list, wherever the list is lower than its entries need up to the lines it
// shows before it scrolls (the page gives it that room, scrolling as a whole
// where the window is low).
QStringList cutListEntries(QWidget* window)
{
    QStringList cut;
    for (QListWidget* list : window->findChildren<QListWidget*>()) {
        if (!list->isVisible() || list->window() != window)
            continue;
        const QRect view = list->viewport()->rect();
        int entries = 0;
        QStringList cutHere;
        for (int row = 0; row < list->count(); ++row) {
            const QRect rect = list->visualItemRect(list->item(row));
            entries += rect.height();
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
        const bool conflicts = qobject_cast<ModsPage*>(list->parentWidget()) != nullptr;
        const int wanted = qMin(entries, ModsPage::kConflictLinesShown * list->fontMetrics().lineSpacing());
        if (!list->verticalScrollBar()->isVisible())
            cut << cutHere.join(QLatin1Char('\n')) + QStringLiteral(", with no scroll bar");
        else if (conflicts && view.height() < wanted)
            cut << cutHere.join(QLatin1Char('\n')) +
                       QStringLiteral(", the list showing %1 px where its entries need %2").arg(view.height()).arg(wanted);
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
    const QScreen* screen = window->windowHandle() ? window->windowHandle()->screen() : nullptr;
    if (!screen)
        return QStringLiteral("the window is on no screen");
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    if (area.contains(frame))
        return QString();
    return QStringLiteral("the window's frame %1,%2 %3 x %4 goes beyond the screen's available area %5,%6 %7 x %8")
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height())
        .arg(area.x())
        .arg(area.y())
        .arg(area.width())
        .arg(area.height());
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

} // namespace

class TestScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<MainWindow> window;
    Project first;
    QString readyDisc;

    bool modsIdle()
    {
        auto* mods = window->findChild<ModsPage*>();
        return QTest::qWaitFor([mods] { return !mods->isRunning(); }, 20000);
    }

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
        window->showPage(window->findChild<ProgressPage*>());
        check(QStringLiteral("progress"));
        // A disc image that is no disc, then a disc ready to decompile: the
        // ISO page with each verdict and the focus where it puts it.
        QVERIFY(inspect(fixture->root() + QStringLiteral("/pas un disque.iso"), "verdictBad"));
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
            const QStringList faults = cutTexts(window.get()) + combosCutWithRoomBeside(window.get()) +
                                       cutListEntries(window.get()) + disabledButtonsDrawnEnabled(window.get()) +
                                       imagesBelowTheRatio(window.get());
            QVERIFY2(faults.isEmpty(), qPrintable(where + ":\n" + faults.join(QLatin1Char('\n'))));
        }
        const QStringList out = unreachable(window.get());
        QVERIFY2(out.isEmpty(), qPrintable(QStringLiteral("%1, %2:\n").arg(size, page) + out.join(QLatin1Char('\n'))));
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
        QVERIFY(testsupport::writeFile(fixture->root() + QStringLiteral("/pas un disque.iso"), QByteArray(5000, 'x')));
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

    // Each page in both themes at each size the window takes.
    void everyPage_data()
    {
        QTest::addColumn<QString>("size");
        QTest::newRow("opened") << QStringLiteral("opened");
        QTest::newRow("maximised") << QStringLiteral("maximised");
        QTest::newRow("smallest") << QStringLiteral("min");
    }
    void everyPage()
    {
        QFETCH(QString, size);
        if (size == QLatin1String("maximised")) {
            window->showMaximized();
            QTRY_VERIFY(window->isMaximized());
        } else if (size == QLatin1String("min")) {
            showAtSmallestSize();
        }
        forEveryPage([&](const QString& page) { lookAtPage(size, page); });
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
    // where the detail of a game with two discs is taller than its panel,
    // after a click on its tile and after Space on its tile. With the main
    // button in focus, the next game by Page Down keeps the button in view at
    // the panel's lower edge, under as much of the detail as fits.
    void aChosenGameShowsItsDetailFromItsTitle()
    {
        fixture->addProject({QStringLiteral("SLPM-66102"), QStringLiteral("qvr2"), QStringLiteral("Japon"),
                             QStringLiteral("Quorvane: Les Marches d'Irsal")});
        fixture->addProject({QStringLiteral("SLUS-21350"), QStringLiteral("qvr2"), QStringLiteral("États-Unis"),
                             QStringLiteral("Quorvane: Les Marches d'Irsal")});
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
        // view at the foot of the detail.
        QCOMPARE(QApplication::focusWidget(), primary);
        QTRY_VERIFY(wholeInView(primary));
        QTRY_VERIFY2(bar->value() > 0, qPrintable(where(QStringLiteral("opened"))));
        const QString first = title->text();

        QVERIFY(testsupport::clickAt(tiles.at(1), tiles.at(1)->rect().center()));
        QTRY_VERIFY(title->text() != first);
        QTest::qWait(50); // laid out around the new detail
        QVERIFY2(wholeInView(title), qPrintable(where(QStringLiteral("clicked"))));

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
        QVERIFY2(bar->value() == 0 || bottom == panel->viewport()->height(),
                 qPrintable(QStringLiteral("the main button ends at %1 in a panel of %2 px scrolled to %3")
                                .arg(bottom)
                                .arg(panel->viewport()->height())
                                .arg(bar->value())));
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
