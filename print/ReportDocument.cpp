/*
 * Paints the register as a table, RowsPerPage records a page: each page has an optional school
 * line, the title, the group and print date, a ruled header of ten columns, a ruled row per record
 * and a page-number footer. Columns gives each column a title, a width and a function from a
 * record to its cell text.
 */
#include "print/ReportDocument.h"

#include "schema/Permits.h"
#include "schema/PrintSettings.h"
#include "schema/Privacy.h"

#include <QPainter>

namespace {

constexpr double Left = 150;
// Margins of 150 leave 1800 between Left and Right.
constexpr double Right = PagedDocument::PageWidth - 150;
constexpr double RowHeight = 58;
constexpr double CellPadding = 10;
// Ten columns across A4 portrait: smaller than the header's text.
constexpr int TableFont = 28;
constexpr double FooterTop = 2790;

} // namespace

ReportDocument::ReportDocument(Connection& connection, Selection selection, QDate printed)
    : RecordDocument(connection, std::move(selection), false),
      school_(PrintSettings::Value(connection, PrintSettings::School)), printed_(printed)
{
}

// Built on the first call and shared by every page; 175 + 240 + 136 + 194 + 136 + 164 + 240 + 235
// + 200 + 80 = 1800 = Right − Left.
const std::vector<ReportDocument::Column>& ReportDocument::Columns()
{
    // The widths fill the page between its margins.
    static const std::vector<Column> columns = {
        {QStringLiteral("車牌號碼"), 175, [](const PrintRecord& r) { return r.plate; }},
        {QStringLiteral("停車證號"), 240, [](const PrintRecord& r) { return r.permit; }},
        {QStringLiteral("姓名"), 136, [](const PrintRecord& r) { return r.name; }},
        {QStringLiteral("學號"), 194, [](const PrintRecord& r) { return r.student; }},
        {QStringLiteral("部別"), 136, [](const PrintRecord& r) { return r.division; }},
        {QStringLiteral("科系"), 164, [](const PrintRecord& r) { return r.department; }},
        {QStringLiteral("班級"), 240, [](const PrintRecord& r) { return r.klass; }},
        // A report lies on desks and in folders: the number is called from the record window.
        {QStringLiteral("聯絡電話 (手機)"), 235, [](const PrintRecord& r) { return Privacy::MaskedPhone(r.mobile); }},
        {Permits::ValidUntilField, 200,
         [](const PrintRecord& r) { return r.validUntil.isValid() ? Permits::DateText(r.validUntil) : QString(); }},
        // A record without a permit number has no permit to be in any state.
        {Permits::StateField, 80,
         [](const PrintRecord& r) {
             return r.permit.isEmpty() ? QString() : r.revoked ? Permits::RevokedState : Permits::ValidState;
         }},
    };
    return columns;
}

int ReportDocument::PageCount()
{
    // Rounds up with at least one page, so an empty selection still prints headings with no rows.
    return std::max(1, (reader_.Count() + RowsPerPage - 1) / RowsPerPage);
}

void ReportDocument::PaintPage(int index, QPainter& painter, const QRectF& page)
{
    const int pages = PageCount();
    const std::vector<PrintRecord> records = reader_.Read(index * RowsPerPage, RowsPerPage);

    painter.save();
    MapPage(painter, page);
    painter.setPen(Qt::black);
    // y runs down the page: 120 at the top, 75 more after the school line, 100 after the title, 65
    // after the group line.
    double y = 120;
    if (!school_.isEmpty()) {
        painter.setFont(Ming(50));
        DrawLine(painter, QRectF(Left, y, Right - Left, 65), school_, Qt::AlignCenter);
        y += 75;
    }
    painter.setFont(Ming(62));
    DrawLine(painter, QRectF(Left, y, Right - Left, 80), TitleText, Qt::AlignCenter);
    y += 100;
    painter.setFont(Ming(34));
    const double half = (Right - Left) / 2;
    // The group takes the left half and the print date the right half, each elided within 900.
    DrawLine(painter, QRectF(Left, y, half, 50), QStringLiteral("群組：") + reader_.Selected().group.Text(),
             Qt::AlignLeft | Qt::AlignVCenter);
    DrawLine(painter, QRectF(Left + half, y, half, 50),
             QStringLiteral("列印日期：") + printed_.toString(QStringLiteral("yyyy-MM-dd")),
             Qt::AlignRight | Qt::AlignVCenter);
    y += 65;

    // The column titles between two rules, then one line per record.
    QPen rule(Qt::black);
    rule.setWidthF(4);
    painter.setPen(rule);
    painter.drawLine(QPointF(Left, y), QPointF(Right, y));
    painter.setPen(Qt::black);
    painter.setFont(Ming(TableFont));
    double x = Left;
    for (const Column& column : Columns()) {
        // Text is inset by CellPadding on each side, so the 175 column holds 155 of text before
        // eliding.
        DrawLine(painter, QRectF(x + CellPadding, y, column.width - 2 * CellPadding, RowHeight), column.title,
                 Qt::AlignLeft | Qt::AlignVCenter);
        x += column.width;
    }
    y += RowHeight;
    painter.setPen(rule);
    painter.drawLine(QPointF(Left, y), QPointF(Right, y));

    QPen line(QColor(160, 160, 160));
    line.setWidthF(2);
    painter.setFont(Ming(TableFont));
    // Each row is RowHeight below the last, starting at the header's lower rule.
    for (const PrintRecord& record : records) {
        painter.setPen(Qt::black);
        x = Left;
        for (const Column& column : Columns()) {
            DrawLine(painter, QRectF(x + CellPadding, y, column.width - 2 * CellPadding, RowHeight),
                     column.value(record), Qt::AlignLeft | Qt::AlignVCenter);
            x += column.width;
        }
        y += RowHeight;
        painter.setPen(line);
        // Thin grey lines part the rows; the heavier black rule is kept for the header.
        painter.drawLine(QPointF(Left, y), QPointF(Right, y));
    }

    painter.setPen(Qt::black);
    painter.setFont(Ming(34));
    // At a fixed 2790 however many rows were drawn; index counts from 0, hence index + 1.
    DrawLine(painter, QRectF(Left, FooterTop, Right - Left, 50),
             QStringLiteral("第 %1 頁，共 %2 頁").arg(index + 1).arg(pages), Qt::AlignCenter);
    painter.restore();
}
