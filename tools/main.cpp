// kelvo-admin: creates Kelvo's data folder, maintains its accounts and its register.
#include "dataset/DatabaseError.h"
#include "schema/DataFolder.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/PrintCommand.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <algorithm>

namespace {

QString usage()
{
    qsizetype width = 0;
    for (const Command& c : Commands())
        width = std::max(width, c.name.size() + (c.synopsis.isEmpty() ? 0 : c.synopsis.size() + 1));
    QString text = QStringLiteral("Usage: kelvo-admin COMMAND [ARGUMENTS]\n"
                                  "   or: kelvo-admin --help | --version\n"
                                  "Sets up and maintains Kelvo's data folder: its accounts and its register.\n\n"
                                  "Commands:\n");
    for (const Command& c : Commands()) {
        const QString head = c.synopsis.isEmpty() ? c.name : c.name + QLatin1Char(' ') + c.synopsis;
        text += QStringLiteral("  %1  %2\n").arg(head, -int(width)).arg(c.summary);
    }
    text += QStringLiteral("\nEach command has its own --help: kelvo-admin COMMAND --help.\n\n"
                           "Data folder: %1\n\n"
                           "Exit status: 0 on success, 1 on failure, 2 for a wrong command line.")
                .arg(DataFolder::Path());
    return text;
}

int run(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QString());
    parser.addOptions({help, version});
    if (!parser.parse(QStringList{QStringLiteral("kelvo-admin")} + args))
        throw UsageError(parser.errorText());
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(help) || parser.isSet(version)) {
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
        name = rest.at(0);
        rest = QStringList{QStringLiteral("--help")};
    }
    for (const Command& c : Commands()) {
        if (c.name == name)
            return c.run(rest);
    }
    throw UsageError(QStringLiteral("unknown command '%1'").arg(name));
}

} // namespace

int main(int argc, char* argv[])
{
    const auto app = MakeApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvo-admin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVO_VERSION));
    try {
        return run(QCoreApplication::arguments().mid(1));
    } catch (const UsageError& e) {
        Console::Err(QStringLiteral("kelvo-admin: %1\n%2").arg(e.Text(), e.Usage().isEmpty() ? usage() : e.Usage()));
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
