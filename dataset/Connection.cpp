#include "dataset/Connection.h"

#include "dataset/DatabaseError.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QSqlQuery>

namespace {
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
    Close();
    if (QSqlDatabase::contains(connectionName_))
        QSqlDatabase::removeDatabase(connectionName_);
}

void Connection::SetDatabaseFile(const QString& path)
{
    Close();
    target_ = path;
    engine_ = &Engine::Of(Engine::Kind::SQLite);
}

void Connection::SetServer(const QString& conninfo)
{
    Close();
    target_ = conninfo;
    engine_ = &Engine::Of(Engine::Kind::PostgreSQL);
}

QString Connection::EngineText(const QSqlError& error)
{
    // PostgreSQL's texts end in a line break.
    const QString text = (error.databaseText().isEmpty() ? error.text() : error.databaseText()).trimmed();
    return text.isEmpty() ? QStringLiteral("Unknown database error") : text;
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
    engine_->Open(db, target_, busyTimeoutMs_);
}

void Connection::Close()
{
    prepared_.clear();
    if (QSqlDatabase::contains(connectionName_))
        QSqlDatabase::database(connectionName_, false).close();
}

QSqlQuery Connection::Exec(const QString& sql, const std::vector<QVariant>& values) const
{
    QSqlQuery query(Database());
    query.setForwardOnly(engine_->StreamsRows());
    // PostgreSQL's driver prepares on the server, where statements such as CREATE DATABASE cannot be prepared.
    if (values.empty()) {
        if (!query.exec(sql))
            throw DatabaseError(EngineText(query.lastError()));
        return query;
    }
    if (!query.prepare(sql))
        throw DatabaseError(EngineText(query.lastError()));
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw DatabaseError(EngineText(query.lastError()));
    return query;
}

QSqlQuery& Connection::ExecPrepared(const QString& sql, const std::vector<QVariant>& values) const
{
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        if (prepared_.size() >= 64) // the statements vary only with the fields a change wrote
            prepared_.clear();
        auto query = std::make_unique<QSqlQuery>(Database());
        query->setForwardOnly(engine_->StreamsRows());
        if (!query->prepare(sql))
            throw DatabaseError(EngineText(query->lastError()));
        it = prepared_.emplace(sql, std::move(query)).first;
    }
    QSqlQuery& query = *it->second;
    query.finish();
    for (int i = 0; i < static_cast<int>(values.size()); ++i)
        query.bindValue(i, values[static_cast<size_t>(i)]);
    if (!query.exec())
        throw DatabaseError(EngineText(query.lastError()));
    return query;
}

std::int64_t Connection::Insert(const QString& sql, const std::vector<QVariant>& values) const
{
    return engine_->Insert(*this, sql, values);
}

void Connection::Transaction()
{
    if (!Database().transaction())
        throw DatabaseError(EngineText(Database().lastError()));
}

void Connection::Commit()
{
    QSqlDatabase db = Database();
    if (!db.commit()) {
        const QString text = EngineText(db.lastError());
        db.rollback();
        throw DatabaseError(text);
    }
}

void Connection::Rollback() noexcept
{
    Database().rollback();
}
