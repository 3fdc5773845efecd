#include "signin/AccountStore.h"

#include "dataset/Query.h"
#include "tools/Schema.h"

namespace AccountStore {

namespace {

void replaceStatement(Query& query, const QString& statement)
{
    query.Close();
    query.ClearSQL();
    query.AddSQL(statement);
}

} // namespace

QString Trim(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

void OpenRoles(Query& query)
{
    replaceStatement(query, QStringLiteral("Select * From Userinfo"));
    query.Open();
}

int CountMatches(Query& query, const QString& role, const QString& account, const QString& password)
{
    // Passwords are stored as hashes, so the engine selects by role and account and each hash is verified here.
    replaceStatement(query, QStringLiteral("Select * From Userinfo Where Name = :role And IDname = :account"));
    query.SetParameter(QStringLiteral("role"), Trim(role));
    query.SetParameter(QStringLiteral("account"), Trim(account));
    query.Open();
    const QString typed = Trim(password);
    int count = 0;
    for (; !query.Eof(); query.Next()) {
        if (Schema::VerifyPassword(query.FieldByName(QStringLiteral("Password")).toString(), typed))
            ++count;
    }
    return count;
}

} // namespace AccountStore
