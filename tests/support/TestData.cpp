#include "TestData.h"

#include "dataset/Connection.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"
#include "schema/Permits.h"
#include "schema/Schema.h"
#include "schema/Store.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <stdlib.h>

namespace {

// The tests empty the data folder. CTest gives each program a home under the build folder; a program started by
// hand gets a temporary one instead, so it never touches the user's own data folder.
struct OwnHome
{
    OwnHome()
    {
        if (qEnvironmentVariable("HOME").startsWith(QStringLiteral(KELVO_TEST_HOMES)))
            return;
        home.emplace();
        qputenv("HOME", home->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home->path() + QStringLiteral("/.config")).toLocal8Bit());
    }
    std::optional<QTemporaryDir> home;
};
const OwnHome ownHome;

} // namespace

namespace TestData {

namespace {

// Its modes and those of the folders made above it whatever the umask: Kelvo refuses a folder others may write,
// the desktop and the home too.
void makeDataFolder()
{
    if (!DataFolder::MakeFolder(DataFolder::Path(), 0755))
        qFatal("cannot make the data folder");
}

void exec(Connection& connection, const QStringList& statements)
{
    connection.Open();
    for (const QString& statement : statements)
        connection.Exec(statement);
}

void dropOnServer(const QStringList& tables)
{
    Connection connection(QStringLiteral("TestData"));
    connection.SetServer(ServerConnInfo());
    connection.Open();
    for (const QString& table : tables)
        connection.Exec(QStringLiteral("DROP TABLE IF EXISTS %1 CASCADE").arg(table));
}

} // namespace

bool OnServer()
{
    return !qEnvironmentVariableIsEmpty("KELVO_TEST_PG");
}

namespace {
QString& serverConnInfo()
{
    static QString conninfo;
    return conninfo;
}
} // namespace

OwnServer* OwnServer::Get()
{
    static std::unique_ptr<OwnServer> server;
    if (server)
        return server.get();
    const QString bin = qEnvironmentVariable("KELVO_TEST_PG_BIN");
    if (!OnServer() || bin.isEmpty())
        return nullptr;
    server.reset(new OwnServer);
    server->bin_ = bin;
    const QString user = qEnvironmentVariable("KELVO_TEST_PG_AS");
    if (!user.isEmpty())
        server->asServer_ = {QStringLiteral("runuser"), QStringLiteral("-u"), user, QStringLiteral("--")};
    // A short path: a Unix socket's path has a small limit.
    QByteArray folder = QFile::encodeName(QDir::tempPath() + QStringLiteral("/kelvo-own.XXXXXX"));
    if (!mkdtemp(folder.data()))
        qFatal("cannot make a folder for the server");
    server->dir_ = QFile::decodeName(folder);
    QFile::setPermissions(server->dir_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                            QFileDevice::ExeGroup);
    if (!user.isEmpty() && !server->run({QStringLiteral("chown"), user, server->dir_}))
        qFatal("cannot give the server's folder to %s", qPrintable(user));
    if (!server->run(server->asServer_ + QStringList{bin + QStringLiteral("/initdb"), QStringLiteral("-D"),
                                                     server->dir_ + QStringLiteral("/data"), QStringLiteral("-U"),
                                                     QStringLiteral("postgres"), QStringLiteral("-A"),
                                                     QStringLiteral("trust"), QStringLiteral("-E"),
                                                     QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
                                                     QStringLiteral("--no-sync")},
                     true))
        qFatal("initdb failed");
    server->Start();
    Connection admin(QStringLiteral("TestData"));
    admin.SetServer(QStringLiteral("host=%1 dbname=postgres user=postgres").arg(server->dir_));
    admin.Open();
    admin.Exec(QStringLiteral("CREATE ROLE kelvo_test LOGIN CREATEDB CREATEROLE"));
    admin.Exec(QStringLiteral("CREATE DATABASE kelvo_test OWNER kelvo_test"));
    server->conninfo_ = QStringLiteral("host=%1 dbname=kelvo_test user=kelvo_test").arg(server->dir_);
    serverConnInfo() = server->conninfo_;
    return server.get();
}

OwnServer::~OwnServer()
{
    if (up_)
        run(asServer_ + QStringList{bin_ + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                                    dir_ + QStringLiteral("/data"), QStringLiteral("-m"), QStringLiteral("immediate"),
                                    QStringLiteral("stop")},
            true);
    QDir(dir_).removeRecursively();
}

bool OwnServer::run(const QStringList& command, bool quiet)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.front(), command.mid(1));
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (!quiet)
            qWarning("%s: %s", qPrintable(command.join(QLatin1Char(' '))), process.readAll().constData());
        return false;
    }
    return true;
}

void OwnServer::Start()
{
    if (!run(asServer_ + QStringList{bin_ + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                                     dir_ + QStringLiteral("/data"), QStringLiteral("-l"),
                                     dir_ + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-s"),
                                     QStringLiteral("-o"),
                                     QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' "
                                                    "-c fsync=off -c synchronous_commit=off")
                                         .arg(dir_),
                                     QStringLiteral("start")}))
        qFatal("the server did not start");
    up_ = true;
}

void OwnServer::Stop()
{
    if (!run(asServer_ + QStringList{bin_ + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                                     dir_ + QStringLiteral("/data"), QStringLiteral("-m"), QStringLiteral("fast"),
                                     QStringLiteral("-w"), QStringLiteral("-s"), QStringLiteral("stop")}))
        qFatal("the server did not stop");
    up_ = false;
}

void OwnServer::Restart()
{
    Stop();
    Start();
}

QString ServerConnInfo()
{
    QString& conninfo = serverConnInfo();
    if (conninfo.isEmpty() && OnServer()) {
        const QString base = qEnvironmentVariable("KELVO_TEST_PG");
        const QString name = QStringLiteral("kelvo_") + QCoreApplication::applicationName().toLower();
        Connection admin(QStringLiteral("TestData"));
        admin.SetServer(base);
        admin.Open();
        admin.Exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        admin.Exec(QStringLiteral("CREATE DATABASE %1").arg(name));
        conninfo = base + QStringLiteral(" dbname=") + name; // the last dbname counts
    }
    return conninfo;
}

void UseReadOnlyRole(const QStringList& tables)
{
    Connection owner(QStringLiteral("TestData"));
    owner.SetServer(ServerConnInfo());
    owner.Open();
    owner.Exec(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'kelvo_gate') THEN "
                              "CREATE ROLE kelvo_gate LOGIN; END IF; END $$"));
    if (!tables.isEmpty())
        owner.Exec(QStringLiteral("GRANT SELECT ON %1 TO kelvo_gate").arg(tables.join(QStringLiteral(", "))));
    QFile file(DataFolder::ServerFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write((ServerConnInfo() + QStringLiteral(" user=kelvo_gate")).toUtf8()) < 0)
        qFatal("cannot write Kelvo.server");
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // as server connect writes it
}

QString FreshDataFolder()
{
    QDir folder(DataFolder::Path());
    folder.removeRecursively();
    makeDataFolder();
    if (OnServer()) {
        QFile file(DataFolder::ServerFile());
        if (!file.open(QIODevice::WriteOnly) || file.write(ServerConnInfo().toUtf8()) < 0)
            qFatal("cannot write Kelvo.server");
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        DropAccounts();
        DropRecords();
    }
    return folder.path();
}

QStringList DropTrailTriggers()
{
    QStringList statements;
    if (OnServer())
        return statements; // a server's triggers name no column: they read whole rows
    for (const QString& trigger : Audit::TriggerNames(Engine::Kind::SQLite))
        statements << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(trigger);
    return statements;
}

void DropAccounts()
{
    if (OnServer())
        dropOnServer({QStringLiteral("Userinfo")});
    else
        QFile::remove(DataFolder::AccountDatabase());
}

void DropRecords()
{
    if (OnServer())
        dropOnServer({QStringLiteral("KelvoAudit"), Permits::KeyTable, Permits::PermitTable,
                      QStringLiteral("KelvoPhoto"), QStringLiteral("Kelvo"), QStringLiteral("Settings")});
    else
        QFile::remove(DataFolder::RecordDatabase());
}

void MakeAccountDatabase(const std::vector<Account>& accounts)
{
    DropAccounts();
    makeDataFolder();
    Connection connection(QStringLiteral("TestData"));
    if (OnServer()) {
        Store::UseAccounts(connection);
        exec(connection, Schema::AccountStatements(Engine::Kind::PostgreSQL));
    } else {
        Schema::CreateAccountDatabase(DataFolder::AccountDatabase());
        Store::UseAccounts(connection);
        connection.Open();
    }
    for (const Account& a : accounts)
        connection.Exec(QStringLiteral("INSERT INTO Userinfo (Name, IDname, Password) VALUES (?, ?, ?)"),
                        {a.role, a.account, Schema::HashPassword(a.password, false)});
}

void ExecOnAccounts(const QStringList& statements)
{
    Connection connection(QStringLiteral("TestData"));
    Store::UseAccounts(connection);
    exec(connection, statements);
}

void MakeRecordDatabase(const std::vector<std::vector<QVariant>>& rows)
{
    DropRecords();
    makeDataFolder();
    Connection connection(QStringLiteral("TestData"));
    if (OnServer()) {
        Store::UseRegister(connection);
        // As a push makes the register there.
        exec(connection,
             Schema::RecordStatements(Engine::Kind::PostgreSQL) + Permits::Statements(Engine::Kind::PostgreSQL));
    } else {
        Schema::CreateRecordDatabase(DataFolder::RecordDatabase());
        Store::UseRegister(connection);
        connection.Open();
    }
    connection.Transaction();
    for (const auto& row : rows) {
        std::vector<QVariant> text;
        for (size_t i = 0; i < 12; ++i) {
            if (i != 10)
                text.push_back(i < row.size() ? row[i] : QVariant());
        }
        const std::int64_t id = connection.Insert(
            QStringLiteral(
                "INSERT INTO Kelvo (\"車牌號碼\", \"停車證號\", \"身分證字號\", \"姓名\", \"科系\", \"班級\", "
                "\"學號\", \"住址\", \"聯絡電話 (手機)\", \"聯絡電話 (宅)\", \"部別\") "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            text);
        if (row.size() > 10 && !row[10].isNull())
            connection.Exec(QStringLiteral("INSERT INTO KelvoPhoto (Id, \"相片\") VALUES (?, ?)"),
                            {QVariant::fromValue<qlonglong>(id), row[10]});
    }
    connection.Commit();
}

void ExecOnRecords(const QStringList& statements)
{
    Connection connection(QStringLiteral("TestData"));
    Store::UseRegister(connection);
    exec(connection, statements);
}

QStringList StoredColumn(const QString& column)
{
    Connection connection(QStringLiteral("TestData"));
    Store::UseRegister(connection);
    connection.Open();
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT COALESCE(%1, '<null>') FROM Kelvo ORDER BY Id")
                                          .arg(connection.GetEngine().Quote(column)));
    QStringList values;
    while (query.next())
        values << query.value(0).toString();
    return values;
}

QList<QVariantList> Rows(const QString& path, const QString& sql)
{
    Connection connection(QStringLiteral("TestDataRows"));
    connection.SetDatabaseFile(path);
    connection.Open();
    QSqlQuery query = connection.Exec(sql);
    QList<QVariantList> result;
    while (query.next()) {
        QVariantList row;
        for (int i = 0; i < query.record().count(); ++i)
            row.append(query.value(i));
        result.append(row);
    }
    return result;
}

QByteArray SampleBitmap(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

ProgramRun RunProgram(const QString& program, const QStringList& args, const QByteArray& input)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted())
        qFatal("%s did not start", qPrintable(program));
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    ProgramRun run;
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace TestData
