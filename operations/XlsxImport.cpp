#include "operations/XlsxImport.h"

#include <QFile>
#include <QXmlStreamReader>
#include <algorithm>
#include <unzip.h>
#include <vector>

namespace XlsxImport {

namespace {

const QString kRelationships = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

// No tag of a workbook comes near this; a longer run without a '<' is an attribute without end.
constexpr qsizetype kLongestTag = 1 << 16;

// The shared strings, each as UTF-8 cut one character past any field's size (a longer one is refused all the
// same where a cell uses it), one after another.
class Strings
{
public:
    qint64 Size() const { return static_cast<qint64>(ends_.size()); }
    qint64 Bytes() const { return text_.size(); }
    void Append(const QString& text)
    {
        text_.append(text.toUtf8());
        ends_.push_back(static_cast<quint32>(text_.size()));
    }
    QString At(qint64 i) const
    {
        const quint32 begin = i ? ends_[i - 1] : 0;
        return QString::fromUtf8(QByteArrayView(text_).sliced(begin, ends_[i] - begin));
    }

private:
    QByteArray text_;
    std::vector<quint32> ends_;
};

// The workbook's zip through minizip, the library libxlsxwriter writes it with: QuaZip carries its own copy of
// minizip's functions, and one process cannot hold both.
class Workbook
{
public:
    explicit Workbook(const QString& path) : path_(path)
    {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly))
            throw Error(Fault::Unreadable, {path_, file.errorString()});
        zip_ = unzOpen64(QFile::encodeName(path_).constData());
        if (!zip_)
            fail(QStringLiteral("not a zip file"));
    }
    ~Workbook()
    {
        if (open_)
            unzCloseCurrentFile(zip_);
        if (zip_)
            unzClose(zip_);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    [[noreturn]] void fail(const QString& what) const { throw Error(Fault::NotWorkbook, {path_, what}); }
    const QString& Path() const { return path_; }

    // Opens the part `name` for Next, read no further than `largest` inflated bytes; false when there is none.
    bool Open(const QString& name, qint64 largest)
    {
        if (open_)
            unzCloseCurrentFile(zip_);
        open_ = false;
        name_ = name;
        largest_ = largest;
        inflated_ = run_ = tag_ = 0;
        end_ = false;
        seen_.clear();
        xml_.clear();
        if (unzLocateFile(zip_, name.toUtf8().constData(), 1) != UNZ_OK)
            return false;
        if (unzOpenCurrentFile(zip_) != UNZ_OK)
            fail(name);
        open_ = true;
        return true;
    }

    // The part's next token, its bytes inflated as the parser needs them; EndDocument at its end. Throws Error for
    // malformed XML, a document type declaration, and a part past its limits.
    QXmlStreamReader::TokenType Next()
    {
        for (;;) {
            const QXmlStreamReader::TokenType token = xml_.readNext();
            if (token == QXmlStreamReader::Invalid && xml_.error() == QXmlStreamReader::PrematureEndOfDocumentError &&
                !end_) {
                feed();
                continue;
            }
            if (token == QXmlStreamReader::DTD)
                throw Error(Fault::Doctype, {path_, name_});
            if (token == QXmlStreamReader::StartDocument && !xml_.documentEncoding().isEmpty() &&
                xml_.documentEncoding().compare(u"UTF-8", Qt::CaseInsensitive) != 0)
                fail(QStringLiteral("%1: not UTF-8").arg(name_));
            if (token == QXmlStreamReader::Invalid)
                fail(QStringLiteral("%1: %2").arg(name_, xml_.errorString()));
            return token;
        }
    }
    QXmlStreamReader& Xml() { return xml_; }

private:
    void feed()
    {
        char chunk[1 << 16];
        const int read = unzReadCurrentFile(zip_, chunk, sizeof chunk);
        if (read < 0)
            fail(name_);
        if (read == 0) {
            end_ = true;
            open_ = false;
            if (unzCloseCurrentFile(zip_) != UNZ_OK) // the CRC
                fail(name_);
            return;
        }
        inflated_ += read;
        if (inflated_ > largest_)
            throw Error(Fault::LargePart, {path_, name_, QString::number(largest_)});
        if (inflated_ == read &&
            (chunk[0] == '\0' || (read > 1 && chunk[1] == '\0') || static_cast<unsigned char>(chunk[0]) >= 0xFE))
            fail(QStringLiteral("%1: not UTF-8").arg(name_));
        // Text between two tags is one cell's (or a string's) at most; written out with entities such as &quot;
        // it takes up to six bytes a byte. A longer run is a value no field holds: read no further.
        const qsizetype longest = 6 * Csv::LongestValue();
        for (int i = 0; i < read; ++i) {
            if (chunk[i] == '<') {
                run_ = tag_ = 0;
            } else {
                if (chunk[i] == '>')
                    run_ = 0;
                else if (++run_ > longest)
                    throw Error(Fault::LongValue, {path_, QString::number(Csv::LongestValue())});
                if (++tag_ > kLongestTag)
                    fail(QStringLiteral("%1: a tag of more than %2 bytes").arg(name_).arg(kLongestTag));
            }
        }
        // A document type declaration is refused before the parser reads it: its entities are what multiply a
        // small part into gigabytes.
        seen_.append(chunk, read);
        if (seen_.contains("<!DOCTYPE"))
            throw Error(Fault::Doctype, {path_, name_});
        seen_ = seen_.right(8);
        xml_.addData(QByteArray(chunk, read));
    }

    QString path_;
    unzFile zip_ = nullptr;
    bool open_ = false;
    QString name_;
    qint64 largest_ = 0, inflated_ = 0;
    qsizetype run_ = 0, tag_ = 0;
    bool end_ = false;
    QByteArray seen_; // the last bytes fed, for a declaration across two pieces
    QXmlStreamReader xml_;
};

// "xl/worksheets/sheet1.xml" from a relationship's target, relative to xl/ or absolute.
QString partName(const QString& target)
{
    return target.startsWith(u'/') ? target.mid(1) : QStringLiteral("xl/") + target;
}

// Enough of a text to judge it: one character longer than a value may be.
void appendCut(QString& text, QStringView more)
{
    const qsizetype room = Csv::LongestValue() + 1 - text.size();
    if (room > 0)
        text.append(more.first(std::min(room, more.size())));
}

// The text of a shared or inline string, from its start tag to `endName`'s end: its runs' texts, without the
// phonetic guides.
QString stringItem(Workbook& workbook, QLatin1StringView endName)
{
    QXmlStreamReader& xml = workbook.Xml();
    QString text;
    int phonetic = 0;
    bool inText = false;
    for (;;) {
        const QXmlStreamReader::TokenType token = workbook.Next();
        if (token == QXmlStreamReader::EndDocument)
            workbook.fail(QStringLiteral("a string without end"));
        if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == u"rPh")
                ++phonetic;
            else if (xml.name() == u"t" && !phonetic)
                inText = true;
        } else if (token == QXmlStreamReader::Characters) {
            if (inText)
                appendCut(text, xml.text());
        } else if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == u"rPh")
                --phonetic;
            else if (xml.name() == u"t")
                inText = false;
            else if (xml.name() == endName)
                break;
        }
    }
    return text;
}

// A run of digits counted without overflow: -1 for none, LastRow + 1 for any number past LastRow.
qint64 number(QStringView digits)
{
    if (digits.isEmpty())
        return -1;
    qint64 n = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return -1;
        n = std::min(n * 10 + (c.unicode() - u'0'), LastRow + 1);
    }
    return n;
}

QString columnName(int column)
{
    QString name;
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        name.prepend(QChar(u'A' + (n - 1) % 26));
    return name;
}

// A sheet's rows as a CSV file's would be: the same lines, fields and line-end rules, so that the checks, the
// problems' lines and the skipping of empty rows are those of a CSV file.
class SheetRows : public CsvImport::RowReader
{
public:
    SheetRows(const QString& path, const QString& part, std::shared_ptr<const Strings> strings)
        : workbook_(path), strings_(std::move(strings))
    {
        if (!workbook_.Open(part, LargestSheet))
            workbook_.fail(part);
    }

    bool Next(Csv::Row& row) override
    {
        QXmlStreamReader& xml = workbook_.Xml();
        for (;;) {
            const QXmlStreamReader::TokenType token = workbook_.Next();
            if (token == QXmlStreamReader::EndDocument)
                return false;
            if (token == QXmlStreamReader::EndElement && xml.name() == u"row" && inRow_) {
                inRow_ = false;
                if (endRow(row))
                    return true;
                continue;
            }
            if (token != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == u"row") {
                const QStringView r = xml.attributes().value(QLatin1String("r"));
                const qint64 given = number(r);
                if (given > line_)
                    line_ = given;
                if (line_ > LastRow)
                    pastLastRow(given > LastRow ? r.toString() : QString::number(line_));
                inRow_ = true;
                cells_.clear();
                numbers_.clear();
            } else if (inRow_ && xml.name() == u"c") {
                cell();
            }
        }
    }

private:
    [[noreturn]] void pastLastRow(const QString& row) const
    {
        throw Error(Fault::PastLastRow, {workbook_.Path(), Operation::Shown(row), QString::number(LastRow)});
    }
    [[noreturn]] void pastLastColumn(const QString& reference) const
    {
        throw Error(Fault::PastLastColumn, {workbook_.Path(), Operation::Shown(reference), columnName(LastColumn - 1)});
    }

    // The column of a reference such as "AB12"; the next one for none.
    int column(QStringView reference) const
    {
        qsizetype i = 0;
        qint64 column = 0;
        for (; i < reference.size() && reference[i] >= u'A' && reference[i] <= u'Z'; ++i)
            column = std::min<qint64>(column * 26 + (reference[i].unicode() - u'A' + 1), LastColumn + 1);
        if (i && column > LastColumn)
            pastLastColumn(reference.toString());
        if (number(reference.sliced(i)) > LastRow)
            pastLastRow(reference.toString());
        const qint64 next = i ? column - 1 : cells_.size();
        if (next >= LastColumn)
            pastLastColumn(columnName(LastColumn) + QString::number(line_));
        return static_cast<int>(next);
    }

    void cell()
    {
        QXmlStreamReader& xml = workbook_.Xml();
        const QXmlStreamAttributes attributes = xml.attributes();
        const int at = column(attributes.value(QLatin1String("r")));
        const QString type = attributes.value(QLatin1String("t")).toString();
        QString value;
        bool inValue = false;
        for (int depth = 0;;) {
            const QXmlStreamReader::TokenType token = workbook_.Next();
            if (token == QXmlStreamReader::EndDocument)
                workbook_.fail(QStringLiteral("a cell without end"));
            if (token == QXmlStreamReader::StartElement) {
                if (depth == 0 && xml.name() == u"v") {
                    value.clear();
                    inValue = true;
                } else if (depth == 0 && xml.name() == u"is") {
                    value = stringItem(workbook_, QLatin1StringView("is"));
                    continue;
                }
                ++depth;
            } else if (token == QXmlStreamReader::Characters) {
                if (inValue)
                    appendCut(value, xml.text());
            } else if (token == QXmlStreamReader::EndElement) {
                if (depth == 0)
                    break;
                --depth;
                inValue = false;
            }
        }
        if (type == u"s") {
            const qint64 index = value.toLongLong();
            value = index >= 0 && index < strings_->Size() ? strings_->At(index) : QString();
        } else if (type == u"b") {
            value = value == u"1" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        } else if ((type.isEmpty() || type == u"n") && !value.isEmpty()) {
            numbers_.append(at);
        }
        while (cells_.size() <= at)
            cells_.append(QString());
        cells_[at] = value;
    }

    // The row as the reader of a CSV file gives it; false for what would be an empty line there.
    bool endRow(Csv::Row& row)
    {
        const qint64 line = line_++;
        while (!cells_.isEmpty() && cells_.last().isEmpty() && cells_.size() > width_)
            cells_.removeLast();
        if (width_ < 0 && !cells_.isEmpty())
            width_ = static_cast<int>(cells_.size());
        while (cells_.size() < width_)
            cells_.append(QString());
        if (cells_.isEmpty() || (cells_.size() == 1 && cells_[0].isEmpty()))
            return false;
        row.line = line;
        row.fields.clear();
        row.numbers = numbers_;
        const qsizetype longest = Csv::LongestValue();
        for (int i = 0; i < cells_.size(); ++i) {
            QByteArray bytes = cells_[i].toUtf8();
            // What the reader would find in the field written out for CSV: a line break, or too many bytes.
            qsizetype count = 0;
            for (const char c : std::as_const(bytes)) {
                if (count > longest)
                    break;
                if (c == '\n' || c == '\r')
                    throw Csv::Error(Csv::Malformed::LineBreakInValue, line, i);
                ++count;
            }
            if (count > longest)
                throw Csv::Error(Csv::Malformed::LongValue, line, i);
            row.fields.append(std::move(bytes));
        }
        return true;
    }

    Workbook workbook_;
    std::shared_ptr<const Strings> strings_;
    qint64 line_ = 1; // the line the next row goes on
    int width_ = -1;  // the header's columns, from the first row with any
    bool inRow_ = false;
    QStringList cells_; // the current row's
    QList<int> numbers_;
};

} // namespace

CsvImport::Source Read(const QString& path, const Operation::Progress& progress)
{
    Workbook workbook(path);
    QXmlStreamReader& xml = workbook.Xml();

    QString sheetId;
    if (workbook.Open(QStringLiteral("xl/workbook.xml"), LargestPart)) {
        while (sheetId.isEmpty() && workbook.Next() != QXmlStreamReader::EndDocument) {
            if (xml.isStartElement() && xml.name() == u"sheet")
                sheetId = xml.attributes().value(kRelationships, QStringLiteral("id")).toString();
        }
    }
    if (sheetId.isEmpty())
        workbook.fail(QStringLiteral("no sheet"));
    QString sheetPart, stringsPart = QStringLiteral("xl/sharedStrings.xml");
    if (workbook.Open(QStringLiteral("xl/_rels/workbook.xml.rels"), LargestPart)) {
        while (workbook.Next() != QXmlStreamReader::EndDocument) {
            if (!xml.isStartElement() || xml.name() != u"Relationship")
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (attributes.value(QLatin1String("Id")) == sheetId)
                sheetPart = partName(attributes.value(QLatin1String("Target")).toString());
            else if (attributes.value(QLatin1String("Type")).endsWith(u"/sharedStrings"))
                stringsPart = partName(attributes.value(QLatin1String("Target")).toString());
        }
    }
    if (sheetPart.isEmpty())
        workbook.fail(QStringLiteral("no sheet"));

    auto strings = std::make_shared<Strings>();
    if (workbook.Open(stringsPart, LargestStrings)) {
        while (workbook.Next() != QXmlStreamReader::EndDocument) {
            if (!xml.isStartElement() || xml.name() != u"si")
                continue;
            if (strings->Size() >= MostStrings)
                throw Error(Fault::ManyStrings, {path, QString::number(MostStrings)});
            strings->Append(stringItem(workbook, QLatin1StringView("si")));
            if (strings->Bytes() > LongestStrings)
                throw Error(Fault::LongStrings, {path, QString::number(LongestStrings)});
        }
    }

    CsvImport::Source source;
    source.path = path;
    source.guarded = false; // a cell's text is what it says
    source.sheet = [path, sheetPart, strings = std::shared_ptr<const Strings>(strings)] {
        return std::make_unique<SheetRows>(path, sheetPart, strings);
    };
    // Read through once, so that a workbook Kelvo cannot read is refused before any step: the steps read it again.
    // The reading of a CSV file would end at a malformed value; so does this one, and the check names it.
    try {
        const std::unique_ptr<CsvImport::RowReader> rows = source.Open();
        Csv::Row row;
        for (qint64 rowsRead = 1; rows->Next(row); ++rowsRead) {
            if ((rowsRead & 1023) == 0)
                Operation::Report(progress, rowsRead, 0);
        }
    } catch (const Csv::Error&) {
    }
    return source;
}

} // namespace XlsxImport
