#pragma once

#include "operations/CsvImport.h"
#include "operations/Operation.h"

#include <QString>

// An Excel workbook's first sheet read for CsvImport: the same header row, rules and checks as a CSV file.
namespace XlsxImport {

// The reading's own failures; the values each names follow it.
enum class Fault {
    Unreadable,  // the path, the system's text
    NotWorkbook, // the path, what is missing or wrong in it
    LongValue,   // the path, the most bytes a value may have (Csv::LongestValue): a text longer than any field
};
using Error = Operation::Error<Fault>;

// True for a file that opens as a zip, as workbooks do.
bool IsWorkbook(const QByteArray& start);
// True for a file named .xlsx or that opens as a zip: it is read as a workbook, anything else as CSV.
bool IsWorkbookFile(const QString& path);

// The first sheet of the workbook at `path`, as a Source for CsvImport::Import::Check: each sheet row on the line
// of its number, each cell's text (shared, inline or a formula's result) in its column, the number cells noted.
// A part is read no further than a text longer than any field can be. Throws Error.
CsvImport::Source Read(const QString& path);

} // namespace XlsxImport
