#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

class Connection;

// Settings for printing, kept in the register in a table of their own that is created when first set.
// A register without that table prints without the lines they fill.
namespace PrintSettings {

inline const QString School = QStringLiteral("school");
inline const QString Validity = QStringLiteral("validity");

// The keys that may be set.
QStringList Keys();
bool IsKey(const QString& key);

// The connection must be open. An unset key, or a register without the table, gives an empty text.
QString Value(Connection& connection, const QString& key);
std::vector<std::pair<QString, QString>> List(Connection& connection);
void Set(Connection& connection, const QString& key, const QString& value);
// False when the key was not set.
bool Unset(Connection& connection, const QString& key);

} // namespace PrintSettings
