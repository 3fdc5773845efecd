/*
 * Writes each record's stored photo to a file named by that record's value of a chosen key field.
 * Export checks the field, makes the folder and runs exportPhotos. exportPhotos walks the records
 * joined with their photos in id order, converts each photo through fileBytes, and places each
 * file by writing a temporary beside it and renaming it over the target. Records that cannot be
 * named or written become findings instead of failures. Export keeps a list of the files that were
 * new this run, so that a stop removes only those.
 */
#include "operations/PhotoExport.h"

#include "dataset/Connection.h"
#include "operations/OutputFile.h"
#include "operations/PhotoImport.h"
#include "schema/DataFolder.h"
#include "schema/PhotoFormat.h"
#include "schema/Schema.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <cstdio>

namespace PhotoExport {

bool SafeName(const QString& value)
{
    // A name must be exactly one entry in the folder: it cannot be empty, the folder itself, its
    // parent, or contain a slash.
    if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String("..") || value.contains(u'/'))
        return false;
    for (const QChar c : value) {
        // Refuses C0 controls, DEL and C1 controls.
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
            return false;
    }
    return QFile::encodeName(value).size() <= 240; // room for the extension within the system's 255 bytes
}

void MakeFolder(const QString& folder)
{
    OutputFile::Check(folder);
    // An existing folder is used as it is, and its permissions are not changed.
    if (QFileInfo(folder).isDir())
        return;
    // The files' names are student or identity numbers: every folder made here is the owner's only, as its files,
    // those on the way to it too, whatever the umask.
    if (!DataFolder::MakeFolder(folder, 0700, 0700))
        throw Error(Failure::CannotMakeFolder, {folder});
}

namespace {

QByteArray fileBytes(const QByteArray& stored, Format format)
{
    // Each format starts from the bitmap file. PNG and JPEG are decoded from it, and `bytes` is
    // cleared so it can serve again as the encoder's target.
    QByteArray bytes = PhotoFormat::BitmapFile(stored);
    if (format != Format::Bitmap) {
        const QImage image = PhotoFormat::Decode(bytes);
        QBuffer buffer(&bytes);
        bytes.clear();
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, format == Format::Png ? "PNG" : "JPEG"))
            throw PhotoFormat::Error("Cannot write the picture as PNG or JPEG");
    }
    return bytes;
}

Result exportPhotos(Connection& connection, const QDir& dir, const QString& field, Format format, bool replace,
                    const Operation::Progress& progress, QStringList& made)
{
    const QString id = Schema::PhotoColumns().at(0); // the key both tables share
    qint64 total = 0;
    {
        // The total counts the photo table's rows, so progress counts records with a stored photo,
        // empty ones included.
        QSqlQuery count = connection.Exec(QStringLiteral("SELECT count(*) FROM %1").arg(Schema::PhotoTable));
        total = count.next() ? count.value(0).toLongLong() : 0;
    }
    // Forward only: one photo in memory at a time.
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT k.%1, k.%2, p.%3 FROM %4 k JOIN %5 p ON p.%1 = k.%1 "
                                                     "ORDER BY k.%1")
                                          .arg(id, Schema::Quoted(field), Schema::Quoted(Schema::PhotoField),
                                               Schema::RecordTable, Schema::PhotoTable));
    const QString extension = format == Format::Png    ? QStringLiteral("png")
                              : format == Format::Jpeg ? QStringLiteral("jpg")
                                                       : QStringLiteral("bmp");
    Result result{dir.path(), 0, {}};
    QSet<QString> written;
    qint64 seen = 0;
    while (query.next()) {
        Operation::Report(progress, seen++, total);
        const qint64 record = query.value(0).toLongLong();
        const QString value = query.value(1).toString();
        const QByteArray stored = query.value(2).toByteArray();
        if (stored.isEmpty())
            continue; // a photo of no bytes is none, as the photo box shows it: no file for it
        if (!SafeName(value)) {
            result.findings.push_back({Finding::Kind::CannotNameFile, record, value, {}, {}});
            continue;
        }
        const QString name = value + QLatin1Char('.') + extension;
        // Two records with the same value would produce the same file; only the first in id order
        // writes it.
        if (written.contains(name)) {
            result.findings.push_back({Finding::Kind::SharedValue, record, value, name, {}});
            continue;
        }
        const QFileInfo target(dir.filePath(name));
        // isSymLink catches a dangling link, which exists() reports as absent because it follows
        // the link.
        const bool there = target.exists() || target.isSymLink();
        if (there && !replace) {
            result.findings.push_back({Finding::Kind::FileKept, record, value, name, {}});
            continue;
        }
        QByteArray bytes;
        try {
            bytes = fileBytes(stored, format);
        } catch (const PhotoFormat::Error& e) {
            result.findings.push_back({Finding::Kind::Unreadable, record, value, name, QString::fromUtf8(e.what())});
            continue;
        }
        // The temporary sits in the target's folder so that the rename stays within one file
        // system.
        QTemporaryFile temporary(dir.filePath(QStringLiteral(".kelvo-photo-XXXXXX")));
        // Any write failure ends the whole export.
        if (!temporary.open() || temporary.write(bytes) != bytes.size() || !temporary.flush())
            throw Error(Failure::CannotWrite, {dir.path(), temporary.errorString()});
        temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // rename replaces a link at the target instead of writing through it.
        if (::rename(QFile::encodeName(temporary.fileName()).constData(),
                     QFile::encodeName(target.filePath()).constData()) != 0)
            throw Error(Failure::CannotRename, {target.filePath()});
        temporary.setAutoRemove(false);
        // Only files that were absent before are listed; replaced files stay in place if the
        // export is stopped.
        if (!there)
            made.append(target.filePath());
        written.insert(name);
        ++result.exported;
    }
    Operation::Report(progress, seen, total);
    return result;
}

} // namespace

Result Export(Connection& connection, const QString& folder, const QString& field, Format format, bool replace,
              const Operation::Progress& progress)
{
    // Only the import's key fields are accepted, so a file's name can lead back to its record.
    if (!PhotoImport::KeyFields().contains(field))
        throw Error(Failure::UnknownField, {field});
    OutputFile::Check(folder);
    MakeFolder(folder);
    QStringList made;
    try {
        return exportPhotos(connection, QDir(folder), field, format, replace, progress, made);
    } catch (const Operation::Stopped&) {
        for (const QString& path : std::as_const(made))
            QFile::remove(path);
        throw;
    }
}

} // namespace PhotoExport
