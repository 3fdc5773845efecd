#include "operations/CsvExport.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/Schema.h"

#include <QIODevice>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringEncoder>

namespace CsvExport {

namespace {

const QByteArray kBom("\xEF\xBB\xBF");
constexpr qsizetype kFlushBytes = 1 << 20;

} // namespace

qint64 Write(const Connection& connection, QIODevice& device, Csv::Encoding encoding,
             const Operation::Progress& progress)
{
    QStringEncoder big5("Big5", QStringConverter::Flag::Stateless);
    if (encoding == Csv::Encoding::Big5 && !big5.isValid())
        throw Error(Fault::NoBig5Converter, {});
    const auto encode = [&](const QString& text) {
        return encoding == Csv::Encoding::Utf8 ? text.toUtf8() : QByteArray(big5.encode(text));
    };
    const auto write = [&](QByteArray& buffer) {
        if (device.write(buffer) != buffer.size())
            throw Error(Fault::WriteFailed, {device.errorString()});
        buffer.clear();
    };
    const std::vector<FieldDef>& fields = Schema::TextFields();

    QByteArray buffer;
    if (encoding == Csv::Encoding::Utf8)
        buffer += kBom;
    QString text;
    QStringList columns;
    for (const FieldDef& def : fields) {
        if (!text.isEmpty())
            text += QLatin1Char(',');
        Csv::AppendField(text, def.name);
        columns.append(Schema::Quoted(def.name));
    }
    text += QLatin1String("\r\n");
    buffer += encode(text);

    // The engine joins each row's values: one value a row through the driver instead of eleven, which halves the
    // export's time. A row whose values hold a comma, a quote or a line end is read again, value by value, and
    // quoted here.
    // format() with %s gives a null as an empty text, in SQLite (3.38 on) as in PostgreSQL.
    QStringList holes;
    for (qsizetype i = 0; i < columns.size(); ++i)
        holes.append(QStringLiteral("%s"));
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT Id, format('%1', %2) FROM %3 ORDER BY Id")
                                          .arg(holes.join(u','), columns.join(u','), Schema::RecordTable));
    QSqlQuery values(connection.Database());
    values.setForwardOnly(connection.GetEngine().StreamsRows());
    if (!values.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE Id = ?").arg(columns.join(u','), Schema::RecordTable)))
        throw DatabaseError(Connection::EngineText(values.lastError()));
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
        if (!plain || commas != separators) {
            values.bindValue(0, query.value(0));
            if (!values.exec())
                throw DatabaseError(Connection::EngineText(values.lastError()));
            if (!values.next())
                throw Error(Fault::Vanished, {QString::number(query.value(0).toLongLong())});
            text.clear();
            for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
                if (i)
                    text += QLatin1Char(',');
                Csv::AppendField(text, values.value(i).toString());
            }
            values.finish();
        }
        text += QLatin1String("\r\n");
        buffer += encode(text);
        if (encoding == Csv::Encoding::Big5 && big5.hasError())
            throw Error(Fault::NotBig5, {QString::number(query.value(0).toLongLong()), text.chopped(2)});
        ++records;
        if (buffer.size() >= kFlushBytes)
            write(buffer);
        if ((records & 1023) == 0)
            Operation::Report(progress, records, 0);
    }
    write(buffer);
    Operation::Report(progress, records, 0);
    return records;
}

} // namespace CsvExport
