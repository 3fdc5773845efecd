#pragma once

#include <QString>

class Query;

// The account database as the login window reads it, through the window's own query.
namespace AccountStore {

// The role query: every row of Userinfo, left open for the caller to read field Name row by row.
void OpenRoles(Query& query);

// How many accounts of Userinfo have the role and account and a password hash that the password verifies;
// the three values are trimmed first. Engine errors are thrown.
int CountMatches(Query& query, const QString& role, const QString& account, const QString& password);

} // namespace AccountStore
