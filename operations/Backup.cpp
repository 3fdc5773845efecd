#include "operations/Backup.h"

#include "operations/OutputFile.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "schema/Store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Backup {

namespace {

// Pages copied per step; between steps a writer may commit, and the copy starts over from a fresh snapshot.
constexpr int kPagesPerStep = 4096;
constexpr int kBusyWaitMs = 50;

struct Database
{
    QString name;              // file name in the data folder
    QString path;              // in the data folder
    QList<QStringList> tables; // table name, then its columns, that the file must have
};

std::vector<Database> databases()
{
    const QString accounts = DataFolder::AccountDatabase();
    const QString records = DataFolder::RecordDatabase();
    return {
        {QFileInfo(accounts).fileName(), accounts, {QStringList{Schema::AccountTable} + Schema::AccountColumns()}},
        {QFileInfo(records).fileName(),
         records,
         {QStringList{Schema::RecordTable} + Schema::RecordColumns(),
          QStringList{Schema::PhotoTable} + Schema::PhotoColumns()}},
    };
}

class Sqlite
{
public:
    Sqlite(const QString& path, int flags) : path_(path)
    {
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            const QString text = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
            sqlite3_close(db_);
            db_ = nullptr;
            fail(text);
        }
        sqlite3_busy_timeout(db_, 3000);
    }
    ~Sqlite() { sqlite3_close(db_); }
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;

    sqlite3* Handle() const { return db_; }
    [[noreturn]] void fail(const QString& text) const { throw Error(Failure::Engine, {path_, text}); }
    [[noreturn]] void fail() const { fail(QString::fromUtf8(sqlite3_errmsg(db_))); }

    // The first column of every row; the statement comes from this file, never from input.
    QStringList Column(const QString& sql, const QString& bound = {}) const
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
            fail();
        const QByteArray value = bound.toUtf8();
        if (!bound.isNull())
            sqlite3_bind_text(statement, 1, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        QStringList result;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            result.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE)
            fail();
        return result;
    }

    // Both the engine's integrity check and the tables Kelvo reads.
    void Check(const Database& database) const
    {
        const QStringList integrity = Column(QStringLiteral("PRAGMA integrity_check"));
        if (integrity != QStringList{QStringLiteral("ok")})
            throw Error(Failure::Integrity, {path_, integrity.mid(0, 3).join(QLatin1String("; "))});
        for (const QStringList& table : database.tables) {
            const QStringList columns = Column(QStringLiteral("SELECT name FROM pragma_table_info(?)"), table[0]);
            if (columns.isEmpty())
                throw Error(Failure::NoTable, {path_, table[0]});
            for (const QString& column : table.mid(1)) {
                if (!columns.contains(column))
                    throw Error(Failure::NoColumn, {path_, table[0], column});
            }
        }
    }

private:
    QString path_;
    sqlite3* db_ = nullptr;
};

[[noreturn]] void systemError(const QString& path)
{
    throw Error(Failure::System, {path, QString::fromLocal8Bit(std::strerror(errno))});
}

void syncPath(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

struct FinishBackup
{
    void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

// Copies one database with the online backup: a snapshot as of one moment, however the source is being written.
void copyDatabase(const Database& database, const QString& target, const Operation::Progress& progress,
                  qint64& bytesDone, qint64 total)
{
    {
        Sqlite source(database.path, SQLITE_OPEN_READONLY);
        Sqlite copy(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ::chmod(QFile::encodeName(target).constData(), 0600);
        std::unique_ptr<sqlite3_backup, FinishBackup> backup(
            sqlite3_backup_init(copy.Handle(), "main", source.Handle(), "main"));
        if (!backup)
            copy.fail();
        const qint64 before = bytesDone;
        const qint64 pageSize = source.Column(QStringLiteral("PRAGMA page_size")).value(0).toLongLong();
        int rc;
        do {
            rc = sqlite3_backup_step(backup.get(), kPagesPerStep);
            bytesDone =
                before + (sqlite3_backup_pagecount(backup.get()) - sqlite3_backup_remaining(backup.get())) * pageSize;
            Operation::Report(progress, bytesDone, total);
            if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
                sqlite3_sleep(kBusyWaitMs);
        } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
        backup.reset();
        if (rc != SQLITE_DONE)
            copy.fail(QString::fromUtf8(sqlite3_errstr(rc)));
    }
    syncPath(target);
    Sqlite(target, SQLITE_OPEN_READONLY).Check(database);
}

qint64 fileSize(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_size : 0;
}

constexpr const char* kJournals[] = {"-journal", "-wal", "-shm"};

bool taken(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// A suffix under which no database of the data folder, nor any journal of one, has a kept copy yet: the time, and
// a count when two restores fall in one second. Called under the exclusive lock, so no other restore races it.
QString keptSuffix(const std::vector<Database>& files)
{
    const QString stamp =
        QStringLiteral(".before-restore-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1;; ++n) {
        const QString suffix = n == 1 ? stamp : stamp + QStringLiteral("-%1").arg(n);
        bool free = true;
        for (const Database& database : files) {
            free = free && !taken(database.path + suffix);
            for (const char* journal : kJournals)
                free = free && !taken(database.path + suffix + QLatin1String(journal));
        }
        if (free)
            return suffix;
    }
}

} // namespace

QStringList Names()
{
    QStringList names;
    for (const Database& database : databases())
        names.append(database.name);
    return names;
}

QString Make(const QString& parent, const Operation::Progress& progress)
{
    if (Store::OnServer())
        throw Error(Failure::OnServer, {DataFolder::ServerFile()});
    const std::vector<Database> files = databases();
    for (const Database& database : files) {
        if (!QFileInfo(database.path).isFile())
            throw Error(Failure::NoDatabase, {database.name, database.path});
    }
    const QFileInfo destination(parent);
    if (!destination.exists())
        throw Error(Failure::NoFolder, {parent});
    if (!destination.isDir())
        throw Error(Failure::NotAFolder, {parent});
    // A drive may be mounted through a link; where it leads is checked all the same.
    OutputFile::Check(parent, true);
    DataFolder::Lock(DataFolder::LockMode::Shared);
    const QString folder = QDir(parent).absoluteFilePath(
        QStringLiteral("kelvo-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        systemError(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);

    try {
        qint64 total = 0;
        for (const Database& database : files)
            total += fileSize(database.path);
        qint64 done = 0;
        for (const Database& database : files)
            copyDatabase(database, QDir(folder).filePath(database.name), progress, done, total);
        Operation::Report(progress, total, total);
        syncPath(folder);
    } catch (...) {
        QDir(folder).removeRecursively();
        throw;
    }
    return folder;
}

void Restore(const QString& folder)
{
    RestoreKeeping(folder);
}

QStringList RestoreKeeping(const QString& folder)
{
    if (Store::OnServer())
        throw Error(Failure::OnServer, {DataFolder::ServerFile()});
    const QDir source(folder);
    const std::vector<Database> files = databases();
    for (const Database& database : files) {
        const QString copy = source.filePath(database.name);
        if (!QFileInfo(copy).isFile())
            throw Error(Failure::NoCopy, {database.name, source.path()});
        Sqlite(copy, SQLITE_OPEN_READONLY).Check(database);
    }

    const QString data = DataFolder::Path();
    if (!QFileInfo(data).isDir()) {
        if (::mkdir(QFile::encodeName(data).constData(), 0700) != 0)
            systemError(data);
    }
    if (!DataFolder::Lock(DataFolder::LockMode::Exclusive))
        throw Error(Failure::Locked, {data});

    // Copied beside the target first: the backup may be on another disk, and a rename never is.
    QStringList staged;
    try {
        for (const Database& database : files) {
            const QString stage = database.path + QStringLiteral(".restoring");
            QFile::remove(stage);
            if (!QFile::copy(source.filePath(database.name), stage))
                throw Error(Failure::CannotCopy, {source.filePath(database.name), stage});
            staged.append(stage);
            QFile::setPermissions(stage, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            syncPath(stage);
            Sqlite(stage, SQLITE_OPEN_READONLY).Check(database);
        }
    } catch (...) {
        for (const QString& stage : std::as_const(staged))
            QFile::remove(stage);
        throw;
    }
    const QString keep = keptSuffix(files);
    // Every rename is undone if a later one fails, so the folder never holds one old and one restored file.
    std::vector<std::pair<QByteArray, QByteArray>> done;
    QStringList keptPaths;
    const auto move = [&done](const QByteArray& from, const QByteArray& to) {
        if (::rename(from.constData(), to.constData()) != 0)
            systemError(QFile::decodeName(from));
        done.emplace_back(from, to);
    };
    try {
        for (const Database& database : files) {
            const QByteArray target = QFile::encodeName(database.path);
            const QByteArray kept = QFile::encodeName(database.path + keep);
            // SQLite plays back any journal found beside a file, whichever file it came from: one left by a crash
            // goes with the file it belongs to, even when that file itself is gone, never onto the copy.
            if (QFileInfo::exists(database.path)) {
                move(target, kept);
                keptPaths.append(QFile::decodeName(kept));
            }
            for (const char* suffix : kJournals) {
                if (::access((target + suffix).constData(), F_OK) == 0) {
                    move(target + suffix, kept + suffix);
                    keptPaths.append(QFile::decodeName(kept + suffix));
                }
            }
            move(QFile::encodeName(database.path + QStringLiteral(".restoring")), target);
        }
    } catch (...) {
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            ::rename(it->second.constData(), it->first.constData());
        for (const QString& stage : std::as_const(staged))
            QFile::remove(stage);
        throw;
    }
    syncPath(data);
    return keptPaths;
}

} // namespace Backup
