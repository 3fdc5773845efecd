#include "operations/ServerStore.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "dataset/IdentitySnapshot.h"
#include "dataset/PqDriver.h"
#include "operations/RegisterLock.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"
#include "schema/Permits.h"
#include "schema/Schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <sys/stat.h>

namespace ServerStore {

namespace {

const QStringList kTables = {Schema::AccountTable,  Schema::RecordTable,  Schema::PhotoTable,
                             Schema::SettingsTable, Permits::PermitTable, Permits::KeyTable};

// Rows per statement. Each statement is a round trip, and the server parses it whole: a few hundred rows each
// take most of the round trips away, and a statement stays far below the server's 65,535 bound values.
constexpr int kBatchRows = 500;
// A statement of photos ends sooner: their values travel as text, twice their size, and a statement of 8 MB took
// twice as long a byte as one of 256 KB on the local socket.
constexpr qint64 kBatchBytes = 256 << 10;

// Copies every row of `table` from the files to the server, many rows to a statement.
qint64 copyTable(const Connection& from, const Connection& to, const QString& table, const QStringList& columns)
{
    QStringList quotedFrom, quotedTo, marks;
    for (const QString& column : columns) {
        quotedFrom << from.GetEngine().Quote(column);
        quotedTo << to.GetEngine().Quote(column);
        marks << QStringLiteral("?");
    }
    const QString row = QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    const auto statement = [&](int rows) {
        return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
            .arg(to.GetEngine().Quote(table), quotedTo.join(QStringLiteral(", ")),
                 QStringList(rows, row).join(QStringLiteral(", ")));
    };
    QSqlQuery read = from.Exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                                   .arg(quotedFrom.join(QStringLiteral(", ")), from.GetEngine().Quote(table),
                                        from.GetEngine().InsertionOrder()));
    const int width = static_cast<int>(columns.size());
    QSqlQuery full(to.Database()); // prepared once, for every batch of kBatchRows
    bool fullPrepared = false;
    QVariantList values;
    values.reserve(kBatchRows * width);
    int rows = 0;
    qint64 bytes = 0;
    const auto flush = [&] {
        if (rows == 0)
            return;
        QSqlQuery partial(to.Database());
        QSqlQuery& write = rows == kBatchRows ? full : partial;
        if ((&write == &partial || !fullPrepared) && !write.prepare(statement(rows)))
            throw DatabaseError(Connection::EngineText(write.lastError()));
        fullPrepared = fullPrepared || &write == &full;
        for (int i = 0; i < static_cast<int>(values.size()); ++i)
            write.bindValue(i, values[i]);
        if (!write.exec())
            throw DatabaseError(Connection::EngineText(write.lastError()));
        values.clear();
        rows = 0;
        bytes = 0;
    };
    qint64 count = 0;
    while (read.next()) {
        for (int i = 0; i < width; ++i) {
            QVariant value = read.value(i);
            if (value.typeId() == QMetaType::QByteArray)
                bytes += value.toByteArray().size();
            values.append(std::move(value));
        }
        ++rows;
        ++count;
        if (rows == kBatchRows || bytes >= kBatchBytes)
            flush();
    }
    if (read.lastError().isValid())
        throw DatabaseError(Connection::EngineText(read.lastError()));
    flush();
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
    if (!count.next())
        throw DatabaseError(Connection::EngineText(count.lastError()));
    return IdentitySnapshot::CheckCount(table, count.value(0));
}

// The file's trail appended to the server's new, empty one: each entry as it was but for its number and links,
// which the server's chain gives. Written by this push's own role, which made the table in this transaction: no
// desk may date an entry, so the server's function takes no time. Returns the count, and the file's last entry.
qint64 carryTrail(const Connection& from, const Connection& to, Audit::Entry& last)
{
    QSqlQuery read = from.Exec(QStringLiteral("SELECT Seq, At, Account, Role, Desk, Kind, RecordId, Plate, Detail, "
                                              "Hash FROM %1 ORDER BY Seq")
                                   .arg(Audit::Table));
    const QString row = QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    QVariantList values;
    int rows = 0;
    const auto flush = [&] {
        if (rows == 0)
            return;
        QSqlQuery write(to.Database());
        if (!write.prepare(QStringLiteral("INSERT INTO %1 VALUES %2")
                               .arg(Audit::Table, QStringList(rows, row).join(QStringLiteral(", ")))))
            throw DatabaseError(Connection::EngineText(write.lastError()));
        for (int i = 0; i < static_cast<int>(values.size()); ++i)
            write.bindValue(i, values[i]);
        if (!write.exec())
            throw DatabaseError(Connection::EngineText(write.lastError()));
        values.clear();
        rows = 0;
    };
    const auto text = [](const QString& value) {
        return value.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(value);
    };
    qint64 count = 0;
    QString prev;
    while (read.next()) {
        last.seq = read.value(0).toLongLong();
        last.hash = read.value(9).toString();
        Audit::Entry e;
        e.seq = ++count;
        e.at = read.value(1).toString();
        e.account = read.value(2).toString();
        e.role = read.value(3).toString();
        e.desk = read.value(4).toString();
        e.kind = read.value(5).toString();
        e.record = read.value(6).toLongLong();
        e.plate = read.value(7).toString();
        e.detail = read.value(8).toString();
        e.detailHash = Audit::HashOf(e.detail.toUtf8());
        e.prev = prev;
        e.hash = Audit::HashOf(Audit::HashedText(e));
        prev = e.hash;
        values << qlonglong(e.seq) << e.at << text(e.account) << text(e.role) << text(e.desk) << e.kind
               << (e.record ? QVariant(qlonglong(e.record)) : QVariant(QMetaType(QMetaType::LongLong))) << text(e.plate)
               << text(e.detail) << e.detailHash << QVariant(e.prev.isNull() ? QStringLiteral("") : e.prev) << e.hash
               << Permits::PlateKey(e.plate);
        if (++rows == kBatchRows)
            flush();
    }
    if (read.lastError().isValid())
        throw DatabaseError(Connection::EngineText(read.lastError()));
    flush();
    return count;
}

} // namespace

QStringList KelvoTables(const Connection& server)
{
    // Not HasTable: the information schema lists only the tables that the role has some right to.
    QStringList found;
    for (const QString& table : kTables) {
        QSqlQuery exists = server.Exec(QStringLiteral("SELECT to_regclass(?) IS NOT NULL"), {table.toLower()});
        if (exists.next() && exists.value(0).toBool())
            found << table;
    }
    return found;
}

QString Unreadable(const Connection& server, const QString& table)
{
    QSqlQuery probe(server.Database());
    if (probe.exec(QStringLiteral("SELECT 1 FROM %1 LIMIT 0").arg(server.GetEngine().Quote(table))))
        return {};
    // A table that is not there is no refusal.
    if (probe.lastError().nativeErrorCode() == QLatin1String("42P01"))
        return {};
    return Connection::EngineText(probe.lastError());
}

QString ForeignEncoding(const Connection& server)
{
    const auto* driver = dynamic_cast<const PqDriver*>(server.Database().driver());
    const QString encoding = driver ? driver->ServerEncoding() : QString();
    return encoding.isEmpty() || encoding.compare(QLatin1String("UTF8"), Qt::CaseInsensitive) == 0 ? QString()
                                                                                                   : encoding;
}

Pushed Push(const Connection& accounts, Connection& records, Connection& server, const Operation::Progress& progress)
{
    // A trail that does not verify goes nowhere: the server's chain would vouch for what was changed.
    const bool trail = Audit::HasTable(records);
    if (trail) {
        if (const std::optional<Audit::Finding> finding = Audit::Verify(records))
            throw Error(Kind::TrailBroken, {Audit::FindingText(*finding)});
    }
    Pushed pushed;
    constexpr int steps = 4;
    server.Transaction();
    try {
        // Checked under the lock: of two desks pushing at once, the second finds the first's tables.
        Operation::LockRegister(server);
        QStringList existing = KelvoTables(server);
        QSqlQuery audit = server.Exec(QStringLiteral("SELECT to_regclass(?) IS NOT NULL"), {Audit::Table.toLower()});
        if (audit.next() && audit.value(0).toBool())
            existing << Audit::Table;
        audit.finish();
        if (!existing.isEmpty())
            throw Error(Kind::HasTables, existing);
        for (const QString& statement : Schema::AccountStatements(Engine::Kind::PostgreSQL) +
                                            Schema::RecordStatements(Engine::Kind::PostgreSQL) +
                                            Permits::Statements(Engine::Kind::PostgreSQL))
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
        // The permits' life and the plates' keys, where the file has them (a register made before them has none:
        // every permit valid with no date); keys missing or stale are made on the server.
        const Engine& fileEngine = records.GetEngine();
        for (const QString& table : {Permits::PermitTable, Permits::KeyTable}) {
            if (fileEngine.HasTable(records, table))
                copyTable(records, server, table, columnsOf(records, table));
        }
        Permits::RefreshKeys(server);
        // New records continue after the copied ones.
        server.Exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'id'), "
                                   "GREATEST(COALESCE(MAX(Id), 0), 1), MAX(Id) IS NOT NULL) FROM %2")
                        .arg(Schema::RecordTable.toLower(), Schema::RecordTable));
        // The trail last, its triggers after the rows: what the rows went through is the file's to tell.
        Audit::CreateMissing(server);
        Audit::Entry last;
        if (trail)
            pushed.entries = carryTrail(records, server, last);
        Audit::Append(server, Audit::Kind::Migrated, 0, {},
                      QJsonObject{{QStringLiteral("pushed"), records.DatabaseFile()},
                                  {QStringLiteral("records"), pushed.records},
                                  {QStringLiteral("accounts"), pushed.accounts},
                                  {QStringLiteral("carried"), pushed.entries},
                                  {QStringLiteral("fileSeq"), qint64(last.seq)},
                                  {QStringLiteral("fileHash"), last.hash}});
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
