#pragma once

#include <QStringList>
#include <memory>

class Command;

// The commands not yet made classes of their own: each is one function that parses its words with a CommandLine.
// A new command is a class deriving from Command (tools/Command.h) in a file named after it, plus its row in
// Commands.cpp.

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
// MigrateCommand.cpp
std::unique_ptr<Command> MakeMigrateCommand();
// ServerCommand.cpp
int RunServer(const QStringList& args);
