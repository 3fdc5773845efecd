#include "controls/DBGrid.h"

#include "controls/Binding.h"
#include "controls/GridDelegate.h"
#include "dataset/Table.h"
#include "desktop/Boundary.h"
#include "desktop/Dialogs.h"

#include <QApplication>
#include <QBuffer>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QToolTip>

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

Table& DBGrid::table() const
{
    return Source()->DataSet();
}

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

void DBGrid::UpdateData()
{
    writeCell();
}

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
    // The rows may be read here for the first time, which can fail like any read.
    bool moved = false;
    run([&] {
        if (current.row() != table().DisplayCurrentRow()) {
            moved = true;
            table().MoveToDisplayRow(current.row());
        }
    });
    if (moved)
        syncCurrent();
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
    int row = -1;
    run([&] { row = table().DisplayCurrentRow(); });
    return row >= 0 && QTableView::edit(model_->index(row, column), trigger, event);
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

// Hovering a row's photo cell shows its photo at its own size. The photo is read then, never while scrolling.
bool DBGrid::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip || !Source() || !decodePhoto_)
        return QTableView::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    QString tip;
    run([&] { tip = photoTip(index); });
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(index));
    }
    return true;
}

QString DBGrid::photoTip(const QModelIndex& index)
{
    if (!index.isValid() || table().Fields().at(static_cast<size_t>(index.column())).Kind() != FieldKind::Blob)
        return {};
    const QByteArray stored = table().DisplayBlob(index.row(), index.column()).toByteArray();
    if (stored.isEmpty())
        return {};
    QImage photo;
    try {
        photo = decodePhoto_(stored);
    } catch (...) {
        return {};
    }
    if (photo.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "PNG");
    return QStringLiteral("<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%3\">")
        .arg(QString::fromLatin1(png.toBase64()))
        .arg(photo.width())
        .arg(photo.height());
}

void DBGrid::commitData(QWidget*)
{
    run([this] { writeCell(); });
}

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
    // Asking where the current row is may read the rows for the first time, which can fail like any read.
    const auto onLastRow = [this] {
        bool last = false;
        run([&] { last = table().DisplayCurrentRow() == table().DisplayRowCount() - 1; });
        return last;
    };
    if (key == Qt::Key_Delete && mods == Qt::ControlModifier) {
        run([this] {
            if ((!table().IsEmpty() || table().State() == DataSetState::Insert) && dialogs_->ConfirmDelete())
                table().Delete();
        });
    } else if (key == Qt::Key_Insert && mods == Qt::NoModifier) {
        run([this] { table().Insert(); });
    } else if (key == Qt::Key_Down && mods == Qt::NoModifier && onLastRow()) {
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
