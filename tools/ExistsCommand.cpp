// exists: whether both databases are there, for scripts.
#include "dataset/Connection.h"
#include "schema/DataFolder.h"
#include "schema/Store.h"
#include "tools/Command.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/StoreConnection.h"

#include <QFileInfo>

namespace {

class ExistsCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("exists"); }
    QString Summary() const override { return QStringLiteral("exit 0 when both databases exist, 1 otherwise"); }

private:
    QString Description() const override
    {
        return QStringLiteral("Exit 0 when both databases exist in %1, 1 otherwise.").arg(DataFolder::Path());
    }

    int Run(const CommandLine&) override
    {
        const bool exists = Exists();
        Console::Out(exists ? QStringLiteral("Both databases exist in %1.").arg(DataFolder::Path())
                            : QStringLiteral("The databases are missing from %1.").arg(DataFolder::Path()));
        return exists ? 0 : 1;
    }

    // On the server both are there when both open; a failure to reach it is a Failure, not a "no".
    static bool Exists()
    {
        if (Store::OnServer()) {
            StoreConnection::OpenAccounts();
            StoreConnection::OpenRegister();
            return true;
        }
        return QFileInfo(DataFolder::AccountDatabase()).isFile() && QFileInfo(DataFolder::RecordDatabase()).isFile();
    }
};

} // namespace

std::unique_ptr<Command> MakeExistsCommand()
{
    return std::make_unique<ExistsCommand>();
}
