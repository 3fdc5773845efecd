#include "tools/Register.h"

#include "dataset/DatabaseError.h"
#include "desktop/DataFolder.h"
#include "records/Registration.h"
#include "schema/Store.h"
#include "tools/Console.h"
#include "tools/StoreConnection.h"

#include <QFileInfo>
#include <QSqlError>

namespace Register {

const std::vector<FieldDef>& TextFields()
{
    static const std::vector<FieldDef> fields = [] {
        std::vector<FieldDef> text;
        for (const FieldDef& def : Registration::Fields()) {
            if (def.kind == FieldKind::Text)
                text.push_back(def);
        }
        return text;
    }();
    return fields;
}

const FieldDef* TextField(const QString& name)
{
    for (const FieldDef& def : TextFields()) {
        if (def.name == name)
            return &def;
    }
    return nullptr;
}

QString Quoted(const QString& name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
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
    query.setForwardOnly(connection.GetEngine().StreamsRows());
    if (!query.prepare(sql))
        throw Failure(
            QStringLiteral("%1: %2").arg(connection.DatabaseFile(), Connection::EngineText(query.lastError())));
    return query;
}

void Run(const Connection& connection, QSqlQuery& query, const std::vector<QVariant>& values)
{
    for (size_t i = 0; i < values.size(); ++i)
        query.bindValue(static_cast<int>(i), values[i]);
    if (!query.exec())
        throw Failure(
            QStringLiteral("%1: %2").arg(connection.DatabaseFile(), Connection::EngineText(query.lastError())));
}

} // namespace Register
