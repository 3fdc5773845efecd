// photos import and export: the register's photos from and to a folder of image files, one at a time.
#include "dataset/DatabaseError.h"
#include "schema/PhotoFormat.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/Progress.h"
#include "tools/Register.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <climits>
#include <cstdio>

namespace {

// The record window's photo box.
constexpr int kBoxWidth = 193;
// Together with kBoxWidth, this bounds every imported photo. readScaled never returns an image
// larger than 193 by 201.
constexpr int kBoxHeight = 201;
// Photos written per transaction. Every 200 writes, Batches commits and the next write opens a new
// transaction.
constexpr int kBatch = 200;

// The only fields --by accepts. keyField refuses any other name, so only one of these four reaches
// the quoted column in the SQL text.
const QStringList kKeyFields{QStringLiteral("學號"), QStringLiteral("車牌號碼"), QStringLiteral("停車證號"),
                             QStringLiteral("身分證字號")};

QCommandLineOption byOption()
{
    return QCommandLineOption(QStringLiteral("by"),
                              QStringLiteral("The field whose value names the files: %1.").arg(kKeyFields.join(u'|')),
                              QStringLiteral("FIELD"));
}

// The value must match one of kKeyFields exactly. An unset --by and an unknown field get different
// messages.
QString keyField(const CommandLine& line)
{
    if (!line.IsSet(QStringLiteral("by")))
        line.Fail(QStringLiteral("--by FIELD is needed: %1").arg(kKeyFields.join(u'|')));
    const QString field = line.Value(QStringLiteral("by"));
    if (!kKeyFields.contains(field))
        line.Fail(QStringLiteral("--by must be one of %1, not '%2'").arg(kKeyFields.join(u'|'), field));
    return field;
}

// Prints nothing for an empty list. Otherwise it prints the title with the count, then one
// indented name per line.
void list(const QString& title, const QStringList& names)
{
    if (names.isEmpty())
        return;
    Console::Out(QStringLiteral("%1 (%2):").arg(title).arg(names.size()));
    for (const QString& name : names)
        Console::Out(QStringLiteral("  ") + name);
}

// Groups photo writes into transactions of kBatch. The destructor rolls back a transaction that is
// still open, so an exception drops only the uncommitted part of the current batch. Batches
// committed earlier stay.
class Batches
{
public:
    explicit Batches(Connection& connection) : connection_(connection) {}
    ~Batches()
    {
        if (open_)
            connection_.Rollback();
    }
    // Called before each write. It opens a transaction only when none is open, so repeated calls
    // inside a batch do nothing.
    void Begin()
    {
        if (!open_) {
            connection_.Transaction();
            open_ = true;
        }
    }
    // written_ counts every write across batches. For example, write 200 commits, and write 201's
    // Begin opens a fresh transaction.
    void Wrote()
    {
        if (++written_ % kBatch == 0)
            Commit();
    }
    // Does nothing when no transaction is open. The import calls it once after the loop to commit
    // the last, partial batch.
    void Commit()
    {
        if (open_) {
            connection_.Commit();
            open_ = false;
        }
    }

private:
    Connection& connection_;
    bool open_ = false;
    qint64 written_ = 0;
};

// Read at most the size it will be shown at: a camera's JPEG is decoded straight to the box's scale.
QImage readScaled(const QString& path)
{
    QImageReader reader(path);
    // Applies the file's stored orientation, so the image comes out upright.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // A 90-degree turn means the stored width and height are swapped relative to the upright
    // image, so the fit is computed on the upright size.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize upright = turned ? size.transposed() : size;
    // Only shrinks, and only when the reader can decode at a chosen size. A photo already inside
    // the box is read at full size.
    if (upright.isValid() && (upright.width() > kBoxWidth || upright.height() > kBoxHeight) &&
        reader.supportsOption(QImageIOHandler::ScaledSize)) {
        // For example, an upright 4000x3000 photo fits the 193x201 box as 193x144 in QSize's
        // integer arithmetic.
        const QSize fit = upright.scaled(kBoxWidth, kBoxHeight, Qt::KeepAspectRatio);
        // Transposed back to the stored orientation, because the scaled size is requested in the
        // file's own orientation before the turn is applied.
        reader.setScaledSize(turned ? fit.transposed() : fit);
    }
    QImage image = reader.read();
    // A null image is what the import lists as "no image".
    if (image.isNull())
        return image;
    // A second shrink for readers that cannot decode at a chosen size, or that return more than
    // the box.
    if (image.width() > kBoxWidth || image.height() > kBoxHeight)
        image = image.scaled(kBoxWidth, kBoxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Images without alpha go straight to 24-bit RGB.
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB888);
    // A bitmap has no transparency: see-through parts become white, as on a printed card, not black.
    QImage flat(image.size(), QImage::Format_RGB888);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

// Reads every record's --by value and the ids that already have a photo. It then walks the
// folder's image files in name order, sorts each file into one outcome, and writes the matched
// photos in batches. Finally it prints the count and the lists of skipped files.
int photosImport(const QStringList& args)
{
    CommandLine line(QStringLiteral("photos import"), QStringLiteral("[options] DIR"),
                     QStringLiteral("Every JPEG, PNG or BMP file directly in DIR whose name without its extension "
                                    "equals one record's value of the --by field becomes that record's photo, scaled "
                                    "down to fit the photo box (%1 x %2) with its aspect kept. Records that have a "
                                    "photo keep it unless --replace.")
                         .arg(kBoxWidth)
                         .arg(kBoxHeight));
    line.AddOption(byOption());
    line.AddOption(QCommandLineOption(QStringLiteral("replace"), QStringLiteral("Replace the photos records have.")));
    line.AddArgument(QStringLiteral("DIR"), QStringLiteral("the folder of image files"));
    if (!line.Parse(args, 1, 1))
        return 0;
    const QString field = keyField(line);
    const bool replace = line.IsSet(QStringLiteral("replace"));
    const QDir dir(line.Positional().at(0));
    if (!dir.exists())
        throw Failure(QStringLiteral("%1: no such folder").arg(dir.path()));

    const std::unique_ptr<Connection> connection = Register::Open();
    // Maps each value of the --by field to all records holding it. A value shared by several
    // records keeps them all, so such a file can be refused as ambiguous.
    QHash<QString, QList<qint64>> records;
    {
        QSqlQuery query =
            Register::Exec(*connection, QStringLiteral("SELECT Id, %1 FROM Kelvo").arg(Register::Quoted(field)));
        while (query.next())
            records[query.value(1).toString()].append(query.value(0).toLongLong());
    }
    // Snapshot of the records that had a photo before the import. Photos written during this run
    // are tracked in done instead.
    QSet<qint64> withPhoto;
    {
        QSqlQuery query = Register::Exec(*connection, QStringLiteral("SELECT Id FROM KelvoPhoto"));
        while (query.next())
            withPhoto.insert(query.value(0).toLongLong());
    }

    // The name filters match extensions in any letter case. The case-insensitive name sort decides
    // which of two files for one record comes first.
    const QStringList files = dir.entryList(
        {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png"), QStringLiteral("*.bmp")},
        QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    QStringList unmatched, notImages, ambiguous, kept, duplicates;
    QSet<qint64> done;
    // Both statements are prepared once and then reused for every file.
    QSqlQuery remove = Register::Prepare(*connection, QStringLiteral("DELETE FROM KelvoPhoto WHERE Id = ?"));
    QSqlQuery insert =
        Register::Prepare(*connection, QStringLiteral("INSERT INTO KelvoPhoto (Id, \"相片\") VALUES (?, ?)"));
    qint64 imported = 0;
    try {
        Batches batches(*connection);
        Progress progress(QStringLiteral("Importing photos"), files.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            progress.Set(i);
            const QString& name = files[i];
            // Only the last extension is dropped. For example, "A.B.jpg" looks for the value
            // "A.B".
            const QString value = QFileInfo(name).completeBaseName();
            const auto match = records.constFind(value);
            if (match == records.cend()) {
                unmatched.append(name);
                continue;
            }
            if (match->size() > 1) {
                ambiguous.append(QStringLiteral("%1 (%2 records)").arg(name).arg(match->size()));
                continue;
            }
            const qint64 id = match->first();
            // For example, with "123.jpg" and "123.png" for the same record, 123.jpg sorts first
            // and is imported, and 123.png is listed as a duplicate.
            if (done.contains(id)) {
                duplicates.append(name);
                continue;
            }
            if (withPhoto.contains(id) && !replace) {
                kept.append(name);
                continue;
            }
            const QImage image = readScaled(dir.filePath(name));
            if (image.isNull()) {
                notImages.append(name);
                continue;
            }
            // A PhotoFormat::Error here ends the whole import. It is caught below, and the Batches
            // destructor rolls back the open batch.
            const QByteArray bitmap = PhotoFormat::Encode(image);
            batches.Begin();
            // Delete followed by insert stores the photo whether or not the record had one. Both
            // statements run inside the open batch.
            Register::Run(*connection, remove, {id});
            Register::Run(*connection, insert, {id, bitmap});
            batches.Wrote();
            done.insert(id);
            ++imported;
        }
        // Commits the last batch. The loop only commits at multiples of kBatch.
        batches.Commit();
        progress.Set(files.size());
    } catch (const DatabaseError& e) {
        // By the time this runs, Batches has left scope and rolled back any uncommitted writes,
        // while committed batches remain.
        throw Failure(QStringLiteral("%1: %2").arg(connection->DatabaseFile(), e.Text()));
    } catch (const PhotoFormat::Error& e) {
        throw Failure(QString::fromUtf8(e.what()));
    }
    // Prints the count of imported photos, then each non-empty list of skipped files with its
    // reason.
    Console::Out(QStringLiteral("Imported %1 photos.").arg(imported));
    list(QStringLiteral("Files that match no record"), unmatched);
    list(QStringLiteral("Files that are no image"), notImages);
    list(QStringLiteral("Values that match more than one record"), ambiguous);
    list(QStringLiteral("Files for a record that another file gave a photo already"), duplicates);
    list(QStringLiteral("Records that keep their photo, without --replace"), kept);
    return 0;
}

// A value that can name a file in DIR and nothing else.
bool safeName(const QString& value)
{
    // Refuses an empty value, ".", "..", and anything containing '/'. These could name no file, or
    // a file outside DIR.
    if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String("..") || value.contains(u'/'))
        return false;
    for (const QChar c : value) {
        // Refuses C0 control characters and the range from DEL through the C1 controls (0x7F to
        // 0x9F).
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
            return false;
    }
    // The value is measured in file-system bytes. For example, 80 three-byte characters use 240
    // bytes and pass.
    return QFile::encodeName(value).size() <= 240; // room for the extension within the system's 255 bytes
}

// Walks the records that have photos in Id order, one row at a time. It skips values that cannot
// name a file, names already written in this run, and existing files without --replace. Every
// other photo is converted and written to a temporary file that is renamed into place.
int photosExport(const QStringList& args)
{
    CommandLine line(QStringLiteral("photos export"), QStringLiteral("[options] DIR"),
                     QStringLiteral("Write one file into DIR for each record with a photo, named by the value of the "
                                    "--by field. Values that cannot name a file are listed and skipped; an existing "
                                    "file is kept unless --replace."));
    line.AddOption(byOption());
    line.AddOption(QCommandLineOption(QStringLiteral("format"), QStringLiteral("bmp or png (default: bmp)."),
                                      QStringLiteral("FORMAT")));
    line.AddOption(QCommandLineOption(QStringLiteral("replace"), QStringLiteral("Replace existing files.")));
    line.AddArgument(QStringLiteral("DIR"), QStringLiteral("the folder to write into; made when missing"));
    if (!line.Parse(args, 1, 1))
        return 0;
    const QString field = keyField(line);
    const bool replace = line.IsSet(QStringLiteral("replace"));
    // The format defaults to bmp and is lower-cased, so "PNG" is also accepted.
    const QString format =
        line.IsSet(QStringLiteral("format")) ? line.Value(QStringLiteral("format")).toLower() : QStringLiteral("bmp");
    if (format != QLatin1String("bmp") && format != QLatin1String("png"))
        line.Fail(QStringLiteral("--format must be bmp or png, not '%1'").arg(line.Value(QStringLiteral("format"))));
    const QString dirPath = line.Positional().at(0);
    // Makes the folder and any missing parent folders. A folder that already exists also passes.
    if (!QDir().mkpath(dirPath))
        throw Failure(QStringLiteral("%1: cannot make the folder").arg(dirPath));
    const QDir dir(dirPath);

    const std::unique_ptr<Connection> connection = Register::Open();
    qint64 total = 0;
    {
        // Used only to size the progress bar.
        QSqlQuery count = Register::Exec(*connection, QStringLiteral("SELECT count(*) FROM KelvoPhoto"));
        total = count.next() ? count.value(0).toLongLong() : 0;
    }
    // Forward only: one photo in memory at a time.
    QSqlQuery query = Register::Exec(
        *connection,
        QStringLiteral("SELECT k.Id, k.%1, p.\"相片\" FROM Kelvo k JOIN KelvoPhoto p ON p.Id = k.Id ORDER BY k.Id")
            .arg(Register::Quoted(field)));
    QStringList unsafe, existing, shared, unreadable;
    // Names written in this run. With ORDER BY k.Id, the record with the lower Id keeps the file,
    // and later records with the same value are listed as shared.
    QSet<QString> written;
    qint64 exported = 0, seen = 0;
    Progress progress(QStringLiteral("Exporting photos"), total);
    while (query.next()) {
        progress.Set(seen++);
        const qint64 id = query.value(0).toLongLong();
        const QString value = query.value(1).toString();
        if (!safeName(value)) {
            unsafe.append(QStringLiteral("record %1: '%2'").arg(id).arg(value));
            continue;
        }
        const QString name = value + QLatin1Char('.') + format;
        if (written.contains(name)) {
            shared.append(QStringLiteral("record %1: %2").arg(id).arg(name));
            continue;
        }
        const QFileInfo target(dir.filePath(name));
        // A symbolic link counts as existing even when it is dangling, because exists() follows
        // the link and would report false.
        if ((target.exists() || target.isSymLink()) && !replace) {
            existing.append(name);
            continue;
        }
        QByteArray bytes;
        try {
            // A stored photo that cannot be read is listed with its record and the error, and the
            // export goes on.
            bytes = PhotoFormat::BitmapFile(query.value(2).toByteArray());
            if (format == QLatin1String("png")) {
                const QImage image = PhotoFormat::Decode(bytes);
                // The decoded image is re-encoded as PNG into the same byte array. Clearing it
                // before opening the buffer drops the bitmap bytes.
                QBuffer buffer(&bytes);
                bytes.clear();
                buffer.open(QIODevice::WriteOnly);
                image.save(&buffer, "PNG");
            }
        } catch (const PhotoFormat::Error& e) {
            unreadable.append(QStringLiteral("record %1: %2").arg(id).arg(QString::fromUtf8(e.what())));
            continue;
        }
        // Written beside and renamed over: a symbolic link in DIR is replaced, never followed out of DIR.
        QTemporaryFile temporary(dir.filePath(QStringLiteral(".kelvo-photo-XXXXXX")));
        // An error writing the temporary file ends the whole export. Files written so far stay.
        if (!temporary.open() || temporary.write(bytes) != bytes.size() || !temporary.flush())
            throw Failure(QStringLiteral("%1: %2").arg(dir.path(), temporary.errorString()));
        temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // rename replaces the target entry itself, including a symbolic link, without writing
        // through it.
        if (::rename(QFile::encodeName(temporary.fileName()).constData(),
                     QFile::encodeName(target.filePath()).constData()) != 0)
            throw Failure(QStringLiteral("%1: cannot write the file").arg(target.filePath()));
        // After a successful rename the temporary name no longer exists, so the object must not
        // try to remove it. On the failure paths above, it removes its file.
        temporary.setAutoRemove(false);
        written.insert(name);
        ++exported;
    }
    // Brings the bar to the number of rows actually read, which can differ from the earlier count.
    progress.Set(seen);
    progress.Finish();
    Console::Out(QStringLiteral("Exported %1 photos to %2.").arg(exported).arg(dir.path()));
    list(QStringLiteral("Values that cannot name a file"), unsafe);
    list(QStringLiteral("Values shared by more than one record"), shared);
    list(QStringLiteral("Files kept (no --replace)"), existing);
    list(QStringLiteral("Photos that cannot be read"), unreadable);
    return 0;
}

} // namespace

// Stops parsing at the first positional argument, so everything after the action, options
// included, goes to that action's own parser with its own --help.
int RunPhotos(const QStringList& args)
{
    CommandLine line(QStringLiteral("photos"), QStringLiteral("import|export [options] DIR"),
                     QStringLiteral("Photos from and to a folder of image files named by a field's value.\n"
                                    "  import DIR --by FIELD [--replace]\n"
                                    "  export DIR --by FIELD [--format bmp|png] [--replace]\n"
                                    "Each has its own --help."));
    line.StopAtFirstArgument();
    line.AddArgument(QStringLiteral("ACTION"), QStringLiteral("import or export"));
    // The action plus any number of arguments after it.
    if (!line.Parse(args, 1, INT_MAX))
        return 0;
    const QString action = line.Positional().at(0);
    if (action == QLatin1String("import"))
        return photosImport(line.Positional().mid(1));
    if (action == QLatin1String("export"))
        return photosExport(line.Positional().mid(1));
    line.Fail(QStringLiteral("photos: unknown action '%1'").arg(action));
}
