/*
 * Runs kelvo-admin commands. Command::Execute builds a CommandLine from the subclass's syntax and
 * description, lets it add options, parses against its argument bounds, refuses an unsafe data
 * folder and only then calls Run. CommandGroup::Execute parses just the action word and passes the
 * remaining words to the matching command's Execute, with the action added to the path so that
 * nested help reads "user add". CommandList lays out the aligned rows that a group's help lists.
 */
#include "tools/Command.h"

#include "tools/CommandLine.h"
#include "tools/Errors.h"
#include "tools/StoreConnection.h"

#include <algorithm>
#include <climits>

int Command::Execute(const QString& path, const QStringList& args)
{
    CommandLine line(path, Syntax(), Description());
    AddOptions(line);
    const auto [least, most] = Arguments();
    // --help returns 0 before the data-folder check, so help works anywhere.
    if (!line.Parse(args, least, most))
        return 0;
    StoreConnection::RefuseUnsafeDataFolder();
    return Run(line);
}

void Command::AddOptions(CommandLine&) const {}

QString CommandList(const std::vector<std::unique_ptr<Command>>& commands, const QString& indent)
{
    const auto head = [](const Command& c) {
        return c.Synopsis().isEmpty() ? c.Name() : c.Name() + QLatin1Char(' ') + c.Synopsis();
    };
    // The widest "name synopsis" head sets the column width for every row.
    qsizetype width = 0;
    for (const auto& c : commands)
        width = std::max(width, head(*c).size());
    QStringList rows;
    for (const auto& c : commands)
        rows << indent + QStringLiteral("%1  %2").arg(head(*c), -int(width)).arg(c->Summary());
    return rows.join(QLatin1Char('\n'));
}

QString CommandGroup::Syntax() const
{
    return QStringLiteral("ACTION [ARGUMENTS]");
}

QString CommandGroup::Description() const
{
    return QStringLiteral("%1\n%2\nEach action has its own --help.")
        .arg(Introduction(), CommandList(commands_, QStringLiteral("  ")));
}

int CommandGroup::Execute(const QString& path, const QStringList& args)
{
    CommandLine line(path, Syntax(), Description());
    // Parsing stops at the action, so the words after it reach the chosen command's own parse
    // untouched.
    line.StopAtFirstArgument();
    QStringList names;
    for (const auto& c : commands_)
        names << c->Name();
    // "add, passwd, remove or list"
    const QString last = names.takeLast();
    line.AddArgument(QStringLiteral("ACTION"),
                     names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last);
    // Any number of words may follow the action.
    if (!line.Parse(args, 1, INT_MAX))
        return 0;
    const QString action = line.Positional().at(0);
    for (const auto& c : commands_) {
        if (c->Name() == action)
            return c->Execute(path + QLatin1Char(' ') + action, line.Positional().mid(1));
    }
    // Fail throws, so control never falls off the end.
    line.Fail(QStringLiteral("%1: unknown action '%2'").arg(path, action));
}
