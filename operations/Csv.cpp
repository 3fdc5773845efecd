#include "operations/Csv.h"

#include "schema/Schema.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstring>

namespace Csv {

qsizetype LongestValue()
{
    static const qsizetype longest = [] {
        int size = 0;
        for (const FieldDef& def : Schema::TextFields())
            size = std::max(size, def.size);
        return qsizetype(4) * size + 256;
    }();
    return longest;
}

QString EncodingName(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return QStringLiteral("UTF-8");
    case Encoding::Big5:
        break;
    case Encoding::Big5Hkscs:
        return QStringLiteral("Big5-HKSCS");
    }
    return QStringLiteral("Big5");
}

bool Big5Available()
{
    return QStringDecoder("Big5").isValid();
}

bool Big5HkscsAvailable()
{
    return QStringDecoder("Big5-HKSCS").isValid();
}

bool NeedsGuard(QStringView value)
{
    qsizetype i = 0;
    while (i < value.size() && value[i] == u'\'')
        ++i;
    if (i >= value.size())
        return false;
    const char16_t u = value[i].unicode();
    return u == u'=' || u == u'+' || u == u'-' || u == u'@';
}

QString Guarded(const QString& value)
{
    return NeedsGuard(value) ? QLatin1Char('\'') + value : value;
}

QString Unguarded(const QString& value)
{
    return value.startsWith(QLatin1Char('\'')) && NeedsGuard(QStringView(value).sliced(1)) ? value.sliced(1) : value;
}

char DetectSeparator(const QByteArray& data, qsizetype start)
{
    qsizetype pos = start;
    while (pos < data.size() && (data[pos] == '\n' || data[pos] == '\r'))
        ++pos;
    qsizetype commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    for (; pos < data.size(); ++pos) {
        const char c = data[pos];
        if (c == '"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == '\n' || c == '\r')
            break;
        else if (c == ',')
            ++commas;
        else if (c == ';')
            ++semicolons;
        else if (c == '\t')
            ++tabs;
    }
    if (semicolons > commas && semicolons >= tabs)
        return ';';
    if (tabs > commas && tabs > semicolons)
        return '\t';
    return ',';
}

void AppendField(QString& line, const QString& value)
{
    bool quote = false;
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u == u',' || u == u'"' || u == u'\r' || u == u'\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        line += value;
        return;
    }
    line += QLatin1Char('"');
    for (const QChar c : value) {
        if (c == QLatin1Char('"'))
            line += QLatin1Char('"');
        line += c;
    }
    line += QLatin1Char('"');
}

bool Reader::Next(Row& row)
{
    const char* data = data_.constData();
    const qsizetype size = data_.size();
    const char separator = separator_;
    // Empty lines carry nothing; a file saved with blank lines at its end is still one table.
    for (;;) {
        if (pos_ >= size)
            return false;
        if (data[pos_] == '\n') {
            ++pos_;
            ++line_;
        } else if (data[pos_] == '\r' && pos_ + 1 < size && data[pos_ + 1] == '\n') {
            pos_ += 2;
            ++line_;
        } else {
            break;
        }
    }
    row.line = line_;
    row.fields.clear();
    const qsizetype longest = LongestValue();
    for (;;) {
        const int field = static_cast<int>(row.fields.size());
        QByteArray value;
        if (pos_ < size && data[pos_] == '"') {
            ++pos_;
            for (;;) {
                qsizetype end = pos_;
                while (end < size && data[end] != '"' && data[end] != '\n' && data[end] != '\r' &&
                       value.size() + (end - pos_) <= longest)
                    ++end;
                if (value.size() + (end - pos_) > longest)
                    throw Error(Malformed::LongValue, line_, field);
                // A line break before any closing quote: a value across lines, or a quote never closed.
                if (end >= size || !std::memchr(data + end, '"', static_cast<size_t>(size - end)))
                    throw Error(Malformed::UnterminatedQuote, line_, field);
                if (data[end] != '"')
                    throw Error(Malformed::LineBreakInValue, line_, field);
                value.append(data + pos_, end - pos_);
                if (end + 1 < size && data[end + 1] == '"') {
                    value.append('"');
                    pos_ = end + 2;
                    continue;
                }
                pos_ = end + 1;
                break;
            }
            if (pos_ < size && data[pos_] != separator && data[pos_] != '\n' && data[pos_] != '\r')
                throw Error(Malformed::TextAfterQuote, line_, field);
        } else {
            qsizetype end = pos_;
            while (end < size && data[end] != separator && data[end] != '\n' && data[end] != '\r' && data[end] != '"' &&
                   end - pos_ <= longest)
                ++end;
            if (end - pos_ > longest)
                throw Error(Malformed::LongValue, line_, field);
            if (end < size && data[end] == '"')
                throw Error(Malformed::QuoteInUnquotedValue, line_, field);
            value = QByteArray(data + pos_, end - pos_);
            pos_ = end;
        }
        row.fields.append(value);
        if (pos_ >= size)
            return true;
        if (data[pos_] == separator) {
            ++pos_;
            continue;
        }
        if (data[pos_] == '\n') {
            ++pos_;
            ++line_;
            return true;
        }
        if (pos_ + 1 < size && data[pos_ + 1] == '\n') { // "\r\n"
            pos_ += 2;
            ++line_;
            return true;
        }
        throw Error(Malformed::CarriageReturn, line_, field);
    }
}

} // namespace Csv
