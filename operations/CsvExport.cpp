#include "operations/CsvExport.h"

#include "operations/JoinedRows.h"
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

} // namespace

qint64 Write(const Connection& connection, QIODevice& device, Csv::Encoding encoding,
             const Operation::Progress& progress)
{
    const char* const big5Name = encoding == Csv::Encoding::Big5Hkscs ? "Big5-HKSCS" : "Big5";
    QStringEncoder big5(big5Name, QStringConverter::Flag::Stateless);
    if (encoding != Csv::Encoding::Utf8 && !big5.isValid())
        throw Error(Fault::NoBig5Converter, {});
    QStringDecoder back(big5Name, QStringConverter::Flag::Stateless);
    QStringList lacking; // NotBig5's values
    const auto encode = [&](const QString& text) {
        return encoding == Csv::Encoding::Utf8 ? text.toUtf8() : QByteArray(big5.encode(text));
    };
    const auto write = [&](QByteArray& buffer) {
        if (device.write(buffer) != buffer.size())
            throw Error(Fault::WriteFailed, {device.errorString()});
        buffer.clear();
    };
    const QStringList& names = JoinedRows::Names();

    QByteArray buffer;
    if (encoding == Csv::Encoding::Utf8)
        buffer += kBom;
    QString text;
    for (const QString& name : names) {
        if (!text.isEmpty())
            text += QLatin1Char(',');
        Csv::AppendField(text, name);
    }
    text += QLatin1String("\r\n");
    buffer += encode(text);

    // A row whose values hold a comma, a quote or a line end, or begin like a formula, is read again and quoted
    // here.
    JoinedRows rows(connection, QLatin1Char(','));
    const qsizetype separators = names.size() - 1;
    qint64 records = 0;
    while (rows.next()) {
        text = rows.text();
        QString plate; // read in full only when the row is read again
        qsizetype commas = 0;
        bool plain = true;
        bool start = true; // at a value's first character
        for (const QChar c : std::as_const(text)) {
            const char16_t u = c.unicode();
            if (u == u',')
                ++commas;
            else if (u == u'"' || u == u'\r' || u == u'\n')
                plain = false;
            else if (start && (u == u'=' || u == u'+' || u == u'-' || u == u'@' || u == u'\''))
                plain = false;
            start = u == u',';
        }
        if (!plain || commas != separators) {
            QStringList values;
            try {
                values = rows.values();
            } catch (const JoinedRows::Vanished& gone) {
                throw Error(Fault::Vanished, {QString::number(gone.id)});
            }
            text.clear();
            plate = values.first();
            for (qsizetype i = 0; i < values.size(); ++i) {
                if (i)
                    text += QLatin1Char(',');
                Csv::AppendField(text, Csv::Guarded(values[i]));
            }
        }
        text += QLatin1String("\r\n");
        const QByteArray bytes = encode(text);
        buffer += bytes;
        // ICU puts a substitute for some characters it lacks without an error: what does not come back is lacking.
        if (encoding != Csv::Encoding::Utf8 && (big5.hasError() || QString(back.decode(bytes)) != text)) {
            big5 = QStringEncoder(big5Name, QStringConverter::Flag::Stateless); // resetState keeps ICU's error
            // Every record that cannot go, each once, before the export fails.
            if (plate.isNull())
                plate = text.section(QLatin1Char(','), 0, 0);
            lacking << QString::number(rows.id()) << plate << missing(big5Name, text);
        }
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

} // namespace CsvExport
