#include "support/uikit.h"

#include "ui/animation.h"
#include "ui/boxicons.h"
#include "ui/elidedlabel.h"
#include "ui/richtext.h"
#include "ui/screenfit.h"
#include "ui/textbreaks.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyleOptionButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextTable>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <time.h>

void qvrlInitResources();

namespace testsupport {

namespace {

void fail(const QString& message)
{
    QTest::qFail(qPrintable(message), __FILE__, __LINE__);
}

const char* kindName(QueuedFileDialogs::Kind kind)
{
    return kind == QueuedFileDialogs::Kind::OpenFile ? "open-file" : "folder";
}

} // namespace

// ---------------------------------------------------------------- file dialogs

QueuedFileDialogs::QueuedFileDialogs() : previous(qvrl::ui::FileDialogs::install(this)) {}

QueuedFileDialogs::~QueuedFileDialogs()
{
    qvrl::ui::FileDialogs::install(previous);
    if (!answers.isEmpty() && !QTest::currentTestFailed())
        fail(QStringLiteral("%1 file-dialog answer(s) never asked for, the first: %2 \"%3\"")
                 .arg(answers.size())
                 .arg(QLatin1String(kindName(answers.first().first)), answers.first().second));
}

void QueuedFileDialogs::answerFile(const QString& path)
{
    answers.append({Kind::OpenFile, path});
}

void QueuedFileDialogs::answerFolder(const QString& path)
{
    answers.append({Kind::ChooseFolder, path});
}

QString QueuedFileDialogs::openFile(QWidget* parent, const QString& caption, const QString& startFolder,
                                    const QString& filter)
{
    return take(Kind::OpenFile, {Kind::OpenFile, parent, caption, startFolder, filter});
}

QString QueuedFileDialogs::openAnyFile(QWidget* parent, const QString& caption, const QString& startFolder,
                                       const QString& filter)
{
    return take(Kind::OpenFile, {Kind::OpenFile, parent, caption, startFolder, filter, true});
}

QString QueuedFileDialogs::chooseFolder(QWidget* parent, const QString& caption, const QString& startFolder)
{
    return take(Kind::ChooseFolder, {Kind::ChooseFolder, parent, caption, startFolder, QString()});
}

QString QueuedFileDialogs::take(Kind kind, const Request& request)
{
    asked.append(request);
    if (answers.isEmpty()) {
        fail(QStringLiteral("a %1 dialog \"%2\" opened with no answer queued")
                 .arg(QLatin1String(kindName(kind)), request.caption));
        return QString();
    }
    if (answers.first().first != kind) {
        fail(QStringLiteral("a %1 dialog \"%2\" opened where a %3 dialog was expected")
                 .arg(QLatin1String(kindName(kind)), request.caption,
                      QLatin1String(kindName(answers.first().first))));
        return QString();
    }
    return answers.takeFirst().second;
}

// ----------------------------------------------------------------- modal boxes

ModalBoxes::ModalBoxes() : timer(new QTimer(this))
{
    timer->setInterval(10);
    connect(timer, &QTimer::timeout, this, [this] { poll(); });
    timer->start();
}

ModalBoxes::~ModalBoxes()
{
    if (!answers.isEmpty() && !QTest::currentTestFailed())
        fail(QStringLiteral("%1 box answer(s) never used, the first: \"%2\"")
                 .arg(answers.size())
                 .arg(answers.first().button.isEmpty() ? QStringLiteral("Escape") : answers.first().button));
}

void ModalBoxes::click(const QString& button)
{
    answers.append({button, -1});
}

void ModalBoxes::clickWithCheckBox(const QString& button, bool checked)
{
    answers.append({button, checked ? 1 : 0});
}

void ModalBoxes::escape()
{
    answers.append({QString(), -1});
}

void ModalBoxes::press(int key)
{
    answers.append({QString(), -1, key});
}

void ModalBoxes::lookAtNext(std::function<void(QWidget*)> look)
{
    looks.append(std::move(look));
}

bool ModalBoxes::waitFor(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return boxes.size() >= count; }, timeoutMs);
}

namespace {

// The formats the box's texts are shown in. The box of the interface shows
// them in a text view of its own: a text shown as written is plain, one whose
// markup was taken (what the view shows differs from it) is rich. The
// toolkit's box shows them in its labels.
void recordTextFormats(const QMessageBox* message, ModalBox& box)
{
    const auto* view = message->findChild<QTextEdit*>(QStringLiteral("qvrl_box_text"));
    if (!view || !view->isVisible()) {
        box.textFormat = message->textFormat();
        if (auto* label = message->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            box.informativeTextFormat = label->textFormat();
        return;
    }
    // The view gives a no-break space as a space.
    const auto asShown = [](QString text) { return text.replace(QChar::Nbsp, QLatin1Char(' ')); };
    const QString shown = asShown(view->toPlainText());
    const QString text = asShown(box.text);
    const QString informative = asShown(box.informativeText);
    box.textFormat = shown.startsWith(text) ? Qt::PlainText : Qt::RichText;
    box.informativeTextFormat =
        informative.isEmpty() ? box.textFormat : shown.endsWith(informative) ? Qt::PlainText : Qt::RichText;
}

} // namespace

void ModalBoxes::poll()
{
    // A box comes back on top when a box it opened closes: it was answered already.
    handled.removeIf([](const QPointer<QWidget>& w) { return !w || !w->isVisible(); });
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || handled.contains(modal))
        return;
    handled.append(modal);

    ModalBox box;
    box.title = modal->windowTitle();
    if (auto* message = qobject_cast<QMessageBox*>(modal)) {
        box.text = message->text();
        box.informativeText = message->informativeText();
        box.detailedText = message->detailedText();
        recordTextFormats(message, box);
        box.icon = message->icon();
        for (QAbstractButton* b : message->buttons())
            box.buttons.append(qvrl::ui::drawnButtonText(b->text()));
        if (message->defaultButton())
            box.defaultButton = qvrl::ui::drawnButtonText(message->defaultButton()->text());
        // A check box the box does not show is not there for a person: it is
        // neither read nor set.
        if (message->checkBox() && message->checkBox()->isVisible()) {
            box.checkBox = qvrl::ui::drawnButtonText(message->checkBox()->text());
            box.checkBoxChecked = message->checkBox()->isChecked();
        }
    } else {
        box.messageBox = false;
        for (QAbstractButton* b : modal->findChildren<QAbstractButton*>())
            if (b->isVisibleTo(modal) && !qobject_cast<QCheckBox*>(b))
                box.buttons.append(qvrl::ui::drawnButtonText(b->text()));
        for (QPushButton* b : modal->findChildren<QPushButton*>())
            if (b->isDefault())
                box.defaultButton = qvrl::ui::drawnButtonText(b->text());
    }
    boxes.append(box);
    if (!looks.isEmpty())
        looks.takeFirst()(modal);
    answer(modal, boxes.last());
}

void ModalBoxes::answer(QWidget* modal, ModalBox& box)
{
    // Every action runs from the event loop, never from inside this timer's
    // slot: a box opened by the click would otherwise wait for a timer that cannot
    // fire again until the slot returns.
    const QPointer<QWidget> target(modal);
    auto later = [this, target](auto action) {
        QTimer::singleShot(0, this, [target, action] {
            if (target && target->isVisible())
                action(target.data());
        });
    };
    auto close = [](QWidget* w) {
        QTest::keyClick(w, Qt::Key_Escape);
        if (w->isVisible()) {
            if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->reject();
            else
                w->close();
        }
    };

    if (qobject_cast<QFileDialog*>(modal)) {
        box.answer = QStringLiteral("(closed)");
        fail(QStringLiteral("a file dialog \"%1\" opened without going through qvrl::ui::FileDialogs").arg(box.title));
        later(close);
        return;
    }
    if (const QStringList faults = boxFitFaults(modal); !faults.isEmpty())
        fail(QStringLiteral("the box \"%1\" does not fit its screen: %2")
                 .arg(box.title, faults.join(QStringLiteral("; "))));
    if (answers.isEmpty()) {
        box.answer = QStringLiteral("(closed)");
        fail(QStringLiteral("a box opened with no answer queued: \"%1\": \"%2\"").arg(box.title, box.text));
        later(close);
        return;
    }
    const Answer next = answers.takeFirst();

    auto* message = qobject_cast<QMessageBox*>(modal);
    if (next.checkBox >= 0) {
        if (!message || !message->checkBox() || !message->checkBox()->isVisible()) {
            fail(QStringLiteral("the box \"%1\" shows no check box to set").arg(box.title));
            box.answer = QStringLiteral("(closed)");
            later(close);
            return;
        }
        message->checkBox()->setChecked(next.checkBox == 1);
    }

    if (next.key != 0) {
        QAbstractButton* chosen = message ? message->defaultButton() : nullptr;
        box.answer = chosen ? qvrl::ui::drawnButtonText(chosen->text()) : QKeySequence(next.key).toString();
        const int key = next.key;
        later([close, key](QWidget* w) {
            QTest::keyClick(w, Qt::Key(key));
            if (w->isVisible())
                close(w);
        });
        return;
    }
    if (next.button.isEmpty()) {
        box.answer = QStringLiteral("Escape");
        const QString title = box.title;
        later([close, title](QWidget* w) {
            QTest::keyClick(w, Qt::Key_Escape);
            if (w->isVisible()) {
                fail(QStringLiteral("Escape does not close the box \"%1\"").arg(title));
                close(w);
            }
        });
        return;
    }

    QAbstractButton* button = nullptr;
    const QList<QAbstractButton*> candidates =
        message ? message->buttons() : modal->findChildren<QAbstractButton*>();
    for (QAbstractButton* b : candidates)
        if (qvrl::ui::drawnButtonText(b->text()) == next.button)
            button = b;
    if (!button || !button->isVisible() || !button->isEnabled()) {
        fail(QStringLiteral("the box \"%1\" has no usable button \"%2\" (it has: %3)")
                 .arg(box.title, next.button, box.buttons.join(QStringLiteral(", "))));
        box.answer = QStringLiteral("(closed)");
        later(close);
        return;
    }
    box.answer = next.button;
    QTimer::singleShot(0, button, &QAbstractButton::click);
}

// ------------------------------------------------------- boxes on the screen

namespace {

QString sizeText(const QSize& size)
{
    return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
}

QString rectText(const QRect& rect)
{
    return QStringLiteral("%1 x %2 at (%3, %4)").arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y());
}

// Without blanks: a text wrapped at a blank drops it.
QString withoutBlanks(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

} // namespace

QString outsideWorkArea(const QWidget* window, const QString& what, bool framed)
{
    const QScreen* screen = window->screen();
    if (!screen)
        return QStringLiteral("%1 is on no screen").arg(what);
    const QRect area = screen->availableGeometry();
    const QRect shown = framed ? window->frameGeometry() : window->geometry();
    if (area.contains(shown))
        return QString();
    return QStringLiteral("%1, %2, is not inside the work area, %3").arg(what, rectText(shown), rectText(area));
}

QString labelCut(const QLabel* label, int slack)
{
    if (qobject_cast<const qvrl::ui::ElidedLabel*>(label))
        return QString(); // cut to its width by construction, whole in its tooltip
    if (label->wordWrap()) {
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height() + slack)
            return QStringLiteral("needs %1 px of height, has %2").arg(needed).arg(label->height());
        if (label->minimumSizeHint().width() > label->width() + slack)
            return QStringLiteral("has a word that needs %1 px, in %2")
                .arg(label->minimumSizeHint().width())
                .arg(label->width());
        return QString();
    }
    const QSize hint = label->sizeHint();
    const bool elided = label->text().endsWith(QStringLiteral("…")) && !label->toolTip().isEmpty();
    if (!elided && (hint.width() > label->width() + slack || hint.height() > label->height() + slack))
        return QStringLiteral("needs %1, has %2").arg(sizeText(hint), sizeText(label->size()));
    return QString();
}

QStringList boxFitFaults(const QWidget* box)
{
    QStringList faults;
    if (const QString outside = outsideWorkArea(box, QStringLiteral("the box's frame"), true); !outside.isEmpty())
        faults << outside;
    const QRect inside = box->rect();
    for (const QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->window() != box)
            continue;
        const QString name = qvrl::ui::drawnButtonText(button->text()).left(60);
        const QRect where(button->mapTo(box, QPoint(0, 0)), button->size());
        if (!inside.contains(where))
            faults << QStringLiteral("the button \"%1\", %2, is not inside the box, %3")
                          .arg(name, rectText(where), sizeText(inside.size()));
        // Within the box, a row or a scroll area around it may still cut it.
        if (const QRegion seen = button->visibleRegion(); seen != QRegion(button->rect()))
            faults << QStringLiteral("the button \"%1\" shows %2 of its %3")
                          .arg(name, rectText(seen.boundingRect()), sizeText(button->size()));
        if (qobject_cast<const QCheckBox*>(button)) {
            if (button->sizeHint().width() > button->width())
                faults << QStringLiteral("the check box \"%1\" needs %2 px, has %3")
                              .arg(name)
                              .arg(button->sizeHint().width())
                              .arg(button->width());
            continue;
        }
        const auto* push = qobject_cast<const QPushButton*>(button);
        if (!push)
            continue;
        const auto* wrapping = qobject_cast<const qvrl::ui::WrappingButton*>(push);
        const QString shown = wrapping ? wrapping->shownText() : push->text();
        if (withoutBlanks(qvrl::ui::drawnButtonText(shown)) != withoutBlanks(qvrl::ui::drawnButtonText(push->text())))
            faults << QStringLiteral("the button \"%1\" draws \"%2\"").arg(name, qvrl::ui::drawnButtonText(shown));
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = shown;
        // Measured at rest, as the toolkit sizes a button: the thicker border
        // the style sheet draws around the focused one lies over its padding,
        // not over its text.
        option.state &= ~QStyle::State_HasFocus;
        if (push->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        if (push->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        const QRect content = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        const QSize needed = push->fontMetrics().size(Qt::TextShowMnemonic, shown);
        if (needed.width() > content.width() || needed.height() > content.height())
            faults << QStringLiteral("the button \"%1\" draws a text of %2 in a content of %3")
                          .arg(name, sizeText(needed), sizeText(content.size()));
    }
    for (const QLabel* label : box->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->window() != box)
            continue;
        if (const QString cut = labelCut(label, 0); !cut.isEmpty())
            faults << QStringLiteral("the label \"%1\" %2").arg(label->text().left(60), cut);
    }
    for (const QTextEdit* view : box->findChildren<QTextEdit*>()) {
        if (!view->isVisible() || view->window() != box)
            continue;
        const QString name = view->toPlainText().left(60);
        const QRect where(view->mapTo(box, QPoint(0, 0)), view->size());
        if (!inside.contains(where))
            faults << QStringLiteral("the text \"%1\", %2, is not inside the box, %3")
                          .arg(name, rectText(where), sizeText(inside.size()));
        for (const QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && button->window() == box &&
                where.intersects(QRect(button->mapTo(box, QPoint(0, 0)), button->size())))
                faults << QStringLiteral("the text \"%1\" lies under the button \"%2\"")
                              .arg(name, qvrl::ui::drawnButtonText(button->text()).left(60));
        }
        const QTextDocument* doc = view->document();
        const QWidget* port = view->viewport();
        if (doc->idealWidth() > port->width() + 0.5)
            faults << QStringLiteral("the text \"%1\" runs to %2 px in a view %3 px wide")
                          .arg(name)
                          .arg(doc->idealWidth())
                          .arg(port->width());
        if (doc->size().height() > port->height() + 0.5 && !view->verticalScrollBar()->isVisible())
            faults << QStringLiteral("the text \"%1\" needs %2 px of height, has %3, and does not scroll")
                          .arg(name)
                          .arg(doc->size().height())
                          .arg(port->height());
    }
    return faults;
}

QLabel* showToolTipOf(QWidget* widget)
{
    return showToolTipOf(widget, widget->rect().center());
}

QLabel* showToolTipOf(QWidget* widget, QPoint local)
{
    QHelpEvent help(QEvent::ToolTip, local, widget->mapToGlobal(local));
    QApplication::sendEvent(widget, &help);
    // The toolkit's tooltip label: a window of its own, not listed among the
    // top-level widgets of every platform.
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible())
            return qobject_cast<QLabel*>(w);
    }
    return nullptr;
}

QStringList toolTipFaults(const QLabel* tip)
{
    QStringList faults;
    if (const QString outside = outsideWorkArea(tip, QStringLiteral("the tooltip"), false); !outside.isEmpty())
        faults << outside;
    const int needed = tip->wordWrap() ? tip->heightForWidth(tip->width()) : tip->sizeHint().height();
    if (needed > tip->height() || (!tip->wordWrap() && tip->sizeHint().width() > tip->width()))
        faults << QStringLiteral("the tooltip needs %1, has %2")
                      .arg(sizeText(QSize(tip->wordWrap() ? tip->width() : tip->sizeHint().width(), needed)),
                           sizeText(tip->size()));
    return faults;
}

QString toolTipShownText(const QString& tip, Qt::TextFormat format)
{
    QString shown = tip;
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(shown))) {
        QTextDocument doc;
        doc.setHtml(shown);
        shown = doc.toPlainText();
        // A text laid in a table of one cell (the interface's own tooltips)
        // shows the cell's text: the frame around it draws none of its own.
        const QList<QTextFrame*> frames = doc.rootFrame()->childFrames();
        auto* table = frames.size() == 1 ? qobject_cast<QTextTable*>(frames.first()) : nullptr;
        if (table && table->rows() == 1 && table->columns() == 1) {
            const QTextTableCell cell = table->cellAt(0, 0);
            QTextCursor cursor = cell.firstCursorPosition();
            cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            shown = cursor.selection().toPlainText();
        }
    }
    return qvrl::ui::withoutBreaks(shown);
}

QString toolTipShownText(const QLabel* tip)
{
    return toolTipShownText(tip->text(), tip->textFormat());
}

// ------------------------------------------------------------ windows and keys

void prepareInterface()
{
    qvrlInitResources();
    // The style start-up gives the application as it is made.
    QApplication::setStyle(new qvrl::ui::BoxIconStyle);
    qvrl::Theme::apply(*qApp, QStringLiteral("dark"), QString());
    qvrl::ui::setAnimationsEnabled(false);
    qvrl::ui::keepBreaksOffTheClipboard();
}

QString focusedButtonText()
{
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    return button ? button->text() : QString();
}

bool showAndActivate(QWidget* window)
{
    window->show();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowExposed(window) && QTest::qWaitForWindowActive(window);
}

bool pressKey(int key, Qt::KeyboardModifiers modifiers)
{
    QWidget* target = QApplication::focusWidget();
    if (!target) {
        fail(QStringLiteral("no widget has the focus for the key %1").arg(key));
        return false;
    }
    QTest::keyClick(target, Qt::Key(key), modifiers);
    return true;
}

bool typeText(const QString& text)
{
    for (const QChar c : text) {
        QWidget* target = QApplication::focusWidget();
        if (!target) {
            fail(QStringLiteral("no widget has the focus for \"%1\"").arg(c));
            return false;
        }
        QTest::keyClicks(target, QString(c));
    }
    return true;
}

namespace {

// The widget drawn at `at` in `over` (window coordinates in `inWindow`), when
// it is `over` or one of its children; else the test fails and it is null.
QWidget* pointedAt(QWidget* over, QPoint at, const char* what, QPoint* inWindow)
{
    QWidget* window = over->window();
    *inWindow = over->mapTo(window, at);
    QWidget* under = over->isVisible() ? window->childAt(*inWindow) : nullptr;
    if (!under || (under != over && !over->isAncestorOf(under))) {
        fail(QStringLiteral("the %1 is over a %2 \"%3\" that the pointer does not find there")
                 .arg(QLatin1String(what), QLatin1String(over->metaObject()->className()), over->objectName()));
        return nullptr;
    }
    return under;
}

} // namespace

bool turnWheel(QWidget* over, int notches)
{
    QPoint at;
    QWidget* under = pointedAt(over, over->rect().center(), "wheel", &at);
    if (!under)
        return false;
    QWidget* window = over->window();
    const QPointF local = under->mapFrom(window, QPointF(at));
    QWheelEvent wheel(local, window->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Handed on to the parents as the window system's own events are.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(under, &wheel);
    return true;
}

bool clickAt(QWidget* over, QPoint at, bool twice)
{
    QPoint inWindow;
    if (!pointedAt(over, at, "click", &inWindow))
        return false;
    // Through the window, as the window system sends them: the toolkit gives
    // the press to the widget drawn at that point, and the release, at the
    // same point, to the widget that took the press, wherever the press has
    // moved it (a panel scrolled to show it whole). What the press asks for
    // runs before the release comes, as it does between a person's two.
    QWindow* handle = over->window()->windowHandle();
    if (twice) {
        QTest::mouseDClick(handle, Qt::LeftButton, Qt::NoModifier, inWindow);
        return true;
    }
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, inWindow);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, inWindow);
    return true;
}

QList<QScrollArea*> areasAround(const QWidget* widget)
{
    QList<QScrollArea*> areas;
    for (QWidget* p = widget ? widget->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p); area && area->widget() && area->widget()->isAncestorOf(widget))
            areas.append(area);
    return areas;
}

QList<int> scrollPositions(const QWidget* widget)
{
    QList<int> positions;
    for (QScrollArea* area : areasAround(widget))
        positions.append(area->verticalScrollBar()->value());
    return positions;
}

bool wholeInView(const QWidget* widget)
{
    return widget && widget->isVisible() && widget->visibleRegion().boundingRect() == widget->rect();
}

QLabel* labelContaining(const QObject* root, const QString& part)
{
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->text().contains(part))
            return label;
    }
    return nullptr;
}

bool cutAtLowerEdge(QWidget* widget, int shown)
{
    QScrollArea* area = areasAround(widget).value(0);
    if (!area) {
        fail(QStringLiteral("the widget to cut lies in no scroll area"));
        return false;
    }
    // The lower edge of what shows of the area: an outer area or the window
    // may hide the bottom of its view. (The view's visible region leaves out
    // the content, which covers it.)
    QRect view = area->viewport()->rect();
    for (const QWidget* w = area->viewport(); !w->isWindow() && w->parentWidget(); w = w->parentWidget())
        view = view.translated(w->pos()) & w->parentWidget()->rect();
    view.moveTopLeft(area->viewport()->mapFrom(area->window(), view.topLeft()));
    if (view.isEmpty()) {
        fail(QStringLiteral("no part of the area around the widget to cut shows"));
        return false;
    }
    QScrollBar* bar = area->verticalScrollBar();
    const int value = widget->mapTo(area->widget(), QPoint(0, 0)).y() + shown - (view.bottom() + 1);
    if (value < bar->minimum() || value > bar->maximum()) {
        fail(QStringLiteral("the area cannot scroll to %1 (%2 to %3) to cut the widget")
                 .arg(value)
                 .arg(bar->minimum())
                 .arg(bar->maximum()));
        return false;
    }
    bar->setValue(value);
    const QRect seen = widget->visibleRegion().boundingRect();
    if (seen.top() != 0 || seen.height() != shown || seen.width() <= 0) {
        fail(QStringLiteral("the cut widget shows %1,%2 %3×%4, not its upper %5 pixels")
                 .arg(seen.x())
                 .arg(seen.y())
                 .arg(seen.width())
                 .arg(seen.height())
                 .arg(shown));
        return false;
    }
    return true;
}

QRegularExpression crossThreadWarnings()
{
    return QRegularExpression(QStringLiteral("different thread|another thread|outside the GUI thread|"
                                             "is not the object's thread|Destroyed while thread"));
}

void failOnCrossThreadWarnings()
{
    QTest::failOnWarning(crossThreadWarnings());
}

// ---------------------------------------------------------------- screenshots

QString artefactsDir()
{
    return QStringLiteral(QVRL_BINARY_DIR "/test-artefacts");
}

QString testArtefactsDir()
{
    // One executable may run as several tests (the same walk on other screens).
    QString test = qEnvironmentVariable("QVRL_TEST_NAME");
    if (!test.isEmpty())
        return artefactsDir() + QLatin1Char('/') + test;
    test = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (test.startsWith(QLatin1String("tst_")))
        test.remove(0, 4);
    return artefactsDir() + QLatin1Char('/') + test;
}

QString blankImageReason(const QImage& image)
{
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return QStringLiteral("empty image");
    constexpr int kHandful = 5;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            colours.insert(line[x]);
            if (colours.size() >= kHandful)
                return QString();
        }
    }
    return QStringLiteral("blank image: %1 colour(s) only").arg(colours.size());
}

QImage grabInTheme(QWidget* widget, const QString& theme)
{
    qvrl::Theme::apply(*qApp, theme, QString());
    // Let the new style's layout and polish requests run before the grab, and
    // then the layouts that the timers which ran meanwhile asked for: a choice
    // list that fits its width to its entries resizes itself to them from a
    // timer and leaves its row to put it back, which the screen never shows
    // (the row's layout runs before the next paint) but a grab in between does.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return widget->grab().toImage();
}

int colourDistance(const QColor& a, const QColor& b)
{
    return qMax(qAbs(a.red() - b.red()), qMax(qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())));
}

int pixelsNear(const QImage& image, const QRect& rect, const QColor& colour, int tolerance)
{
    int count = 0;
    const QRect inside = rect & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += colourDistance(image.pixelColor(x, y), colour) <= tolerance ? 1 : 0;
    return count;
}

QColor inkColour(const QImage& image, const QRect& rect, const QColor& background)
{
    QColor ink = background;
    int farthest = -1;
    const QRect inside = rect & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (const int d = colourDistance(c, background); d > farthest) {
                farthest = d;
                ink = c;
            }
        }
    return ink;
}

namespace {

// Both themes' grabs of a shown widget, saved as <name>-light.png and
// <name>-dark.png, each checked for blankness.
QString saveInBothThemes(QWidget* widget, const QString& name, const std::function<QImage(const QString&)>& grab)
{
    if (!widget)
        return QStringLiteral("%1: no widget").arg(name);
    if (!widget->isVisible())
        return QStringLiteral("%1: the widget is not shown").arg(name);
    const QString dir = testArtefactsDir();
    if (!QDir().mkpath(dir))
        return QStringLiteral("%1: cannot create %2").arg(name, dir);
    QStringList errors;
    for (const char* theme : {"light", "dark"}) {
        const QImage image = grab(QString::fromLatin1(theme));
        const QString path = QStringLiteral("%1/%2-%3.png").arg(dir, name, QLatin1String(theme));
        if (!image.save(path))
            errors.append(QStringLiteral("cannot write %1").arg(path));
        const QString blank = blankImageReason(image);
        if (!blank.isEmpty())
            errors.append(QStringLiteral("%1-%2: %3").arg(name, QLatin1String(theme), blank));
    }
    return errors.join(QStringLiteral("; "));
}

} // namespace

QString screenshotInBothThemes(QWidget* widget, const QString& name)
{
    return saveInBothThemes(widget, name, [widget](const QString& theme) { return grabInTheme(widget, theme); });
}

QString screenshotWithBoxInBothThemes(QWidget* window, QWidget* box, const QString& name)
{
    if (!box || !box->isVisible())
        return QStringLiteral("%1: the box is not shown").arg(name);
    return saveInBothThemes(window, name, [window, box](const QString& theme) {
        QImage image = grabInTheme(window, theme);
        const QImage top = box->grab().toImage();
        QPainter painter(&image);
        painter.drawImage(box->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)), top);
        return image;
    });
}

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own entry point (its allocator header is not shipped
// with every compiler): frees its quarantine and gives the memory back now.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace {

// The address sanitizer of the test build keeps freed memory in a quarantine and,
// once that holds its limit (256 MB), makes whichever thread frees next hand a
// slice of it back to the system: 50 to 100 ms of madvise and munmap, more on a
// loaded machine, for memory that earlier test functions and other threads
// freed. Seen as a lone busy stretch inside an ordinary delete during a repaint.
// Emptying the quarantine before the first sample (some 200 ms when it is full)
// leaves that debt outside the measure; every cycle the GUI thread spends
// afterwards still counts, the sanitizer's and the kernel's share of its own
// work included (the first tick pays for faulting back the pages given away).
void settleFreedMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_purge_allocator();
#endif
}

qint64 threadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

qint64 monotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Calls back as each queued call to the application object begins.
class DeliveryWatch : public QObject {
public:
    explicit DeliveryWatch(std::function<void()> began) : began(std::move(began)) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == qApp && event->type() == QEvent::MetaCall)
            began();
        return false;
    }

private:
    std::function<void()> began;
};

} // namespace

GuiStallProbe::GuiStallProbe(std::function<bool()> counting) : counting(std::move(counting)), timer(new QTimer)
{
    settleFreedMemory();
    lastCpuUs = threadCpuUs();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(16);
    QObject::connect(timer, &QTimer::timeout, timer, [this] { sample(true); });
    timer->start();
    deliveries = std::make_unique<DeliveryWatch>([this] { sample(false); });
}

GuiStallProbe::~GuiStallProbe()
{
    delete timer;
}

void GuiStallProbe::sample(bool tick)
{
    const qint64 wall = monotonicMs();
    const qint64 cpu = threadCpuUs();
    if (!counting || counting()) {
        // The first gap is the start itself (the click, the page it shows
        // and its first paint), the GUI thread's own work by design.
        if (baselined)
            worstBusy = qMax(worstBusy, (cpu - lastCpuUs) / 1000);
        if (tick && lastTickMs > 0)
            worstLate = qMax(worstLate, wall - lastTickMs - 16);
        if (tick)
            ++count;
    }
    baselined = true;
    lastCpuUs = cpu;
    if (tick)
        lastTickMs = wall;
}

void GuiStallProbe::stop()
{
    timer->stop();
    deliveries.reset();
}

QString GuiStallProbe::failure(qint64 maxBusyMs) const
{
    if (worstBusy > maxBusyMs)
        return QStringLiteral("the GUI thread kept itself busy for more than %1 ms (%2)").arg(maxBusyMs).arg(summary());
    return QString();
}

QString GuiStallProbe::summary() const
{
    return QStringLiteral("%1 ticks, worst lateness %2 ms, worst busy stretch %3 ms")
        .arg(count)
        .arg(worstLate)
        .arg(worstBusy);
}

} // namespace testsupport
