#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <exception>

// Comma-separated values as RFC 4180 has them: commas, fields quoted when needed, quotes doubled, CRLF line ends.
// The reader works on the encoded bytes: in UTF-8 and in Big5 no byte of a multi-byte character is a comma, a
// quote or a line end, so the fields are split before they are decoded.
namespace Csv {

// The encodings spreadsheets here write: UTF-8, and Big5 from older Chinese Windows; Big5-HKSCS (Big5 with the
// Hong Kong supplement) holds most of the characters Taiwanese names use that Big5 lacks.
enum class Encoding { Utf8, Big5, Big5Hkscs };
// "UTF-8", "Big5", "Big5-HKSCS".
QString EncodingName(Encoding encoding);
// False on a Qt built without a Big5 converter.
bool Big5Available();

// False on a Qt built without ICU's Big5-HKSCS.
bool Big5HkscsAvailable();

// Appends one field, quoted when it holds a comma, a quote or a line end.
void AppendField(QString& line, const QString& value);

// A value that a spreadsheet would take for a formula ("=", "+", "-" or "@" first) with an apostrophe before it,
// as OWASP advises for CSV; a value that already opens with apostrophes before one of those gets one more, so that
// Unguarded gives back every value exactly.
QString Guarded(const QString& value);
bool NeedsGuard(QStringView value);
// Takes away the apostrophe that Guarded adds.
QString Unguarded(const QString& value);

// The separator of the first non-empty line: the most frequent of ',', ';' and '\t' outside quotes; ',' when there
// is none. Fed the file in pieces of any size.
class SeparatorCount
{
public:
    void Add(QByteArrayView bytes);
    char Separator() const;

private:
    bool begun_ = false, quoted_ = false, done_ = false;
    qsizetype commas_ = 0, semicolons_ = 0, tabs_ = 0;
};
char DetectSeparator(const QByteArray& data, qsizetype start);

struct Row
{
    qint64 line = 0; // 1-based line the row starts on
    QList<QByteArray> fields;
    QList<int> numbers; // the 0-based columns a spreadsheet stored as numbers, in the sheet's order; none in CSV
};

// How quoting can go wrong; the reading cannot go on past it.
enum class Malformed {
    UnterminatedQuote,
    LineBreakInValue,
    QuoteInUnquotedValue,
    TextAfterQuote,
    CarriageReturn,
    LongValue,  // more bytes than LongestValue
    ManyFields, // more fields than MostFields
};

// The most bytes a value may have: four for each character of the longest field (Schema::Fields), and room for
// the spaces around it. The reader stops at a longer one, so that a file of one endless line is never read whole.
qsizetype LongestValue();
// The most fields a row may have: a sheet's columns (A to XFD). A row of nothing but separators is read no further.
constexpr int MostFields = 16384;

class Error : public std::exception
{
public:
    Error(Malformed kind, qint64 line, int field) : kind_(kind), line_(line), field_(field) {}
    Malformed Kind() const { return kind_; }
    qint64 Line() const { return line_; }
    int FieldIndex() const { return field_; } // 0-based
    const char* what() const noexcept override { return "malformed CSV"; }

private:
    Malformed kind_;
    qint64 line_;
    int field_;
};

// Rows one at a time from a device, which holds no more than a window of a few values' bytes: a file's length
// never becomes memory.
class Reader
{
public:
    // From where `device` stands, no further than `limit` bytes when that is not negative. `device` must outlive
    // the reader.
    explicit Reader(QIODevice& device, char separator = ',', qint64 limit = -1)
        : device_(device), separator_(separator), left_(limit)
    {
    }
    // The next row; false at the end of the data. Empty lines are skipped. Throws Error for an unterminated
    // quote, a quote inside an unquoted field, text after a closing quote, a line break inside a field, a field
    // longer than LongestValue or more fields than MostFields.
    bool Next(Row& row);

private:
    // At least `need` bytes from pos_ in buffer_, or all that is left; the bytes before pos_ go.
    void fill(qsizetype need);
    // A quote anywhere from `from` (in buffer_) to the end of the data; what is read for it is dropped.
    bool quoteAhead(qsizetype from);

    QIODevice& device_;
    char separator_;
    qint64 left_; // bytes the device may still give; negative: to its end
    QByteArray buffer_;
    qsizetype pos_ = 0;
    bool end_ = false;
    qint64 line_ = 1;
};

} // namespace Csv
