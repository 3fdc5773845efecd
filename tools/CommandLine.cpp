/*
 * Wraps QCommandLineParser for a single command, with its usage line, help paragraph, a -h/--help
 * option and positional arguments. Parse prints help and returns false for --help, and it throws
 * UsageError, carrying the help text, for unknown options or the wrong number of arguments. Help
 * swaps Qt's first usage line for one that names the command as typed.
 */
#include "tools/CommandLine.h"

#include "tools/Console.h"

CommandLine::CommandLine(const QString& command, const QString& syntax, const QString& description)
    : command_(command), syntax_(syntax)
{
    parser_.setApplicationDescription(description);
    // A single dash before a word, as in "-help", is read as a long option.
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Our own help option: Qt's adds --help-all, which only lists Qt's options.
    parser_.addOption(
        QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")));
}

void CommandLine::AddArgument(const QString& name, const QString& description)
{
    parser_.addPositionalArgument(name, description);
}

bool CommandLine::Parse(const QStringList& args, int least, int most)
{
    // parse() treats the first element as the program name, so one is put in front of the
    // arguments.
    if (!parser_.parse(QStringList{QStringLiteral("kelvo-admin")} + args))
        Fail(parser_.errorText());
    if (parser_.isSet(QStringLiteral("help"))) {
        Console::Out(Help());
        return false;
    }
    const qsizetype n = parser_.positionalArguments().size();
    if (n < least || n > most) {
        // Too many arguments names the first extra one: with most 1 and "a b", the message quotes
        // 'b'. Too few gives the missing message.
        if (n > most)
            Fail(QStringLiteral("%1: unexpected argument '%2'")
                     .arg(command_, parser_.positionalArguments().value(most)));
        Fail(QStringLiteral("%1: missing arguments").arg(command_));
    }
    return true;
}

QString CommandLine::Help() const
{
    // Qt's first line names the program by the path it was started with; ours names the command.
    const QString text = parser_.helpText();
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    QString usage = QStringLiteral("Usage: kelvo-admin %1").arg(command_);
    if (!syntax_.isEmpty())
        usage += QLatin1Char(' ') + syntax_;
    // With no newline in Qt's text, only the usage line remains.
    return (usage + (end < 0 ? QString() : text.mid(end))).trimmed();
}

void CommandLine::Fail(const QString& text) const
{
    throw UsageError(text, Help());
}
