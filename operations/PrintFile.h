#pragma once

#include "operations/Operation.h"
#include "print/PagedDocument.h"
#include "schema/RecordReader.h"

#include <QString>

class Connection;

// The register report or the permit cards of a selection written as a PDF file, the same documents as the
// record window's previews. The file appears whole or not at all. Engine failures throw DatabaseError.
namespace PrintFile {

enum class Document { Register, Permits };

enum class Kind {
    NothingSelected, // no record to print: cards of no record, or a report of an empty group or plate
    CannotWrite,     // text: the PDF could not be written
};
using Error = Operation::Error<Kind>;

// Writes the document and returns how many records it holds; progress counts pages. Throws Error,
// OutputFile::Error, Operation::Stopped.
int Write(Connection& connection, Document document, const Selection& selection, const QString& path,
          const Operation::Progress& progress = {});

// Any paged document (a preview's), its pages [from, to] (to < 0: to its last), as a PDF file through OutputFile:
// whole or not at all, owner-only. Then the print is an entry in the trail: the document's title, how many records
// and the file as given. Throws PrintError, OutputFile::Error.
void WritePdf(PagedDocument& document, const QString& path, const PrintOutput::Progress& progress = {}, int from = 0,
              int to = -1);

// Pages [from, to] of the document on a printer's device, then an entry in the trail naming `printer`. Throws
// PrintError.
void Print(PagedDocument& document, QPagedPaintDevice& device, const QString& printer, int from, int to);

} // namespace PrintFile
