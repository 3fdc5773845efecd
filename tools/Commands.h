#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// kelvo-admin's commands. Each gets the arguments after its name, parses them with a CommandLine of its own
// (tools/CommandLine.h), and returns the exit code; usage errors throw UsageError (exit 2), other failures
// Failure or DatabaseError (exit 1). A new command is one Run function in a file of its own plus a row in
// Commands.cpp.
struct Command
{
    QString name;
    QString synopsis; // what follows the name in the list of commands
    QString summary;  // one line
    int (*run)(const QStringList& args);
};

// In the order kelvo-admin --help lists them.
const std::vector<Command>& Commands();

// AccountCommands.cpp
int RunInit(const QStringList& args);
int RunExists(const QStringList& args);
int RunUser(const QStringList& args);
// DemoCommand.cpp
int RunDemo(const QStringList& args);
// SettingsCommand.cpp
int RunSettings(const QStringList& args);
// PrintCommand.cpp
int RunPrint(const QStringList& args);
// Transfer.cpp
int RunExport(const QStringList& args);
int RunImport(const QStringList& args);
// Photos.cpp
int RunPhotos(const QStringList& args);
// Backup.cpp
int RunBackup(const QStringList& args);
int RunRestore(const QStringList& args);
// ServerCommand.cpp
int RunServer(const QStringList& args);
