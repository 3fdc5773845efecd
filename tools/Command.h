#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

class CommandLine;

// One kelvo-admin command: its name, what the list of commands shows of it, its options and its work. Usage
// errors throw UsageError (exit 2), other failures Failure or DatabaseError (exit 1).
class Command
{
public:
    virtual ~Command() = default;

    // "import"; in a group, the word after the group's name ("add" in "user add").
    virtual QString Name() const = 0;
    // What follows the name in a list of commands, and one line on what it does.
    virtual QString Synopsis() const { return {}; }
    virtual QString Summary() const = 0;

    // Runs with the words after the name; `path` is the command as typed so far ("user add"), for its usage
    // line. Returns the exit code; --help shows the command's help and returns 0.
    virtual int Execute(const QString& path, const QStringList& args);

protected:
    // What follows the command in its usage line ("[options] FILE"), and the help's paragraph.
    virtual QString Syntax() const { return {}; }
    virtual QString Description() const = 0;
    // How many positional arguments it takes, at least and at most.
    virtual std::pair<int, int> Arguments() const { return {0, 0}; }
    virtual void AddOptions(CommandLine& line) const;
    virtual int Run(const CommandLine& line) = 0;
};

// A command whose first argument names one of its own commands: "user add", "photos import", "server push".
// Its help lists them; each has its own.
class CommandGroup : public Command
{
public:
    int Execute(const QString& path, const QStringList& args) final;
    const std::vector<std::unique_ptr<Command>>& Commands() const { return commands_; }

protected:
    // The group's own paragraph; the list of its commands follows it in the help.
    virtual QString Introduction() const = 0;
    void Add(std::unique_ptr<Command> command) { commands_.push_back(std::move(command)); }

private:
    QString Syntax() const final;
    QString Description() const final;
    int Run(const CommandLine&) final { return 0; }

    std::vector<std::unique_ptr<Command>> commands_;
};

// "NAME SYNOPSIS  SUMMARY" rows, the names padded to one width.
QString CommandList(const std::vector<std::unique_ptr<Command>>& commands, const QString& indent);
