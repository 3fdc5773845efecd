/*
 * Makes the grid's cell editor a frameless line edit and records it and its column in the grid.
 * The grid also acts as the editor's event filter. setEditorData loads the stored text and records
 * it as editorOriginal_, which the grid compares against when writing or closing the cell.
 */
#include "controls/GridDelegate.h"

#include "controls/Binding.h"
#include "controls/DBGrid.h"
#include "dataset/Table.h"

#include <QLineEdit>

GridDelegate::GridDelegate(DBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    editor->installEventFilter(grid_); // its changing keys ask for the automatic edit
    grid_->editor_ = editor;
    grid_->editorColumn_ = index.column();
    return editor;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* line = static_cast<QLineEdit*>(editor);
    // A reload while the user types keeps the typed text.
    if (line == grid_->editor_ && line->isModified())
        return; // keep what the user is typing
    const QString stored = index.data(Qt::EditRole).toString();
    Binding::LimitLength(*line, grid_->table().Fields()[static_cast<size_t>(index.column())], stored);
    line->setText(stored);
    line->setModified(false);
    // Outside edit state the editor is read-only until the grid's event filter lifts it.
    line->setReadOnly(!grid_->table().Editing());
    grid_->editorOriginal_ = stored;
}
