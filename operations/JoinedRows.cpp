/*
 * Reads every record for an export in two ways. One query returns each row's Id and a single text
 * built by the engine's format(). A prepared query rereads one record's columns by Id when that
 * text cannot be split. Both use the same column list and FROM clause, so their values line up
 * with Names(). next() masks the identity number inside the joined text when it splits, values()
 * masks it in the reread list, and RecordExport writes the export's trail entry.
 */
#include "operations/JoinedRows.h"

#include "dataset/DatabaseError.h"
#include "schema/Audit.h"
#include "schema/Permits.h"
#include "schema/Privacy.h"
#include "schema/Schema.h"

#include <QJsonObject>
#include <QSqlError>

namespace {

// The register's columns and the permit's, read from `k` and `v`.
QStringList columns(bool permits)
{
    QStringList columns;
    for (const FieldDef& def : Schema::TextFields())
        columns.append(QStringLiteral("k.") + Schema::Quoted(def.name));
    const QString permit = QStringLiteral("k.") + Schema::Quoted(Schema::PermitField);
    // A register made before the permits' table, exported by a desk that may not create it: every permit valid
    // with no date.
    columns.append(permits ? QStringLiteral("v.") + Schema::Quoted(Permits::ValidUntilField) : QStringLiteral("NULL"));
    // Empty when the record has no permit number, revoked when its permit row says so, valid
    // otherwise, including a permit number with no row, where the LEFT JOIN gives NULL.
    columns.append(QStringLiteral("CASE WHEN coalesce(%1, '') = '' THEN '' WHEN %2 = '%3' THEN '%3' ELSE '%4' END")
                       .arg(permit,
                            permits ? QStringLiteral("v.") + Schema::Quoted(Permits::StateField) : QStringLiteral("''"),
                            Permits::RevokedState, Permits::ValidState));
    return columns;
}

QString from(bool permits)
{
    QString from = Schema::RecordTable + QStringLiteral(" k");
    if (permits)
        from += QStringLiteral(" LEFT JOIN %1 v ON v.%2 = k.%2")
                    .arg(Permits::PermitTable, Schema::Quoted(Schema::PermitField));
    return from;
}

// Where the identity number is among the names.
qsizetype identityColumn()
{
    // Found once, on the first call; the same position holds in the joined text and in values().
    static const qsizetype column = JoinedRows::Names().indexOf(Schema::IdentityField);
    return column;
}

} // namespace

const QStringList& JoinedRows::Names()
{
    static const QStringList names = [] {
        QStringList names;
        for (const FieldDef& def : Schema::TextFields())
            names.append(def.name);
        return names << Permits::ValidUntilField << Permits::StateField;
    }();
    return names;
}

JoinedRows::JoinedRows(const Connection& connection, QChar separator, bool whole)
    : values_(connection.Database()), separator_(separator), whole_(whole)
{
    const bool permits = connection.GetEngine().HasTable(connection, Permits::PermitTable);
    const QStringList read = columns(permits);
    // One %s hole per column, joined by the separator: with ';' and three columns the format is
    // '%s;%s;%s'.
    const QStringList holes(read.size(), QStringLiteral("%s"));
    // format() with %s gives a null as an empty text, in SQLite (3.38 on) as in PostgreSQL.
    rows_ = connection.Exec(QStringLiteral("SELECT k.Id, format('%1', %2) FROM %3 ORDER BY k.Id")
                                .arg(holes.join(separator), read.join(u','), from(permits)));
    values_.setForwardOnly(connection.GetEngine().StreamsRows());
    if (!values_.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE k.Id = ?").arg(read.join(u','), from(permits))))
        throw DatabaseError(Connection::EngineText(values_.lastError()));
}

bool JoinedRows::next()
{
    if (!rows_.next())
        return false;
    text_ = rows_.value(1).toString();
    if (!whole_ && splits())
        maskText();
    return true;
}

// A text that does not split is not written as it is: values() masks it then.
void JoinedRows::maskText()
{
    qsizetype start = 0;
    // Skips identityColumn() separators. With ',' and the identity at index 2, the text "a,b,X9,c"
    // gives start 4 and end 6, so only "X9" is replaced.
    for (qsizetype i = 0; i < identityColumn(); ++i)
        start = text_.indexOf(separator_, start) + 1;
    qsizetype end = text_.indexOf(separator_, start);
    // The identity as the last column has no separator after it.
    if (end < 0)
        end = text_.size();
    text_.replace(start, end - start, Privacy::MaskedId(QStringView(text_).sliced(start, end - start).toString()));
}

qint64 JoinedRows::id() const
{
    return rows_.value(0).toLongLong();
}

bool JoinedRows::splits() const
{
    // Names().size() values need one separator fewer: eleven values need ten, and a value holding
    // the separator makes eleven.
    return text_.count(separator_) == Names().size() - 1;
}

QStringList JoinedRows::values()
{
    values_.bindValue(0, rows_.value(0));
    if (!values_.exec())
        throw DatabaseError(Connection::EngineText(values_.lastError()));
    // No row means the record was deleted between the first query and this one.
    if (!values_.next())
        throw Vanished{id()};
    QStringList values;
    const int count = static_cast<int>(Names().size());
    for (int i = 0; i < count; ++i)
        values.append(values_.value(i).toString());
    // Finishes the result so the prepared query can be bound and run again for the next row.
    values_.finish();
    if (!whole_)
        values[identityColumn()] = Privacy::MaskedId(values[identityColumn()]);
    return values;
}

void RecordExport(const QString& format, qint64 records, const QString& target, bool whole)
{
    Audit::Record(Audit::Kind::Exported, 0, {},
                  {{QStringLiteral("what"), format},
                   {QStringLiteral("records"), records},
                   {QStringLiteral("file"), target},
                   {QStringLiteral("full"), whole}});
}
