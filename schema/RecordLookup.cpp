#include "schema/RecordLookup.h"

#include "dataset/Connection.h"
#include "schema/Schema.h"

#include <QSqlQuery>

namespace RecordLookup {

namespace {

const char* const IndexNames[] = {"KelvoPlateKey", "KelvoPermitKey", "KelvoStudentKey"};

const QString& keyField(int i)
{
    static const QString fields[] = {Schema::PlateField, Schema::PermitField, Schema::StudentField};
    return fields[i];
}

// The same expression in the indexes and in the lookup, so that both engines use the indexes; the typed value
// goes through it too, so that both sides fold letters alike.
QString keyOf(const QString& operand)
{
    return QStringLiteral("upper(replace(replace(%1, ' ', ''), '-', ''))").arg(operand);
}

// How a row was found; the order of the answer's parts.
enum Part { ByPlate, ByPermit, ByOldPermit, ByStudent };

struct Row
{
    GateRecord record;
    int part = ByPlate;
};

QString quoted(const QString& alias, const QString& field)
{
    return Schema::Column(alias, field);
}

// The record, its photo and the row of the permit it is found by, in one statement for every way of finding it:
// one round trip to a server for the whole answer. The photo travels with the record, as the guard sees both.
QString lookupSql(bool server, const Tables& tables)
{
    const QString plate = quoted(QStringLiteral("k"), Schema::PlateField);
    const QString number = quoted(QStringLiteral("k"), Schema::PermitField);
    const QString permitColumns =
        tables.permits ? Permits::Columns(QStringLiteral("p")) : QStringLiteral("NULL, NULL, NULL, NULL, NULL, NULL");
    const QString k = QStringLiteral("k");
    const QString records = Schema::RecordTableAs(k);
    const QString columns =
        QStringLiteral("SELECT k.Id AS id, %1, %2, %3, %4 AS part ")
            .arg(Schema::RecordTextColumns(k), quoted(QStringLiteral("ph"), Schema::PhotoField), permitColumns);
    const QString photo = Schema::PhotoJoin(QStringLiteral("ph"), k);
    // The permit's row, when it has one: by its number exactly, as Permits::OfRecord reads it.
    const QString current =
        photo + (tables.permits ? QStringLiteral(" LEFT JOIN %1 p ON p.%2 = %3")
                                      .arg(Permits::PermitTable, Schema::Quoted(Schema::PermitField), number)
                                : QString());
    QStringList parts;
    if (tables.keys) {
        // A key made from another plate than the record's now never matches: the record is found by its plate
        // once RefreshKeys has seen the change.
        parts << columns.arg(ByPlate) +
                     QStringLiteral("FROM %1 x JOIN %2 ON k.Id = x.Id AND %3 %4 x.%5")
                         .arg(Permits::KeyTable, records, plate,
                              server ? QStringLiteral("IS NOT DISTINCT FROM") : QStringLiteral("IS"),
                              Schema::Quoted(Schema::PlateField)) +
                     current + QStringLiteral(" WHERE x.%1 = ?").arg(Permits::KeyColumn);
    } else {
        parts << columns.arg(ByPlate) + QStringLiteral("FROM ") + records + current +
                     QStringLiteral(" WHERE %1 = ?").arg(keyOf(plate));
    }
    parts << columns.arg(ByPermit) + QStringLiteral("FROM ") + records + current +
                 QStringLiteral(" WHERE %1 = %2").arg(keyOf(number), keyOf(QStringLiteral("?")));
    if (tables.permits) {
        // A number that is no longer its record's: replaced or revoked, its record perhaps gone.
        const QString old = quoted(QStringLiteral("p"), Schema::PermitField);
        parts << columns.arg(ByOldPermit) +
                     QStringLiteral("FROM %1 p LEFT JOIN %2 ON k.Id = p.%3")
                         .arg(Permits::PermitTable, records, Permits::RecordColumn) +
                     photo +
                     QStringLiteral(" WHERE %1 = %2 AND (k.Id IS NULL OR coalesce(%3, '') <> %1)")
                         .arg(keyOf(old), keyOf(QStringLiteral("?")), keyOf(number));
    }
    parts << columns.arg(ByStudent) + QStringLiteral("FROM ") + records + current +
                 QStringLiteral(" WHERE %1 = %2")
                     .arg(keyOf(quoted(QStringLiteral("k"), Schema::StudentField)), keyOf(QStringLiteral("?")));
    // One more than the list shows, to know that there are more.
    return parts.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(" ORDER BY part, id LIMIT %1").arg(Limit + 1);
}

std::vector<Row> lookUp(Connection& connection, const Tables& tables, const QString& text)
{
    const bool server = connection.GetEngine().Which() == Engine::Kind::PostgreSQL;
    // Built for each of the four kinds of register; each prepared once on the connection.
    const QString sql = lookupSql(server, tables);
    std::vector<QVariant> values{Permits::PlateKey(text), text};
    if (tables.permits)
        values.emplace_back(text);
    values.emplace_back(text);
    QSqlQuery& query = connection.ExecPrepared(sql, values);
    std::vector<Row> rows;
    while (query.next()) {
        Row row;
        GateRecord& r = row.record;
        constexpr int photoAt = 1 + Schema::RecordTextColumnCount, permitAt = photoAt + 1;
        r.id = query.value(0).toLongLong();
        Schema::ReadRecordText(query, 1, r);
        r.photo = query.value(photoAt).toByteArray();
        Permits::Permit& permit = r.licence;
        if (query.value(permitAt).isNull()) {
            permit.number = r.permit;
            permit.record = r.id;
        } else {
            permit = Permits::PermitAt(query, permitAt);
        }
        row.part = query.value(permitAt + 6).toInt(); // after the six of Permits::Columns
        if (row.part == ByOldPermit)
            r.permit = permit.number;
        rows.push_back(std::move(row));
    }
    query.finish();
    return rows;
}

} // namespace

QString Key(const QString& text)
{
    QString key = text;
    key.remove(QLatin1Char(' ')).remove(QLatin1Char('-'));
    return key.toUpper();
}

Tables Probe(Connection& connection)
{
    const bool server = connection.GetEngine().Which() == Engine::Kind::PostgreSQL;
    // A server lists only the tables this role may read.
    const QString sql = server ? QStringLiteral("SELECT table_name FROM information_schema.tables WHERE "
                                                "table_schema = current_schema() AND table_name IN (?, ?)")
                               : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                                "name IN (?, ?) COLLATE NOCASE");
    QSqlQuery query = connection.Exec(sql, {server ? Permits::KeyTable.toLower() : Permits::KeyTable,
                                            server ? Permits::PermitTable.toLower() : Permits::PermitTable});
    Tables tables;
    while (query.next()) {
        const QString name = query.value(0).toString();
        tables.keys |= name.compare(Permits::KeyTable, Qt::CaseInsensitive) == 0;
        tables.permits |= name.compare(Permits::PermitTable, Qt::CaseInsensitive) == 0;
    }
    return tables;
}

Answer Find(Connection& connection, const Tables& tables, const QString& text)
{
    Answer answer;
    if (Key(text).isEmpty() || Permits::PlateKey(text).isEmpty())
        return answer; // an empty key would match every empty plate or number
    std::vector<Row> rows = lookUp(connection, tables, text);
    // Plates come first: when any matched, the other parts are left out.
    const bool plates = !rows.empty() && rows.front().part == ByPlate;
    for (Row& row : rows) {
        if (plates && row.part != ByPlate)
            break;
        answer.records.push_back(std::move(row.record));
    }
    answer.more = rows.size() > size_t(Limit) && answer.records.size() > size_t(Limit);
    if (answer.more)
        answer.records.resize(Limit);
    return answer;
}

CardAnswer FindCard(Connection& connection, const Tables& tables, const Permits::Card& card)
{
    CardAnswer answer;
    if (Key(card.number).isEmpty())
        return answer;
    const QString plate = Permits::PlateKey(card.plate);
    for (Row& row : lookUp(connection, tables, card.number)) {
        if (row.part != ByPermit && row.part != ByOldPermit)
            continue;
        answer.known = true;
        if (row.record.id == 0 || Permits::PlateKey(row.record.plate) == plate)
            answer.records.push_back(std::move(row.record));
    }
    return answer;
}

QStringList IndexStatements(bool ifMissing)
{
    QStringList statements;
    for (int i = 0; i < 3; ++i)
        statements << QStringLiteral("CREATE INDEX %1%2 ON %3 ((%4))")
                          .arg(ifMissing ? QStringLiteral("IF NOT EXISTS ") : QString(), QLatin1String(IndexNames[i]),
                               Schema::RecordTable, keyOf(Schema::Quoted(keyField(i))));
    return statements;
}

bool HasIndexes(Connection& connection)
{
    // PostgreSQL keeps the unquoted names in lower case.
    const bool server = connection.GetEngine().Which() == Engine::Kind::PostgreSQL;
    const QString sql = server ? QStringLiteral("SELECT count(*) FROM pg_indexes WHERE tablename = ? AND "
                                                "indexname IN (?, ?, ?)")
                               : QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                                                "tbl_name = ? AND name IN (?, ?, ?)");
    std::vector<QVariant> names{server ? Schema::RecordTable.toLower() : Schema::RecordTable};
    for (const char* name : IndexNames)
        names.push_back(server ? QString::fromLatin1(name).toLower() : QString::fromLatin1(name));
    QSqlQuery query = connection.Exec(sql, names);
    return query.next() && query.value(0).toInt() == 3;
}

void CreateMissingIndexes(Connection& connection)
{
    // Asked first: CREATE INDEX IF NOT EXISTS would still lock the table on a server, and need its owner.
    if (HasIndexes(connection))
        return;
    for (const QString& statement : IndexStatements(true))
        connection.Exec(statement);
}

} // namespace RecordLookup
