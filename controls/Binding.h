#pragma once

#include <QFocusEvent>

class DataSource;
class Field;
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

} // namespace Binding
