// export: the register's text fields as CSV, for spreadsheets.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/CsvExport.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/EncodingOption.h"
#include "tools/StoreConnection.h"

#include <QFileDevice>
#include <QSaveFile>

namespace {

const QString kOutput = QStringLiteral("output");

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
                              "mark, so that a spreadsheet reads it right.");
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
    if (encoding == Csv::Encoding::Big5)
        CheckBig5Available();
    const std::unique_ptr<Connection> connection = StoreConnection::OpenRegister();

    // -o writes beside the file and renames at the end: a failed export leaves no half file.
    const bool toFile = line.IsSet(kOutput);
    const QString name = toFile ? line.Value(kOutput) : QStringLiteral("standard output");
    QSaveFile file;
    QIODevice* device = &Console::Output();
    if (toFile) {
        file.setFileName(name);
        if (!file.open(QIODevice::WriteOnly))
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
        case CsvExport::Fault::NotBig5:
            throw Failure(QStringLiteral("Record %1: a character that Big5 lacks, in '%2'; export as utf-8")
                              .arg(e.Value(0), e.Value(1).trimmed()));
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
