#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <vector>


// One named SQLite connection over one existing file. Opening never creates a missing file.
class Connection
{
public:
    explicit Connection(QString componentName);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void SetDatabaseFile(const QString& path);
    QString DatabaseFile() const { return path_; }
    // How long a statement waits for another program's lock before it fails with the engine's text.
    void SetBusyTimeout(int milliseconds) { busyTimeoutMs_ = milliseconds; }

    void Open(); // throws DatabaseError with the engine's text
    void Close();
    bool Connected() const;

    QString Name() const { return componentName_; }
    QSqlDatabase Database() const;

    // Prepares and runs one statement with bound values; throws DatabaseError with the engine's text.
    QSqlQuery Exec(const QString& sql, const std::vector<QVariant>& values = {}) const;

    void Transaction();
    void Commit();
    void Rollback() noexcept;

    static QString EngineText(const class QSqlError& error);

private:
    QString componentName_;
    QString connectionName_;
    QString path_;
    int busyTimeoutMs_ = 3000;
};
