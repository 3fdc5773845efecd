#pragma once

#include "operations/Operation.h"

#include <QString>

class Connection;

// The register's text fields as an Excel workbook: every cell text, so that leading zeros stay and nothing is taken
// for a formula.
namespace XlsxExport {

// The export's own failures; the values each names follow it.
enum class Fault {
    WriteFailed, // the path, the library's or the system's text
};
using Error = Operation::Error<Fault>;

// The sheet's name.
QString SheetName();

// Writes a workbook of one sheet to `path`: a header row of the names, then every record's text fields and permit
// (JoinedRows) in the order they were added, identity numbers masked unless `whole`, each column as wide as its
// widest value, the file readable by its owner only. The file appears whole at the end or not at all, and then the
// export is an entry in the trail (RecordExport) unless `recorded` is false: a caller that copies the file on
// (to standard output) records it once the copy is made. Returns how many records; progress in records, with a
// whole of 0. Throws DatabaseError, Error, OutputFile::Error, Operation::Stopped.
qint64 Write(const Connection& connection, const QString& path, const Operation::Progress& progress = {},
             bool whole = false, bool recorded = true);

} // namespace XlsxExport
