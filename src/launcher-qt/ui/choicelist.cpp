#include "ui/choicelist.h"

#include <QComboBox>
#include <QStandardItemModel>

namespace qvrl::ui {

void setChoices(QComboBox* combo, const QList<Choice>& choices)
{
    combo->clear();
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    if (!model) { // a model of its own: only the combo knows how to add to it
        for (const Choice& choice : choices)
            combo->addItem(choice.text, choice.data);
        return;
    }
    QList<QStandardItem*> items;
    items.reserve(choices.size());
    for (const Choice& choice : choices) {
        auto* item = new QStandardItem(choice.text);
        if (choice.data.isValid())
            item->setData(choice.data, Qt::UserRole);
        items.append(item);
    }
    model->invisibleRootItem()->appendRows(items);
}

void fitVersionListWidth(QComboBox* combo)
{
    constexpr int kMeasuredEntries = 64;
    // Measured again at every fill: a list filled anew after it was first
    // shown (another game, a version added) is as wide as its new entries.
    const auto policy = combo->count() <= kMeasuredEntries ? QComboBox::AdjustToContents
                                                           : QComboBox::AdjustToMinimumContentsLengthWithIcon;
    if (combo->sizeAdjustPolicy() != policy)
        combo->setSizeAdjustPolicy(policy);
}

} // namespace qvrl::ui
