/*
 * Thin wrappers for the register commands. The field lookups pass straight through to Schema, and
 * each statement helper turns an engine error into a Failure that names the database file. Prepare
 * and Run split a statement so one prepared query can be run many times with new values.
 */
#include "tools/Register.h"

#include "dataset/DatabaseError.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "schema/Store.h"
#include "tools/Console.h"
#include "tools/StoreConnection.h"

#include <QFileInfo>
#include <QSqlError>

namespace Register {

const std::vector<FieldDef>& TextFields()
{
    return Schema::TextFields();
}

const FieldDef* TextField(const QString& name)
{
    return Schema::TextField(name);
}

QString Quoted(const QString& name)
{
    return Schema::Quoted(name);
}

std::unique_ptr<Connection> Open() { return StoreConnection::OpenRegister(); }

QSqlQuery Exec(const Connection& connection, const QString& sql, const std::vector<QVariant>& values)
{
    try {
        return connection.Exec(sql, values);
    } catch (const DatabaseError& e) {
        throw Failure(QStringLiteral("%1: %2").arg(connection.DatabaseFile(), e.Text()));
    }
}

QSqlQuery Prepare(const Connection& connection, const QString& sql)
{
    QSqlQuery query(connection.Database());
    // Forward-only when the engine streams rows, so the rows can be read once, in order, without
    // being kept.
    query.setForwardOnly(connection.GetEngine().StreamsRows());
    if (!query.prepare(sql))
        throw Failure(
            QStringLiteral("%1: %2").arg(connection.DatabaseFile(), Connection::EngineText(query.lastError())));
    return query;
}

void Run(const Connection& connection, QSqlQuery& query, const std::vector<QVariant>& values)
{
    // Values are bound by position, so their order must match the placeholders' order in the
    // prepared SQL.
    for (size_t i = 0; i < values.size(); ++i)
        query.bindValue(static_cast<int>(i), values[i]);
    if (!query.exec())
        throw Failure(
            QStringLiteral("%1: %2").arg(connection.DatabaseFile(), Connection::EngineText(query.lastError())));
}

} // namespace Register
