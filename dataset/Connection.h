#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "dataset/DatabaseError.h"
#include "dataset/Engine.h"

// One named connection: over one existing SQLite file (opening never creates a missing file), or to a PostgreSQL
// server named by a libpq connection string.
class Connection
{
public:
    explicit Connection(QString componentName);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void SetDatabaseFile(const QString& path);
    // `reach`, when given, is the string the connection opens with: the same server as `conninfo`, which messages
    // show, pinned down further (see Store::SetServer).
    void SetServer(const QString& conninfo, const QString& reach = {});
    // The file, or the server's connection string.
    QString DatabaseFile() const { return target_; }
    const Engine& GetEngine() const { return *engine_; }
    // How long a statement waits for another program's lock before it fails with the engine's text.
    void SetBusyTimeout(int milliseconds) { busyTimeoutMs_ = milliseconds; }

    void Open(); // throws DatabaseError with the engine's text
    void Close();
    bool Connected() const;

    QString Name() const { return componentName_; }
    QSqlDatabase Database() const;

    // Runs an INSERT with bound values and returns the new row's identity.
    std::int64_t Insert(const QString& sql, const std::vector<QVariant>& values = {}) const;
    // Prepares and runs one statement with bound values; throws DatabaseError with the engine's text.
    QSqlQuery Exec(const QString& sql, const std::vector<QVariant>& values = {}) const;
    // The same, with the statement prepared once and kept until the connection closes: for the few statements
    // a record set runs again and again (SQLite compiles each only once).
    QSqlQuery& ExecPrepared(const QString& sql, const std::vector<QVariant>& values = {}) const;

    // Statements run one after the other, in one exchange where the engine is a server (Engine::RunTogether).
    std::vector<Engine::Ran> ExecTogether(const Engine::Statements& statements) const;

    void Transaction();
    void Commit();
    void Rollback() noexcept;
    bool InTransaction() const { return inTransaction_; }

    // The error a failed statement raises: flagged when the connection itself is gone.
    DatabaseError ErrorOf(const class QSqlError& error) const;
    // Opens the connection again with the same connection string, after it broke; throws DatabaseError's
    // Unreachable when the server cannot be reached. Statements prepared before must be prepared again.
    void Reconnect() const;
    // Told before and after what may wait on the network for seconds on the caller's thread (opening again after a
    // break, learning a broken write's outcome), so that a window can show that it waits; none by default.
    static void SetWaitNotice(std::function<void(bool waiting)> notice);
    // Counts the openings: a statement prepared under an earlier one is gone from the server.
    int Generation() const { return generation_; }
    // Runs a read; when the connection broke under it, opens it again and runs the read once more. Inside a
    // transaction nothing is run again: the transaction is gone with the connection.
    template <class F> auto Read(F&& read) const -> decltype(read());

    // A write of its own transaction: its identity, whether it was committed, and running it again once when it
    // was not, after the connection broke under it. `write` receives where to keep the identity.
    // `unresolved` keeps the identity of a write whose outcome could not be learnt (the server stayed away):
    // the next call learns it first, and writes nothing when it was committed.
    void Write(QVariant& unresolved, const std::function<void(QVariant& identity)>& write);
    // The write's identity within its transaction (see Engine::WriteIdentitySql); null where there is none.
    QVariant WriteIdentity() const;

    // Where a write can break, for tests: the hook runs at each point and returns true where the answer that
    // follows is to be lost (after COMMIT: the commit is done but the program never learns it).
    enum class WritePoint { Begin, Statement, Commit, Committed };
    void SetWriteFaults(std::function<bool(WritePoint)> hook) { writeFaults_ = std::move(hook); }

    static QString EngineText(const class QSqlError& error);

    // What the program adds to each of this connection's transactions (the trail's: who writes, and sealing what
    // was recorded): before its BEGIN (reads there take no lock that a write of the transaction would have to
    // upgrade), after it, before its COMMIT, and after its rollback. A hook that throws fails the transaction,
    // which is rolled back.
    struct TransactionHooks
    {
        std::function<void(Connection&)> beginning, begun, committing, rolledBack;
    };
    void SetTransactionHooks(TransactionHooks hooks) { hooks_ = std::move(hooks); }

private:
    bool isRead(const QString& sql) const;
    void fault(WritePoint point) const;
    void reconnectIfBroken() const;
    QSqlQuery& execPrepared(const QString& sql, const std::vector<QVariant>& values) const;
    bool committed(const QVariant& identity) const;

    QString componentName_;
    QString connectionName_;
    QString target_;
    QString reach_; // what opens: the target, or a server's pinned string
    mutable std::map<QString, std::unique_ptr<QSqlQuery>> prepared_;
    const Engine* engine_ = &Engine::Of(Engine::Kind::SQLite);
    int busyTimeoutMs_ = 3000;
    mutable int generation_ = 0;
    mutable bool inTransaction_ = false;
    mutable bool broken_ = false; // a statement found the connection gone: the next one opens it again first
    std::function<bool(WritePoint)> writeFaults_;
    TransactionHooks hooks_;
};

template <class F> auto Connection::Read(F&& read) const -> decltype(read())
{
    if (inTransaction_)
        return read();
    reconnectIfBroken();
    try {
        return read();
    } catch (const DatabaseError& error) {
        if (!error.ConnectionLost())
            throw;
    }
    Reconnect();
    return read();
}
