#pragma once
// Filling and sizing the choice lists that hold one entry per project, which
// a large library makes thousands long.

#include <QList>
#include <QString>
#include <QVariant>

class QComboBox;

namespace qvrl::ui {

struct Choice {
    QString text;
    QVariant data; // the entry's Qt::UserRole data
};

// Replaces the entries of `combo` with `choices`, inserted as one block so that
// the list and its popup take in one insertion rather than one per entry. As
// with addItem(), the first entry becomes the current one.
void setChoices(QComboBox* combo, const QList<Choice>& choices);

// Sizes a list of versions just filled: while it is short, it asks for the
// width of its longest entry (its minimum stays the one it was given, so that a
// long entry shrinks it to what the row has, elided); a long one keeps the
// width its page gives it, since its first layout would otherwise lay out the
// text of every entry to measure it.
void fitVersionListWidth(QComboBox* combo);

} // namespace qvrl::ui
