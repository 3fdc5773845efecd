#pragma once

#include <QStringList>
#include <memory>

class Command;

// The commands not yet made classes of their own: each is one function that parses its words with a CommandLine.
// A new command is a class deriving from Command (tools/Command.h) in a file named after it, plus its row in
// Commands.cpp.

// Transfer.cpp
int RunExport(const QStringList& args);
int RunImport(const QStringList& args);
// Photos.cpp
int RunPhotos(const QStringList& args);
// Backup.cpp
int RunBackup(const QStringList& args);
int RunRestore(const QStringList& args);

// The commands as classes, one file each.
std::unique_ptr<Command> MakeInitCommand();
std::unique_ptr<Command> MakeExistsCommand();
std::unique_ptr<Command> MakeUserCommand();
std::unique_ptr<Command> MakeDemoCommand();
std::unique_ptr<Command> MakeSettingsCommand();
std::unique_ptr<Command> MakePrintCommand();
std::unique_ptr<Command> MakeServerCommand();
