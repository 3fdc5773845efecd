#pragma once

#include <QByteArray>
#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

struct pg_conn;

// Kelvo's own QtSql driver for a PostgreSQL server, on libpq. Over a slow link every answer waited for costs a
// round trip, so it waits for as few as it can:
// - opening sends the lock timeout and the encoding with the start-up message, and asks nothing after;
// - a statement with bound values is parsed, bound and run in one exchange, never as PREPARE / EXECUTE;
// - dates come back in ISO form whatever the server's DateStyle: the start-up message pins it;
// - BEGIN travels with the transaction's first statement;
// - the statements of one write go together, in one exchange;
// - a statement with bound values answers in binary: a photo comes as its bytes;
// - photos go out as bytes, not as escaped text.
// A link that goes silent (Wi-Fi out of range, a switch without power) costs at most SilenceSeconds:
// - the connection's opening is bounded by connect_timeout;
// - TCP keepalives find a dead link while the server works on a statement, tcp_user_timeout one that takes no
//   more of what is sent;
// - an answer awaited for longer asks the server for a new connection, bounded likewise: a server that answers
//   it is working on the statement, which is waited for however long it runs; one that does not is out of reach,
//   and the connection is closed as lost.
// A connection string's own settings of these are kept.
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
    // Why the connection was closed as lost, where the server answered no new connection either; else empty.
    QString Unanswered() const { return conn_ ? QString() : unanswered_; }
    // The server database's encoding as the server reported it at opening; empty when not open.
    QString ServerEncoding() const;

    // The longest a silent link keeps a statement or an opening waiting.
    static constexpr int SilenceSeconds = 5;
    // libpq's shortest connect_timeout: what a probe of the server takes at most.
    static constexpr int ProbeSeconds = 2;

    // Statements with bound values sent together, their answers awaited once (libpq's pipeline); a BEGIN not yet
    // sent goes first. Each one's rows affected and first value; on failure false, `error` the first failure's
    // (the statements after it are not run).
    struct Ran
    {
        int affected = -1;
        QVariant first;
    };
    bool RunTogether(const std::vector<std::pair<QString, QVariantList>>& statements, std::vector<Ran>& ran,
                     QSqlError& error) const;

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
    // The results of a statement sent (`sent`: the send's outcome), as PQexec gives them: the last, or the
    // first that failed; null where nothing came (the connection's error, or lost_, says why).
    struct pg_result* answer(bool sent) const;
    // Waits until a result can be taken without blocking, or the link is found silent; false: the connection is
    // closed as lost.
    bool awaitResult() const;
    // Whether the server answers a new connection within ProbeSeconds.
    bool serverAnswers() const;
    void lose(const QString& why) const;

    mutable pg_conn* conn_ = nullptr;   // closed by a run that could not leave pipeline mode, or a silent link
    mutable QString lost_;              // why, then
    mutable QString unanswered_;        // the same, where a probe found the server out of reach
    QByteArray conninfo_;               // as opened, for a probe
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
