#include "operations/Backup.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/OutputFile.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"
#include "schema/Permits.h"
#include "schema/PhotoFormat.h"
#include "schema/Schema.h"
#include "schema/Store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <algorithm>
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
    QStringList statements;    // what Kelvo creates in it: a restore takes nothing else
    QStringList optional;      // tables of those that a file Kelvo made may lack
};

std::vector<Database> databases()
{
    const QString accounts = DataFolder::AccountDatabase();
    const QString records = DataFolder::RecordDatabase();
    return {
        {QFileInfo(accounts).fileName(),
         accounts,
         {QStringList{Schema::AccountTable} + Schema::AccountColumns()},
         Schema::AccountStatements(Engine::Kind::SQLite),
         {}},
        {QFileInfo(records).fileName(),
         records,
         {QStringList{Schema::RecordTable} + Schema::RecordColumns(),
          QStringList{Schema::PhotoTable} + Schema::PhotoColumns()},
         Schema::RecordStatements(Engine::Kind::SQLite) + Permits::Statements(Engine::Kind::SQLite) +
                 Audit::Statements(Engine::Kind::SQLite)
             << Schema::SettingsStatement(),
         // A register made before the permits' and the trail's tables has none of them, as one never given a
         // setting.
         {Schema::SettingsTable, Permits::PermitTable, Permits::KeyTable, Audit::Table, Audit::SessionTable}},
    };
}

struct TableColumn
{
    QString name, type; // the type as declared, with " GENERATED" for a column the engine computes
};

struct Entry
{
    QString type, name, table, sql; // a row of sqlite_master
};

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
        // A file from elsewhere may carry functions in its schema: none of them runs here.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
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

    // Runs statements that come from this file or from Schema, never from input.
    void Exec(const QString& sql) const
    {
        if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            fail();
    }

    std::vector<Entry> Entries() const
    {
        std::vector<Entry> entries;
        Each(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master"), {}, [&](sqlite3_stmt* row) {
            entries.push_back({text(row, 0), text(row, 1), text(row, 2), text(row, 3)});
        });
        return entries;
    }

    std::vector<TableColumn> Columns(const QString& table) const
    {
        std::vector<TableColumn> columns;
        Each(QStringLiteral("SELECT name, type, hidden FROM pragma_table_xinfo(?)"), table, [&](sqlite3_stmt* row) {
            columns.push_back(
                {text(row, 0),
                 text(row, 1) + (sqlite3_column_int(row, 2) != 0 ? QStringLiteral(" GENERATED") : QString())});
        });
        return columns;
    }

    template <typename RowFunction> void Each(const QString& sql, const QString& bound, RowFunction&& onRow) const
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
            fail();
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement, sqlite3_finalize);
        const QByteArray value = bound.toUtf8();
        if (!bound.isNull())
            sqlite3_bind_text(statement, 1, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            onRow(statement);
        if (rc != SQLITE_DONE)
            fail();
    }

    static QString text(sqlite3_stmt* row, int column)
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(row, column)),
                                 sqlite3_column_bytes(row, column));
    }

private:
    QString path_;
    sqlite3* db_ = nullptr;
};

QString folded(const QString& name)
{
    return name.toCaseFolded();
}

// What Kelvo's own statements make: its tables, their columns and its indexes, read from an empty database in
// memory, so that the restore's idea of them is the schema's and never a second spelling of it.
struct Shape
{
    struct Table
    {
        QString name;
        std::vector<TableColumn> columns;
        bool optional = false;
    };
    std::vector<Table> tables;
    std::vector<std::pair<QString, QString>> indexes; // folded name, folded table
    // The trail's: a restore makes them anew from its own statements, never from the copy.
    std::vector<std::pair<QString, QString>> triggers;
};

Shape shapeOf(const Database& database)
{
    Sqlite reference(QStringLiteral(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
    for (const QString& statement : database.statements)
        reference.Exec(statement);
    Shape shape;
    for (const Entry& entry : reference.Entries()) {
        if (entry.type == QLatin1String("table"))
            shape.tables.push_back({entry.name, reference.Columns(entry.name), database.optional.contains(entry.name)});
        else if (entry.type == QLatin1String("trigger"))
            shape.triggers.emplace_back(folded(entry.name), folded(entry.table));
        else
            shape.indexes.emplace_back(folded(entry.name), folded(entry.table));
    }
    return shape;
}

const Shape::Table* findTable(const Shape& shape, const QString& name)
{
    for (const Shape::Table& table : shape.tables) {
        if (folded(table.name) == folded(name))
            return &table;
    }
    return nullptr;
}

const TableColumn* findColumn(const std::vector<TableColumn>& columns, const QString& name)
{
    for (const TableColumn& column : columns) {
        if (folded(column.name) == folded(name))
            return &column;
    }
    return nullptr;
}

// Refuses a copy that holds anything Kelvo does not make (a trigger, a view, another table or index, a column
// more or of another type): such a thing would come back with the restore and act in every later write.
void checkShape(const Sqlite& copy, const QString& path, const Shape& shape)
{
    // Views first, then triggers: a view named like Kelvo's table is named as the view it is (the trail's
    // triggers follow a table renamed away from under it).
    std::vector<Entry> entries = copy.Entries();
    const auto rank = [](const Entry& entry) {
        if (entry.type == QLatin1String("table") || entry.type == QLatin1String("index"))
            return 2;
        return entry.type == QLatin1String("trigger") ? 1 : 0;
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return rank(a) < rank(b); });
    for (const Entry& entry : entries) {
        bool expected = false;
        if (entry.type == QLatin1String("table")) {
            if (entry.sql.simplified().startsWith(QLatin1String("CREATE VIRTUAL"), Qt::CaseInsensitive))
                throw Error(Failure::Foreign, {path, QStringLiteral("virtual table"), entry.name});
            expected = findTable(shape, entry.name) != nullptr;
        } else if (entry.type == QLatin1String("index")) {
            expected = std::find(shape.indexes.begin(), shape.indexes.end(),
                                 std::make_pair(folded(entry.name), folded(entry.table))) != shape.indexes.end();
        } else if (entry.type == QLatin1String("trigger")) {
            expected = std::find(shape.triggers.begin(), shape.triggers.end(),
                                 std::make_pair(folded(entry.name), folded(entry.table))) != shape.triggers.end();
        }
        if (!expected)
            throw Error(Failure::Foreign, {path, entry.type, entry.name});
    }
    for (const Shape::Table& table : shape.tables) {
        const std::vector<TableColumn> columns = copy.Columns(table.name);
        if (columns.empty()) {
            if (table.optional)
                continue;
            throw Error(Failure::NoTable, {path, table.name});
        }
        for (const TableColumn& column : table.columns) {
            const TableColumn* found = findColumn(columns, column.name);
            if (!found)
                throw Error(Failure::NoColumn, {path, table.name, column.name});
            if (found->type.compare(column.type, Qt::CaseInsensitive) != 0)
                throw Error(Failure::ColumnType, {path, table.name, column.name, found->type, column.type});
        }
        for (const TableColumn& column : columns) {
            if (!findColumn(table.columns, column.name))
                throw Error(Failure::ExtraColumn, {path, table.name, column.name});
        }
    }
}

// Every stored password must be a hash Kelvo could have made: a costlier one makes each sign-in that tries it
// take that much time and memory, and anything else never signs in.
void checkPasswords(const Sqlite& copy, const QString& path)
{
    const QStringList& columns = Schema::AccountColumns();
    copy.Each(QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                  .arg(columns.join(QStringLiteral(", ")), Schema::AccountTable),
              {}, [&](sqlite3_stmt* row) {
                  const QString role = Sqlite::text(row, 0), account = Sqlite::text(row, 1);
                  const Schema::HashCheck check = sqlite3_column_type(row, 2) == SQLITE_TEXT
                                                      ? Schema::CheckHash(Sqlite::text(row, 2))
                                                      : Schema::HashCheck::NotArgon2id;
                  if (check == Schema::HashCheck::NotArgon2id)
                      throw Error(Failure::NotAHash, {path, role, account});
                  if (check == Schema::HashCheck::TooCostly)
                      throw Error(Failure::CostlyHash, {path, role, account});
              });
}

// The values a restore takes must meet what the import and the account tools ask of theirs: a control character
// in a name would drive the terminal of whoever lists it, an invisible one make a second "admin", and a photo of
// hundreds of megabytes make every lookup of its record read all of it. Read row by row; a photo's size is its
// length, which SQLite tells without reading a blob.
void checkValues(const Sqlite& copy, const QString& path, const Database& database)
{
    if (database.path == DataFolder::AccountDatabase()) {
        const QStringList& columns = Schema::AccountColumns();
        qint64 place = 0;
        copy.Each(QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY rowid")
                      .arg(columns.at(0), columns.at(1), Schema::AccountTable),
                  {}, [&](sqlite3_stmt* row) {
                      ++place;
                      const QString account = Sqlite::text(row, 1);
                      for (int i = 0; i < 2; ++i) {
                          if (const char32_t c = Schema::InvisibleCharacter(Sqlite::text(row, i)))
                              throw Error(Failure::Forbidden, {path, Schema::AccountTable, QString::number(place),
                                                               account, columns.at(i), Schema::CharacterCode(c)});
                      }
                  });
        return;
    }
    const std::vector<FieldDef>& fields = Schema::TextFields();
    QStringList names;
    for (const FieldDef& field : fields)
        names << QStringLiteral("k.") + Schema::Quoted(field.name);
    const QString photo = QStringLiteral("p.") + Schema::Quoted(Schema::PhotoField);
    const QString id = Schema::Quoted(Schema::PhotoColumns().at(0));
    const QString plate = Schema::PlateField;
    const int plateColumn =
        int(std::find_if(fields.begin(), fields.end(), [&](const FieldDef& field) { return field.name == plate; }) -
            fields.begin());
    // A photo stored as text has its bytes counted as a blob's.
    const QString size = QStringLiteral("(SELECT CASE WHEN typeof(%1) = 'blob' THEN length(%1) "
                                        "ELSE length(CAST(%1 AS BLOB)) END FROM %2 p WHERE p.%3 = k.%3)")
                             .arg(photo, Schema::Quoted(Schema::PhotoTable), id);
    qint64 place = 0;
    copy.Each(
        QStringLiteral("SELECT %1, %2 FROM %3 k ORDER BY k.rowid")
            .arg(names.join(QStringLiteral(", ")), size, Schema::Quoted(Schema::RecordTable)),
        {}, [&](sqlite3_stmt* row) {
            ++place;
            const QString plateValue = Sqlite::text(row, plateColumn);
            for (int i = 0; i < int(fields.size()); ++i) {
                if (const auto c = Schema::ForbiddenCharacter(Sqlite::text(row, i)))
                    throw Error(Failure::Forbidden, {path, Schema::RecordTable, QString::number(place), plateValue,
                                                     fields[size_t(i)].name, Schema::CharacterCode(*c)});
            }
            const qint64 bytes = sqlite3_column_int64(row, int(fields.size()));
            if (bytes > PhotoFormat::LargestPhoto)
                throw Error(Failure::LargePhoto, {path, QString::number(place), plateValue, QString::number(bytes),
                                                  QString::number(PhotoFormat::LargestPhoto)});
        });
    // A permit's number and texts are shown by the gate and the record window as the register's own values are.
    if (copy.Columns(Permits::PermitTable).empty())
        return;
    const QStringList permitFields{Schema::PermitField, Permits::ValidUntilField, Permits::StateField,
                                   Permits::RevokedOnField, Permits::ReasonField};
    QStringList permitColumns;
    for (const QString& field : permitFields)
        permitColumns << Schema::Quoted(field);
    place = 0;
    copy.Each(QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                  .arg(permitColumns.join(QStringLiteral(", ")), Schema::Quoted(Permits::PermitTable)),
              {}, [&](sqlite3_stmt* row) {
                  ++place;
                  for (int i = 0; i < int(permitFields.size()); ++i) {
                      if (const auto c = Schema::ForbiddenCharacter(Sqlite::text(row, i)))
                          throw Error(Failure::Forbidden,
                                      {path, Permits::PermitTable, QString::number(place), Sqlite::text(row, 0),
                                       permitFields[i], Schema::CharacterCode(*c)});
                  }
              });
}

// Everything a restore asks of a backup's copy before it takes its rows.
void inspect(const Sqlite& copy, const QString& path, const Database& database)
{
    checkShape(copy, path, shapeOf(database));
    if (database.path == DataFolder::AccountDatabase())
        checkPasswords(copy, path);
}

// Copies one table's rows, in the order they were added, between tables of the same columns.
void copyRows(const Sqlite& from, const Sqlite& to, const Shape::Table& table)
{
    QStringList names, marks;
    for (const TableColumn& column : table.columns) {
        names << Schema::Quoted(column.name);
        marks << QStringLiteral("?");
    }
    const QString list = names.join(QStringLiteral(", "));
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(to.Handle(),
                           QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(Schema::Quoted(table.name), list, marks.join(QStringLiteral(", ")))
                               .toUtf8()
                               .constData(),
                           -1, &insert, nullptr) != SQLITE_OK)
        to.fail();
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(insert, sqlite3_finalize);
    from.Each(QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid").arg(list, Schema::Quoted(table.name)), {},
              [&](sqlite3_stmt* row) {
                  for (int i = 0; i < static_cast<int>(table.columns.size()); ++i)
                      sqlite3_bind_value(insert, i + 1, sqlite3_column_value(row, i));
                  if (sqlite3_step(insert) != SQLITE_DONE)
                      to.fail();
                  sqlite3_reset(insert);
              });
}

// Every record's plate key, as Permits::RefreshKeys makes them.
void writeKeys(const Sqlite& target)
{
    sqlite3_stmt* insert = nullptr;
    const QString plate = Schema::Quoted(Schema::PlateField);
    if (sqlite3_prepare_v2(target.Handle(),
                           QStringLiteral("INSERT INTO %1 (Id, %2, %3) VALUES (?, ?, ?)")
                               .arg(Permits::KeyTable, plate, Permits::KeyColumn)
                               .toUtf8()
                               .constData(),
                           -1, &insert, nullptr) != SQLITE_OK)
        target.fail();
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(insert, sqlite3_finalize);
    target.Each(QStringLiteral("SELECT Id, %1 FROM %2 ORDER BY Id").arg(plate, Schema::RecordTable), {},
                [&](sqlite3_stmt* row) {
                    const QByteArray key = Permits::PlateKey(Sqlite::text(row, 1)).toUtf8();
                    sqlite3_bind_value(insert, 1, sqlite3_column_value(row, 0));
                    sqlite3_bind_value(insert, 2, sqlite3_column_value(row, 1));
                    sqlite3_bind_text(insert, 3, key.constData(), int(key.size()), SQLITE_TRANSIENT);
                    if (sqlite3_step(insert) != SQLITE_DONE)
                        target.fail();
                    sqlite3_reset(insert);
                });
}

// The trail a restore brings back must be the one that was written: an entry changed or removed in the copy
// stops the restore, naming it.
void verifyTrail(const QString& stage)
{
    try {
        Connection connection(QStringLiteral("RestoredTrail"));
        connection.SetDatabaseFile(stage);
        connection.Open();
        if (const std::optional<Audit::Finding> finding = Audit::Verify(connection))
            throw Error(
                Failure::Engine,
                {stage, QStringLiteral("the audit trail does not verify: %1").arg(Audit::FindingText(*finding))});
    } catch (const DatabaseError& e) {
        throw Error(Failure::Engine, {stage, e.Text()});
    }
}

// A new database made by Kelvo's own statements at `stage`, holding the copy's rows: nothing of the copy's
// schema comes along.
void rebuild(const Sqlite& copy, const Database& database, const QString& stage)
{
    const Shape shape = shapeOf(database);
    try {
        if (database.path == DataFolder::AccountDatabase())
            Schema::CreateAccountDatabase(stage);
        else
            Schema::CreateRecordDatabase(stage);
    } catch (const DatabaseError& e) {
        throw Error(Failure::Engine, {stage, e.Text()});
    }
    const Sqlite target(stage, SQLITE_OPEN_READWRITE);
    target.Exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    target.Exec(QStringLiteral("BEGIN"));
    const bool records = database.path == DataFolder::RecordDatabase();
    // The rows come back as they were, the trail's among them: none is a change to record.
    if (records) {
        for (const QString& trigger : Audit::TriggerNames(Engine::Kind::SQLite))
            target.Exec(QStringLiteral("DROP TRIGGER %1").arg(trigger));
    }
    for (const Shape::Table& table : shape.tables) {
        // The plates' keys are made again from the plates: a key that is not its plate's would let the gate
        // find a record by a plate it does not have. Who wrote last is no part of a backup.
        if (copy.Columns(table.name).empty() || table.name == Permits::KeyTable || table.name == Audit::SessionTable)
            continue; // an optional table the copy lacks
        if (table.name == Schema::SettingsTable)
            target.Exec(Schema::SettingsStatement()); // made when first set, so not by CreateRecordDatabase
        copyRows(copy, target, table);
    }
    if (records) {
        writeKeys(target);
        for (const QString& trigger : Audit::TriggerStatements(Engine::Kind::SQLite))
            target.Exec(trigger);
    }
    target.Exec(QStringLiteral("COMMIT"));
    if (records)
        verifyTrail(stage);
}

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

bool MadeByKelvo(const QString& copy)
{
    for (const Database& database : databases()) {
        if (database.name != QFileInfo(copy).fileName())
            continue;
        try {
            inspect(Sqlite(copy, SQLITE_OPEN_READONLY), copy, database);
            return true;
        } catch (const Error&) {
            return false;
        }
    }
    return false;
}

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

    qint64 records = 0;
    try {
        qint64 total = 0;
        for (const Database& database : files)
            total += fileSize(database.path);
        qint64 done = 0;
        for (const Database& database : files)
            copyDatabase(database, QDir(folder).filePath(database.name), progress, done, total);
        Operation::Report(progress, total, total);
        syncPath(folder);
        // Counted in the copy: what the backup holds, whatever was written since.
        records = Sqlite(QDir(folder).filePath(files.back().name), SQLITE_OPEN_READONLY)
                      .Column(QStringLiteral("SELECT count(*) FROM %1").arg(Schema::RecordTable))
                      .value(0)
                      .toLongLong();
    } catch (...) {
        QDir(folder).removeRecursively();
        throw;
    }
    Audit::Record(Audit::Kind::BackedUp, 0, {},
                  QJsonObject{{QStringLiteral("to"), folder}, {QStringLiteral("records"), records}});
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
        const Sqlite opened(copy, SQLITE_OPEN_READONLY);
        opened.Check(database);
        inspect(opened, copy, database);
        checkValues(opened, copy, database);
    }

    const QString data = DataFolder::Path();
    if (!QFileInfo(data).isDir() && !DataFolder::MakeFolder(data))
        systemError(data);
    if (!DataFolder::Lock(DataFolder::LockMode::Exclusive))
        throw Error(Failure::Locked, {data});

    // Made afresh beside the target, the rows copied in: the backup may be on another disk, and a rename never is.
    QStringList staged;
    try {
        for (const Database& database : files) {
            const QString stage = database.path + QStringLiteral(".restoring");
            QFile::remove(stage);
            QFile::remove(stage + QStringLiteral("-journal"));
            staged.append(stage);
            rebuild(Sqlite(source.filePath(database.name), SQLITE_OPEN_READONLY), database, stage);
            syncPath(stage);
            Sqlite(stage, SQLITE_OPEN_READONLY).Check(database);
        }
    } catch (...) {
        for (const QString& stage : std::as_const(staged)) {
            QFile::remove(stage);
            QFile::remove(stage + QStringLiteral("-journal"));
        }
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
    Audit::Record(Audit::Kind::Restored, 0, {}, QJsonObject{{QStringLiteral("from"), folder}});
    return keptPaths;
}

} // namespace Backup
