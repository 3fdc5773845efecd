#pragma once

#include <QString>
#include <memory>
#include <optional>

class Connection;

// kelvo-admin's way to the accounts and the register, on whichever store is in use: the files of the data folder,
// or the server that Kelvo.server names. Every command opens them through here.
namespace StoreConnection {

// Opened; a missing file points the user at init, an unreachable server at the server's text. Throws Failure.
std::unique_ptr<Connection> OpenAccounts();
std::unique_ptr<Connection> OpenRegister();

// Every command but --help runs this first: a data folder, or a file in it, that another user put there or may
// change is refused, saying how to mend it (DataFolder::FindUnsafe). Throws Failure.
void RefuseUnsafeDataFolder();

// What a message calls the store: the file's path, or "the server (CONNINFO)".
QString Describe(const Connection& connection);

// A connection's failure to reach the server, from the driver's text: one line, Chinese first.
QString Unreachable(const QString& driverText);
// When Kelvo.server names a server and a new connection to it fails, what Unreachable says; else nothing. A
// command whose engine failed asks this first: what the lost connection left says less.
std::optional<QString> ServerUnreachable();

} // namespace StoreConnection
