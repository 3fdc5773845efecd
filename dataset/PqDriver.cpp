#include "dataset/PqDriver.h"

#include "dataset/LibPq.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>
#include <QtEndian>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <poll.h>
#include <vector>

Q_DECLARE_OPAQUE_POINTER(PGconn*)
Q_DECLARE_METATYPE(PGconn*)

const QString PqDriver::Name = QStringLiteral("KELVO_PQ");

namespace {

// The built-in types' numbers (pg_type.h), fixed since long before any server Kelvo meets.
enum Oid : ::Oid {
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

QMetaType::Type metaTypeOf(::Oid type)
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

// A bytea value as the server sends it in text: "\x" and two hex digits a byte (the escape form of servers before
// 9.0 goes through libpq).
QByteArray byteaValue(const char* text, int length)
{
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
    const LibPq& pq = LibPq::Get();
    size_t size = 0;
    unsigned char* raw = pq.PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
    if (!raw)
        return {};
    QByteArray bytes(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(size));
    pq.PQfreemem(raw);
    return bytes;
}

template <class T> QVariant integerValue(const char* text, int length)
{
    T value{};
    std::from_chars(text, text + length, value);
    return QVariant::fromValue(value);
}

// Whether a bound value is SQL's NULL: a variant without a value, or a null text, bytes, date or time.
bool isNullValue(const QVariant& value)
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

// '?' placeholders as the server numbers them ($1, $2, ...), outside quoted texts, names and comments.
QByteArray numberedPlaceholders(const QString& sql)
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

struct ResultDeleter
{
    void operator()(PGresult* result) const { LibPq::Get().PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

bool failed(const PGresult* result)
{
    if (!result)
        return true;
    const ExecStatusType status = LibPq::Get().PQresultStatus(result);
    return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
}

// Binary values are big-endian.
template <class T> T bigEndian(const char* data, int length)
{
    T value{};
    if (length < static_cast<int>(sizeof(T)))
        return value;
    std::memcpy(&value, data, sizeof(T));
    return qFromBigEndian(value);
}

// A numeric in binary: digit count, weight of the first digit (in powers of 10,000), sign, scale, then the digits
// in base 10,000; written out as the server writes it in text.
QString numericText(const char* data, int length)
{
    if (length < 8)
        return {};
    const int count = bigEndian<qint16>(data, length), weight = bigEndian<qint16>(data + 2, length - 2);
    const quint16 sign = bigEndian<quint16>(data + 4, length - 4);
    const int scale = bigEndian<qint16>(data + 6, length - 6);
    if (sign == 0xC000)
        return QStringLiteral("NaN");
    if (count < 0 || length < 8 + 2 * count)
        return {};
    const auto digit = [&](int i) { return i >= 0 && i < count ? bigEndian<qint16>(data + 8 + 2 * i, 2) : 0; };
    QString text = sign == 0x4000 ? QStringLiteral("-") : QString();
    if (weight < 0) {
        text += QLatin1Char('0');
    } else {
        for (int i = 0; i <= weight; ++i)
            text += i == 0 ? QString::number(digit(i)) : QStringLiteral("%1").arg(digit(i), 4, 10, QLatin1Char('0'));
    }
    if (scale > 0) {
        QString fraction;
        for (int i = weight + 1; fraction.size() < scale; ++i)
            fraction += QStringLiteral("%1").arg(digit(i), 4, 10, QLatin1Char('0'));
        text += QLatin1Char('.') + fraction.left(scale);
    }
    return text;
}

// Dates and times in binary count from 2000-01-01, in days or microseconds.
const QDate kEpoch(2000, 1, 1);

QVariant binaryValue(::Oid type, const char* data, int length, QSql::NumericalPrecisionPolicy precision)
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
    case NumericOid: {
        const QString text = numericText(data, length);
        if (precision == QSql::HighPrecision)
            return text;
        return text.toDouble();
    }
    case DateOid:
        return kEpoch.addDays(bigEndian<qint32>(data, length));
    case TimeOid:
        return QTime(0, 0).addMSecs(static_cast<int>(bigEndian<qint64>(data, length) / 1000));
    case TimestampOid:
    case TimestampTzOid: {
        // Counted as a calendar's days and a day's time, not as an instant: a timestamp has no time zone.
        const qint64 ms = bigEndian<qint64>(data, length) / 1000, day = 86'400'000;
        const qint64 days = ms >= 0 ? ms / day : -((-ms + day - 1) / day);
        return QDateTime(kEpoch.addDays(days), QTime(0, 0).addMSecs(static_cast<int>(ms - days * day)),
                         type == TimestampTzOid ? Qt::UTC : Qt::LocalTime);
    }
    default:
        return QString::fromUtf8(data, length); // text, varchar, name and the like are their own bytes
    }
}

QVariant textValue(::Oid type, const char* text, int length, QSql::NumericalPrecisionPolicy precision)
{
    switch (type) {
    case BoolOid:
        return QVariant(text[0] == 't');
    case ByteaOid:
        return byteaValue(text, length);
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

// A value of a result: statements with bound values answer in binary (a photo comes as its bytes, not as hex
// twice their size), the others in text.
QVariant valueOf(const PGresult* result, int row, int field, QSql::NumericalPrecisionPolicy precision)
{
    const LibPq& pq = LibPq::Get();
    const ::Oid type = pq.PQftype(result, field);
    if (pq.PQgetisnull(result, row, field))
        return QVariant(QMetaType(metaTypeOf(type)));
    const char* data = pq.PQgetvalue(result, row, field);
    const int length = pq.PQgetlength(result, row, field);
    return pq.PQfformat(result, field) == 1 ? binaryValue(type, data, length, precision)
                                            : textValue(type, data, length, precision);
}

} // namespace

// A text goes out up to its first NUL: refused as the server refuses one, before anything is cut.
bool holdsNul(const QVariantList& values)
{
    for (const QVariant& value : values) {
        if (value.typeId() == QMetaType::QString && value.toString().contains(QChar(0)))
            return true;
    }
    return false;
}

QSqlError nulRefused()
{
    return QSqlError(QStringLiteral("Unable to execute statement"),
                     QStringLiteral("ERROR:  invalid byte sequence for encoding \"UTF8\": 0x00"),
                     QSqlError::StatementError, QStringLiteral("22021"));
}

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

Params::Params(const QVariantList& values)
    : texts(static_cast<std::size_t>(values.size())), data(texts.size(), nullptr), lengths(texts.size(), 0),
      formats(texts.size(), 0), types(texts.size(), 0)
{
    const std::size_t count = texts.size();
    for (std::size_t i = 0; i < count; ++i) {
        const QVariant& value = values[static_cast<qsizetype>(i)];
        if (isNullValue(value))
            continue;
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
            types[i] = number >= INT32_MIN && number <= INT32_MAX ? Int4Oid : Int8Oid;
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float:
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
            texts[i] = value.toDateTime().toString(Qt::ISODateWithMs).toUtf8();
            break;
        default:
            texts[i] = value.toString().toUtf8();
            break;
        }
        data[i] = texts[i].constData();
        lengths[i] = static_cast<int>(texts[i].size());
    }
}

// One statement's rows, read whole when it ran.
class PqResult final : public QSqlResult
{
public:
    explicit PqResult(const PqDriver* driver) : QSqlResult(driver) {}

protected:
    QVariant handle() const override { return {}; }

    bool reset(const QString& sql) override
    {
        clear();
        if (!driver() || !driver()->isOpen() || driver()->isOpenError())
            return false;
        return take(driver_()->run(sql.toUtf8()));
    }

    bool prepare(const QString& sql) override
    {
        clear();
        prepared_ = numberedPlaceholders(sql);
        return true;
    }

    bool exec() override
    {
        clear();
        if (!driver() || !driver()->isOpen() || driver()->isOpenError())
            return false;
        const QVariantList values = boundValues();
        if (holdsNul(values)) {
            setLastError(nulRefused());
            return false;
        }
        return take(values.isEmpty() ? driver_()->run(prepared_) : driver_()->run(prepared_, values));
    }

    QVariant data(int field) override { return valueOf(result_.get(), at(), field, numericalPrecisionPolicy()); }

    bool isNull(int field) override { return LibPq::Get().PQgetisnull(result_.get(), at(), field) != 0; }

    bool fetch(int row) override
    {
        if (!result_ || row < 0 || row >= rows_)
            return false;
        setAt(row);
        return true;
    }
    bool fetchFirst() override { return fetch(0); }
    bool fetchLast() override { return fetch(rows_ - 1); }

    int size() override { return isSelect() ? rows_ : -1; }

    int numRowsAffected() override
    {
        if (!result_)
            return -1;
        const char* tuples = LibPq::Get().PQcmdTuples(result_.get());
        return tuples && *tuples ? QByteArray(tuples).toInt() : -1;
    }

    QSqlRecord record() const override
    {
        QSqlRecord record;
        if (!result_ || !isSelect())
            return record;
        const LibPq& pq = LibPq::Get();
        for (int i = 0; i < pq.PQnfields(result_.get()); ++i)
            record.append(QSqlField(QString::fromUtf8(pq.PQfname(result_.get(), i)),
                                    QMetaType(metaTypeOf(pq.PQftype(result_.get(), i)))));
        return record;
    }

    void detachFromResultSet() override { result_.reset(); }

private:
    const PqDriver* driver_() const { return static_cast<const PqDriver*>(driver()); }

    void clear()
    {
        result_.reset();
        rows_ = 0;
        setAt(QSql::BeforeFirstRow);
        setActive(false);
    }

    bool take(PGresult* raw)
    {
        ResultPtr result(raw);
        if (failed(result.get())) {
            setLastError(driver_()->errorOf(QStringLiteral("Unable to execute statement"), result.get()));
            return false;
        }
        const LibPq& pq = LibPq::Get();
        const bool rows = pq.PQresultStatus(result.get()) == PGRES_TUPLES_OK;
        rows_ = rows ? pq.PQntuples(result.get()) : 0;
        result_ = std::move(result);
        setSelect(rows);
        setActive(true);
        return true;
    }

    QByteArray prepared_;
    ResultPtr result_;
    int rows_ = 0;
};

void PqDriver::Register()
{
    static const bool registered = [] {
        QSqlDatabase::registerSqlDriver(Name, new QSqlDriverCreator<PqDriver>);
        return true;
    }();
    Q_UNUSED(registered);
}

PqDriver::PqDriver(QObject* parent) : QSqlDriver(parent) {}

PqDriver::~PqDriver()
{
    close();
}

bool PqDriver::hasFeature(DriverFeature feature) const
{
    switch (feature) {
    case Transactions:
    case QuerySize:
    case BLOB:
    case Unicode:
    case PreparedQueries:
    case PositionalPlaceholders:
    case LowPrecisionNumbers:
        return true;
    default:
        return false;
    }
}

bool PqDriver::open(const QString& conninfo, const QString&, const QString&, const QString&, int,
                    const QString& options)
{
    close();
    const LibPq& pq = LibPq::Get();
    if (!pq.error.isEmpty()) {
        setLastError(QSqlError(QStringLiteral("Unable to connect"), pq.error, QSqlError::ConnectionError));
        setOpenError(true);
        return false;
    }
    // Dates are read in ISO form: a DateStyle of the server's, the database's or the role's would have them read
    // as something else. Pinned here, after the caller's own options, it costs no round trip.
    const QByteArray info = conninfo.toUtf8(), serverOptions = (options + QStringLiteral(" -c DateStyle=ISO")).toUtf8();
    const QByteArray application = QCoreApplication::applicationName().toUtf8();
    // Keywords before dbname yield to the connection string's own; later ones override it. A dead link is found
    // by TCP within SilenceSeconds: probes after 2 s of quiet, 1 s apart, 2 unanswered; data unacknowledged for
    // as long.
    // An empty value is no value: PGCONNECT_TIMEOUT, where set, is left to libpq, as a string's own would be.
    const QByteArray connectTimeout =
        qEnvironmentVariableIsSet("PGCONNECT_TIMEOUT") ? QByteArray("") : QByteArray::number(SilenceSeconds);
    const QByteArray userTimeout = QByteArray::number(SilenceSeconds * 1000);
    const char* keywords[] = {"connect_timeout",
                              "keepalives",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "tcp_user_timeout",
                              "dbname",
                              "fallback_application_name",
                              "options",
                              "client_encoding",
                              nullptr};
    const char* values[] = {connectTimeout.constData(),
                            "1",
                            "2",
                            "1",
                            "2",
                            userTimeout.constData(),
                            info.constData(),
                            application.constData(),
                            serverOptions.constData(),
                            "UTF8",
                            nullptr};
    conninfo_ = info;
    conn_ = pq.PQconnectdbParams(keywords, values, 1);
    if (!conn_ || pq.PQstatus(conn_) != CONNECTION_OK) {
        const QString text = conn_ ? QString::fromUtf8(pq.PQerrorMessage(conn_)) : QStringLiteral("out of memory");
        setLastError(QSqlError(QStringLiteral("Unable to connect"), text, QSqlError::ConnectionError));
        setOpenError(true);
        close();
        return false;
    }
    // The server's notices (a shutdown's WARNING among them) are no part of what a user reads.
    pq.PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    setOpen(true);
    setOpenError(false);
    return true;
}

void PqDriver::close()
{
    if (conn_)
        LibPq::Get().PQfinish(conn_);
    conn_ = nullptr;
    lost_.clear();
    unanswered_.clear();
    beginPending_ = false;
    statements_.clear();
    named_ = 0;
    setOpen(false);
}

QSqlResult* PqDriver::createResult() const
{
    return new PqResult(this);
}

QVariant PqDriver::handle() const
{
    return QVariant::fromValue(conn_);
}

bool PqDriver::Broken() const
{
    return !conn_ || LibPq::Get().PQstatus(conn_) == CONNECTION_BAD;
}

PGresult* PqDriver::run(const QByteArray& sql) const
{
    const LibPq& pq = LibPq::Get();
    if (!beginPending_)
        return answer(pq.PQsendQuery(conn_, sql.constData()));
    beginPending_ = false;
    return answer(pq.PQsendQuery(conn_, QByteArray("BEGIN; " + sql).constData()));
}

PGresult* PqDriver::run(const QByteArray& sql, const QVariantList& values) const
{
    const LibPq& pq = LibPq::Get();
    if (beginPending_) {
        beginPending_ = false;
        ResultPtr begin(run("BEGIN"));
        if (failed(begin.get()))
            return begin.release();
    }
    Params params(values);
    const auto count = static_cast<std::size_t>(params.Count());
    const std::vector<::Oid>& types = params.types;
    const std::vector<const char*>& data = params.data;
    const std::vector<int>&lengths = params.lengths, &formats = params.formats;
    // A statement is known by its text and its values' types: prepared, it keeps the types of its first run, so
    // that a second run with the same types means what the first meant, and other types make another statement.
    QByteArray key = sql;
    key.append('\0').append(reinterpret_cast<const char*>(types.data()),
                            static_cast<qsizetype>(types.size() * sizeof(::Oid)));
    Statement* statement = nullptr;
    if (statements_.size() < 8 * MaxNamed || statements_.count(key))
        statement = &statements_[key];
    if (statement && !statement->name.isEmpty())
        return answer(pq.PQsendQueryPrepared(conn_, statement->name.constData(), static_cast<int>(count), data.data(),
                                             lengths.data(), formats.data(), 1));
    if (statement && ++statement->runs >= 2 && named_ < MaxNamed) {
        // A name that failed to prepare (an aborted transaction, a statement in error) names nothing: it is used
        // again.
        const QByteArray name = "kelvo_" + QByteArray::number(named_ + 1);
        bool prepared = false;
        PGresult* result = prepareAndRun(name, sql, static_cast<int>(count), types.data(), data.data(), lengths.data(),
                                         formats.data(), prepared);
        if (prepared) {
            statement->name = name;
            ++named_;
        }
        return result;
    }
    return answer(pq.PQsendQueryParams(conn_, sql.constData(), static_cast<int>(count), types.data(), data.data(),
                                       lengths.data(), formats.data(), 1));
}

// Parse, then bind and run, in one exchange (libpq's pipeline), with the types the values were sent with before.
PGresult* PqDriver::prepareAndRun(const QByteArray& name, const QByteArray& sql, int count, const ::Oid* types,
                                  const char* const* data, const int* lengths, const int* formats, bool& prepared) const
{
    const LibPq& pq = LibPq::Get();
    prepared = false;
    if (!pq.PQenterPipelineMode(conn_))
        return answer(pq.PQsendQueryParams(conn_, sql.constData(), count, types, data, lengths, formats, 1));
    const bool sent = pq.PQsendPrepare(conn_, name.constData(), sql.constData(), count, types) &&
                      pq.PQsendQueryPrepared(conn_, name.constData(), count, data, lengths, formats, 1) &&
                      pq.PQpipelineSync(conn_);
    ResultPtr preparation, ran;
    bool synced = false;
    if (sent) {
        // The preparation's result, the run's (or its PIPELINE_ABORTED), each followed by a null, then the sync's.
        // A null more than those two means nothing more will come.
        for (int nulls = 0; nulls <= 2;) {
            if (!awaitResult())
                return nullptr; // closed as lost
            PGresult* result = pq.PQgetResult(conn_);
            if (!result) {
                if (pq.PQstatus(conn_) == CONNECTION_BAD)
                    break;
                ++nulls;
                continue;
            }
            if (pq.PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
                pq.PQclear(result);
                synced = true;
                break;
            }
            if (!preparation)
                preparation.reset(result);
            else if (!ran)
                ran.reset(result);
            else
                pq.PQclear(result);
        }
    }
    // A connection left in pipeline mode would refuse every later statement: one that cannot leave it is closed,
    // which the engine sees as a lost connection, opened again.
    if (!synced || !pq.PQexitPipelineMode(conn_)) {
        lose(QStringLiteral("no connection to the server: it could not leave pipeline mode (%1)")
                 .arg(QString::fromUtf8(pq.PQerrorMessage(conn_)).trimmed()));
        return nullptr;
    }
    // A preparation that failed says why; the run then reports only that it was not done.
    prepared = !failed(preparation.get());
    if (!prepared)
        return preparation.release();
    return ran.release();
}

bool PqDriver::RunTogether(const std::vector<std::pair<QString, QVariantList>>& statements, std::vector<Ran>& ran,
                           QSqlError& error) const
{
    const LibPq& pq = LibPq::Get();
    ran.assign(statements.size(), Ran{});
    const QString what = QStringLiteral("Unable to execute statement");
    for (const auto& statement : statements) {
        if (holdsNul(statement.second)) {
            error = nulRefused();
            return false;
        }
    }
    if (!conn_ || !pq.PQenterPipelineMode(conn_)) {
        error = errorOf(what, nullptr);
        return false;
    }
    const bool begin = beginPending_;
    beginPending_ = false;
    bool sent = !begin || pq.PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 1);
    for (const auto& [sql, values] : statements) {
        if (!sent)
            break;
        const Params params(values);
        sent = pq.PQsendQueryParams(conn_, numberedPlaceholders(sql).constData(), params.Count(), params.types.data(),
                                    params.data.data(), params.lengths.data(), params.formats.data(), 1);
    }
    sent = sent && pq.PQpipelineSync(conn_);
    // Each statement's result followed by a null, then the sync's. A null more than those means nothing more
    // will come.
    std::vector<ResultPtr> results;
    const std::size_t expected = statements.size() + (begin ? 1 : 0);
    bool synced = false;
    for (std::size_t nulls = 0; sent && nulls <= expected;) {
        if (!awaitResult()) {
            error = errorOf(what, nullptr); // closed as lost
            return false;
        }
        PGresult* result = pq.PQgetResult(conn_);
        if (!result) {
            if (pq.PQstatus(conn_) == CONNECTION_BAD)
                break;
            ++nulls;
            continue;
        }
        if (pq.PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
            pq.PQclear(result);
            synced = true;
            break;
        }
        results.emplace_back(result);
    }
    // As for a preparation: a connection left in pipeline mode would refuse every later statement.
    if (!synced || !pq.PQexitPipelineMode(conn_)) {
        lose(QStringLiteral("no connection to the server: it could not leave pipeline mode (%1)")
                 .arg(QString::fromUtf8(pq.PQerrorMessage(conn_)).trimmed()));
        error = errorOf(what, nullptr);
        return false;
    }
    if (results.size() != expected) {
        error = errorOf(what, nullptr);
        return false;
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        const PGresult* result = results[i].get();
        if (failed(result)) {
            // The first failure says why; those after it were skipped (PIPELINE_ABORTED).
            error = errorOf(what, result);
            return false;
        }
        if (begin && i == 0)
            continue;
        Ran& each = ran[i - (begin ? 1 : 0)];
        const char* tuples = pq.PQcmdTuples(const_cast<PGresult*>(result));
        each.affected = tuples && *tuples ? QByteArray(tuples).toInt() : -1;
        if (pq.PQntuples(result) > 0 && pq.PQnfields(result) > 0)
            each.first = valueOf(result, 0, 0, QSql::LowPrecisionDouble);
    }
    return true;
}

PGresult* PqDriver::answer(bool sent) const
{
    const LibPq& pq = LibPq::Get();
    if (!sent)
        return nullptr;
    ResultPtr kept;
    for (;;) {
        if (!awaitResult())
            return nullptr;
        PGresult* result = pq.PQgetResult(conn_);
        if (!result)
            return kept.release();
        if (kept && failed(kept.get()))
            pq.PQclear(result); // the server skips what follows a failure; its first error says why
        else
            kept.reset(result);
    }
}

bool PqDriver::awaitResult() const
{
    const LibPq& pq = LibPq::Get();
    if (!conn_)
        return false;
    while (pq.PQisBusy(conn_)) {
        pollfd socket{pq.PQsocket(conn_), POLLIN, 0};
        if (socket.fd < 0)
            return true; // libpq gives the broken connection's error
        const int ready = ::poll(&socket, 1, (SilenceSeconds - ProbeSeconds) * 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            // Silence: a statement at work, or a link gone. A new connection tells them apart without cutting the
            // statement.
            if (serverAnswers())
                continue;
            lose(QStringLiteral("no connection to the server: it sent nothing for %1 seconds and answers no new "
                                "connection")
                     .arg(SilenceSeconds - ProbeSeconds));
            unanswered_ = lost_;
            return false;
        }
        if (ready < 0 || !pq.PQconsumeInput(conn_))
            return true; // the connection broke: the next result says so
    }
    return true;
}

bool PqDriver::serverAnswers() const
{
    const QByteArray timeout = QByteArray::number(ProbeSeconds);
    const char* keywords[] = {"dbname", "connect_timeout", nullptr};
    const char* values[] = {conninfo_.constData(), timeout.constData(), nullptr};
    const PGPing ping = LibPq::Get().PQpingParams(keywords, values, 1);
    // A server that refuses connections (too many, starting up) still answered.
    return ping == PQPING_OK || ping == PQPING_REJECT;
}

void PqDriver::lose(const QString& why) const
{
    lost_ = why;
    LibPq::Get().PQfinish(conn_);
    conn_ = nullptr;
    beginPending_ = false;
    statements_.clear();
    named_ = 0;
}

QString PqDriver::ServerEncoding() const
{
    const char* encoding = conn_ ? LibPq::Get().PQparameterStatus(conn_, "server_encoding") : nullptr;
    return encoding ? QString::fromLatin1(encoding) : QString();
}

QSqlError PqDriver::errorOf(const QString& what, const PGresult* result) const
{
    const LibPq& pq = LibPq::Get();
    QString text = result ? QString::fromUtf8(pq.PQresultErrorMessage(result)) : QString();
    if (text.isEmpty())
        text = conn_ ? QString::fromUtf8(pq.PQerrorMessage(conn_)) : lost_;
    const char* state = result ? pq.PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return QSqlError(what, text, QSqlError::StatementError, state ? QString::fromLatin1(state) : QString());
}

// BEGIN waits to go with the first statement: a transaction costs no round trip of its own.
bool PqDriver::beginTransaction()
{
    if (!isOpen())
        return false;
    beginPending_ = true;
    return true;
}

bool PqDriver::commitTransaction()
{
    if (!isOpen())
        return false;
    if (beginPending_) { // nothing was sent
        beginPending_ = false;
        return true;
    }
    const LibPq& pq = LibPq::Get();
    ResultPtr result(run("COMMIT"));
    if (failed(result.get())) {
        setLastError(errorOf(QStringLiteral("Could not commit transaction"), result.get()));
        return false;
    }
    // A transaction that failed earlier answers COMMIT with ROLLBACK.
    if (qstrcmp(pq.PQcmdStatus(result.get()), "COMMIT") != 0) {
        setLastError(QSqlError(QStringLiteral("Could not commit transaction"),
                               QStringLiteral("The transaction was rolled back"), QSqlError::TransactionError));
        return false;
    }
    return true;
}

bool PqDriver::rollbackTransaction()
{
    if (!isOpen())
        return false;
    if (beginPending_) {
        beginPending_ = false;
        return true;
    }
    ResultPtr result(run("ROLLBACK"));
    if (failed(result.get())) {
        setLastError(errorOf(QStringLiteral("Could not roll back transaction"), result.get()));
        return false;
    }
    return true;
}

QStringList PqDriver::tables(QSql::TableType type) const
{
    QStringList kinds;
    if (type & QSql::Tables)
        kinds << QStringLiteral("'r'") << QStringLiteral("'p'");
    if (type & QSql::Views)
        kinds << QStringLiteral("'v'") << QStringLiteral("'m'");
    if (!isOpen() || kinds.isEmpty())
        return {};
    const LibPq& pq = LibPq::Get();
    const QByteArray sql = QStringLiteral("SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = "
                                          "c.relnamespace WHERE n.nspname = current_schema() AND c.relkind IN (%1)")
                               .arg(kinds.join(QLatin1Char(',')))
                               .toUtf8();
    ResultPtr result(run(sql));
    QStringList names;
    if (failed(result.get()))
        return names;
    for (int row = 0; row < pq.PQntuples(result.get()); ++row)
        names << QString::fromUtf8(pq.PQgetvalue(result.get(), row, 0));
    return names;
}

QString PqDriver::escapeIdentifier(const QString& identifier, IdentifierType) const
{
    if (identifier.startsWith(QLatin1Char('"')) && identifier.endsWith(QLatin1Char('"')))
        return identifier;
    QString inner = identifier;
    return QLatin1Char('"') + inner.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}
