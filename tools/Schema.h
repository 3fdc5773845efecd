#pragma once

#include <QString>

// The two databases of the data folder, created as Kelvo expects them.
namespace Schema {

// Both throw DatabaseError with the engine's text; neither touches an existing file.
void CreateAccountDatabase(const QString& path);
void CreateRecordDatabase(const QString& path);

// Argon2id hash string of a password (libsodium). `interactive` false uses the lowest cost, for tests.
QString HashPassword(const QString& password, bool interactive = true);
bool VerifyPassword(const QString& hash, const QString& password);

} // namespace Schema
