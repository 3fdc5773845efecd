#pragma once

#include "dataset/Engine.h"

#include <QString>
#include <QStringList>

// The account and register tables, created as Kelvo expects them: in two files of the data folder, or on a server.
namespace Schema {

// The statements that create the tables on an engine: the same tables, with that engine's types.
QStringList AccountStatements(Engine::Kind kind);
QStringList RecordStatements(Engine::Kind kind);

// Both throw DatabaseError with the engine's text; neither touches an existing file.
void CreateAccountDatabase(const QString& path);
void CreateRecordDatabase(const QString& path);

// What the account store compares: the text without the characters of codes 0 to 32 at either end.
QString Trim(const QString& text);

// Argon2id hash string of a password (libsodium). `interactive` false uses the lowest cost, for tests.
QString HashPassword(const QString& password, bool interactive = true);
bool VerifyPassword(const QString& hash, const QString& password);

} // namespace Schema
