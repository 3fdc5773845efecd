#include "operations/PrintFile.h"

#include "operations/OutputFile.h"
#include "print/PermitDocument.h"
#include "print/ReportDocument.h"

#include <memory>

namespace PrintFile {

int Write(Connection& connection, Document document, const Selection& selection, const QString& path,
          const Operation::Progress& progress)
{
    std::unique_ptr<PagedDocument> paged;
    int records = 0;
    const bool permits = document == Document::Permits;
    if (permits) {
        auto cards = std::make_unique<PermitDocument>(connection, selection);
        records = cards->CardCount();
        paged = std::move(cards);
    } else {
        auto report = std::make_unique<ReportDocument>(connection, selection);
        records = report->RecordCount();
        paged = std::move(report);
    }
    // An empty register still has its report, a page that says so.
    if (records == 0 && (!selection.group.IsAll() || !selection.plate.isEmpty() || permits))
        throw Error(Kind::NothingSelected, {});
    try {
        // A stop thrown from here ends the painting; the unfinished file is discarded.
        WritePdf(*paged, path, [&progress](int done, int total) { Operation::Report(progress, done, total); });
    } catch (const PrintError& e) {
        throw Error(Kind::CannotWrite, {QString::fromUtf8(e.what())});
    }
    return records;
}

void WritePdf(PagedDocument& document, const QString& path, const PrintOutput::Progress& progress, int from, int to)
{
    OutputFile::File file(path);
    PrintOutput::WritePdf(document, file.Device(), progress, from, to);
    file.Commit();
}

} // namespace PrintFile
