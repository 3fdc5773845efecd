#include "dataset/Engine.h"

#include "dataset/AccessSignature.h"
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "dataset/PqDriver.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>
#include <QUrl>

namespace {

void run(QSqlDatabase& db, const QString& sql, const std::vector<QVariant>& values = {})
{
    QSqlQuery query(db);
    if (!query.prepare(sql))
        throw DatabaseError(Connection::EngineText(query.lastError()));
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw DatabaseError(Connection::EngineText(query.lastError()));
}

// Opens db, or closes it again and throws when one of the statements that follow the opening fails.
void openThen(QSqlDatabase& db, const std::vector<std::pair<QString, std::vector<QVariant>>>& statements)
{
    if (!db.open())
        throw DatabaseError(Connection::EngineText(db.lastError()));
    try {
        for (const auto& [sql, values] : statements)
            run(db, sql, values);
    } catch (...) {
        db.close();
        throw;
    }
}

// The figures of a table's identities, and what `identities` lists (of the table %1) only where they have gaps:
// both engines run a subquery in CASE only when it is reached. hi - (n - 1) stays within 64 bits for any table,
// where hi - lo + 1 does not (PostgreSQL refuses it, SQLite turns it into a float).
// SQLite takes each figure in a statement of its own (the ends from the index, the count by its fast path, none
// of which holds for the three in one aggregate); PostgreSQL reads the table for the count anyway and takes the ends
// in the same pass, where subqueries would be copied into each place that names them and run twice.
QString denseOr(const QString& identities, const QString& table, bool oneAggregate)
{
    const QString figures = oneAggregate ? QStringLiteral("SELECT min(Id) AS lo, max(Id) AS hi, count(*) AS n FROM %1")
                                         : QStringLiteral("SELECT (SELECT min(Id) FROM %1) AS lo, (SELECT max(Id) FROM "
                                                          "%1) AS hi, (SELECT count(*) FROM %1) AS n");
    return QStringLiteral("SELECT lo, hi, n, CASE WHEN lo = hi - (n - 1) THEN NULL ELSE (%1) END FROM (%2) figures")
        .arg(identities.arg(table), figures.arg(table));
}

QString doubleQuoted(const QString& identifier)
{
    QString inner = identifier;
    return QLatin1Char('"') + inner.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

class SQLiteEngine final : public Engine
{
public:
    Kind Which() const override { return Kind::SQLite; }

    QString DriverName() const override { return QStringLiteral("QSQLITE"); }

    void Open(QSqlDatabase& db, const QString& path, int busyTimeoutMs) const override
    {
        if (!QFileInfo(path).isFile())
            throw DatabaseError(QStringLiteral("Could not find file '%1'.").arg(path));
        // The earlier program's files keep their names; SQLite would only say "file is not a database".
        if (AccessSignature::IsAccessFile(path))
            throw DatabaseError(
                QStringLiteral("'%1' is an Access file of the earlier program, which Kelvo cannot open: "
                               "bring it over with kelvo-admin migrate")
                    .arg(path));
        // mode=rw: the engine itself refuses to create the file if it vanished since the check above.
        db.setDatabaseName(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=rw"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
        // Reading the schema proves the file is a database before anything relies on it. A write that fires the
        // trail's triggers keeps a statement journal; in memory, an import does not write it to a temporary file
        // row by row (5,000 rows: some 300,000 writes).
        openThen(db, {{QStringLiteral("SELECT count(*) FROM sqlite_master"), {}},
                      {QStringLiteral("PRAGMA foreign_keys = ON"), {}},
                      {QStringLiteral("PRAGMA temp_store = MEMORY"), {}}});
    }

    QString Quote(const QString& identifier) const override { return doubleQuoted(identifier); }

    Columns ColumnKinds(const Connection& connection, const std::vector<QString>& tables) const override
    {
        Columns columns;
        for (const QString& table : tables) {
            std::map<QString, QString>& kinds = columns[table];
            QSqlQuery info = connection.Exec(QStringLiteral("PRAGMA table_info(%1)").arg(Quote(table)));
            while (info.next())
                kinds[info.value(1).toString().toCaseFolded()] = kindName(info.value(2).toString());
        }
        return columns;
    }

    bool HasTable(const Connection& connection, const QString& table) const override
    {
        QSqlQuery found = connection.Exec(
            QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"), {table});
        return found.next();
    }

    QString SnapshotSql(const QString& table) const override
    {
        // Without ORDER BY the engine reads the identities from its smallest index, far less than the table.
        return denseOr(QStringLiteral("SELECT group_concat(Id) FROM %1"), Quote(table), false);
    }

    QString ReturningId() const override { return {}; }
    std::int64_t InsertedId(QSqlQuery& insert) const override { return insert.lastInsertId().toLongLong(); }
    QString InsertionOrder() const override { return QStringLiteral("rowid"); }

    QString NullSafeEquals() const override { return QStringLiteral("IS"); }
    int JumpRows(int) const override { return 1; }
    bool StreamsRows() const override { return true; }

    bool ConnectionLost(const QSqlDatabase&, const QSqlError&) const override { return false; }
    QString KnownAway(const QSqlDatabase&) const override { return {}; }
    // SQLite's "database is locked" stays the engine's: one desk, another program of its own holds the file.
    bool LockWaitedOut(const QSqlError&) const override { return false; }
    QString BlobDigest(const QString& column) const override { return column; }
    QVariant DigestOf(const QVariant& blob) const override { return blob; }
    QString WriteIdentitySql() const override { return {}; }
    Outcome WriteOutcome(const Connection&, const QVariant&) const override { return Outcome::NotCommitted; }

private:
    // The kind's name from a column's declared type, by SQLite's affinity rules.
    static QString kindName(const QString& declaredType)
    {
        const QString type = declaredType.toUpper();
        if (type.contains(QLatin1String("INT")))
            return QStringLiteral("Integer");
        if (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("CLOB")) ||
            type.contains(QLatin1String("TEXT")))
            return QStringLiteral("WideString");
        if (type.isEmpty() || type.contains(QLatin1String("BLOB")))
            return QStringLiteral("Blob");
        if (type.contains(QLatin1String("REAL")) || type.contains(QLatin1String("FLOA")) ||
            type.contains(QLatin1String("DOUB")))
            return QStringLiteral("Float");
        return QStringLiteral("BCD");
    }
};

class PostgreSQLEngine final : public Engine
{
public:
    Kind Which() const override { return Kind::PostgreSQL; }

    QString DriverName() const override
    {
        PqDriver::Register();
        return PqDriver::Name;
    }

    void Open(QSqlDatabase& db, const QString& conninfo, int busyTimeoutMs) const override
    {
        // A string libpq cannot read is no server away. The string's own server options are kept.
        QString serverOptions;
        for (const auto& [key, value] : ParseConnInfo(conninfo)) {
            if (key == QLatin1String("options"))
                serverOptions = value + QLatin1Char(' ');
        }
        db.setDatabaseName(conninfo);
        // A row another desk holds is waited for as long as a locked file would be.
        db.setConnectOptions(serverOptions + QStringLiteral("-c lock_timeout=%1").arg(busyTimeoutMs));
        if (!db.open())
            throw DatabaseError::NotReached(Connection::EngineText(db.lastError())); // the windows try again later
    }

    // The schema's names are created unquoted, so the server keeps their ASCII letters in lower case.
    QString Quote(const QString& identifier) const override { return doubleQuoted(identifier.toLower()); }

    Columns ColumnKinds(const Connection& connection, const std::vector<QString>& tables) const override
    {
        // The catalogue itself: information_schema's views cost milliseconds on every open. All tables in one
        // statement: each is a round trip.
        Columns columns;
        QStringList names;
        std::vector<QVariant> quoted;
        for (const QString& table : tables) {
            columns[table];
            names << QStringLiteral("to_regclass(?)");
            quoted.emplace_back(Quote(table));
        }
        if (tables.empty())
            return columns;
        QSqlQuery info = connection.Exec(QStringLiteral("SELECT c.relname, a.attname, t.typname FROM pg_attribute a "
                                                        "JOIN pg_class c ON c.oid = a.attrelid "
                                                        "JOIN pg_type t ON t.oid = a.atttypid "
                                                        "WHERE a.attrelid IN (%1) AND a.attnum > 0 "
                                                        "AND NOT a.attisdropped")
                                             .arg(names.join(QStringLiteral(", "))),
                                         quoted);
        std::map<QString, QString> byName; // the server's name of a table (as Quote() spells it) -> as asked
        for (const QString& table : tables)
            byName[table.toLower()] = table;
        while (info.next()) {
            const auto table = byName.find(info.value(0).toString());
            if (table != byName.end())
                columns[table->second][info.value(1).toString().toCaseFolded()] = kindName(info.value(2).toString());
        }
        return columns;
    }

    bool HasTable(const Connection& connection, const QString& table) const override
    {
        QSqlQuery found = connection.Exec(QStringLiteral("SELECT 1 FROM information_schema.tables "
                                                         "WHERE table_schema = current_schema() AND table_name = ?"),
                                          {table.toLower()});
        return found.next();
    }

    QString SnapshotSql(const QString& table) const override
    {
        // Runs of consecutive identities: a register with a few gaps sends a few runs, not a number a row. The
        // run's key never leaves 64 bits: it lies between the lowest identity and the row's own.
        return denseOr(QStringLiteral("SELECT string_agg(CASE WHEN n = 1 THEN lo::text ELSE lo || ':' || hi END, ',' "
                                      "ORDER BY lo) FROM (SELECT min(Id) AS lo, max(Id) AS hi, count(*) AS n FROM "
                                      "(SELECT Id, Id - (row_number() OVER (ORDER BY Id) - 1) AS run FROM %1) ids "
                                      "GROUP BY run) runs"),
                       Quote(table), true);
    }

    // The driver's last insert identity is an OID, which tables no longer have.
    QString ReturningId() const override { return QStringLiteral(" RETURNING Id"); }
    std::int64_t InsertedId(QSqlQuery& insert) const override
    {
        if (!insert.next())
            throw DatabaseError(Connection::EngineText(insert.lastError()));
        const std::int64_t id = insert.value(0).toLongLong();
        insert.finish();
        return id;
    }
    // The physical order, which is the order of insertion until rows are changed.
    QString InsertionOrder() const override { return QStringLiteral("ctid"); }

    QString NullSafeEquals() const override { return QStringLiteral("IS NOT DISTINCT FROM"); }
    int JumpRows(int chunkSize) const override { return chunkSize; }
    bool StreamsRows() const override { return false; }

    bool ConnectionLost(const QSqlDatabase& db, const QSqlError& error) const override;
    QString KnownAway(const QSqlDatabase& db) const override
    {
        const auto* driver = dynamic_cast<const PqDriver*>(db.driver());
        return driver ? driver->Unanswered() : QString();
    }

    // lock_not_available: the lock timeout ran out.
    bool LockWaitedOut(const QSqlError& error) const override
    {
        return error.nativeErrorCode() == QLatin1String("55P03");
    }
    QString BlobDigest(const QString& column) const override { return QStringLiteral("sha256(%1)").arg(column); }
    QVariant DigestOf(const QVariant& blob) const override
    {
        if (blob.isNull())
            return QVariant(QMetaType::fromType<QByteArray>());
        return QCryptographicHash::hash(blob.toByteArray(), QCryptographicHash::Sha256);
    }
    std::vector<Ran> RunTogether(const Connection& connection, const Statements& statements) const override;

    // The transaction's own number: the server keeps whether it committed, also across a restart.
    QString WriteIdentitySql() const override { return QStringLiteral("SELECT txid_current()"); }
    Outcome WriteOutcome(const Connection& connection, const QVariant& identity) const override;

private:
    static QString kindName(const QString& type)
    {
        if (type == QLatin1String("text") || type == QLatin1String("varchar") || type == QLatin1String("bpchar"))
            return QStringLiteral("WideString");
        if (type == QLatin1String("bytea"))
            return QStringLiteral("Blob");
        if (type == QLatin1String("int2") || type == QLatin1String("int4") || type == QLatin1String("int8"))
            return QStringLiteral("Integer");
        if (type == QLatin1String("float4") || type == QLatin1String("float8"))
            return QStringLiteral("Float");
        if (type == QLatin1String("bool"))
            return QStringLiteral("Boolean");
        if (type == QLatin1String("date") || type.startsWith(QLatin1String("time")))
            return QStringLiteral("DateTime");
        return QStringLiteral("BCD");
    }
};

} // namespace

const Engine& Engine::Of(Kind kind)
{
    static const SQLiteEngine sqlite;
    static const PostgreSQLEngine postgresql;
    return kind == Kind::SQLite ? static_cast<const Engine&>(sqlite) : postgresql;
}

std::int64_t Engine::Insert(const Connection& connection, const QString& insertSql,
                            const std::vector<QVariant>& values) const
{
    QSqlQuery& insert = connection.ExecPrepared(insertSql + ReturningId(), values);
    const std::int64_t id = InsertedId(insert);
    insert.finish();
    return id;
}

// Both engines speak this form (SQLite since 3.24).
QString Engine::UpsertSql(const QString& table, const QString& key, const QString& column) const
{
    return QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?) ON CONFLICT (%2) DO UPDATE SET %3 = excluded.%3")
        .arg(Quote(table), Quote(key), Quote(column));
}

std::vector<Engine::Ran> Engine::RunTogether(const Connection& connection, const Statements& statements) const
{
    std::vector<Ran> ran;
    for (const auto& [sql, values] : statements) {
        QSqlQuery& query = connection.ExecPrepared(sql, values);
        Ran each;
        each.affected = query.numRowsAffected();
        if (query.isSelect() && query.next())
            each.first = query.value(0);
        else if (!query.isSelect())
            each.first = query.lastInsertId();
        query.finish();
        ran.push_back(each);
    }
    return ran;
}

std::vector<Engine::Ran> PostgreSQLEngine::RunTogether(const Connection& connection, const Statements& statements) const
{
    const auto* driver = dynamic_cast<const PqDriver*>(connection.Database().driver());
    if (!driver)
        return Engine::RunTogether(connection, statements);
    std::vector<std::pair<QString, QVariantList>> sent;
    for (const auto& [sql, values] : statements)
        sent.emplace_back(sql, QVariantList(values.begin(), values.end()));
    std::vector<PqDriver::Ran> answers;
    QSqlError error;
    if (!driver->RunTogether(sent, answers, error))
        throw connection.ErrorOf(error);
    std::vector<Ran> ran;
    for (const PqDriver::Ran& answer : answers)
        ran.push_back({answer.affected, answer.first});
    return ran;
}

bool PostgreSQLEngine::ConnectionLost(const QSqlDatabase& db, const QSqlError& error) const
{
    // Class 08 is the connection's; 57P01 to 57P03: the server shuts down, or is starting up.
    const QString state = error.nativeErrorCode();
    if (state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01") || state == QLatin1String("57P02") ||
        state == QLatin1String("57P03"))
        return true;
    // libpq's own texts, for a connection that broke before the server could say why.
    const QString text = error.databaseText() + QLatin1Char(' ') + error.driverText();
    for (const char* known : {"server closed the connection unexpectedly", "no connection to the server",
                              "terminating connection due to administrator command", "could not receive data",
                              "could not send data", "connection not open"}) {
        if (text.contains(QLatin1String(known), Qt::CaseInsensitive))
            return true;
    }
    const auto* driver = dynamic_cast<const PqDriver*>(db.driver());
    return driver && driver->Broken();
}

Engine::Outcome PostgreSQLEngine::WriteOutcome(const Connection& connection, const QVariant& identity) const
{
    if (identity.isNull())
        return Outcome::NotCommitted;
    // The broken connection's server process may still be ending its transaction: it is decided within moments,
    // and waited for no longer than a silent link would be.
    QElapsedTimer waited;
    waited.start();
    while (!waited.hasExpired(PqDriver::SilenceSeconds * 1000)) {
        QSqlQuery status = connection.Exec(QStringLiteral("SELECT txid_status(?)"), {identity});
        const QString outcome = status.next() ? status.value(0).toString() : QString();
        if (outcome == QLatin1String("committed"))
            return Outcome::Committed;
        if (outcome != QLatin1String("in progress"))
            return Outcome::NotCommitted; // aborted, or a number the server never used
        QThread::msleep(50);
    }
    return Outcome::Unknown;
}

std::vector<std::pair<QString, QString>> Engine::ParseConnInfo(const QString& conninfo)
{
    std::vector<std::pair<QString, QString>> set;
    QString error;
    if (!PqModule::Get().ParseConnInfo(conninfo, set, error))
        throw DatabaseError(error);
    return set;
}

const QStringList& Engine::ConnInfoKeywords()
{
    static const QStringList keywords = []() -> QStringList {
        try {
            return PqModule::Get().ConnInfoKeywords();
        } catch (const DatabaseError&) {
            return {};
        }
    }();
    return keywords;
}
