// demo: generated records for trying Kelvo out and for measuring it.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/DemoGenerator.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/StoreConnection.h"

#include <cstdio>

namespace {

// Parses the seed and N, opens the register, then hands the work to DemoGenerator::Add, turning
// its errors into EngineFailures that name the database.
class DemoCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("demo"); }
    QString Synopsis() const override { return QStringLiteral("N [--seed S]"); }
    QString Summary() const override
    {
        return QStringLiteral("add N generated records (1 to %1) to the register").arg(DemoGenerator::MaxCount);
    }

private:
    QString Syntax() const override { return QStringLiteral("[options] N"); }
    QString Description() const override
    {
        return QStringLiteral("Add N generated records (1 to %1) to the register; the same seed gives the same "
                              "records.")
            .arg(DemoGenerator::MaxCount);
    }
    // Exactly one positional argument: N.
    std::pair<int, int> Arguments() const override { return {1, 1}; }
    void AddOptions(CommandLine& line) const override
    {
        line.AddOption(QCommandLineOption(
            QStringLiteral("seed"),
            QStringLiteral("Start the generator from S (default %1).").arg(DemoGenerator::DefaultSeed),
            QStringLiteral("S")));
        line.AddArgument(QStringLiteral("N"), QStringLiteral("how many records to add"));
    }

    int Run(const CommandLine& line) override
    {
        // Without --seed the default seed is used, so repeated runs add the same records.
        quint64 seed = DemoGenerator::DefaultSeed;
        if (line.IsSet(QStringLiteral("seed"))) {
            const QString text = line.Value(QStringLiteral("seed"));
            bool ok = false;
            seed = text.toULongLong(&ok);
            // A leading sign is refused on top of the conversion's own check, so both -1 and +7
            // fail.
            if (!ok || text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
                line.Fail(QStringLiteral("the seed must be a whole number, not '%1'").arg(text));
        }
        const QString text = line.Positional().at(0);
        bool ok = false;
        const qint64 n = text.toLongLong(&ok);
        // N is converted as a signed number so that zero and negatives fail the range check: '0'
        // and '-3' fail n < 1, and '+5' fails the '+' test.
        if (!ok || n < 1 || n > DemoGenerator::MaxCount || text.startsWith(QLatin1Char('+')))
            line.Fail(QStringLiteral("N must be a whole number from 1 to %1, not '%2'")
                          .arg(DemoGenerator::MaxCount)
                          .arg(text));

        const std::unique_ptr<Connection> connection = StoreConnection::OpenRegister();
        // The connection's description names the register in every message below.
        const QString path = StoreConnection::Describe(*connection);
        // A line on stderr after each batch, only on a terminal and for more than one batch.
        const bool shown = Console::ErrorIsTerminal() && n >= DemoGenerator::Batch;
        // The carriage return goes back to the start of the line, so each report overwrites the
        // last one.
        const auto progress = [shown](qint64 done, qint64 total) {
            if (shown) {
                std::fprintf(stderr, "\rAdding demo records: %lld / %lld", static_cast<long long>(done),
                             static_cast<long long>(total));
                std::fflush(stderr);
            }
            // Returns true on every call, whether or not anything was shown.
            return true;
        };
        DemoGenerator::Result result;
        try {
            result = DemoGenerator::Add(*connection, n, seed, progress);
        } catch (const DemoGenerator::Error& e) {
            // The generator's error carries its reason in Value(0) and the count already added in
            // Value(1), and the message keeps both.
            throw EngineFailure(
                QStringLiteral("%1: %2 (%3 records were added before it)").arg(path, e.Value(0), e.Value(1)));
        } catch (const DatabaseError& e) {
            throw EngineFailure(QStringLiteral("%1: %2").arg(path, e.Text()));
        }
        // Ends the overwritten progress line so that later output starts on a fresh line.
        if (shown)
            std::fputc('\n', stderr);
        // The summary goes through Console::Out, so a Capture sees it.
        Console::Out(QStringLiteral("Added %1 demo records to %2.").arg(result.added).arg(path));
        return 0;
    }
};

} // namespace

std::unique_ptr<Command> MakeDemoCommand()
{
    return std::make_unique<DemoCommand>();
}
