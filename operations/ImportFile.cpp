#include "operations/ImportFile.h"

#include <QFile>

namespace ImportFile {

namespace {

// An OpenDocument file opens with an uncompressed entry "mimetype" holding its type: the zip's local header is 30
// bytes, then the entry's name, then its content.
constexpr qsizetype kMimeName = 30;
const QByteArray kMime("mimetypeapplication/vnd.oasis.opendocument.spreadsheet");

} // namespace

Kind Of(const QByteArray& start, const QString& name)
{
    if (start.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return Kind::OldExcel;
    if (start.startsWith("PK\x03\x04"))
        return start.mid(kMimeName, kMime.size()) == kMime ? Kind::OpenDocument : Kind::Workbook;
    // Programs that save a list "as .xls" often write tab-separated text or HTML: such a name is read as CSV.
    if (name.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        return Kind::Workbook;
    if (name.endsWith(QLatin1String(".ods"), Qt::CaseInsensitive))
        return Kind::OpenDocument;
    return start.isEmpty() && name.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive) ? Kind::OldExcel : Kind::Csv;
}

Kind OfFile(const QString& path)
{
    QFile file(path);
    const QByteArray start = file.open(QIODevice::ReadOnly) ? file.read(kMimeName + kMime.size()) : QByteArray();
    return Of(start, path);
}

} // namespace ImportFile
