#include "operations/XlsxExport.h"

#include "dataset/Connection.h"
#include "operations/OutputFile.h"
#include "schema/Schema.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <xlsxwriter.h>

namespace XlsxExport {

namespace {

// A column no wider than this: an address is read in its cell, not across the screen.
constexpr double kMaxWidth = 60;

// Width in the sheet's units, about one a Latin character: Chinese characters take two.
int displayWidth(const QString& text)
{
    int width = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (c.isLowSurrogate())
            continue;
        width += (u >= 0x1100 && (u <= 0x115F || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
                                  (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) ||
                                  (u >= 0xFF00 && u <= 0xFF60) || (u >= 0xFFE0 && u <= 0xFFE6) || c.isHighSurrogate()))
                     ? 2
                     : 1;
    }
    return width;
}

struct Closer
{
    void operator()(lxw_workbook* workbook) const
    {
        if (workbook)
            workbook_close(workbook);
    }
};

} // namespace

QString SheetName()
{
    return QStringLiteral("名冊");
}

qint64 Write(const Connection& connection, const QString& path, const Operation::Progress& progress)
{
    const auto failed = [&](const QString& text) { return Error(Fault::WriteFailed, {path, text}); };
    // The library opens its file by name, which follows a link: it writes in a folder of this process's own, and
    // the workbook is copied into the output at the end.
    OutputFile::Check(path);
    QTemporaryDir dir;
    if (!dir.isValid())
        throw failed(dir.errorString());
    const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("export.xlsx")));
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE; // rows go to disk as they are written
    std::unique_ptr<lxw_workbook, Closer> workbook(workbook_new_opt(name.constData(), &options));
    if (!workbook)
        throw failed(QStringLiteral("cannot make the workbook"));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), SheetName().toUtf8().constData());
    lxw_format* text = workbook_add_format(workbook.get());
    format_set_num_format(text, "@");
    lxw_format* bold = workbook_add_format(workbook.get());
    format_set_num_format(bold, "@");
    format_set_bold(bold);

    const std::vector<FieldDef>& fields = Schema::TextFields();
    const int count = static_cast<int>(fields.size());
    std::vector<int> widths(fields.size());
    QStringList columns;
    for (int i = 0; i < count; ++i) {
        columns.append(Schema::Quoted(fields[i].name));
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(i), fields[i].name.toUtf8().constData(), bold);
        widths[i] = displayWidth(fields[i].name);
    }
    worksheet_freeze_panes(sheet, 1, 0);

    QSqlQuery query =
        connection.Exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY Id").arg(columns.join(u','), Schema::RecordTable));
    qint64 records = 0;
    while (query.next()) {
        ++records;
        for (int i = 0; i < count; ++i) {
            const QString value = query.value(i).toString();
            if (value.isEmpty())
                continue;
            const lxw_error error = worksheet_write_string(sheet, static_cast<lxw_row_t>(records),
                                                           static_cast<lxw_col_t>(i), value.toUtf8().constData(), text);
            if (error != LXW_NO_ERROR)
                throw failed(QString::fromUtf8(lxw_strerror(error)));
            widths[i] = std::max(widths[i], displayWidth(value));
        }
        if ((records & 1023) == 0)
            Operation::Report(progress, records, 0);
    }
    for (int i = 0; i < count; ++i)
        worksheet_set_column(sheet, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i),
                             std::min(kMaxWidth, widths[i] + 2.0), text);
    const lxw_error error = workbook_close(workbook.release());
    if (error != LXW_NO_ERROR)
        throw failed(QString::fromUtf8(lxw_strerror(error)));
    QFile workbookFile(QFile::decodeName(name));
    if (!workbookFile.open(QIODevice::ReadOnly))
        throw failed(workbookFile.errorString());
    OutputFile::File output(path);
    char chunk[1 << 16];
    for (qint64 read; (read = workbookFile.read(chunk, sizeof chunk)) > 0;) {
        if (output.Device().write(chunk, read) != read)
            throw failed(output.Device().errorString());
    }
    output.Commit();
    Operation::Report(progress, records, 0);
    return records;
}

} // namespace XlsxExport
