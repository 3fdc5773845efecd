/*
 * Presents a Table's display rows as a Qt table model. rows_ changes only in Refresh, so views see
 * rows no earlier than the first Refresh. data reads each cell from the table and turns a
 * std::exception into the onReadError_ callback. The vertical header marks the current row, and
 * flags make only text fields editable.
 */
#include "controls/DataSetModel.h"

#include "dataset/Table.h"

// Empty until its first Refresh, which reads the rows.
DataSetModel::DataSetModel(Table& table, QObject* parent) : QAbstractTableModel(parent), table_(table) {}

int DataSetModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : rows_;
}

int DataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(table_.Fields().size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const
{
    // Rows past rows_ read as empty, even when the table has grown, until the next Refresh.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole) || index.row() >= rows_)
        return {};
    QVariant value;
    try {
        value = table_.DisplayValue(index.row(), index.column());
    } catch (const std::exception& e) {
        if (onReadError_)
            onReadError_(QString::fromUtf8(e.what()));
        return {};
    }
    if (table_.Fields()[static_cast<size_t>(index.column())].Kind() == FieldKind::Blob)
        return value.toBool() ? QStringLiteral("(BLOB)") : QStringLiteral("(Blob)");
    return value.toString();
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section < columnCount() ? table_.Fields()[static_cast<size_t>(section)].FieldName() : QVariant();
    // Every row header but the current one is blank.
    if (section != table_.DisplayCurrentRow())
        return QString();
    // The indicator: an arrow in browse state, an edit mark, an insert mark.
    switch (table_.State()) {
    case DataSetState::Edit:
        return QStringLiteral("I");
    case DataSetState::Insert:
        return QStringLiteral("*");
    default:
        return QStringLiteral("\u25B6");
    }
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only text fields take a cell editor.
    if (table_.Fields()[static_cast<size_t>(index.column())].Kind() == FieldKind::Text)
        flags |= Qt::ItemIsEditable;
    return flags;
}

void DataSetModel::Refresh()
{
    const int rows = table_.Active() ? table_.DisplayRowCount() : 0;
    const int indicator = table_.Active() ? table_.DisplayCurrentRow() : -1;
    if (rows != rows_) {
        // The reset also stores the indicator row, so the partial path below is skipped.
        beginResetModel();
        rows_ = rows;
        indicatorRow_ = indicator;
        endResetModel();
        return;
    }
    if (rows_ == 0)
        return;
    // Views repaint only what they show of this range.
    Q_EMIT dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1), {Qt::DisplayRole});
    // The header's cost grows with the sections named: only the old and the new current row change.
    for (int row : {indicatorRow_, indicator}) {
        // The guard skips -1 when no row was current before or is current now.
        if (row >= 0 && row < rows_)
            Q_EMIT headerDataChanged(Qt::Vertical, row, row);
    }
    indicatorRow_ = indicator;
}
