#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <map>
#include <memory>
#include <vector>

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
    void SetServer(const QString& conninfo);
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
    // a record set runs again and again, where a server would otherwise parse each run anew.
    QSqlQuery& ExecPrepared(const QString& sql, const std::vector<QVariant>& values = {}) const;

    void Transaction();
    void Commit();
    void Rollback() noexcept;

    static QString EngineText(const class QSqlError& error);

private:
    QString componentName_;
    QString connectionName_;
    QString target_;
    mutable std::map<QString, std::unique_ptr<QSqlQuery>> prepared_;
    const Engine* engine_ = &Engine::Of(Engine::Kind::SQLite);
    int busyTimeoutMs_ = 3000;
};
