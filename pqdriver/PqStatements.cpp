// The driver's statements: a statement's rows, bound values in one exchange, a write's statements in one pipeline,
// and transactions whose BEGIN waits for their first statement.
#include "pqdriver/LibPqDriver.h"
#include "pqdriver/PqValues.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>

using namespace Pq;

// One statement's rows, read whole when it ran.
class PqResult final : public QSqlResult
{
public:
    // The driver is kept by QSqlResult and cast back to LibPqDriver in driver_() to reach run and
    // errorOf.
    explicit PqResult(const LibPqDriver* driver) : QSqlResult(driver) {}

protected:
    QVariant handle() const override { return {}; }

    // Text from a direct exec goes out as a simple query, so its rows come back in text and its
    // '?' are not numbered. Clearing first leaves the result inactive if the driver is closed or
    // the statement fails.
    bool reset(const QString& sql) override
    {
        clear();
        if (!driver() || !driver()->isOpen() || driver()->isOpenError())
            return false;
        return take(driver_()->run(sql.toUtf8()));
    }

    // Nothing reaches the server here: the text is only rewritten with $1, $2 numbering and kept
    // for exec, so preparing always succeeds and a bad statement shows its error at exec.
    bool prepare(const QString& sql) override
    {
        clear();
        prepared_ = NumberedPlaceholders(sql);
        return true;
    }

    // Without bound values the kept text runs as a simple query and answers in text; with them it
    // goes through the parameter path and answers in binary.
    bool exec() override
    {
        clear();
        if (!driver() || !driver()->isOpen() || driver()->isOpenError())
            return false;
        const QVariantList values = boundValues();
        // A text holding NUL is refused before anything is sent, so no statement runs with a cut
        // value.
        if (HoldsNul(values)) {
            setLastError(NulRefused());
            return false;
        }
        return take(values.isEmpty() ? driver_()->run(prepared_) : driver_()->run(prepared_, values));
    }

    // Reads the row set by fetch, decoded per field from text or binary as it arrived, under the
    // query's precision policy.
    QVariant data(int field) override { return ValueOf(result_.get(), at(), field, numericalPrecisionPolicy()); }

    bool isNull(int field) override { return PQgetisnull(result_.get(), at(), field) != 0; }

    // Rows were read whole, so any row can be reached directly; with no rows fetchLast asks for
    // row -1 and fails.
    bool fetch(int row) override
    {
        if (!result_ || row < 0 || row >= rows_)
            return false;
        setAt(row);
        return true;
    }
    bool fetchFirst() override { return fetch(0); }
    bool fetchLast() override { return fetch(rows_ - 1); }

    int size() override { return isSelect() ? rows_ : -1; }

    // PQcmdTuples gives the count as text: "3" after an UPDATE of three rows gives 3, and the
    // empty text of a command with no count gives -1.
    int numRowsAffected() override
    {
        if (!result_)
            return -1;
        const char* tuples = PQcmdTuples(result_.get());
        return tuples && *tuples ? QByteArray(tuples).toInt() : -1;
    }

    // Columns are named and typed from the result's metadata through MetaTypeOf; a statement
    // without rows yields an empty record.
    QSqlRecord record() const override
    {
        QSqlRecord record;
        if (!result_ || !isSelect())
            return record;
        for (int i = 0; i < PQnfields(result_.get()); ++i)
            record.append(QSqlField(QString::fromUtf8(PQfname(result_.get(), i)),
                                    QMetaType(MetaTypeOf(PQftype(result_.get(), i)))));
        return record;
    }

    // Frees the rows while Qt keeps the query; later fetches then fail because result_ is checked
    // first.
    void detachFromResultSet() override { result_.reset(); }

private:
    const LibPqDriver* driver_() const { return static_cast<const LibPqDriver*>(driver()); }

    // Each of reset, prepare and exec calls this first, so a failed run leaves no rows from the
    // one before.
    void clear()
    {
        result_.reset();
        rows_ = 0;
        setAt(QSql::BeforeFirstRow);
        setActive(false);
    }

    // Takes ownership of the libpq result whatever happens; on failure ResultPtr frees it once its
    // error is recorded. Only PGRES_TUPLES_OK counts as a select, so an INSERT is active with zero
    // rows and size -1.
    bool take(PGresult* raw)
    {
        ResultPtr result(raw);
        if (Failed(result.get())) {
            setLastError(driver_()->errorOf(QStringLiteral("Unable to execute statement"), result.get()));
            return false;
        }
        const bool rows = PQresultStatus(result.get()) == PGRES_TUPLES_OK;
        rows_ = rows ? PQntuples(result.get()) : 0;
        result_ = std::move(result);
        setSelect(rows);
        setActive(true);
        return true;
    }

    // Statement text from prepare, with $n placeholders, reused by each exec.
    QByteArray prepared_;
    ResultPtr result_;
    int rows_ = 0;
};

// Each query gets its own result object, which the query then owns and deletes.
QSqlResult* LibPqDriver::createResult() const
{
    return new PqResult(this);
}

// A pending BEGIN rides in the same simple query, e.g. "BEGIN; SELECT 1"; answer then returns the
// SELECT's result unless BEGIN failed. The flag is cleared before sending, so BEGIN goes out once.
PGresult* LibPqDriver::run(const QByteArray& sql) const
{
    if (!beginPending_)
        return answer(PQsendQuery(conn_, sql.constData()));
    beginPending_ = false;
    return answer(PQsendQuery(conn_, QByteArray("BEGIN; " + sql).constData()));
}

// The parameter protocol carries one statement per message, so a pending BEGIN goes alone first,
// and its failure is returned in place of the statement's result.
PGresult* LibPqDriver::run(const QByteArray& sql, const QVariantList& values) const
{
    if (beginPending_) {
        beginPending_ = false;
        ResultPtr begin(run("BEGIN"));
        if (Failed(begin.get()))
            return begin.release();
    }
    const Params params(values);
    const int count = params.Count();
    // The cache chooses between a name already prepared on the server, a name to prepare now, and
    // an unnamed run.
    const StatementCache::Step step = statements_.Next(sql, params.types);
    switch (step.kind) {
    case StatementCache::Step::Prepared:
        return answer(PQsendQueryPrepared(conn_, step.name.constData(), count, params.data.data(),
                                          params.lengths.data(), params.formats.data(), 1));
    // The cache records the name only when the server accepted the preparation, so a failed one is
    // never marked prepared.
    case StatementCache::Step::Prepare: {
        bool prepared = false;
        PGresult* result = prepareAndRun(step.name, sql, count, params.types.data(), params.data.data(),
                                         params.lengths.data(), params.formats.data(), prepared);
        if (prepared)
            statements_.Prepared(step);
        return result;
    }
    case StatementCache::Step::Unnamed:
        break;
    }
    // Unnamed: parsed and run in one call and not kept. The final 1 asks for binary results, as
    // the other two paths do.
    return answer(PQsendQueryParams(conn_, sql.constData(), count, params.types.data(), params.data.data(),
                                    params.lengths.data(), params.formats.data(), 1));
}

// Parse, then bind and run, in one exchange (libpq's pipeline), with the types the values were sent with before.
PGresult* LibPqDriver::prepareAndRun(const QByteArray& name, const QByteArray& sql, int count, const ::Oid* types,
                                     const char* const* data, const int* lengths, const int* formats,
                                     bool& prepared) const
{
    prepared = false;
    // Without pipeline mode the statement falls back to an unnamed run, and prepared stays false,
    // so the caller records nothing.
    if (!PQenterPipelineMode(conn_))
        return answer(PQsendQueryParams(conn_, sql.constData(), count, types, data, lengths, formats, 1));
    // Parse, bind and sync are all queued before any reply is read; a failed send skips reading,
    // and the results stay empty.
    const bool sent = PQsendPrepare(conn_, name.constData(), sql.constData(), count, types) &&
                      PQsendQueryPrepared(conn_, name.constData(), count, data, lengths, formats, 1) &&
                      PQpipelineSync(conn_);
    std::vector<ResultPtr> results;
    bool synced = false;
    // The preparation's result, then the run's (or its PIPELINE_ABORTED).
    if (sent && !pipelineResults(2, results, synced))
        return nullptr; // closed as lost
    // Pipeline mode is left whether or not sending worked, told whether the sync marker was seen.
    if (!leavePipeline(synced))
        return nullptr;
    // Replies that never came stay as empty pointers, e.g. both after a failed send.
    ResultPtr preparation = results.empty() ? ResultPtr() : std::move(results[0]);
    ResultPtr ran = results.size() < 2 ? ResultPtr() : std::move(results[1]);
    // A preparation that failed says why; the run then reports only that it was not done.
    prepared = !Failed(preparation.get());
    if (!prepared)
        return preparation.release();
    return ran.release();
}

// Each statement's results end with a null from PQgetResult, so up to statements+1 nulls are read
// before giving up. Reading also stops at the sync marker, which is freed and noted in synced, or
// when the connection goes bad. Results keep their order, and the function returns false only when
// awaitResult fails.
bool LibPqDriver::pipelineResults(std::size_t statements, std::vector<ResultPtr>& results, bool& synced) const
{
    synced = false;
    for (std::size_t nulls = 0; nulls <= statements;) {
        if (!awaitResult())
            return false;
        PGresult* result = PQgetResult(conn_);
        if (!result) {
            if (PQstatus(conn_) == CONNECTION_BAD)
                break;
            ++nulls;
            continue;
        }
        if (PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
            PQclear(result);
            synced = true;
            break;
        }
        results.emplace_back(result);
    }
    return true;
}

// Runs every statement in one pipeline, after the pending BEGIN if any, and gives each one its
// affected count and first value. Each statement's '?' are numbered from $1 on their own. The
// results must hold one entry per statement sent, e.g. three for two statements with a pending
// BEGIN; any other count is reported as a connection error.
bool LibPqDriver::RunTogether(const std::vector<std::pair<QString, QVariantList>>& statements, std::vector<Ran>& ran,
                              QSqlError& error) const
{
    // ran is sized before any check, so even a failure leaves one default entry per statement.
    ran.assign(statements.size(), Ran{});
    const QString what = QStringLiteral("Unable to execute statement");
    for (const auto& statement : statements) {
        // NUL is checked across all statements first, so nothing is sent if any value holds one.
        if (HoldsNul(statement.second)) {
            error = NulRefused();
            return false;
        }
    }
    if (!conn_ || !PQenterPipelineMode(conn_)) {
        error = errorOf(what, nullptr);
        return false;
    }
    const bool begin = beginPending_;
    beginPending_ = false;
    // BEGIN goes first in the same pipeline, costing no round trip of its own; the flag is cleared
    // even if sending fails.
    bool sent = !begin || PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 1);
    for (const auto& [sql, values] : statements) {
        if (!sent)
            break;
        const Params params(values);
        sent = PQsendQueryParams(conn_, NumberedPlaceholders(sql).constData(), params.Count(), params.types.data(),
                                 params.data.data(), params.lengths.data(), params.formats.data(), 1);
    }
    sent = sent && PQpipelineSync(conn_);
    std::vector<ResultPtr> results;
    const std::size_t expected = statements.size() + (begin ? 1 : 0);
    bool synced = false;
    if (sent && !pipelineResults(expected, results, synced)) {
        error = errorOf(what, nullptr); // closed as lost
        return false;
    }
    if (!leavePipeline(synced)) {
        error = errorOf(what, nullptr);
        return false;
    }
    if (results.size() != expected) {
        error = errorOf(what, nullptr);
        return false;
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        const PGresult* result = results[i].get();
        if (Failed(result)) {
            // The first failure says why; those after it were skipped (PIPELINE_ABORTED).
            error = errorOf(what, result);
            return false;
        }
        // With BEGIN, results[0] is its answer and statement i sits at ran[i-1].
        if (begin && i == 0)
            continue;
        Ran& each = ran[i - (begin ? 1 : 0)];
        const char* tuples = PQcmdTuples(const_cast<PGresult*>(result));
        each.affected = tuples && *tuples ? QByteArray(tuples).toInt() : -1;
        // first is column 0 of row 0, with numerics read as doubles, e.g. a key returned by INSERT
        // ... RETURNING.
        if (PQntuples(result) > 0 && PQnfields(result) > 0)
            each.first = ValueOf(result, 0, 0, QSql::LowPrecisionDouble);
    }
    return true;
}

// Waits for every result of one sent query and returns just one: the last, or else the first
// failure, with the rest freed. For "BEGIN; SELECT 1" the SELECT's result is kept. Returns null
// when the send failed or awaitResult gives up; the caller owns what it gets.
PGresult* LibPqDriver::answer(bool sent) const
{
    if (!sent)
        return nullptr;
    ResultPtr kept;
    for (;;) {
        if (!awaitResult())
            return nullptr;
        PGresult* result = PQgetResult(conn_);
        if (!result)
            return kept.release();
        if (kept && Failed(kept.get()))
            PQclear(result); // the server skips what follows a failure; its first error says why
        else
            kept.reset(result);
    }
}

// The message comes from the result, else from the connection, else from lost_ when there is no
// connection. The result's SQLSTATE, when present, becomes the error's native code.
QSqlError LibPqDriver::errorOf(const QString& what, const PGresult* result) const
{
    QString text = result ? QString::fromUtf8(PQresultErrorMessage(result)) : QString();
    if (text.isEmpty())
        text = conn_ ? QString::fromUtf8(PQerrorMessage(conn_)) : lost_;
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return QSqlError(what, text, QSqlError::StatementError, state ? QString::fromLatin1(state) : QString());
}

// BEGIN waits to go with the first statement: a transaction costs no round trip of its own.
bool LibPqDriver::beginTransaction()
{
    // Nothing is sent here: the next statement run through this driver carries the BEGIN.
    if (!isOpen())
        return false;
    beginPending_ = true;
    return true;
}

bool LibPqDriver::commitTransaction()
{
    if (!isOpen())
        return false;
    // A BEGIN never sent means the server holds no transaction, so committing only drops the flag.
    if (beginPending_) { // nothing was sent
        beginPending_ = false;
        return true;
    }
    ResultPtr result(run("COMMIT"));
    if (Failed(result.get())) {
        setLastError(errorOf(QStringLiteral("Could not commit transaction"), result.get()));
        return false;
    }
    // A transaction that failed earlier answers COMMIT with ROLLBACK.
    if (qstrcmp(PQcmdStatus(result.get()), "COMMIT") != 0) {
        setLastError(QSqlError(QStringLiteral("Could not commit transaction"),
                               QStringLiteral("The transaction was rolled back"), QSqlError::TransactionError));
        return false;
    }
    return true;
}

// Works like commit: an unsent BEGIN is dropped without a round trip, and otherwise ROLLBACK goes
// out as a plain query.
bool LibPqDriver::rollbackTransaction()
{
    if (!isOpen())
        return false;
    if (beginPending_) {
        beginPending_ = false;
        return true;
    }
    ResultPtr result(run("ROLLBACK"));
    if (Failed(result.get())) {
        setLastError(errorOf(QStringLiteral("Could not roll back transaction"), result.get()));
        return false;
    }
    return true;
}

// Lists relation names in the current schema only, by kind: 'r' and 'p' for tables, 'v' and 'm'
// for views. With neither kind asked for, nothing is queried. The query goes through run, so a
// pending BEGIN goes with it; a failure gives an empty list.
QStringList LibPqDriver::tables(QSql::TableType type) const
{
    QStringList kinds;
    if (type & QSql::Tables)
        kinds << QStringLiteral("'r'") << QStringLiteral("'p'");
    if (type & QSql::Views)
        kinds << QStringLiteral("'v'") << QStringLiteral("'m'");
    if (!isOpen() || kinds.isEmpty())
        return {};
    const QByteArray sql = QStringLiteral("SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = "
                                          "c.relnamespace WHERE n.nspname = current_schema() AND c.relkind IN (%1)")
                               .arg(kinds.join(QLatin1Char(',')))
                               .toUtf8();
    ResultPtr result(run(sql));
    QStringList names;
    if (Failed(result.get()))
        return names;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        names << QString::fromUtf8(PQgetvalue(result.get(), row, 0));
    return names;
}
