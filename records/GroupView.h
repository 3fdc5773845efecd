#pragma once

#include "records/BarChart.h"
#include "schema/RecordReader.h"

#include <QWidget>
#include <memory>

class Connection;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

// The register by group on the tab 群體: a tree 部別 › 科系 › 班級 with the number of records in each node,
// and a bar chart of the chosen node's children. It reads with one grouped query and writes nothing.
class GroupView : public QWidget
{
    Q_OBJECT

public:
    // Throws when the chart's module cannot be loaded.
    explicit GroupView(Connection& connection, QWidget* parent = nullptr);
    ~GroupView() override;

    // Reads the counts again; the chosen group stays chosen while it still has records, else "全部" is.
    void Refresh();
    // The group the selected node stands for; "全部" at first.
    Group Chosen() const { return chosen_; }
    // Makes the node of the group the selected one; false when the tree has no such node.
    bool Choose(const Group& group);

    QTreeWidget* Tree() const { return tree_; }
    QLabel* PathLabel() const { return path_; }
    // The chart's bars as shown from top to bottom: category and count.
    BarChart::Bars Bars() const { return chart_->Shown(); }

Q_SIGNALS:
    void ChosenChanged();

private:
    void selectionChanged();
    void showChart(QTreeWidgetItem* node);
    static Group groupOf(const QTreeWidgetItem* item);
    QTreeWidgetItem* find(const Group& group) const;

    Connection& connection_;
    QTreeWidget* tree_ = nullptr;
    QLabel* path_ = nullptr;
    std::unique_ptr<BarChart> chart_;
    Group chosen_;
};
