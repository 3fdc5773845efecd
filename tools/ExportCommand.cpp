// export: the register's text fields as CSV, for spreadsheets.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/CsvExport.h"
#include "operations/JoinedRows.h"
#include "operations/XlsxExport.h"
#include "schema/Schema.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/EncodingOption.h"
#include "tools/StoreConnection.h"

#include <QFileDevice>
#include <QTemporaryDir>

namespace {

// Option names shared by AddOptions and Run, and the name that messages give to standard output.
const QString kOutput = QStringLiteral("output");
const QString kFormat = QStringLiteral("format");
const QString kFull = QStringLiteral("full");
const QString kStandardOutput = QStringLiteral("standard output");
// Records named when an encoding lacks characters; the rest are counted.
constexpr qsizetype kShown = 200;

// Run chooses the format and refuses a terminal as standard output. Only then does it open the
// register and write the workbook or the CSV.
class ExportCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("export"); }
    QString Synopsis() const override { return QStringLiteral("[-o FILE] [--format F] [--encoding E] [--full]"); }
    QString Summary() const override { return QStringLiteral("write the register's text fields as CSV or .xlsx"); }

private:
    QString Syntax() const override { return QStringLiteral("[options]"); }
    QString Description() const override
    {
        return QStringLiteral("Write the eleven text fields of every record, then its permit's 有效期限 (such as "
                              "2027-07-31) and 狀態 (有效 or 註銷), as CSV or an .xlsx workbook, with a header row "
                              "of the names, records in the order they were added; import reads them back. UTF-8 "
                              "carries a byte-order mark, so that a spreadsheet reads it right; a value that a "
                              "spreadsheet would take for a formula gets an apostrophe before it, which import takes "
                              "away. A workbook has every cell as text. Identity numbers have their last four "
                              "characters hidden (A12345****), which import takes as not given, unless --full. The "
                              "file is readable by its owner only; each export is an entry in the audit trail.");
    }
    void AddOptions(CommandLine& line) const override
    {
        line.AddOption(QCommandLineOption(
            {QStringLiteral("o"), kOutput},
            QStringLiteral("Write to FILE instead of standard output (which may not be a terminal)."),
            QStringLiteral("FILE")));
        line.AddOption(QCommandLineOption(
            kFormat, QStringLiteral("csv or xlsx (default: xlsx when FILE ends in .xlsx, else csv)."),
            QStringLiteral("F")));
        line.AddOption(EncodingOption(QStringLiteral("utf-8; CSV only")));
        line.AddOption(QCommandLineOption(kFull, QStringLiteral("Write identity numbers whole: the file then holds "
                                                                "identity numbers, addresses and telephones whole; "
                                                                "keep it safe.")));
    }
    int Run(const CommandLine& line) override;
};

// A workbook is written to a file; for standard output, to one beside nothing and then copied.
int exportWorkbook(const Connection& connection, const QString& target, bool whole)
{
    // The temporary directory is made even when a file is named. It, and anything in it, is
    // removed when this function returns.
    QTemporaryDir dir;
    // With no target the workbook goes to export.xlsx in that directory, and messages call it
    // standard output.
    const QString path = target.isEmpty() ? dir.filePath(QStringLiteral("export.xlsx")) : target;
    const QString name = target.isEmpty() ? kStandardOutput : target;
    qint64 records = 0;
    try {
        records = XlsxExport::Write(connection, path, {}, whole, !target.isEmpty());
    } catch (const DatabaseError& e) {
        throw EngineFailure(QStringLiteral("%1: %2").arg(connection.DatabaseFile(), e.Text()));
    } catch (const XlsxExport::Error& e) {
        // For standard output the error names what Value(0) holds rather than "standard output".
        throw Failure(QStringLiteral("%1: %2").arg(target.isEmpty() ? e.Value(0) : name, e.Value(1)));
    }
    if (target.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
        QIODevice& out = Console::Output();
        // The whole file goes out in one write, and a short count is a failure naming standard
        // output.
        if (out.write(file.readAll()) != file.size())
            throw Failure(QStringLiteral("%1: %2").arg(name, out.errorString()));
        // Flushed only when the device is a QFileDevice; a Capture's buffer needs no flush.
        if (auto* device = qobject_cast<QFileDevice*>(&out))
            device->flush();
        // Only the standard-output path calls RecordExport here, after the copy has been written
        // and flushed.
        RecordExport(QStringLiteral("xlsx"), records, name, whole);
    } else {
        // The count goes to stderr, like every other message of an export.
        Console::Err(QStringLiteral("Exported %1 records to %2.").arg(records).arg(name));
    }
    return 0;
}

int ExportCommand::Run(const CommandLine& line)
{
    const QString target = line.IsSet(kOutput) ? line.Value(kOutput) : QString();
    // An explicit --format wins. Otherwise the target's extension decides, case-insensitively: -o
    // Out.XLSX gives xlsx, and no -o gives csv.
    QString format = line.IsSet(kFormat)                                            ? line.Value(kFormat).toLower()
                     : target.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive) ? QStringLiteral("xlsx")
                                                                                    : QStringLiteral("csv");
    // The raw Value(kFormat) is quoted, since only an explicit --format can produce a name other
    // than csv or xlsx.
    if (format != QLatin1String("csv") && format != QLatin1String("xlsx"))
        line.Fail(QStringLiteral("--format must be csv or xlsx, not '%1'").arg(line.Value(kFormat)));
    // Refused rather than escaped, as gzip refuses: what goes out is a file for a spreadsheet (a byte-order mark,
    // CRLF, or a workbook's bytes), which escaping would no longer be, and the register's values (ESC among them)
    // must not drive the terminal nor fill its scroll-back with identity numbers. A pipe or -o takes it as it is.
    if (target.isEmpty() && Console::OutputIsTerminal())
        throw Failure(QStringLiteral("standard output is a terminal, which an export is not written to: name a file "
                                     "with -o FILE, or redirect it (> FILE or | command); nothing exported"));
    if (format == QLatin1String("xlsx")) {
        // --encoding is refused rather than silently ignored for a workbook.
        if (line.IsSet(QStringLiteral("encoding")))
            line.Fail(QStringLiteral("--encoding is for CSV; a workbook holds any character"));
        // The register is opened only after every check of the command line has passed.
        const std::unique_ptr<Connection> connection = StoreConnection::OpenRegister();
        return exportWorkbook(*connection, target, line.IsSet(kFull));
    }

    // Without --encoding the CSV is UTF-8. The Big5 choices need a converter, which is checked
    // before the register is opened.
    const Csv::Encoding encoding = ParseEncoding(line).value_or(Csv::Encoding::Utf8);
    if (encoding != Csv::Encoding::Utf8)
        CheckBig5Available();
    const std::unique_ptr<Connection> connection = StoreConnection::OpenRegister();

    // -o writes beside the file and renames at the end: a failed export leaves no half file. Names, identity
    // numbers and addresses: for the owner only, like the data folder.
    const bool toFile = line.IsSet(kOutput);
    const bool whole = line.IsSet(kFull);
    const QString name = toFile ? line.Value(kOutput) : kStandardOutput;
    qint64 records = 0;
    try {
        // With -o, CsvExport::WriteFile handles the file; otherwise rows stream straight into
        // Console::Output().
        records = toFile ? CsvExport::WriteFile(*connection, name, encoding, {}, whole)
                         : CsvExport::Write(*connection, Console::Output(), encoding, {}, whole);
    } catch (const DatabaseError& e) {
        throw EngineFailure(QStringLiteral("%1: %2").arg(connection->DatabaseFile(), e.Text()));
    } catch (const CsvExport::Error& e) {
        // Each known fault becomes a message for the user; a fault the switch does not handle
        // reaches the rethrow below.
        switch (e.What()) {
        case CsvExport::Fault::NoBig5Converter:
            // CheckBig5Available throws when the converter is missing. If it finds one, the break
            // leads to the rethrow of the original error.
            CheckBig5Available();
            break;
        case CsvExport::Fault::Vanished:
            throw Failure(QStringLiteral("Record %1 vanished during the export").arg(e.Value(0)));
        case CsvExport::Fault::NotBig5: {
            const QStringList& values = e.Values();
            // Values come in threes per record: its number, its plate value, and what the encoding
            // lacks. With 450 records, 200 are named and one line says "and 250 more records".
            const qsizetype records = values.size() / 3;
            const QString named = Csv::EncodingName(encoding);
            for (qsizetype i = 0; i < records && i < kShown; ++i)
                Console::Err(QStringLiteral("Record %1 (%2 '%3'): %4 not in %5")
                                 .arg(values[3 * i], Schema::PlateField, values[3 * i + 1], values[3 * i + 2], named));
            if (records > kShown)
                Console::Err(QStringLiteral("and %1 more records").arg(records - kShown));
            // The advice to use big5-hkscs is added only when the choice was plain Big5.
            throw Failure(
                QStringLiteral("%1 with characters that %2 lacks; nothing exported (export as utf-8%3)")
                    .arg(records == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(records), named,
                         encoding == Csv::Encoding::Big5 ? QStringLiteral(" or big5-hkscs") : QString()));
        }
        case CsvExport::Fault::WriteFailed:
            throw Failure(QStringLiteral("%1: %2").arg(name, e.Value(0)));
        }
        // Reached from the break above, and for any fault the switch does not handle; the caught
        // error is rethrown unchanged.
        throw;
    }
    // With -o the count goes to stderr. For standard output the audit entry is recorded here, once
    // the bytes are flushed.
    if (toFile) {
        Console::Err(QStringLiteral("Exported %1 records to %2.").arg(records).arg(name));
    } else {
        if (auto* out = qobject_cast<QFileDevice*>(&Console::Output()))
            out->flush();
        RecordExport(QStringLiteral("csv"), records, name, whole);
    }
    return 0;
}

} // namespace

std::unique_ptr<Command> MakeExportCommand()
{
    return std::make_unique<ExportCommand>();
}
