#include "dataset/Connection.h"

#include "dataset/DatabaseError.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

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

void Connection::SetDatabaseFile(const QString& path) { path_ = path; }

QString Connection::EngineText(const QSqlError& error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("Unknown database error") : text;
}

bool Connection::Connected() const
{
    return QSqlDatabase::contains(connectionName_) && QSqlDatabase::database(connectionName_, false).isOpen();
}

QSqlDatabase Connection::Database() const { return QSqlDatabase::database(connectionName_, false); }

void Connection::Open()
{
    if (Connected())
        return;
    if (!QFileInfo(path_).isFile())
        throw DatabaseError(QStringLiteral("Could not find file '%1'.").arg(path_));

    QSqlDatabase db = QSqlDatabase::contains(connectionName_)
                          ? QSqlDatabase::database(connectionName_, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    // mode=rw: the engine itself refuses to create the file if it vanished since the check above.
    db.setDatabaseName(QUrl::fromLocalFile(path_).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=rw"));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs_));
    if (!db.open())
        throw DatabaseError(EngineText(db.lastError()));
    try {
        // Reading the schema proves the file is a database before anything relies on it.
        Exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        Exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    } catch (...) {
        db.close();
        throw;
    }
}

void Connection::Close()
{
    if (QSqlDatabase::contains(connectionName_))
        QSqlDatabase::database(connectionName_, false).close();
}

QSqlQuery Connection::Exec(const QString& sql, const std::vector<QVariant>& values) const
{
    QSqlQuery query(Database());
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw DatabaseError(EngineText(query.lastError()));
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw DatabaseError(EngineText(query.lastError()));
    return query;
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

void Connection::Rollback() noexcept { Database().rollback(); }
