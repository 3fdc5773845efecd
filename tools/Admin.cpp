/*
 * Parses the program's top-level command line and hands the remaining words to the Command from
 * Commands() whose name matches. A bare help, or help COMMAND, is rewritten into that same path.
 * Run wraps dispatch so that every caught error becomes one message on standard error and an exit
 * code: 2 for UsageError and 1 for the rest. An Unlock guard releases the data folder's lock on
 * every way out.
 */
#include "tools/Admin.h"

#include "dataset/DatabaseError.h"
#include "operations/OutputFile.h"
#include "schema/DataFolder.h"
#include "tools/Command.h"
#include "tools/Console.h"
#include "tools/StoreConnection.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace Admin {

namespace {

QString usage()
{
    // The command list comes from Commands() itself, so the top-level help shows exactly the names
    // dispatch accepts.
    return QStringLiteral("Usage: kelvo-admin COMMAND [ARGUMENTS]\n"
                          "   or: kelvo-admin --help | --version\n"
                          "Sets up and maintains Kelvo's data folder: its accounts and its register.\n\n"
                          "Commands:\n%1\n"
                          "\nEach command has its own --help: kelvo-admin COMMAND --help.\n\n"
                          "Data folder: %2\n\n"
                          "Exit status: 0 on success, 1 on failure, 2 for a wrong command line.")
        .arg(CommandList(Commands(), QStringLiteral("  ")), DataFolder::Path());
}

int dispatch(const QStringList& args)
{
    QCommandLineParser parser;
    // Words after the first positional stay positionals, so 'audit --help' reaches the audit
    // command instead of printing the top-level help.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QString());
    parser.addOptions({help, version});
    // QCommandLineParser expects the program's name first, so one is put in front of the words
    // given.
    if (!parser.parse(QStringList{QStringLiteral("kelvo-admin")} + args))
        throw UsageError(parser.errorText());
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(help) || parser.isSet(version)) {
        // --help and --version stand alone. Either one with a command word, or both together, is a
        // usage error.
        if (!positional.isEmpty() || (parser.isSet(help) && parser.isSet(version)))
            throw UsageError(QStringLiteral("--help and --version take no command"));
        Console::Out(parser.isSet(help) ? usage()
                                        : QCoreApplication::applicationName() + QLatin1Char(' ') +
                                              QCoreApplication::applicationVersion());
        return 0;
    }
    if (positional.isEmpty())
        throw UsageError(QStringLiteral("no command given"));

    QString name = positional.at(0);
    QStringList rest = positional.mid(1);
    // "help" alone, or "help COMMAND" for that command's help.
    if (name == QLatin1String("help")) {
        if (rest.isEmpty()) {
            Console::Out(usage());
            return 0;
        }
        if (rest.size() > 1)
            throw UsageError(QStringLiteral("help takes at most one command"));
        // 'help audit' becomes 'audit --help', so each command prints its help by its usual path.
        name = rest.at(0);
        rest = QStringList{QStringLiteral("--help")};
    }
    // The first command whose name matches gets the name and the words after it; no match is a
    // usage error.
    for (const auto& command : Commands()) {
        if (command->Name() == name)
            return command->Execute(name, rest);
    }
    throw UsageError(QStringLiteral("unknown command '%1'").arg(name));
}

// Every command's outputs meet the same refusals.
QString outputFailure(const OutputFile::Error& e)
{
    // Value(0) is always the path. Value(1) is the data folder for InDataFolder, or the system's
    // text for System.
    switch (e.What()) {
    case OutputFile::Fault::InDataFolder:
        return QStringLiteral("%1 is in the data folder %2: writing there would overwrite the register or the "
                              "accounts; choose a place outside it; nothing written")
            .arg(e.Value(0), e.Value(1));
    case OutputFile::Fault::Link:
        return QStringLiteral("%1 is a symbolic link, which may lead anywhere: remove it or choose another name; "
                              "nothing written")
            .arg(e.Value(0));
    case OutputFile::Fault::System:
        break;
    }
    return QStringLiteral("Cannot write %1: %2").arg(e.Value(0), e.Value(1));
}

// Lets go of the data folder's lock however the command ends, so that in-process runs do not keep it.
struct Unlock
{
    // Constructed in Run before the try, so it runs whichever handler ends the command.
    ~Unlock() { DataFolder::Unlock(); }
};

} // namespace

int Run(const QStringList& args)
{
    const Unlock unlock;
    try {
        return dispatch(args);
    } catch (const UsageError& e) {
        // A UsageError that carries its own usage text shows that text; otherwise the top-level
        // usage follows the message.
        Console::Err(QStringLiteral("kelvo-admin: %1\n%2").arg(e.Text(), e.Usage().isEmpty() ? usage() : e.Usage()));
        return 2;
    } catch (const EngineFailure& e) {
        // Engine and database errors print the server-unreachable text when ServerUnreachable
        // gives one, and otherwise their own text.
        Console::Err(QStringLiteral("kelvo-admin: %1").arg(StoreConnection::ServerUnreachable().value_or(e.Text())));
        return 1;
    } catch (const Failure& e) {
        Console::Err(QStringLiteral("kelvo-admin: %1").arg(e.Text()));
        return 1;
    } catch (const DatabaseError& e) {
        Console::Err(QStringLiteral("kelvo-admin: %1").arg(StoreConnection::ServerUnreachable().value_or(e.Text())));
        return 1;
    } catch (const OutputFile::Error& e) {
        Console::Err(QStringLiteral("kelvo-admin: %1").arg(outputFailure(e)));
        return 1;
    } catch (const std::exception& e) {
        Console::Err(QStringLiteral("kelvo-admin: %1").arg(QString::fromLocal8Bit(e.what())));
        return 1;
    }
}

} // namespace Admin
