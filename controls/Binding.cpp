#include "controls/Binding.h"

#include "dataset/DataSource.h"
#include "dataset/Table.h"
#include "desktop/Boundary.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QVariant>
#include <QWidget>

namespace Binding {

Field& BoundField(QWidget& control, DataSource& source)
{
    return source.DataSet().FieldByName(control.property("dataField").toString());
}

bool AskEdit(const DataLink& control, Dialogs& dialogs)
{
    bool editing = false;
    if (DataSource* source = control.Source())
        Boundary::Run(dialogs, [&] { editing = source->Edit(); });
    return editing;
}

bool ChangesText(const QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
        event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
        event->matches(QKeySequence::Delete) || event->matches(QKeySequence::DeleteStartOfWord) ||
        event->matches(QKeySequence::DeleteEndOfWord) || event->matches(QKeySequence::DeleteEndOfLine))
        return true;
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)
        return true;
    const QString text = event->text();
    return !text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & Qt::ControlModifier);
}

int MaxLengthFor(const Field& field, const QString& shown)
{
    const int size = field.Size() > 0 ? field.Size() : 32767;
    return std::max(size, static_cast<int>(shown.size()));
}

} // namespace Binding
