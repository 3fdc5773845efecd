#pragma once

#include <QString>

// Where Kelvo keeps its files: the folder "password" on the user's desktop. Nothing else chooses it.
namespace DataFolder {

QString Path();
QString AccountDatabase(); // Password.mdb
QString RecordDatabase();  // Kelvo.mdb
QString HelpFile();        // Kelvo.html
// Kelvo.server: when it is there, a libpq connection string to the server that holds both instead.
QString ServerFile();

// Whether `path` names the data folder or anything in it, once every symbolic link along it is resolved (as far as
// it exists): no output may be written there, over the register or the accounts.
bool Contains(const QString& path);

enum class LockMode { Shared, Exclusive };
// An advisory lock (flock) on the folder itself, held until the process ends; it writes nothing. Kelvo holds it
// shared for its whole run, so that a restore, which needs it exclusive, never swaps a file under a running Kelvo.
// Shared waits for a restore to finish; Exclusive never waits. False when the folder is missing or, for Exclusive,
// another process holds the lock.
bool Lock(LockMode mode);
// Lets go of the lock, for a process that goes on after its work on the folder (a kelvo-admin command run by a test).
void Unlock();

} // namespace DataFolder
