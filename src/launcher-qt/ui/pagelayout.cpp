#include "ui/pagelayout.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qvrl::ui {

QScrollArea* panelScrollArea(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    // The area scrolls a control into view only when Tab moves between two of
    // its own controls; the focus also comes from outside it (Tab from the
    // page's other panels, the gamepad, a page's default focus).
    QObject::connect(qApp, &QApplication::focusChanged, scroll, [scroll](QWidget*, QWidget* now) {
        if (now && scroll->widget() && scroll->widget()->isAncestorOf(now))
            scroll->ensureWidgetVisible(now);
    });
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

} // namespace qvrl::ui
