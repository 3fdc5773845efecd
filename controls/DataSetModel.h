#pragma once

#include <QAbstractTableModel>
#include <functional>

class Table;

// The rows of a table as a grid reads them: only the rows on screen are ever asked for.
class DataSetModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit DataSetModel(Table& table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The table changed: refresh what is shown, resetting only when the number of rows changed.
    void Refresh();
    // Reading a row failed (another program holds the file, say): the cell shows nothing and this is told,
    // since a paint must not be interrupted by an error box.
    void SetOnReadError(std::function<void(const QString&)> onError) { onReadError_ = std::move(onError); }

private:
    Table& table_;
    int rows_ = 0;
    int indicatorRow_ = -1; // the row whose header shows the indicator
    std::function<void(const QString&)> onReadError_;
};
