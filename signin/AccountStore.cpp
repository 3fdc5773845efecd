#include "signin/AccountStore.h"

#include "dataset/Query.h"
#include "schema/Schema.h"

#include <QSet>

namespace AccountStore {

namespace {

void replaceStatement(Query& query, const QString& statement)
{
    query.Close();
    query.ClearSQL();
    query.AddSQL(statement);
}

} // namespace

void OpenRoles(Query& query)
{
    replaceStatement(query, QStringLiteral("Select * From Userinfo"));
    query.Open();
}

bool Matches(Query& query, const QString& role, const QString& account, const QString& password)
{
    // Passwords are stored as hashes, so the engine selects by role and account and each hash is verified here.
    // Naming the column lets the engine report a table without it when the query opens, matching rows or not.
    replaceStatement(query, QStringLiteral("Select Password From Userinfo Where Name = :role And IDname = :account"));
    query.SetParameter(QStringLiteral("role"), Schema::Trim(role));
    query.SetParameter(QStringLiteral("account"), Schema::Trim(account));
    query.Open();
    const QString typed = Schema::Trim(password);
    QSet<QString> tried;
    for (; !query.Eof(); query.Next()) {
        const QString hash = query.FieldByName(QStringLiteral("Password")).toString();
        if (tried.contains(hash))
            continue;
        if (Schema::VerifyPassword(hash, typed))
            return true;
        tried.insert(hash);
    }
    return false;
}

} // namespace AccountStore
