// export: the register's text fields as CSV, for spreadsheets.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/CsvExport.h"
#include "schema/Schema.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/EncodingOption.h"
#include "tools/StoreConnection.h"

#include <QFileDevice>
#include <QSaveFile>
#include <sys/stat.h>

namespace {

const QString kOutput = QStringLiteral("output");
// Records named when an encoding lacks characters; the rest are counted.
constexpr qsizetype kShown = 200;

class ExportCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("export"); }
    QString Synopsis() const override { return QStringLiteral("[-o FILE] [--encoding E]"); }
    QString Summary() const override { return QStringLiteral("write the register's text fields as CSV"); }

private:
    QString Syntax() const override { return QStringLiteral("[options]"); }
    QString Description() const override
    {
        return QStringLiteral("Write the eleven text fields of every record as CSV, with a header row of the "
                              "field names, records in the order they were added. UTF-8 carries a byte-order "
                              "mark, so that a spreadsheet reads it right; a value that a spreadsheet would take for "
                              "a formula gets an apostrophe before it, which import takes away. The file is readable "
                              "by its owner only.");
    }
    void AddOptions(CommandLine& line) const override
    {
        line.AddOption(QCommandLineOption({QStringLiteral("o"), kOutput},
                                          QStringLiteral("Write to FILE instead of standard output."),
                                          QStringLiteral("FILE")));
        line.AddOption(EncodingOption(QStringLiteral("utf-8")));
    }
    int Run(const CommandLine& line) override;
};

int ExportCommand::Run(const CommandLine& line)
{
    const Csv::Encoding encoding = ParseEncoding(line).value_or(Csv::Encoding::Utf8);
    if (encoding != Csv::Encoding::Utf8)
        CheckBig5Available();
    const std::unique_ptr<Connection> connection = StoreConnection::OpenRegister();

    // -o writes beside the file and renames at the end: a failed export leaves no half file.
    const bool toFile = line.IsSet(kOutput);
    const QString name = toFile ? line.Value(kOutput) : QStringLiteral("standard output");
    QSaveFile file;
    QIODevice* device = &Console::Output();
    if (toFile) {
        file.setFileName(name);
        // Names, identity numbers and addresses: for the owner only, like the data folder.
        if (!file.open(QIODevice::WriteOnly) || ::fchmod(file.handle(), 0600) != 0)
            throw Failure(QStringLiteral("%1: %2").arg(name, file.errorString()));
        device = &file;
    }
    qint64 records = 0;
    try {
        records = CsvExport::Write(*connection, *device, encoding);
    } catch (const DatabaseError& e) {
        throw Failure(QStringLiteral("%1: %2").arg(connection->DatabaseFile(), e.Text()));
    } catch (const CsvExport::Error& e) {
        switch (e.What()) {
        case CsvExport::Fault::NoBig5Converter:
            CheckBig5Available();
            break;
        case CsvExport::Fault::Vanished:
            throw Failure(QStringLiteral("Record %1 vanished during the export").arg(e.Value(0)));
        case CsvExport::Fault::NotBig5: {
            const QStringList& values = e.Values();
            const qsizetype records = values.size() / 3;
            const QString named = Csv::EncodingName(encoding);
            for (qsizetype i = 0; i < records && i < kShown; ++i)
                Console::Err(QStringLiteral("Record %1 (%2 '%3'): %4 not in %5")
                                 .arg(values[3 * i], Schema::PlateField, values[3 * i + 1], values[3 * i + 2], named));
            if (records > kShown)
                Console::Err(QStringLiteral("and %1 more records").arg(records - kShown));
            throw Failure(
                QStringLiteral("%1 with characters that %2 lacks; nothing exported (export as utf-8%3)")
                    .arg(records == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(records), named,
                         encoding == Csv::Encoding::Big5 ? QStringLiteral(" or big5-hkscs") : QString()));
        }
        case CsvExport::Fault::WriteFailed:
            throw Failure(QStringLiteral("%1: %2").arg(name, e.Value(0)));
        }
        throw;
    }
    if (toFile) {
        if (!file.commit())
            throw Failure(QStringLiteral("%1: %2").arg(name, file.errorString()));
        Console::Err(QStringLiteral("Exported %1 records to %2.").arg(records).arg(name));
    } else if (auto* out = qobject_cast<QFileDevice*>(device)) {
        out->flush();
    }
    return 0;
}

} // namespace

std::unique_ptr<Command> MakeExportCommand()
{
    return std::make_unique<ExportCommand>();
}
