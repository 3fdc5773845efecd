/*
 * Runs its statement once on Open, copies every result row into memory, and then steps through
 * those rows by index until Close discards them. Parameters are bound by name, with a ':' put
 * before each. Open does nothing while the query is active, so a changed statement or parameter
 * takes effect only after Close.
 */
#include "dataset/Query.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"

#include <QSqlError>
#include <QSqlQuery>

Query::Query(QString componentName, Connection& connection)
    : componentName_(std::move(componentName)), connection_(connection)
{
}

void Query::ClearSQL()
{
    lines_.clear();
    parameters_.clear();
}

void Query::AddSQL(const QString& line)
{
    lines_.append(line);
}

void Query::SetParameter(const QString& name, const QVariant& value)
{
    // A name already given gets its value replaced rather than added again, so each name is bound
    // once.
    for (auto& parameter : parameters_) {
        if (parameter.first == name) {
            parameter.second = value;
            return;
        }
    }
    parameters_.emplace_back(name, value);
}

void Query::Open()
{
    if (active_)
        return;
    connection_.Open();
    // The account queries only read: run again once over a connection opened anew when the old one broke.
    rows_ = connection_.Read([this] {
        QSqlQuery query(connection_.Database());
        // Forward-only reading is enough because every row is copied out below.
        query.setForwardOnly(connection_.GetEngine().StreamsRows());
        if (!query.prepare(SQLText()))
            throw connection_.ErrorOf(query.lastError());
        for (const auto& [name, value] : parameters_)
            query.bindValue(QLatin1Char(':') + name, value);
        if (!query.exec())
            throw connection_.ErrorOf(query.lastError());
        // The rows are gathered inside the closure and returned from it, so a rerun over a new
        // connection starts from an empty list.
        std::vector<QSqlRecord> rows;
        while (query.next())
            rows.push_back(query.record());
        // A failure while reading rows also ends the loop, so it is checked here. Without this
        // check, a partial result would pass as a complete one.
        if (query.lastError().isValid())
            throw connection_.ErrorOf(query.lastError());
        return rows;
    });
    current_ = 0;
    active_ = true;
}

void Query::Close()
{
    active_ = false;
    rows_.clear();
    current_ = 0;
}

void Query::requireActive() const
{
    if (!active_)
        throw DatabaseError::Of(componentName_, QStringLiteral("Cannot perform this operation on a closed dataset"));
}

bool Query::Eof() const
{
    return !active_ || current_ >= static_cast<int>(rows_.size());
}

void Query::Next()
{
    requireActive();
    // current_ stops at the row count and never passes it.
    if (current_ < static_cast<int>(rows_.size()))
        ++current_;
}

int Query::RecordCount() const
{
    requireActive();
    return static_cast<int>(rows_.size());
}

QVariant Query::FieldByName(const QString& name) const
{
    requireActive();
    // With no rows, the empty record has no fields, so every name throws. At Eof the index is
    // clamped, so the last row is read: with 3 rows and current_ at 3, row 2 is used.
    const QSqlRecord& row = rows_.empty() ? QSqlRecord() : rows_[std::min<size_t>(current_, rows_.size() - 1)];
    for (int i = 0; i < row.count(); ++i) {
        if (row.fieldName(i).compare(name, Qt::CaseInsensitive) == 0)
            return row.value(i);
    }
    throw DatabaseError::Of(componentName_, QStringLiteral("Field '%1' not found").arg(name));
}
