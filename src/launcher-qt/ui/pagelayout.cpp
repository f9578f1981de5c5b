#include "ui/pagelayout.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <utility>

namespace qvrl::ui {

namespace {

// Marks the scroll areas that keep the focus in view.
const char kKeepsFocusInView[] = "qvrlKeepsFocusInView";

// The scroll areas a widget lies in that keep the focus in view, the innermost
// first.
QList<QScrollArea*> panelAreasAround(QWidget* widget)
{
    QList<QScrollArea*> areas;
    for (QWidget* p = widget->parentWidget(); p; p = p->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(p);
        if (area && area->property(kKeepsFocusInView).toBool() && area->widget() &&
            area->widget()->isAncestorOf(widget))
            areas.append(area);
    }
    return areas;
}

void scrollIntoView(QWidget* widget)
{
    // The innermost area first: an outer one then sees the widget where the
    // inner one has brought it.
    for (QScrollArea* area : panelAreasAround(widget))
        area->ensureWidgetVisible(widget);
}

// One for the application: at a change of focus, and when a panel area or its
// content changes size, the focused control is brought into view at once and
// again once the events waiting in the queue have run (the layouts among
// them), since a control just shown or a row just inserted still has the
// geometry it had before its layout placed it (the page's default focus is
// given in the same call that fills the page). Once the user scrolls a panel
// himself (the wheel, the scroll bar), a change of size no longer brings the
// focus back, until the focus moves again: a page that updates as it works
// does not pull the reader back to its button.
class FocusKeeper final : public QObject {
public:
    static FocusKeeper& instance()
    {
        static QPointer<FocusKeeper> keeper;
        if (!keeper) {
            keeper = new FocusKeeper(qApp);
            connect(qApp, &QApplication::focusChanged, keeper.data(), [](QWidget*, QWidget* now) {
                if (now)
                    instance().onFocus(now);
            });
        }
        return *keeper;
    }

    void watch(QScrollArea* area)
    {
        area->setProperty(kKeepsFocusInView, true);
        area->viewport()->installEventFilter(this);
        // Emitted for what the user does to a bar, never for a value set by
        // the program (this keeper's own scrolling included).
        for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
            connect(bar, &QScrollBar::actionTriggered, this, [this] {
                userScrolled = true;
                focusMoved = false; // the user's scrolling comes after the focus's move
            });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The viewport is resized with the area and told of every new layout
        // of the content it shows.
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
            QWidget* focus = QApplication::focusWidget();
            auto* widget = static_cast<QWidget*>(watched);
            if (focus && !userScrolled && widget->isAncestorOf(focus))
                later();
        }
        return QObject::eventFilter(watched, event);
    }

    bool event(QEvent* event) override
    {
        if (event->type() != kPass)
            return QObject::event(event);
        pending = false;
        const bool forFocus = std::exchange(focusMoved, false);
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus->isVisible() && (forFocus || !userScrolled))
            scrollIntoView(focus);
        return true;
    }

private:
    using QObject::QObject;
    static constexpr QEvent::Type kPass = QEvent::User;

    void onFocus(QWidget* now)
    {
        userScrolled = false;
        if (panelAreasAround(now).isEmpty())
            return;
        focusMoved = true;
        // A widget its layout has not shown yet has no place to scroll to.
        if (now->isVisible())
            scrollIntoView(now);
        later();
    }

    // At the lowest priority: after every event already waiting and every one
    // they post in turn (a layout asks its parent's to run, a layout shows the
    // widgets it was given from the queue), without holding up the timers.
    void later()
    {
        if (pending)
            return;
        pending = true;
        QCoreApplication::postEvent(this, new QEvent(kPass), Qt::LowEventPriority);
    }

    bool pending = false;
    bool focusMoved = false;   // the pending pass is for a new focus
    bool userScrolled = false; // since the focus last moved
};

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
