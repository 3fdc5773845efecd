#pragma once

#include <memory>

class Command;

// The makers of kelvo-admin's commands, one file each (InitCommand.cpp makes "init"). A new command is a class
// deriving from Command (tools/Command.h) in a file named after it, its maker here, and its row in Commands.cpp.
std::unique_ptr<Command> MakeInitCommand();
std::unique_ptr<Command> MakeExistsCommand();
std::unique_ptr<Command> MakeUserCommand();
std::unique_ptr<Command> MakeDemoCommand();
std::unique_ptr<Command> MakeSettingsCommand();
std::unique_ptr<Command> MakePrintCommand();
std::unique_ptr<Command> MakeExportCommand();
std::unique_ptr<Command> MakeImportCommand();
std::unique_ptr<Command> MakePhotosCommand();
std::unique_ptr<Command> MakeBackupCommand();
std::unique_ptr<Command> MakeRestoreCommand();
std::unique_ptr<Command> MakeMigrateCommand();
std::unique_ptr<Command> MakeServerCommand();
std::unique_ptr<Command> MakePermitCommand();
std::unique_ptr<Command> MakeRolloverCommand();
std::unique_ptr<Command> MakeAuditCommand();
std::unique_ptr<Command> MakeGateCommand();
