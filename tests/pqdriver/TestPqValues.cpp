// The driver's work that needs no server: the statement text the server reads, values as the server sends them
// in either form, bound values as they go out, and which statements are prepared.
#include "pqdriver/PqValues.h"
#include "pqdriver/StatementCache.h"

#include <QDateTime>
#include <QTest>
#include <QtEndian>
#include <initializer_list>

using namespace Pq;

namespace {

// Big-endian 16-bit words, as a numeric travels: count, weight, sign, scale, then the digits.
QByteArray words(std::initializer_list<int> values)
{
    // Each value is cut to 16 bits before it is swapped, so -1 goes out as 0xFFFF; a negative
    // weight is written that way.
    QByteArray bytes;
    for (const int value : values) {
        const auto word = qToBigEndian(static_cast<quint16>(value));
        bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
    return bytes;
}

// The bytes of any integer type in network order, as the server's binary form sends them.
template <class T> QByteArray bigEndian(T value)
{
    const T word = qToBigEndian(value);
    return QByteArray(reinterpret_cast<const char*>(&word), sizeof word);
}

} // namespace

// Tests the driver's pure functions straight on bytes and on the StatementCache, with no
// connection.
class TestPqValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void placeholdersNumbered_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QByteArray>("sent");
        // Each ? outside a quoted text, a quoted name or a comment becomes $n, counted from 1 in
        // order.
        QTest::newRow("in order") << "SELECT ?, ? FROM t WHERE n = ?"
                                  << QByteArray("SELECT $1, $2 FROM t WHERE n = $3");
        QTest::newRow("ten and more") << "VALUES (?,?,?,?,?,?,?,?,?,?,?)"
                                      << QByteArray("VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11)");
        QTest::newRow("in a text") << "SELECT '?', ?" << QByteArray("SELECT '?', $1");
        QTest::newRow("a text with a quote doubled") << "SELECT 'it''s ?', ?" << QByteArray("SELECT 'it''s ?', $1");
        QTest::newRow("in a name") << "SELECT \"?\" FROM t WHERE \"a\"\"?\" = ?"
                                   << QByteArray("SELECT \"?\" FROM t WHERE \"a\"\"?\" = $1");
        // A line comment ends at its newline, so the ? after it is numbered $2.
        QTest::newRow("in a line comment") << "SELECT ? -- and ?\n, ?" << QByteArray("SELECT $1 -- and ?\n, $2");
        QTest::newRow("a line comment to the end") << "SELECT ? -- ?" << QByteArray("SELECT $1 -- ?");
        QTest::newRow("in a block comment") << "SELECT /* ? */ ?" << QByteArray("SELECT /* ? */ $1");
        // A single '-' or '/' starts no comment, so every ? stays numbered.
        QTest::newRow("a minus and a slash are no comment")
            << "SELECT ? - ?, ? / ?" << QByteArray("SELECT $1 - $2, $3 / $4");
        // Once a text or comment is left open, the rest of the statement is copied unchanged.
        QTest::newRow("a text left open") << "SELECT ?, 'a ?" << QByteArray("SELECT $1, 'a ?");
        QTest::newRow("a comment left open") << "SELECT ? /* ?" << QByteArray("SELECT $1 /* ?");
        // The result is UTF-8 bytes, so the Chinese names are compared in their encoded form.
        QTest::newRow("Chinese names") << "SELECT \"車牌號碼\" FROM Kelvo WHERE \"姓名\" = ?"
                                       << QStringLiteral("SELECT \"車牌號碼\" FROM Kelvo WHERE \"姓名\" = $1").toUtf8();
        QTest::newRow("none") << "SELECT 1" << QByteArray("SELECT 1");
    }
    void placeholdersNumbered()
    {
        QFETCH(QString, sql);
        QFETCH(QByteArray, sent);
        QCOMPARE(NumberedPlaceholders(sql), sent);
    }

    // A value as the server sends it, in text or in binary, read as Qt's.
    void valuesRead_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<uint>("type");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QVariant>("read");
        // The Oid is stored as uint to match the column's type.
        const auto row = [](const char* name, bool binary, ::Oid type, const QByteArray& sent, const QVariant& read) {
            QTest::newRow(name) << binary << uint(type) << sent << read;
        };
        // Hex digits are read in either case: "41Aa" gives bytes 0x41 and 0xaa.
        row("hex bytea", false, ByteaOid, "\\x00ff41Aa", QByteArray("\x00\xff\x41\xaa", 4));
        row("hex bytea, empty", false, ByteaOid, "\\x", QByteArray(""));
        // A bad hex digit gives a null QByteArray; the empty row above gives an empty one that is
        // not null.
        row("hex bytea, no digit", false, ByteaOid, "\\x0g", QByteArray());
        row("escaped bytea", false, ByteaOid, "a\\000b\\\\", QByteArray("a\0b\\", 4));
        // In binary, bytea is taken as sent, with no decoding of the \x.
        row("bytea in binary is its bytes", true, ByteaOid, QByteArray("\\x41\0", 5), QByteArray("\\x41\0", 5));
        row("int8 text", false, Int8Oid, "-1099511627776", QVariant(qlonglong(-1099511627776)));
        row("int4 text", false, Int4Oid, "-42", QVariant(-42));
        row("bool text", false, BoolOid, "t", QVariant(true));
        row("date text", false, DateOid, "1999-12-31", QVariant(QDate(1999, 12, 31)));
        row("timestamp text", false, TimestampOid, "2026-12-17 08:30:15.25",
            QVariant(QDateTime(QDate(2026, 12, 17), QTime(8, 30, 15, 250))));
        row("numeric text", false, NumericOid, "-12345.0678", QVariant(-12345.0678));
        row("int8", true, Int8Oid, bigEndian<qint64>(-(qint64(1) << 40)), QVariant(-(qlonglong(1) << 40)));
        row("int2", true, Int2Oid, bigEndian<qint16>(-7), QVariant(-7));
        // An int4 needs four bytes; with two, the value read is 0 and nothing past the data is
        // touched.
        row("int4 cut short reads no further", true, Int4Oid, QByteArray("\x01\x02", 2), QVariant(0));
        row("oid", true, OidOid, bigEndian<quint32>(4000000000u), QVariant(4000000000u));
        row("float8", true, Float8Oid, bigEndian<quint64>(0x3FB999999999999Aull), QVariant(0.1));
        row("float4", true, Float4Oid, bigEndian<quint32>(0x3F000000u), QVariant(0.5));
        row("bool", true, BoolOid, QByteArray("\x01", 1), QVariant(true));
        // A binary date counts days from 2000-01-01, so -1 is 1999-12-31.
        row("date", true, DateOid, bigEndian<qint32>(-1), QVariant(QDate(1999, 12, 31)));
        // Time is microseconds since midnight: 83,062,003 ms is 23 h, 4 min, 22.003 s.
        row("time", true, TimeOid, bigEndian<qint64>(qint64(83'062'003) * 1000), QVariant(QTime(23, 4, 22, 3)));
        // Timestamps count microseconds from 2000-01-01, so -500,000 is half a second before it.
        row("timestamp before 2000", true, TimestampOid, bigEndian<qint64>(-500'000),
            QVariant(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 500))));
        // 86,400 s of microseconds is one day, read in UTC for the zoned type.
        row("timestamp with time zone", true, TimestampTzOid, bigEndian<qint64>(qint64(86'400) * 1'000'000),
            QVariant(QDateTime(QDate(2000, 1, 2), QTime(0, 0), Qt::UTC)));
        // Text is decoded as UTF-8, including a character outside the Basic Multilingual Plane.
        row("text is its bytes", true, 25, QStringLiteral("堃𠀋").toUtf8(), QVariant(QStringLiteral("堃𠀋")));
    }
    void valuesRead()
    {
        QFETCH(bool, binary);
        QFETCH(uint, type);
        QFETCH(QByteArray, sent);
        QFETCH(QVariant, read);
        const int length = static_cast<int>(sent.size());
        const QVariant value = binary ? BinaryValue(type, sent.constData(), length, QSql::LowPrecisionDouble)
                                      : TextValue(type, sent.constData(), length, QSql::LowPrecisionDouble);
        QCOMPARE(value, read);
        // QVariant's comparison treats a null and an empty QByteArray as equal; this second check
        // tells them apart.
        QCOMPARE(value.isNull(), read.isNull());
    }

    // A numeric in binary, written out as the server writes it: digits in base 10,000 from the weight down.
    void numericsWritten_data()
    {
        // Each row holds count, weight, sign, scale, then the digit groups.
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("text");
        // Three groups, weight 1: 1·10,000 + 2345 = 12345, then 678 as the fraction, written as
        // .0678 at scale 4. Sign 0x4000 makes it negative.
        QTest::newRow("negative, with a fraction") << words({3, 1, 0x4000, 4, 1, 2345, 678}) << "-12345.0678";
        // Weight -1 puts the group 5 at 10,000⁻¹, so the value is 0.0005.
        QTest::newRow("a small fraction") << words({1, -1, 0, 4, 5}) << "0.0005";
        // One group, 1, at weight 2 is 10,000², and the groups not sent count as zeros.
        QTest::newRow("whole, trailing groups left out") << words({1, 2, 0, 0, 1}) << "100000000";
        // The scale of 2 cuts the fraction 5000 to "50".
        QTest::newRow("scale past the digits") << words({2, 0, 0, 2, 1, 5000}) << "1.50";
        QTest::newRow("zero with a scale") << words({0, 0, 0, 3}) << "0.000";
        QTest::newRow("NaN") << words({0, 0, 0xC000, 0}) << "NaN";
        // Numerics that claim more groups than are sent, or have fewer than four header words,
        // give empty text.
        QTest::newRow("more digits claimed than sent") << words({3, 0, 0, 0, 1}) << "";
        QTest::newRow("a header cut short") << words({1, 0, 0}) << "";
    }
    void numericsWritten()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QString, text);
        QCOMPARE(NumericText(sent.constData(), static_cast<int>(sent.size())), text);
        // With HighPrecision a numeric comes back as this same text.
        QCOMPARE(BinaryValue(NumericOid, sent.constData(), static_cast<int>(sent.size()), QSql::HighPrecision),
                 QVariant(text));
    }

    // Bound values as they go out: NULL as no data, numbers typed as the server types them written out, bytes
    // as themselves.
    void valuesBound_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<uint>("type");
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("sent"); // null: sent as NULL
        // Null text, null bytes, an invalid date and no value all go out as a null data pointer,
        // with type 0 and text format.
        QTest::newRow("null text") << QVariant(QString()) << 0u << 0 << QByteArray();
        QTest::newRow("null bytes") << QVariant(QByteArray()) << 0u << 0 << QByteArray();
        QTest::newRow("null date") << QVariant(QDate()) << 0u << 0 << QByteArray();
        QTest::newRow("no value") << QVariant() << 0u << 0 << QByteArray();
        // An empty but non-null string is sent as zero bytes, not as NULL.
        QTest::newRow("empty text") << QVariant(QStringLiteral("")) << 0u << 0 << QByteArray("");
        QTest::newRow("text") << QVariant(QStringLiteral("堃")) << 0u << 0 << QStringLiteral("堃").toUtf8();
        // Bytes alone go in binary format, typed bytea.
        QTest::newRow("bytes") << QVariant(QByteArray("\0\xff", 2)) << uint(ByteaOid) << 1 << QByteArray("\0\xff", 2);
        QTest::newRow("int4 edge") << QVariant(qlonglong(INT32_MIN)) << uint(Int4Oid) << 0 << QByteArray("-2147483648");
        // One past INT32_MAX no longer fits int4, so it is typed int8.
        QTest::newRow("past int4") << QVariant(qlonglong(INT32_MAX) + 1) << uint(Int8Oid) << 0
                                   << QByteArray("2147483648");
        // The double is written with enough digits to read back the same value.
        QTest::newRow("double, every digit")
            << QVariant(0.1) << uint(Float8Oid) << 0 << QByteArray("0.10000000000000001");
        QTest::newRow("bool") << QVariant(false) << uint(BoolOid) << 0 << QByteArray("f");
        QTest::newRow("date") << QVariant(QDate(2026, 3, 4)) << uint(DateOid) << 0 << QByteArray("2026-03-04");
        QTest::newRow("time") << QVariant(QTime(8, 1, 2, 3)) << uint(TimeOid) << 0 << QByteArray("08:01:02.003");
        // A date and time is left untyped (0), and its ISO text keeps milliseconds.
        QTest::newRow("date and time: the server's type")
            << QVariant(QDateTime(QDate(2026, 3, 4), QTime(8, 1))) << 0u << 0 << QByteArray("2026-03-04T08:01:00.000");
    }
    void valuesBound()
    {
        QFETCH(QVariant, value);
        QFETCH(uint, type);
        QFETCH(int, format);
        QFETCH(QByteArray, sent);
        // A first value is bound before the one under test, so its index-1 slot is checked on its
        // own.
        const Params params({QStringLiteral("before"), value});
        QCOMPARE(params.Count(), 2);
        QCOMPARE(QByteArray(params.data[0]), QByteArray("before"));
        QCOMPARE(params.types[1], ::Oid(type));
        QCOMPARE(params.formats[1], format);
        if (sent.isNull()) {
            QCOMPARE(params.data[1], nullptr);
        } else {
            QVERIFY(params.data[1]);
            // Data is compared by its length, since bytes may hold a zero byte.
            QCOMPARE(QByteArray(params.data[1], params.lengths[1]), sent);
        }
    }

    void nulRefusedBeforeSending()
    {
        // A QString holding QChar 0 anywhere among the values is found.
        QVERIFY(HoldsNul({1, QStringLiteral("a"), QString(QChar(0)) + QStringLiteral("b")}));
        QVERIFY(!HoldsNul({QByteArray("\0", 1), QStringLiteral("a")})); // bytes may hold one
        QCOMPARE(NulRefused().nativeErrorCode(), QStringLiteral("22021"));
    }

    // A statement is prepared at its second run, and runs prepared after; one whose preparation failed tries
    // again with the same name; other types make another statement; past the limits, statements run unnamed.
    void statementsPrepared()
    {
        StatementCache cache;
        const std::vector<::Oid> int4{Int4Oid}, int8{Int8Oid};
        // A run of the statement, its preparation taken by the server where `taken`: what it did.
        const auto run = [](StatementCache& cache, const QByteArray& sql, const std::vector<::Oid>& types,
                            bool taken = true) {
            // Next says how to run the statement; Prepared tells the cache the server took the
            // preparation, and only then is it run prepared.
            const StatementCache::Step step = cache.Next(sql, types);
            if (taken)
                cache.Prepared(step);
            // step.kind indexes this array, so its order must follow the kinds' order.
            static const char* const kinds[] = {"unnamed", "prepare", "prepared"};
            return QByteArray(kinds[step.kind]) + (step.name.isEmpty() ? "" : " " + step.name);
        };
        // A statement's first run is always unnamed; only the second asks to prepare it.
        QCOMPARE(run(cache, "SELECT $1", int4), QByteArray("unnamed"));
        QCOMPARE(run(cache, "SELECT $1", int4, false), QByteArray("prepare kelvo_1"));
        // The same text with other types counts as another statement.
        QCOMPARE(run(cache, "SELECT $1", int8), QByteArray("unnamed"));
        // After a refused preparation, the next run asks again under the same name.
        QCOMPARE(run(cache, "SELECT $1", int4), QByteArray("prepare kelvo_1"));
        QCOMPARE(run(cache, "SELECT $1", int4), QByteArray("prepared kelvo_1"));
        QCOMPARE(run(cache, "SELECT $1", int8), QByteArray("prepare kelvo_2"));
        QCOMPARE(run(cache, "SELECT $1", int8), QByteArray("prepared kelvo_2"));
        QCOMPARE(run(cache, "SELECT $1", int4), QByteArray("prepared kelvo_1"));
        // A new connection has none.
        cache.Clear();
        QCOMPARE(run(cache, "SELECT $1", int8), QByteArray("unnamed"));
        QCOMPARE(run(cache, "SELECT $1", int8), QByteArray("prepare kelvo_1"));

        // At most MaxNamed are prepared.
        StatementCache named;
        // Every one of MaxNamed statements runs twice, so all of them are prepared.
        for (std::size_t i = 0; i < StatementCache::MaxNamed; ++i) {
            const QByteArray sql = "SELECT " + QByteArray::number(qulonglong(i));
            run(named, sql, int4);
            run(named, sql, int4);
        }
        // A prepared statement is still kept after the limit is reached.
        QCOMPARE(run(named, "SELECT 0", int4), QByteArray("prepared kelvo_1"));
        run(named, "SELECT 'one more'", int4);
        // Past MaxNamed, a statement's second run stays unnamed.
        QCOMPARE(run(named, "SELECT 'one more'", int4), QByteArray("unnamed"));
        // Past MaxKnown statements, a new one is not counted; one counted still is.
        StatementCache known;
        // Each of MaxKnown statements runs once, so each is counted.
        for (std::size_t i = 0; i < StatementCache::MaxKnown; ++i)
            run(known, "SELECT " + QByteArray::number(qulonglong(i)), int4);
        run(known, "SELECT 'past'", int4);
        // 'past' was never counted, so its second run is still treated as a first.
        QCOMPARE(run(known, "SELECT 'past'", int4), QByteArray("unnamed"));
        // SELECT 0 was counted at its first run, so this second run prepares it.
        QCOMPARE(run(known, "SELECT 0", int4), QByteArray("prepare kelvo_1"));
    }
};

QTEST_GUILESS_MAIN(TestPqValues)
#include "TestPqValues.moc"
