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

} // namespace

QString Key(const QString& text)
{
    QString key = text;
    key.remove(QLatin1Char(' ')).remove(QLatin1Char('-'));
    return key.toUpper();
}

std::vector<GateRecord> Find(Connection& connection, const QString& text)
{
    std::vector<GateRecord> found;
    if (Key(text).isEmpty())
        return found; // an empty key would match every empty permit number
    QStringList terms;
    for (int i = 0; i < 3; ++i)
        terms << keyOf(Schema::Quoted(keyField(i))) + QStringLiteral(" = ") + keyOf(QStringLiteral("?"));
    // The photo in the same statement: one round trip to a server for the whole answer.
    static const QString sql =
        QStringLiteral("SELECT k.Id, k.\"車牌號碼\", k.\"停車證號\", k.\"姓名\", k.\"部別\", k.\"科系\", k.\"班級\", "
                       "k.\"學號\", p.\"相片\" FROM Kelvo k LEFT JOIN KelvoPhoto p ON p.Id = k.Id WHERE ") +
        terms.join(QStringLiteral(" OR ")) + QStringLiteral(" ORDER BY k.Id LIMIT %1").arg(Limit);
    QSqlQuery& query = connection.ExecPrepared(sql, {text, text, text});
    while (query.next()) {
        GateRecord r;
        r.id = query.value(0).toLongLong();
        r.plate = query.value(1).toString();
        r.permit = query.value(2).toString();
        r.name = query.value(3).toString();
        r.division = query.value(4).toString();
        r.department = query.value(5).toString();
        r.klass = query.value(6).toString();
        r.student = query.value(7).toString();
        r.photo = query.value(8).toByteArray();
        found.push_back(std::move(r));
    }
    query.finish();
    return found;
}

QStringList IndexStatements(bool ifMissing)
{
    QStringList statements;
    for (int i = 0; i < 3; ++i)
        statements << QStringLiteral("CREATE INDEX %1%2 ON Kelvo ((%3))")
                          .arg(ifMissing ? QStringLiteral("IF NOT EXISTS ") : QString(), QLatin1String(IndexNames[i]),
                               keyOf(Schema::Quoted(keyField(i))));
    return statements;
}

bool HasIndexes(Connection& connection)
{
    // PostgreSQL keeps the unquoted names in lower case.
    const bool server = connection.GetEngine().Which() == Engine::Kind::PostgreSQL;
    const QString sql = server ? QStringLiteral("SELECT count(*) FROM pg_indexes WHERE tablename = 'kelvo' AND "
                                                "indexname IN (?, ?, ?)")
                               : QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                                                "tbl_name = 'Kelvo' AND name IN (?, ?, ?)");
    std::vector<QVariant> names;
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
