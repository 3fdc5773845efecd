#pragma once

#include <QString>

class Connection;

// Which store holds the register and the accounts: the two files of the data folder, or the PostgreSQL server
// that Kelvo.server names. Every connection to either goes through here.
namespace Store {

// The server's connection string when the data folder holds Kelvo.server, else empty.
// Throws DatabaseError when the file is there but cannot be read.
QString ServerConnInfo();
bool OnServer();

// Points the connection at the register (Kelvo.mdb) or the accounts (Password.mdb), or at the server for both.
void UseRegister(Connection& connection);
void UseAccounts(Connection& connection);

} // namespace Store
