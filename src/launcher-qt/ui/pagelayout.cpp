#include "ui/pagelayout.h"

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
