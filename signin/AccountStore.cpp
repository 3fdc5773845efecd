#include "signin/AccountStore.h"

#include "dataset/Query.h"
#include "schema/Schema.h"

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

int CountMatches(Query& query, const QString& role, const QString& account, const QString& password)
{
    // Passwords are stored as hashes, so the engine selects by role and account and each hash is verified here.
    // Naming the column lets the engine report a table without it when the query opens, matching rows or not.
    replaceStatement(query, QStringLiteral("Select Password From Userinfo Where Name = :role And IDname = :account"));
    query.SetParameter(QStringLiteral("role"), Schema::Trim(role));
    query.SetParameter(QStringLiteral("account"), Schema::Trim(account));
    query.Open();
    const QString typed = Schema::Trim(password);
    int count = 0;
    for (; !query.Eof(); query.Next()) {
        if (Schema::VerifyPassword(query.FieldByName(QStringLiteral("Password")).toString(), typed))
            ++count;
    }
    return count;
}

} // namespace AccountStore
