#pragma once

#include "print/RecordDocument.h"

class Connection;

// Parking permit cards, ID-1 size, ten to a page in two columns of five, with cut marks.
class PermitDocument : public RecordDocument
{
public:
    // Reads the settings now and the records, with their photos, when pages are painted.
    PermitDocument(Connection& connection, Selection selection);

    static constexpr int CardsPerPage = 10;
    static constexpr double CardWidth = 856;    // 85.60 mm
    static constexpr double CardHeight = 539.8; // 53.98 mm
    static inline const QString CardTitle = QStringLiteral("機車停車證");
    static inline const QString UnreadablePhoto = QStringLiteral("相片無法讀取");

    QString Title() const override { return CardTitle; }
    int PageCount() override;
    int CardCount() { return reader_.Count(); }
    void PaintPage(int index, QPainter& painter, const QRectF& page) override;

    // What the QR code holds: the permit number and the plate, separated by one line feed.
    static QByteArray QrText(const PrintRecord& record);

private:
    void paintCard(QPainter& painter, const QRectF& card, const PrintRecord& record) const;
    void paintPhoto(QPainter& painter, const QRectF& frame, const PrintRecord& record) const;

    QString school_;
    QString validity_;
};
