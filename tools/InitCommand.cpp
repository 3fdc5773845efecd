// init: the data folder, both databases and its first administrator.
#include "dataset/DatabaseError.h"
#include "operations/Accounts.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "tools/Command.h"
#include "tools/Commands.h"
#include "tools/Console.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Joins a path and a message as "path: message", the form shared by the messages below.
QString fileError(const QString& path, const QString& text)
{
    return QStringLiteral("%1: %2").arg(path, text);
}

class InitCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("init"); }
    QString Summary() const override
    {
        return QStringLiteral("create the data folder, both databases and one account of role %1")
            .arg(Schema::AdministratorRole);
    }

private:
    QString Description() const override
    {
        return QStringLiteral("Create the data folder %1, both databases and one account of role %2.\n"
                              "The account name and its password are asked on a terminal; otherwise standard "
                              "input gives the name on its first line and the password on the second.")
            .arg(DataFolder::Path(), Schema::AdministratorRole);
    }

    // The command line is unused: init takes no arguments or options.
    int Run(const CommandLine&) override
    {
        // The folder, account database and record database paths travel together to each Accounts
        // call.
        const Accounts::Folder folder{DataFolder::Path(), DataFolder::AccountDatabase(), DataFolder::RecordDatabase()};
        try {
            // The refusal comes first, so the name and password are asked only when the data
            // folder is not there yet.
            Accounts::RefuseExisting(folder);
            const QString account = Console::AskAccount();
            // Only the password's hash reaches Accounts::Init.
            const QString hash = Schema::HashPassword(Console::AskNewPassword());
            Accounts::Init(folder, account, hash);
            // The help file is copied only after Init succeeds; a failed copy only warns, and init
            // still returns 0.
            copyHelpFile();
            Console::Out(
                QStringLiteral("Created %1 with %2 and %3; %4 may sign in.")
                    .arg(folder.path, QFileInfo(folder.accounts).fileName(), QFileInfo(folder.records).fileName(),
                         QStringLiteral("account '%1' with role '%2'").arg(account, Schema::AdministratorRole)));
        } catch (const Accounts::Error& e) {
            // Each Accounts error becomes a Failure through text(), whichever step raised it.
            throw Failure(text(e));
        } catch (const DatabaseError& e) {
            // Only the administrator's row is written outside Accounts' own kinds.
            throw Failure(fileError(folder.accounts, e.Text()));
        }
        return 0;
    }

    // Value(0) is the file or account name concerned; Value(1) is the reason or, for Invisible,
    // the character's description.
    static QString text(const Accounts::Error& e)
    {
        switch (e.What()) {
        case Accounts::Kind::AlreadyExists:
            return QStringLiteral("%1 already exists; init changes nothing in an existing data folder").arg(e.Value(0));
        case Accounts::Kind::Invisible:
            return QStringLiteral("The account name '%1' holds %2, a character that shows as nothing or turns the "
                                  "text around it; give the name without it")
                .arg(Operation::Shown(e.Value(0)), e.Value(1));
        case Accounts::Kind::CannotCreate:
            // Schema's own messages already name the file; the engine's and the system's do not.
            return e.Value(1).contains(e.Value(0)) ? e.Value(1) : fileError(e.Value(0), e.Value(1));
        default:
            return fileError(e.Value(0), e.Value(1));
        }
    }

    static void copyHelpFile()
    {
        // The source lies at KELVO_HELP_RELATIVE from the executable's folder; cleanPath folds any
        // ".." in that path.
        const QString source =
            QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(KELVO_HELP_RELATIVE)));
        const QString target = DataFolder::HelpFile();
        if (!Accounts::CopyHelpFile(source, target))
            Console::Err(QStringLiteral("Warning: could not copy the help file to %1").arg(target));
    }
};

} // namespace

std::unique_ptr<Command> MakeInitCommand()
{
    return std::make_unique<InitCommand>();
}
