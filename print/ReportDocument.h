#pragma once

#include "print/RecordDocument.h"

#include <QDate>

class Connection;

// The register report: A4 portrait, a header with the school's name, the title, the group and the date
// printed on every page, one line per record, and "第 N 頁，共 M 頁" below.
class ReportDocument : public RecordDocument
{
public:
    // Reads the settings now and the records when pages are painted.
    ReportDocument(Connection& connection, Selection selection, QDate printed = QDate::currentDate());

    static constexpr int RowsPerPage = 40;
    static inline const QString TitleText = QStringLiteral("機車停車登記名冊");

    QString Title() const override { return TitleText; }
    int PageCount() override;
    int RecordCount() { return reader_.Count(); }
    void PaintPage(int index, QPainter& painter, const QRectF& page) override;

    struct Column
    {
        QString title;
        double width; // tenths of a millimetre
        QString (*value)(const PrintRecord& record);
    };
    static const std::vector<Column>& Columns();

private:
    int PerPage() const override { return RowsPerPage; }

    QString school_;
    QDate printed_;
};
