#pragma once

#include <QByteArray>
#include <QString>

// What a file to import is, by its first bytes, then by its name: a list Kelvo reads, or a spreadsheet it cannot,
// which the caller names so that the clerk knows to save it as .xlsx.
namespace ImportFile {

enum class Kind {
    Csv,          // anything that is not one of the others: read as CSV
    Workbook,     // an Excel workbook (.xlsx): a zip
    OldExcel,     // Excel 97-2003 (.xls): a compound document
    OpenDocument, // a Calc spreadsheet (.ods): a zip whose first entry names its type
};

Kind Of(const QByteArray& start, const QString& name);
// By the file's first bytes; by its name alone when it cannot be read (its reader then says why).
Kind OfFile(const QString& path);

} // namespace ImportFile
