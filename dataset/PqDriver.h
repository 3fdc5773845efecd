#pragma once

#include <QByteArray>
#include <QSqlDriver>
#include <cstddef>
#include <unordered_map>

struct pg_conn;

// Kelvo's own QtSql driver for a PostgreSQL server, on libpq. Over a slow link every answer waited for costs a
// round trip, so it waits for as few as it can:
// - opening sends the lock timeout and the encoding with the start-up message, and asks nothing after;
// - a statement with bound values is parsed, bound and run in one exchange, never as PREPARE / EXECUTE;
// - dates come back in ISO form whatever the server's DateStyle: the start-up message pins it;
// - BEGIN travels with the transaction's first statement;
// - photos go out as bytes, not as escaped text.
// The database name is the whole libpq connection string; the connection options are libpq's `options`, the
// server settings sent with the start-up message (they replace the string's own).
class PqDriver final : public QSqlDriver
{
public:
    static const QString Name;
    // Registers the driver under Name, once.
    static void Register();

    explicit PqDriver(QObject* parent = nullptr);
    ~PqDriver() override;

    bool hasFeature(DriverFeature feature) const override;
    bool open(const QString& conninfo, const QString& user, const QString& password, const QString& host, int port,
              const QString& options) override;
    void close() override;
    QSqlResult* createResult() const override;
    QVariant handle() const override;
    // Whether the connection is gone (libpq's status bad).
    bool Broken() const;

    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;

    QStringList tables(QSql::TableType type) const override;
    QString escapeIdentifier(const QString& identifier, IdentifierType type) const override;

private:
    friend class PqResult;
    // Runs a statement without bound values; a BEGIN not yet sent goes first, in the same exchange.
    struct pg_result* run(const QByteArray& sql) const;
    // The same with bound values. A statement run again is prepared on the server then, in the same exchange as
    // its run, and from then on runs without being planned anew.
    struct pg_result* run(const QByteArray& sql, const QVariantList& values) const;
    struct pg_result* prepareAndRun(const QByteArray& name, const QByteArray& sql, int count, const unsigned* types,
                                    const char* const* data, const int* lengths, const int* formats,
                                    bool& prepared) const;
    QSqlError errorOf(const QString& what, const struct pg_result* result) const;

    mutable pg_conn* conn_ = nullptr;   // closed by a run that could not leave pipeline mode
    mutable QString lost_;              // why, then
    mutable bool beginPending_ = false; // a transaction was begun and nothing sent yet
    // Statements with bound values by their text and types: how often they ran, and the name of those prepared on the
    // server. Never deallocated: the named are few (at most MaxNamed a connection), and go with the connection.
    struct Statement
    {
        int runs = 0;
        QByteArray name;
    };
    static constexpr std::size_t MaxNamed = 128;
    mutable std::unordered_map<QByteArray, Statement> statements_;
    mutable std::size_t named_ = 0;
};
