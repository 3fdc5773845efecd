#include "operations/ServerStore.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <sys/stat.h>

namespace ServerStore {

namespace {

const QStringList kTables = {Schema::AccountTable, Schema::RecordTable, Schema::PhotoTable, Schema::SettingsTable};

// Copies every row of `table` from the files to the server with one prepared statement.
qint64 copyTable(const Connection& from, const Connection& to, const QString& table, const QStringList& columns)
{
    QStringList quotedFrom, quotedTo, marks;
    for (const QString& column : columns) {
        quotedFrom << from.GetEngine().Quote(column);
        quotedTo << to.GetEngine().Quote(column);
        marks << QStringLiteral("?");
    }
    QSqlQuery read = from.Exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                                   .arg(quotedFrom.join(QStringLiteral(", ")), from.GetEngine().Quote(table),
                                        from.GetEngine().InsertionOrder()));
    QSqlQuery write(to.Database());
    if (!write.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                           .arg(to.GetEngine().Quote(table), quotedTo.join(QStringLiteral(", ")),
                                marks.join(QStringLiteral(", ")))))
        throw DatabaseError(Connection::EngineText(write.lastError()));
    qint64 count = 0;
    while (read.next()) {
        for (int i = 0; i < static_cast<int>(columns.size()); ++i)
            write.bindValue(i, read.value(i));
        if (!write.exec())
            throw DatabaseError(Connection::EngineText(write.lastError()));
        ++count;
    }
    if (read.lastError().isValid())
        throw DatabaseError(Connection::EngineText(read.lastError()));
    return count;
}

// The file's own columns, so that a register made by an older Kelvo is copied as it is.
QStringList columnsOf(const Connection& connection, const QString& table)
{
    QSqlQuery probe =
        connection.Exec(QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(connection.GetEngine().Quote(table)));
    QStringList columns;
    const QSqlRecord record = probe.record();
    for (int i = 0; i < record.count(); ++i)
        columns << record.fieldName(i);
    return columns;
}

qint64 countOf(const Connection& connection, const QString& table)
{
    QSqlQuery count =
        connection.Exec(QStringLiteral("SELECT count(*) FROM %1").arg(connection.GetEngine().Quote(table)));
    return count.next() ? count.value(0).toLongLong() : 0;
}

} // namespace

QStringList KelvoTables(const Connection& server)
{
    QStringList found;
    for (const QString& table : kTables) {
        if (server.GetEngine().HasTable(server, table))
            found << table;
    }
    return found;
}

Pushed Push(const Connection& accounts, const Connection& records, Connection& server,
            const Operation::Progress& progress)
{
    const QStringList existing = KelvoTables(server);
    if (!existing.isEmpty())
        throw Error(Kind::HasTables, existing);

    Pushed pushed;
    constexpr int steps = 4;
    server.Transaction();
    try {
        for (const QString& statement :
             Schema::AccountStatements(Engine::Kind::PostgreSQL) + Schema::RecordStatements(Engine::Kind::PostgreSQL))
            server.Exec(statement);
        pushed.accounts = copyTable(accounts, server, Schema::AccountTable, Schema::AccountColumns());
        Operation::Report(progress, 1, steps);
        // The register's own columns, Id included: the photos refer to it.
        pushed.records = copyTable(records, server, Schema::RecordTable, columnsOf(records, Schema::RecordTable));
        Operation::Report(progress, 2, steps);
        pushed.photos = copyTable(records, server, Schema::PhotoTable, columnsOf(records, Schema::PhotoTable));
        Operation::Report(progress, 3, steps);
        if (records.GetEngine().HasTable(records, Schema::SettingsTable)) {
            server.Exec(Schema::SettingsStatement());
            QSqlQuery settings =
                records.Exec(QStringLiteral("SELECT \"Key\", \"Value\" FROM %1").arg(Schema::SettingsTable));
            while (settings.next()) {
                server.Exec(
                    QStringLiteral("INSERT INTO %1 (\"Key\", \"Value\") VALUES (?, ?)").arg(Schema::SettingsTable),
                    {settings.value(0), settings.value(1)});
                ++pushed.settings;
            }
        }
        // New records continue after the copied ones.
        server.Exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'id'), "
                                   "GREATEST(COALESCE(MAX(Id), 0), 1), MAX(Id) IS NOT NULL) FROM %2")
                        .arg(Schema::RecordTable.toLower(), Schema::RecordTable));
        Operation::Report(progress, 4, steps);
        server.Commit();
    } catch (...) {
        server.Rollback();
        throw;
    }
    return pushed;
}

void WriteServerFile(const QString& folder, const QString& path, const QString& conninfo)
{
    if (!QFileInfo(folder).isDir())
        DataFolder::MakeFolder(folder, 0700);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(Kind::CannotWrite, {file.fileName(), file.errorString()});
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(conninfo.toUtf8() + '\n');
    if (!file.commit())
        throw Error(Kind::CannotWrite, {file.fileName(), file.errorString()});
    ::chmod(QFile::encodeName(path).constData(), 0600);
}

qint64 CountRecords(const Connection& records)
{
    return countOf(records, Schema::RecordTable);
}

qint64 CountPhotos(const Connection& records)
{
    return countOf(records, Schema::PhotoTable);
}

qint64 CountAccounts(const Connection& accounts)
{
    return countOf(accounts, Schema::AccountTable);
}

} // namespace ServerStore
