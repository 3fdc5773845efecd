#include "operations/JoinedRows.h"

#include "dataset/DatabaseError.h"
#include "schema/Schema.h"

#include <QSqlError>

JoinedRows::JoinedRows(const Connection& connection, QChar separator)
    : values_(connection.Database()), separator_(separator)
{
    QStringList columns, holes;
    for (const FieldDef& def : Schema::TextFields()) {
        columns.append(Schema::Quoted(def.name));
        holes.append(QStringLiteral("%s"));
    }
    // format() with %s gives a null as an empty text, in SQLite (3.38 on) as in PostgreSQL.
    rows_ = connection.Exec(QStringLiteral("SELECT Id, format('%1', %2) FROM %3 ORDER BY Id")
                                .arg(holes.join(separator), columns.join(u','), Schema::RecordTable));
    values_.setForwardOnly(connection.GetEngine().StreamsRows());
    if (!values_.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE Id = ?").arg(columns.join(u','), Schema::RecordTable)))
        throw DatabaseError(Connection::EngineText(values_.lastError()));
}

bool JoinedRows::next()
{
    if (!rows_.next())
        return false;
    text_ = rows_.value(1).toString();
    return true;
}

qint64 JoinedRows::id() const
{
    return rows_.value(0).toLongLong();
}

bool JoinedRows::splits() const
{
    return text_.count(separator_) == static_cast<qsizetype>(Schema::TextFields().size()) - 1;
}

QStringList JoinedRows::values()
{
    values_.bindValue(0, rows_.value(0));
    if (!values_.exec())
        throw DatabaseError(Connection::EngineText(values_.lastError()));
    if (!values_.next())
        throw Vanished{id()};
    QStringList values;
    const int count = static_cast<int>(Schema::TextFields().size());
    for (int i = 0; i < count; ++i)
        values.append(values_.value(i).toString());
    values_.finish();
    return values;
}
