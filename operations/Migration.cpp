#include "operations/Migration.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "dataset/Field.h"
#include "operations/AccessFile.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"
#include "schema/Permits.h"
#include "schema/PhotoFormat.h"
#include "schema/Schema.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace Migration {

namespace {

constexpr int kProgressEvery = 64;

int columnOf(const TableReader& table, const QString& name)
{
    const QList<TableReader::Column>& columns = table.Columns();
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i].name == name)
            return i;
    }
    return -1;
}

// The columns of `wanted` in `table`, in the order of `wanted`; the others are named in `leftOut`.
std::vector<int> findColumns(const TableReader& table, const QString& tableName, const QStringList& wanted,
                             QStringList& leftOut)
{
    std::vector<int> found;
    for (const QString& name : wanted) {
        const int column = columnOf(table, name);
        if (column < 0)
            throw Error(Failure::MissingField, {tableName, name});
        found.push_back(column);
    }
    for (const TableReader::Column& column : table.Columns()) {
        if (!wanted.contains(column.name))
            leftOut << tableName + QLatin1Char('.') + column.name;
    }
    return found;
}

enum class PhotoKind { None, Kept, Converted, Listed, TooLarge };

// What the register keeps of a stored photo: bitmaps as they are, other pictures as a bitmap file, anything else
// byte for byte (the record window reports it when shown, as it did).
QByteArray photoOf(const QByteArray& stored, PhotoKind& kind)
{
    if (stored.isEmpty()) {
        kind = PhotoKind::None;
        return {};
    }
    if (stored.size() > PhotoFormat::LargestPhoto) {
        kind = PhotoKind::TooLarge;
        return {};
    }
    try {
        PhotoFormat::BitmapFile(stored);
        kind = PhotoKind::Kept;
        return stored;
    } catch (const PhotoFormat::Error&) {
    }
    QBuffer buffer;
    buffer.setData(stored);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A damaged bitmap stays as it is rather than become what Qt makes of part of it.
    QImage image;
    if (reader.format() != "bmp" && reader.read(&image)) {
        QByteArray bitmap = PhotoFormat::Encode(image);
        // A small compressed picture can make a bitmap of any size.
        kind = bitmap.size() > PhotoFormat::LargestPhoto ? PhotoKind::TooLarge : PhotoKind::Converted;
        return kind == PhotoKind::TooLarge ? QByteArray() : bitmap;
    }
    kind = PhotoKind::Listed;
    return stored;
}

// The two new databases in the folder being made, each in one transaction until Commit.
class Writer
{
public:
    explicit Writer(const QString& folder)
        : accountPath_(QDir(folder).filePath(QStringLiteral("Password.mdb"))),
          recordPath_(QDir(folder).filePath(QStringLiteral("Kelvo.mdb")))
    {
        guard(accountPath_, [&] {
            Schema::CreateAccountDatabase(accountPath_);
            open(accounts_, accountPath_);
            prepare(
                accounts_, insertAccount_,
                QStringLiteral("INSERT INTO %1 (Name, IDname, Password) VALUES (?, ?, ?)").arg(Schema::AccountTable));
        });
        guard(recordPath_, [&] {
            Schema::CreateRecordDatabase(recordPath_);
            // The triggers' entries of the records added name who migrated, and are sealed at the commit.
            Audit::Attach(records_);
            open(records_, recordPath_);
            QStringList columns{QStringLiteral("Id")}, marks{QStringLiteral("?")};
            for (const FieldDef& def : Schema::TextFields()) {
                columns << Schema::Quoted(def.name);
                marks << QStringLiteral("?");
            }
            prepare(
                records_, insertRecord_,
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(Schema::RecordTable, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
            prepare(records_, insertPhoto_,
                    QStringLiteral("INSERT INTO %1 (Id, %2) VALUES (?, ?)")
                        .arg(Schema::PhotoTable, Schema::Quoted(Schema::PhotoField)));
        });
    }

    void Record(qint64 id, const std::vector<QString>& text, const QByteArray& photo)
    {
        insertRecord_->bindValue(0, id);
        for (size_t i = 0; i < text.size(); ++i)
            insertRecord_->bindValue(static_cast<int>(i) + 1, text[i]);
        run(*insertRecord_, recordPath_);
        if (photo.isEmpty())
            return;
        insertPhoto_->bindValue(0, id);
        insertPhoto_->bindValue(1, photo);
        run(*insertPhoto_, recordPath_);
    }

    void Account(const QString& role, const QString& account, const QString& hash)
    {
        insertAccount_->bindValue(0, role);
        insertAccount_->bindValue(1, account);
        insertAccount_->bindValue(2, hash);
        run(*insertAccount_, accountPath_);
    }

    // The migration's entry goes in with the records it counts.
    void Commit(const Report& report, const QStringList& sources)
    {
        insertRecord_.reset();
        insertPhoto_.reset();
        insertAccount_.reset();
        // Every permit migrated is valid with no date, which is what a permit without a row is; the plates get
        // their keys now, so that the gate finds them before the record window is first opened.
        guard(recordPath_, [&] {
            Permits::RefreshKeys(records_);
            Audit::Append(records_, Audit::Kind::Migrated, 0, {},
                          QJsonObject{{QStringLiteral("from"), QJsonArray::fromStringList(sources)},
                                      {QStringLiteral("records"), report.records},
                                      {QStringLiteral("accounts"), report.accounts}});
            records_.Commit();
        });
        guard(accountPath_, [&] { accounts_.Commit(); });
        records_.Close();
        accounts_.Close();
    }

private:
    template <typename F> static void guard(const QString& path, F&& work)
    {
        try {
            work();
        } catch (const DatabaseError& e) {
            throw Error(Failure::CannotWrite, {path, e.Text()});
        }
    }
    static void open(Connection& connection, const QString& path)
    {
        connection.SetDatabaseFile(path);
        connection.Open();
        connection.Transaction();
    }
    static void prepare(Connection& connection, std::unique_ptr<QSqlQuery>& query, const QString& sql)
    {
        query = std::make_unique<QSqlQuery>(connection.Database());
        if (!query->prepare(sql))
            throw DatabaseError(Connection::EngineText(query->lastError()));
    }
    static void run(QSqlQuery& query, const QString& path)
    {
        if (!query.exec())
            throw Error(Failure::CannotWrite, {path, Connection::EngineText(query.lastError())});
    }

    QString accountPath_, recordPath_;
    Connection accounts_{QStringLiteral("Migration")};
    Connection records_{QStringLiteral("Migration")};
    std::unique_ptr<QSqlQuery> insertRecord_, insertPhoto_, insertAccount_;
};

// The folder a migration writes into, beside the data folder: made owner-only under a name no one looks for,
// locked, then renamed to the name that marks it as a migration's. So a folder of that name whose lock nobody
// holds was left by a migration that was killed or crashed, and RemoveStale may take it away.
class Staging
{
public:
    Staging(const QString& parent, const QString& name)
    {
        QByteArray pattern = QFile::encodeName(QDir(parent).filePath(QStringLiteral(".%1.creating-XXXXXX").arg(name)));
        if (!::mkdtemp(pattern.data()))
            throw Error(Failure::CannotWrite, {parent, QString::fromLocal8Bit(std::strerror(errno))});
        const QString made = QFile::decodeName(pattern);
        const QString suffix = made.mid(made.lastIndexOf(QLatin1Char('-')) + 1);
        path_ = QDir(parent).filePath(Prefix(name) + suffix);
        lock_ = ::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0 ||
            ::rename(pattern.constData(), QFile::encodeName(path_).constData()) != 0) {
            const QString text = QString::fromLocal8Bit(std::strerror(errno));
            QDir(made).removeRecursively();
            if (lock_ >= 0)
                ::close(lock_);
            throw Error(Failure::CannotWrite, {parent, text});
        }
    }
    ~Staging()
    {
        if (!kept_)
            QDir(path_).removeRecursively();
        ::close(lock_);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    QString Path() const { return path_; }
    void Keep() { kept_ = true; }

    static QString Prefix(const QString& name) { return QStringLiteral(".%1.migrating-").arg(name); }

    static void RemoveStale(const QString& parent, const QString& name)
    {
        const QDir dir(parent);
        const QStringList found =
            dir.entryList({Prefix(name) + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
        for (const QString& entry : found) {
            const QString path = dir.filePath(entry);
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                QDir(path).removeRecursively();
            ::close(fd);
        }
    }

private:
    QString path_;
    int lock_ = -1;
    bool kept_ = false;
};

// Whether `text` has a character no outside value may bring; the first such one is added to `found`.
bool forbiddenIn(const QString& table, qint64 record, const QString& field, const QString& text,
                 QList<Forbidden>& found)
{
    const std::optional<char32_t> c = Schema::ForbiddenCharacter(text);
    if (c)
        found.append({table, record, field, *c});
    return c.has_value();
}

// Moves the finished folder to its place, never over anything that appeared there meanwhile.
void moveIntoPlace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST)
            throw Error(Failure::DataFolderExists, {to});
        throw Error(Failure::CannotWrite, {to, QString::fromLocal8Bit(std::strerror(errno))});
    }
}

} // namespace

Report Migrate(TableReader& records, TableReader& accounts, const QString& dataFolder, const Options& options,
               const Operation::Progress& progress)
{
    if (!options.dryRun && QFileInfo::exists(dataFolder))
        throw Error(Failure::DataFolderExists, {dataFolder});

    Report report;
    QStringList fieldNames;
    for (const FieldDef& def : Schema::TextFields())
        fieldNames << def.name;
    const std::vector<int> textColumns =
        findColumns(records, Schema::RecordTable, QStringList(fieldNames) << Schema::PhotoField, report.columnsLeftOut);
    const int photoColumn = textColumns.back();
    const std::vector<int> accountColumns =
        findColumns(accounts, Schema::AccountTable, Schema::AccountColumns(), report.columnsLeftOut);

    // Made beside the data folder, owner-only, and removed with everything in it unless moved into place.
    std::optional<Staging> staging;
    std::optional<Writer> writer;
    if (!options.dryRun) {
        const QFileInfo place(dataFolder);
        if (!DataFolder::MakeFolder(place.absolutePath(), 0755)) // a missing desktop
            throw Error(Failure::CannotWrite, {place.absolutePath(), QStringLiteral("cannot create the folder")});
        Staging::RemoveStale(place.absolutePath(), place.fileName());
        staging.emplace(place.absolutePath(), place.fileName());
        writer.emplace(staging->Path());
    }

    const qint64 total = records.RowCount() + accounts.RowCount();
    qint64 done = 0;
    const auto step = [&] {
        if (++done % kProgressEvery == 0)
            Operation::Report(progress, done, total);
    };

    const std::vector<FieldDef>& fields = Schema::TextFields();
    std::vector<QString> text(fields.size());
    while (records.Next()) {
        const qint64 id = ++report.records;
        for (size_t i = 0; i < fields.size(); ++i) {
            QString value = records.Text(textColumns[i]);
            if (forbiddenIn(Schema::RecordTable, id, fields[i].name, value, report.forbidden)) {
                value = QString(); // stored as NULL, as an empty value is
            } else if (value.size() > fields[i].size) {
                report.cuts.append({id, fields[i].name, value.size()});
                value = Field::CutToSize(value, fields[i].size);
            }
            text[i] = std::move(value);
        }
        PhotoKind kind;
        const QByteArray photo = photoOf(records.Bytes(photoColumn), kind);
        if (kind == PhotoKind::Kept)
            ++report.photosKept;
        else if (kind == PhotoKind::Converted)
            ++report.photosConverted;
        else if (kind == PhotoKind::Listed)
            report.photosListed.append(id);
        else if (kind == PhotoKind::TooLarge)
            report.photosTooLarge.append(id);
        if (writer)
            writer->Record(id, text, photo);
        step();
    }

    qint64 account = 0;
    while (accounts.Next()) {
        ++account;
        const QString role = accounts.Text(accountColumns[0]);
        const QString name = accounts.Text(accountColumns[1]);
        step();
        // The password is hashed and never shown: only the names a window lists are judged.
        if (forbiddenIn(Schema::AccountTable, account, Schema::AccountColumns().at(0), role, report.forbidden) ||
            forbiddenIn(Schema::AccountTable, account, Schema::AccountColumns().at(1), name, report.forbidden))
            continue;
        ++report.accounts;
        // The login window compares the password it is given trimmed; the clear text goes no further than here.
        if (writer)
            writer->Account(role, name,
                            Schema::HashPassword(Schema::Trim(accounts.Text(accountColumns[2])), options.costlyHashes));
    }
    Operation::Report(progress, done, total);

    if (writer) {
        writer->Commit(report, options.sources);
        writer.reset();
        moveIntoPlace(staging->Path(), dataFolder);
        staging->Keep();
    }
    return report;
}

Report MigrateFolder(const QString& folder, const QString& dataFolder, const Options& options,
                     const Operation::Progress& progress)
{
    const QString recordFile = QDir(folder).filePath(QStringLiteral("Kelvo.mdb"));
    const QString accountFile = QDir(folder).filePath(QStringLiteral("Password.mdb"));
    for (const QString& path : {recordFile, accountFile}) {
        if (!QFileInfo(path).isFile())
            throw Error(Failure::MissingFile, {path});
    }
    try {
        AccessFile recordsIn(recordFile);
        AccessFile accountsIn(accountFile);
        // A photo is read no further than the register takes it, whatever the file says.
        const std::unique_ptr<TableReader> records = recordsIn.Table(Schema::RecordTable, PhotoFormat::LargestPhoto);
        const std::unique_ptr<TableReader> accounts = accountsIn.Table(Schema::AccountTable, PhotoFormat::LargestPhoto);
        Options reading = options;
        reading.sources = QStringList{recordFile, accountFile};
        return Migrate(*records, *accounts, dataFolder, reading, progress);
    } catch (const AccessFile::Error& e) {
        const Failure kind = e.What() == AccessFile::Failure::NotAccess  ? Failure::NotAccess
                             : e.What() == AccessFile::Failure::Damaged  ? Failure::Damaged
                             : e.What() == AccessFile::Failure::NoReader ? Failure::NoReader
                                                                         : Failure::MissingTable;
        throw Error(kind, e.Values());
    }
}

} // namespace Migration
