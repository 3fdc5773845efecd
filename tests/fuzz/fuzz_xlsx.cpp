// Any bytes as a workbook: its rows within a sheet's bounds or one of the reader's errors, never a crash, a read
// outside the input or an allocation the limits do not bound (libFuzzer's -rss_limit_mb and -malloc_limit_mb).
#include "operations/XlsxImport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // minizip reads a path: one file, written again for each input.
    static QTemporaryFile* file = [] {
        auto* made = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/fuzz_xlsx-XXXXXX.xlsx"));
        if (!made->open())
            std::abort();
        return made;
    }();
    if (!file->resize(0) || !file->seek(0) ||
        file->write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size) ||
        !file->flush())
        std::abort();
    try {
        const CsvImport::Source source = XlsxImport::Read(file->fileName());
        const std::unique_ptr<CsvImport::RowReader> rows = source.Open();
        Csv::Row row;
        qint64 line = 0;
        while (rows->Next(row)) {
            if (row.line <= line || row.line > XlsxImport::LastRow || row.fields.size() > XlsxImport::LastColumn)
                std::abort();
            line = row.line;
            for (const QByteArray& field : std::as_const(row.fields)) {
                if (field.size() > Csv::LongestValue())
                    std::abort();
            }
            for (const int column : std::as_const(row.numbers)) {
                if (column < 0 || column >= row.fields.size())
                    std::abort();
            }
        }
    } catch (const XlsxImport::Error&) {
    } catch (const Csv::Error&) {
    }
    return 0;
}
