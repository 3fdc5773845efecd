#include "operations/XlsxImport.h"

#include <QFile>
#include <QHash>
#include <QXmlStreamReader>
#include <algorithm>
#include <unzip.h>

namespace XlsxImport {

namespace {

const QString kRelationships = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

// The workbook's zip through minizip, the library libxlsxwriter writes it with: QuaZip carries its own copy of
// minizip's functions, and one process cannot hold both.
class Workbook
{
public:
    explicit Workbook(const QString& path) : path_(path) {}
    ~Workbook()
    {
        if (zip_)
            unzClose(zip_);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    [[noreturn]] void fail(const QString& what) const { throw Error(Fault::NotWorkbook, {path_, what}); }

    void open()
    {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly))
            throw Error(Fault::Unreadable, {path_, file.errorString()});
        zip_ = unzOpen64(QFile::encodeName(path_).constData());
        if (!zip_)
            fail(QStringLiteral("not a zip file"));
    }

    // Parses the part `name` with `parse`; false when the workbook has no such part.
    template <typename Parse> bool part(const QString& name, Parse parse)
    {
        if (unzLocateFile(zip_, name.toUtf8().constData(), 1) != UNZ_OK)
            return false;
        unz_file_info64 info = {};
        if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(zip_) != UNZ_OK)
            fail(name);
        QByteArray bytes;
        bytes.reserve(static_cast<qsizetype>(std::min<ZPOS64_T>(info.uncompressed_size, 1 << 30)));
        // Text between two tags is one cell's (or a string's) at most; written out with entities such as &quot;
        // it takes up to six bytes a byte. A longer run is a value no field holds: read no further.
        const qsizetype longest = 6 * Csv::LongestValue();
        qsizetype run = 0;
        char chunk[1 << 16];
        int read = 0;
        while ((read = unzReadCurrentFile(zip_, chunk, sizeof chunk)) > 0) {
            for (int i = 0; i < read; ++i) {
                if (chunk[i] == '<' || chunk[i] == '>')
                    run = 0;
                else if (++run > longest) {
                    unzCloseCurrentFile(zip_);
                    throw Error(Fault::LongValue, {path_, QString::number(Csv::LongestValue())});
                }
            }
            bytes.append(chunk, read);
        }
        if (unzCloseCurrentFile(zip_) != UNZ_OK || read < 0)
            fail(name);
        size_ = bytes.size();
        QXmlStreamReader xml(bytes);
        parse(xml);
        if (xml.hasError())
            fail(QStringLiteral("%1: %2").arg(name, xml.errorString()));
        return true;
    }

    // The size of the part being parsed.
    qsizetype size() const { return size_; }

private:
    QString path_;
    unzFile zip_ = nullptr;
    qsizetype size_ = 0;
};

// "xl/worksheets/sheet1.xml" from a relationship's target, relative to xl/ or absolute.
QString partName(const QString& target)
{
    return target.startsWith(u'/') ? target.mid(1) : QStringLiteral("xl/") + target;
}

// The text of a shared or inline string: its runs' texts, without the phonetic guides.
QString stringItem(QXmlStreamReader& xml, QLatin1StringView endName)
{
    QString text;
    int phonetic = 0;
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isStartElement()) {
            if (xml.name() == u"rPh")
                ++phonetic;
            else if (xml.name() == u"t" && !phonetic)
                text += xml.readElementText();
        } else if (xml.isEndElement()) {
            if (xml.name() == u"rPh")
                --phonetic;
            else if (xml.name() == endName)
                break;
        }
    }
    return text;
}

// 0-based column of a cell reference such as "AB12"; -1 when there is none.
int columnOf(QStringView reference)
{
    int column = 0;
    qsizetype i = 0;
    for (; i < reference.size() && reference[i] >= u'A' && reference[i] <= u'Z'; ++i)
        column = column * 26 + (reference[i].unicode() - u'A' + 1);
    return i ? column - 1 : -1;
}

} // namespace

bool IsWorkbook(const QByteArray& start)
{
    return start.startsWith("PK\x03\x04");
}

bool IsWorkbookFile(const QString& path)
{
    if (path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        return true;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && IsWorkbook(file.read(4));
}

CsvImport::Source Read(const QString& path)
{
    Workbook workbook(path);
    workbook.open();

    QString sheetId;
    workbook.part(QStringLiteral("xl/workbook.xml"), [&](QXmlStreamReader& xml) {
        while (!xml.atEnd() && sheetId.isEmpty()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"sheet")
                sheetId = xml.attributes().value(kRelationships, QStringLiteral("id")).toString();
        }
    });
    if (sheetId.isEmpty())
        workbook.fail(QStringLiteral("no sheet"));
    QString sheetPart, stringsPart = QStringLiteral("xl/sharedStrings.xml");
    workbook.part(QStringLiteral("xl/_rels/workbook.xml.rels"), [&](QXmlStreamReader& xml) {
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"Relationship")
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (attributes.value(QLatin1String("Id")) == sheetId)
                sheetPart = partName(attributes.value(QLatin1String("Target")).toString());
            else if (attributes.value(QLatin1String("Type")).endsWith(u"/sharedStrings"))
                stringsPart = partName(attributes.value(QLatin1String("Target")).toString());
        }
    });
    if (sheetPart.isEmpty())
        workbook.fail(QStringLiteral("no sheet"));

    QStringList strings;
    workbook.part(stringsPart, [&](QXmlStreamReader& xml) {
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"si")
                strings.append(stringItem(xml, QLatin1StringView("si")));
        }
    });

    // The sheet as CSV in UTF-8, row N on line N: the checks, the problems' lines and the skipping of empty rows
    // are those of a CSV file.
    CsvImport::Source source;
    source.guarded = false; // a cell's text is what it says
    QString csv;
    qint64 line = 1;   // the line the next text goes on
    int width = -1;    // the header's columns, from the first row with any
    QStringList cells; // the current row's
    const auto endRow = [&] {
        while (!cells.isEmpty() && cells.last().isEmpty() && cells.size() > width)
            cells.removeLast();
        if (width < 0 && !cells.isEmpty())
            width = static_cast<int>(cells.size());
        while (cells.size() < width)
            cells.append(QString());
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i)
                csv += u',';
            Csv::AppendField(csv, cells[i]);
        }
        csv += u'\n';
        ++line;
        cells.clear();
    };
    const bool found = workbook.part(sheetPart, [&](QXmlStreamReader& xml) {
        csv.reserve(workbook.size() / 3); // the markup is most of a sheet
        bool inRow = false;
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && xml.name() == u"row") {
                endRow();
                inRow = false;
                continue;
            }
            if (token != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == u"row") {
                const qint64 number = xml.attributes().value(QLatin1String("r")).toLongLong();
                for (; number > line; ++line)
                    csv += u'\n';
                inRow = true;
            } else if (inRow && xml.name() == u"c") {
                const QXmlStreamAttributes attributes = xml.attributes();
                int column = columnOf(attributes.value(QLatin1String("r")));
                if (column < 0)
                    column = static_cast<int>(cells.size());
                const QStringView type = attributes.value(QLatin1String("t"));
                QString value;
                while (xml.readNextStartElement()) {
                    if (xml.name() == u"v") {
                        value = xml.readElementText();
                    } else if (xml.name() == u"is") {
                        value = stringItem(xml, QLatin1StringView("is"));
                    } else {
                        xml.skipCurrentElement();
                    }
                }
                if (type == u"s") {
                    const qsizetype index = value.toLongLong();
                    value = index >= 0 && index < strings.size() ? strings[index] : QString();
                } else if (type == u"b") {
                    value = value == u"1" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
                } else if ((type.isEmpty() || type == u"n") && !value.isEmpty()) {
                    source.numbers.append({line, column});
                }
                while (cells.size() <= column)
                    cells.append(QString());
                cells[column] = value;
            }
        }
    });
    if (!found)
        workbook.fail(sheetPart);
    source.bytes = csv.toUtf8();
    return source;
}

} // namespace XlsxImport
