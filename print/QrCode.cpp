/*
 * Encodes the bytes once with libqrencode into a square of dark and light modules, then paints
 * that square scaled into a box with a light border of two modules, one black rectangle per
 * horizontal run of dark modules.
 */
#include "print/QrCode.h"

#include "print/PagedDocument.h"

#include <QPainter>
#include <QRectF>
#include <qrencode.h>

QrCode::QrCode(const QByteArray& data)
{
    QRcode* code = QRcode_encodeData(static_cast<int>(data.size()),
                                     reinterpret_cast<const unsigned char*>(data.constData()), 0, QR_ECLEVEL_M);
    if (!code)
        throw PrintError(QStringLiteral("The QR code cannot hold %1 bytes").arg(data.size()));
    width_ = code->width;
    modules_.resize(static_cast<size_t>(width_) * static_cast<size_t>(width_));
    for (size_t i = 0; i < modules_.size(); ++i)
        modules_[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
}

void QrCode::Paint(QPainter& painter, const QRectF& box) const
{
    constexpr int QuietZone = 2;
    const double side = std::min(box.width(), box.height());
    // A code 25 modules wide in a 175 square gets modules of 175 / 29 ≈ 6.03.
    const double module = side / (width_ + 2 * QuietZone);
    const QPointF origin(box.left() + (box.width() - side) / 2 + QuietZone * module,
                         box.top() + (box.height() - side) / 2 + QuietZone * module);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRectF(box.topLeft(), QSizeF(side, side)), Qt::white);
    // One rectangle per run of dark modules: no seams between neighbours.
    for (int y = 0; y < width_; ++y) {
        int x = 0;
        while (x < width_) {
            if (!Dark(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width_ && Dark(x, y))
                ++x;
            painter.fillRect(QRectF(origin.x() + start * module, origin.y() + y * module,
                                    (x - start) * module + module * 0.05, module * 1.05),
                             Qt::black);
        }
    }
    painter.restore();
}
