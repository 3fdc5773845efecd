#pragma once

#include <QString>

class Query;

// The account database as the login window reads it, through the window's own query. A server role that may not
// read Userinfo (the gate desk's, see GateRole) reads through the gate's functions instead: the 瀏覽者 accounts
// only.
namespace AccountStore {

// The role query: every row of Userinfo, left open for the caller to read field Name row by row.
void OpenRoles(Query& query);

// Whether an account of Userinfo has the role and account and a password hash that the password verifies; the
// three values are trimmed first. Each hash costs a fraction of a second to verify: verification stops at the first
// that matches and never repeats a hash already tried, so that a table of many copies of one account signs in as
// quickly as one. Engine errors are thrown.
bool Matches(Query& query, const QString& role, const QString& account, const QString& password);

} // namespace AccountStore
