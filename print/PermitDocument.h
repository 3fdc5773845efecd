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
    // Across the card of a revoked permit, which the gate refuses: such a card is printed only to be filed.
    static inline const QString RevokedMark = QStringLiteral("已註銷");

    QString Title() const override { return CardTitle; }
    int PageCount() override;
    int CardCount() { return reader_.Count(); }
    void PaintPage(int index, QPainter& painter, const QRectF& page) override;

    // What the QR code holds: Permits::CardText of the permit number and the plate.
    static QByteArray QrText(const PrintRecord& record);

private:
    int PerPage() const override { return CardsPerPage; }
    void paintCard(QPainter& painter, const QRectF& card, const PrintRecord& record) const;
    void paintPhoto(QPainter& painter, const QRectF& frame, const PrintRecord& record) const;
    static void paintRevoked(QPainter& painter, const QRectF& card);

    QString school_;
    QString validity_;
};
