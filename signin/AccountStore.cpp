#include "signin/AccountStore.h"

#include "dataset/DatabaseError.h"
#include "dataset/Query.h"
#include "operations/GateRole.h"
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

// Opens the statement on Userinfo; where it is refused, the gate role's function in its place (a server role that
// may not read Userinfo, see GateRole). Where that fails too (the files, a table missing) the first error stands.
void openEither(Query& query, const QString& table, const QString& function,
                const std::vector<std::pair<QString, QString>>& parameters = {})
{
    const auto open = [&](const QString& statement) {
        replaceStatement(query, statement);
        for (const auto& [name, value] : parameters)
            query.SetParameter(name, value);
        query.Open();
    };
    try {
        open(table);
    } catch (const DatabaseError& refused) {
        if (refused.ConnectionLost())
            throw;
        try {
            open(function);
        } catch (const DatabaseError& also) {
            if (also.ConnectionLost())
                throw;
            throw refused;
        }
    }
}

} // namespace

void OpenRoles(Query& query)
{
    openEither(query, QStringLiteral("Select * From Userinfo"),
               QStringLiteral("Select Name From %1()").arg(GateRole::RolesFunction));
}

bool Matches(Query& query, const QString& role, const QString& account, const QString& password)
{
    // Passwords are stored as hashes, so the engine selects by role and account and each hash is verified here.
    // Naming the column lets the engine report a table without it when the query opens, matching rows or not.
    openEither(query, QStringLiteral("Select Password From Userinfo Where Name = :role And IDname = :account"),
               QStringLiteral("Select Password From %1(:role, :account)").arg(GateRole::HashFunction),
               {{QStringLiteral("role"), Schema::Trim(role)}, {QStringLiteral("account"), Schema::Trim(account)}});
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
