/*
 * Shows items_ as radio buttons in a group box, rebuilding every button on each item change.
 * Button ids equal item indexes, so ItemIndex is the checked id, or -1 when none is checked.
 * arrange lays the buttons out column by column, and each toggle moves the single tab stop.
 */
#include "controls/RadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>
#include <algorithm>

RadioGroup::RadioGroup(QWidget* parent)
    : QGroupBox(parent), group_(new QButtonGroup(this)), layout_(new QGridLayout(this))
{
    layout_->setContentsMargins(8, 0, 2, 2);
    layout_->setSpacing(0);
    connect(group_, &QButtonGroup::idToggled, this, &RadioGroup::updateTabStop);
}

RadioGroup::~RadioGroup() = default;

void RadioGroup::SetItems(const QStringList& items)
{
    items_ = items;
    rebuild();
}

void RadioGroup::ClearItems()
{
    items_.clear();
    rebuild();
}

void RadioGroup::AddItem(const QString& text)
{
    items_.append(text);
    rebuild();
}

QString RadioGroup::ItemText(int index) const
{
    // An index out of range gives an empty string.
    return index >= 0 && index < Count() ? items_.at(index) : QString();
}

void RadioGroup::SetColumns(int columns)
{
    columns_ = std::max(1, columns);
    arrange();
}

int RadioGroup::ItemIndex() const
{
    return group_->checkedId();
}

void RadioGroup::SetItemIndex(int index)
{
    // With 3 items, 7 becomes 2 and -5 becomes -1; with no items any index becomes -1.
    index = std::clamp(index, -1, Count() - 1);
    if (index >= 0) {
        buttons_.at(index)->setChecked(true);
        return;
    }
    // An exclusive group never lets its last checked button go.
    group_->setExclusive(false);
    for (QRadioButton* button : buttons_)
        button->setChecked(false);
    group_->setExclusive(true);
}

// Tab enters the group at its checked item (the first when none is); arrows move between the items.
void RadioGroup::updateTabStop()
{
    const int stop = std::max(0, ItemIndex());
    for (int i = 0; i < Count(); ++i)
        buttons_.at(i)->setFocusPolicy(i == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

void RadioGroup::rebuild()
{
    // Read before the buttons are deleted, since ItemIndex asks the group.
    const int checked = ItemIndex();
    for (QRadioButton* button : buttons_) {
        group_->removeButton(button);
        delete button;
    }
    buttons_.clear();

    // New children join the end of the window's tab chain; put them back where the group stands.
    QWidget* before = this;
    const Qt::FocusPolicy ownPolicy = focusPolicy();
    setFocusPolicy(Qt::TabFocus);
    for (int i = 0; i < Count(); ++i) {
        auto* button = new QRadioButton(items_.at(i), this);
        // Named after the group with the item index, as "name_0", "name_1".
        button->setObjectName(QStringLiteral("%1_%2").arg(objectName()).arg(i));
        group_->addButton(button, i);
        buttons_.append(button);
        QWidget::setTabOrder(before, button);
        before = button;
    }
    setFocusPolicy(ownPolicy);

    arrange();
    // Children added after construction stay hidden until shown.
    for (QRadioButton* button : buttons_)
        button->show();
    // The checked position survives a new item list as far as the list reaches.
    SetItemIndex(checked);
    updateTabStop();
}

void RadioGroup::arrange()
{
    for (QRadioButton* button : buttons_)
        layout_->removeWidget(button);
    // The layout keeps its old row and column counts, so stretches from an earlier, larger
    // arrangement are cleared.
    for (int r = 0; r < layout_->rowCount(); ++r)
        layout_->setRowStretch(r, 0);
    for (int c = 0; c < layout_->columnCount(); ++c)
        layout_->setColumnStretch(c, 0);
    if (buttons_.isEmpty())
        return;

    // With 7 items in 3 columns, perColumn is 3: item 4 goes to row 1, column 1, and item 6 to row
    // 0, column 2.
    const int perColumn = (Count() + columns_ - 1) / columns_;
    for (int i = 0; i < Count(); ++i)
        layout_->addWidget(buttons_.at(i), i % perColumn, i / perColumn, Qt::AlignLeft | Qt::AlignVCenter);
    for (int r = 0; r < perColumn; ++r)
        layout_->setRowStretch(r, 1);
    for (int c = 0; c < columns_; ++c)
        layout_->setColumnStretch(c, 1);
}
