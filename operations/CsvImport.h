#pragma once

#include "operations/Csv.h"
#include "operations/Operation.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Connection;
struct FieldDef;

// A CSV file's rows added to the register, all or nothing, in steps: Read the file, Check its rows (each value
// through a Decoder) against the rules, the register and the rows above, then Write them. The caller words the
// problems and the failures. Each step reads the file again from its start, a window at a time: neither the file
// nor its rows are held, and the keys the conflicts need go to a temporary file.
namespace CsvImport {

// The import's own failures; the values each names follow it.
enum class Fault {
    Unreadable,      // the path, the system's text
    NoBig5Converter, // (none)
    RowFailed,       // the row's line, the engine's text
    CommitFailed,    // the engine's text
    Changed,         // the path: the file read by Write is not the file Check read
};
using Error = Operation::Error<Fault>;

// What can be wrong with the file or one of its rows; the values a Problem names follow each kind.
enum class Kind {
    Empty,          // (none): not even a header row
    UnknownColumn,  // the header's name, then the names a column may have
    RepeatedColumn, // the name
    NoPlateColumn,  // the plate field's name
    FieldCount,     // the row's fields, the header's
    TooLong,        // the value's characters, the field's size
    Control,        // the character's code
    NotText,        // the encoding's name: bytes that are not text in it
    NeitherText,    // (none): bytes that are neither UTF-8 nor Big5, and no encoding was given
    // Malformed quoting: the reading of the file ends there.
    UnterminatedQuote,
    LineBreakInValue,
    QuoteInUnquotedValue,
    TextAfterQuote,
    CarriageReturn, // a carriage return not followed by a line feed
    LongValue,      // the most bytes a value may have (Csv::LongestValue): the file is read no further
    EmptyPlate,     // (none)
    Invisible,      // the character's code (Schema::CharacterCode): a format or separator character
    BadDate,        // the value: a 有效期限 that is no date as ValidUntil reads one
    BadState,       // the value, then the states a permit may be in
    // Conflicts: a well-formed row that cannot go in as it is.
    OnLineAbove, // the value, the line above that has it
    InRegister,  // the value, then the register's spelling of it
    SharedPlate, // the value: with --update, more than one record has this plate
    // Warnings: the row can go in, but its value may not be what was meant; the caller asks.
    LostCharacter, // the value: a "?" in Chinese text of a Big5 file, where a spreadsheet puts what Big5 lacks
    NumberCell,    // the value: a spreadsheet's number cell in a field whose leading zeros count
    ManyFields,    // the most fields a row may have (Csv::MostFields): the file is read no further
};

struct Problem
{
    Kind kind = Kind::Empty;
    qint64 line = 0; // 1-based; 0 for an empty file
    int column = -1; // 0-based among the file's columns; -1 for the whole row
    QString field;   // the column's name from the header, on the rows below it; empty on the header itself
    QStringList values;

    bool IsConflict() const { return kind >= Kind::OnLineAbove && kind <= Kind::SharedPlate; }
    bool IsWarning() const { return kind == Kind::LostCharacter || kind == Kind::NumberCell; }
};

// The most problems, and the most warnings, an import keeps to show; the rest are counted.
constexpr qsizetype KeptProblems = 1000;

// A source's rows one at a time, from its first.
class RowReader
{
public:
    virtual ~RowReader() = default;
    // False at the end. Throws Csv::Error where the reading cannot go on, and the reader's own errors.
    virtual bool Next(Csv::Row& row) = 0;
};

// Where the rows are and how to decode them.
struct Source
{
    QString path;        // the CSV file, read again by each step; empty for bytes in hand
    QByteArray bytes;    // the bytes in hand
    qsizetype start = 0; // past a UTF-8 byte-order mark
    qint64 end = -1;     // where the file is read no further (a value longer than any field), or -1
    Csv::Encoding encoding = Csv::Encoding::Utf8;
    // No encoding given, and neither reads the whole file: decoded as UTF-8, its bad bytes are NeitherText.
    bool neither = false;
    // From the header line: ',', ';' or '\t'.
    char separator = ',';
    // Values written with a leading apostrophe by Csv::Guarded; false for text from a spreadsheet's cells.
    bool guarded = true;
    // A workbook's rows (XlsxImport::Read), opened again for each step; empty for CSV.
    std::function<std::unique_ptr<RowReader>()> sheet;

    // The rows from the first. Throws Error (Unreadable), and what `sheet` throws.
    std::unique_ptr<RowReader> Open() const;
};

// The file at `path`, read no further than a run of bytes that can only be a value longer than Csv::LongestValue,
// in `encoding` or, when none is given, in UTF-8 when it has a byte-order mark or is valid
// UTF-8, else Big5: the whole file is read once to tell, in pieces. Throws Error (Unreadable, NoBig5Converter).
// Progress in bytes; a stop throws Operation::Stopped.
Source Read(const QString& path, std::optional<Csv::Encoding> encoding, const Operation::Progress& progress = {});
// The same for bytes in hand.
Source Detect(QByteArray bytes, std::optional<Csv::Encoding> encoding);

// The register's field a header's name means, as people and spreadsheets write it (spaces anywhere, full-width
// parentheses); null for none. Besides the text fields, a file may have the permit's 有效期限 and 狀態 (as an export
// writes them), whose FieldDef's sideTable is Permits::PermitTable.
const FieldDef* HeaderField(const QString& name);

// A 有效期限 as a file may give it: 2027-07-31, or in the ROC calendar 116/07/31 or 116.07.31; null for anything
// else, an empty text included.
QDate ValidUntil(const QString& text);

// The key by which plates are the same: case, spaces and "-" left out.
QString PlateKey(const QString& plate);

// A value's bytes made the text its field stores.
class Decoder
{
public:
    // Throws Error (NoBig5Converter).
    explicit Decoder(Csv::Encoding encoding, bool neither = false);
    // The same for a source's values, apostrophes that guard a formula taken away when it has them.
    explicit Decoder(const Source& source);
    // False, with `problem`'s kind and values set, for bytes that are not text, a control character, a format or
    // separator character (Schema::InvisibleCharacter), or more than `size` characters (none when negative). The
    // spaces around the text (any of Unicode's) are left out.
    bool Decode(const QByteArray& bytes, int size, QString& text, Problem& problem);

private:
    Csv::Encoding encoding_;
    bool neither_;
    bool guarded_ = false;
    QStringDecoder decoder_;
};

class Import
{
public:
    // `update`: a row whose plate one record of the register has updates that record's columns that the file
    // has. `writing`: Check begins the transaction that Write commits, so that nobody else's write slips in
    // between; false for a check alone.
    Import(Connection& connection, bool update, bool writing);
    ~Import();
    Import(const Import&) = delete;
    Import& operator=(const Import&) = delete;

    // Every problem of the file, in the order of its lines, then the conflicts in theirs, the first KeptProblems of
    // them; writes nothing. Values are taken without the spaces around them; rows of nothing but empty values are
    // skipped. Throws DatabaseError, Error (Unreadable, NoBig5Converter), and what the source's reader throws.
    const QList<Problem>& Check(const Source& source);
    // All of them, kept or not.
    qint64 ProblemCount() const { return problemCount_; }
    // Of the checked rows: how many, and how many of them update a record.
    qint64 Rows() const { return rows_; }
    qint64 Updates() const { return updates_; }
    // Rows skipped for being empty, and what the checked rows may hold that was not meant (none of them stops
    // Write): the first KeptProblems, and how many in all.
    qint64 Skipped() const { return skipped_; }
    const QList<Problem>& Warnings() const { return warnings_; }
    qint64 WarningCount() const { return warningCount_; }

    // Adds or updates the checked rows, read again, which must have no problem, and commits; progress in rows. With
    // a 有效期限 or 狀態 column, each row's permit (the file's 停車證號, or the updated record's) gets what the file
    // says in the same transaction: a 註銷 revoked today as 其他, unless it was revoked already. A
    // stop or a failure rolls back. Throws DatabaseError, Error (Unreadable, RowFailed, CommitFailed, Changed),
    // Operation::Stopped, and what the source's reader throws.
    void Write(const Operation::Progress& progress = {});

private:
    class Keys;
    void conflicts(const QStringList& values, qint64 line, int plate, int permit);
    void rollback();

    Connection& connection_;
    bool update_;
    bool writing_;
    bool open_ = false;
    bool checked_ = false;
    Source source_;
    QList<Problem> problems_;
    QList<Problem> conflicts_;
    QList<Problem> warnings_;
    qint64 problemCount_ = 0;
    qint64 warningCount_ = 0;
    qint64 skipped_ = 0;
    QStringList names_; // the file's column names
    // The permit's columns among them, or -1. A 有效期限 left empty is no date; a 狀態 left empty says nothing.
    int validColumn_ = -1, stateColumn_ = -1;
    qint64 rows_ = 0; // good rows
    qint64 updates_ = 0;
    QByteArray digest_; // of every row Check read, which Write must read again
    std::unique_ptr<Keys> keys_;
};

} // namespace CsvImport
