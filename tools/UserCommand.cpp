// user: add, passwd, remove and list the accounts of the account store.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/Accounts.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/StoreConnection.h"

namespace {

// Help text added to the descriptions of add and passwd.
const QString kPasswordInput = QStringLiteral(
    "The password is asked twice without echo on a terminal; otherwise standard input gives it on one line.");
// Help text for add, passwd and remove; the order it describes follows from Run, which calls
// requireAdministrator before Apply asks for any new password.
const QString kGuardInput =
    QStringLiteral("An account of role %1 is changed only by one who knows an existing %1's password: its account "
                   "and password are asked first (on standard input, one line each, before any new password), "
                   "unless the accounts hold no %1 yet.")
        .arg(Schema::AdministratorRole);

// Callers pass the role first and the account second, as Accounts::Error stores them.
QString describe(const QString& role, const QString& account)
{
    return QStringLiteral("account '%1' with role '%2'").arg(account, role);
}

// The actions on one account: ROLE ACCOUNT, trimmed as the login window compares them.
class AccountAction : public Command
{
public:
    QString Synopsis() const override { return QStringLiteral("ROLE ACCOUNT"); }

protected:
    QString Syntax() const override { return QStringLiteral("ROLE ACCOUNT"); }
    std::pair<int, int> Arguments() const override { return {2, 2}; }
    void AddOptions(CommandLine& line) const override
    {
        line.AddArgument(QStringLiteral("ROLE"),
                         QStringLiteral("the account's role, e.g. %1").arg(Schema::AdministratorRole));
        line.AddArgument(QStringLiteral("ACCOUNT"), QStringLiteral("the account's name"));
    }

    // Both arguments are trimmed before the empty check, so an argument of only spaces counts as
    // empty and is a usage error.
    int Run(const CommandLine& line) override
    {
        const QString role = Schema::Trim(line.Positional().at(0));
        const QString account = Schema::Trim(line.Positional().at(1));
        if (role.isEmpty() || account.isEmpty())
            throw UsageError(QStringLiteral("ROLE and ACCOUNT must not be empty"));
        const std::unique_ptr<Connection> connection = StoreConnection::OpenAccounts();
        const QString where = StoreConnection::Describe(*connection);
        try {
            // Compared after trimming, so " " plus the role still counts as the administrator's
            // role.
            if (role == Schema::AdministratorRole)
                requireAdministrator(*connection);
            // Apply throws on any refusal, so the audit records only actions that were done: the
            // action's name, the account and the role.
            const QString done = Apply(*connection, role, account);
            // Who and what, never a hash.
            Audit::Record(Audit::Kind::Account, 0, {},
                          {{QStringLiteral("action"), Name()},
                           {QStringLiteral("account"), account},
                           {QStringLiteral("role"), role}});
            Console::Out(done);
        } catch (const Accounts::Error& e) {
            // For this kind, Value(0) is the name and Value(1) describes the offending character.
            if (e.What() == Accounts::Kind::Invisible)
                throw Failure(QStringLiteral("'%1' holds %2, a character that shows as nothing or turns the text "
                                             "around it; give the name without it")
                                  .arg(Operation::Shown(e.Value(0)), e.Value(1)));
            // For the other kinds, Value(0) is the role and Value(1) the account; any kind other
            // than Duplicate is reported as missing.
            const QString which = describe(e.Value(0), e.Value(1));
            throw Failure(e.What() == Accounts::Kind::Duplicate
                              ? QStringLiteral("%1 already exists in %2").arg(which, where)
                              : QStringLiteral("No %1 in %2").arg(which, where));
        } catch (const DatabaseError& e) {
            throw EngineFailure(QStringLiteral("%1: %2").arg(where, e.Text()));
        }
        return 0;
    }

    // An administrator's account opens the whole register: changing one takes an existing administrator's
    // password, but where there is none yet (the accounts of an older program, or all removed by hand).
    static void requireAdministrator(const Connection& accounts)
    {
        // With no administrator account yet, nothing is asked, so the first one can be added.
        if (!Accounts::HasRole(accounts, Schema::AdministratorRole))
            return;
        const QString name = Console::AskAccount("Administrator's account: ");
        const QString password = Console::AskPassword("Administrator's password: ");
        // Verifies checks the given name and password among the administrator accounts; a mismatch
        // refuses before anything is changed.
        if (!Accounts::Verifies(accounts, Schema::AdministratorRole, name, password))
            throw Failure(QStringLiteral("That is no %1 account with that password; nothing was changed")
                              .arg(Schema::AdministratorRole));
    }

    // Does the work and returns what to say.
    virtual QString Apply(const Connection& accounts, const QString& role, const QString& account) = 0;
};

class AddCommand : public AccountAction
{
public:
    QString Name() const override { return QStringLiteral("add"); }
    QString Summary() const override { return QStringLiteral("add an account (asks for its password)"); }

private:
    QString Description() const override
    {
        return QStringLiteral("Add an account; asks for its password.\n") + kPasswordInput + u'\n' + kGuardInput;
    }
    // Both names are checked, and the account's existence too, before AskNewPassword prompts, so a
    // bad or duplicate name never asks for a password.
    QString Apply(const Connection& accounts, const QString& role, const QString& account) override
    {
        // Refused before the password is asked for.
        Accounts::CheckName(role);
        Accounts::CheckName(account);
        if (Accounts::Has(accounts, role, account))
            throw Accounts::Error(Accounts::Kind::Duplicate, {role, account});
        Accounts::Add(accounts, role, account, Schema::HashPassword(Console::AskNewPassword()));
        return QStringLiteral("Added %1.").arg(describe(role, account));
    }
};

class PasswdCommand : public AccountAction
{
public:
    QString Name() const override { return QStringLiteral("passwd"); }
    QString Summary() const override { return QStringLiteral("set an account's password"); }

private:
    QString Description() const override
    {
        return QStringLiteral("Set an account's password.\n") + kPasswordInput + u'\n' + kGuardInput;
    }
    QString Apply(const Connection& accounts, const QString& role, const QString& account) override
    {
        // Existence is checked before the new password is asked for.
        if (!Accounts::Has(accounts, role, account))
            throw Accounts::Error(Accounts::Kind::Missing, {role, account});
        Accounts::SetPassword(accounts, role, account, Schema::HashPassword(Console::AskNewPassword()));
        return QStringLiteral("Changed the password of %1.").arg(describe(role, account));
    }
};

class RemoveCommand : public AccountAction
{
public:
    QString Name() const override { return QStringLiteral("remove"); }
    QString Summary() const override { return QStringLiteral("remove an account"); }

private:
    QString Description() const override { return QStringLiteral("Remove an account.\n") + kGuardInput; }
    QString Apply(const Connection& accounts, const QString& role, const QString& account) override
    {
        // No check of its own; whatever Accounts::Remove throws reaches Run's handlers.
        Accounts::Remove(accounts, role, account);
        return QStringLiteral("Removed %1.").arg(describe(role, account));
    }
};

class ListCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("list"); }
    QString Summary() const override { return QStringLiteral("list the accounts: role and account, tab-separated"); }

private:
    QString Description() const override
    {
        return QStringLiteral("List the accounts: role and account, tab-separated, one a line.");
    }
    // Lists without the administrator's password; Escaped formats each name before printing.
    int Run(const CommandLine&) override
    {
        const std::unique_ptr<Connection> connection = StoreConnection::OpenAccounts();
        try {
            for (const auto& [role, account] : Accounts::List(*connection))
                Console::Out(Operation::Escaped(role) + QLatin1Char('\t') + Operation::Escaped(account));
        } catch (const DatabaseError& e) {
            throw EngineFailure(QStringLiteral("%1: %2").arg(StoreConnection::Describe(*connection), e.Text()));
        }
        return 0;
    }
};

class UserCommand : public CommandGroup
{
public:
    // Registers the four actions as the subcommands of user.
    UserCommand()
    {
        Add(std::make_unique<AddCommand>());
        Add(std::make_unique<PasswdCommand>());
        Add(std::make_unique<RemoveCommand>());
        Add(std::make_unique<ListCommand>());
    }
    QString Name() const override { return QStringLiteral("user"); }
    QString Synopsis() const override { return QStringLiteral("ACTION [ROLE ACCOUNT]"); }
    QString Summary() const override { return QStringLiteral("add, passwd or remove an account, or list them"); }

private:
    QString Introduction() const override
    {
        // The introduction names the account database that DataFolder gives.
        return QStringLiteral("Maintain the accounts of %1.").arg(DataFolder::AccountDatabase());
    }
};

} // namespace

// Factory for the user command group.
std::unique_ptr<Command> MakeUserCommand()
{
    return std::make_unique<UserCommand>();
}
