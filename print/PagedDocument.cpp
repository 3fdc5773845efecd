/*
 * Shared drawing helpers for paged documents and two output paths: PaintPages paints a page range
 * on any paged device between the document's BeginSequence and EndSequence, and WritePdf sets up
 * an A4 PDF writer, recounts the records and clamps the range before calling PaintPages.
 */
#include "print/PagedDocument.h"

#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>

QPageLayout PagedDocument::Layout()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

QFont PagedDocument::Ming(int height)
{
    QFont font(QStringLiteral("AR PL UMing TW"));
    font.setFamilies({QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UMing CN"), QStringLiteral("新細明體")});
    font.setPixelSize(height);
    // Unhinted, so that the widths measured here are the widths drawn at every scale.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

void PagedDocument::MapPage(QPainter& painter, const QRectF& page)
{
    painter.translate(page.topLeft());
    // Maps the page's device units onto 2100 by 2970 tenths of a millimetre: a page 4961 units
    // wide gives a horizontal factor of about 2.36.
    painter.scale(page.width() / PageWidth, page.height() / PageHeight);
}

void PagedDocument::DrawLine(QPainter& painter, const QRectF& box, const QString& text, Qt::Alignment align)
{
    const QFontMetricsF metrics(painter.font());
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    shown = metrics.elidedText(shown, Qt::ElideRight, box.width());
    painter.drawText(box, static_cast<int>(align | Qt::TextSingleLine), shown);
}

namespace PrintOutput {

void PaintPages(PagedDocument& document, QPagedPaintDevice& device, int from, int to, const Progress& progress)
{
    QPainter painter;
    if (!painter.begin(&device))
        throw PrintError(QStringLiteral("Cannot start painting the document"));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF page(QPointF(0, 0), QSizeF(device.width(), device.height()));
    document.BeginSequence();
    try {
        for (int i = from; i <= to; ++i) {
            if (i > from)
                device.newPage();
            painter.save();
            document.PaintPage(i, painter, page);
            painter.restore();
            if (progress)
                progress(i - from + 1, to - from + 1);
        }
    } catch (...) {
        // EndSequence and painter.end run before rethrowing, so the sequence is closed even when a
        // page fails.
        document.EndSequence();
        painter.end();
        throw;
    }
    document.EndSequence();
    painter.end();
}

void WritePdf(PagedDocument& document, QIODevice& device, const Progress& progress, int from, int to)
{
    QPdfWriter writer(&device);
    writer.setPageLayout(PagedDocument::Layout());
    writer.setResolution(600);
    writer.setTitle(document.Title());
    writer.setCreator(QStringLiteral("Kelvo"));
    document.Recount();
    // A document of no pages still has page 0, so last is at least 0; a negative to means last,
    // and otherwise to is clamped between from and last.
    const int last = std::max(document.PageCount(), 1) - 1;
    from = std::clamp(from, 0, last);
    PaintPages(document, writer, from, to < 0 ? last : std::clamp(to, from, last), progress);
}

} // namespace PrintOutput
