// Any bytes as a CSV file: rows within the reader's bounds or one of its errors, never a crash or a read outside
// the input; every value decodes or names its problem, and reads as a 有效期限 or not.
#include "operations/CsvImport.h"
#include "schema/Permits.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const CsvImport::Source source = CsvImport::Detect(bytes, std::nullopt);
        CsvImport::Decoder decoder(source);
        const std::unique_ptr<CsvImport::RowReader> rows = source.Open();
        Csv::Row row;
        qint64 line = 0;
        while (rows->Next(row)) {
            if (row.line <= line || row.fields.isEmpty() || row.fields.size() > Csv::MostFields)
                std::abort(); // lines go forward; a row has at least one field and no more than a sheet's columns
            line = row.line;
            for (const QByteArray& field : std::as_const(row.fields)) {
                if (field.size() > Csv::LongestValue())
                    std::abort();
                QString text;
                CsvImport::Problem problem;
                if (decoder.Decode(field, 20, text, problem) && text.size() > 20)
                    std::abort();
                // A 有效期限 read is a real day, written back as the tables keep it.
                const QDate until = CsvImport::ValidUntil(text);
                if (!until.isNull() && (!until.isValid() || Permits::DateText(until).size() != 10))
                    std::abort();
            }
        }
    } catch (const Csv::Error&) {
    } catch (const CsvImport::Error&) {
    }
    return 0;
}
