#pragma once

#include <QByteArray>
#include <vector>

class QPainter;
class QRectF;

// A QR code (libqrencode), as dark and light modules.
class QrCode
{
public:
    // Encodes the bytes as they are (8-bit mode), error correction level M. Throws PrintError on failure.
    explicit QrCode(const QByteArray& data);

    int Width() const { return width_; }
    bool Dark(int x, int y) const { return modules_[static_cast<size_t>(y * width_ + x)]; }
    // Paints the code with a quiet zone of two modules, as large as fits in the square `box`.
    void Paint(QPainter& painter, const QRectF& box) const;

private:
    int width_ = 0;
    std::vector<bool> modules_;
};
