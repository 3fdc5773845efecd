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

} // namespace DataFolder
