// kelvo-admin: creates Kelvo's data folder, maintains its accounts and fills a demo register.
#include "dataset/DatabaseError.h"
#include "desktop/DataFolder.h"
#include "tools/Accounts.h"
#include "tools/Console.h"
#include "tools/DemoRegister.h"
#include "tools/PrintCommand.h"
#include "tools/SettingsCommand.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

namespace {

QString usage()
{
    return QStringLiteral(
               "Usage: kelvo-admin COMMAND\n"
               "  init                      create the data folder, both databases and one account of role %1\n"
               "  exists                    exit 0 when both databases exist, 1 otherwise\n"
               "  user add ROLE ACCOUNT     add an account (asks for its password)\n"
               "  user passwd ROLE ACCOUNT  set an account's password\n"
               "  user remove ROLE ACCOUNT  remove an account\n"
               "  user list                 list the accounts: role and account, tab-separated\n"
               "  demo N [--seed S]         add N generated records (1 to %2) to the register\n"
               "%4"
               "Passwords are asked twice without echo on a terminal; otherwise standard input gives one line each\n"
               "(init: the account name on the first line, the password on the second).\n"
               "Data folder: %3")
        .arg(Accounts::AdministratorRole)
        .arg(DemoRegister::MaxCount)
        .arg(DataFolder::Path(), SettingsCommand::Usage() + PrintCommand::Usage());
}

qint64 parseCount(const QString& text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < 1 || n > DemoRegister::MaxCount || text.startsWith(QLatin1Char('+')))
        throw UsageError(
            QStringLiteral("N must be a whole number from 1 to %1, not '%2'").arg(DemoRegister::MaxCount).arg(text));
    return n;
}

quint64 parseSeed(const QString& text)
{
    bool ok = false;
    const quint64 seed = text.toULongLong(&ok);
    if (!ok || text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
        throw UsageError(QStringLiteral("the seed must be a whole number, not '%1'").arg(text));
    return seed;
}

void demo(const QStringList& args)
{
    QStringList positional;
    quint64 seed = DemoRegister::DefaultSeed;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--seed")) {
            if (i + 1 == args.size())
                throw UsageError(QStringLiteral("--seed needs a value"));
            seed = parseSeed(args[++i]);
        } else if (args[i].startsWith(QLatin1String("--seed="))) {
            seed = parseSeed(args[i].mid(7));
        } else {
            positional.append(args[i]);
        }
    }
    if (positional.size() != 1)
        throw UsageError(QStringLiteral("demo takes one count N"));
    DemoRegister::Add(parseCount(positional[0]), seed);
}

int run(const QStringList& args)
{
    if (args.isEmpty())
        throw UsageError(QStringLiteral("no command given"));
    const QString command = args[0];
    const qsizetype n = args.size();
    if ((command == QLatin1String("help") || command == QLatin1String("--help") || command == QLatin1String("-h")) &&
        n == 1) {
        Console::Out(usage());
        return 0;
    }
    if (command == QLatin1String("init") && n == 1) {
        Accounts::Init();
        return 0;
    }
    if (command == QLatin1String("exists") && n == 1) {
        const bool exists = Accounts::Exists();
        Console::Out(exists ? QStringLiteral("Both databases exist in %1.").arg(DataFolder::Path())
                            : QStringLiteral("The databases are missing from %1.").arg(DataFolder::Path()));
        return exists ? 0 : 1;
    }
    if (command == QLatin1String("user") && n >= 2) {
        const QString action = args[1];
        if (action == QLatin1String("list") && n == 2) {
            Accounts::UserList();
            return 0;
        }
        if (n == 4) {
            if (action == QLatin1String("add")) {
                Accounts::UserAdd(args[2], args[3]);
                return 0;
            }
            if (action == QLatin1String("passwd")) {
                Accounts::UserPasswd(args[2], args[3]);
                return 0;
            }
            if (action == QLatin1String("remove")) {
                Accounts::UserRemove(args[2], args[3]);
                return 0;
            }
        }
        throw UsageError(QStringLiteral("wrong use of 'user'"));
    }
    if (command == QLatin1String("settings"))
        return SettingsCommand::Run(args);
    if (command == QLatin1String("print"))
        return PrintCommand::Run(args);
    if (command == QLatin1String("demo")) {
        demo(args.mid(1));
        return 0;
    }
    throw UsageError(
        QStringLiteral("unknown command or wrong number of arguments: '%1'").arg(args.join(QLatin1Char(' '))));
}

} // namespace

int main(int argc, char* argv[])
{
    const auto app = PrintCommand::MakeApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvo-admin"));
    try {
        return run(QCoreApplication::arguments().mid(1));
    } catch (const UsageError& e) {
        Console::Err(QStringLiteral("kelvo-admin: %1\n%2").arg(e.Text(), usage()));
        return 2;
    } catch (const Failure& e) {
        Console::Err(QStringLiteral("kelvo-admin: %1").arg(e.Text()));
        return 1;
    } catch (const DatabaseError& e) {
        Console::Err(QStringLiteral("kelvo-admin: %1").arg(e.Text()));
        return 1;
    } catch (const std::exception& e) {
        Console::Err(QStringLiteral("kelvo-admin: %1").arg(QString::fromLocal8Bit(e.what())));
        return 1;
    }
}
