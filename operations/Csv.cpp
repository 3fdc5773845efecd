/*
 * Reads and writes the comma-separated text of the register. AppendField quotes a value only when
 * needed. Guarded puts an apostrophe before a value a spreadsheet would run as a formula, and
 * Unguarded takes it off again. SeparatorCount guesses the separator from the first line that
 * holds anything, ignoring quoted text. Reader::Next splits one line into fields from a buffer
 * that fill tops up from the device. It throws Csv::Error with the line and field for anything it
 * refuses, and LongestValue bounds how far it looks for a value's end.
 */
#include "operations/Csv.h"

#include "schema/Schema.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstring>

namespace Csv {

// The longest value allowed, in bytes, is four bytes per character of the widest text field (UTF-8
// takes at most four) plus 256; a widest field of 100 gives 656. It is computed once.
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

// Big5 falls through to the return below, so any value outside the three cases also names Big5.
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

// Whether the Qt build in use provides this codec; it can differ between builds, so callers check
// before offering it.
bool Big5Available()
{
    return QStringDecoder("Big5").isValid();
}

bool Big5HkscsAvailable()
{
    return QStringDecoder("Big5-HKSCS").isValid();
}

// Leading apostrophes are skipped, so a value is judged by its first real character. "=1" and
// "'=1" both need a guard, and each gains one apostrophe, which keeps Unguarded exact. An empty
// value, or one made only of apostrophes, needs none.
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

// An apostrophe is removed only when the rest still needs a guard. So "'=1" becomes "=1", while a
// user's own "'abc" stays as it is.
QString Unguarded(const QString& value)
{
    return value.startsWith(QLatin1Char('\'')) && NeedsGuard(QStringView(value).sliced(1)) ? value.sliced(1) : value;
}

// The input may be fed in pieces. Line breaks before the first line are skipped, and text inside
// quotes is not counted. Once that line ends, later calls change nothing.
void SeparatorCount::Add(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (done_)
            return;
        if (!begun_) {
            if (c == '\n' || c == '\r')
                continue;
            begun_ = true;
        }
        // A doubled quote inside a value toggles twice and leaves the state as it was.
        if (c == '"')
            quoted_ = !quoted_;
        else if (quoted_)
            continue;
        else if (c == '\n' || c == '\r')
            done_ = true;
        else if (c == ',')
            ++commas_;
        else if (c == ';')
            ++semicolons_;
        else if (c == '\t')
            ++tabs_;
    }
}

// Ties favour the comma, and between semicolon and tab they favour the semicolon. Counts of 2
// commas, 3 semicolons and 3 tabs give ';', and no separators at all give ','.
char SeparatorCount::Separator() const
{
    if (semicolons_ > commas_ && semicolons_ >= tabs_)
        return ';';
    if (tabs_ > commas_ && tabs_ > semicolons_)
        return '\t';
    return ',';
}

// A start past the end counts nothing and so gives ','.
char DetectSeparator(const QByteArray& data, qsizetype start)
{
    SeparatorCount count;
    count.Add(QByteArrayView(data).sliced(std::min(start, data.size())));
    return count.Separator();
}

// Only a comma, a quote or a line break forces quotes, so the written text must use the comma as
// its separator. Inner quotes are doubled: a"b becomes "a""b".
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

namespace {

constexpr qsizetype kChunk = 1 << 16;

} // namespace

// Keeps at least `need` unread bytes after pos_ unless the input has ended. Read bytes are dropped
// first so the buffer does not grow, and a negative left_ means there is no byte limit. A read of
// zero or an error sets end_.
void Reader::fill(qsizetype need)
{
    if (buffer_.size() - pos_ >= need || end_)
        return;
    if (pos_ > 0) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    while (buffer_.size() < need && !end_) {
        qint64 want = std::max(kChunk, need - buffer_.size());
        if (left_ >= 0)
            want = std::min(want, left_);
        const qsizetype old = buffer_.size();
        buffer_.resize(old + want);
        const qint64 read = want > 0 ? device_.read(buffer_.data() + old, want) : 0;
        buffer_.resize(old + std::max<qint64>(read, 0));
        if (read <= 0)
            end_ = true;
        else if (left_ >= 0)
            left_ -= read;
    }
}

// This discards the buffer while it searches to the end of the input. It is only called when Next
// is about to throw anyway.
bool Reader::quoteAhead(qsizetype from)
{
    for (;;) {
        if (from < buffer_.size() &&
            std::memchr(buffer_.constData() + from, '"', static_cast<size_t>(buffer_.size() - from)))
            return true;
        if (end_)
            return false;
        from = 0;
        buffer_.clear();
        pos_ = 0;
        fill(kChunk);
    }
}

bool Reader::Next(Row& row)
{
    // A value spans at most this many bytes (quoted, its quotes doubled) before it is certainly too long; with the
    // bytes after it that tell how it ends.
    const qsizetype longest = LongestValue();
    // A quoted value of `longest` bytes, every quote doubled, spans up to 2 * longest bytes plus
    // its two quotes. The spare bytes show what follows it, so 656 gives 1320.
    const qsizetype window = 2 * longest + 8;
    const char separator = separator_;
    const char* data = nullptr;
    qsizetype size = 0;
    const auto refill = [&](qsizetype need) {
        fill(need);
        data = buffer_.constData();
        size = buffer_.size();
    };
    // Empty lines carry nothing; a file saved with blank lines at its end is still one table.
    for (;;) {
        // Two bytes, so a "\r\n" is seen whole.
        refill(2);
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
    row.numbers.clear();
    for (;;) {
        const int field = static_cast<int>(row.fields.size());
        // The check comes before each new field, so a line of exactly MostFields fields is
        // accepted.
        if (field >= MostFields)
            throw Error(Malformed::ManyFields, line_, field);
        refill(window);
        QByteArray value;
        if (pos_ < size && data[pos_] == '"') {
            ++pos_;
            for (;;) {
                qsizetype end = pos_;
                // The scan goes one byte past the limit, so an over-long value is detected without
                // reading further.
                while (end < size && data[end] != '"' && data[end] != '\n' && data[end] != '\r' &&
                       value.size() + (end - pos_) <= longest)
                    ++end;
                if (value.size() + (end - pos_) > longest)
                    throw Error(Malformed::LongValue, line_, field);
                // A line break before any closing quote: a value across lines, or a quote never closed.
                if (end >= size || data[end] != '"') {
                    if (end >= size || !quoteAhead(end))
                        throw Error(Malformed::UnterminatedQuote, line_, field);
                    // A quote further on suggests the value runs onto the next line. Values
                    // spanning lines are refused rather than read.
                    throw Error(Malformed::LineBreakInValue, line_, field);
                }
                value.append(data + pos_, end - pos_);
                if (end + 1 < size && data[end + 1] == '"') {
                    value.append('"');
                    pos_ = end + 2;
                    continue;
                }
                pos_ = end + 1;
                break;
            }
            // After a closing quote only a separator, a line break or the end of input may follow,
            // so "ab"c is refused.
            if (pos_ < size && data[pos_] != separator && data[pos_] != '\n' && data[pos_] != '\r')
                throw Error(Malformed::TextAfterQuote, line_, field);
        } else {
            qsizetype end = pos_;
            // An unquoted value ends at the separator, a line break or a quote, and a quote here
            // is refused just below.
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
        // The input may end without a final line break, and the last row still counts.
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
        // A carriage return not followed by a line feed is refused.
        if (pos_ + 1 < size && data[pos_ + 1] == '\n') { // "\r\n"
            pos_ += 2;
            ++line_;
            return true;
        }
        throw Error(Malformed::CarriageReturn, line_, field);
    }
}

} // namespace Csv
