#pragma once

#include <QStringList>
#include <memory>
#include <vector>

class Command;

// kelvo-admin as a library: its commands, and the one place where their errors become exit codes.
namespace Admin {

// Every command, in the order kelvo-admin --help lists them.
const std::vector<std::unique_ptr<Command>>& Commands();

// Runs the words after the program's name: 0 on success, 1 on failure, 2 for a wrong command line. Errors are
// written to standard error (Console), never thrown. The data folder's lock is let go before it returns.
int Run(const QStringList& args);

} // namespace Admin
