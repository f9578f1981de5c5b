#include "ui/pagelayout.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <utility>

namespace qvrl::ui {

namespace {

// What one panel area knows of itself: whether the user has scrolled it
// since the focus last moved into it, the widget it keeps in view when the
// focus is elsewhere, whether its content is new and shown from its top, and
// whether a pass is due for it. A child of the area; it watches the area's
// viewport, which is resized with the area and told of every new layout of
// the content it shows.
class AreaWatch final : public QObject {
public:
    explicit AreaWatch(QScrollArea* area) : QObject(area), area(area)
    {
        area->viewport()->installEventFilter(this);
        // Emitted for what the user does to a bar, never for a value set by
        // the program (the keeper's own scrolling included).
        for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
            connect(bar, &QScrollBar::actionTriggered, this, [this] {
                userScrolled = true;
                due = false; // the user's scrolling comes after what asked for the pass
                fromTop = false;
            });
    }

    QScrollArea* const area;
    bool userScrolled = false;
    bool due = false;
    bool fromTop = false;
    // The last widget inside it given the focus, and whether it still had
    // the focus when the focus last moved (to nothing, when it was deleted).
    QPointer<QWidget> lastFocus;
    bool focusInside = false;
    QPointer<QWidget> kept;

    bool holds(const QWidget* widget) const
    {
        return widget && area->widget() && area->widget()->isAncestorOf(widget);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// One for the application: at a change of focus, and when a panel area or its
// content changes size, the focused control is brought into view at once and
// again once the events waiting in the queue have run (the layouts among
// them), since a control just shown or a row just inserted still has the
// geometry it had before its layout placed it (the page's default focus is
// given in the same call that fills the page). An area without the focus
// inside shows the widget it keeps in view instead, if any. Once the user
// scrolls a panel himself (the wheel, the scroll bar), a change of size no
// longer moves that panel, nor does the widget it keeps in view given to it
// again, until the focus moves into it: a page that updates as it works does
// not pull the reader back to its button, nor a list refreshed to its
// selected entry. Other panels go on as before.
class FocusKeeper final : public QObject {
public:
    static FocusKeeper& instance()
    {
        static QPointer<FocusKeeper> keeper;
        if (!keeper) {
            keeper = new FocusKeeper(qApp);
            // The focus event, sent just before the change is announced, tells
            // what moved the focus.
            qApp->installEventFilter(keeper.data());
            connect(qApp, &QApplication::focusChanged, keeper.data(), [](QWidget*, QWidget* now) {
                FocusKeeper& self = instance();
                const Qt::FocusReason reason = self.reasonWidget == now ? self.reason : Qt::OtherFocusReason;
                self.reasonWidget = nullptr;
                if (now)
                    self.onFocus(now, reason);
            });
        }
        return *keeper;
    }

    // The watch of a panel area; null for any other widget.
    AreaWatch* watchOf(const QWidget* widget) const
    {
        for (AreaWatch* watch : watches) {
            if (watch->area == widget)
                return watch;
        }
        return nullptr;
    }

    // The watched areas a widget lies in, the innermost first.
    QList<AreaWatch*> watchesAround(const QWidget* widget) const
    {
        QList<AreaWatch*> around;
        for (QWidget* p = widget->parentWidget(); p; p = p->parentWidget()) {
            AreaWatch* watch = watchOf(p);
            if (watch && watch->holds(widget))
                around.append(watch);
        }
        return around;
    }

    void watch(QScrollArea* area)
    {
        auto* watch = new AreaWatch(area);
        watches.append(watch);
        connect(watch, &QObject::destroyed, this, [this, watch] { watches.removeAll(watch); });
    }

    // A pass for this area, unless the user has scrolled it.
    void due(AreaWatch* watch)
    {
        if (watch->userScrolled)
            return;
        watch->due = true;
        later();
    }

    void keep(AreaWatch* watch, QWidget* widget)
    {
        if (watch->kept != widget) {
            watch->kept = widget;
            watch->userScrolled = false; // something new to show
        }
        if (!widget || watch->userScrolled)
            return;
        if (widget->isVisible() && !watch->holds(QApplication::focusWidget()))
            watch->area->ensureWidgetVisible(widget, 0, 0);
        due(watch);
    }

    void fromTop(AreaWatch* watch)
    {
        watch->userScrolled = false; // something new to read
        watch->fromTop = true;
        QWidget* focus = QApplication::focusWidget();
        showTop(watch, focus && focus->isVisible() && watch->holds(focus) ? focus : nullptr);
        due(watch);
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != passType())
            return QObject::event(event);
        pending = false;
        QWidget* focus = QApplication::focusWidget();
        if (focus && !focus->isVisible())
            focus = nullptr;
        // The focus first, through the areas it lies in, the innermost first:
        // an outer one then sees it where the inner one has brought it.
        if (focus) {
            for (AreaWatch* watch : watchesAround(focus)) {
                if (!std::exchange(watch->due, false))
                    continue;
                if (std::exchange(watch->fromTop, false))
                    showTop(watch, focus);
                else
                    watch->area->ensureWidgetVisible(focus);
            }
        }
        for (AreaWatch* watch : std::as_const(watches)) {
            if (!std::exchange(watch->due, false) || watch->holds(focus))
                continue;
            if (std::exchange(watch->fromTop, false))
                showTop(watch, nullptr);
            else if (watch->kept && watch->kept->isVisible() && watch->holds(watch->kept))
                watch->area->ensureWidgetVisible(watch->kept, 0, 0);
        }
        return true;
    }

private:
    using QObject::QObject;

    static QEvent::Type passType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    // The area from its top, then, when the focus lies in it, scrolled no
    // further than the focus needs: it is shown at the lower edge, under as
    // much of what lies above it as fits.
    static void showTop(AreaWatch* watch, QWidget* focus)
    {
        watch->area->verticalScrollBar()->setValue(0);
        if (focus)
            watch->area->ensureWidgetVisible(focus, 50, 0);
    }

public:
    // Set while a page gives back its default focus: the areas the user
    // scrolled keep his scrolling.
    bool keepUsersScrolling = false;

private:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            reasonWidget = static_cast<QWidget*>(watched);
            reason = static_cast<QFocusEvent*>(event)->reason();
        }
        return QObject::eventFilter(watched, event);
    }

    void onFocus(QWidget* now, Qt::FocusReason reason)
    {
        // Only the areas the focus comes into: one the user scrolled elsewhere
        // stays where he put it.
        QList<AreaWatch*> around = watchesAround(now);
        const bool byKeys = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
                            || reason == Qt::ShortcutFocusReason;
        for (qsizetype i = 0; i < around.size();) {
            AreaWatch* watch = around.at(i);
            // A press of the mouse gives the focus to what lies under the
            // pointer, however little of it shows: the area stays where the
            // user sees it, or the release would land beside the control,
            // and what follows (a list rebuilt, a box closed) leaves it there
            // as it leaves an area the user scrolled.
            const bool pointed = reason == Qt::MouseFocusReason;
            // The focus handed back where it was, to the control that had it
            // (a box closed) or to one made anew in the place of the one
            // deleted with the focus (a list rebuilt), is no move of the
            // user's; a page's own focus given to another control is.
            const bool handedBack = now == watch->lastFocus || (watch->focusInside && !watch->lastFocus);
            // A page shown again gives back its focus under what the user
            // was reading.
            const bool kept = watch->userScrolled && (keepUsersScrolling || (!byKeys && handedBack));
            if (pointed || kept) {
                watch->userScrolled = true;
                watch->due = false;
                around.removeAt(i);
            } else {
                watch->userScrolled = false;
                ++i;
            }
        }
        for (AreaWatch* watch : std::as_const(watches)) {
            watch->focusInside = watch->holds(now);
            if (watch->focusInside)
                watch->lastFocus = now;
        }
        if (around.isEmpty())
            return;
        // A widget its layout has not shown yet has no place to scroll to.
        if (now->isVisible()) {
            for (AreaWatch* watch : around) {
                if (watch->fromTop)
                    showTop(watch, now);
                else
                    watch->area->ensureWidgetVisible(now);
            }
        }
        for (AreaWatch* watch : around)
            due(watch);
    }

    // At the lowest priority: after every event already waiting and every one
    // they post in turn (a layout asks its parent's to run, a layout shows the
    // widgets it was given from the queue), without holding up the timers.
    void later()
    {
        if (pending)
            return;
        pending = true;
        QCoreApplication::postEvent(this, new QEvent(passType()), Qt::LowEventPriority);
    }

    QList<AreaWatch*> watches;
    bool pending = false;
    // The widget the last focus event went to, and why.
    QPointer<QWidget> reasonWidget;
    Qt::FocusReason reason = Qt::OtherFocusReason;
};

bool AreaWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
        // The focus when it is inside, else the widget kept in view.
        if (kept || holds(QApplication::focusWidget()))
            FocusKeeper::instance().due(this);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace

QScrollArea* panelScrollArea(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    FocusKeeper::instance().watch(scroll);
    return scroll;
}

void keepInView(QScrollArea* area, QWidget* widget)
{
    FocusKeeper& keeper = FocusKeeper::instance();
    if (AreaWatch* watch = keeper.watchOf(area))
        keeper.keep(watch, widget);
}

void showFromTop(QScrollArea* area)
{
    FocusKeeper& keeper = FocusKeeper::instance();
    if (AreaWatch* watch = keeper.watchOf(area))
        keeper.fromTop(watch);
}

void focusKeepingUsersScrolling(QWidget* widget)
{
    FocusKeeper& keeper = FocusKeeper::instance();
    keeper.keepUsersScrolling = true;
    widget->setFocus(Qt::OtherFocusReason);
    keeper.keepUsersScrolling = false;
}

QWidget* scrollingContent(QWidget* page)
{
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = panelScrollArea(page);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    return content;
}

void addFactRow(QGridLayout* grid, int& row, const QString& caption, QWidget* value)
{
    auto* label = new QLabel(caption, value->parentWidget());
    label->setObjectName(QStringLiteral("muted"));
    grid->addWidget(label, row, 0, Qt::AlignTop);
    grid->addWidget(value, row, 1);
    ++row;
}

void focusFirstShown(std::initializer_list<QWidget*> buttons)
{
    for (QWidget* button : buttons) {
        if (!button->isHidden() && button->isEnabled()) {
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (buttons.size() > 0)
        (*(buttons.end() - 1))->setFocus(Qt::OtherFocusReason);
}

bool escapeStopsOrLeaves(const QKeyEvent* event, bool running, const std::function<void()>& stop,
                         const std::function<void()>& leave)
{
    if (event->key() != Qt::Key_Escape)
        return false;
    if (running)
        stop();
    else
        leave();
    return true;
}

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent)
{
    connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
}

QSize PageStack::sizeHint() const
{
    const QWidget* page = currentWidget();
    return page ? page->sizeHint() : QStackedWidget::sizeHint();
}

QSize PageStack::minimumSizeHint() const
{
    const QWidget* page = currentWidget();
    return page ? page->minimumSizeHint() : QStackedWidget::minimumSizeHint();
}

bool PageStack::hasHeightForWidth() const
{
    const QWidget* page = currentWidget();
    return page && page->layout() && page->layout()->hasHeightForWidth();
}

int PageStack::heightForWidth(int width) const
{
    return hasHeightForWidth() ? currentWidget()->layout()->totalMinimumHeightForWidth(width) : -1;
}

} // namespace qvrl::ui
