#include "tools/SettingsCommand.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "desktop/DataFolder.h"
#include "print/PrintSettings.h"
#include "tools/Console.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace SettingsCommand {

QString Usage()
{
    return QStringLiteral("  settings set KEY TEXT     set a line printed on the report and the cards:\n"
                          "                            school (the school's name) or validity (the cards' validity)\n"
                          "  settings unset KEY        leave that line out again\n"
                          "  settings list             list the settings: key and text, tab-separated\n");
}

namespace {

QString checkedKey(const QString& key)
{
    if (!PrintSettings::IsKey(key))
        throw UsageError(QStringLiteral("unknown setting '%1'; the settings are %2")
                             .arg(key, PrintSettings::Keys().join(QStringLiteral(" and "))));
    return key;
}

} // namespace

int Run(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("set, unset or list"));
    if (!parser.parse(QStringList{QStringLiteral("kelvo-admin")} + args))
        throw UsageError(parser.errorText());
    const QStringList words = parser.positionalArguments().mid(1);
    const QString action = words.value(0);
    const qsizetype n = words.size();
    if (!((action == QLatin1String("set") && n == 3) || (action == QLatin1String("unset") && n == 2) ||
          (action == QLatin1String("list") && n == 1)))
        throw UsageError(QStringLiteral("wrong use of 'settings'"));
    const QString key = n > 1 ? checkedKey(words[1]) : QString();

    const QString path = DataFolder::RecordDatabase();
    if (!QFileInfo(path).isFile())
        throw Failure(QStringLiteral("No register at %1; run 'kelvo-admin init' first").arg(path));
    Connection connection(QStringLiteral("kelvo-admin"));
    connection.SetDatabaseFile(path);
    try {
        connection.Open();
        if (action == QLatin1String("set")) {
            PrintSettings::Set(connection, key, words[2]);
        } else if (action == QLatin1String("unset")) {
            if (!PrintSettings::Unset(connection, key))
                Console::Out(QStringLiteral("%1 was not set.").arg(key));
        } else {
            for (const auto& [name, value] : PrintSettings::List(connection))
                Console::Out(name + QLatin1Char('\t') + value);
        }
    } catch (const DatabaseError& e) {
        throw Failure(QStringLiteral("%1: %2").arg(path, e.Text()));
    }
    return 0;
}

} // namespace SettingsCommand
