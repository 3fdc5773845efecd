#pragma once

#include "operations/Csv.h"
#include "operations/Operation.h"

class Connection;
class QIODevice;

// The register's text fields as CSV, for spreadsheets.
namespace CsvExport {

// The export's own failures; the values each names follow it.
enum class Fault {
    NoBig5Converter, // (none)
    Vanished,        // the record's identity: deleted while the export read it
    NotBig5,         // characters that the encoding (Big5 or Big5-HKSCS) lacks: for each record that holds any, its
                     // identity, its 車牌號碼 and those characters, in the order of the records
    WriteFailed,     // the device's text
};
using Error = Operation::Error<Fault>;

// Writes a header row of the names and every record's text fields and permit (JoinedRows) to `device`, records in
// the order they were added, identity numbers masked unless `whole`; UTF-8 opens with a byte-order mark, so that a
// spreadsheet reads it right. A value that a spreadsheet would take for a formula is written Csv::Guarded. Returns
// how many records. Progress in records, with a whole of 0: it is not known beforehand. On a stop or a failure the
// device holds part of the file: the caller drops it. Throws DatabaseError, Error, Operation::Stopped.
qint64 Write(const Connection& connection, QIODevice& device, Csv::Encoding encoding,
             const Operation::Progress& progress = {}, bool whole = false);

// The same into the file `path` through OutputFile (whole or not at all, owner-only), then an entry in the trail
// (RecordExport). Throws as Write does, and OutputFile::Error.
qint64 WriteFile(const Connection& connection, const QString& path, Csv::Encoding encoding,
                 const Operation::Progress& progress = {}, bool whole = false);

} // namespace CsvExport
