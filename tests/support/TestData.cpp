/*
 * Builds the stores the tests run against: SQLite files in the data folder or, with KELVO_TEST_PG
 * set, a database of this program's own on a PostgreSQL server. A static object first gives a
 * program started by hand a temporary HOME, so every DataFolder path lands there. ServerConnInfo
 * creates the server database on its first call and caches the string; OwnServer::Get overwrites
 * that cached string, so from then on every helper reaches the own server. FreshDataFolder,
 * MakeAccountDatabase and MakeRecordDatabase drop what exists before they build, so each test
 * starts from a known store.
 */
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
    // A HOME already under the CTest homes prefix is kept as it is; otherwise a temporary folder
    // becomes HOME and its .config becomes XDG_CONFIG_HOME.
    OwnHome()
    {
        if (qEnvironmentVariable("HOME").startsWith(QStringLiteral(KELVO_TEST_HOMES)))
            return;
        home.emplace();
        qputenv("HOME", home->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home->path() + QStringLiteral("/.config")).toLocal8Bit());
    }
    // Empty when the CTest home is kept; a QTemporaryDir removes its folder when it is destroyed,
    // here when the program's static objects are.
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
    // DataFolder::MakeFolder gets an explicit 0755, so the mode does not depend on the umask.
    if (!DataFolder::MakeFolder(DataFolder::Path(), 0755))
        qFatal("cannot make the data folder");
}

// Opens the connection first, then runs the statements in order on that one connection.
void exec(Connection& connection, const QStringList& statements)
{
    connection.Open();
    for (const QString& statement : statements)
        connection.Exec(statement);
}

// CASCADE lets a table go even when other objects depend on it, and IF EXISTS makes the drop
// harmless on a database that has no such table yet.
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
    // Any non-empty value switches the whole program to the server; its content is only read by
    // ServerConnInfo.
    return !qEnvironmentVariableIsEmpty("KELVO_TEST_PG");
}

namespace {
// The one cached connection string, shared by ServerConnInfo and OwnServer::Get; it is empty until
// one of them fills it.
QString& serverConnInfo()
{
    static QString conninfo;
    return conninfo;
}
} // namespace

std::unique_ptr<ThrowAwayServer> ThrowAwayServer::Make()
{
    std::unique_ptr<ThrowAwayServer> server(new ThrowAwayServer);
    // The quiet --bin run only checks for the server's programs; no folder has been made yet, so
    // run passes no folder argument, and a failure yields null without a warning.
    if (!server->run(QStringLiteral("--bin"), true))
        return nullptr;
    // A short path: a Unix socket's path has a small limit.
    QByteArray folder = QFile::encodeName(QDir::tempPath() + QStringLiteral("/kelvo-own.XXXXXX"));
    // mkdtemp replaces the XXXXXX in the buffer in place, which is why it needs the QByteArray's
    // writable data rather than a temporary string.
    if (!mkdtemp(folder.data()))
        qFatal("cannot make a folder for the server");
    server->dir_ = QFile::decodeName(folder);
    if (!server->run(QStringLiteral("--init")))
        qFatal("the server did not start");
    // Set only once --init has succeeded, so the destructor kills only a server that was actually
    // started.
    server->up_ = true;
    return server;
}

ThrowAwayServer::~ThrowAwayServer()
{
    // Quiet because the server may already be down; a failed kill is not reported.
    if (up_)
        run(QStringLiteral("--kill"), true);
    // Empty when Make gave up before mkdtemp, in which case there is no folder to remove.
    if (!dir_.isEmpty())
        QDir(dir_).removeRecursively();
}

// The folder is appended as the script's second argument once it exists. Standard output and
// standard error are merged, so the warning shows all the script printed. A failure is a run that
// takes over 120 seconds, crashes or exits with a nonzero code.
bool ThrowAwayServer::run(const QString& action, bool quiet) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{action};
    if (!dir_.isEmpty())
        arguments << dir_;
    process.start(QStringLiteral(KELVO_PG_TEST_SERVER), arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (!quiet)
            qWarning("pg-test-server.sh %s: %s", qPrintable(arguments.join(QLatin1Char(' '))),
                     process.readAll().constData());
        return false;
    }
    return true;
}

bool ThrowAwayServer::Start()
{
    up_ = run(QStringLiteral("--start"));
    return up_;
}

bool ThrowAwayServer::Stop()
{
    const bool stopped = run(QStringLiteral("--stop"));
    // If the stop fails up_ stays true, so the destructor still kills the server.
    up_ = !stopped;
    return stopped;
}

bool ThrowAwayServer::Kill()
{
    const bool killed = run(QStringLiteral("--kill"));
    up_ = !killed;
    return killed;
}

QString ThrowAwayServer::ConnInfo(const QString& user, const QString& database) const
{
    // A host that is a folder path makes libpq use the Unix socket in that folder, e.g.
    // "host=/tmp/kelvo-own.a1B2c3 user=kelvo_test dbname=kelvo_test".
    return QStringLiteral("host=%1 user=%2 dbname=%3").arg(dir_, user, database);
}

OwnServer* OwnServer::Get()
{
    // Made at most once and kept until the program exits.
    static std::unique_ptr<OwnServer> own;
    // Without KELVO_TEST_PG this returns null every time; once a server has been made, it returns
    // that same one.
    if (own || !OnServer())
        return own.get();
    std::unique_ptr<ThrowAwayServer> server = ThrowAwayServer::Make();
    if (!server)
        return nullptr;
    own.reset(new OwnServer(std::move(server)));
    // Replaces anything ServerConnInfo cached earlier; a database it had already made is simply no
    // longer used.
    serverConnInfo() = own->ConnInfo();
    return own.get();
}

void OwnServer::Start()
{
    if (!server_->Start())
        qFatal("the server did not start");
}

void OwnServer::Stop()
{
    if (!server_->Stop())
        qFatal("the server did not stop");
}

void OwnServer::Restart()
{
    Stop();
    Start();
}

QString ServerConnInfo()
{
    QString& conninfo = serverConnInfo();
    // Runs once per program: for an application named TestBackupCommand it drops any
    // kelvo_testbackupcommand, FORCE ending sessions left on it, creates it anew and appends "
    // dbname=kelvo_testbackupcommand" to the base string.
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
    // CREATE ROLE has no IF NOT EXISTS, so the DO block checks pg_roles to let repeated calls
    // pass. Grants only ever add to what the role already has.
    owner.Exec(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'kelvo_gate') THEN "
                              "CREATE ROLE kelvo_gate LOGIN; END IF; END $$"));
    if (!tables.isEmpty())
        owner.Exec(QStringLiteral("GRANT SELECT ON %1 TO kelvo_gate").arg(tables.join(QStringLiteral(", "))));
    // Truncate replaces the file's whole content; the appended user= comes after the base string
    // and so wins over any user it named, as the last dbname does.
    QFile file(DataFolder::ServerFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write((ServerConnInfo() + QStringLiteral(" user=kelvo_gate")).toUtf8()) < 0)
        qFatal("cannot write Kelvo.server");
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // as server connect writes it
}

// Order matters: the folder is removed and made again before Kelvo.server is written into it, and
// the tables are dropped only on the server, since removing the folder already took the files.
QString FreshDataFolder()
{
    QDir folder(DataFolder::Path());
    folder.removeRecursively();
    makeDataFolder();
    if (OnServer()) {
        QFile file(DataFolder::ServerFile());
        // No Truncate is needed: the folder was just emptied, so the file is new.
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
    // One DROP TRIGGER IF EXISTS for each trigger name the SQLite trail uses.
    for (const QString& trigger : Audit::TriggerNames(Engine::Kind::SQLite))
        statements << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(trigger);
    return statements;
}

void DropAccounts()
{
    // On the server only the Userinfo table goes; on files the account database file is removed,
    // and a missing file is simply left missing.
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

// Always starts from nothing. On the server exec opens the connection and runs the schema
// statements; on files the file is made first and the connection opened on it. Each account
// becomes one Userinfo row, role into Name and account into IDname, with the password hashed by
// Schema::HashPassword(…, false).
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

// Rows go in inside one transaction and commit together. Each row is spread over twelve slots:
// slots 0 to 9 and 11 are the Kelvo text columns and slot 10 the photo, with a missing slot stored
// as null.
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
        // For the row {"B-1"}: text gets "B-1" and ten nulls, and slot 10 is skipped, giving the
        // eleven values the INSERT binds.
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
        // A photo row is written only when an 11th value exists and is not null, keyed by the Id
        // that Insert returned for the register row.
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

// COALESCE makes a null show as "<null>"; the engine quotes the column name, so names with spaces
// or parentheses work, and ORDER BY Id gives the order the rows were added.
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

// Opens the SQLite file given, whatever store Store would pick, and copies every column of each
// row in column order.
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

// A red RGB32 image, 4 by 3 by default, encoded as BMP into memory.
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

// Fatal if the program does not start. All of input is written, then the write channel is closed
// so the program reads end of file. The wait has no time limit. A crash gives the code -1;
// standard output and standard error are read apart as UTF-8.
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
