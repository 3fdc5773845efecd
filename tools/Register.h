#pragma once

#include "dataset/Connection.h"
#include "dataset/Field.h"

#include <QString>
#include <memory>
#include <vector>

// What the register commands share: opening Kelvo.mdb and its text fields.
namespace Register {

// The eleven text fields in the record set's order (the photo left out).
const std::vector<FieldDef>& TextFields();
// The field of that name among them, or null.
const FieldDef* TextField(const QString& name);
// "\"車牌號碼\"": a field's name as SQL quotes it; names come from the field list, never from input.
QString Quoted(const QString& name);

// Opens the existing register; a missing one points the user at init. Throws Failure.
std::unique_ptr<Connection> Open();
// Runs a statement and turns the engine's error into a Failure that names the file.
QSqlQuery Exec(const Connection& connection, const QString& sql, const std::vector<QVariant>& values = {});
// Prepares a statement once for many executions; throws Failure.
QSqlQuery Prepare(const Connection& connection, const QString& sql);
// Runs a prepared statement with the values bound; throws Failure.
void Run(const Connection& connection, QSqlQuery& query, const std::vector<QVariant>& values);

} // namespace Register
