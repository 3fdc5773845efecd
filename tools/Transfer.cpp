// export and import: the register's text fields as CSV, for spreadsheets.
#include "dataset/DatabaseError.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/Csv.h"
#include "tools/Progress.h"
#include "tools/Register.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringDecoder>
#include <QStringEncoder>
#include <cstdio>
#include <optional>

namespace {

// The header names of the plate and permit columns: import requires the plate column in every
// header and a non-empty plate in every row, and checks a permit for duplicates only when it is
// non-empty.
const QString kPlate = QStringLiteral("車牌號碼");
const QString kPermit = QStringLiteral("停車證號");
// The UTF-8 byte-order mark: written before a UTF-8 export's header, and skipped at the start of
// an import that is read as UTF-8.
const QByteArray kBom("\xEF\xBB\xBF");
// Export hands its buffer to the device once it reaches 1 << 20 = 1,048,576 bytes, and once more
// at the end for the remainder, so memory use does not grow with the number of records.
constexpr qsizetype kFlushBytes = 1 << 20;

// An import without --encoding keeps an empty optional, which means detect; export turns the same
// absence into Utf8.
enum class Encoding { Utf8, Big5 };

// The default named here is only help text; each command applies its own default to what
// parseEncoding returns.
QCommandLineOption encodingOption(const QString& byDefault)
{
    return QCommandLineOption(QStringLiteral("encoding"), QStringLiteral("utf-8 or big5 (default: %1).").arg(byDefault),
                              QStringLiteral("NAME"));
}

// Returns nullopt when --encoding is absent; the name is lower-cased first, so "UTF-8", "Utf8" and
// "BIG5" are all accepted.
std::optional<Encoding> parseEncoding(const CommandLine& line)
{
    if (!line.IsSet(QStringLiteral("encoding")))
        return std::nullopt;
    const QString name = line.Value(QStringLiteral("encoding")).toLower();
    if (name == QLatin1String("utf-8") || name == QLatin1String("utf8"))
        return Encoding::Utf8;
    if (name == QLatin1String("big5"))
        return Encoding::Big5;
    line.Fail(QStringLiteral("--encoding must be utf-8 or big5, not '%1'").arg(line.Value(QStringLiteral("encoding"))));
}

// isValid is false when this Qt offers no converter under the name "Big5"; export's encoder and
// import's decoder are both checked before any data is read.
void checkBig5Available(const QStringConverter& converter)
{
    if (!converter.isValid())
        throw Failure(QStringLiteral("This system's Qt has no Big5 converter"));
}

// ---- export

int runExport(const QStringList& args)
{
    CommandLine line(QStringLiteral("export"), QStringLiteral("[options]"),
                     QStringLiteral("Write the eleven text fields of every record as CSV, with a header row of the "
                                    "field names, records in the order they were added. UTF-8 carries a byte-order "
                                    "mark, so that a spreadsheet reads it right."));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Write to FILE instead of standard output."),
                                    QStringLiteral("FILE"));
    line.AddOption(output);
    line.AddOption(encodingOption(QStringLiteral("utf-8")));
    // No positional argument is allowed; when Parse returns false the command ends with status 0.
    if (!line.Parse(args, 0, 0))
        return 0;
    const Encoding encoding = parseEncoding(line).value_or(Encoding::Utf8);

    // Built even for UTF-8 so that the encode lambda can refer to it; it is checked and used only
    // for Big5. Stateless: each call encodes its text alone, without state carried over from the
    // previous row.
    QStringEncoder big5("Big5", QStringConverter::Flag::Stateless);
    if (encoding == Encoding::Big5)
        checkBig5Available(big5);
    const auto encode = [&](const QString& text) {
        return encoding == Encoding::Utf8 ? text.toUtf8() : QByteArray(big5.encode(text));
    };

    const std::unique_ptr<Connection> connection = Register::Open();
    // The order of these definitions gives both the header order and the SELECT column order, so
    // values.value(i) below is fields[i].
    const std::vector<FieldDef>& fields = Register::TextFields();

    // -o writes beside the file and renames at the end: a failed export leaves no half file.
    QSaveFile file;
    QIODevice* device = nullptr;
    if (line.IsSet(QStringLiteral("output"))) {
        file.setFileName(line.Value(QStringLiteral("output")));
        if (!file.open(QIODevice::WriteOnly))
            throw Failure(QStringLiteral("%1: %2").arg(line.Value(QStringLiteral("output")), file.errorString()));
        device = &file;
    } else {
        device = &Console::Output();
    }
    // A short write ends the export with the device's error, naming the file or "standard output";
    // the buffer is emptied only after a full write.
    const auto write = [&](QByteArray& buffer) {
        if (device->write(buffer) != buffer.size())
            throw Failure(QStringLiteral("%1: %2").arg(line.IsSet(QStringLiteral("output"))
                                                           ? line.Value(QStringLiteral("output"))
                                                           : QStringLiteral("standard output"),
                                                       device->errorString()));
        buffer.clear();
    };

    QByteArray buffer;
    if (encoding == Encoding::Utf8)
        buffer += kBom;
    QString text;
    QStringList columns;
    // Each name goes into the header escaped for CSV, and into the query quoted as an SQL
    // identifier.
    for (const FieldDef& def : fields) {
        if (!text.isEmpty())
            text += QLatin1Char(',');
        Csv::AppendField(text, def.name);
        columns.append(Register::Quoted(def.name));
    }
    text += QLatin1String("\r\n");
    buffer += encode(text);

    // The engine joins each row's values: one value a row through the driver instead of eleven, which halves the
    // export's time. A row whose values hold a comma, a quote or a line end is read again, value by value, and
    // quoted here.
    // format() with %s gives a null as an empty text, in SQLite (3.38 on) as in PostgreSQL.
    QStringList holes;
    // One %s for each column: for eleven fields the pattern is "%s,%s,...,%s", with ten commas
    // between the values.
    for (qsizetype i = 0; i < columns.size(); ++i)
        holes.append(QStringLiteral("%s"));
    QSqlQuery query = Register::Exec(
        *connection,
        QStringLiteral("SELECT Id, format('%1', %2) FROM Kelvo ORDER BY Id").arg(holes.join(u','), columns.join(u',')));
    // Prepared once, and run only for a row whose joined text cannot be written as it stands.
    QSqlQuery values =
        Register::Prepare(*connection, QStringLiteral("SELECT %1 FROM Kelvo WHERE Id = ?").arg(columns.join(u',')));
    // A joined row of eleven plain values holds exactly ten commas.
    const qsizetype separators = static_cast<qsizetype>(fields.size()) - 1;
    qint64 records = 0;
    while (query.next()) {
        text = query.value(1).toString();
        qsizetype commas = 0;
        bool plain = true;
        for (const QChar c : std::as_const(text)) {
            const char16_t u = c.unicode();
            if (u == u',')
                ++commas;
            else if (u == u'"' || u == u'\r' || u == u'\n')
                plain = false;
        }
        // Example: a value "A,B" makes eleven commas instead of ten, so the row is read again; a
        // quote or a line end in any value needs CSV quoting whatever the count.
        if (!plain || commas != separators) {
            Register::Run(*connection, values, {query.value(0)});
            // A record deleted between the two queries returns no row here.
            if (!values.next())
                throw Failure(QStringLiteral("Record %1 vanished during the export").arg(query.value(0).toLongLong()));
            text.clear();
            for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
                if (i)
                    text += QLatin1Char(',');
                Csv::AppendField(text, values.value(i).toString());
            }
            // finish releases this result so that the prepared query can run again for the next
            // row that needs it.
            values.finish();
        }
        text += QLatin1String("\r\n");
        buffer += encode(text);
        // Checked after each row's encode, so the message names the record whose text Big5 could
        // not encode; trimmed drops the row's CRLF from the message.
        if (encoding == Encoding::Big5 && big5.hasError())
            throw Failure(QStringLiteral("Record %1: a character that Big5 lacks, in '%2'; export as utf-8")
                              .arg(query.value(0).toLongLong())
                              .arg(text.trimmed()));
        ++records;
        if (buffer.size() >= kFlushBytes)
            write(buffer);
    }
    // Writes whatever is left, which with no records is the byte-order mark and the header.
    write(buffer);
    if (line.IsSet(QStringLiteral("output"))) {
        // The target file is replaced only by this commit; the count goes to standard error.
        if (!file.commit())
            throw Failure(QStringLiteral("%1: %2").arg(line.Value(QStringLiteral("output")), file.errorString()));
        Console::Err(
            QStringLiteral("Exported %1 records to %2.").arg(records).arg(line.Value(QStringLiteral("output"))));
    } else if (auto* out = qobject_cast<QFileDevice*>(device)) {
        out->flush();
    }
    return 0;
}

// ---- import

// Each value is decoded on its own; the file's byte-order mark is gone by then, so a U+FEFF that opens a value is
// the value's own and is kept.
constexpr QStringConverter::Flags utf8Flags = QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;

// A value the file holds, decoded and checked: the bytes the spreadsheet wrote become the text the field stores.
class Decoder
{
public:
    // The Big5 decoder is stateless as well: each value decodes on its own.
    explicit Decoder(Encoding encoding)
        : encoding_(encoding), decoder_(encoding == Encoding::Utf8
                                            ? QStringDecoder(QStringConverter::Utf8, utf8Flags)
                                            : QStringDecoder("Big5", QStringConverter::Flag::Stateless))
    {
        if (encoding == Encoding::Big5)
            checkBig5Available(decoder_);
    }
    Encoding Which() const { return encoding_; }

    // Throws Csv::Error naming the field.
    QString Decode(const QByteArray& bytes, qint64 line, int field)
    {
        // Bytes below 0x80 read the same in UTF-8 and in Big5, so they skip the converter and
        // fromLatin1 maps them one to one.
        bool ascii = true;
        for (const char c : bytes) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
        }
        QString text = ascii ? QString::fromLatin1(bytes) : QString(decoder_.decode(bytes));
        // resetState clears the converter's error flag along with any partial input before the
        // error is thrown.
        if (!ascii && decoder_.hasError()) {
            decoder_.resetState();
            throw Csv::Error(line, field,
                             QStringLiteral("bytes that are not %1 text")
                                 .arg(encoding_ == Encoding::Utf8 ? QStringLiteral("UTF-8") : QStringLiteral("Big5")));
        }
        // Refuses C0 controls (below 0x20, tab, CR and LF among them) and the range 0x7F to 0x9F,
        // whichever encoding produced them.
        for (const QChar c : std::as_const(text)) {
            const char16_t u = c.unicode();
            if (u < 0x20 || (u >= 0x7F && u < 0xA0))
                throw Csv::Error(line, field, QStringLiteral("a control character (code %1)").arg(int(u)));
            // Big5's user-defined area decodes to private-use characters: nothing a spreadsheet means as text.
            if (encoding_ == Encoding::Big5 && u >= 0xE000 && u <= 0xF8FF)
                throw Csv::Error(line, field, QStringLiteral("bytes that are not Big5 text"));
        }
        return text;
    }

private:
    Encoding encoding_;
    QStringDecoder decoder_;
};

// Bytes that only the other encoding may read: auto-detection then tries Big5. `where` names the first of them.
struct NotThisEncoding
{
    // Holds "line:field" as two numbers while thrown from parseRows; parse rewrites it into a
    // readable place before passing it on.
    QString where;
};

struct ParsedFile
{
    QList<int> columns;        // for each column of the file, its index among the text fields
    QStringList names;         // the file's column names
    QList<qint64> lines;       // each row's line
    QList<QStringList> values; // each row's values, in the file's column order
};

// Fills the caller's file as it goes and returns a copy, so that parse, when an error escapes,
// still has the column names read so far for its message.
ParsedFile parseRows(const QByteArray& data, qsizetype start, Decoder& decoder, bool detecting, ParsedFile& file)
{
    Csv::Reader reader(data, start);
    Csv::Row row;
    // When detecting, only the decoder's "bytes ..." errors become NotThisEncoding, so a bad byte
    // sequence can send the import on to Big5 while a control character stays an ordinary error.
    const auto decode = [&](const QByteArray& bytes, qint64 line, int field) {
        try {
            return decoder.Decode(bytes, line, field);
        } catch (const Csv::Error& e) {
            if (detecting && e.Text().startsWith(QLatin1String("bytes")))
                throw NotThisEncoding{QStringLiteral("%1:%2").arg(e.Line()).arg(e.FieldIndex())};
            throw;
        }
    };
    // The first record is the header.
    if (!reader.Next(row))
        throw Failure(QStringLiteral("The file is empty: no header row"));
    for (int i = 0; i < row.fields.size(); ++i) {
        // Header names pass through the same decoder and checks as values; each must name a text
        // field, and only once.
        const QString name = decode(row.fields[i], row.line, i);
        const FieldDef* def = Register::TextField(name);
        if (!def)
            throw Csv::Error(row.line, i, QStringLiteral("unknown column name '%1'").arg(name));
        if (file.names.contains(name))
            throw Csv::Error(row.line, i, QStringLiteral("column '%1' named twice").arg(name));
        file.names.append(name);
        // The field's position within TextFields(), taken from the address of the definition that
        // TextField returned.
        file.columns.append(static_cast<int>(def - Register::TextFields().data()));
    }
    if (!file.names.contains(kPlate))
        throw Csv::Error(row.line, -1, QStringLiteral("the header lacks the column %1").arg(kPlate));
    const int width = static_cast<int>(file.names.size());
    const int plate = static_cast<int>(file.names.indexOf(kPlate));
    // Every data row needs exactly as many fields as the header.
    while (reader.Next(row)) {
        if (row.fields.size() != width)
            throw Csv::Error(row.line, -1,
                             QStringLiteral("%1 fields where the header has %2").arg(row.fields.size()).arg(width));
        QStringList values;
        values.reserve(width);
        for (int i = 0; i < width; ++i) {
            QString value = decode(row.fields[i], row.line, i);
            const FieldDef& def = Register::TextFields()[static_cast<size_t>(file.columns[i])];
            // size() counts UTF-16 units, so a character outside the Basic Multilingual Plane
            // counts as two toward the field's limit.
            if (value.size() > def.size)
                throw Csv::Error(
                    row.line, i,
                    QStringLiteral("%1 characters, more than the field's %2").arg(value.size()).arg(def.size));
            values.append(std::move(value));
        }
        if (values[plate].isEmpty())
            throw Csv::Error(row.line, plate, QStringLiteral("empty; every record to import needs its %1").arg(kPlate));
        file.lines.append(row.line);
        file.values.append(std::move(values));
    }
    return file;
}

QString place(qint64 line, int field, const QStringList& names)
{
    QString where = QStringLiteral("line %1").arg(line);
    if (field >= 0 && line > 1 && field < names.size())
        where += QStringLiteral(", field %1").arg(names[field]);
    else if (field >= 0)
        where += QStringLiteral(", column %1").arg(field + 1);
    return where;
}

// Throws Failure naming the file, the line and the field for any bad input.
ParsedFile parse(const QString& path, const QByteArray& data, qsizetype start, Decoder& decoder, bool detecting)
{
    // Declared outside the try so that both handlers see the names parseRows added before it
    // threw.
    ParsedFile file;
    try {
        return parseRows(data, start, decoder, detecting, file);
    } catch (NotThisEncoding& e) {
        const QStringList at = e.where.split(u':');
        e.where = place(at[0].toLongLong(), at[1].toInt(), file.names);
        throw;
    } catch (const Csv::Error& e) {
        throw Failure(QStringLiteral("%1: %2: %3; nothing imported")
                          .arg(path, place(e.Line(), e.FieldIndex(), file.names), e.Text()));
    }
}

// The import's one transaction: rolled back unless committed.
class Guard
{
public:
    // With begin false (a dry run) no transaction is opened, and the destructor then rolls nothing
    // back.
    Guard(Connection& connection, bool begin) : connection_(connection)
    {
        if (!begin)
            return;
        try {
            connection_.Transaction();
        } catch (const DatabaseError& e) {
            throw Failure(QStringLiteral("%1: %2").arg(connection_.DatabaseFile(), e.Text()));
        }
        open_ = true;
    }
    // Runs whenever an exception leaves runImport after the transaction began, undoing every row
    // already written.
    ~Guard()
    {
        if (open_)
            connection_.Rollback();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // open_ is cleared only after a successful commit, so a failed commit is still rolled back by
    // the destructor.
    void Commit()
    {
        try {
            connection_.Commit();
        } catch (const DatabaseError& e) {
            throw Failure(QStringLiteral("%1: %2; nothing imported").arg(connection_.DatabaseFile(), e.Text()));
        }
        open_ = false;
    }

private:
    Connection& connection_;
    bool open_ = false;
};

int runImport(const QStringList& args)
{
    CommandLine line(
        QStringLiteral("import"), QStringLiteral("[options] FILE"),
        QStringLiteral("Add the rows of a CSV file to the register, one record each. The header row names the columns, "
                       "in any order: any of the eleven text fields, %1 among them. A row whose %1, or non-empty %2, "
                       "is already in the register or earlier in the file is a conflict: conflicts are listed and "
                       "nothing is written. Any bad input is refused the same way; the import is all or nothing.")
            .arg(kPlate, kPermit));
    line.AddOption(encodingOption(QStringLiteral("UTF-8, or Big5 when the file is not valid UTF-8")));
    line.AddOption(QCommandLineOption(
        QStringLiteral("update"),
        QStringLiteral("A row whose %1 is already in the register updates that record's columns that the file has.")
            .arg(kPlate)));
    line.AddOption(QCommandLineOption(QStringLiteral("dry-run"),
                                      QStringLiteral("Check everything and say what would be done; write nothing.")));
    line.AddArgument(QStringLiteral("FILE"), QStringLiteral("the CSV file"));
    // Exactly one positional argument: the file.
    if (!line.Parse(args, 1, 1))
        return 0;
    const std::optional<Encoding> encoding = parseEncoding(line);
    const bool update = line.IsSet(QStringLiteral("update"));
    const bool dryRun = line.IsSet(QStringLiteral("dry-run"));
    const QString path = line.Positional().at(0);

    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("%1: %2").arg(path, input.errorString()));
    // The whole file is read into memory; parsing works on these bytes.
    const QByteArray data = input.readAll();
    input.close();
    const std::unique_ptr<Connection> connection = Register::Open();

    // The mark is skipped only when the file will be read as UTF-8; with --encoding big5 parsing
    // starts at byte 0.
    const bool bom = data.startsWith(kBom) && encoding.value_or(Encoding::Utf8) == Encoding::Utf8;
    const qsizetype start = bom ? kBom.size() : 0;
    ParsedFile file;
    // With --encoding given there is no detection: any bad byte is an error at once.
    if (encoding) {
        Decoder decoder(*encoding);
        file = parse(path, data, start, decoder, false);
    } else {
        try {
            Decoder decoder(Encoding::Utf8);
            // Detection is off when the file opens with the mark, so a marked file with bad bytes
            // fails as UTF-8 and is not tried as Big5.
            file = parse(path, data, start, decoder, !bom);
        } catch (const NotThisEncoding& utf8) {
            try {
                Decoder decoder(Encoding::Big5);
                // The Big5 try also detects, so its own byte errors come back as NotThisEncoding,
                // and the message then gives the place found by the UTF-8 try.
                file = parse(path, data, start, decoder, true);
            } catch (const NotThisEncoding&) {
                throw Failure(QStringLiteral("%1: %2: bytes that are neither UTF-8 nor Big5 text; nothing imported")
                                  .arg(path, utf8.where));
            }
        }
    }

    // One transaction from the check for conflicts to the last row: nobody else's write slips in between, and a
    // failure, or the process killed, leaves the register as it was.
    Guard guard(*connection, !dryRun);

    // Conflicts, against the register and against the rows above.
    const int plateColumn = static_cast<int>(file.names.indexOf(kPlate));
    // indexOf gives -1 when the file has no permit column, and the permit check below is then
    // skipped.
    const int permitColumn = static_cast<int>(file.names.indexOf(kPermit));
    QHash<QString, qint64> plates;  // the record's identity, or 0 when several records share the plate
    QHash<QString, qint64> permits; // the same for non-empty permits
    {
        // Reads every record's plate and permit once; note stores the Id on a first sighting and 0
        // on any later one.
        QSqlQuery existing = Register::Exec(
            *connection,
            QStringLiteral("SELECT Id, %1, %2 FROM Kelvo").arg(Register::Quoted(kPlate), Register::Quoted(kPermit)));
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
    QHash<QString, qint64> platesAbove, permitsAbove; // value -> line
    QStringList conflicts;
    QList<qint64> targets; // per row: the record it updates, or 0 for a new one
    targets.reserve(file.values.size());
    qint64 updates = 0;
    for (qsizetype r = 0; r < file.values.size(); ++r) {
        const QStringList& values = file.values[r];
        const qint64 lineNo = file.lines[r];
        const QString& plate = values[plateColumn];
        qint64 target = 0;
        // A plate repeated within the file conflicts even with --update; a plate in the register
        // conflicts without --update, or when it is shared; otherwise the row's target is that
        // record's Id.
        if (const auto above = platesAbove.constFind(plate); above != platesAbove.cend()) {
            conflicts.append(
                QStringLiteral("line %1: %2 '%3' is on line %4 already").arg(lineNo).arg(kPlate, plate).arg(*above));
        } else if (const auto there = plates.constFind(plate); there != plates.cend()) {
            if (!update)
                conflicts.append(
                    QStringLiteral("line %1: %2 '%3' is in the register already").arg(lineNo).arg(kPlate, plate));
            else if (*there == 0)
                conflicts.append(QStringLiteral("line %1: %2 '%3' belongs to more than one record; which to update?")
                                     .arg(lineNo)
                                     .arg(kPlate, plate));
            else
                target = *there;
        }
        // Recorded even after a conflict, so later repeats are reported as well.
        platesAbove.insert(plate, lineNo);
        if (permitColumn >= 0 && !values[permitColumn].isEmpty()) {
            const QString& permit = values[permitColumn];
            // A permit in the register conflicts unless the row updates the very record holding
            // it: a new row has target 0 and always conflicts, and a shared permit, stored as 0,
            // never equals a nonzero target.
            if (const auto above = permitsAbove.constFind(permit); above != permitsAbove.cend())
                conflicts.append(QStringLiteral("line %1: %2 '%3' is on line %4 already")
                                     .arg(lineNo)
                                     .arg(kPermit, permit)
                                     .arg(*above));
            else if (const auto there = permits.constFind(permit);
                     there != permits.cend() && (target == 0 || *there != target))
                conflicts.append(
                    QStringLiteral("line %1: %2 '%3' is in the register already").arg(lineNo).arg(kPermit, permit));
            permitsAbove.insert(permit, lineNo);
        }
        targets.append(target);
        if (target)
            ++updates;
    }
    // Each conflict is listed on standard error before a single Failure; three give "3 conflicts",
    // and the --update hint is added only when --update was not given.
    if (!conflicts.isEmpty()) {
        for (const QString& conflict : std::as_const(conflicts))
            Console::Err(QStringLiteral("%1: %2").arg(path, conflict));
        throw Failure(
            QStringLiteral("%1: %2%3; nothing imported")
                .arg(path)
                .arg(conflicts.size() == 1 ? QStringLiteral("1 conflict")
                                           : QStringLiteral("%1 conflicts").arg(conflicts.size()))
                .arg(update ? QString()
                            : QStringLiteral(" (--update makes rows update the records of their %1)").arg(kPlate)));
    }
    const qint64 total = file.values.size();
    // Reached only after every check has passed; no transaction was begun and nothing is written.
    if (dryRun) {
        Console::Out(QStringLiteral("Would import %1 records (%2 updated); nothing written (--dry-run).")
                         .arg(total)
                         .arg(updates));
        return 0;
    }

    // Both statements use the file's own columns in file order, so bind index i is column i; an
    // update sets only those columns, and the Id is bound last, at index width.
    QStringList columns, marks, sets;
    for (const QString& name : std::as_const(file.names)) {
        columns.append(Register::Quoted(name));
        marks.append(QStringLiteral("?"));
        sets.append(Register::Quoted(name) + QStringLiteral(" = ?"));
    }
    QSqlQuery insert = Register::Prepare(
        *connection, QStringLiteral("INSERT INTO Kelvo (%1) VALUES (%2)").arg(columns.join(u','), marks.join(u',')));
    QSqlQuery change =
        Register::Prepare(*connection, QStringLiteral("UPDATE Kelvo SET %1 WHERE Id = ?").arg(sets.join(u',')));
    const int width = static_cast<int>(file.names.size());
    Progress progress(QStringLiteral("Importing"), total);
    for (qsizetype r = 0; r < total; ++r) {
        QSqlQuery& query = targets[r] ? change : insert;
        const QStringList& values = file.values[r];
        for (int i = 0; i < width; ++i)
            query.bindValue(i, values[i]);
        if (targets[r])
            query.bindValue(width, targets[r]);
        // Any failing statement ends the import, and the Guard's destructor rolls back the rows
        // already written.
        if (!query.exec())
            throw Failure(QStringLiteral("%1: line %2: %3; nothing imported")
                              .arg(connection->DatabaseFile())
                              .arg(file.lines[r])
                              .arg(Connection::EngineText(query.lastError())));
        // Progress is set every 1024 rows, at r = 0, 1024, 2048 and so on, and once more with the
        // total after the loop.
        if ((r & 1023) == 0)
            progress.Set(r);
    }
    progress.Set(total);
    progress.Finish();
    // Committed only once every row has succeeded; the summary is printed after the commit.
    guard.Commit();
    Console::Out(QStringLiteral("Imported %1 records (%2 updated).").arg(total).arg(updates));
    return 0;
}

} // namespace

// Entry points outside the anonymous namespace that forward to its functions.
int RunExport(const QStringList& args)
{
    return runExport(args);
}
int RunImport(const QStringList& args)
{
    return runImport(args);
}
