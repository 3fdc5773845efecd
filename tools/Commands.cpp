// The table of kelvo-admin's commands, in the order kelvo-admin --help lists them.
#include "tools/Admin.h"
#include "tools/Command.h"
#include "tools/Commands.h"
#include "tools/DemoRegister.h"

#include "schema/Schema.h"

namespace {

// A command still written as one function.
class FunctionCommand : public Command
{
public:
    FunctionCommand(QString name, QString synopsis, QString summary, int (*run)(const QStringList&))
        : name_(std::move(name)), synopsis_(std::move(synopsis)), summary_(std::move(summary)), run_(run)
    {
    }
    QString Name() const override { return name_; }
    QString Synopsis() const override { return synopsis_; }
    QString Summary() const override { return summary_; }
    int Execute(const QString&, const QStringList& args) override { return run_(args); }

private:
    QString Description() const override { return summary_; }
    int Run(const CommandLine&) override { return 0; }

    QString name_, synopsis_, summary_;
    int (*run_)(const QStringList&);
};

template <typename... Args> std::unique_ptr<Command> function(Args&&... args)
{
    return std::make_unique<FunctionCommand>(std::forward<Args>(args)...);
}

} // namespace

namespace Admin {

const std::vector<std::unique_ptr<Command>>& Commands()
{
    static const std::vector<std::unique_ptr<Command>> commands = [] {
        std::vector<std::unique_ptr<Command>> c;
        c.push_back(function(QStringLiteral("init"), QString(),
                             QStringLiteral("create the data folder, both databases and one account of role %1")
                                 .arg(Schema::AdministratorRole),
                             RunInit));
        c.push_back(function(QStringLiteral("exists"), QString(),
                             QStringLiteral("exit 0 when both databases exist, 1 otherwise"), RunExists));
        c.push_back(function(QStringLiteral("user"), QStringLiteral("ACTION [ROLE ACCOUNT]"),
                             QStringLiteral("add, passwd or remove an account, or list them"), RunUser));
        c.push_back(function(QStringLiteral("demo"), QStringLiteral("N [--seed S]"),
                             QStringLiteral("add N generated records (1 to %1) to the register")
                                 .arg(DemoRegister::MaxCount),
                             RunDemo));
        c.push_back(function(QStringLiteral("settings"), QStringLiteral("ACTION [KEY [TEXT]]"),
                             QStringLiteral("the school's name and the cards' validity line, printed on the documents"),
                             RunSettings));
        c.push_back(function(QStringLiteral("print"), QStringLiteral("DOCUMENT -o FILE.pdf"),
                             QStringLiteral("the register report or the permit cards as a PDF file"), RunPrint));
        c.push_back(function(QStringLiteral("export"), QStringLiteral("[-o FILE] [--encoding E]"),
                             QStringLiteral("write the register's text fields as CSV"), RunExport));
        c.push_back(function(QStringLiteral("import"), QStringLiteral("FILE [--update] [--dry-run]"),
                             QStringLiteral("add records from a CSV file"), RunImport));
        c.push_back(function(QStringLiteral("photos"), QStringLiteral("import|export DIR --by FIELD"),
                             QStringLiteral("photos from and to a folder of image files"), RunPhotos));
        c.push_back(function(QStringLiteral("backup"), QStringLiteral("DIR"),
                             QStringLiteral("copy both databases into a new folder in DIR"), RunBackup));
        c.push_back(function(QStringLiteral("restore"), QStringLiteral("FOLDER"),
                             QStringLiteral("put a backup's databases in place of the data folder's"), RunRestore));
        c.push_back(MakeMigrateCommand());
        c.push_back(
            function(QStringLiteral("server"), QStringLiteral("ACTION [CONNINFO]"),
                     QStringLiteral("connect to a PostgreSQL server, push the register there, status, disconnect"),
                     RunServer));
        return c;
    }();
    return commands;
}

} // namespace Admin
