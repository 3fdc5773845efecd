#pragma once

#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <utility>
#include <vector>

class Connection;

// A reusable query: statement lines, bound parameters, and its result read row by row.
// Values always travel as bound parameters, never inside the statement.
class Query
{
public:
    Query(QString componentName, Connection& connection);

    QString Name() const { return componentName_; }

    // The statement, as lines; changing it drops the parameters of the previous one.
    void ClearSQL();
    void AddSQL(const QString& line);
    QString SQLText() const { return lines_.join(QLatin1Char('\n')); }

    // A value for ":name" in the statement.
    void SetParameter(const QString& name, const QVariant& value);

    // Connects the connection if needed, then runs the statement and fetches its rows.
    void Open();
    void Close();
    bool Active() const { return active_; }

    bool Eof() const;
    void Next();
    int RecordCount() const;
    // The current row's field, matched by name regardless of letter case; throws "<query>: Field 'x' not found".
    QVariant FieldByName(const QString& name) const;

private:
    void requireActive() const;

    QString componentName_;
    Connection& connection_;
    QStringList lines_;
    std::vector<std::pair<QString, QVariant>> parameters_;
    std::vector<QSqlRecord> rows_;
    int current_ = 0;
    bool active_ = false;
};
