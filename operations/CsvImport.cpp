#include "operations/CsvImport.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "dataset/Engine.h"
#include "operations/RegisterLock.h"
#include "schema/Schema.h"

#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <optional>
#include <stdexcept>

namespace CsvImport {

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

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

QByteArrayView firstNonAsciiLine(QByteArrayView text)
{
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            begin = i + 1;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            qsizetype end = text.indexOf('\n', i);
            if (end < 0)
                end = text.size();
            return text.sliced(begin, end - begin);
        }
    }
    return {};
}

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

const FieldDef* fieldNamed(const QString& name)
{
    const QString key = headerKey(name);
    for (const FieldDef& def : Schema::TextFields()) {
        if (headerKey(def.name) == key)
            return &def;
    }
    return nullptr;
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
    case Csv::Malformed::CarriageReturn:
        break;
    }
    return Kind::CarriageReturn;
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

Source Read(const QString& path, std::optional<Csv::Encoding> encoding)
{
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        throw Error(Fault::Unreadable, {path, input.errorString()});
    // A run without a separator or a line end is part of one value, which, quoted with its quotes doubled, has at
    // least half its bytes: past that, the reader's refusal is certain and nothing after it is needed.
    const qsizetype longest = 2 * Csv::LongestValue() + 2;
    QByteArray bytes;
    qsizetype run = 0;
    char chunk[1 << 16];
    qint64 read;
    while ((read = input.read(chunk, sizeof chunk)) > 0) {
        for (qint64 i = 0; i < read; ++i) {
            const char c = chunk[i];
            if (c == ',' || c == ';' || c == '\t' || c == '\n' || c == '\r') {
                run = 0;
            } else if (++run > longest) {
                bytes.append(chunk, i + 1);
                return Detect(std::move(bytes), encoding);
            }
        }
        bytes.append(chunk, read);
    }
    if (read < 0)
        throw Error(Fault::Unreadable, {path, input.errorString()});
    return Detect(std::move(bytes), encoding);
}

Source Detect(QByteArray bytes, std::optional<Csv::Encoding> encoding)
{
    Source source;
    source.bytes = std::move(bytes);
    const bool bom = source.bytes.startsWith(kBom) && encoding.value_or(Csv::Encoding::Utf8) == Csv::Encoding::Utf8;
    source.start = bom ? kBom.size() : 0;
    if (encoding) {
        source.encoding = *encoding;
    } else if (!bom) {
        const QByteArrayView text = QByteArrayView(source.bytes).sliced(source.start);
        if (!text.isValidUtf8()) {
            if (isBig5(text)) {
                source.encoding = Csv::Encoding::Big5;
            } else {
                // The first line that is not ASCII (the header, as a rule) tells which encoding the file meant, so
                // that its bad bytes are found where they are.
                source.neither = true;
                const QByteArrayView line = firstNonAsciiLine(text);
                if (!line.isValidUtf8() && isBig5(line))
                    source.encoding = Csv::Encoding::Big5;
            }
        }
    }
    if (source.encoding != Csv::Encoding::Utf8)
        big5Decoder(source.encoding);
    source.separator = Csv::DetectSeparator(source.bytes, source.start);
    return source;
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
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            return fail(Kind::Control, {QString::number(int(u))});
        if (encoding_ != Csv::Encoding::Utf8 && privateUse(u))
            return notText();
    }
    if (const char32_t c = Schema::InvisibleCharacter(text))
        return fail(Kind::Invisible, {Schema::CharacterCode(c)});
    text = trimmed(text);
    if (guarded_)
        text = Csv::Unguarded(text);
    if (size >= 0 && text.size() > size)
        return fail(Kind::TooLong, {QString::number(text.size()), QString::number(size)});
    return true;
}

QString PlateKey(const QString& plate)
{
    QString key;
    key.reserve(plate.size());
    for (const QChar c : plate) {
        if (!isSpace(c) && c != QLatin1Char('-'))
            key += c.toUpper();
    }
    return key;
}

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

const QList<Problem>& Import::Check(const Source& source)
{
    problems_.clear();
    warnings_.clear();
    names_.clear();
    lines_.clear();
    rows_.clear();
    targets_.clear();
    updates_ = 0;
    skipped_ = 0;
    Decoder decoder(source);
    Csv::Reader reader(source.bytes, source.start, source.separator);
    Csv::Row row;
    QList<const FieldDef*> defs; // each column's field; null for a name that is unknown or repeated
    bool header = false;
    int plate = -1;
    const auto add = [&](Problem problem, qint64 line, int column) {
        problem.line = line;
        problem.column = column;
        if (header && column >= 0 && column < names_.size())
            problem.field = names_[column];
        (problem.IsWarning() ? warnings_ : problems_).append(std::move(problem));
    };
    // Spreadsheets leave rows of nothing but separators after the last one: skipped like blank lines.
    const auto next = [&] {
        while (reader.Next(row)) {
            if (!blank(row))
                return true;
            ++skipped_;
        }
        return false;
    };
    const bool big5 = source.encoding != Csv::Encoding::Utf8;
    qsizetype number = 0; // the next of source.numbers
    try {
        if (!next()) {
            problems_.append(Problem{Kind::Empty, 0, -1, {}, {}});
            return problems_;
        }
        QStringList known;
        for (const FieldDef& def : Schema::TextFields())
            known.append(def.name);
        for (int i = 0; i < row.fields.size(); ++i) {
            QString name;
            Problem problem;
            const FieldDef* def = nullptr;
            if (!decoder.Decode(row.fields[i], -1, name, problem)) {
                add(problem, row.line, i);
            } else if (!(def = fieldNamed(name))) {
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
        if (plate < 0)
            add({Kind::NoPlateColumn, 0, -1, {}, {Schema::PlateField}}, row.line, -1);
        const int width = static_cast<int>(names_.size());
        while (next()) {
            if (row.fields.size() != width) {
                add({Kind::FieldCount, 0, -1, {}, {QString::number(row.fields.size()), QString::number(width)}},
                    row.line, -1);
                continue;
            }
            QStringList values;
            values.reserve(width);
            bool good = true;
            for (int i = 0; i < width; ++i) {
                QString value;
                Problem problem;
                if (!decoder.Decode(row.fields[i], defs[i] ? defs[i]->size : -1, value, problem)) {
                    add(problem, row.line, i);
                    good = false;
                } else if (i == plate && value.isEmpty()) {
                    add({Kind::EmptyPlate, 0, -1, {}, {}}, row.line, i);
                    good = false;
                } else if (big5 && lostCharacter(value)) {
                    add({Kind::LostCharacter, 0, -1, {}, {value}}, row.line, i);
                }
                values.append(std::move(value));
            }
            for (; number < source.numbers.size() && source.numbers[number].first <= row.line; ++number) {
                const auto [line, column] = source.numbers[number];
                if (line == row.line && column < width && zerosCount(names_[column]))
                    add({Kind::NumberCell, 0, -1, {}, {values[column]}}, line, column);
            }
            if (good) {
                lines_.append(row.line);
                rows_.append(std::move(values));
            }
        }
    } catch (const Csv::Error& e) {
        const Kind kind = malformed(e.Kind());
        add({kind,
             0,
             -1,
             {},
             kind == Kind::LongValue ? QStringList{QString::number(Csv::LongestValue())} : QStringList{}},
            e.Line(), e.FieldIndex());
    }
    if (plate >= 0)
        conflicts(plate, static_cast<int>(names_.indexOf(Schema::PermitField)));
    return problems_;
}

void Import::conflicts(int plateColumn, int permitColumn)
{
    // From here to the last row written, one transaction: a failure, or the process killed, leaves the register as
    // it was.
    if (writing_ && !open_) {
        connection_.Transaction();
        open_ = true;
        Operation::LockRegister(connection_);
    }
    // By PlateKey: the record's identity, or 0 when several records share the plate, and the register's spelling.
    QHash<QString, std::pair<qint64, QString>> plates;
    QHash<QString, qint64> permits; // the same for non-empty permits
    {
        QSqlQuery existing = connection_.Exec(
            QStringLiteral("SELECT Id, %1, %2 FROM %3")
                .arg(Schema::Quoted(Schema::PlateField), Schema::Quoted(Schema::PermitField), Schema::RecordTable));
        while (existing.next()) {
            const qint64 id = existing.value(0).toLongLong();
            const auto note = [id](QHash<QString, qint64>& map, const QString& value) {
                auto it = map.find(value);
                if (it == map.end())
                    map.insert(value, id);
                else
                    it.value() = 0;
            };
            const QString plate = existing.value(1).toString();
            auto it = plates.find(PlateKey(plate));
            if (it == plates.end())
                plates.insert(PlateKey(plate), {id, plate});
            else
                it->first = 0;
            const QString permit = existing.value(2).toString();
            if (!permit.isEmpty())
                note(permits, permit);
        }
    }
    const auto conflict = [&](Kind kind, qint64 line, int column, QStringList values) {
        problems_.append(Problem{kind, line, column, names_[column], std::move(values)});
    };
    QHash<QString, qint64> platesAbove, permitsAbove; // plate key or permit -> line
    targets_.reserve(rows_.size());
    for (qsizetype r = 0; r < rows_.size(); ++r) {
        const QStringList& values = rows_[r];
        const qint64 line = lines_[r];
        const QString& plate = values[plateColumn];
        const QString key = PlateKey(plate);
        qint64 target = 0;
        if (const auto above = platesAbove.constFind(key); above != platesAbove.cend()) {
            conflict(Kind::OnLineAbove, line, plateColumn, {plate, QString::number(*above)});
        } else if (const auto there = plates.constFind(key); there != plates.cend()) {
            if (!update_)
                conflict(Kind::InRegister, line, plateColumn, {plate, there->second});
            else if (there->first == 0)
                conflict(Kind::SharedPlate, line, plateColumn, {plate});
            else
                target = there->first;
        }
        platesAbove.insert(key, line);
        if (permitColumn >= 0 && !values[permitColumn].isEmpty()) {
            const QString& permit = values[permitColumn];
            if (const auto above = permitsAbove.constFind(permit); above != permitsAbove.cend())
                conflict(Kind::OnLineAbove, line, permitColumn, {permit, QString::number(*above)});
            else if (const auto there = permits.constFind(permit);
                     there != permits.cend() && (target == 0 || *there != target))
                conflict(Kind::InRegister, line, permitColumn, {permit});
            permitsAbove.insert(permit, line);
        }
        targets_.append(target);
        if (target)
            ++updates_;
    }
}

void Import::Write(const Operation::Progress& progress)
{
    // The column names come from the file: only checked ones may reach the statements.
    if (!problems_.isEmpty() || targets_.size() != rows_.size())
        throw std::logic_error("CsvImport::Import::Write: rows not checked, or with problems");
    // Each row goes into eight indexes in no order of theirs: with SQLite's default cache of 2 MB the changed pages
    // spill to the file before the commit, each spill syncing the journal, and 100,000 rows took 25 s instead of 2.
    std::optional<QVariant> cache;
    if (connection_.GetEngine().Which() == Engine::Kind::SQLite) {
        QSqlQuery size = connection_.Exec(QStringLiteral("PRAGMA cache_size"));
        cache = size.next() ? size.value(0) : QVariant(-2000);
        connection_.Exec(QStringLiteral("PRAGMA cache_size = -262144")); // at most 256 MB, only as pages are used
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
    try {
        if (!open_) {
            connection_.Transaction();
            open_ = true;
            Operation::LockRegister(connection_);
        }
        QStringList columns, marks, sets;
        for (const QString& name : std::as_const(names_)) {
            columns.append(Schema::Quoted(name));
            marks.append(QStringLiteral("?"));
            sets.append(Schema::Quoted(name) + QStringLiteral(" = ?"));
        }
        QSqlQuery insert = prepare(connection_, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                                    .arg(Schema::RecordTable, columns.join(u','), marks.join(u',')));
        QSqlQuery change = prepare(
            connection_, QStringLiteral("UPDATE %1 SET %2 WHERE Id = ?").arg(Schema::RecordTable, sets.join(u',')));
        const int width = static_cast<int>(names_.size());
        const qint64 total = rows_.size();
        for (qsizetype r = 0; r < total; ++r) {
            QSqlQuery& query = targets_[r] ? change : insert;
            const QStringList& values = rows_[r];
            for (int i = 0; i < width; ++i)
                query.bindValue(i, values[i]);
            if (targets_[r])
                query.bindValue(width, targets_[r]);
            if (!query.exec())
                throw Error(Fault::RowFailed, {QString::number(lines_[r]), Connection::EngineText(query.lastError())});
            if ((r & 1023) == 0)
                Operation::Report(progress, r, total);
        }
        Operation::Report(progress, total, total);
    } catch (...) {
        rollback();
        throw;
    }
    open_ = false;
    try {
        connection_.Commit(); // rolls back when it fails
    } catch (const DatabaseError& e) {
        throw Error(Fault::CommitFailed, {e.Text()});
    }
}

} // namespace CsvImport
