// settings: the lines printed on the report and the cards, kept in the register.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/PrintSettings.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/StoreConnection.h"

namespace {

// 'settings' sets, unsets or lists the print settings kept in the register, through PrintSettings.
class SettingsCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("settings"); }
    QString Synopsis() const override { return QStringLiteral("ACTION [KEY [TEXT]]"); }
    QString Summary() const override
    {
        return QStringLiteral("the school's name and the cards' validity line, printed on the documents");
    }

private:
    QString Syntax() const override { return QStringLiteral("set KEY TEXT | unset KEY | list"); }
    QString Description() const override
    {
        return QStringLiteral("Set, unset or list the settings for printing. KEY is school (the school's name, "
                              "atop the report and the cards) or validity (the cards' validity line, for "
                              "example \"有效期限：115 學年度\"). An unset line is left out.");
    }
    // One to three positional words are allowed here; Run checks the exact count for each action.
    std::pair<int, int> Arguments() const override { return {1, 3}; }
    void AddOptions(CommandLine& line) const override
    {
        line.AddArgument(QStringLiteral("ACTION"), QStringLiteral("set, unset or list"));
    }

    int Run(const CommandLine& line) override
    {
        const QStringList words = line.Positional();
        const QString action = words.at(0);
        const qsizetype n = words.size();
        // Each action takes a fixed word count: set KEY TEXT is 3, unset KEY is 2, and list is 1.
        // So "unset school extra", with 3 words, is refused, and so is any unknown action.
        if (!((action == QLatin1String("set") && n == 3) || (action == QLatin1String("unset") && n == 2) ||
              (action == QLatin1String("list") && n == 1)))
            line.Fail(QStringLiteral("settings: wrong use of '%1'").arg(action));
        const QString key = n > 1 ? words.at(1) : QString();
        // The key is checked before the register is opened, so a mistyped key never reaches the
        // store.
        if (n > 1 && !PrintSettings::IsKey(key))
            line.Fail(QStringLiteral("unknown setting '%1'; the settings are %2")
                          .arg(key, PrintSettings::Keys().join(QStringLiteral(" and "))));

        const std::unique_ptr<Connection> connection = StoreConnection::OpenRegister();
        try {
            if (action == QLatin1String("set")) {
                PrintSettings::Set(*connection, key, words.at(2));
            } else if (action == QLatin1String("unset")) {
                // A false return means the key held no value. That is only reported, and the
                // command still returns 0.
                if (!PrintSettings::Unset(*connection, key))
                    Console::Out(QStringLiteral("%1 was not set.").arg(key));
            } else {
                // Prints one setting per line, as the name, a tab, then the value.
                for (const auto& [name, value] : PrintSettings::List(*connection))
                    Console::Out(name + QLatin1Char('\t') + value);
            }
        } catch (const DatabaseError& e) {
            throw EngineFailure(QStringLiteral("%1: %2").arg(StoreConnection::Describe(*connection), e.Text()));
        }
        return 0;
    }
};

} // namespace

std::unique_ptr<Command> MakeSettingsCommand()
{
    return std::make_unique<SettingsCommand>();
}
