#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// One command's line, parsed by a QCommandLineParser of its own so that every command has its own --help.
class CommandLine
{
public:
    // `syntax` follows the command's name in its usage line, e.g. "[options] FILE".
    CommandLine(const QString& command, const QString& syntax, const QString& description);

    void AddOption(const QCommandLineOption& option) { parser_.addOption(option); }
    // Everything after the first positional argument is left to a subcommand, options included.
    void StopAtFirstArgument()
    {
        parser_.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    }
    // Documents one positional argument in the help text.
    void AddArgument(const QString& name, const QString& description);

    // False when --help was asked for and shown: the command then exits 0 without doing anything.
    // A malformed line, or fewer than `least` or more than `most` positional arguments, throws UsageError.
    bool Parse(const QStringList& args, int least, int most);

    bool IsSet(const QString& name) const { return parser_.isSet(name); }
    QString Value(const QString& name) const { return parser_.value(name); }
    QStringList Values(const QString& name) const { return parser_.values(name); }
    QStringList Positional() const { return parser_.positionalArguments(); }

    // The usage line, description, options and arguments.
    QString Help() const;
    // Throws UsageError that carries this command's help.
    [[noreturn]] void Fail(const QString& text) const;

private:
    QString command_;
    QString syntax_;
    QCommandLineParser parser_;
};
