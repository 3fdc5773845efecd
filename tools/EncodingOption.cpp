/*
 * Builds the shared --encoding option and turns its value into a Csv::Encoding. With the option
 * absent there is no value, so each command picks its own default. Names are matched
 * case-insensitively, and utf8 is accepted as well. Big5-HKSCS is refused up front when Qt lacks
 * its converter, and any other name ends in the command's usage error.
 */
#include "tools/EncodingOption.h"

#include "tools/CommandLine.h"
#include "tools/Errors.h"

QCommandLineOption EncodingOption(const QString& byDefault)
{
    return QCommandLineOption(QStringLiteral("encoding"),
                              QStringLiteral("utf-8, big5 or big5-hkscs (default: %1).").arg(byDefault),
                              QStringLiteral("NAME"));
}

std::optional<Csv::Encoding> ParseEncoding(const CommandLine& line)
{
    if (!line.IsSet(QStringLiteral("encoding")))
        return std::nullopt;
    const QString name = line.Value(QStringLiteral("encoding")).toLower();
    if (name == QLatin1String("utf-8") || name == QLatin1String("utf8"))
        return Csv::Encoding::Utf8;
    if (name == QLatin1String("big5"))
        return Csv::Encoding::Big5;
    if (name == QLatin1String("big5-hkscs")) {
        if (!Csv::Big5HkscsAvailable())
            throw Failure(QStringLiteral("This system's Qt has no Big5-HKSCS converter"));
        return Csv::Encoding::Big5Hkscs;
    }
    // Fail throws, so control never leaves the function past this point without a value.
    line.Fail(QStringLiteral("--encoding must be utf-8, big5 or big5-hkscs, not '%1'")
                  .arg(line.Value(QStringLiteral("encoding"))));
}

void CheckBig5Available()
{
    if (!Csv::Big5Available())
        throw Failure(QStringLiteral("This system's Qt has no Big5 converter"));
}
