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
// ServerCommand.cpp
int RunServer(const QStringList& args);

// The commands made classes, one file each.
std::unique_ptr<Command> MakeExportCommand();
std::unique_ptr<Command> MakeImportCommand();
std::unique_ptr<Command> MakePhotosCommand();
std::unique_ptr<Command> MakeBackupCommand();
std::unique_ptr<Command> MakeRestoreCommand();
