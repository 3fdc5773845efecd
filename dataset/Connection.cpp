/*
 * Wraps one named Qt SQL connection to a SQLite file or a PostgreSQL server, chosen by
 * SetDatabaseFile or SetServer, and leaves the engine-specific steps to Engine. When ErrorOf sees
 * a lost connection it sets broken_, and the next statement run outside a transaction reopens the
 * connection first. Reads run through Read, which runs them once more after a break. Write keeps a
 * transaction's identity across a break, reopens, and asks the engine whether that transaction
 * committed before running the write again. Prepared queries and the transaction flag belong to
 * one opening: Close and Reconnect clear them, and Open and Reconnect advance the generation.
 */
#include "dataset/Connection.h"

#include "dataset/DatabaseError.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QSqlQuery>

namespace {
// Appends a process-wide counter to the component's name ("Table1#0", then "Table1#1"), so two
// connections of one component never share a Qt connection entry; the atomic keeps the names
// distinct across threads.
QString uniqueConnectionName(const QString& component)
{
    static QAtomicInt counter;
    return QStringLiteral("%1#%2").arg(component).arg(counter.fetchAndAddRelaxed(1));
}
} // namespace

Connection::Connection(QString componentName)
    : componentName_(std::move(componentName)), connectionName_(uniqueConnectionName(componentName_))
{
}

Connection::~Connection()
{
    // Close first drops the cached prepared queries, so none of them still refers to the entry
    // when it is removed.
    Close();
    if (QSqlDatabase::contains(connectionName_))
        QSqlDatabase::removeDatabase(connectionName_);
}

void Connection::SetDatabaseFile(const QString& path)
{
    // The open session belongs to the previous target; Open later adds the entry anew if its
    // driver no longer matches the engine.
    Close();
    target_ = reach_ = path;
    engine_ = &Engine::Of(Engine::Kind::SQLite);
}

void Connection::SetServer(const QString& conninfo, const QString& reach)
{
    Close();
    target_ = conninfo;
    reach_ = reach.isEmpty() ? conninfo : reach;
    engine_ = &Engine::Of(Engine::Kind::PostgreSQL);
}

QString Connection::EngineText(const QSqlError& error)
{
    // PostgreSQL's texts end in a line break.
    const QString text = (error.databaseText().isEmpty() ? error.text() : error.databaseText()).trimmed();
    return text.isEmpty() ? QStringLiteral("Unknown database error") : text;
}

DatabaseError Connection::ErrorOf(const QSqlError& error) const
{
    // A lock timeout is checked first. The division rounds up to whole seconds: 3000 ms gives 3,
    // and 2500 ms also gives 3.
    if (engine_->LockWaitedOut(error))
        return DatabaseError::Busy((busyTimeoutMs_ + 999) / 1000);
    if (!engine_->ConnectionLost(Database(), error))
        return DatabaseError(EngineText(error));
    // With the flag set, the next statement outside a transaction reopens the connection before it
    // runs.
    broken_ = true;
    return DatabaseError::Lost(EngineText(error));
}

namespace {

std::function<void(bool)>& waitNotice()
{
    static std::function<void(bool)> notice;
    return notice;
}

// Says that the caller waits for as long as it lives.
class Waiting
{
public:
    Waiting()
    {
        if (waitNotice())
            waitNotice()(true);
    }
    ~Waiting()
    {
        if (waitNotice())
            waitNotice()(false);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
};

} // namespace

void Connection::SetWaitNotice(std::function<void(bool waiting)> notice)
{
    waitNotice() = std::move(notice);
}

void Connection::Reconnect() const
{
    // Waiting reports true now and false when this scope ends, also when the reopening throws.
    const Waiting waiting;
    prepared_.clear();
    inTransaction_ = false;
    // The flag stays set until the opening below succeeds, so a failed attempt is tried again by
    // the next statement.
    broken_ = true;
    QSqlDatabase db = Database();
    const QString away = engine_->KnownAway(db);
    db.close();
    // When the driver already knows the server does not answer, the wait of a fresh opening is
    // skipped.
    if (!away.isEmpty())
        throw DatabaseError::Unreachable(away);
    try {
        engine_->Open(db, reach_, busyTimeoutMs_);
    } catch (const DatabaseError& error) {
        throw DatabaseError::Unreachable(error.Text());
    }
    broken_ = false;
    // Callers compare Generation with the value they saw earlier to learn that statements they
    // prepared are gone.
    ++generation_;
}

void Connection::reconnectIfBroken() const
{
    if (broken_ && QSqlDatabase::contains(connectionName_))
        Reconnect();
}

// Only a statement that reads is run again; a write that broke is left to Write(), which learns its outcome.
bool Connection::isRead(const QString& sql) const
{
    // Only the first keyword counts: "  select ..." passes, while INSERT, UPDATE or a statement
    // that opens with a comment does not.
    const QString start = sql.trimmed().left(6);
    return start.compare(QLatin1String("SELECT"), Qt::CaseInsensitive) == 0 ||
           start.left(4).compare(QLatin1String("WITH"), Qt::CaseInsensitive) == 0;
}

void Connection::fault(WritePoint point) const
{
    // When a test hook answers true, the connection behaves as if the server had dropped it at
    // this point.
    if (writeFaults_ && writeFaults_(point)) {
        broken_ = true;
        throw DatabaseError::Lost(QStringLiteral("server closed the connection unexpectedly"));
    }
}

QVariant Connection::WriteIdentity() const
{
    const QString sql = engine_->WriteIdentitySql();
    // SQLite gives no statement, so its writes carry a null identity.
    if (sql.isEmpty())
        return {};
    QSqlQuery identity = Exec(sql);
    return identity.next() ? identity.value(0) : QVariant();
}

bool Connection::committed(const QVariant& identity) const
{
    const Waiting waiting;
    // On PostgreSQL this polls the transaction's status; SQLite always answers NotCommitted, so a
    // broken write there simply runs again.
    switch (engine_->WriteOutcome(*this, identity)) {
    case Engine::Outcome::Committed:
        return true;
    case Engine::Outcome::NotCommitted:
        return false;
    case Engine::Outcome::Unknown:
        break;
    }
    // The throw leaves the caller's unresolved identity set, so the next Write asks about it
    // again.
    throw DatabaseError::Lost(QStringLiteral("The server has not yet decided whether the write was committed"));
}

void Connection::Write(QVariant& unresolved, const std::function<void(QVariant& identity)>& write)
{
    // A write that an earlier call left undecided is settled first: if it committed, nothing is
    // written; otherwise it runs again below.
    if (!unresolved.isNull()) {
        reconnectIfBroken();
        const bool done = committed(unresolved);
        unresolved = QVariant();
        if (done)
            return;
    }
    for (int attempt = 0;; ++attempt) {
        QVariant identity;
        try {
            write(identity);
            return;
        } catch (const DatabaseError& error) {
            if (!error.ConnectionLost())
                throw;
            // Until the outcome is learnt, the write may or may not be stored.
            unresolved = identity;
            // If reopening or learning the outcome throws, unresolved keeps the identity for the
            // next call.
            Reconnect();
            const bool done = committed(identity);
            unresolved = QVariant();
            if (done)
                return;
            // The write runs at most twice: after a second break, a write that was not committed
            // is rethrown.
            if (attempt > 0)
                throw;
        }
    }
}

bool Connection::Connected() const
{
    return QSqlDatabase::contains(connectionName_) && QSqlDatabase::database(connectionName_, false).isOpen();
}

QSqlDatabase Connection::Database() const
{
    return QSqlDatabase::database(connectionName_, false);
}

void Connection::Open()
{
    if (Connected())
        return;
    // A connection that was of the other engine is added anew.
    if (QSqlDatabase::contains(connectionName_) &&
        QSqlDatabase::database(connectionName_, false).driverName() != engine_->DriverName())
        QSqlDatabase::removeDatabase(connectionName_);
    QSqlDatabase db = QSqlDatabase::contains(connectionName_)
                          ? QSqlDatabase::database(connectionName_, false)
                          : QSqlDatabase::addDatabase(engine_->DriverName(), connectionName_);
    engine_->Open(db, reach_, busyTimeoutMs_);
    broken_ = false;
    ++generation_;
}

void Connection::Close()
{
    // Only the per-session state is reset; the named entry stays so that Open can reuse it, and
    // only the destructor removes it.
    prepared_.clear();
    inTransaction_ = false;
    broken_ = false;
    if (QSqlDatabase::contains(connectionName_))
        QSqlDatabase::database(connectionName_, false).close();
}

QSqlQuery Connection::Exec(const QString& sql, const std::vector<QVariant>& values) const
{
    const auto run = [&] {
        QSqlQuery query(Database());
        query.setForwardOnly(engine_->StreamsRows());
        // PostgreSQL's driver prepares on the server, where statements such as CREATE DATABASE cannot be prepared.
        if (values.empty()) {
            if (!query.exec(sql))
                throw ErrorOf(query.lastError());
            return query;
        }
        if (!query.prepare(sql))
            throw ErrorOf(query.lastError());
        for (const QVariant& value : values)
            query.addBindValue(value);
        if (!query.exec())
            throw ErrorOf(query.lastError());
        return query;
    };
    // Inside a transaction a break cannot be repaired, so only the test hook runs. Outside one, a
    // write reopens first, and a read is left to Read, which reopens and runs it once more.
    if (inTransaction_)
        fault(WritePoint::Statement);
    else if (!isRead(sql))
        reconnectIfBroken();
    return isRead(sql) ? Read(run) : run();
}

QSqlQuery& Connection::ExecPrepared(const QString& sql, const std::vector<QVariant>& values) const
{
    if (inTransaction_)
        fault(WritePoint::Statement);
    else if (!isRead(sql))
        reconnectIfBroken();
    return isRead(sql) ? Read([&]() -> QSqlQuery& { return execPrepared(sql, values); }) : execPrepared(sql, values);
}

QSqlQuery& Connection::execPrepared(const QString& sql, const std::vector<QVariant>& values) const
{
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        // Dropping the whole cache at 64 entries keeps it bounded, and every reference returned
        // before that point becomes invalid.
        if (prepared_.size() >= 64) // the statements vary only with the fields a change wrote
            prepared_.clear();
        auto query = std::make_unique<QSqlQuery>(Database());
        query->setForwardOnly(engine_->StreamsRows());
        if (!query->prepare(sql))
            throw ErrorOf(query->lastError());
        it = prepared_.emplace(sql, std::move(query)).first;
    }
    QSqlQuery& query = *it->second;
    // finish releases the previous run's result before the new values are bound by position.
    query.finish();
    for (int i = 0; i < static_cast<int>(values.size()); ++i)
        query.bindValue(i, values[static_cast<size_t>(i)]);
    if (!query.exec())
        throw ErrorOf(query.lastError());
    return query;
}

std::vector<Engine::Ran> Connection::ExecTogether(const Engine::Statements& statements) const
{
    if (inTransaction_) {
        // The hook runs once per statement, as it would if each statement went through Exec.
        for (std::size_t i = 0; i < statements.size(); ++i)
            fault(WritePoint::Statement);
    } else {
        reconnectIfBroken();
    }
    return engine_->RunTogether(*this, statements);
}

std::int64_t Connection::Insert(const QString& sql, const std::vector<QVariant>& values) const
{
    return engine_->Insert(*this, sql, values);
}

void Connection::Transaction()
{
    reconnectIfBroken();
    if (hooks_.beginning)
        hooks_.beginning(*this);
    fault(WritePoint::Begin);
    if (!Database().transaction())
        throw ErrorOf(Database().lastError());
    // The flag is set before the begun hook runs, so statements the hook runs see the transaction
    // and Rollback can reset the flag.
    inTransaction_ = true;
    if (hooks_.begun) {
        try {
            hooks_.begun(*this);
        } catch (...) {
            Rollback();
            throw;
        }
    }
}

void Connection::Commit()
{
    QSqlDatabase db = Database();
    if (hooks_.committing) {
        try {
            hooks_.committing(*this);
        } catch (...) {
            Rollback();
            throw;
        }
    }
    fault(WritePoint::Commit);
    if (!db.commit()) {
        // The error is built before Rollback so that a lost connection first sets broken_, and
        // Rollback then leaves the server alone.
        const DatabaseError error = ErrorOf(db.lastError());
        Rollback();
        throw error;
    }
    inTransaction_ = false;
    // This point is reached only after a successful commit: a fault here stands for a commit that
    // succeeded but whose answer was lost.
    fault(WritePoint::Committed);
}

void Connection::Rollback() noexcept
{
    inTransaction_ = false;
    // A broken connection has no transaction left on the server to roll back.
    if (!broken_)
        Database().rollback();
    if (hooks_.rolledBack)
        hooks_.rolledBack(*this);
}
