/*
 * Converts values between Qt and the server's wire forms, with no connection state. Results are
 * decoded by type number, and bound values are encoded as text (bytes as binary) with a type
 * number for the server. ValueOf picks BinaryValue or TextValue by each column's format. Params
 * builds the parallel arrays that libpq's parameter calls take, and NumberedPlaceholders rewrites
 * '?' into $1, $2 before text reaches the server. HoldsNul and NulRefused let callers refuse texts
 * holding NUL before anything is sent.
 */
#include "pqdriver/PqValues.h"

#include <QDateTime>
#include <QtEndian>
#include <charconv>
#include <cstring>

namespace Pq {

namespace {

// Gives each hex digit's value in either case, or -1 so that ByteaValue can reject the text.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// On bad or out-of-range text, from_chars leaves value untouched, so the result is 0.
template <class T> QVariant integerValue(const char* text, int length)
{
    T value{};
    std::from_chars(text, text + length, value);
    return QVariant::fromValue(value);
}

// Binary values are big-endian.
template <class T> T bigEndian(const char* data, int length)
{
    T value{};
    // Too few bytes give zero rather than reading past the value; memcpy lets the source be
    // unaligned.
    if (length < static_cast<int>(sizeof(T)))
        return value;
    std::memcpy(&value, data, sizeof(T));
    return qFromBigEndian(value);
}

// Dates and times in binary count from 2000-01-01, in days or microseconds.
const QDate kEpoch(2000, 1, 1);

} // namespace

// Maps a server type number to the Qt type for columns and typed nulls. Numeric is reported as
// Double even where HighPrecision returns it as a string, and every unlisted type is reported as
// QString.
QMetaType::Type MetaTypeOf(::Oid type)
{
    switch (type) {
    case BoolOid:
        return QMetaType::Bool;
    case ByteaOid:
        return QMetaType::QByteArray;
    case Int8Oid:
        return QMetaType::LongLong;
    case Int2Oid:
    case Int4Oid:
        return QMetaType::Int;
    case OidOid:
        return QMetaType::UInt;
    case Float4Oid:
    case Float8Oid:
    case NumericOid:
        return QMetaType::Double;
    case DateOid:
        return QMetaType::QDate;
    case TimeOid:
        return QMetaType::QTime;
    case TimestampOid:
    case TimestampTzOid:
        return QMetaType::QDateTime;
    default:
        return QMetaType::QString;
    }
}

// Copies quoted texts, names and comments unchanged and numbers every other '?'. E.g. "SELECT '?',
// ? -- ?\n WHERE x = ?" becomes "SELECT '?', $1 -- ?\n WHERE x = $2". A doubled quote reads as two
// adjacent quoted parts, which copy the same; an unclosed quote or comment runs to the end of the
// text.
QByteArray NumberedPlaceholders(const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    QByteArray out;
    out.reserve(text.size() + 16);
    int number = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            const qsizetype end = text.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? text.size() : end + 1;
            out += text.mid(i, stop - i);
            i = stop - 1;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            const qsizetype end = text.indexOf('\n', i);
            const qsizetype stop = end < 0 ? text.size() : end;
            out += text.mid(i, stop - i);
            i = stop - 1;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const qsizetype end = text.indexOf("*/", i + 2);
            const qsizetype stop = end < 0 ? text.size() : end + 2;
            out += text.mid(i, stop - i);
            i = stop - 1;
        } else if (c == '?') {
            out += '$' + QByteArray::number(++number);
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray ByteaValue(const char* text, int length)
{
    // Each pair of digits makes one byte, e.g. "\x4142" gives the two bytes 0x41 and 0x42. An odd
    // trailing digit is dropped, and any non-hex digit gives a null array.
    if (length >= 2 && text[0] == '\\' && text[1] == 'x') {
        QByteArray bytes((length - 2) / 2, Qt::Uninitialized);
        char* out = bytes.data();
        for (int i = 2; i + 1 < length; i += 2) {
            const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
            if (high < 0 || low < 0)
                return {};
            *out++ = static_cast<char>(high << 4 | low);
        }
        return bytes;
    }
    // Anything else is left to libpq; its buffer is copied, then freed.
    size_t size = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
    if (!raw)
        return {};
    QByteArray bytes(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(size));
    PQfreemem(raw);
    return bytes;
}

// Digit count, weight of the first digit (in powers of 10,000), sign, scale, then the digits in base 10,000.
QString NumericText(const char* data, int length)
{
    // Needs the full 8-byte header. E.g. 123.45 arrives as count 2, weight 0, scale 2 and digits
    // 123 and 4500: the integer part prints 123 unpadded, and the fraction "4500" is cut to the
    // scale, giving "123.45".
    if (length < 8)
        return {};
    const int count = bigEndian<qint16>(data, length), weight = bigEndian<qint16>(data + 2, length - 2);
    const quint16 sign = bigEndian<quint16>(data + 4, length - 4);
    const int scale = bigEndian<qint16>(data + 6, length - 6);
    if (sign == 0xC000)
        return QStringLiteral("NaN");
    if (count < 0 || length < 8 + 2 * count)
        return {};
    // Digits past those sent read as zero, standing for the zeros the server leaves out.
    const auto digit = [&](int i) { return i >= 0 && i < count ? bigEndian<qint16>(data + 8 + 2 * i, 2) : 0; };
    QString text = sign == 0x4000 ? QStringLiteral("-") : QString();
    // A negative weight means no integer digits: 0.05 is weight -1 with digit 500, so the fraction
    // starts at digit 0 as "0500" and scale 2 keeps "05".
    if (weight < 0) {
        text += QLatin1Char('0');
    } else {
        for (int i = 0; i <= weight; ++i)
            text += i == 0 ? QString::number(digit(i)) : QStringLiteral("%1").arg(digit(i), 4, 10, QLatin1Char('0'));
    }
    // Four-digit groups are added until the scale is covered and then cut; with weight -2 the
    // first group is digit(-1), an implied "0000".
    if (scale > 0) {
        QString fraction;
        for (int i = weight + 1; fraction.size() < scale; ++i)
            fraction += QStringLiteral("%1").arg(digit(i), 4, 10, QLatin1Char('0'));
        text += QLatin1Char('.') + fraction.left(scale);
    }
    return text;
}

// Fixed-width types are read big-endian, so data that is too short decodes as zero.
QVariant BinaryValue(::Oid type, const char* data, int length, QSql::NumericalPrecisionPolicy precision)
{
    switch (type) {
    case BoolOid:
        return QVariant(length > 0 && data[0] != 0);
    case ByteaOid:
        return QByteArray(data, length);
    case Int8Oid:
        return QVariant::fromValue<qlonglong>(bigEndian<qint64>(data, length));
    case Int2Oid:
        return QVariant(int(bigEndian<qint16>(data, length)));
    case Int4Oid:
        return QVariant(int(bigEndian<qint32>(data, length)));
    case OidOid:
        return QVariant(uint(bigEndian<quint32>(data, length)));
    // The wire bits are copied into a float unchanged, then widened to double.
    case Float4Oid: {
        const quint32 bits = bigEndian<quint32>(data, length);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return double(value);
    }
    case Float8Oid: {
        const quint64 bits = bigEndian<quint64>(data, length);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // HighPrecision keeps every digit as text; otherwise the text is parsed into a double and may
    // lose digits.
    case NumericOid: {
        const QString text = NumericText(data, length);
        if (precision == QSql::HighPrecision)
            return text;
        return text.toDouble();
    }
    case DateOid:
        return kEpoch.addDays(bigEndian<qint32>(data, length));
    case TimeOid:
        // Microseconds since midnight become milliseconds, and the sub-millisecond part is
        // dropped.
        return QTime(0, 0).addMSecs(static_cast<int>(bigEndian<qint64>(data, length) / 1000));
    case TimestampOid:
    case TimestampTzOid: {
        // Counted as a calendar's days and a day's time, not as an instant: a timestamp has no time zone.
        const qint64 ms = bigEndian<qint64>(data, length) / 1000, day = 86'400'000;
        // Days are floored so the time of day stays within one day: -1 ms gives days -1 and
        // 86399999 ms, i.e. 1999-12-31 23:59:59.999.
        const qint64 days = ms >= 0 ? ms / day : -((-ms + day - 1) / day);
        // The timestamptz count is tagged UTC; a plain timestamp is tagged local time.
        return QDateTime(kEpoch.addDays(days), QTime(0, 0).addMSecs(static_cast<int>(ms - days * day)),
                         type == TimestampTzOid ? Qt::UTC : Qt::LocalTime);
    }
    default:
        return QString::fromUtf8(data, length); // text, varchar, name and the like are their own bytes
    }
}

// Booleans arrive as 't' or 'f', and dates and times as ISO text.
QVariant TextValue(::Oid type, const char* text, int length, QSql::NumericalPrecisionPolicy precision)
{
    switch (type) {
    case BoolOid:
        return QVariant(text[0] == 't');
    case ByteaOid:
        return ByteaValue(text, length);
    case Int8Oid:
        return integerValue<qlonglong>(text, length);
    case Int2Oid:
    case Int4Oid:
        return integerValue<int>(text, length);
    case OidOid:
        return integerValue<uint>(text, length);
    case NumericOid:
        if (precision == QSql::HighPrecision)
            return QString::fromLatin1(text, length);
        return QByteArray::fromRawData(text, length).toDouble();
    case Float4Oid:
    case Float8Oid:
        return QByteArray::fromRawData(text, length).toDouble();
    case DateOid:
        return QDate::fromString(QString::fromLatin1(text, length), Qt::ISODate);
    case TimeOid:
        return QTime::fromString(QString::fromLatin1(text, length), Qt::ISODateWithMs);
    case TimestampOid:
    case TimestampTzOid:
        return QDateTime::fromString(QString::fromLatin1(text, length), Qt::ISODateWithMs);
    default:
        return QString::fromUtf8(text, length);
    }
}

// Statements with bound values answer in binary (a photo comes as its bytes, not as hex twice their size), the
// others in text.
QVariant ValueOf(const PGresult* result, int row, int field, QSql::NumericalPrecisionPolicy precision)
{
    // A null comes back as a null variant of the column's Qt type, so callers still see the type.
    const ::Oid type = PQftype(result, field);
    if (PQgetisnull(result, row, field))
        return QVariant(QMetaType(MetaTypeOf(type)));
    const char* data = PQgetvalue(result, row, field);
    const int length = PQgetlength(result, row, field);
    return PQfformat(result, field) == 1 ? BinaryValue(type, data, length, precision)
                                         : TextValue(type, data, length, precision);
}

// An empty but non-null string is a value; only a null QString, QByteArray, date, time or datetime
// counts as NULL.
bool IsNullValue(const QVariant& value)
{
    if (value.isNull())
        return true;
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().isNull();
    case QMetaType::QByteArray:
        return value.toByteArray().isNull();
    case QMetaType::QDate:
        return value.toDate().isNull();
    case QMetaType::QTime:
        return value.toTime().isNull();
    case QMetaType::QDateTime:
        return value.toDateTime().isNull();
    default:
        return false;
    }
}

// Only QString values are checked; byte arrays go as binary with their length and may hold NUL.
bool HoldsNul(const QVariantList& values)
{
    for (const QVariant& value : values) {
        if (value.typeId() == QMetaType::QString && value.toString().contains(QChar(0)))
            return true;
    }
    return false;
}

// Uses the server's own wording and SQLSTATE 22021, so a caller sees the same error either way.
QSqlError NulRefused()
{
    return QSqlError(QStringLiteral("Unable to execute statement"),
                     QStringLiteral("ERROR:  invalid byte sequence for encoding \"UTF8\": 0x00"),
                     QSqlError::StatementError, QStringLiteral("22021"));
}

// Builds parallel arrays with one slot per value; data points into texts, so texts must not change
// size afterwards. A NULL keeps a null pointer, length 0 and type 0.
Params::Params(const QVariantList& values)
    : texts(static_cast<std::size_t>(values.size())), data(texts.size(), nullptr), lengths(texts.size(), 0),
      formats(texts.size(), 0), types(texts.size(), 0)
{
    const std::size_t count = texts.size();
    for (std::size_t i = 0; i < count; ++i) {
        const QVariant& value = values[static_cast<qsizetype>(i)];
        if (IsNullValue(value))
            continue;
        // Everything goes in text format except bytes, which go binary so they need no escaping.
        switch (value.typeId()) {
        case QMetaType::QByteArray:
            texts[i] = value.toByteArray();
            types[i] = ByteaOid;
            formats[i] = 1; // the bytes themselves
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort: {
            // Typed as the server types the same number written out: int4 where it fits, else int8.
            texts[i] = value.toByteArray();
            const qlonglong number = value.toLongLong();
            // E.g. 42 goes as int4, and 3000000000, beyond int4, goes as int8.
            types[i] = number >= INT32_MIN && number <= INT32_MAX ? Int4Oid : Int8Oid;
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            // Seventeen significant digits let the server read back the same double.
            texts[i] = QByteArray::number(value.toDouble(), 'g', 17);
            types[i] = Float8Oid;
            break;
        case QMetaType::Bool:
            texts[i] = value.toBool() ? "t" : "f";
            types[i] = BoolOid;
            break;
        case QMetaType::QDate:
            texts[i] = value.toDate().toString(Qt::ISODate).toUtf8();
            types[i] = DateOid;
            break;
        case QMetaType::QTime:
            texts[i] = value.toTime().toString(Qt::ISODateWithMs).toUtf8();
            types[i] = TimeOid;
            break;
        case QMetaType::QDateTime:
            // No type is given for a datetime, so the server types it by where it stands, as
            // timestamp or timestamptz.
            texts[i] = value.toDateTime().toString(Qt::ISODateWithMs).toUtf8();
            break;
        default:
            // Any other type goes as its string, with type 0.
            texts[i] = value.toString().toUtf8();
            break;
        }
        data[i] = texts[i].constData();
        lengths[i] = static_cast<int>(texts[i].size());
    }
}

} // namespace Pq
