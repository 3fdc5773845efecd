/*
 * Reads what a backup folder holds without changing it: when it was made and how many rows each of
 * its two database copies has. Read takes the time from the folder's name, or else from the
 * folder's modification time. It asks count for the account table in the first of Backup::Names()
 * and the record table in the second. count opens a copy read-only, and only after
 * Backup::MadeByKelvo accepts it; it reports -1 for anything it cannot count.
 */
#include "operations/BackupContents.h"

#include "operations/Backup.h"
#include "schema/Schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sqlite3.h>

namespace BackupContents {

namespace {

// Gives -1 for a missing file, a refused copy, a failed open or a failed query, so -1 always means
// nothing could be counted.
qint64 count(const QString& path, const QString& table)
{
    // A copy that is not as Kelvo makes it is never read further: its table may be a view that runs for ever.
    if (!QFileInfo(path).isFile() || !Backup::MadeByKelvo(path))
        return -1;
    sqlite3* db = nullptr;
    qint64 rows = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        // The table name is double-quoted as an SQL identifier.
        const QByteArray sql = QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table).toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    // Runs even when the open failed, because SQLite may hand back a connection even then; closing
    // a null handle does nothing.
    sqlite3_close(db);
    return rows;
}

} // namespace

Contents Read(const QString& folder)
{
    Contents contents;
    const QDir dir(folder);
    // The stamp must be the folder's whole name, so a renamed folder such as one with a suffix
    // falls back to the modification time.
    static const QRegularExpression stamp(QStringLiteral("^kelvo-(\\d{8}-\\d{6})$"));
    const QRegularExpressionMatch match = stamp.match(dir.dirName());
    if (match.hasMatch())
        contents.made = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
    // This also covers a name that matches but is no real time (month 13, say), since fromString
    // then gives an invalid QDateTime.
    if (!contents.made.isValid())
        contents.made = QFileInfo(folder).lastModified();
    const QStringList names = Backup::Names();
    contents.accounts = count(dir.filePath(names.value(0)), Schema::AccountTable);
    contents.records = count(dir.filePath(names.value(1)), Schema::RecordTable);
    return contents;
}

} // namespace BackupContents
