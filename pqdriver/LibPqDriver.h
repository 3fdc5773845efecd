#pragma once

#include "dataset/PqDriver.h"
#include "pqdriver/StatementCache.h"

#include <QByteArray>
#include <libpq-fe.h>
#include <memory>
#include <vector>

// The driver on libpq. Over a slow link every answer waited for costs a round trip, so it waits for as few as it
// can:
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
struct ResultDeleter
{
    void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

class LibPqDriver final : public PqDriver
{
public:
    explicit LibPqDriver(QObject* parent = nullptr);
    ~LibPqDriver() override;

    bool hasFeature(DriverFeature feature) const override;
    bool open(const QString& conninfo, const QString& user, const QString& password, const QString& host, int port,
              const QString& options) override;
    void close() override;
    QSqlResult* createResult() const override;
    QVariant handle() const override;
    bool Broken() const override;
    QString Unanswered() const override { return conn_ ? QString() : unanswered_; }
    QString ServerEncoding() const override;

    bool RunTogether(const std::vector<std::pair<QString, QVariantList>>& statements, std::vector<Ran>& ran,
                     QSqlError& error) const override;

    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;

    QStringList tables(QSql::TableType type) const override;
    QString escapeIdentifier(const QString& identifier, IdentifierType type) const override;

private:
    friend class PqResult;
    // Runs a statement without bound values; a BEGIN not yet sent goes first, in the same exchange.
    PGresult* run(const QByteArray& sql) const;
    // The same with bound values; the statement cache says whether it is prepared.
    PGresult* run(const QByteArray& sql, const QVariantList& values) const;
    PGresult* prepareAndRun(const QByteArray& name, const QByteArray& sql, int count, const ::Oid* types,
                            const char* const* data, const int* lengths, const int* formats, bool& prepared) const;
    QSqlError errorOf(const QString& what, const PGresult* result) const;
    // The results of a statement sent (`sent`: the send's outcome), as PQexec gives them: the last, or the
    // first that failed; null where nothing came (the connection's error, or lost_, says why).
    PGresult* answer(bool sent) const;
    // Waits until a result can be taken without blocking, or the link is found silent; false: the connection is
    // closed as lost.
    bool awaitResult() const;
    // Whether the server answers a new connection within ProbeSeconds.
    bool serverAnswers() const;
    void lose(const QString& why) const;
    // Leaves pipeline mode after a sync was awaited (`synced`); a connection left in it would refuse every later
    // statement, so one that cannot leave it is closed as lost, which the engine sees as a lost connection,
    // opened again.
    bool leavePipeline(bool synced) const;
    // Takes the results of a pipeline of `statements` sent with its sync: each statement's result followed by a
    // null, then the sync's (`synced`); a null more than those means nothing more will come. False: the connection
    // was closed as lost.
    bool pipelineResults(std::size_t statements, std::vector<ResultPtr>& results, bool& synced) const;

    mutable PGconn* conn_ = nullptr;    // closed by a run that could not leave pipeline mode, or a silent link
    mutable QString lost_;              // why, then
    mutable QString unanswered_;        // the same, where a probe found the server out of reach
    QByteArray conninfo_;               // as opened, for a probe
    mutable bool beginPending_ = false; // a transaction was begun and nothing sent yet
    mutable StatementCache statements_;
};

inline bool Failed(const PGresult* result)
{
    if (!result)
        return true;
    const ExecStatusType status = PQresultStatus(result);
    return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
}
