/*
 * Builds a group box of check boxes from a list of captions and keeps them in boxes_ in list
 * order, so every accessor takes the index the caption had. An index out of range makes the
 * getters return null or false and makes the setters do nothing.
 */
#include "frontpanel/checkgroup.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QSignalBlocker>

TCheckGroup::TCheckGroup(const QString& title, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(title, parent)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setSpacing(2);
    // Fewer than one column becomes one. Items fill each row left to right, so with 5 items in 2
    // columns, item 4 lands at row 2, column 0.
    if (columns < 1)
        columns = 1;
    for (int i = 0; i < items.size(); ++i) {
        auto* box = new QCheckBox(items[i], this);
        grid->addWidget(box, i / columns, i % columns);
        // clicked() fires only for the operator's action, never for setChecked.
        connect(box, &QCheckBox::clicked, this, [this, i] { emit ItemClick(i); });
        boxes_.push_back(box);
    }
}

QCheckBox* TCheckGroup::Item(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return boxes_[static_cast<size_t>(index)];
}

bool TCheckGroup::Checked(int index) const
{
    const QCheckBox* b = Item(index);
    return b && b->isChecked();
}

void TCheckGroup::SetChecked(int index, bool on)
{
    if (QCheckBox* b = Item(index)) {
        // The blocker also keeps toggled and stateChanged quiet while the mark is set from code.
        const QSignalBlocker block(b);
        b->setChecked(on);
    }
}

void TCheckGroup::SetItemEnabled(int index, bool on)
{
    if (QCheckBox* b = Item(index))
        b->setEnabled(on);
}

bool TCheckGroup::ItemEnabled(int index) const
{
    const QCheckBox* b = Item(index);
    // The item's own state, whether or not the whole group is enabled.
    return b && b->isEnabledTo(this);
}
