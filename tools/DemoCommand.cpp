// demo: generated records for trying Kelvo out and for measuring it.
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/DemoRegister.h"

int RunDemo(const QStringList& args)
{
    CommandLine line(QStringLiteral("demo"), QStringLiteral("[options] N"),
                     QStringLiteral("Add N generated records (1 to %1) to the register; the same seed gives the same "
                                    "records.")
                         .arg(DemoRegister::MaxCount));
    line.AddOption(
        QCommandLineOption(QStringLiteral("seed"),
                           QStringLiteral("Start the generator from S (default %1).").arg(DemoRegister::DefaultSeed),
                           QStringLiteral("S")));
    line.AddArgument(QStringLiteral("N"), QStringLiteral("how many records to add"));
    if (!line.Parse(args, 1, 1))
        return 0;

    quint64 seed = DemoRegister::DefaultSeed;
    if (line.IsSet(QStringLiteral("seed"))) {
        const QString text = line.Value(QStringLiteral("seed"));
        bool ok = false;
        seed = text.toULongLong(&ok);
        if (!ok || text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
            line.Fail(QStringLiteral("the seed must be a whole number, not '%1'").arg(text));
    }
    const QString text = line.Positional().at(0);
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < 1 || n > DemoRegister::MaxCount || text.startsWith(QLatin1Char('+')))
        line.Fail(
            QStringLiteral("N must be a whole number from 1 to %1, not '%2'").arg(DemoRegister::MaxCount).arg(text));
    DemoRegister::Add(n, seed);
    return 0;
}
