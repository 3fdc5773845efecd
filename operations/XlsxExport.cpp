#include "operations/XlsxExport.h"

#include "operations/JoinedRows.h"
#include "operations/OutputFile.h"
#include "schema/Schema.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unzip.h>
#include <xlsxwriter.h>
#include <zip.h>

namespace XlsxExport {

namespace {

// A column no wider than this: an address is read in its cell, not across the screen.
constexpr double kMaxWidth = 60;
constexpr qsizetype kFlushBytes = 1 << 20;
// The separator the engine joins a row's values with: a control character no value holds.
constexpr char kSeparator = '\x1f';
const QByteArray kSheetPart("xl/worksheets/sheet1.xml");

// Width in the sheet's units, about one a Latin character: East Asian wide characters take two.
int columns(char32_t u)
{
    return u >= 0x1100 && (u <= 0x115F || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
                           (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) ||
                           (u >= 0xFF00 && u <= 0xFF60) || (u >= 0xFFE0 && u <= 0xFFE6) || u >= 0x10000)
               ? 2
               : 1;
}

// Appends one text cell of UTF-8 `text` to a row, escaped for XML, and returns its width.
int appendCell(QByteArray& row, const char* text, qsizetype size)
{
    if (size == 0) {
        row += "<c s=\"2\"/>"; // blank, but typed as text when someone fills it
        return 0;
    }
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    row += space(text[0]) || space(text[size - 1]) || std::memchr(text, '\n', size)
               ? "<c s=\"2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"
               : "<c s=\"2\" t=\"inlineStr\"><is><t>";
    int width = 0;
    const char* run = text; // the bytes not yet appended, which need no escape
    const char* const end = text + size;
    for (const char* p = text; p < end; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        const char* escape = nullptr;
        char code[8];
        if (b < 0x80) {
            ++width;
            if (b == '&')
                escape = "&amp;";
            else if (b == '<')
                escape = "&lt;";
            else if (b == '>')
                escape = "&gt;";
            else if (b == '\r')
                escape = "&#13;";
            else if (b < 0x20 && b != '\t' && b != '\n') {
                // XML 1.0 has no control characters: the workbook's own escape for them.
                std::snprintf(code, sizeof code, "_x%04X_", b);
                escape = code;
            }
        } else if (b >= 0xF0) {
            width += 2;
        } else if (b >= 0xE0 && end - p >= 3) {
            width += columns(((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(p[1]) & 0x3Fu) << 6) |
                             (static_cast<unsigned char>(p[2]) & 0x3Fu));
        } else if (b >= 0xC0) {
            ++width;
        }
        if (escape) {
            row.append(run, p - run);
            row += escape;
            run = p + 1;
        }
    }
    row.append(run, end - run);
    row += "</t></is></c>";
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

// The rows' XML, kept in a temporary file while the columns' widths are found: the widths come first in the sheet.
class Rows
{
public:
    explicit Rows(const QString& path) : file_(QDir(QDir::tempPath()).filePath(QStringLiteral("kelvo-XXXXXX.xml")))
    {
        if (!file_.open())
            throw Error(Fault::WriteFailed, {path, file_.errorString()});
        path_ = path;
        buffer_.reserve(kFlushBytes + (1 << 16));
    }

    QByteArray& buffer() { return buffer_; }

    void flush(bool always = false)
    {
        if (!always && buffer_.size() < kFlushBytes)
            return;
        if (file_.write(buffer_) != buffer_.size())
            throw Error(Fault::WriteFailed, {path_, file_.errorString()});
        buffer_.resize(0); // keeps its room
    }

    QFile& file() { return file_; }

private:
    QTemporaryFile file_; // owner-only, and removed whatever happens
    QString path_;
    QByteArray buffer_;
};

// Writes entries into a new zip, each whole or the zip fails.
class Zip
{
public:
    Zip(const QByteArray& name, const QString& path)
        : path_(path), zip_(zipOpen64(name.constData(), APPEND_STATUS_CREATE))
    {
        if (!zip_)
            fail(QStringLiteral("cannot make the zip file"));
    }
    ~Zip()
    {
        if (zip_)
            zipClose(zip_, nullptr);
    }
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    [[noreturn]] void fail(const QString& text) const { throw Error(Fault::WriteFailed, {path_, text}); }

    void open(const char* name, int level, bool large)
    {
        zip_fileinfo info = {};
        info.dosDate = 0x00210000; // 1980-01-01, as libxlsxwriter dates its parts
        if (zipOpenNewFileInZip64(zip_, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, level,
                                  large ? 1 : 0) != ZIP_OK)
            fail(QString::fromUtf8(name));
    }
    void write(const char* data, qsizetype size)
    {
        if (size && zipWriteInFileInZip(zip_, data, static_cast<unsigned>(size)) != ZIP_OK)
            fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    void write(const QByteArray& bytes) { write(bytes.constData(), bytes.size()); }
    void close()
    {
        if (zipCloseFileInZip(zip_) != ZIP_OK)
            fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    void finish()
    {
        const int result = zipClose(zip_, nullptr);
        zip_ = nullptr;
        if (result != ZIP_OK)
            fail(QString::fromLocal8Bit(std::strerror(errno)));
    }

private:
    QString path_;
    zipFile zip_;
};

// Reads the entries of the zip libxlsxwriter wrote.
class Unzip
{
public:
    Unzip(const QByteArray& name, const QString& path) : path_(path), zip_(unzOpen64(name.constData()))
    {
        if (!zip_)
            throw Error(Fault::WriteFailed, {path_, QStringLiteral("cannot read the workbook made")});
    }
    ~Unzip() { unzClose(zip_); }
    Unzip(const Unzip&) = delete;
    Unzip& operator=(const Unzip&) = delete;

    // Calls take(name, bytes) for every entry.
    template <typename Take> void each(Take take)
    {
        for (int at = unzGoToFirstFile(zip_); at == UNZ_OK; at = unzGoToNextFile(zip_)) {
            char name[256];
            unz_file_info64 info = {};
            if (unzGetCurrentFileInfo64(zip_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
                unzOpenCurrentFile(zip_) != UNZ_OK)
                broken();
            QByteArray bytes(static_cast<qsizetype>(info.uncompressed_size), Qt::Uninitialized);
            const int read = unzReadCurrentFile(zip_, bytes.data(), static_cast<unsigned>(bytes.size()));
            if (unzCloseCurrentFile(zip_) != UNZ_OK || read != bytes.size())
                broken();
            take(QByteArray(name), bytes);
        }
    }

private:
    [[noreturn]] void broken() const
    {
        throw Error(Fault::WriteFailed, {path_, QStringLiteral("cannot read the workbook made")});
    }
    QString path_;
    unzFile zip_;
};

// libxlsxwriter writes the workbook's every part but the rows: the header row, the frozen pane, the widths and the
// text format (style 1 bold, style 2 the cells'). Its per-cell writing and its fixed deflate level made the export
// five times as slow as the CSV's, so the rows are written here and the sheet deflated at the fastest level.
std::vector<std::pair<QByteArray, QByteArray>> skeleton(const QString& path, const QTemporaryDir& dir,
                                                        const std::vector<int>& widths)
{
    const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("skeleton.xlsx")));
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    std::unique_ptr<lxw_workbook, Closer> workbook(workbook_new_opt(name.constData(), &options));
    if (!workbook)
        throw Error(Fault::WriteFailed, {path, QStringLiteral("cannot make the workbook")});
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), SheetName().toUtf8().constData());
    lxw_format* bold = workbook_add_format(workbook.get());
    format_set_num_format(bold, "@");
    format_set_bold(bold);
    lxw_format* text = workbook_add_format(workbook.get());
    format_set_num_format(text, "@");
    const QStringList& names = JoinedRows::Names();
    for (qsizetype i = 0; i < names.size(); ++i) {
        const auto column = static_cast<lxw_col_t>(i);
        worksheet_write_string(sheet, 0, column, names[i].toUtf8().constData(), bold);
        worksheet_set_column(sheet, column, column, std::min(kMaxWidth, widths[i] + 2.0), text);
    }
    worksheet_freeze_panes(sheet, 1, 0);
    const lxw_error error = workbook_close(workbook.release());
    if (error != LXW_NO_ERROR)
        throw Error(Fault::WriteFailed, {path, QString::fromUtf8(lxw_strerror(error))});
    std::vector<std::pair<QByteArray, QByteArray>> parts;
    Unzip(name, path).each([&](const QByteArray& part, const QByteArray& bytes) { parts.emplace_back(part, bytes); });
    return parts;
}

// The names' widths, which the columns are at least.
std::vector<int> headerWidths()
{
    const QStringList& names = JoinedRows::Names();
    std::vector<int> widths(names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        QByteArray ignored;
        const QByteArray name = names[i].toUtf8();
        widths[size_t(i)] = appendCell(ignored, name.constData(), name.size());
    }
    return widths;
}

// Appends the current record's row, its values widening their columns; false when the record was deleted while the
// export read: it is not in the register any more.
bool appendRow(QByteArray& row, JoinedRows& joined, std::vector<int>& widths)
{
    const int count = static_cast<int>(widths.size());
    QByteArray text;
    if (joined.splits()) {
        text = joined.text().toUtf8();
        row += "<row>";
        const char* value = text.constData();
        const char* const end = value + text.size();
        for (int i = 0; i < count; ++i) {
            const char* stop =
                i + 1 < count ? static_cast<const char*>(std::memchr(value, kSeparator, end - value)) : end;
            widths[i] = std::max(widths[i], appendCell(row, value, stop - value));
            value = stop + 1;
        }
        row += "</row>";
        return true;
    }
    QStringList values;
    try {
        values = joined.values();
    } catch (const JoinedRows::Vanished&) {
        return false;
    }
    row += "<row>";
    for (int i = 0; i < count; ++i) {
        text = values[i].toUtf8();
        widths[i] = std::max(widths[i], appendCell(row, text.constData(), text.size()));
    }
    row += "</row>";
    return true;
}

// The sheet's part: libxlsxwriter's with its header row, the rows after it and the dimension the rows make.
void writeSheet(Zip& zip, const QByteArray& part, const QByteArray& bytes, Rows& rows, qint64 records, int count)
{
    const qsizetype rowsEnd = bytes.indexOf("</sheetData>");
    if (rowsEnd < 0)
        zip.fail(QStringLiteral("the sheet has no rows"));
    QByteArray head = bytes.left(rowsEnd);
    const QByteArray lastColumn(1, static_cast<char>('A' + count - 1));
    head.replace("<dimension ref=\"A1:" + lastColumn + "1\"/>",
                 "<dimension ref=\"A1:" + lastColumn + QByteArray::number(records + 1) + "\"/>");
    QFile& rowsFile = rows.file();
    zip.open(part.constData(), Z_BEST_SPEED, rowsFile.size() + bytes.size() >= 0xFFFFFFFFll);
    zip.write(head);
    if (!rowsFile.seek(0))
        zip.fail(rowsFile.errorString());
    QByteArray chunk(kFlushBytes, Qt::Uninitialized);
    for (qint64 read; (read = rowsFile.read(chunk.data(), chunk.size())) > 0;)
        zip.write(chunk.constData(), read);
    zip.write(bytes.mid(rowsEnd));
    zip.close();
}

// The workbook made in `dir`, copied into the output, which appears whole.
void copyInto(const QString& path, const QByteArray& made)
{
    QFile file(QFile::decodeName(made));
    if (!file.open(QIODevice::ReadOnly))
        throw Error(Fault::WriteFailed, {path, file.errorString()});
    OutputFile::File output(path);
    QByteArray chunk(kFlushBytes, Qt::Uninitialized);
    for (qint64 read; (read = file.read(chunk.data(), chunk.size())) > 0;) {
        if (output.Device().write(chunk.constData(), read) != read)
            throw Error(Fault::WriteFailed, {path, output.Device().errorString()});
    }
    output.Commit();
}

} // namespace

QString SheetName()
{
    return QStringLiteral("名冊");
}

qint64 Write(const Connection& connection, const QString& path, const Operation::Progress& progress, bool whole,
             bool recorded)
{
    std::vector<int> widths = headerWidths();
    const int count = static_cast<int>(widths.size());

    OutputFile::Check(path);
    Rows rows(path);
    JoinedRows joined(connection, QLatin1Char(kSeparator), whole);
    qint64 records = 0;
    while (joined.next()) {
        if (!appendRow(rows.buffer(), joined, widths))
            continue;
        ++records;
        rows.flush();
        if ((records & 1023) == 0)
            Operation::Report(progress, records, 0);
    }
    rows.flush(true);
    // The last chance to stop: from here the file is made, and appears.
    Operation::Report(progress, records, 0);

    // The zip is opened by name, which follows a link: it is made in a folder of this process's own and copied
    // into the output at the end.
    QTemporaryDir dir;
    if (!dir.isValid())
        throw Error(Fault::WriteFailed, {path, dir.errorString()});
    const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("export.xlsx")));
    Zip zip(name, path);
    // The header row, the widths and the other parts from libxlsxwriter; the rows go in after its header row.
    for (const auto& [part, bytes] : skeleton(path, dir, widths)) {
        if (part == kSheetPart) {
            writeSheet(zip, part, bytes, rows, records, count);
            continue;
        }
        zip.open(part.constData(), Z_DEFAULT_COMPRESSION, false);
        zip.write(bytes);
        zip.close();
    }
    zip.finish();
    copyInto(path, name);
    if (recorded)
        RecordExport(QStringLiteral("xlsx"), records, path, whole);
    return records;
}

} // namespace XlsxExport
