#include "controls/DBGrid.h"

#include "controls/Binding.h"
#include "dataset/Table.h"
#include "desktop/Boundary.h"
#include "desktop/Dialogs.h"

#include <QApplication>
#include <QTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>

// Empty until its first Refresh, which reads the rows.
DataSetModel::DataSetModel(Table& table, QObject* parent) : QAbstractTableModel(parent), table_(table) {}

int DataSetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int DataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(table_.Fields().size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const
{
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
    if (section != table_.DisplayCurrentRow())
        return QString();
    // The indicator: an arrow in browse state, an edit mark, an insert mark.
    switch (table_.State()) {
    case DataSetState::Edit: return QStringLiteral("I");
    case DataSetState::Insert: return QStringLiteral("*");
    default: return QStringLiteral("\u25B6");
    }
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (table_.Fields()[static_cast<size_t>(index.column())].Kind() == FieldKind::Text)
        flags |= Qt::ItemIsEditable;
    return flags;
}

void DataSetModel::Refresh()
{
    const int rows = table_.Active() ? table_.DisplayRowCount() : 0;
    const int indicator = table_.Active() ? table_.DisplayCurrentRow() : -1;
    if (rows != rows_) {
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
        if (row >= 0 && row < rows_)
            Q_EMIT headerDataChanged(Qt::Vertical, row, row);
    }
    indicatorRow_ = indicator;
}

// The cell editor: a line edit limited to the field's size, which the grid writes into the field itself.
class GridDelegate : public QStyledItemDelegate
{
public:
    explicit GridDelegate(DBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        editor->installEventFilter(grid_); // its changing keys ask for the automatic edit
        grid_->editor_ = editor;
        grid_->editorColumn_ = index.column();
        return editor;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* line = static_cast<QLineEdit*>(editor);
        if (line == grid_->editor_ && line->isModified())
            return; // keep what the user is typing
        const QString stored = index.data(Qt::EditRole).toString();
        line->setMaxLength(
            Binding::MaxLengthFor(grid_->table().Fields()[static_cast<size_t>(index.column())], stored));
        line->setText(stored);
        line->setModified(false);
        line->setReadOnly(!grid_->table().Editing());
        grid_->editorOriginal_ = stored;
    }
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

private:
    DBGrid* grid_;
};

DBGrid::DBGrid(QWidget* parent) : QTableView(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
    setItemDelegate(new GridDelegate(this));
    setWordWrap(false);
    setTabKeyNavigation(true);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setMinimumWidth(14);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
}

DBGrid::~DBGrid() = default;

Table& DBGrid::table() const { return Source()->DataSet(); }

void DBGrid::run(const std::function<void()>& entry)
{
    if (dialogs_)
        Boundary::Run(*dialogs_, entry);
}

void DBGrid::Bind(DataSource& source, Dialogs& dialogs)
{
    dialogs_ = &dialogs;
    source.Attach(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) { leaveGrid(old, now); });
    if (source.DataSet().Active())
        RecordChanged(nullptr);
}

// Over a closed table the model comes with the first refresh: until then the grid neither reads rows nor
// matches fonts for its titles and columns.
void DBGrid::attachModel()
{
    model_ = new DataSetModel(table(), this);
    model_->SetOnReadError([this](const QString& text) {
        if (readErrorPending_)
            return;
        readErrorPending_ = true;
        QTimer::singleShot(0, this, [this, text] {
            readErrorPending_ = false;
            dialogs_->ShowError(Boundary::FormatErrorText(text));
        });
    });
    setModel(model_);
    applyColumnWidths();
}

// The width of "0" times the field's display width plus 4, at least the title's width plus 4.
void DBGrid::applyColumnWidths()
{
    const QFontMetrics cells(font());
    const QFontMetrics titles(horizontalHeader()->font());
    const auto& fields = table().Fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const int width = cells.horizontalAdvance(QLatin1Char('0')) * fields[i].DisplayWidth() + 4;
        const int title = titles.horizontalAdvance(fields[i].FieldName()) + 4;
        setColumnWidth(static_cast<int>(i), std::max(width, title));
    }
}

void DBGrid::RecordChanged(const Field* field)
{
    if (!Source())
        return;
    if (!model_)
        attachModel();
    model_->Refresh();
    if (!field)
        resetEditor();
    syncCurrent();
}

// The row or its state changed under an open cell editor: it shows the stored value again.
void DBGrid::resetEditor()
{
    if (!editor_ || state() != QAbstractItemView::EditingState)
        return;
    const QModelIndex index = model_->index(table().DisplayCurrentRow(), editorColumn_);
    itemDelegate()->setEditorData(editor_, index);
}

void DBGrid::UpdateData() { writeCell(); }

// Writes the cell being typed into, if its text changed.
void DBGrid::writeCell()
{
    if (!editor_ || !Source() || !table().Editing() || editor_->text() == editorOriginal_)
        return;
    const QString text = editor_->text();
    editorOriginal_ = text;
    editor_->setModified(false);
    table().FieldAt(editorColumn_).SetAsString(text);
}

void DBGrid::syncCurrent()
{
    if (!Source() || !model_)
        return;
    const int row = table().Active() ? table().DisplayCurrentRow() : -1;
    if (row < 0 || row >= model_->rowCount())
        return;
    const int column = std::max(currentIndex().column(), 0);
    const QModelIndex target = model_->index(row, column);
    if (currentIndex() != target) {
        syncing_ = true;
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
        syncing_ = false;
    }
    scrollTo(target);
}

void DBGrid::CenterCurrentRow()
{
    if (currentIndex().isValid())
        scrollTo(currentIndex(), QAbstractItemView::PositionAtCenter);
}

// A click or an arrow key made another row current: the record set moves there, ending a pending change.
void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    if (syncing_ || !Source() || !current.isValid() || !table().Active())
        return;
    if (current.row() != table().DisplayCurrentRow()) {
        run([&] { table().MoveToDisplayRow(current.row()); });
        syncCurrent();
    }
}

bool DBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    if (trigger != QAbstractItemView::AnyKeyPressed || !index.isValid() || !Source() ||
        !(model_->flags(index) & Qt::ItemIsEditable) || state() == QAbstractItemView::EditingState)
        return QTableView::edit(index, trigger, event); // showing the editor is no change yet
    // Typing in a cell asks for an automatic edit, which the window's guard may refuse.
    const int column = index.column();
    if (!dialogs_ || !Binding::AskEdit(*this, *dialogs_))
        return false;
    return QTableView::edit(model_->index(table().DisplayCurrentRow(), column), trigger, event);
}

bool DBGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == editor_ && event->type() == QEvent::KeyPress && Source() &&
        Binding::ChangesText(static_cast<QKeyEvent*>(event)) && !table().Editing()) {
        if (!dialogs_ || !Binding::AskEdit(*this, *dialogs_))
            return true; // refused: the key has no effect
        if (editor_)
            editor_->setReadOnly(false);
    }
    return QTableView::eventFilter(watched, event);
}

void DBGrid::commitData(QWidget*) { run([this] { writeCell(); }); }

void DBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    const bool unchanged = editor_ && editor_->text() == editorOriginal_;
    QTableView::closeEditor(editor, hint);
    // Esc with nothing typed into the cell cancels the pending change.
    if (hint == QAbstractItemDelegate::RevertModelCache && unchanged && Source() && table().Editing())
        run([this] { table().Cancel(); });
}

void DBGrid::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (!Source() || !table().Active()) {
        QTableView::keyPressEvent(event);
        return;
    }
    if (key == Qt::Key_Delete && mods == Qt::ControlModifier) {
        if (!table().IsEmpty() || table().State() == DataSetState::Insert) {
            run([this] {
                if (dialogs_->ConfirmDelete())
                    table().Delete();
            });
        }
    } else if (key == Qt::Key_Insert && mods == Qt::NoModifier) {
        run([this] { table().Insert(); });
    } else if (key == Qt::Key_Down && mods == Qt::NoModifier &&
               table().DisplayCurrentRow() == table().DisplayRowCount() - 1) {
        // Down on the last row appends, unless that row is an untouched new one.
        if (!(table().State() == DataSetState::Insert && !table().Modified()))
            run([this] { table().Append(); });
    } else if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
        run([this] { table().Cancel(); });
    } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
        edit(currentIndex(), QAbstractItemView::EditKeyPressed, event);
    } else {
        QTableView::keyPressEvent(event);
        return;
    }
    event->accept();
}

// Leaving the grid, from itself or from its cell editor, for another control of the window drops a new row
// in which nothing was entered. A message box or a menu taking the focus is no leaving.
void DBGrid::leaveGrid(QWidget* old, QWidget* now)
{
    const auto inGrid = [this](const QWidget* widget) { return widget && (widget == this || isAncestorOf(widget)); };
    if (!Source() || !inGrid(old) || !now || inGrid(now) || now->window() != window())
        return;
    if (table().State() == DataSetState::Insert && !table().Modified())
        run([this] { table().Cancel(); });
}
