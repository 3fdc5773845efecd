#include "controls/Binding.h"

#include "dataset/DataSource.h"
#include "dataset/Table.h"

#include <QVariant>
#include <QWidget>

namespace Binding {

Field& BoundField(QWidget& control, DataSource& source)
{
    return source.DataSet().FieldByName(control.property("dataField").toString());
}

} // namespace Binding
