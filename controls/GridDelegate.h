#pragma once

#include <QStyledItemDelegate>

class DBGrid;

// The cell editor: a line edit limited to the field's size, which the grid writes into the field itself.
class GridDelegate : public QStyledItemDelegate
{
public:
    explicit GridDelegate(DBGrid* grid);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

private:
    DBGrid* grid_;
};
