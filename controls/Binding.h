#pragma once

#include <QFocusEvent>

class DataLink;
class DataSource;
class Dialogs;
class Field;
class QKeyEvent;
class QLineEdit;
class QWidget;

namespace Binding {

// The field a control names in its "dataField" property; throws when the record set has no such field.
Field& BoundField(QWidget& control, DataSource& source);

// Whether losing the focus this way means moving to another control of the window, where a control writes
// its change; a popup menu or a message box taking the focus does not.
inline bool LeavesControl(const QFocusEvent* event)
{
    return event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason;
}

// A control starts a change: asks its data source for the automatic edit, any error shown in the error box.
// True when the record set is then in edit or insert state, so that the control may take the input.
bool AskEdit(const DataLink& control, Dialogs& dialogs);

// Keys with which the user starts to change a text: they need the record set in edit or insert state.
bool ChangesText(const QKeyEvent* event);

// A box shows a stored value whole, even one longer than the field's size; typing is limited to the size, in
// characters as the field counts them (QLineEdit's maxLength counts UTF-16 units: 20 × 𠮷 would not fit 20).
void LimitLength(QLineEdit& line, const Field& field, const QString& shown);

} // namespace Binding
