#include "tools/Commands.h"

#include "tools/Accounts.h"
#include "schema/Schema.h"
#include "tools/DemoRegister.h"

const std::vector<Command>& Commands()
{
    static const std::vector<Command> commands{
        {QStringLiteral("init"), QString(),
         QStringLiteral("create the data folder, both databases and one account of role %1")
             .arg(Schema::AdministratorRole),
         RunInit},
        {QStringLiteral("exists"), QString(), QStringLiteral("exit 0 when both databases exist, 1 otherwise"),
         RunExists},
        {QStringLiteral("user"), QStringLiteral("ACTION [ROLE ACCOUNT]"),
         QStringLiteral("add, passwd or remove an account, or list them"), RunUser},
        {QStringLiteral("demo"), QStringLiteral("N [--seed S]"),
         QStringLiteral("add N generated records (1 to %1) to the register").arg(DemoRegister::MaxCount), RunDemo},
        {QStringLiteral("settings"), QStringLiteral("ACTION [KEY [TEXT]]"),
         QStringLiteral("the school's name and the cards' validity line, printed on the documents"), RunSettings},
        {QStringLiteral("print"), QStringLiteral("DOCUMENT -o FILE.pdf"),
         QStringLiteral("the register report or the permit cards as a PDF file"), RunPrint},
        {QStringLiteral("export"), QStringLiteral("[-o FILE] [--encoding E]"),
         QStringLiteral("write the register's text fields as CSV"), RunExport},
        {QStringLiteral("import"), QStringLiteral("FILE [--update] [--dry-run]"),
         QStringLiteral("add records from a CSV file"), RunImport},
        {QStringLiteral("photos"), QStringLiteral("import|export DIR --by FIELD"),
         QStringLiteral("photos from and to a folder of image files"), RunPhotos},
        {QStringLiteral("backup"), QStringLiteral("DIR"),
         QStringLiteral("copy both databases into a new folder in DIR"), RunBackup},
        {QStringLiteral("restore"), QStringLiteral("FOLDER"),
         QStringLiteral("put a backup's databases in place of the data folder's"), RunRestore},
        {QStringLiteral("server"), QStringLiteral("ACTION [CONNINFO]"),
         QStringLiteral("connect to a PostgreSQL server, push the register there, status, disconnect"), RunServer},
    };
    return commands;
}
