// backup and restore: consistent copies of both databases, with SQLite's online backup. File-only by nature.
#include "schema/DataFolder.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "schema/Schema.h"
#include "schema/Store.h"
#include "tools/Console.h"
#include "tools/Progress.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Pages copied per step; between steps a writer may commit, and the copy starts over from a fresh snapshot.
constexpr int kPagesPerStep = 4096;
// Pause before retrying a backup step that found the source busy or locked.
constexpr int kBusyWaitMs = 50;

struct Database
{
    QString name;              // file name in the data folder
    QString path;              // in the data folder
    // Each entry holds a table name followed by the columns that Check requires; a file may hold
    // further columns.
    QList<QStringList> tables; // table name, then its columns, that the file must have
};

// The accounts first, then the records; the restore message depends on this order when it names
// files[0] and files[1].
std::vector<Database> databases()
{
    return {
        {QStringLiteral("Password.mdb"),
         DataFolder::AccountDatabase(),
         {QStringList{Schema::AccountTable} + Schema::AccountColumns()}},
        {QStringLiteral("Kelvo.mdb"),
         DataFolder::RecordDatabase(),
         {QStringList{Schema::RecordTable} + Schema::RecordColumns(),
          QStringList{Schema::PhotoTable} + Schema::PhotoColumns()}},
    };
}

// Owns one SQLite connection and turns every error into a Failure that starts with the file's
// path.
class Sqlite
{
public:
    Sqlite(const QString& path, int flags) : path_(path)
    {
        // If opening fails, the message comes from the handle when SQLite made one, and from the
        // code otherwise. The handle is then closed and nulled before throwing, because a
        // constructor that throws never runs the destructor.
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            const QString text = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
            sqlite3_close(db_);
            db_ = nullptr;
            fail(text);
        }
        // Statements wait up to three seconds for another connection's lock instead of failing at
        // once.
        sqlite3_busy_timeout(db_, 3000);
    }
    ~Sqlite() { sqlite3_close(db_); }
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;

    sqlite3* Handle() const { return db_; }
    [[noreturn]] void fail(const QString& text) const { throw Failure(QStringLiteral("%1: %2").arg(path_, text)); }
    // Uses the connection's most recent error message.
    [[noreturn]] void fail() const { fail(QString::fromUtf8(sqlite3_errmsg(db_))); }

    // The first column of every row; the statement comes from this file, never from input.
    QStringList Column(const QString& sql, const QString& bound = {}) const
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
            fail();
        // Kept alive until the step loop ends. Only a non-null `bound` is bound, so the default
        // QString() leaves the parameterless statements alone.
        const QByteArray value = bound.toUtf8();
        if (!bound.isNull())
            sqlite3_bind_text(statement, 1, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        QStringList result;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            result.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
        // Finalized before the rc check, so the statement is released even when fail() throws.
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE)
            fail();
        return result;
    }

    // Both the engine's integrity check and the tables Kelvo reads; throws Failure naming what is wrong.
    void Check(const Database& database) const
    {
        // A healthy file yields exactly one row, "ok". Otherwise one row per problem comes back,
        // and only the first three are quoted.
        const QStringList integrity = Column(QStringLiteral("PRAGMA integrity_check"));
        if (integrity != QStringList{QStringLiteral("ok")})
            fail(QStringLiteral("the integrity check failed: %1").arg(integrity.mid(0, 3).join(QLatin1String("; "))));
        for (const QStringList& table : database.tables) {
            const QStringList columns = Column(QStringLiteral("SELECT name FROM pragma_table_info(?)"), table[0]);
            if (columns.isEmpty())
                fail(QStringLiteral("no table %1").arg(table[0]));
            for (const QString& column : table.mid(1)) {
                if (!columns.contains(column))
                    fail(QStringLiteral("table %1 lacks the column %2").arg(table[0], column));
            }
        }
    }

private:
    QString path_;
    sqlite3* db_ = nullptr;
};

// Reads errno when called, so it must follow the failing system call directly.
QString systemError(const QString& path)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Opening read-only works for folders too, so this also flushes the entries left by a create or
// rename. A path that cannot be opened is skipped without an error.
void syncPath(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Copies one database with the online backup: a snapshot as of one moment, however the source is being written.
void copyDatabase(const Database& database, const QString& target, Progress& progress, qint64& bytesDone)
{
    {
        // The inner scope closes both connections before the sync and the read-back check below.
        Sqlite source(database.path, SQLITE_OPEN_READONLY);
        Sqlite copy(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ::chmod(QFile::encodeName(target).constData(), 0600);
        sqlite3_backup* backup = sqlite3_backup_init(copy.Handle(), "main", source.Handle(), "main");
        // SQLite records a failed init on the destination connection, so its message is read from
        // `copy`.
        if (!backup)
            copy.fail();
        // bytesDone accumulates across databases; `before` holds what earlier files contributed.
        // With 10 MB already done, a page count of 100, 40 pages remaining and 4096-byte pages,
        // the total becomes 10 MB + 60 × 4096.
        const qint64 before = bytesDone;
        const qint64 pageSize = source.Column(QStringLiteral("PRAGMA page_size")).value(0).toLongLong();
        int rc;
        do {
            rc = sqlite3_backup_step(backup, kPagesPerStep);
            // The page count and remaining count are valid only after a step, which is why they
            // are read here.
            bytesDone = before + (sqlite3_backup_pagecount(backup) - sqlite3_backup_remaining(backup)) * pageSize;
            progress.Set(bytesDone);
            // Busy or locked means the step is retried after a pause. SQLITE_DONE ends the loop,
            // and so does any other code, which then fails below.
            if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
                sqlite3_sleep(kBusyWaitMs);
        } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
        // Always finished, even after an error, so the backup object is released; the step's rc
        // alone decides success.
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE)
            copy.fail(QString::fromUtf8(sqlite3_errstr(rc)));
    }
    syncPath(target);
    // Reopened read-only, so the check reads exactly what reached the disk.
    Sqlite(target, SQLITE_OPEN_READONLY).Check(database);
}

// Returns 0 when stat fails; that only shortens the progress total.
qint64 fileSize(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_size : 0;
}

} // namespace

int RunBackup(const QStringList& args)
{
    CommandLine line(QStringLiteral("backup"), QStringLiteral("DIR"),
                     QStringLiteral("Copy both databases into a new owner-only folder DIR/kelvo-YYYYMMDD-HHMMSS and "
                                    "check the copies; prints that folder. Safe while Kelvo is running."));
    line.AddArgument(QStringLiteral("DIR"), QStringLiteral("where the backup folder is made"));
    // Parse returns false after printing --help; that counts as success.
    if (!line.Parse(args, 1, 1))
        return 0;
    if (Store::OnServer())
        throw Failure(QStringLiteral("The register and the accounts are on the PostgreSQL server that %1 names: "
                                     "back them up with pg_dump there; kelvo-admin backup copies the files only")
                          .arg(DataFolder::ServerFile()));
    const std::vector<Database> files = databases();
    // Both sources are confirmed before any folder is made, so a missing file leaves nothing
    // behind.
    for (const Database& database : files) {
        if (!QFileInfo(database.path).isFile())
            throw Failure(QStringLiteral("No %1 at %2; nothing to back up").arg(database.name, database.path));
    }
    DataFolder::Lock(DataFolder::LockMode::Shared);
    const QString parent = line.Positional().at(0);
    // Creates any missing ancestors and also succeeds when the folder already exists.
    if (!QDir().mkpath(parent))
        throw Failure(QStringLiteral("%1: cannot make the folder").arg(parent));
    const QString folder = QDir(parent).absoluteFilePath(
        QStringLiteral("kelvo-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    // Two backups in the same second collide here with EEXIST, so an existing backup folder is
    // never written into. The chmod that follows sets 0700 exactly, because mkdir's mode is
    // reduced by the umask.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        throw Failure(systemError(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0700);

    // On any failure the partly filled folder is removed and the error is passed on.
    try {
        // Progress in bytes of the sources.
        qint64 total = 0;
        for (const Database& database : files)
            total += fileSize(database.path);
        Progress progress(QStringLiteral("Backing up"), total);
        qint64 done = 0;
        for (const Database& database : files)
            copyDatabase(database, QDir(folder).filePath(database.name), progress, done);
        // The total comes from file sizes taken before copying, and the pages copied may not add
        // up to it, so the bar is forced to its end.
        progress.Set(total);
        progress.Finish();
        // Flushes the new folder's entries so that both files survive a crash.
        syncPath(folder);
    } catch (...) {
        QDir(folder).removeRecursively();
        throw;
    }
    // The folder path is the only thing printed, and only on success.
    Console::Out(folder);
    return 0;
}

int RunRestore(const QStringList& args)
{
    CommandLine line(
        QStringLiteral("restore"), QStringLiteral("FOLDER"),
        QStringLiteral("Put the databases of a backup folder in place of the data folder's, after checking "
                       "them. The replaced files are kept beside them with .before-restore added to "
                       "their names. Refused while Kelvo is running on the data folder."));
    line.AddArgument(QStringLiteral("FOLDER"), QStringLiteral("a folder that kelvo-admin backup made"));
    if (!line.Parse(args, 1, 1))
        return 0;
    if (Store::OnServer())
        throw Failure(QStringLiteral("Kelvo uses the PostgreSQL server that %1 names: restore it there with "
                                     "pg_restore, or run 'kelvo-admin server disconnect' first to restore the files")
                          .arg(DataFolder::ServerFile()));
    const QDir source(line.Positional().at(0));
    const std::vector<Database> files = databases();
    // Every copy is checked before the data folder is touched.
    for (const Database& database : files) {
        const QString copy = source.filePath(database.name);
        if (!QFileInfo(copy).isFile())
            throw Failure(QStringLiteral("No %1 in %2").arg(database.name, source.path()));
        Sqlite(copy, SQLITE_OPEN_READONLY).Check(database);
    }

    const QString folder = DataFolder::Path();
    if (!QFileInfo(folder).isDir()) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
            throw Failure(systemError(folder));
    }
    // Exclusive lock: no Kelvo or other command may hold the folder while files are swapped.
    if (!DataFolder::Lock(DataFolder::LockMode::Exclusive))
        throw Failure(
            QStringLiteral("Kelvo is running on %1, or another kelvo-admin command is using it; close it, then restore")
                .arg(folder));

    // Copied beside the target first: the backup may be on another disk, and a rename never is.
    QStringList staged;
    try {
        for (const Database& database : files) {
            const QString stage = database.path + QStringLiteral(".restoring");
            // QFile::copy refuses to overwrite, so a .restoring file left by an earlier run is
            // removed first.
            QFile::remove(stage);
            if (!QFile::copy(source.filePath(database.name), stage))
                throw Failure(QStringLiteral("Cannot copy %1 to %2").arg(source.filePath(database.name), stage));
            // Recorded straight after the copy, so a later permission or check failure still
            // removes it.
            staged.append(stage);
            QFile::setPermissions(stage, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            syncPath(stage);
            // Checked again after copying, which catches a copy that differs from the checked
            // source.
            Sqlite(stage, SQLITE_OPEN_READONLY).Check(database);
        }
    } catch (...) {
        for (const QString& stage : std::as_const(staged))
            QFile::remove(stage);
        throw;
    }
    // Every rename is undone if a later one fails, so the folder never holds one old and one restored file.
    std::vector<std::pair<QByteArray, QByteArray>> done;
    // Records only renames that succeeded, so the undo below reverses exactly those.
    const auto move = [&done](const QByteArray& from, const QByteArray& to) {
        if (::rename(from.constData(), to.constData()) != 0)
            throw Failure(systemError(QFile::decodeName(from)));
        done.emplace_back(from, to);
    };
    try {
        for (const Database& database : files) {
            const QByteArray target = QFile::encodeName(database.path);
            const QByteArray kept = QFile::encodeName(database.path + QStringLiteral(".before-restore"));
            // SQLite plays back any journal found beside a file, whichever file it came from: a journal of an
            // earlier kept copy goes, and one left by a crash goes with the file it belongs to, even when that
            // file itself is gone, never onto the copy.
            for (const char* suffix : {"-journal", "-wal", "-shm"})
                ::unlink((kept + suffix).constData());
            // A live file may be missing, for example on the first restore into an empty folder.
            // Then only the staged file is moved in. A .before-restore file from an earlier
            // restore is replaced by the rename.
            if (QFileInfo::exists(database.path))
                move(target, kept);
            for (const char* suffix : {"-journal", "-wal", "-shm"}) {
                if (::access((target + suffix).constData(), F_OK) == 0)
                    move(target + suffix, kept + suffix);
            }
            // After this rename the .restoring name no longer exists; an undo moves it back, and
            // the cleanup below then removes it.
            move(QFile::encodeName(database.path + QStringLiteral(".restoring")), target);
        }
    } catch (...) {
        // Undone newest first, which returns each file and its journal to its earlier name.
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            ::rename(it->second.constData(), it->first.constData());
        for (const QString& stage : std::as_const(staged))
            QFile::remove(stage);
        throw;
    }
    // Flushes the data folder so that the renames are durable.
    syncPath(folder);
    Console::Out(QStringLiteral("Restored %1 and %2 from %3; the replaced files are kept as %4.before-restore and "
                                "%5.before-restore.")
                     .arg(files[0].name, files[1].name, source.absolutePath(), files[0].name, files[1].name));
    return 0;
}
