#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class Connection;
class QSqlDatabase;
class QSqlError;
class QSqlQuery;

// What differs between the two engines a Connection can reach: a SQLite file (one desk) or a PostgreSQL server
// (several desks). Everything above the record-set layer speaks through Connection, Query and Table and never
// asks which engine is behind them.
//
// The schemas create their ASCII names unquoted, which PostgreSQL keeps in lower case; so plain statements reach
// the tables by their usual names on both engines, and Quote() spells a name the way each engine stores it.
class Engine
{
public:
    enum class Kind { SQLite, PostgreSQL };
    static const Engine& Of(Kind kind);

    virtual ~Engine() = default;
    virtual Kind Which() const = 0;

    // The QtSql driver.
    virtual QString DriverName() const = 0;
    // Opens `db`, of this engine's driver, on the target: a file that must exist, or a libpq connection string.
    // Throws DatabaseError with the engine's text.
    virtual void Open(QSqlDatabase& db, const QString& target, int busyTimeoutMs) const = 0;

    // A table or column name as the engine stores it, quoted.
    virtual QString Quote(const QString& identifier) const = 0;
    // The declared columns of tables: table -> case-folded name -> the kind's name as a type error shows it
    // ("WideString", "Blob", "Integer", ...). A table that does not exist has none.
    using Columns = std::map<QString, std::map<QString, QString>>;
    virtual Columns ColumnKinds(const Connection& connection, const std::vector<QString>& tables) const = 0;
    virtual bool HasTable(const Connection& connection, const QString& table) const = 0;
    // One row: the lowest identity, the highest, the number of rows, and, only where the rows are not every one
    // from the lowest to the highest, their identities as one comma-separated text, where "a:b" stands for every
    // identity from a to b. A table only ever added to is answered from its key's ends and a count.
    virtual QString SnapshotSql(const QString& table) const = 0;
    // Runs an INSERT and returns the identity of the new row.
    std::int64_t Insert(const Connection& connection, const QString& insertSql,
                        const std::vector<QVariant>& values) const;
    // For an INSERT prepared once and run many times: what follows its VALUES so that it returns the new row's
    // identity, and that identity after each run.
    virtual QString ReturningId() const = 0;
    virtual std::int64_t InsertedId(QSqlQuery& insert) const = 0;
    // A column list for ORDER BY that gives a table without a key in the order its rows were added.
    virtual QString InsertionOrder() const = 0;
    // Inserts (key, value) or replaces the value of an existing key; two bound values.
    QString UpsertSql(const QString& table, const QString& key, const QString& column) const;
    // Whether a statement's rows may stream from the engine one at a time. A server's result is read whole, so
    // that one statement may run while another's rows are being read, as on SQLite.
    virtual bool StreamsRows() const = 0;
    // How many rows a jump (a search, a click far away) reads around its row, which a grid shows next: where each
    // statement is a round trip to a server, all of them at once; from a file, its row alone.
    virtual int JumpRows(int chunkSize) const = 0;
    // Statements run one after the other, as one exchange where the engine is across a link: each one's rows
    // affected and first value (an INSERT's: the new row's identity, with ReturningId()). Throws DatabaseError at the
    // first that fails; those after it are not run.
    struct Ran
    {
        int affected = -1;
        QVariant first;
    };
    using Statements = std::vector<std::pair<QString, std::vector<QVariant>>>;
    virtual std::vector<Ran> RunTogether(const Connection& connection, const Statements& statements) const;
    // What a stored blob is compared by in a row check (an expression over `column`), and the same of a value in
    // hand: over a link, a digest of it rather than the blob sent back.
    virtual QString BlobDigest(const QString& column) const = 0;
    virtual QVariant DigestOf(const QVariant& blob) const = 0;
    // The comparison under which NULL equals NULL.
    virtual QString NullSafeEquals() const = 0;

    // Whether a statement failed for waiting longer than the busy timeout for a lock another connection holds.
    virtual bool LockWaitedOut(const QSqlError& error) const = 0;
    // Whether a statement failed because the connection itself is gone (a server restarted or away, a network
    // that broke), rather than for what the statement asked.
    virtual bool ConnectionLost(const QSqlDatabase& db, const QSqlError& error) const = 0;
    // Why the server is known to be out of reach already, where the connection was lost because it answered no
    // new connection either: opening it again at once would only wait as long once more. Empty otherwise.
    virtual QString KnownAway(const QSqlDatabase& db) const = 0;
    // A write's identity, which the server keeps with the write's outcome: a statement run first in the write's
    // transaction, or empty where a connection cannot break under a write (a file).
    virtual QString WriteIdentitySql() const = 0;
    enum class Outcome { Committed, NotCommitted, Unknown };
    // After a lost connection, opened again: whether the write of that identity was committed. A write whose
    // identity was never learnt was never committed.
    virtual Outcome WriteOutcome(const Connection& connection, const QVariant& identity) const = 0;

    // A libpq connection string's keywords and values (key=value form or URI); throws DatabaseError with
    // libpq's text when it cannot be read.
    static std::vector<std::pair<QString, QString>> ParseConnInfo(const QString& conninfo);
    // Every keyword libpq takes in a connection string.
    static const QStringList& ConnInfoKeywords();
};
