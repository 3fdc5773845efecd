#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <stdexcept>

// Comma-separated values as RFC 4180 has them: commas, fields quoted when needed, quotes doubled, CRLF line ends.
// The reader works on the encoded bytes: in UTF-8 and in Big5 no byte of a multi-byte character is a comma, a
// quote or a line end, so the fields are split before they are decoded.
namespace Csv {

// Appends one field, quoted when it holds a comma, a quote or a line end.
void AppendField(QString& line, const QString& value);

struct Row
{
    qint64 line = 0; // 1-based line the row starts on
    QList<QByteArray> fields;
};

class Error : public std::runtime_error
{
public:
    Error(qint64 line, int field, const QString& text)
        : std::runtime_error(text.toStdString()), line_(line), field_(field)
    {
    }
    qint64 Line() const { return line_; }
    int FieldIndex() const { return field_; } // 0-based
    QString Text() const { return QString::fromUtf8(what()); }

private:
    qint64 line_;
    int field_;
};

class Reader
{
public:
    // `data` must outlive the reader.
    Reader(const QByteArray& data, qsizetype start) : data_(data), pos_(start) {}
    // The next row; false at the end of the data. Empty lines are skipped. Throws Error for an unterminated
    // quote, a quote inside an unquoted field, text after a closing quote, or a line break inside a field.
    bool Next(Row& row);
    qsizetype Position() const { return pos_; }

private:
    const QByteArray& data_;
    qsizetype pos_;
    qint64 line_ = 1;
};

} // namespace Csv
