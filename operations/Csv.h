#pragma once

#include <QByteArray>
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

// The separator of the first non-empty line from `start`: the most frequent of ',', ';' and '\t' outside quotes;
// ',' when there is none.
char DetectSeparator(const QByteArray& data, qsizetype start);

struct Row
{
    qint64 line = 0; // 1-based line the row starts on
    QList<QByteArray> fields;
};

// How quoting can go wrong; the reading cannot go on past it.
enum class Malformed {
    UnterminatedQuote,
    LineBreakInValue,
    QuoteInUnquotedValue,
    TextAfterQuote,
    CarriageReturn,
    LongValue, // more bytes than LongestValue
};

// The most bytes a value may have: four for each character of the longest field (Schema::Fields), and room for
// the spaces around it. The reader stops at a longer one, so that a file of one endless line is never read whole.
qsizetype LongestValue();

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

class Reader
{
public:
    // `data` must outlive the reader.
    Reader(const QByteArray& data, qsizetype start) : data_(data), pos_(start) {}
    Reader(const QByteArray& data, qsizetype start, char separator) : data_(data), pos_(start), separator_(separator) {}
    // The next row; false at the end of the data. Empty lines are skipped. Throws Error for an unterminated
    // quote, a quote inside an unquoted field, text after a closing quote, a line break inside a field, or a field
    // longer than LongestValue.
    bool Next(Row& row);
    qsizetype Position() const { return pos_; }

private:
    const QByteArray& data_;
    qsizetype pos_;
    qint64 line_ = 1;
    char separator_ = ',';
};

} // namespace Csv
