#include "operations/CsvExport.h"

#include "operations/JoinedRows.h"
#include "operations/OutputFile.h"
#include "schema/Schema.h"

#include <QIODevice>
#include <QStringDecoder>
#include <QStringEncoder>

namespace CsvExport {

namespace {

const QByteArray kBom("\xEF\xBB\xBF");
constexpr qsizetype kFlushBytes = 1 << 20;

// The characters of `text` that the encoding lacks, each once: those that do not come back the same.
QString missing(const char* encoding, const QString& text)
{
    QString lacking;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QStringView character = QStringView(text).sliced(i, length);
        i += length - 1;
        if (character[0].unicode() < 0x80)
            continue;
        QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        const QByteArray bytes = encoder.encode(character);
        if ((encoder.hasError() || QString(decoder.decode(bytes)) != character) && !lacking.contains(character))
            lacking += character;
    }
    return lacking;
}

// The file's encoding: text to bytes, and for Big5 what did not come back, which the encoding lacks.
class Encoder
{
public:
    explicit Encoder(Csv::Encoding encoding)
        : encoding_(encoding), name_(encoding == Csv::Encoding::Big5Hkscs ? "Big5-HKSCS" : "Big5"),
          big5_(name_, QStringConverter::Flag::Stateless), back_(name_, QStringConverter::Flag::Stateless)
    {
        if (encoding != Csv::Encoding::Utf8 && !big5_.isValid())
            throw Error(Fault::NoBig5Converter, {});
    }

    QByteArray encode(const QString& text)
    {
        return encoding_ == Csv::Encoding::Utf8 ? text.toUtf8() : QByteArray(big5_.encode(text));
    }

    // The characters of `text`, just encoded as `bytes`, that the encoding lacks; empty when none.
    QString lacking(const QByteArray& bytes, const QString& text)
    {
        // ICU puts a substitute for some characters it lacks without an error: what does not come back is lacking.
        if (encoding_ == Csv::Encoding::Utf8 || (!big5_.hasError() && QString(back_.decode(bytes)) == text))
            return {};
        big5_ = QStringEncoder(name_, QStringConverter::Flag::Stateless); // resetState keeps ICU's error
        return missing(name_, text);
    }

private:
    Csv::Encoding encoding_;
    const char* name_;
    QStringEncoder big5_;
    QStringDecoder back_;
};

// The names, each quoted as it needs.
QString headerLine()
{
    QString text;
    for (const QString& name : JoinedRows::Names()) {
        if (!text.isEmpty())
            text += QLatin1Char(',');
        Csv::AppendField(text, name);
    }
    return text + QLatin1String("\r\n");
}

// Whether the row's joined text can go out as it is: as many commas as separators, and no value that would need
// quotes or a guard (a quote, a line end, a formula's first character).
bool plain(const QString& text, qsizetype separators)
{
    qsizetype commas = 0;
    bool start = true; // at a value's first character
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u',')
            ++commas;
        else if (u == u'"' || u == u'\r' || u == u'\n')
            return false;
        else if (start && (u == u'=' || u == u'+' || u == u'-' || u == u'@' || u == u'\''))
            return false;
        start = u == u',';
    }
    return commas == separators;
}

// The current row's line. A row whose values hold a comma, a quote or a line end, or begin like a formula, is read
// again and each value quoted or guarded; `plate` is then its plate, read in full.
QString rowLine(JoinedRows& rows, QString& plate)
{
    if (plain(rows.text(), JoinedRows::Names().size() - 1))
        return rows.text() + QLatin1String("\r\n");
    QStringList values;
    try {
        values = rows.values();
    } catch (const JoinedRows::Vanished& gone) {
        throw Error(Fault::Vanished, {QString::number(gone.id)});
    }
    plate = values.first();
    QString text;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i)
            text += QLatin1Char(',');
        Csv::AppendField(text, Csv::Guarded(values[i]));
    }
    return text + QLatin1String("\r\n");
}

} // namespace

qint64 Write(const Connection& connection, QIODevice& device, Csv::Encoding encoding,
             const Operation::Progress& progress, bool whole)
{
    Encoder encoder(encoding);
    const auto write = [&](QByteArray& buffer) {
        if (device.write(buffer) != buffer.size())
            throw Error(Fault::WriteFailed, {device.errorString()});
        buffer.clear();
    };
    QByteArray buffer;
    if (encoding == Csv::Encoding::Utf8)
        buffer += kBom;
    buffer += encoder.encode(headerLine());

    JoinedRows rows(connection, QLatin1Char(','), whole);
    QStringList lacking; // NotBig5's values
    qint64 records = 0;
    while (rows.next()) {
        QString plate; // read in full only when the row is read again
        const QString text = rowLine(rows, plate);
        const QByteArray bytes = encoder.encode(text);
        buffer += bytes;
        // Every record that cannot go, each once, before the export fails.
        if (const QString missing = encoder.lacking(bytes, text); !missing.isEmpty())
            lacking << QString::number(rows.id()) << (plate.isNull() ? text.section(QLatin1Char(','), 0, 0) : plate)
                    << missing;
        ++records;
        if (buffer.size() >= kFlushBytes) {
            if (lacking.isEmpty())
                write(buffer);
            else
                buffer.clear(); // the export fails: nothing more goes out
        }
        if ((records & 1023) == 0)
            Operation::Report(progress, records, 0);
    }
    if (!lacking.isEmpty())
        throw Error(Fault::NotBig5, lacking);
    write(buffer);
    Operation::Report(progress, records, 0);
    return records;
}

qint64 WriteFile(const Connection& connection, const QString& path, Csv::Encoding encoding,
                 const Operation::Progress& progress, bool whole)
{
    OutputFile::File file(path);
    const qint64 records = Write(connection, file.Device(), encoding, progress, whole);
    file.Commit();
    RecordExport(QStringLiteral("csv"), records, path, whole);
    return records;
}

} // namespace CsvExport
