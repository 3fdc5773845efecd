#include "operations/PhotoImport.h"

#include "dataset/Connection.h"
#include "operations/RegisterLock.h"
#include "schema/PhotoFormat.h"
#include "schema/Schema.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QSet>
#include <QSqlQuery>
#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace PhotoImport {

namespace {

// The import's one transaction, begun at its first write and rolled back unless committed: all photos or none.
class Writes
{
public:
    explicit Writes(Connection& connection) : connection_(connection) {}
    ~Writes()
    {
        if (open_)
            connection_.Rollback();
    }
    void Begin()
    {
        if (!open_) {
            connection_.Transaction();
            open_ = true;
            Operation::LockRegister(connection_);
        }
    }
    void Commit()
    {
        if (open_) {
            open_ = false;
            connection_.Commit();
        }
    }

private:
    Connection& connection_;
    bool open_ = false;
};

// The file opened only once it is known to be a regular file, and never waiting: a pipe or a device named like a
// student number would block the import for ever. A link is not followed. Null when it is no regular file.
std::unique_ptr<QFile> openRegular(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // What was opened may have been put there since the check.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

// WebP comes through Qt's image-format plugins; without them such a file is reported as no image.
const QStringList& imageNames()
{
    static const QStringList names{QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png"),
                                   QStringLiteral("*.bmp"), QStringLiteral("*.webp")};
    return names;
}

bool imageName(const QString& file)
{
    for (const QString& pattern : imageNames()) {
        if (file.endsWith(QStringView(pattern).mid(1), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// A picture that its reader takes without a word though the file ends early: JPEG fills the missing part with grey,
// a bitmap's rows are left out.
bool cutShort(const QByteArray& bytes, const QByteArray& format)
{
    // A scan's data escapes every 0xFF, so in a whole file the end marker follows the last scan's start.
    if (format == "jpeg")
        return bytes.lastIndexOf("\xFF\xD9") < bytes.lastIndexOf("\xFF\xDA");
    if (format == "bmp") {
        try {
            PhotoFormat::BitmapFile(bytes);
        } catch (const PhotoFormat::Error&) {
            return true;
        }
    }
    return false;
}

// Findings put back into the order of the plan's files, as every list of them is.
void sortByFile(const Plan& plan, std::vector<Finding>& findings)
{
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < plan.files.size(); ++i)
        position.insert(plan.files[i], i);
    std::stable_sort(findings.begin(), findings.end(), [&](const Finding& a, const Finding& b) {
        return position.value(a.file) < position.value(b.file);
    });
}

} // namespace

const QStringList& KeyFields()
{
    static const QStringList fields{Schema::StudentField, Schema::PlateField, Schema::PermitField,
                                    Schema::IdentityField};
    return fields;
}

QStringList ImageFiles(const QString& folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        throw Error(Failure::NoFolder, {dir.path()});
    return dir.entryList(imageNames(), QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
}

QStringList Files(const QString& folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        throw Error(Failure::NoFolder, {dir.path()});
    // Pipes, sockets and devices too (System), to be reported as no regular file rather than passed over.
    return dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
}

Plan MakePlan(Connection& connection, const QString& folder, const QStringList& files, const QString& field,
              bool replace)
{
    if (!KeyFields().contains(field))
        throw Error(Failure::UnknownField, {field});
    const QString id = Schema::PhotoColumns().at(0); // the key both tables share
    QHash<QString, QList<qint64>> records;
    {
        QSqlQuery query = connection.Exec(
            QStringLiteral("SELECT %1, %2 FROM %3").arg(id, Schema::Quoted(field), Schema::RecordTable));
        while (query.next())
            records[query.value(1).toString()].append(query.value(0).toLongLong());
    }
    QSet<qint64> withPhoto;
    {
        QSqlQuery query = connection.Exec(QStringLiteral("SELECT %1 FROM %2").arg(id, Schema::PhotoTable));
        while (query.next())
            withPhoto.insert(query.value(0).toLongLong());
    }

    Plan plan{folder, files, {}, {}};
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString& name = files[i];
        const auto match = records.constFind(QFileInfo(name).completeBaseName());
        if (!imageName(name))
            plan.findings.push_back({Finding::Kind::NotImageType, name});
        else if (match == records.cend())
            plan.findings.push_back({Finding::Kind::NoRecord, name});
        else if (match->size() > 1)
            plan.findings.push_back({Finding::Kind::SeveralRecords, name, match->size()});
        else if (withPhoto.contains(match->first()) && !replace)
            plan.findings.push_back({Finding::Kind::KeepsPhoto, name});
        else
            plan.matches.push_back({i, name, match->first()});
    }
    return plan;
}

void ReadHeaders(Plan& plan, const Operation::Progress& progress)
{
    const QDir dir(plan.folder);
    std::vector<Match> kept;
    QHash<qint64, QString> given; // record -> the file that gives it its photo
    qint64 done = 0;
    for (const Match& match : plan.matches) {
        Operation::Report(progress, done++, qint64(plan.matches.size()));
        if (const auto first = given.constFind(match.record); first != given.cend()) {
            plan.findings.push_back({Finding::Kind::Duplicate, match.file, 0, *first});
            continue;
        }
        const std::unique_ptr<QFile> file = openRegular(dir.filePath(match.file));
        if (!file) {
            plan.findings.push_back({Finding::Kind::NotRegularFile, match.file});
        } else if (!QImageReader(file.get()).canRead()) {
            plan.findings.push_back({Finding::Kind::NoImage, match.file});
        } else {
            given.insert(match.record, match.file);
            kept.push_back(match);
        }
    }
    Operation::Report(progress, done, done);
    plan.matches = std::move(kept);
    sortByFile(plan, plan.findings);
}

namespace {

// Import's loop; without a connection it writes nothing, as DryRun.
Result run(Connection* connection, const Plan& plan, const Operation::Progress& progress)
{
    const QString id = Schema::PhotoColumns().at(0);
    const QString remove = QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(Schema::PhotoTable, id);
    const QString insert = QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                               .arg(Schema::PhotoTable, id, Schema::Quoted(Schema::PhotoField));
    const QDir dir(plan.folder);
    const qint64 total = plan.files.size();
    Result result;
    result.findings = plan.findings;
    std::vector<Finding> notImages, duplicates;
    // A record's later files are tried only while none before them gave it a photo.
    QSet<qint64> done;
    {
        std::optional<Writes> writes;
        if (connection)
            writes.emplace(*connection);
        for (const Match& match : plan.matches) {
            Operation::Report(progress, match.index, total);
            if (done.contains(match.record)) {
                duplicates.push_back({Finding::Kind::Duplicate, match.file});
                continue;
            }
            const std::unique_ptr<QFile> file = openRegular(dir.filePath(match.file));
            if (!file) {
                notImages.push_back({Finding::Kind::NotRegularFile, match.file});
                continue;
            }
            bool cut = false;
            const QImage image = ReadScaled(*file, &cut);
            if (image.isNull()) {
                notImages.push_back({cut ? Finding::Kind::Damaged : Finding::Kind::NoImage, match.file});
                continue;
            }
            QByteArray bitmap;
            try {
                bitmap = PhotoFormat::Encode(image);
            } catch (const PhotoFormat::Error& e) {
                throw Error(Failure::CannotEncode, {QString::fromUtf8(e.what())});
            }
            if (writes) {
                writes->Begin();
                connection->ExecPrepared(remove, {match.record});
                connection->ExecPrepared(insert, {match.record, bitmap});
            }
            done.insert(match.record);
            ++result.imported;
            result.importedFiles.append(match.file);
        }
        if (writes)
            writes->Commit();
    }
    Operation::Report(progress, total, total);
    result.findings.insert(result.findings.end(), notImages.begin(), notImages.end());
    result.findings.insert(result.findings.end(), duplicates.begin(), duplicates.end());
    return result;
}

} // namespace

Result Import(Connection& connection, const Plan& plan, const Operation::Progress& progress)
{
    return run(&connection, plan, progress);
}

Result DryRun(const Plan& plan, const Operation::Progress& progress)
{
    return run(nullptr, plan, progress);
}

// Read at most the size it will be shown at: a camera's JPEG is decoded straight to the box's scale.
QImage ReadScaled(const QString& path, bool* cut)
{
    const std::unique_ptr<QFile> file = openRegular(path);
    return file ? ReadScaled(*file, cut) : QImage();
}

QImage ReadScaled(QIODevice& device, bool* cut)
{
    // The reader reads the whole file anyway; in hand, its end can be judged too.
    QByteArray bytes = device.readAll();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const bool shortened = cutShort(bytes, reader.format());
    if (cut)
        *cut = shortened;
    if (shortened)
        return QImage();
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize upright = turned ? size.transposed() : size;
    if (upright.isValid() && (upright.width() > BoxWidth || upright.height() > BoxHeight) &&
        reader.supportsOption(QImageIOHandler::ScaledSize)) {
        const QSize fit = upright.scaled(BoxWidth, BoxHeight, Qt::KeepAspectRatio);
        reader.setScaledSize(turned ? fit.transposed() : fit);
    }
    QImage image = reader.read();
    if (image.isNull())
        return image;
    if (image.width() > BoxWidth || image.height() > BoxHeight)
        image = image.scaled(BoxWidth, BoxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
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

} // namespace PhotoImport
