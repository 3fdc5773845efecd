#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

// Builds the databases a test needs in its own data folder (under the test's HOME).
namespace TestData {

// With KELVO_TEST_PG naming a PostgreSQL server, the tests' store is a database of their own on it, named in
// the data folder's Kelvo.server; without it, the two files.
bool OnServer();
// The connection string of this test program's own database on the server (created afresh once per run).
QString ServerConnInfo();

// A throw-away PostgreSQL server on a Unix socket in a folder of its own, made, started and stopped by
// scripts/pg-test-server.sh, which also finds the server's programs. Its superuser is postgres; the role kelvo_test
// owns the database kelvo_test.
class ThrowAwayServer
{
public:
    // Null when no server's programs are installed; a server that does not start is fatal.
    static std::unique_ptr<ThrowAwayServer> Make();
    ~ThrowAwayServer(); // killed, its folder removed
    bool Start();
    bool Stop(); // a clean shut-down
    bool Kill(); // as a crash or a pulled cable would: no backend says goodbye
    QString ConnInfo(const QString& user, const QString& database) const;

private:
    ThrowAwayServer() = default;
    bool run(const QString& action, bool quiet = false) const;
    QString dir_;
    bool up_ = false;
};

// A server of this test program's own, for tests that stop and restart it (the shared one serves test programs
// running alongside). Started on first use; from then on ServerConnInfo() and everything built on it reach this
// server. Null without KELVO_TEST_PG or without the server's programs.
class OwnServer
{
public:
    static OwnServer* Get();
    void Stop();
    void Start();
    void Restart();
    QString ConnInfo() const { return server_->ConnInfo(QStringLiteral("kelvo_test"), QStringLiteral("kelvo_test")); }

private:
    explicit OwnServer(std::unique_ptr<ThrowAwayServer> server) : server_(std::move(server)) {}
    std::unique_ptr<ThrowAwayServer> server_;
};

// Points the data folder's Kelvo.server at a role that may only SELECT on the given tables (the gate desk's),
// created once on the server; the owner's tables stay as they are. No table: the role as it is (for grant-gate).
void UseReadOnlyRole(const QStringList& tables);

// Empties the data folder and creates it anew (on the server: Kelvo.server, and no tables); returns its path.
QString FreshDataFolder();

struct Account
{
    QString role, account, password;
};
// The accounts' table or the register's table is missing from the store in use.
void DropAccounts();
void DropRecords();

// Password.mdb with the given accounts; passwords stored as low-cost Argon2id hashes.
void MakeAccountDatabase(const std::vector<Account>& accounts);
// Runs raw statements on the account database (to build broken or unusual tables).
void ExecOnAccounts(const QStringList& statements);

// Kelvo.mdb with the schema and the given rows (values in field order, the photo 11th; a null photo: none).
void MakeRecordDatabase(const std::vector<std::vector<QVariant>>& rows = {});
void ExecOnRecords(const QStringList& statements);
// Statements that drop the trail's triggers of a file's register (none on a server): SQLite drops no column that a
// trigger names, so a test that makes a register of another shape runs these first.
QStringList DropTrailTriggers();
// One column of the register's rows in the order they were added, a null as "<null>".
QStringList StoredColumn(const QString& column = QStringLiteral("車牌號碼"));

// Rows of a query on an SQLite file, each row's values in column order.
QList<QVariantList> Rows(const QString& path, const QString& sql);

// A small, valid bitmap file.
QByteArray SampleBitmap(int width = 4, int height = 3);

// A program run to its end with `input` on its standard input; a crash gives the code -1.
struct ProgramRun
{
    int code = -1;
    QString out, err;
};
ProgramRun RunProgram(const QString& program, const QStringList& args, const QByteArray& input = {});

} // namespace TestData

// For what only the files can show (a read-only file, a lock on a whole file).
#define SKIP_ON_SERVER()                                                                                               \
    do {                                                                                                               \
        if (TestData::OnServer())                                                                                      \
            QSKIP("the files only");                                                                                   \
    } while (false)
#define SKIP_WITHOUT_SERVER()                                                                                          \
    do {                                                                                                               \
        if (!TestData::OnServer())                                                                                     \
            QSKIP("needs a server: KELVO_TEST_PG");                                                                    \
    } while (false)
