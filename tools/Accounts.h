#pragma once

#include <QString>

// The data folder's creation and the accounts of Password.mdb. Each throws Failure for the user to read.
namespace Accounts {


// Creates the folder, both databases and one administrator; refuses when either database exists.
void Init();
// True when both databases are there.
bool Exists();

void UserAdd(const QString& role, const QString& account);
void UserPasswd(const QString& role, const QString& account);
void UserRemove(const QString& role, const QString& account);
void UserList();

} // namespace Accounts
