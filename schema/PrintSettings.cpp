/*
 * Reads and writes print settings as key/value rows of the Settings table, which a register may
 * lack. When it is absent, reads return nothing and Unset returns false. Set instead runs the
 * schema's settings statement inside its own transaction before deleting and inserting the row.
 */
#include "schema/PrintSettings.h"

#include "dataset/Connection.h"
#include "schema/Schema.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace PrintSettings {

namespace {

bool hasTable(Connection& connection)
{
    // Compared without case, as engines may report table names in another case.
    return connection.Database().tables().contains(Schema::SettingsTable, Qt::CaseInsensitive);
}

} // namespace

QStringList Keys()
{
    return {School, Validity};
}

bool IsKey(const QString& key)
{
    // Case-sensitive, unlike the table check.
    return Keys().contains(key);
}

QString Value(Connection& connection, const QString& key)
{
    if (!hasTable(connection))
        return {};
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT \"Value\" FROM Settings WHERE \"Key\" = ?"), {key});
    // A missing key gives a null QString.
    return query.next() ? query.value(0).toString() : QString();
}

std::vector<std::pair<QString, QString>> List(Connection& connection)
{
    std::vector<std::pair<QString, QString>> settings;
    if (!hasTable(connection))
        return settings;
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT \"Key\", \"Value\" FROM Settings ORDER BY \"Key\""));
    while (query.next())
        settings.emplace_back(query.value(0).toString(), query.value(1).toString());
    return settings;
}

void Set(Connection& connection, const QString& key, const QString& value)
{
    connection.Transaction();
    try {
        // The schema's settings statement runs first, inside the same transaction as the write.
        connection.Exec(Schema::SettingsStatement(true));
        // A delete and an insert rather than an upsert: the same two statements on every engine.
        connection.Exec(QStringLiteral("DELETE FROM Settings WHERE \"Key\" = ?"), {key});
        connection.Exec(QStringLiteral("INSERT INTO Settings (\"Key\", \"Value\") VALUES (?, ?)"), {key, value});
        connection.Commit();
    } catch (...) {
        connection.Rollback();
        throw;
    }
}

bool Unset(Connection& connection, const QString& key)
{
    if (!hasTable(connection))
        return false;
    const QSqlQuery query = connection.Exec(QStringLiteral("DELETE FROM Settings WHERE \"Key\" = ?"), {key});
    // False both when the table is missing and when no row had that key.
    return query.numRowsAffected() > 0;
}

} // namespace PrintSettings
