#pragma once

#include <QByteArray>
#include <QSqlError>
#include <QSqlField>
#include <QVariant>
#include <libpq-fe.h>
#include <vector>

// Values between Qt and libpq, both ways, and the statement text the server reads: plain functions over bytes,
// apart from any connection.
namespace Pq {

// The built-in types' numbers (pg_type.h), fixed since long before any server Kelvo meets.
enum TypeOid : ::Oid {
    BoolOid = 16,
    ByteaOid = 17,
    Int8Oid = 20,
    Int2Oid = 21,
    Int4Oid = 23,
    OidOid = 26,
    Float4Oid = 700,
    Float8Oid = 701,
    DateOid = 1082,
    TimeOid = 1083,
    TimestampOid = 1114,
    TimestampTzOid = 1184,
    NumericOid = 1700,
};

QMetaType::Type MetaTypeOf(::Oid type);

// '?' placeholders as the server numbers them ($1, $2, ...), outside quoted texts, names and comments.
QByteArray NumberedPlaceholders(const QString& sql);

// A bytea value as the server sends it in text: "\x" and two hex digits a byte (the escape form of servers before
// 9.0 goes through libpq). Null where the text is no such value.
QByteArray ByteaValue(const char* text, int length);
// A numeric in binary written out as the server writes it in text; empty where the bytes are no numeric.
QString NumericText(const char* data, int length);
// A value as the server sends it, in binary (statements with bound values) or in text (the others).
QVariant BinaryValue(::Oid type, const char* data, int length, QSql::NumericalPrecisionPolicy precision);
QVariant TextValue(::Oid type, const char* text, int length, QSql::NumericalPrecisionPolicy precision);
// A value of a result, in the form it came in.
QVariant ValueOf(const PGresult* result, int row, int field, QSql::NumericalPrecisionPolicy precision);

// Whether a bound value is SQL's NULL: a variant without a value, or a null text, bytes, date or time.
bool IsNullValue(const QVariant& value);
// A text goes out up to its first NUL: refused as the server refuses one, before anything is cut.
bool HoldsNul(const QVariantList& values);
QSqlError NulRefused();

// Bound values as libpq takes them.
struct Params
{
    explicit Params(const QVariantList& values);
    int Count() const { return static_cast<int>(texts.size()); }

    std::vector<QByteArray> texts;
    std::vector<const char*> data;
    std::vector<int> lengths, formats;
    std::vector<::Oid> types; // 0: the server takes the type from where the value stands
};

} // namespace Pq
