// The stored photo: what is read, what is refused, what is written.
#include "TestData.h"

#include "schema/PhotoFormat.h"

#include <QTest>
#include <QtEndian>

namespace {

// Puts an 8-byte little-endian header before inner, its last four bytes holding length; the rows
// set length equal to, shorter than or longer than the inner bytes.
QByteArray wrapped(const QByteArray& inner, quint32 length)
{
    QByteArray header(8, '\0');
    qToLittleEndian<quint16>(1, header.data());
    qToLittleEndian<quint16>(0x0100, header.data() + 2);
    qToLittleEndian<quint32>(length, header.data() + 4);
    return header + inner;
}

// Returns a copy of bmp with one little-endian field overwritten at offset, four bytes wide or two
// when bytes is 2; taking bmp by value leaves the sample itself untouched.
QByteArray withField(QByteArray bmp, int offset, quint32 value, int bytes = 4)
{
    if (bytes == 4)
        qToLittleEndian<quint32>(value, bmp.data() + offset);
    else
        qToLittleEndian<quint16>(static_cast<quint16>(value), bmp.data() + offset);
    return bmp;
}

} // namespace

class TestPhotoFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row must throw PhotoFormat::Error with the given text: data that ends too soon is a
    // stream read error, data that is there but not a usable bitmap is an invalid image.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("error");
        const QByteArray bmp = TestData::SampleBitmap(4, 3);
        QTest::newRow("one byte") << QByteArray("B") << "Stream read error";
        QTest::newRow("thirteen bytes") << QByteArray(13, 'B') << "Stream read error";
        QTest::newRow("a bitmap's first 13 bytes") << bmp.left(13) << "Stream read error";
        // Thirteen bytes fail as a short read, while fourteen without BM fail as not a bitmap.
        QTest::newRow("fourteen bytes, no BM") << QByteArray(14, 'x') << "Bitmap image is not valid";
        QTest::newRow("a PNG") << QByteArray("\x89PNG\r\n\x1a\n0000000000000000", 24) << "Bitmap image is not valid";
        QTest::newRow("only a file header") << bmp.left(14) << "Stream read error";
        QTest::newRow("pixels cut off") << bmp.left(bmp.size() - 1) << "Stream read error";
        // The offsets are the BMP header fields: 22 the height, 18 the width, 28 the two-byte bit
        // count, 14 the info header size, 10 the pixel data offset.
        QTest::newRow("claims more rows") << withField(bmp, 22, 3000) << "Stream read error";
        // Both dimensions at 100000 are reported as an invalid image, not a short read, though the
        // pixels are missing just as they are for 3000 rows.
        QTest::newRow("huge dimensions") << withField(withField(bmp, 18, 100000), 22, 100000)
                                         << "Bitmap image is not valid";
        QTest::newRow("no width") << withField(bmp, 18, 0) << "Bitmap image is not valid";
        QTest::newRow("odd bit count") << withField(bmp, 28, 7, 2) << "Bitmap image is not valid";
        QTest::newRow("unknown header size") << withField(bmp, 14, 41) << "Bitmap image is not valid";
        QTest::newRow("pixels past the end") << withField(bmp, 10, 0x7fffffff) << "Stream read error";
        // A wrapper length one past the bitmap asks for a byte that is not there.
        QTest::newRow("wrapper longer than its content")
            << wrapped(bmp, static_cast<quint32>(bmp.size() + 1)) << "Stream read error";
        QTest::newRow("wrapper around no bitmap") << wrapped(QByteArray(20, 'x'), 20) << "Bitmap image is not valid";
    }
    void refused()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, error);
        try {
            // Decode must throw; reaching QFAIL means the bytes were accepted.
            PhotoFormat::Decode(stored);
            QFAIL("decoded");
        } catch (const PhotoFormat::Error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
    }

    // Every row holds the same 5x7 sample: bare, wrapped with its exact length, and wrapped with
    // bytes after that length, which are ignored.
    void read_data()
    {
        QTest::addColumn<QByteArray>("stored");
        const QByteArray bmp = TestData::SampleBitmap(5, 7);
        QTest::newRow("bitmap file") << bmp;
        QTest::newRow("behind the 8-byte header") << wrapped(bmp, static_cast<quint32>(bmp.size()));
        QTest::newRow("header length shorter than the rest")
            << wrapped(bmp + "trailing", static_cast<quint32>(bmp.size()));
    }
    void read()
    {
        QFETCH(QByteArray, stored);
        const QImage image = PhotoFormat::Decode(stored);
        QCOMPARE(image.size(), QSize(5, 7));
        // A red pixel at (2,3) shows the pixels were read, not only the header.
        QCOMPARE(QColor(image.pixel(2, 3)), QColor(Qt::red));
    }

    // Empty stored bytes mean no photo: a null image, not an error.
    void emptyIsNoPicture() { QVERIFY(PhotoFormat::Decode(QByteArray()).isNull()); }

    void writesAPlainBitmapFile()
    {
        QImage image(9, 4, QImage::Format_RGB32);
        image.fill(Qt::blue);
        // Encode writes a plain bitmap: BM, then bytes 2 to 5 holding the file's whole length, and
        // it decodes back to 9x4.
        const QByteArray written = PhotoFormat::Encode(image);
        QVERIFY(written.startsWith("BM"));
        QCOMPARE(qFromLittleEndian<quint32>(written.constData() + 2), quint32(written.size()));
        QCOMPARE(PhotoFormat::Decode(written).size(), QSize(9, 4));
        // A null image encodes to nothing, the reverse of empty bytes decoding to a null image.
        QVERIFY(PhotoFormat::Encode(QImage()).isEmpty());
    }
};

QTEST_MAIN(TestPhotoFormat)
#include "TestPhotoFormat.moc"
