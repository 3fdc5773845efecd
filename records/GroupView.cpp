/*
 * GroupView shows the register's counts as a tree of three levels under one root holding the
 * total, with a bar chart of the chosen node's children beside it. Refresh rebuilds the tree from
 * RecordReader::GroupCounts, adding each row's count to its node and every ancestor, then
 * reselects the previously chosen group if it still exists. The chosen group, kept in chosen_, is
 * the path of level values from the root down. A selection change updates it and emits
 * ChosenChanged; Refresh updates it with signals blocked and emits nothing.
 */
#include "records/GroupView.h"

#include "dataset/Connection.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <map>

namespace {

constexpr int LevelRole = Qt::UserRole; // the node's own value at its level; empty for "（空白）"
// The node's total, summed from every row below it; column 1 shows it.
constexpr int CountRole = Qt::UserRole + 1;

QTreeWidgetItem* child(QTreeWidgetItem* parent, const QString& value,
                       std::map<std::pair<QTreeWidgetItem*, QString>, QTreeWidgetItem*>& made)
{
    // One node per parent and value, so rows sharing an upper level reuse the node made for the
    // first of them.
    QTreeWidgetItem*& item = made[{parent, value}];
    if (!item) {
        item = new QTreeWidgetItem(parent);
        item->setText(0, Group::LevelText(value));
        item->setData(0, LevelRole, value);
        item->setData(0, CountRole, 0);
    }
    return item;
}

void addCount(QTreeWidgetItem* item, int count)
{
    item->setData(0, CountRole, item->data(0, CountRole).toInt() + count);
}

} // namespace

GroupView::GroupView(Connection& connection, QWidget* parent) : QWidget(parent), connection_(connection)
{
    setObjectName(QStringLiteral("GroupView"));
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("GroupTree"));
    tree_->setColumnCount(2);
    tree_->setHeaderHidden(true);
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tree_->setUniformRowHeights(true);
    tree_->setIndentation(14);

    path_ = new QLabel(this);
    path_->setObjectName(QStringLiteral("GroupPath"));

    // BarChart::Make throws std::runtime_error when its module does not load; the throw leaves the
    // constructor.
    chart_ = BarChart::Make(this);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->addWidget(path_);
    right->addWidget(chart_->Widget(), 1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_, 2);
    layout->addLayout(right, 3);

    connect(tree_, &QTreeWidget::itemSelectionChanged, this, &GroupView::selectionChanged);
}

GroupView::~GroupView() = default;

Group GroupView::groupOf(const QTreeWidgetItem* item)
{
    Group group;
    // The root has no parent and adds no level, so the root itself gives an empty group.
    for (; item && item->parent(); item = item->parent())
        group.levels.prepend(item->data(0, LevelRole).toString());
    return group;
}

QTreeWidgetItem* GroupView::find(const Group& group) const
{
    // An empty group stays at the root; a level with no matching child ends the walk with null.
    QTreeWidgetItem* item = tree_->topLevelItem(0);
    for (const QString& level : group.levels) {
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; item && i < item->childCount() && !next; ++i) {
            if (item->child(i)->data(0, LevelRole).toString() == level)
                next = item->child(i);
        }
        item = next;
    }
    return item;
}

void GroupView::Refresh()
{
    const std::vector<RecordReader::GroupCount> counts =
        connection_.Connected() ? RecordReader::GroupCounts(connection_) : std::vector<RecordReader::GroupCount>{};
    const Group keep = chosen_;
    // Blocked so that clearing and reselecting do not reach selectionChanged; the state it would
    // set is set by hand below.
    const QSignalBlocker block(tree_);
    tree_->setUpdatesEnabled(false);
    tree_->clear();
    auto* all = new QTreeWidgetItem(tree_);
    all->setText(0, Group::AllText);
    all->setData(0, CountRole, 0);
    // The counts arrive sorted by 部別, 科系, 班級, so the tree's order is theirs.
    std::map<std::pair<QTreeWidgetItem*, QString>, QTreeWidgetItem*> made;
    for (const RecordReader::GroupCount& row : counts) {
        QTreeWidgetItem* division = child(all, row.division, made);
        QTreeWidgetItem* department = child(division, row.department, made);
        QTreeWidgetItem* klass = child(department, row.klass, made);
        // Example: rows (A, X, 1, 30) and (A, X, 2, 25) leave 30 and 25 on the classes and 55 on
        // X, on A and on the root.
        for (QTreeWidgetItem* item : {all, division, department, klass})
            addCount(item, row.count);
    }
    // Totals are complete only after every row, so column 1 is filled in a second pass.
    QTreeWidgetItemIterator it(tree_);
    for (; *it; ++it) {
        (*it)->setText(1, QString::number((*it)->data(0, CountRole).toInt()));
        (*it)->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    all->setExpanded(true);
    QTreeWidgetItem* selected = find(keep);
    // A group that no longer exists falls back to the root.
    if (!selected)
        selected = all;
    for (QTreeWidgetItem* up = selected->parent(); up; up = up->parent())
        up->setExpanded(true);
    selected->setSelected(true);
    tree_->setCurrentItem(selected);
    tree_->setUpdatesEnabled(true);
    chosen_ = groupOf(selected);
    path_->setText(chosen_.Text());
    showChart(selected);
}

bool GroupView::Choose(const Group& group)
{
    QTreeWidgetItem* item = find(group);
    if (!item)
        return false;
    // Making it current selects it, which reaches selectionChanged and emits ChosenChanged.
    tree_->setCurrentItem(item);
    return true;
}

void GroupView::selectionChanged()
{
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    // With nothing selected, the root stands for the choice.
    QTreeWidgetItem* item = selected.isEmpty() ? tree_->topLevelItem(0) : selected.first();
    if (!item)
        return;
    chosen_ = groupOf(item);
    path_->setText(chosen_.Text());
    showChart(item);
    Q_EMIT ChosenChanged();
}

// The children of the node and their counts; a class, which has none, shows itself.
void GroupView::showChart(QTreeWidgetItem* node)
{
    BarChart::Bars bars;
    const auto add = [&](const QTreeWidgetItem* item) {
        bars.append({item->text(0), item->data(0, CountRole).toInt()});
    };
    // Only a leaf below the root shows itself; a root with no children gets no bars.
    if (node->childCount() == 0 && node->parent())
        add(node);
    for (int i = 0; i < node->childCount(); ++i)
        add(node->child(i));
    QFont labels = font();
    labels.setPixelSize(11);
    labels.setBold(false);
    chart_->Show(bars, labels);
}
