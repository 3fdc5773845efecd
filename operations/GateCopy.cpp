/*
 * Writes a gate's copy of the data into a separate folder: a register holding only the lookup
 * columns, photos, permits and settings, and an accounts file holding only viewer accounts. Each
 * file is built aside under a name carrying the process id. It is made owner-only before any row
 * goes in, and renamed over its target only after both files are written. An Aside that was never
 * placed removes its file and journal. An existing target is replaced only if it holds no private
 * value or non-viewer account, and its audit trail is carried into the new register.
 */
#include "operations/GateCopy.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/GateRole.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"
#include "schema/Permits.h"
#include "schema/Schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace GateCopy {

namespace {

QString errorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The file being written aside, removed unless it was renamed into place.
class Aside
{
public:
    // Removes whatever already sits at the aside path, so creation starts from nothing.
    explicit Aside(QString target)
        : target_(std::move(target)), path_(target_ + QStringLiteral(".new-%1").arg(::getpid()))
    {
        removeAll();
    }
    ~Aside()
    {
        if (!placed_)
            removeAll();
    }
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;

    const QString& Path() const { return path_; }
    // With 0600 only the owner can read or write the file; a failure throws CannotWrite.
    void OwnerOnly() const
    {
        if (::chmod(QFile::encodeName(path_).constData(), 0600) != 0)
            throw Error(Kind::CannotWrite, {path_, errorText()});
    }
    // rename(2) replaces the old file in one step.
    void Place()
    {
        // The aside path is the target's path plus a suffix, so both are in the same folder.
        if (std::rename(QFile::encodeName(path_).constData(), QFile::encodeName(target_).constData()) != 0)
            throw Error(Kind::CannotWrite, {target_, errorText()});
        placed_ = true;
    }

private:
    void removeAll()
    {
        QFile::remove(path_);
        QFile::remove(path_ + QStringLiteral("-journal"));
    }
    QString target_, path_;
    bool placed_ = false;
};

// Columns as both engines name them: the fields' names quoted, the program's own (Id, RecordId, Seq, ...) not.
QString columnList(const QStringList& columns)
{
    QStringList named;
    for (const QString& column : columns) {
        bool plain = true;
        // A name is left unquoted only if every character is ASCII, so Id stays as it is and any
        // name with a non-ASCII character is quoted.
        for (const QChar c : column)
            plain = plain && c.unicode() < 128;
        named << (plain ? column : Schema::Quoted(column));
    }
    return named.join(QStringLiteral(", "));
}

// Copies the columns of every row of `table`, row by row (the target is a local file).
qint64 copyRows(const Connection& from, const Connection& to, const QString& table, const QStringList& columns,
                const QString& where = {}, const std::vector<QVariant>& values = {})
{
    // Rows are read in the source engine's insertion order, so they reach the copy in that order;
    // where must start with a space, and values fill its placeholders.
    QSqlQuery read = from.Exec(QStringLiteral("SELECT %1 FROM %2%3 ORDER BY %4")
                                   .arg(columnList(columns), table, where, from.GetEngine().InsertionOrder()),
                               values);
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(table, columnList(columns),
                                    QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
    qint64 count = 0;
    while (read.next()) {
        std::vector<QVariant> row;
        for (int i = 0; i < columns.size(); ++i)
            row.push_back(read.value(i));
        // One insert per row, inside the caller's transaction.
        to.ExecPrepared(insert, row);
        ++count;
    }
    return count;
}

std::unique_ptr<Connection> openFile(const QString& path)
{
    // Opens a named connection on the given file; opening failures propagate to the caller.
    auto connection = std::make_unique<Connection>(QStringLiteral("GateCopy"));
    connection->SetDatabaseFile(path);
    connection->Open();
    return connection;
}

template <class Work> void inTransaction(Connection& connection, Work&& work)
{
    connection.Transaction();
    try {
        work();
        connection.Commit();
    } catch (...) {
        connection.Rollback();
        throw;
    }
}

void writeRegister(const Connection& records, const Aside& aside, const QString& old, Copied& copied)
{
    Schema::CreateRecordDatabase(aside.Path());
    // Done before any rows are copied, so the file is never readable by others while it holds
    // data.
    aside.OwnerOnly(); // before any value is in it
    std::unique_ptr<Connection> copy = openFile(aside.Path());
    Permits::CreateMissing(*copy);
    // Copying records nothing: the trail's triggers are made once the rows are in, the gate's own entries with them.
    for (const QString& trigger : Audit::TriggerNames(Engine::Kind::SQLite))
        copy->Exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(trigger));
    const Engine& engine = records.GetEngine();
    inTransaction(*copy, [&] {
        // The private columns are not read at all: they stay NULL.
        copied.records = copyRows(records, *copy, Schema::RecordTable, GateRole::LookupColumns());
        copied.photos = copyRows(records, *copy, Schema::PhotoTable, Schema::PhotoColumns());
        // Permits and settings are copied only if the source has those tables; the settings table
        // is created in the copy first.
        if (engine.HasTable(records, Permits::PermitTable))
            copied.permits = copyRows(records, *copy, Permits::PermitTable,
                                      {Schema::PermitField, Permits::RecordColumn, Permits::ValidUntilField,
                                       Permits::StateField, Permits::RevokedOnField, Permits::ReasonField});
        if (engine.HasTable(records, Schema::SettingsTable)) {
            copy->Exec(Schema::SettingsStatement());
            copyRows(records, *copy, Schema::SettingsTable, {QStringLiteral("\"Key\""), QStringLiteral("\"Value\"")});
        }
    });
    // Plate keys are rebuilt from the copied rows rather than copied.
    Permits::RefreshKeys(*copy);
    Audit::CreateMissing(*copy);
    // old is the target path. Its trail is carried over only if it is a file with an audit table,
    // and in its own transaction, before the triggers are made.
    if (QFileInfo(old).isFile()) {
        std::unique_ptr<Connection> before = openFile(old);
        if (Audit::HasTable(*before)) {
            inTransaction(*copy, [&] {
                copied.entries = copyRows(*before, *copy, Audit::Table,
                                          {QStringLiteral("Seq"), QStringLiteral("At"), QStringLiteral("Account"),
                                           QStringLiteral("Role"), QStringLiteral("Desk"), QStringLiteral("Kind"),
                                           QStringLiteral("RecordId"), QStringLiteral("Plate"),
                                           QStringLiteral("Detail"), QStringLiteral("DetailHash"),
                                           QStringLiteral("Prev"), QStringLiteral("Hash"), QStringLiteral("PlateKey")});
            });
        }
    }
    // The triggers come last, so neither the copied rows nor the carried entries are recorded
    // again.
    inTransaction(*copy, [&] {
        for (const QString& trigger : Audit::TriggerStatements(Engine::Kind::SQLite))
            copy->Exec(trigger);
    });
}

void writeAccounts(const Connection& accounts, const Aside& aside, Copied& copied)
{
    Schema::CreateAccountDatabase(aside.Path());
    aside.OwnerOnly();
    std::unique_ptr<Connection> copy = openFile(aside.Path());
    inTransaction(*copy, [&] {
        // Only the rows whose first account column equals the viewer role are copied.
        copied.accounts =
            copyRows(accounts, *copy, Schema::AccountTable, Schema::AccountColumns(),
                     QStringLiteral(" WHERE %1 = ?").arg(Schema::AccountColumns().at(0)), {Schema::ViewerRole});
    });
}

// A full register or accounts file is never replaced, nor its trail (with the values it recorded) carried on.
void requireGateCopy(const QString& path, const QString& table, const QString& other)
{
    // With no file at the path there is nothing to protect.
    if (!QFileInfo::exists(path))
        return;
    try {
        std::unique_ptr<Connection> before = openFile(path);
        QSqlQuery found = before->Exec(QStringLiteral("SELECT 1 FROM %1 WHERE %2 LIMIT 1").arg(table, other));
        // No matching row: the file is a gate copy and may be replaced.
        if (!found.next())
            return;
    } catch (const DatabaseError&) {
        // Unreadable as either: not a copy of ours.
    }
    // Reached when a matching row exists or when the file could not be read.
    throw Error(Kind::NotGateCopy, {path});
}

} // namespace

Copied Write(const Connection& accounts, const Connection& records, const QString& folder,
             const Operation::Progress& progress)
{
    // The full register would be replaced by the gate's.
    const QString own = QFileInfo(DataFolder::Path()).canonicalFilePath();
    // Compared by canonical paths, so another spelling of the data folder is caught too; when the
    // data folder does not exist its canonical path is empty and the check is skipped.
    if (!own.isEmpty() && QFileInfo(folder).canonicalFilePath() == own)
        throw Error(Kind::OwnFolder, {folder});
    // A missing folder is made owner-only (0700).
    if (!QFileInfo(folder).isDir() && !DataFolder::MakeFolder(folder, 0700))
        throw Error(Kind::CannotWrite, {folder, errorText()});
    const QDir target(folder);
    // The copies keep the data folder's file names.
    const QString registerPath = target.filePath(QFileInfo(DataFolder::RecordDatabase()).fileName());
    const QString accountsPath = target.filePath(QFileInfo(DataFolder::AccountDatabase()).fileName());
    QStringList privateValue;
    for (const QString& column : GateRole::PrivateColumns())
        privateValue << QStringLiteral("coalesce(%1, '') <> ''").arg(Schema::Quoted(column));
    requireGateCopy(registerPath, Schema::RecordTable, privateValue.join(QStringLiteral(" OR ")));
    requireGateCopy(accountsPath, Schema::AccountTable,
                    QStringLiteral("%1 <> '%2'").arg(Schema::AccountColumns().at(0), Schema::ViewerRole));
    Copied copied;
    // Both asides exist before either write, so an exception in either write removes both aside
    // files and leaves the targets as they were.
    Aside registerAside(registerPath), accountsAside(accountsPath);
    writeRegister(records, registerAside, registerPath, copied);
    Operation::Report(progress, 1, 2);
    writeAccounts(accounts, accountsAside, copied);
    registerAside.Place();
    accountsAside.Place();
    Operation::Report(progress, 2, 2);
    return copied;
}

} // namespace GateCopy
