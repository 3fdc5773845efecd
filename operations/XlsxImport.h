#pragma once

#include "operations/CsvImport.h"
#include "operations/Operation.h"

#include <QString>

// An Excel workbook's first sheet read for CsvImport: the same header row, rules and checks as a CSV file.
namespace XlsxImport {

// The reading's own failures; the values each names follow it.
enum class Fault {
    Unreadable,     // the path, the system's text
    NotWorkbook,    // the path, what is missing or wrong in it
    LongValue,      // the path, the most bytes a value may have (Csv::LongestValue): a text longer than any field
    LargePart,      // the path, the part, the most bytes it may inflate to
    ManyStrings,    // the path, the most shared strings a workbook may have
    LongStrings,    // the path, the most bytes its shared strings may have in all
    PastLastRow,    // the path, the row's number, the last row a sheet has
    PastLastColumn, // the path, the cell's reference, the last column a sheet has
    Doctype,        // the path, the part: a document type declaration, which no workbook has (its entities multiply)
};
using Error = Operation::Error<Fault>;

// What a workbook may hold. A sheet's own: 1,048,576 rows of 16,384 columns (A to XFD).
constexpr qint64 LastRow = 1048576;
constexpr int LastColumn = 16384;
constexpr qint64 LargestSheet = qint64(1) << 30; // inflated bytes of the sheet: a million rows as Kelvo exports them
constexpr qint64 LargestStrings = qint64(256) << 20; // of the shared strings' part
constexpr qint64 LargestPart = qint64(4) << 20;      // of the workbook's other parts read
constexpr qint64 MostStrings = qint64(1) << 22;
constexpr qint64 LongestStrings = qint64(64) << 20; // UTF-8 bytes of the shared strings, each cut past any field's

// The first sheet of the workbook at `path`, as a Source for CsvImport::Import::Check: each sheet row on the line
// of its number, each cell's text (shared, inline or a formula's result) in its column, the number cells noted.
// The sheet is read through once here, and again by each step of the import, a part's piece at a time; the shared
// strings are held. A part is read no further than a text longer than any field can be, or a limit above.
// Progress in rows, of a whole not known (0); a stop throws Operation::Stopped. Throws Error; the source's rows throw
// Error too.
CsvImport::Source Read(const QString& path, const Operation::Progress& progress = {});

} // namespace XlsxImport
