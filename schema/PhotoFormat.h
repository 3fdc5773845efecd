#pragma once

#include <QByteArray>
#include <QImage>
#include <stdexcept>

// How a photo is stored: a complete Windows bitmap file. Reading also accepts a bitmap file behind an 8-byte
// header (16-bit count 1, 16-bit type 0x0100, 32-bit length, little-endian).
namespace PhotoFormat {

class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The most bytes a photo may have when it is written into the register, whoever writes it (a restore, a migration,
// 儲存): 16 MB holds a 2,300-pixel-square bitmap, far more than the photo box shows; a larger one costs every
// lookup of its record its whole size.
constexpr qsizetype LargestPhoto = 16 * 1024 * 1024;

// The bitmap file inside stored content, checked to be complete: empty for empty content.
// Throws Error("Stream read error") for 1 to 13 bytes or a bitmap shorter than it claims, and
// Error("Bitmap image is not valid") for anything else that is no bitmap. Reads nothing outside `stored`.
QByteArray BitmapFile(const QByteArray& stored);

// The picture of stored content: a null image for empty content; throws Error as BitmapFile() does.
QImage Decode(const QByteArray& stored);

// A complete bitmap file of the picture, as it is written into the field.
QByteArray Encode(const QImage& image);

} // namespace PhotoFormat
