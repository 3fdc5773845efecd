/*
 * Checks stored photo bytes as a Windows bitmap before Qt decodes them, and encodes pictures the
 * same way. BitmapFile strips the optional 8-byte wrapper, and checkBitmap compares each header
 * field it reads with the bytes actually present. Decode hands Qt's BMP reader only bytes that
 * passed those checks, while Encode writes a bare bitmap with no wrapper. Every failure is an
 * Error carrying one of two messages.
 */
#include "schema/PhotoFormat.h"

#include <QBuffer>
#include <QImageReader>
#include <cstdint>

namespace PhotoFormat {

namespace {

// The BMP file header: signature, size, reserved fields, and the pixel-data offset at byte 10.
constexpr int FileHeaderSize = 14;
constexpr int WrapperHeaderSize = 8;
// Larger pictures are refused rather than allocated: no photo of a person needs more.
constexpr std::int64_t MaxDimension = 16384;
// A bound beside MaxDimension: 16384 by 16384 is four times this, so 10000 by 10000, within each
// side, is still refused.
constexpr std::int64_t MaxPixels = 64LL * 1024 * 1024;

[[noreturn]] void streamReadError()
{
    throw Error("Stream read error");
}
[[noreturn]] void notValid()
{
    throw Error("Bitmap image is not valid");
}

std::uint32_t u16(const QByteArray& b, int at)
{
    // Little-endian; each byte goes through uint8_t first because char may be signed.
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8;
}

std::uint32_t u32(const QByteArray& b, int at)
{
    return u16(b, at) | u16(b, at + 2) << 16;
}

std::int32_t s32(const QByteArray& b, int at)
{
    // Reinterprets the bits, so a top-down bitmap's negative height reads as negative.
    return static_cast<std::int32_t>(u32(b, at));
}

// Checks the headers against the bytes that are there, so the decoder never reads past the end.
void checkBitmap(const QByteArray& bmp)
{
    if (bmp.size() < FileHeaderSize)
        streamReadError();
    if (bmp[0] != 'B' || bmp[1] != 'M')
        notValid();
    if (bmp.size() < FileHeaderSize + 4)
        streamReadError();
    // The information header's size selects the layout that follows, and is checked against the
    // bytes before any field is read.
    const std::uint32_t infoSize = u32(bmp, FileHeaderSize);
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0, colours = 0;
    // The 12-byte core header keeps 16-bit width and height.
    if (infoSize == 12) {
        if (bmp.size() < FileHeaderSize + 12)
            streamReadError();
        width = u16(bmp, 18);
        height = u16(bmp, 20);
        bits = u16(bmp, 24);
    } else if (infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 64 || infoSize == 108 ||
               infoSize == 124) {
        // The larger headers share the 40-byte layout's first fields: width at 18, height at 22,
        // bit count at 28, compression at 30, colours used at 46.
        if (bmp.size() < FileHeaderSize + static_cast<int>(infoSize))
            streamReadError();
        width = s32(bmp, 18);
        height = s32(bmp, 22);
        bits = u16(bmp, 28);
        compression = u32(bmp, 30);
        colours = u32(bmp, 46);
    } else {
        notValid();
    }
    // Negative height marks top-down rows; it is held as int64 so negating the least 32-bit value
    // cannot overflow.
    if (height < 0)
        height = -height;
    if (width <= 0 || height <= 0 || width > MaxDimension || height > MaxDimension || width * height > MaxPixels)
        notValid();
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        notValid();
    if (compression > 3)
        notValid(); // JPEG or PNG inside a bitmap header: no bitmap
    const std::uint32_t offBits = u32(bmp, 10);
    // Pixel data must start after both headers and inside the file.
    if (offBits < FileHeaderSize + infoSize || offBits > static_cast<std::uint32_t>(bmp.size()))
        streamReadError();
    // A palette of at most 8 bits holds at most 2^bits colours.
    if (bits <= 8 && colours > (1u << bits))
        notValid();
    if (compression == 0 || compression == 3) {
        // Rows are padded to four bytes: width 3 at 24 bits gives (72 + 31) / 32 = 3 words, 12
        // bytes a row. RLE sizes cannot be known from the header, so only uncompressed and
        // bit-field data is measured.
        const std::int64_t stride = ((width * bits + 31) / 32) * 4;
        if (static_cast<std::int64_t>(bmp.size()) - offBits < stride * height)
            streamReadError();
    }
}

} // namespace

QByteArray BitmapFile(const QByteArray& stored)
{
    if (stored.isEmpty())
        return {};
    if (stored.size() < FileHeaderSize)
        streamReadError();
    // A real bitmap starts with "BM", which never reads as count 1, so the two forms cannot be
    // confused.
    if (stored.size() >= WrapperHeaderSize && u16(stored, 0) == 1 && u16(stored, 2) == 0x0100) {
        const std::uint32_t length = u32(stored, 4);
        // The claimed length must fit in the bytes after the wrapper; anything past it is dropped
        // by mid.
        if (length > static_cast<std::uint32_t>(stored.size() - WrapperHeaderSize))
            streamReadError();
        const QByteArray inner = stored.mid(WrapperHeaderSize, static_cast<int>(length));
        checkBitmap(inner);
        return inner;
    }
    checkBitmap(stored);
    return stored;
}

QImage Decode(const QByteArray& stored)
{
    const QByteArray bmp = BitmapFile(stored);
    if (bmp.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bmp);
    buffer.open(QIODevice::ReadOnly);
    // The format is fixed, so the reader never guesses another format from the content.
    QImageReader reader(&buffer, "BMP");
    QImage image = reader.read();
    if (image.isNull())
        notValid();
    return image;
}

QByteArray Encode(const QImage& image)
{
    // A null picture is stored as empty content, which Decode reads back as a null image.
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "BMP"))
        throw Error("Bitmap image is not valid");
    return bytes;
}

} // namespace PhotoFormat
