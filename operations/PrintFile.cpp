#include "operations/PrintFile.h"

#include "operations/OutputFile.h"
#include "print/PermitDocument.h"
#include "print/ReportDocument.h"

#include "schema/Audit.h"

#include <QJsonObject>
#include <memory>

namespace PrintFile {

namespace {

// What was printed, how much of it and where to; never a value of a record.
void recordPrint(PagedDocument& document, int from, int to, const QString& where, const QString& name)
{
    const int last = std::max(document.PageCount(), 1) - 1;
    const int records = document.RecordsOn(from, to < 0 ? last : std::min(to, last));
    Audit::Record(Audit::Kind::Printed, 0, {},
                  {{QStringLiteral("what"), document.Title()}, {QStringLiteral("records"), records}, {where, name}});
}

} // namespace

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
    recordPrint(document, from, to, QStringLiteral("file"), path);
}

void Print(PagedDocument& document, QPagedPaintDevice& device, const QString& printer, int from, int to)
{
    PrintOutput::PaintPages(document, device, from, to);
    recordPrint(document, from, to, QStringLiteral("printer"), printer);
}

} // namespace PrintFile
