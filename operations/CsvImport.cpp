#include "operations/CsvImport.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "dataset/Engine.h"
#include "dataset/Field.h"
#include "operations/RegisterLock.h"
#include "schema/Audit.h"
#include "schema/Permits.h"
#include "schema/Privacy.h"
#include "schema/Schema.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <optional>
#include <stdexcept>

namespace CsvImport {

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

// The register's page cache while the rows are written: bounded, so that a million rows cost the memory of
// 100,000; at 32 MB a million rows took no longer than at 256 MB (bench/README.md).
constexpr int kWriteCacheKiB = 32 * 1024;

// Each value is decoded on its own; the file's byte-order mark is gone by then, so a U+FEFF that opens a value is
// the value's own, and refused as any format character is.
constexpr QStringConverter::Flags utf8Flags =
    QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;

// Big5's user-defined area decodes to private-use characters: nothing a spreadsheet means as text.
bool privateUse(char16_t u)
{
    return u >= 0xE000 && u <= 0xF8FF;
}

QStringDecoder big5Decoder(Csv::Encoding encoding = Csv::Encoding::Big5)
{
    QStringDecoder decoder(encoding == Csv::Encoding::Big5Hkscs ? "Big5-HKSCS" : "Big5",
                           QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        throw Error(Fault::NoBig5Converter, {});
    return decoder;
}

bool isBig5(QByteArrayView bytes)
{
    QStringDecoder decoder = big5Decoder();
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    for (const QChar c : text) {
        if (privateUse(c.unicode()))
            return false;
    }
    return true;
}

// What one reading of a file tells about its bytes: whether they are UTF-8 or Big5, and the same of the first line
// that is not ASCII (the header, as a rule), which tells which encoding the file meant. Fed in pieces of any size;
// judged in pieces that end after a byte below 0x40, which no character of either encoding has inside it.
class Scan
{
public:
    void Add(QByteArrayView bytes)
    {
        if (!utf8 && !big5 && line_ == Line::After)
            return;
        carry_.append(bytes);
        qsizetype cut = carry_.size();
        while (cut > 0 && static_cast<unsigned char>(carry_[cut - 1]) >= 0x40)
            --cut;
        if (cut == 0)
            return;
        piece(QByteArrayView(carry_).first(cut));
        carry_.remove(0, cut);
    }
    void Finish()
    {
        piece(carry_);
        carry_.clear();
    }

    bool utf8 = true, big5 = true;
    bool lineUtf8 = true, lineBig5 = true;

private:
    void piece(QByteArrayView piece)
    {
        if (piece.isEmpty())
            return;
        if (utf8 && !piece.isValidUtf8())
            utf8 = false;
        qsizetype from = 0;
        if (line_ == Line::Before) {
            while (from < piece.size() && static_cast<unsigned char>(piece[from]) < 0x80)
                ++from;
            if (from == piece.size())
                return;
            line_ = Line::In;
        }
        if (big5 && !isBig5(piece))
            big5 = false;
        if (line_ == Line::In) {
            qsizetype end = piece.indexOf('\n', from);
            if (end >= 0)
                line_ = Line::After;
            else
                end = piece.size();
            const QByteArrayView line = piece.sliced(from, end - from);
            lineUtf8 = lineUtf8 && line.isValidUtf8();
            lineBig5 = lineBig5 && isBig5(line);
        }
    }

    enum class Line { Before, In, After };
    Line line_ = Line::Before;
    QByteArray carry_;
};

// Every space Unicode has (U+0020, U+00A0, U+3000, ...): a plate of no-break spaces is as empty as one of spaces.
bool isSpace(QChar c)
{
    return c.isSpace();
}

QString trimmed(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return begin == 0 && end == text.size() ? text : text.sliced(begin, end - begin);
}

// A row a spreadsheet leaves after the last one: nothing but separators and spaces.
bool blank(const Csv::Row& row)
{
    for (const QByteArray& field : row.fields) {
        for (const char c : field) {
            if (c != ' ')
                return false;
        }
    }
    return true;
}

// A header's name as spreadsheets and people write it: without spaces, with half-width parentheses.
QString headerKey(const QString& name)
{
    QString key;
    key.reserve(name.size());
    for (const QChar c : name) {
        if (isSpace(c))
            continue;
        key += c == QChar(0xFF08) ? QLatin1Char('(') : c == QChar(0xFF09) ? QLatin1Char(')') : c;
    }
    return key;
}

bool han(char16_t u)
{
    return (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF);
}

// A "?" where a spreadsheet saving Big5 put a character Big5 lacks: in a text that holds Chinese.
bool lostCharacter(const QString& value)
{
    if (!value.contains(QLatin1Char('?')))
        return false;
    for (const QChar c : value) {
        if (han(c.unicode()) || c.isSurrogate())
            return true;
    }
    return false;
}

// The fields whose leading zeros a number cell loses.
bool zerosCount(const QString& field)
{
    return field == Schema::StudentField || field == Schema::MobileField || field == Schema::HomePhoneField;
}

Kind malformed(Csv::Malformed kind)
{
    switch (kind) {
    case Csv::Malformed::UnterminatedQuote:
        return Kind::UnterminatedQuote;
    case Csv::Malformed::LineBreakInValue:
        return Kind::LineBreakInValue;
    case Csv::Malformed::QuoteInUnquotedValue:
        return Kind::QuoteInUnquotedValue;
    case Csv::Malformed::TextAfterQuote:
        return Kind::TextAfterQuote;
    case Csv::Malformed::LongValue:
        return Kind::LongValue;
    case Csv::Malformed::ManyFields:
        return Kind::ManyFields;
    case Csv::Malformed::CarriageReturn:
        break;
    }
    return Kind::CarriageReturn;
}

// The permit's columns a file may have beside the register's fields.
const std::vector<FieldDef>& permitFields()
{
    static const std::vector<FieldDef> fields{
        {QString(), Permits::ValidUntilField, FieldKind::Text, 10, 10, Permits::PermitTable},
        {QString(), Permits::StateField, FieldKind::Text, 2, 4, Permits::PermitTable},
    };
    return fields;
}

bool isPermitField(const FieldDef* def)
{
    return def && def->sideTable == Permits::PermitTable;
}

// The most characters a column's value may have; none for the permit's, whose values have problems of their own.
int sizeOf(const FieldDef* def)
{
    return def && !isPermitField(def) ? def->size : -1;
}

// Prepared once for every row; the engine's text when it cannot be.
QSqlQuery prepare(const Connection& connection, const QString& sql)
{
    QSqlQuery query(connection.Database());
    query.setForwardOnly(connection.GetEngine().StreamsRows());
    if (!query.prepare(sql))
        throw DatabaseError(Connection::EngineText(query.lastError()));
    return query;
}

} // namespace

namespace {

// The bytes from `start` judged, for Read and Detect alike.
template <typename Feed> Source detect(Source source, std::optional<Csv::Encoding> encoding, Feed feed)
{
    Scan scan;
    Csv::SeparatorCount separator;
    feed([&](QByteArrayView bytes) {
        separator.Add(bytes);
        if (!encoding && source.start == 0)
            scan.Add(bytes);
    });
    scan.Finish();
    if (encoding) {
        source.encoding = *encoding;
    } else if (source.start == 0 && !scan.utf8) {
        if (scan.big5) {
            source.encoding = Csv::Encoding::Big5;
        } else {
            // Its bad bytes are found where they are.
            source.neither = true;
            if (!scan.lineUtf8 && scan.lineBig5)
                source.encoding = Csv::Encoding::Big5;
        }
    }
    if (source.encoding != Csv::Encoding::Utf8)
        big5Decoder(source.encoding);
    source.separator = separator.Separator();
    return source;
}

bool hasBom(QByteArrayView start, std::optional<Csv::Encoding> encoding)
{
    return start.startsWith(kBom) && encoding.value_or(Csv::Encoding::Utf8) == Csv::Encoding::Utf8;
}

// A CSV source's rows, through a window of its bytes.
class CsvRows : public RowReader
{
public:
    explicit CsvRows(const Source& source) : bytes_(source.bytes)
    {
        QIODevice* device = &buffer_;
        if (source.path.isEmpty()) {
            buffer_.setBuffer(&bytes_);
        } else {
            file_.setFileName(source.path);
            device = &file_;
        }
        if (!device->open(QIODevice::ReadOnly) || !device->seek(source.start))
            throw Error(Fault::Unreadable, {source.path, device->errorString()});
        reader_.emplace(*device, source.separator, source.end < 0 ? -1 : source.end - source.start);
    }
    bool Next(Csv::Row& row) override { return reader_->Next(row); }

private:
    QByteArray bytes_;
    QBuffer buffer_;
    QFile file_;
    std::optional<Csv::Reader> reader_;
};

} // namespace

std::unique_ptr<RowReader> Source::Open() const
{
    if (sheet)
        return sheet();
    return std::make_unique<CsvRows>(*this);
}

const FieldDef* HeaderField(const QString& name)
{
    const QString key = headerKey(name);
    for (const auto* fields : {&Schema::TextFields(), &permitFields()}) {
        for (const FieldDef& def : *fields) {
            if (headerKey(def.name) == key)
                return &def;
        }
    }
    return nullptr;
}

QDate ValidUntil(const QString& text)
{
    // Qt's ISO reading takes "2027/07/31" as well: only the form the tables keep.
    static const QRegularExpression iso(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    if (iso.match(text).hasMatch())
        return Permits::DateOf(text);
    // The ROC calendar's year, and one separator throughout.
    static const QRegularExpression roc(QStringLiteral("^([0-9]{1,3})([/.])([0-9]{1,2})\\2([0-9]{1,2})$"));
    const QRegularExpressionMatch match = roc.match(text);
    if (!match.hasMatch() || match.captured(1).toInt() == 0)
        return {};
    return QDate(match.captured(1).toInt() + 1911, match.captured(3).toInt(), match.captured(4).toInt());
}

Source Read(const QString& path, std::optional<Csv::Encoding> encoding, const Operation::Progress& progress)
{
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        throw Error(Fault::Unreadable, {path, input.errorString()});
    Source source;
    source.path = path;
    const qsizetype start = hasBom(input.peek(kBom.size()), encoding) ? kBom.size() : 0;
    source.start = start;
    if (!input.seek(start))
        throw Error(Fault::Unreadable, {path, input.errorString()});
    // A run without a separator or a line end is part of one value, which, quoted with its quotes doubled, has at
    // least half its bytes: past that, the reader's refusal is certain and nothing after it is needed.
    const qsizetype longest = 2 * Csv::LongestValue() + 2;
    qint64 read = 0, end = -1;
    const qint64 size = input.size();
    source = detect(std::move(source), encoding, [&](const auto& add) {
        qint64 offset = start;
        qsizetype run = 0;
        char chunk[1 << 16];
        while ((read = input.read(chunk, sizeof chunk)) > 0) {
            for (qint64 i = 0; i < read; ++i) {
                const char c = chunk[i];
                if (c == ',' || c == ';' || c == '\t' || c == '\n' || c == '\r') {
                    run = 0;
                } else if (++run > longest) {
                    add(QByteArrayView(chunk, i + 1));
                    end = offset + i + 1;
                    return;
                }
            }
            add(QByteArrayView(chunk, read));
            offset += read;
            Operation::Report(progress, offset, size);
        }
    });
    if (read < 0)
        throw Error(Fault::Unreadable, {path, input.errorString()});
    source.end = end;
    return source;
}

Source Detect(QByteArray bytes, std::optional<Csv::Encoding> encoding)
{
    Source source;
    source.start = hasBom(bytes, encoding) ? kBom.size() : 0;
    source.bytes = std::move(bytes);
    const QByteArrayView text = QByteArrayView(source.bytes).sliced(source.start);
    return detect(std::move(source), encoding, [&](const auto& add) { add(text); });
}

Decoder::Decoder(Csv::Encoding encoding, bool neither)
    : encoding_(encoding), neither_(neither),
      decoder_(encoding == Csv::Encoding::Utf8 ? QStringDecoder(QStringConverter::Utf8, utf8Flags)
                                               : big5Decoder(encoding))
{
}

Decoder::Decoder(const Source& source) : Decoder(source.encoding, source.neither)
{
    guarded_ = source.guarded;
}

bool Decoder::Decode(const QByteArray& bytes, int size, QString& text, Problem& problem)
{
    const auto fail = [&](Kind kind, QStringList values) {
        problem.kind = kind;
        problem.values = std::move(values);
        return false;
    };
    const auto notText = [&] {
        return neither_ ? fail(Kind::NeitherText, {}) : fail(Kind::NotText, {Csv::EncodingName(encoding_)});
    };
    bool ascii = true;
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    text = ascii ? QString::fromLatin1(bytes) : QString(decoder_.decode(bytes));
    if (!ascii && decoder_.hasError()) {
        decoder_.resetState();
        return notText();
    }
    for (const QChar c : std::as_const(text)) {
        const char16_t u = c.unicode();
        if (Schema::IsControl(u))
            return fail(Kind::Control, {QString::number(int(u))});
        if (encoding_ != Csv::Encoding::Utf8 && privateUse(u))
            return notText();
    }
    if (const char32_t c = Schema::InvisibleCharacter(text))
        return fail(Kind::Invisible, {Schema::CharacterCode(c)});
    text = trimmed(text);
    if (guarded_)
        text = Csv::Unguarded(text);
    if (const int characters = Field::Characters(text); size >= 0 && characters > size)
        return fail(Kind::TooLong, {QString::number(characters), QString::number(size)});
    return true;
}

QString PlateKey(const QString& plate)
{
    // The register's one key for a plate, as the gate looks plates up.
    return Permits::PlateKey(plate);
}

// The keys the conflicts are found by, the register's and those of the rows above, in a temporary SQLite file of
// a small page cache: they grow with the file, and a hash of them in memory broke the import's memory bound.
class Import::Keys
{
public:
    Keys() : name_(QStringLiteral("CsvImportKeys-%1").arg(quintptr(this)))
    {
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
            // No name: a private file that SQLite deletes on closing, written only once the cache is full.
            database.setDatabaseName(QString());
            if (!database.open())
                throw DatabaseError(Connection::EngineText(database.lastError()));
        }
        for (const char* sql :
             {"PRAGMA journal_mode = OFF", "PRAGMA synchronous = OFF", "PRAGMA cache_size = -4096",
              "CREATE TABLE plate (key TEXT PRIMARY KEY, record INTEGER, spelling TEXT, line INTEGER, above INTEGER) "
              "WITHOUT ROWID",
              "CREATE TABLE permit (value TEXT PRIMARY KEY, record INTEGER, line INTEGER, above INTEGER) WITHOUT ROWID",
              "BEGIN"})
            run(QString::fromLatin1(sql));
        // A value several records have is noted as theirs, record 0; the spelling is the first record's.
        registerPlate_ = prepare(QStringLiteral("INSERT INTO plate (key, record, spelling) VALUES (?, ?, ?) "
                                                "ON CONFLICT (key) DO UPDATE SET record = 0"));
        registerPermit_ = prepare(QStringLiteral(
            "INSERT INTO permit (value, record) VALUES (?, ?) ON CONFLICT (value) DO UPDATE SET record = 0"));
        // A row's key with the line above that had it: the last such line, as the rows below need it.
        plate_ = prepare(QStringLiteral("INSERT INTO plate (key, line) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET "
                                        "above = line, line = excluded.line RETURNING above, record, spelling"));
        permit_ = prepare(QStringLiteral("INSERT INTO permit (value, line) VALUES (?, ?) ON CONFLICT (value) DO "
                                         "UPDATE SET above = line, line = excluded.line RETURNING above, record"));
        record_ = prepare(QStringLiteral("SELECT record FROM plate WHERE key = ?"));
    }
    ~Keys()
    {
        registerPlate_.reset();
        registerPermit_.reset();
        plate_.reset();
        permit_.reset();
        record_.reset();
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

    void RegisterRecord(qint64 id, const QString& plate, const QString& permit)
    {
        exec(*registerPlate_, {PlateKey(plate), id, plate});
        if (!permit.isEmpty())
            exec(*registerPermit_, {permit, id});
    }

    struct Seen
    {
        qint64 above = 0;   // the last line above with it; 0 for none
        qint64 record = -1; // the register's record with it, 0 for several, -1 for none
        QString spelling;   // the register's
    };
    Seen Plate(const QString& key, qint64 line) { return seen(*plate_, key, line, true); }
    Seen Permit(const QString& permit, qint64 line) { return seen(*permit_, permit, line, false); }
    // The record of the register with the plate key, or 0.
    qint64 Record(const QString& key)
    {
        exec(*record_, {key});
        return record_->next() ? std::max<qint64>(record_->value(0).toLongLong(), 0) : 0;
    }

private:
    QSqlDatabase database() const { return QSqlDatabase::database(name_, false); }
    void run(const QString& sql)
    {
        QSqlQuery query(database());
        if (!query.exec(sql))
            throw DatabaseError(Connection::EngineText(query.lastError()));
    }
    std::optional<QSqlQuery> prepare(const QString& sql)
    {
        std::optional<QSqlQuery> query(std::in_place, database());
        query->setForwardOnly(true);
        if (!query->prepare(sql))
            throw DatabaseError(Connection::EngineText(query->lastError()));
        return query;
    }
    static void exec(QSqlQuery& query, const QVariantList& values)
    {
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values[i]);
        if (!query.exec())
            throw DatabaseError(Connection::EngineText(query.lastError()));
    }
    static Seen seen(QSqlQuery& query, const QString& key, qint64 line, bool spelling)
    {
        exec(query, {key, line});
        Seen seen;
        if (query.next()) {
            seen.above = query.value(0).toLongLong();
            if (!query.isNull(1))
                seen.record = query.value(1).toLongLong();
            if (spelling)
                seen.spelling = query.value(2).toString();
        }
        query.finish();
        return seen;
    }

    QString name_;
    std::optional<QSqlQuery> registerPlate_, registerPermit_, plate_, permit_, record_;
};

Import::Import(Connection& connection, bool update, bool writing)
    : connection_(connection), update_(update), writing_(writing)
{
}

Import::~Import()
{
    rollback();
}

void Import::rollback()
{
    if (open_)
        connection_.Rollback();
    open_ = false;
}

namespace {

// What Write must read again, row for row.
void digest(QCryptographicHash& hash, const Csv::Row& row)
{
    const auto number = [&](qint64 n) { hash.addData(QByteArrayView(reinterpret_cast<const char*>(&n), sizeof n)); };
    number(row.line);
    number(row.fields.size());
    for (const QByteArray& field : row.fields) {
        number(field.size());
        hash.addData(field);
    }
    number(row.numbers.size());
    for (const int column : row.numbers)
        number(column);
}

// What a file's 有效期限 and 狀態 say of each row's permit, written as the rows are: a row that says nothing the
// register does not already know (valid, no date, no row yet) costs no statement.
class PermitWriter
{
public:
    // `byRecord`: the file has no 停車證號, and an updated record's own permit is meant.
    PermitWriter(Connection& connection, bool dates, bool byRecord, const QDate& today) : dates_(dates), today_(today)
    {
        Permits::CreateMissing(connection);
        const QString table = Permits::PermitTable;
        const QString number = Schema::Quoted(Schema::PermitField);
        QSqlQuery any = connection.Exec(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1 LIMIT 1) s").arg(table));
        stored_ = any.next() && any.value(0).toLongLong() > 0;
        any.finish();
        const QString numberOf =
            byRecord ? QStringLiteral("(SELECT %1 FROM %2 WHERE Id = ?)").arg(number, Schema::RecordTable)
                     : QStringLiteral("CAST(? AS TEXT)");
        const QString date = Schema::Quoted(Permits::ValidUntilField), state = Schema::Quoted(Permits::StateField),
                      on = Schema::Quoted(Permits::RevokedOnField), reason = Schema::Quoted(Permits::ReasonField);
        for (const bool withState : {false, true}) {
            // Only what the file says is changed; one revoked already keeps its date and reason.
            QStringList sets{QStringLiteral("%1 = coalesce(%2.%1, excluded.%1)").arg(Permits::RecordColumn, table)};
            QStringList clears;
            if (dates_) {
                sets << QStringLiteral("%1 = excluded.%1").arg(date);
                clears << QStringLiteral("%1 = NULL").arg(date);
            }
            if (withState) {
                for (const QString& kept : {on, reason})
                    sets << QStringLiteral("%1 = CASE WHEN excluded.%2 = '%3' AND %4.%2 = '%3' THEN %4.%1 ELSE "
                                           "excluded.%1 END")
                                .arg(kept, state, Permits::RevokedState, table);
                sets << QStringLiteral("%1 = excluded.%1").arg(state);
                clears << QStringLiteral("%1 = '%2', %3 = NULL, %4 = NULL").arg(state, Permits::ValidState, on, reason);
            }
            upsert_[withState] = prepare(
                connection,
                QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5, %6, %7) SELECT s.n, (SELECT min(k.Id) FROM %8 "
                               "k WHERE k.%2 = s.n), ?, ?, ?, ? FROM (SELECT %9 AS n) s WHERE coalesce(s.n, '') <> '' "
                               "ON CONFLICT (%2) DO UPDATE SET ")
                        .arg(table, number, Permits::RecordColumn, date, state, on, reason, Schema::RecordTable,
                             numberOf) +
                    sets.join(QStringLiteral(", ")));
            if (!clears.isEmpty())
                clear_[withState] =
                    prepare(connection, QStringLiteral("UPDATE %1 SET %2 WHERE %3 = %4")
                                            .arg(table, clears.join(QStringLiteral(", ")), number, numberOf));
        }
    }

    // The permit `number` (a 停車證號, or a record's identity when by record) as the row gives it: `until` from a
    // 有效期限 (null: none), `state` empty when the file has no 狀態 or left it empty.
    void Write(const QVariant& number, const QDate& until, const QString& state, qint64 line)
    {
        const bool withState = !state.isEmpty();
        if (!dates_ && !withState)
            return;
        const bool revoked = state == Permits::RevokedState;
        const QVariant none{QMetaType(QMetaType::QString)};
        QSqlQuery* query = nullptr;
        if (until.isValid() || revoked) {
            query = &upsert_[withState];
            query->bindValue(0, until.isValid() ? QVariant(Permits::DateText(until)) : none);
            query->bindValue(1, revoked ? Permits::RevokedState : Permits::ValidState);
            query->bindValue(2, revoked ? QVariant(Permits::DateText(today_)) : none);
            query->bindValue(3, revoked ? QVariant(Permits::ReasonText(Permits::Reason::Other)) : none);
            query->bindValue(4, number);
        } else if (stored_) {
            // Valid with no date is what a permit without a row is: only a row there already is changed.
            query = &clear_[withState];
            query->bindValue(0, number);
        } else {
            return;
        }
        if (!query->exec())
            throw Error(Fault::RowFailed, {QString::number(line), Connection::EngineText(query->lastError())});
    }

private:
    bool dates_;
    QDate today_;
    bool stored_ = false;
    QSqlQuery upsert_[2], clear_[2]; // without and with a 狀態
};

} // namespace

const QList<Problem>& Import::Check(const Source& source)
{
    problems_.clear();
    conflicts_.clear();
    warnings_.clear();
    names_.clear();
    problemCount_ = warningCount_ = 0;
    rows_ = updates_ = skipped_ = 0;
    checked_ = false;
    keys_.reset();
    source_ = source;
    Decoder decoder(source);
    const std::unique_ptr<RowReader> reader = source.Open();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    Csv::Row row;
    QList<const FieldDef*> defs; // each column's field; null for a name that is unknown or repeated
    bool header = false;
    int plate = -1, permit = -1;
    const auto add = [&](Problem problem, qint64 line, int column) {
        problem.line = line;
        problem.column = column;
        if (header && column >= 0 && column < names_.size())
            problem.field = names_[column];
        const bool warning = problem.IsWarning();
        QList<Problem>& list = warning ? warnings_ : problems_;
        ++(warning ? warningCount_ : problemCount_);
        if (list.size() < KeptProblems)
            list.append(std::move(problem));
    };
    // Spreadsheets leave rows of nothing but separators after the last one: skipped like blank lines.
    const auto next = [&] {
        while (reader->Next(row)) {
            digest(hash, row);
            if (!blank(row))
                return true;
            ++skipped_;
        }
        return false;
    };
    const bool big5 = source.encoding != Csv::Encoding::Utf8;
    bool whole = false; // read to its end
    try {
        if (!next()) {
            ++problemCount_;
            problems_.append(Problem{Kind::Empty, 0, -1, {}, {}});
            return problems_;
        }
        QStringList known;
        for (const auto* fields : {&Schema::TextFields(), &permitFields()}) {
            for (const FieldDef& def : *fields)
                known.append(def.name);
        }
        for (int i = 0; i < row.fields.size(); ++i) {
            QString name;
            Problem problem;
            const FieldDef* def = nullptr;
            if (!decoder.Decode(row.fields[i], -1, name, problem)) {
                add(problem, row.line, i);
            } else if (!(def = HeaderField(name))) {
                add({Kind::UnknownColumn, 0, -1, {}, QStringList{name} + known}, row.line, i);
            } else if (names_.contains(def->name)) {
                add({Kind::RepeatedColumn, 0, -1, {}, {name}}, row.line, i);
                def = nullptr;
            }
            names_.append(def ? def->name : name);
            defs.append(def);
        }
        header = true;
        plate = static_cast<int>(names_.indexOf(Schema::PlateField));
        permit = static_cast<int>(names_.indexOf(Schema::PermitField));
        validColumn_ = static_cast<int>(names_.indexOf(Permits::ValidUntilField));
        stateColumn_ = static_cast<int>(names_.indexOf(Permits::StateField));
        if (plate < 0)
            add({Kind::NoPlateColumn, 0, -1, {}, {Schema::PlateField}}, row.line, -1);
        else
            keys_ = std::make_unique<Keys>();
        // From here to the last row written, one transaction: a failure, or the process killed, leaves the register
        // as it was.
        if (keys_ && writing_ && !open_) {
            connection_.Transaction();
            open_ = true;
            Operation::LockRegister(connection_);
        }
        if (keys_) {
            QSqlQuery existing =
                prepare(connection_, QStringLiteral("SELECT Id, %1, %2 FROM %3")
                                         .arg(Schema::Quoted(Schema::PlateField), Schema::Quoted(Schema::PermitField),
                                              Schema::RecordTable));
            if (!existing.exec())
                throw DatabaseError(Connection::EngineText(existing.lastError()));
            while (existing.next())
                keys_->RegisterRecord(existing.value(0).toLongLong(), existing.value(1).toString(),
                                      existing.value(2).toString());
        }
        const int width = static_cast<int>(names_.size());
        QStringList values;
        while (next()) {
            if (row.fields.size() != width) {
                add({Kind::FieldCount, 0, -1, {}, {QString::number(row.fields.size()), QString::number(width)}},
                    row.line, -1);
                continue;
            }
            values.clear();
            bool good = true;
            for (int i = 0; i < width; ++i) {
                QString value;
                Problem problem;
                if (!decoder.Decode(row.fields[i], sizeOf(defs[i]), value, problem)) {
                    add(problem, row.line, i);
                    good = false;
                } else if (i == plate && value.isEmpty()) {
                    add({Kind::EmptyPlate, 0, -1, {}, {}}, row.line, i);
                    good = false;
                } else if (i == validColumn_ && !value.isEmpty() && !ValidUntil(value).isValid()) {
                    add({Kind::BadDate, 0, -1, {}, {value}}, row.line, i);
                    good = false;
                } else if (i == stateColumn_ && !value.isEmpty() && value != Permits::ValidState &&
                           value != Permits::RevokedState) {
                    add({Kind::BadState, 0, -1, {}, {value, Permits::ValidState, Permits::RevokedState}}, row.line, i);
                    good = false;
                } else if (big5 && lostCharacter(value)) {
                    add({Kind::LostCharacter, 0, -1, {}, {value}}, row.line, i);
                }
                values.append(std::move(value));
            }
            for (const int column : std::as_const(row.numbers)) {
                if (column < width && zerosCount(names_[column]))
                    add({Kind::NumberCell, 0, -1, {}, {values[column]}}, row.line, column);
            }
            if (good) {
                ++rows_;
                if (keys_)
                    conflicts(values, row.line, plate, permit);
            }
        }
        whole = true;
    } catch (const Csv::Error& e) {
        const Kind kind = malformed(e.Kind());
        add({kind,
             0,
             -1,
             {},
             kind == Kind::LongValue    ? QStringList{QString::number(Csv::LongestValue())}
             : kind == Kind::ManyFields ? QStringList{QString::number(Csv::MostFields)}
                                        : QStringList{}},
            e.Line(), e.FieldIndex());
    }
    for (Problem& conflict : conflicts_) {
        if (problems_.size() >= KeptProblems)
            break;
        problems_.append(std::move(conflict));
    }
    conflicts_.clear();
    digest_ = hash.result();
    checked_ = whole && problemCount_ == 0;
    return problems_;
}

void Import::conflicts(const QStringList& values, qint64 line, int plateColumn, int permitColumn)
{
    const auto conflict = [&](Kind kind, int column, QStringList values) {
        ++problemCount_;
        if (conflicts_.size() < KeptProblems)
            conflicts_.append(Problem{kind, line, column, names_[column], std::move(values)});
    };
    const QString& plate = values[plateColumn];
    qint64 target = 0;
    const Keys::Seen seen = keys_->Plate(PlateKey(plate), line);
    if (seen.above) {
        conflict(Kind::OnLineAbove, plateColumn, {plate, QString::number(seen.above)});
    } else if (seen.record >= 0) {
        if (!update_)
            conflict(Kind::InRegister, plateColumn, {plate, seen.spelling});
        else if (seen.record == 0)
            conflict(Kind::SharedPlate, plateColumn, {plate});
        else
            target = seen.record;
    }
    if (permitColumn >= 0 && !values[permitColumn].isEmpty()) {
        const QString& permit = values[permitColumn];
        const Keys::Seen there = keys_->Permit(permit, line);
        if (there.above)
            conflict(Kind::OnLineAbove, permitColumn, {permit, QString::number(there.above)});
        else if (there.record >= 0 && (target == 0 || there.record != target))
            conflict(Kind::InRegister, permitColumn, {permit});
    }
    if (target)
        ++updates_;
}

void Import::Write(const Operation::Progress& progress)
{
    // The column names come from the file: only checked ones may reach the statements.
    if (!checked_ || !keys_)
        throw std::logic_error("CsvImport::Import::Write: rows not checked, or with problems");
    // Each row goes into eight indexes in no order of theirs: with SQLite's default cache of 2 MB the changed pages
    // spill to the file before the commit, each spill syncing the journal, and 100,000 rows took 25 s instead of 2.
    std::optional<QVariant> cache;
    if (connection_.GetEngine().Which() == Engine::Kind::SQLite) {
        QSqlQuery size = connection_.Exec(QStringLiteral("PRAGMA cache_size"));
        cache = size.next() ? size.value(0) : QVariant(-2000);
        connection_.Exec(QStringLiteral("PRAGMA cache_size = -%1").arg(kWriteCacheKiB));
    }
    const auto restore = qScopeGuard([&] {
        if (cache) {
            try {
                connection_.Exec(QStringLiteral("PRAGMA cache_size = %1").arg(cache->toLongLong()));
            } catch (const DatabaseError&) {
                // a size that was read can be set again; nothing to lose if not
            }
        }
    });
    const auto changed = [&] { return Error(Fault::Changed, {source_.path}); };
    try {
        if (!open_) {
            connection_.Transaction();
            open_ = true;
            Operation::LockRegister(connection_);
        }
        QStringList columns, marks, sets;
        QList<const FieldDef*> defs;
        // An update finds its record by the plate's key and keeps the register's spelling of it: "rlz 7353" in a
        // file leaves "RLZ-7353" as it is.
        std::vector<bool> stored; // whether the column is the register's, not the permit's
        for (const QString& name : std::as_const(names_)) {
            const FieldDef* def = HeaderField(name);
            defs.append(def);
            stored.push_back(!isPermitField(def));
            if (!stored.back())
                continue;
            columns.append(Schema::Quoted(name));
            marks.append(QStringLiteral("?"));
            // A masked identity number (an export's) is not given: an update keeps the stored one.
            if (name == Schema::IdentityField)
                sets.append(QStringLiteral("%1 = coalesce(?, %1)").arg(Schema::Quoted(name)));
            else if (name != Schema::PlateField)
                sets.append(Schema::Quoted(name) + QStringLiteral(" = ?"));
        }
        const Engine& engine = connection_.GetEngine();
        QSqlQuery insert =
            prepare(connection_, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                         .arg(Schema::RecordTable, columns.join(u','), marks.join(u',')) +
                                     engine.ReturningId());
        // Each added record's plate key, as it is added: the gate finds the plates by their keys, and only a desk
        // that may write (the record window) makes keys that are missing.
        Permits::CreateMissing(connection_);
        QSqlQuery key =
            prepare(connection_, QStringLiteral("INSERT INTO %1 (Id, %2, %3) VALUES (?, ?, ?)")
                                     .arg(Permits::KeyTable, Schema::Quoted(Schema::PlateField), Permits::KeyColumn));
        // A file of plates alone updates nothing of the records it names.
        const bool changes = !sets.isEmpty();
        QSqlQuery change =
            changes ? prepare(connection_,
                              QStringLiteral("UPDATE %1 SET %2 WHERE Id = ?").arg(Schema::RecordTable, sets.join(u',')))
                    : QSqlQuery();
        const int width = static_cast<int>(names_.size());
        const int plate = static_cast<int>(names_.indexOf(Schema::PlateField));
        const int permit = static_cast<int>(names_.indexOf(Schema::PermitField));
        const int identity = static_cast<int>(names_.indexOf(Schema::IdentityField));
        std::optional<PermitWriter> permits;
        if (validColumn_ >= 0 || stateColumn_ >= 0)
            permits.emplace(connection_, validColumn_ >= 0, permit < 0, QDate::currentDate());
        const qint64 total = rows_;
        // The file read again, row for row as Check read it: a row it would refuse now, or any other difference,
        // and nothing is written.
        Decoder decoder(source_);
        const std::unique_ptr<RowReader> reader = source_.Open();
        QCryptographicHash hash(QCryptographicHash::Sha256);
        Csv::Row row;
        bool header = true;
        qint64 r = 0;
        QString value;
        QStringList values;
        Problem problem;
        try {
            while (reader->Next(row)) {
                digest(hash, row);
                if (blank(row))
                    continue;
                if (std::exchange(header, false))
                    continue;
                if (row.fields.size() != width || r >= total)
                    throw changed();
                values.clear();
                for (int i = 0; i < width; ++i) {
                    if (!decoder.Decode(row.fields[i], sizeOf(defs[i]), value, problem) ||
                        (i == plate && value.isEmpty()))
                        throw changed();
                    values.append(value);
                }
                const QDate until = validColumn_ >= 0 ? ValidUntil(values[validColumn_]) : QDate();
                const QString state = stateColumn_ >= 0 ? values[stateColumn_] : QString();
                if ((validColumn_ >= 0 && !values[validColumn_].isEmpty() && !until.isValid()) ||
                    (!state.isEmpty() && state != Permits::ValidState && state != Permits::RevokedState))
                    throw changed();
                const qint64 target = update_ ? keys_->Record(PlateKey(values[plate])) : 0;
                const bool masked = identity >= 0 && Privacy::IsMasked(values[identity]);
                if (!target || changes) {
                    QSqlQuery& statement = target ? change : insert;
                    int bound = 0;
                    for (int i = 0; i < width; ++i) {
                        if (!stored[size_t(i)] || (target && i == plate))
                            continue;
                        if (i == identity && masked)
                            statement.bindValue(bound++, target ? QVariant(QMetaType::fromType<QString>())
                                                                : QVariant(QStringLiteral("")));
                        else
                            statement.bindValue(bound++, values[i]);
                    }
                    if (target)
                        statement.bindValue(bound, target);
                    if (!statement.exec())
                        throw Error(Fault::RowFailed,
                                    {QString::number(row.line), Connection::EngineText(statement.lastError())});
                    if (!target) {
                        key.bindValue(0, QVariant::fromValue<qlonglong>(engine.InsertedId(insert)));
                        key.bindValue(1, values[plate]);
                        key.bindValue(2, Permits::PlateKey(values[plate]));
                        if (!key.exec())
                            throw Error(Fault::RowFailed,
                                        {QString::number(row.line), Connection::EngineText(key.lastError())});
                    }
                }
                if (permits) {
                    if (permit >= 0 && !values[permit].isEmpty())
                        permits->Write(values[permit], until, state, row.line);
                    else if (permit < 0 && target)
                        permits->Write(QVariant::fromValue<qlonglong>(target), until, state, row.line);
                }
                if ((r & 1023) == 0)
                    Operation::Report(progress, r, total);
                ++r;
            }
        } catch (const Csv::Error&) {
            throw changed();
        }
        if (r != total || hash.result() != digest_)
            throw changed();
        // One entry for the import besides its rows' own, committed with them.
        if (Audit::HasTable(connection_))
            Audit::Append(connection_, Audit::Kind::Imported, 0, {},
                          QJsonObject{{QStringLiteral("file"),
                                       source_.path.isEmpty() ? QString() : QFileInfo(source_.path).absoluteFilePath()},
                                      {QStringLiteral("added"), rows_ - updates_},
                                      {QStringLiteral("updated"), changes ? updates_ : 0}});
        Operation::Report(progress, total, total);
    } catch (...) {
        rollback();
        throw;
    }
    open_ = false;
    checked_ = false;
    try {
        connection_.Commit(); // rolls back when it fails
    } catch (const DatabaseError& e) {
        throw Error(Fault::CommitFailed, {e.Text()});
    }
    // The gate finds the new plates at once; a key left behind is made by the next record window.
    try {
        if (Permits::HasTables(connection_))
            Permits::RefreshKeys(connection_);
    } catch (const DatabaseError&) {
    }
}

} // namespace CsvImport
