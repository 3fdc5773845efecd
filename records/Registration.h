#pragma once

#include "dataset/Field.h"

#include <vector>

class Table;

// The register's twelve fields, in the order the record set exposes them and the grid shows them.
namespace Registration {

inline const QString TableName = QStringLiteral("Kelvo");
inline const QString PhotoTable = QStringLiteral("KelvoPhoto");
inline const QString PhotoField = QStringLiteral("相片");

const std::vector<FieldDef>& Fields();
// Declares the twelve field components on the record set.
void DeclareFields(Table& table);

} // namespace Registration
