#pragma once

#include <QFont>
#include <QPageLayout>
#include <QRectF>
#include <QString>
#include <functional>
#include <stdexcept>

class QIODevice;
class QPainter;
class QPagedPaintDevice;

// A printed document, page by page: how many pages it has, and any one of them painted on any painter
// (a printer, a PDF writer, the preview's page images).
class PagedDocument
{
public:
    virtual ~PagedDocument() = default;

    virtual QString Title() const = 0;
    virtual int PageCount() = 0;
    // Paints page `index` (from 0) into `page`, a rectangle of the painter's device the shape of the paper.
    virtual void PaintPage(int index, QPainter& painter, const QRectF& page) = 0;
    // Called before the pages are painted in order, from the first to the last, and after it.
    virtual void BeginSequence() {}
    virtual void EndSequence() {}
    // Counts the records again before a whole print or PDF: a preview stays open while the register changes.
    virtual void Recount() {}
    // How many records pages [from, to] hold, for the trail's entry of a print; none in a document of no records.
    virtual int RecordsOn(int from, int to)
    {
        (void)from;
        (void)to;
        return 0;
    }

    // Every document is on A4 portrait paper and paints in tenths of a millimetre.
    static QPageLayout Layout();
    static constexpr double PageWidth = 2100;
    static constexpr double PageHeight = 2970;
    // The Ming face at a height in tenths of a millimetre; drawn as text, so a PDF of it can be searched.
    // Never bold: the face has no bold, and a synthesised one smears on screen and is dropped in a PDF.
    static QFont Ming(int height);
    // Sets the painter up to paint in tenths of a millimetre inside `page`.
    static void MapPage(QPainter& painter, const QRectF& page);
    // One line of text in `box`, elided at its end when it does not fit; never wrapped.
    static void DrawLine(QPainter& painter, const QRectF& box, const QString& text, Qt::Alignment align);
};

class PrintError : public std::runtime_error
{
public:
    explicit PrintError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

namespace PrintOutput {

// Called after each page with the pages done and the pages in all.
using Progress = std::function<void(int done, int total)>;

// Writes the document's pages [from, to] (to < 0: to its last) as a PDF into `device` (operations/PrintFile gives it
// the file, whole or not at all). Throws PrintError.
void WritePdf(PagedDocument& document, QIODevice& device, const Progress& progress = {}, int from = 0, int to = -1);
// Paints pages [from, to] on the device, a new page before each but the first. Throws PrintError.
void PaintPages(PagedDocument& document, QPagedPaintDevice& device, int from, int to, const Progress& progress = {});

} // namespace PrintOutput
