/*
 * Lays out permit cards in a two-by-five grid centred on A4: PaintPage reads one page's records,
 * draws the cut marks, then paints each card with its header lines, QR code, photo, holder's lines
 * and, for a revoked permit, a band across it. The school and validity lines are read once when
 * the document is built; records are read as pages are painted.
 */
#include "print/PermitDocument.h"

#include "print/QrCode.h"
#include "schema/Permits.h"
#include "schema/PhotoFormat.h"
#include "schema/PrintSettings.h"

#include <QPainter>

namespace {

constexpr int Columns = 2;
constexpr int Rows = 5;
// Centred grid: (2100 − 2 × 856) / 2 = 194 from the left, and (2970 − 5 × 539.8) / 2 = 135.5 from
// the top.
constexpr double GridLeft = (PagedDocument::PageWidth - Columns * PermitDocument::CardWidth) / 2;
constexpr double GridTop = (PagedDocument::PageHeight - Rows * PermitDocument::CardHeight) / 2;
constexpr double MarkGap = 20;
constexpr double MarkLength = 70;

// Short lines outside the cards where the cuts go, so that nothing is drawn across a card.
void paintCutMarks(QPainter& painter)
{
    QPen pen(Qt::black);
    pen.setWidthF(2);
    painter.setPen(pen);
    const double right = GridLeft + Columns * PermitDocument::CardWidth;
    const double bottom = GridTop + Rows * PermitDocument::CardHeight;
    // Up to Columns inclusive: three cuts bound two columns, and six bound five rows; each mark
    // starts MarkGap outside the grid and runs MarkLength outward.
    for (int c = 0; c <= Columns; ++c) {
        const double x = GridLeft + c * PermitDocument::CardWidth;
        painter.drawLine(QPointF(x, GridTop - MarkGap), QPointF(x, GridTop - MarkGap - MarkLength));
        painter.drawLine(QPointF(x, bottom + MarkGap), QPointF(x, bottom + MarkGap + MarkLength));
    }
    for (int r = 0; r <= Rows; ++r) {
        const double y = GridTop + r * PermitDocument::CardHeight;
        painter.drawLine(QPointF(GridLeft - MarkGap, y), QPointF(GridLeft - MarkGap - MarkLength, y));
        painter.drawLine(QPointF(right + MarkGap, y), QPointF(right + MarkGap + MarkLength, y));
    }
}

} // namespace

PermitDocument::PermitDocument(Connection& connection, Selection selection)
    : RecordDocument(connection, std::move(selection), true),
      school_(PrintSettings::Value(connection, PrintSettings::School)),
      validity_(PrintSettings::Value(connection, PrintSettings::Validity))
{
}

int PermitDocument::PageCount()
{
    // Rounds up and never returns 0: no records give 1 page, 10 give 1, 11 give 2.
    return std::max(1, (reader_.Count() + CardsPerPage - 1) / CardsPerPage);
}

QByteArray PermitDocument::QrText(const PrintRecord& record)
{
    return Permits::CardText(record.permit, record.plate).toUtf8();
}

void PermitDocument::PaintPage(int index, QPainter& painter, const QRectF& page)
{
    // At most one page of records from that page's first card; a short last page paints fewer
    // cards.
    const std::vector<PrintRecord> records = reader_.Read(index * CardsPerPage, CardsPerPage);
    painter.save();
    MapPage(painter, page);
    paintCutMarks(painter);
    for (size_t i = 0; i < records.size(); ++i) {
        // Row by row: card 3 (from 0) goes to column 1, row 1.
        const int column = static_cast<int>(i) % Columns;
        const int row = static_cast<int>(i) / Columns;
        const QRectF card(GridLeft + column * CardWidth, GridTop + row * CardHeight, CardWidth, CardHeight);
        paintCard(painter, card, records[i]);
    }
    painter.restore();
}

void PermitDocument::paintCard(QPainter& painter, const QRectF& card, const PrintRecord& record) const
{
    const double x = card.left();
    const double y = card.top();
    QPen outline(QColor(200, 200, 200));
    outline.setWidthF(1.5);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(card);

    painter.setPen(Qt::black);
    // Only head's left and width are used, a 600-wide column from 35 in that ends before the QR
    // code at 660; each line sets its own top and height.
    const QRectF head(x + 35, y + 25, 600, 0);
    double headY = y + 30;
    if (!school_.isEmpty()) {
        painter.setFont(PagedDocument::Ming(36));
        DrawLine(painter, QRectF(head.left(), headY, head.width(), 48), school_, Qt::AlignCenter);
        headY += 52;
    }
    painter.setFont(PagedDocument::Ming(52));
    DrawLine(painter, QRectF(head.left(), headY, head.width(), 66), CardTitle, Qt::AlignCenter);
    // The register's validity line heads every card; the card's own date is below, with its holder.
    if (!validity_.isEmpty()) {
        painter.setFont(PagedDocument::Ming(26));
        DrawLine(painter, QRectF(head.left(), headY + 68, head.width(), 34), validity_, Qt::AlignCenter);
    }

    QrCode(QrText(record)).Paint(painter, QRectF(x + 660, y + 22, 175, 175));

    paintPhoto(painter, QRectF(x + 35, y + 175, 250, 320), record);

    const double textLeft = x + 310;
    // From the right of the photo to 25 short of the card's edge: 856 − 25 − 310 = 521 wide.
    const double textWidth = card.right() - 25 - textLeft;
    const auto line = [&](double top, double height, int size, const QString& text) {
        painter.setFont(PagedDocument::Ming(size));
        DrawLine(painter, QRectF(textLeft, y + top, textWidth, height), text, Qt::AlignLeft | Qt::AlignVCenter);
    };
    QStringList group;
    // Empty parts are left out, so the joined group line has no doubled spaces.
    for (const QString& part : {record.division, record.department, record.klass}) {
        if (!part.isEmpty())
            group << part;
    }
    line(205, 95, 80, record.plate);
    line(305, 44, 34, QStringLiteral("停車證號：") + record.permit);
    line(350, 48, 38, QStringLiteral("姓名：") + record.name);
    line(400, 44, 32, group.join(QLatin1Char(' ')));
    line(445, 44, 32, QStringLiteral("學號：") + record.student);
    if (record.validUntil.isValid())
        line(490, 42, 32, Permits::ValidUntilField + QStringLiteral("：") + Permits::DateText(record.validUntil));
    if (record.revoked)
        paintRevoked(painter, card);
}

void PermitDocument::paintRevoked(QPainter& painter, const QRectF& card)
{
    // Across the photo and the holder's lines, clear of the QR code, which still reads: the gate says the permit
    // is revoked.
    painter.save();
    // From 20 to 640 across the card, short of the QR code at 660, and from 250 to 420 down, over
    // the photo and the holder's lines.
    const QRectF band(card.left() + 20, card.top() + 250, 620, 170);
    painter.fillRect(band, QColor(255, 255, 255, 170));
    QPen pen(QColor(200, 0, 0));
    pen.setWidthF(6);
    painter.setPen(pen);
    painter.drawRect(band);
    painter.setFont(PagedDocument::Ming(130));
    DrawLine(painter, band, RevokedMark, Qt::AlignCenter);
    painter.restore();
}

// The stored bitmap, aspect kept, fitted and centred in its frame; a photo that does not decode leaves the
// frame empty with a mark, and the other cards are painted as usual.
void PermitDocument::paintPhoto(QPainter& painter, const QRectF& frame, const PrintRecord& record) const
{
    QImage image;
    bool unreadable = false;
    if (record.hasPhoto) {
        try {
            image = PhotoFormat::Decode(record.photo);
            // A null image counts as unreadable, like a thrown error; a record with no photo
            // leaves the frame empty and unmarked.
            unreadable = image.isNull();
        } catch (const PhotoFormat::Error&) {
            unreadable = true;
        }
    }
    if (!image.isNull()) {
        // A 600 by 800 photo in the 250 by 320 frame scales to 240 by 320 and sits 5 in from each
        // side.
        const QSizeF fitted = QSizeF(image.size()).scaled(frame.size(), Qt::KeepAspectRatio);
        const QRectF target(frame.left() + (frame.width() - fitted.width()) / 2,
                            frame.top() + (frame.height() - fitted.height()) / 2, fitted.width(), fitted.height());
        painter.drawImage(target, image);
    }
    QPen pen(Qt::black);
    pen.setWidthF(2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Outlined after the image, so the border is drawn over its edge.
    painter.drawRect(frame);
    if (unreadable) {
        painter.setPen(QColor(90, 90, 90));
        painter.setFont(PagedDocument::Ming(30));
        DrawLine(painter, frame, UnreadablePhoto, Qt::AlignCenter);
    }
}
