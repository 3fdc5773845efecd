// server: puts the register and the accounts on a PostgreSQL server for several desks, and back on the files.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "schema/Store.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/StoreConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <climits>
#include <sys/stat.h>

namespace {

const QStringList kTables = {Schema::AccountTable, Schema::RecordTable, Schema::PhotoTable, Schema::SettingsTable};

std::unique_ptr<Connection> openServer(const QString& conninfo)
{
    auto server = std::make_unique<Connection>(QStringLiteral("kelvo-admin"));
    server->SetServer(conninfo);
    try {
        server->Open();
    } catch (const DatabaseError& e) {
        throw Failure(QStringLiteral("The server does not answer: %1").arg(e.Text()));
    }
    return server;
}

QString serverConnInfo()
{
    if (!Store::OnServer())
        throw Failure(QStringLiteral("No server is set up (%1 is missing); run 'kelvo-admin server connect' first")
                          .arg(DataFolder::ServerFile()));
    try {
        return Store::ServerConnInfo();
    } catch (const DatabaseError& e) {
        throw Failure(e.Text());
    }
}

QStringList kelvoTablesOn(const Connection& server)
{
    QStringList found;
    for (const QString& table : kTables) {
        if (server.GetEngine().HasTable(server, table))
            found << table;
    }
    return found;
}

int connect(const QStringList& args)
{
    CommandLine line(QStringLiteral("server connect"), QStringLiteral("CONNINFO"),
                     QStringLiteral("Check that the PostgreSQL server answers, then write its connection string to "
                                    "%1: Kelvo and kelvo-admin then use that server's register and accounts.\n"
                                    "CONNINFO is a libpq connection string, such as 'host=db.school dbname=kelvo "
                                    "user=clerk', without a password: libpq takes one from ~/.pgpass, PGPASSFILE, "
                                    "or peer or certificate authentication.")
                         .arg(DataFolder::ServerFile()));
    line.AddArgument(QStringLiteral("CONNINFO"), QStringLiteral("the libpq connection string"));
    if (!line.Parse(args, 1, 1))
        return 0;
    const QString conninfo = line.Positional().at(0).simplified();
    std::vector<std::pair<QString, QString>> parts;
    try {
        parts = Engine::ParseConnInfo(conninfo);
    } catch (const DatabaseError& e) {
        line.Fail(QStringLiteral("not a connection string: %1").arg(e.Text()));
    }
    for (const auto& [key, value] : parts) {
        if (key == QLatin1String("password"))
            throw Failure(QStringLiteral("The connection string holds a password; Kelvo.server is never to hold one. "
                                         "Keep it in ~/.pgpass (or PGPASSFILE) instead."));
    }
    const std::unique_ptr<Connection> server = openServer(conninfo);
    const QStringList tables = kelvoTablesOn(*server);

    const QString folder = DataFolder::Path();
    if (!QFileInfo(folder).isDir()) {
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    QSaveFile file(DataFolder::ServerFile());
    if (!file.open(QIODevice::WriteOnly))
        throw Failure(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(conninfo.toUtf8() + '\n');
    if (!file.commit())
        throw Failure(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
    ::chmod(QFile::encodeName(DataFolder::ServerFile()).constData(), 0600);

    Console::Out(QStringLiteral("Wrote %1: Kelvo now uses the server (%2).").arg(DataFolder::ServerFile(), conninfo));
    if (tables.isEmpty())
        Console::Out(QStringLiteral("Its database holds no register yet: 'kelvo-admin server push' copies this "
                                    "desk's accounts and register there."));
    return 0;
}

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

int push(const QStringList& args)
{
    CommandLine line(QStringLiteral("server push"), QString(),
                     QStringLiteral("Create Kelvo's tables on the server of %1 and copy this desk's accounts and "
                                    "register there, photos included, in one transaction. A database that already "
                                    "holds Kelvo's tables is left alone.")
                         .arg(DataFolder::ServerFile()));
    if (!line.Parse(args, 0, 0))
        return 0;
    const QString conninfo = serverConnInfo();
    for (const QString& path : {DataFolder::AccountDatabase(), DataFolder::RecordDatabase()}) {
        if (!QFileInfo(path).isFile())
            throw Failure(QStringLiteral("No %1 to push").arg(path));
    }
    auto openFile = [](const QString& path) {
        auto file = std::make_unique<Connection>(QStringLiteral("kelvo-admin"));
        file->SetDatabaseFile(path);
        try {
            file->Open();
        } catch (const DatabaseError& e) {
            throw Failure(QStringLiteral("%1: %2").arg(path, e.Text()));
        }
        return file;
    };
    const std::unique_ptr<Connection> accounts = openFile(DataFolder::AccountDatabase());
    const std::unique_ptr<Connection> records = openFile(DataFolder::RecordDatabase());
    const std::unique_ptr<Connection> server = openServer(conninfo);
    const QStringList existing = kelvoTablesOn(*server);
    if (!existing.isEmpty())
        throw Failure(QStringLiteral("The server's database already holds Kelvo's tables (%1); nothing was copied")
                          .arg(existing.join(QStringLiteral(", "))));

    const QString where = StoreConnection::Describe(*server);
    qint64 accountCount = 0, recordCount = 0, photoCount = 0, settingCount = 0;
    try {
        server->Transaction();
        try {
            for (const QString& statement : Schema::AccountStatements(Engine::Kind::PostgreSQL) +
                                                Schema::RecordStatements(Engine::Kind::PostgreSQL))
                server->Exec(statement);
            accountCount = copyTable(*accounts, *server, Schema::AccountTable, Schema::AccountColumns());
            // The register's own columns, Id included: the photos refer to it.
            recordCount =
                copyTable(*records, *server, QStringLiteral("Kelvo"), columnsOf(*records, QStringLiteral("Kelvo")));
            photoCount = copyTable(*records, *server, QStringLiteral("KelvoPhoto"),
                                   columnsOf(*records, QStringLiteral("KelvoPhoto")));
            if (records->GetEngine().HasTable(*records, QStringLiteral("Settings"))) {
                server->Exec(Schema::SettingsStatement());
                QSqlQuery settings = records->Exec(QStringLiteral("SELECT \"Key\", \"Value\" FROM Settings"));
                while (settings.next()) {
                    server->Exec(QStringLiteral("INSERT INTO Settings (\"Key\", \"Value\") VALUES (?, ?)"),
                                 {settings.value(0), settings.value(1)});
                    ++settingCount;
                }
            }
            // New records continue after the copied ones.
            server->Exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('kelvo', 'id'), "
                                        "GREATEST(COALESCE(MAX(Id), 0), 1), MAX(Id) IS NOT NULL) FROM Kelvo"));
            server->Commit();
        } catch (...) {
            server->Rollback();
            throw;
        }
    } catch (const DatabaseError& e) {
        throw Failure(QStringLiteral("%1: %2; nothing was copied").arg(where, e.Text()));
    }
    Console::Out(QStringLiteral("Copied %1 accounts and %2 records (%3 with a photo%4) to %5.")
                     .arg(accountCount)
                     .arg(recordCount)
                     .arg(photoCount)
                     .arg(settingCount ? QStringLiteral(", %1 settings").arg(settingCount) : QString())
                     .arg(where));
    return 0;
}

qint64 countOf(const Connection& connection, const QString& table)
{
    QSqlQuery count =
        connection.Exec(QStringLiteral("SELECT count(*) FROM %1").arg(connection.GetEngine().Quote(table)));
    return count.next() ? count.value(0).toLongLong() : 0;
}

int status(const QStringList& args)
{
    CommandLine line(QStringLiteral("server status"), QString(),
                     QStringLiteral("Say which store Kelvo uses, the files or the server, and how many records and "
                                    "accounts it holds."));
    if (!line.Parse(args, 0, 0))
        return 0;
    if (Store::OnServer())
        Console::Out(QStringLiteral("Store: the server (%1), from %2").arg(serverConnInfo(), DataFolder::ServerFile()));
    else
        Console::Out(QStringLiteral("Store: the files in %1").arg(DataFolder::Path()));
    const std::unique_ptr<Connection> records = StoreConnection::OpenRegister();
    const std::unique_ptr<Connection> accounts = StoreConnection::OpenAccounts();
    try {
        Console::Out(QStringLiteral("Records: %1 (%2 with a photo)")
                         .arg(countOf(*records, QStringLiteral("Kelvo")))
                         .arg(countOf(*records, QStringLiteral("KelvoPhoto"))));
        Console::Out(QStringLiteral("Accounts: %1").arg(countOf(*accounts, QStringLiteral("Userinfo"))));
    } catch (const DatabaseError& e) {
        throw Failure(QStringLiteral("%1: %2").arg(StoreConnection::Describe(*records), e.Text()));
    }
    return 0;
}

int disconnect(const QStringList& args)
{
    CommandLine line(QStringLiteral("server disconnect"), QString(),
                     QStringLiteral("Remove %1: Kelvo and kelvo-admin use the files of the data folder again. The "
                                    "server's data stays where it is; 'kelvo-admin export' there and 'kelvo-admin "
                                    "import' here bring records back.")
                         .arg(DataFolder::ServerFile()));
    if (!line.Parse(args, 0, 0))
        return 0;
    if (!QFileInfo::exists(DataFolder::ServerFile()))
        throw Failure(QStringLiteral("No server is set up: %1 is missing").arg(DataFolder::ServerFile()));
    if (!QFile::remove(DataFolder::ServerFile()))
        throw Failure(QStringLiteral("Cannot remove %1").arg(DataFolder::ServerFile()));
    Console::Out(QStringLiteral("Removed %1: Kelvo uses the files in %2 again.")
                     .arg(DataFolder::ServerFile(), DataFolder::Path()));
    return 0;
}

} // namespace

int RunServer(const QStringList& args)
{
    CommandLine line(QStringLiteral("server"), QStringLiteral("ACTION [ARGUMENTS]"),
                     QStringLiteral("Keep the register and the accounts on a PostgreSQL server, for several desks.\n"
                                    "  connect CONNINFO  check the server and write %1\n"
                                    "  push              copy this desk's accounts and register to the server\n"
                                    "  status            which store is in use, and how many records and accounts\n"
                                    "  disconnect        remove %1: back to the files\n"
                                    "Each action has its own --help.")
                         .arg(DataFolder::ServerFile()));
    line.StopAtFirstArgument();
    line.AddArgument(QStringLiteral("ACTION"), QStringLiteral("connect, push, status or disconnect"));
    if (!line.Parse(args, 1, INT_MAX))
        return 0;
    const QString action = line.Positional().at(0);
    const QStringList rest = line.Positional().mid(1);
    if (action == QLatin1String("connect"))
        return connect(rest);
    if (action == QLatin1String("push"))
        return push(rest);
    if (action == QLatin1String("status"))
        return status(rest);
    if (action == QLatin1String("disconnect"))
        return disconnect(rest);
    line.Fail(QStringLiteral("unknown action '%1'").arg(action));
}
