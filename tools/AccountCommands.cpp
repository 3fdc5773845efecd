// init, exists and user: the data folder and the accounts of Password.mdb.
#include "schema/DataFolder.h"
#include "tools/Accounts.h"
#include "schema/Schema.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"

#include <climits>

namespace {

// Shared by the help of add and passwd, the two actions that ask for a new password.
const QString kPasswordInput = QStringLiteral(
    "The password is asked twice without echo on a terminal; otherwise standard input gives it on one line.");

} // namespace

// init takes no positional argument. When Parse returns false, the command returns 0 without
// creating anything; otherwise all of the setup is done by Accounts::Init.
int RunInit(const QStringList& args)
{
    CommandLine line(QStringLiteral("init"), QString(),
                     QStringLiteral("Create the data folder %1, both databases and one account of role %2.\n"
                                    "The account name and its password are asked on a terminal; otherwise standard "
                                    "input gives the name on its first line and the password on the second.")
                         .arg(DataFolder::Path(), Schema::AdministratorRole));
    if (!line.Parse(args, 0, 0))
        return 0;
    Accounts::Init();
    return 0;
}

// The exit status is the answer itself: 0 when Accounts::Exists is true, 1 otherwise, after a line
// saying which.
int RunExists(const QStringList& args)
{
    CommandLine line(QStringLiteral("exists"), QString(),
                     QStringLiteral("Exit 0 when both databases exist in %1, 1 otherwise.").arg(DataFolder::Path()));
    if (!line.Parse(args, 0, 0))
        return 0;
    const bool exists = Accounts::Exists();
    Console::Out(exists ? QStringLiteral("Both databases exist in %1.").arg(DataFolder::Path())
                        : QStringLiteral("The databases are missing from %1.").arg(DataFolder::Path()));
    return exists ? 0 : 1;
}

// Parses in two stages. The first stage takes only ACTION, and the words after it go to that
// action's own parser, which checks their count and answers its own --help.
int RunUser(const QStringList& args)
{
    CommandLine line(QStringLiteral("user"), QStringLiteral("ACTION [ARGUMENTS]"),
                     QStringLiteral("Maintain the accounts of %1.\n"
                                    "  add ROLE ACCOUNT     add an account (asks for its password)\n"
                                    "  passwd ROLE ACCOUNT  set an account's password\n"
                                    "  remove ROLE ACCOUNT  remove an account\n"
                                    "  list                 list the accounts: role and account, tab-separated\n"
                                    "Each action has its own --help.")
                         .arg(DataFolder::AccountDatabase()));
    line.StopAtFirstArgument();
    line.AddArgument(QStringLiteral("ACTION"), QStringLiteral("add, passwd, remove or list"));
    // From one word up to INT_MAX words: ACTION is required, and whatever follows it is left for
    // the action's parser to check.
    if (!line.Parse(args, 1, INT_MAX))
        return 0;
    const QString action = line.Positional().at(0);
    // Everything after ACTION: 'add admin alice' gives rest = [admin, alice].
    const QStringList rest = line.Positional().mid(1);

    // list takes no ROLE or ACCOUNT, so it gets its own parser with zero positionals instead of a
    // row in the table below.
    if (action == QLatin1String("list")) {
        CommandLine list(QStringLiteral("user list"), QString(),
                         QStringLiteral("List the accounts: role and account, tab-separated, one a line."));
        if (!list.Parse(rest, 0, 0))
            return 0;
        Accounts::UserList();
        return 0;
    }

    // One row per action that takes ROLE ACCOUNT: the action's word, its help text and the
    // Accounts function it calls.
    struct Action
    {
        const char* name;
        QString description;
        void (*run)(const QString& role, const QString& account);
    };
    const Action actions[] = {
        {"add", QStringLiteral("Add an account; asks for its password.\n") + kPasswordInput, Accounts::UserAdd},
        {"passwd", QStringLiteral("Set an account's password.\n") + kPasswordInput, Accounts::UserPasswd},
        {"remove", QStringLiteral("Remove an account."), Accounts::UserRemove},
    };
    for (const Action& a : actions) {
        if (action != QLatin1String(a.name))
            continue;
        CommandLine sub(QStringLiteral("user ") + QLatin1String(a.name), QStringLiteral("ROLE ACCOUNT"), a.description);
        sub.AddArgument(QStringLiteral("ROLE"),
                        QStringLiteral("the account's role, e.g. %1").arg(Schema::AdministratorRole));
        sub.AddArgument(QStringLiteral("ACCOUNT"), QStringLiteral("the account's name"));
        // Exactly two positionals, ROLE then ACCOUNT: rest = [admin, alice] calls run(admin,
        // alice).
        if (!sub.Parse(rest, 2, 2))
            return 0;
        a.run(sub.Positional().at(0), sub.Positional().at(1));
        return 0;
    }
    // Reached only when ACTION matched neither list nor any row of the table.
    line.Fail(QStringLiteral("user: unknown action '%1'").arg(action));
}
