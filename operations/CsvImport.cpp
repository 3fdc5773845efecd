#include "operations/CsvImport.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/Schema.h"

#include <QFile>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <stdexcept>

namespace CsvImport {

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

// Each value is decoded on its own; the file's byte-order mark is gone by then, so a U+FEFF that opens a value is
// the value's own and is kept.
constexpr QStringConverter::Flags utf8Flags =
    QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;

// Big5's user-defined area decodes to private-use characters: nothing a spreadsheet means as text.
bool privateUse(char16_t u)
{
    return u >= 0xE000 && u <= 0xF8FF;
}

QStringDecoder big5Decoder()
{
    QStringDecoder decoder("Big5", QStringConverter::Flag::Stateless);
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
    return Detect(input.readAll(), encoding);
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
            if (isBig5(text))
                source.encoding = Csv::Encoding::Big5;
            else
                source.neither = true;
        }
    }
    if (source.encoding == Csv::Encoding::Big5)
        big5Decoder();
    return source;
}

Decoder::Decoder(Csv::Encoding encoding, bool neither)
    : encoding_(encoding), neither_(neither),
      decoder_(encoding == Csv::Encoding::Utf8 ? QStringDecoder(QStringConverter::Utf8, utf8Flags) : big5Decoder())
{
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
        if (encoding_ == Csv::Encoding::Big5 && privateUse(u))
            return notText();
    }
    if (size >= 0 && text.size() > size)
        return fail(Kind::TooLong, {QString::number(text.size()), QString::number(size)});
    return true;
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
    names_.clear();
    lines_.clear();
    rows_.clear();
    targets_.clear();
    updates_ = 0;
    Decoder decoder(source.encoding, source.neither);
    Csv::Reader reader(source.bytes, source.start);
    Csv::Row row;
    QList<const FieldDef*> defs; // each column's field; null for a name that is unknown or repeated
    bool header = false;
    int plate = -1;
    const auto add = [&](Problem problem, qint64 line, int column) {
        problem.line = line;
        problem.column = column;
        if (header && column >= 0 && column < names_.size())
            problem.field = names_[column];
        problems_.append(std::move(problem));
    };
    try {
        if (!reader.Next(row)) {
            problems_.append(Problem{Kind::Empty, 0, -1, {}, {}});
            return problems_;
        }
        for (int i = 0; i < row.fields.size(); ++i) {
            QString name;
            Problem problem;
            const FieldDef* def = nullptr;
            if (!decoder.Decode(row.fields[i], -1, name, problem))
                add(problem, row.line, i);
            else if (!(def = Schema::TextField(name)))
                add({Kind::UnknownColumn, 0, -1, {}, {name}}, row.line, i);
            else if (names_.contains(name)) {
                add({Kind::RepeatedColumn, 0, -1, {}, {name}}, row.line, i);
                def = nullptr;
            }
            names_.append(name);
            defs.append(def);
        }
        header = true;
        plate = static_cast<int>(names_.indexOf(Schema::PlateField));
        if (plate < 0)
            add({Kind::NoPlateColumn, 0, -1, {}, {Schema::PlateField}}, row.line, -1);
        const int width = static_cast<int>(names_.size());
        while (reader.Next(row)) {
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
                }
                values.append(std::move(value));
            }
            if (good) {
                lines_.append(row.line);
                rows_.append(std::move(values));
            }
        }
    } catch (const Csv::Error& e) {
        add({malformed(e.Kind()), 0, -1, {}, {}}, e.Line(), e.FieldIndex());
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
    }
    QHash<QString, qint64> plates;  // the record's identity, or 0 when several records share the plate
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
            note(plates, existing.value(1).toString());
            const QString permit = existing.value(2).toString();
            if (!permit.isEmpty())
                note(permits, permit);
        }
    }
    const auto conflict = [&](Kind kind, qint64 line, int column, QStringList values) {
        problems_.append(Problem{kind, line, column, names_[column], std::move(values)});
    };
    QHash<QString, qint64> platesAbove, permitsAbove; // value -> line
    targets_.reserve(rows_.size());
    for (qsizetype r = 0; r < rows_.size(); ++r) {
        const QStringList& values = rows_[r];
        const qint64 line = lines_[r];
        const QString& plate = values[plateColumn];
        qint64 target = 0;
        if (const auto above = platesAbove.constFind(plate); above != platesAbove.cend()) {
            conflict(Kind::OnLineAbove, line, plateColumn, {plate, QString::number(*above)});
        } else if (const auto there = plates.constFind(plate); there != plates.cend()) {
            if (!update_)
                conflict(Kind::InRegister, line, plateColumn, {plate});
            else if (*there == 0)
                conflict(Kind::SharedPlate, line, plateColumn, {plate});
            else
                target = *there;
        }
        platesAbove.insert(plate, line);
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
    try {
        if (!open_) {
            connection_.Transaction();
            open_ = true;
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
