// import: the rows of a CSV file added to the register, all or nothing.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/CsvImport.h"
#include "operations/ImportFile.h"
#include "operations/XlsxImport.h"
#include "schema/Schema.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/EncodingOption.h"
#include "tools/Progress.h"
#include "tools/StoreConnection.h"

#include <QFile>
#include <algorithm>

namespace {

using CsvImport::Kind;
using CsvImport::Problem;

// "line 3, field 姓名": where a problem is; a header's columns by their number.
QString place(const Problem& problem)
{
    // The field name, when present, wins over the column; the column index is zero-based, so
    // column 0 is shown as "column 1".
    QString where = QStringLiteral("line %1").arg(problem.line);
    if (!problem.field.isEmpty())
        where += QStringLiteral(", field %1").arg(Operation::Shown(problem.field));
    else if (problem.column >= 0)
        where += QStringLiteral(", column %1").arg(problem.column + 1);
    return where;
}

// Text for one bad-input problem; problem.values holds that kind's arguments in a fixed order,
// read through value(i).
QString badInput(const Problem& problem)
{
    // Values from the file are quoted cut short; counts, codes and Kelvo's own names whole.
    const auto value = [&](qsizetype i) { return Operation::Shown(problem.values.value(i)); };
    switch (problem.kind) {
    case Kind::UnknownColumn:
        // values[0] is the unknown name; the accepted names from values[1] on are joined whole,
        // without Shown.
        return QStringLiteral("unknown column name '%1' (the names: %2)")
            .arg(value(0), problem.values.mid(1).join(QLatin1String(", ")));
    case Kind::RepeatedColumn:
        return QStringLiteral("column '%1' named twice").arg(value(0));
    case Kind::NoPlateColumn:
        return QStringLiteral("the header lacks the column %1").arg(value(0));
    case Kind::FieldCount:
        // value(0) is the row's field count and value(1) the header's.
        return QStringLiteral("%1 fields where the header has %2").arg(value(0), value(1));
    case Kind::TooLong:
        return QStringLiteral("%1 characters, more than the field's %2").arg(value(0), value(1));
    case Kind::Control:
        return QStringLiteral("a control character (code %1)").arg(value(0));
    case Kind::NotText:
        return QStringLiteral("bytes that are not %1 text").arg(value(0));
    case Kind::NeitherText:
        return QStringLiteral("bytes that are neither UTF-8 nor Big5 text");
    case Kind::UnterminatedQuote:
        return QStringLiteral("an unterminated quote");
    case Kind::LineBreakInValue:
        return QStringLiteral("a line break inside a value");
    case Kind::QuoteInUnquotedValue:
        return QStringLiteral("a quote inside an unquoted value");
    case Kind::TextAfterQuote:
        return QStringLiteral("text after a closing quote");
    case Kind::CarriageReturn:
        return QStringLiteral("a control character (carriage return)");
    case Kind::LongValue:
        return QStringLiteral("a value of more than %1 bytes, longer than any field; the file was read no further")
            .arg(value(0));
    case Kind::ManyFields:
        return QStringLiteral("more than %1 fields, more than a sheet has columns; the file was read no further")
            .arg(value(0));
    case Kind::Invisible:
        return QStringLiteral("a format or separator character (%1), which shows as nothing or turns the text")
            .arg(value(0));
    case Kind::EmptyPlate:
        return QStringLiteral("empty; every record to import needs its %1").arg(Schema::PlateField);
    case Kind::BadDate:
        return QStringLiteral("'%1' is no date (write 2027-07-31, or in the ROC calendar 116/07/31)").arg(value(0));
    case Kind::BadState:
        // value(1) and value(2) are the two permit states the file may use.
        return QStringLiteral("'%1' is no permit state (%2 or %3)").arg(value(0), value(1), value(2));
    case Kind::LostCharacter:
        return QStringLiteral("'%1': a \"?\" in Chinese text, perhaps a character that Big5 lacks (save the file "
                              "as UTF-8)")
            .arg(value(0));
    case Kind::NumberCell:
        return QStringLiteral("'%1' is a number cell: its leading zeros may be lost (make the column text)")
            .arg(value(0));
    // Kinds with no text here, conflicts and Empty among them, give an empty string.
    default:
        return {};
    }
}

QString conflict(const Problem& problem)
{
    const QString head = QStringLiteral("line %1: %2 '%3'")
                             .arg(problem.line)
                             .arg(problem.field, Operation::Shown(problem.values.value(0)));
    switch (problem.kind) {
    case Kind::OnLineAbove:
        // values[1] holds the number of the earlier line with the same value.
        return QStringLiteral("%1 is on line %2 already").arg(head, problem.values.value(1));
    case Kind::InRegister:
        // When the register holds the value written differently from the file, the stored form is
        // shown after "as"; when it is absent or equal, only the head is shown.
        if (problem.values.size() > 1 && problem.values[1] != problem.values[0])
            return QStringLiteral("%1 is in the register already, as '%2'")
                .arg(head, Operation::Shown(problem.values[1]));
        return QStringLiteral("%1 is in the register already").arg(head);
    default:
        // Every other conflict kind gets the ambiguous-update message.
        return QStringLiteral("%1 belongs to more than one record; which to update?").arg(head);
    }
}

// Enough to mend a file by; the rest are counted.
constexpr qsizetype kShown = 200;

QString describe(const Problem& problem)
{
    // A conflict carries its own "line N" prefix; bad input is prefixed by place().
    return problem.IsConflict() ? conflict(problem) : QStringLiteral("%1: %2").arg(place(problem), badInput(problem));
}

// The first of `count` problems; the import keeps more of them than are shown.
void list(const QString& path, const QList<Problem>& problems, qint64 count)
{
    // At most kShown problems are printed, each after the path; `count` is the import's full count
    // and may be larger than the list it kept.
    for (qsizetype i = 0; i < problems.size() && i < kShown; ++i)
        Console::Err(QStringLiteral("%1: %2").arg(path, describe(problems[i])));
    // E.g. a count of 350 prints 200 problems and then "and 150 more"; a count of exactly 200 adds
    // no such line.
    if (count > kShown)
        Console::Err(QStringLiteral("%1: and %2 more").arg(path).arg(count - kShown));
}

// What keeps a workbook from being read, whichever step reads it.
Failure workbookFailure(const QString& path, const XlsxImport::Error& e)
{
    using XlsxImport::Fault;
    // Used for faults met partway through a workbook, so the message adds that reading stopped and
    // nothing was imported.
    const auto nothing = [&](const QString& text) {
        return Failure(
            QStringLiteral("%1: %2; the workbook was read no further and nothing was imported").arg(path, text));
    };
    switch (e.What()) {
    case Fault::Unreadable:
        // Unreadable passes the reader's own reason, without the nothing-imported tail.
        return Failure(QStringLiteral("%1: %2").arg(path, e.Value(1)));
    case Fault::LongValue:
        return nothing(QStringLiteral("a cell of more than %1 bytes, longer than any field").arg(e.Value(1)));
    case Fault::LargePart:
        return nothing(QStringLiteral("its part %1 inflates to more than %2 bytes").arg(e.Value(1), e.Value(2)));
    case Fault::ManyStrings:
        return nothing(QStringLiteral("more than %1 shared strings").arg(e.Value(1)));
    case Fault::LongStrings:
        return nothing(QStringLiteral("shared strings of more than %1 bytes in all").arg(e.Value(1)));
    case Fault::PastLastRow:
        return nothing(QStringLiteral("row %1 is past a sheet's last row, %2").arg(e.Value(1), e.Value(2)));
    case Fault::PastLastColumn:
        return nothing(QStringLiteral("cell %1 is past a sheet's last column, %2").arg(e.Value(1), e.Value(2)));
    case Fault::Doctype:
        return nothing(
            QStringLiteral("its part %1 has a document type declaration, which no workbook has").arg(e.Value(1)));
    // NotWorkbook leaves the switch for the generic message after it, which also covers any kind
    // not listed.
    case Fault::NotWorkbook:
        break;
    }
    return Failure(QStringLiteral("%1: not a workbook Kelvo can read (%2)").arg(path, e.Value(1)));
}

QString count(qsizetype n, const char* one, const char* many)
{
    // E.g. count(1, "1 problem", "problems") gives "1 problem" and count(3, ...) gives "3
    // problems"; zero takes the plural form, "0 problems".
    return n == 1 ? QString::fromLatin1(one) : QStringLiteral("%1 %2").arg(n).arg(QLatin1String(many));
}

// " Skipped 2 empty rows; fields separated by tabs.": what the counts alone do not say.
QString notes(const CsvImport::Import& import, char separator)
{
    // Notes are collected in lower case and joined into one sentence.
    QStringList notes;
    if (import.Skipped())
        notes.append(QStringLiteral("skipped %1").arg(count(import.Skipped(), "1 empty row", "empty rows")));
    // A comma is the default separator and earns no note.
    if (separator == ';')
        notes.append(QStringLiteral("fields separated by semicolons"));
    else if (separator == '\t')
        notes.append(QStringLiteral("fields separated by tabs"));
    if (notes.isEmpty())
        return {};
    // Only the first note is capitalised, giving " Skipped 2 empty rows; fields separated by
    // tabs."
    notes[0][0] = notes[0][0].toUpper();
    // The leading space lets the caller append the result straight after its own sentence; with no
    // notes the result is empty.
    return QLatin1Char(' ') + notes.join(QLatin1String("; ")) + QLatin1Char('.');
}

// The import command: file reading, checking and writing each happen in Run, in that order.
class ImportCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("import"); }
    QString Synopsis() const override { return QStringLiteral("FILE [--update] [--dry-run] [--accept-warnings]"); }
    QString Summary() const override { return QStringLiteral("add records from a CSV or .xlsx file"); }

private:
    QString Syntax() const override { return QStringLiteral("[options] FILE"); }
    QString Description() const override
    {
        return QStringLiteral(
                   "Add the rows of a CSV file, or of the first sheet of an .xlsx workbook, to the register, one "
                   "record each. The header row names the columns, in any order: any of the eleven text fields, "
                   "%1 among them, and the permit's 有效期限 (2027-07-31, or 116/07/31 or 116.07.31 in the ROC "
                   "calendar) and 狀態 (有效, or 註銷: revoked as 其他); CSV separated by commas, semicolons or "
                   "tabs. A row whose %1, or non-empty %2, "
                   "is already in the register or earlier in the file is a conflict: conflicts are listed and "
                   "nothing is written. Any bad input is refused the same way; the import is all or nothing.")
            .arg(Schema::PlateField, Schema::PermitField);
    }
    std::pair<int, int> Arguments() const override { return {1, 1}; }
    void AddOptions(CommandLine& line) const override
    {
        // The encoding option applies to CSV only; Run refuses it for a workbook.
        line.AddOption(EncodingOption(QStringLiteral("UTF-8, or Big5 when the file is not valid UTF-8")));
        line.AddOption(QCommandLineOption(QStringLiteral("update"),
                                          QStringLiteral("A row whose %1 is already in the register updates that "
                                                         "record's columns that the file has.")
                                              .arg(Schema::PlateField)));
        line.AddOption(QCommandLineOption(QStringLiteral("accept-warnings"),
                                          QStringLiteral("Import even when values look damaged (a \"?\" in "
                                                         "Chinese text of a Big5 file, a number cell in %1).")
                                              .arg(Schema::StudentField)));
        line.AddOption(QCommandLineOption(
            QStringLiteral("dry-run"), QStringLiteral("Check everything and say what would be done; write nothing.")));
        line.AddArgument(QStringLiteral("FILE"), QStringLiteral("the CSV or .xlsx file"));
    }
    int Run(const CommandLine& line) override;
};

int ImportCommand::Run(const CommandLine& line)
{
    // Empty when --encoding is not given, leaving the choice to CsvImport::Read.
    const std::optional<Csv::Encoding> encoding = ParseEncoding(line);
    const bool update = line.IsSet(QStringLiteral("update"));
    const bool dryRun = line.IsSet(QStringLiteral("dry-run"));
    const bool acceptWarnings = line.IsSet(QStringLiteral("accept-warnings"));
    const QString path = line.Positional().at(0);

    CsvImport::Source source;
    try {
        // The file's kind is decided before reading, so the two unreadable spreadsheet formats are
        // refused with advice instead of a parse error.
        const ImportFile::Kind kind = ImportFile::OfFile(path);
        if (kind == ImportFile::Kind::OldExcel || kind == ImportFile::Kind::OpenDocument)
            throw Failure(QStringLiteral("%1 is %2, which Kelvo cannot read: open it in LibreOffice Calc or Excel and "
                                         "save it as an Excel workbook (.xlsx)")
                              .arg(path, kind == ImportFile::Kind::OldExcel
                                             ? QStringLiteral("an Excel 97-2003 workbook (.xls)")
                                             : QStringLiteral("an OpenDocument spreadsheet (.ods)")));
        const bool workbook = kind == ImportFile::Kind::Workbook;
        // Fail reports the option clash as a command-line error.
        if (workbook && encoding)
            line.Fail(QStringLiteral("--encoding is for CSV; a workbook says its own"));
        // Both readers yield the same Source, so every check after this point is the same for CSV
        // and workbooks.
        source = workbook ? XlsxImport::Read(path) : CsvImport::Read(path, encoding);
    } catch (const XlsxImport::Error& e) {
        throw workbookFailure(path, e);
    } catch (const CsvImport::Error& e) {
        // An unreadable CSV is reported with the reader's reason; every other CSV read error is
        // rethrown unchanged after CheckBig5Available.
        if (e.What() == CsvImport::Fault::Unreadable)
            throw Failure(QStringLiteral("%1: %2").arg(path, e.Value(1)));
        CheckBig5Available();
        throw;
    }
    // The register is opened only once the whole file has been read; its file name is kept for the
    // engine messages in the catch clauses below.
    const std::unique_ptr<Connection> connection = StoreConnection::OpenRegister();
    const QString database = connection->DatabaseFile();
    try {
        // The import is given the update flag and, as its third argument, whether this is a real
        // run.
        CsvImport::Import import(*connection, update, !dryRun);
        const QList<Problem>& problems = import.Check(source);
        // An Empty problem first means the file had no header row, reported alone.
        if (!problems.isEmpty() && problems[0].kind == Kind::Empty)
            throw Failure(QStringLiteral("The file is empty: no header row"));
        // Conflicts come after the bad input: the last kept is a conflict only when all of them are.
        const qint64 total = import.ProblemCount();
        // Bad input is any problem list whose first kept entry is not a conflict.
        const bool bad = !problems.isEmpty() && !problems.first().IsConflict();
        // A single bad-input problem is reported in one message instead of a list plus a count.
        if (total == 1 && bad)
            throw Failure(
                QStringLiteral("%1: %2: %3; nothing imported").arg(path, place(problems[0]), badInput(problems[0])));
        // Any problem at all stops the import here, before any warning is considered or anything
        // is written.
        if (total) {
            list(path, problems, total);
            if (bad)
                throw Failure(
                    QStringLiteral("%1: %2; nothing imported").arg(path, count(total, "1 problem", "problems")));
            // Only conflicts are left at this point; the --update hint is added only when --update
            // was not given.
            throw Failure(QStringLiteral("%1: %2%3; nothing imported")
                              .arg(path)
                              .arg(count(total, "1 conflict", "conflicts"))
                              .arg(update ? QString()
                                          : QStringLiteral(" (--update makes rows update the records of their %1)")
                                                .arg(Schema::PlateField)));
        }
        // Warnings are listed whether or not they are accepted.
        const QList<Problem>& warnings = import.Warnings();
        list(path, warnings, import.WarningCount());
        // Any warning stops the import unless --accept-warnings was given.
        if (import.WarningCount() && !acceptWarnings)
            throw Failure(QStringLiteral("%1: %2; nothing imported (--accept-warnings imports anyway)")
                              .arg(path, count(import.WarningCount(), "1 warning", "warnings")));
        // A dry run reports after every check a real run makes, so its counts are those Write
        // would use.
        if (dryRun) {
            Console::Out(QStringLiteral("Would import %1 records (%2 updated); nothing written (--dry-run).%3")
                             .arg(import.Rows())
                             .arg(import.Updates())
                             .arg(notes(import, source.separator)));
            return 0;
        }
        // The progress total is the row count, matching the `done` values Write reports.
        Progress progress(QStringLiteral("Importing"), import.Rows());
        import.Write([&progress](qint64 done, qint64) {
            progress.Set(done);
        return true;
    });
    progress.Finish();
    Console::Out(QStringLiteral("Imported %1 records (%2 updated).%3")
                     .arg(import.Rows())
                     .arg(import.Updates())
                     .arg(notes(import, source.separator)));
}
catch (const DatabaseError& e)
{
    // An engine error names the register's file, kept before the try block.
    throw EngineFailure(QStringLiteral("%1: %2").arg(database, e.Text()));
}
catch (const XlsxImport::Error& e)
{
    throw workbookFailure(path, e);
}
catch (const CsvImport::Error& e)
{
    // Reading faults come first; Changed, RowFailed and CommitFailed are met during Write,
    // RowFailed carrying the line in Value(0) and the reason in Value(1).
    if (e.What() == CsvImport::Fault::Unreadable)
        throw Failure(QStringLiteral("%1: %2").arg(path, e.Value(1)));
    if (e.What() == CsvImport::Fault::Changed)
        throw Failure(QStringLiteral("%1: the file changed while it was imported; nothing imported").arg(path));
    if (e.What() == CsvImport::Fault::RowFailed)
        throw EngineFailure(QStringLiteral("%1: line %2: %3; nothing imported").arg(database, e.Value(0), e.Value(1)));
    if (e.What() == CsvImport::Fault::CommitFailed)
        throw EngineFailure(QStringLiteral("%1: %2; nothing imported").arg(database, e.Value(0)));
    // Any other CSV error is rethrown as it is, after CheckBig5Available.
    CheckBig5Available();
    throw;
}
// Reached only after Write and the summary line.
return 0;
} // namespace

} // namespace

std::unique_ptr<Command> MakeImportCommand()
{
    return std::make_unique<ImportCommand>();
}
