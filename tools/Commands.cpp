// The table of kelvo-admin's commands.
#include "tools/Commands.h"

#include "tools/Admin.h"
#include "tools/Command.h"

namespace Admin {

// Built once, on the first call, by the lambda that initialises this function-local static. Every
// later call returns that same vector, so each maker runs once and each command exists once for
// the life of the program.
const std::vector<std::unique_ptr<Command>>& Commands()
{
    // In the order kelvo-admin --help lists them.
    static const std::vector<std::unique_ptr<Command>> commands = [] {
        std::vector<std::unique_ptr<Command>> c;
        for (auto make : {MakeInitCommand, MakeExistsCommand, MakeUserCommand, MakeDemoCommand, MakeSettingsCommand,
                          MakePrintCommand, MakeExportCommand, MakeImportCommand, MakePhotosCommand, MakeBackupCommand,
                          MakeRestoreCommand, MakeMigrateCommand, MakeServerCommand, MakePermitCommand,
                          MakeRolloverCommand, MakeAuditCommand, MakeGateCommand})
            c.push_back(make());
        return c;
    }();
    return commands;
}

} // namespace Admin
