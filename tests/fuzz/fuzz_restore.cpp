// Any bytes as a backup's copy of the register: the restore refuses it with an error or puts it in place, never
// crashes; and what it puts in place holds no value the import refuses and no photo larger than the register takes.
#include "operations/Backup.h"
#include "operations/BackupContents.h"
#include "schema/DataFolder.h"
#include "schema/PhotoFormat.h"
#include "schema/Schema.h"

#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sqlite3.h>

namespace {

QString home;   // the fuzzer's own, removed at its end
QString backup; // a folder with a good copy of the accounts; each input is its Kelvo.mdb

void run(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        std::abort();
}

// Whether the restored register breaks a rule the restore enforces.
bool breaksTheRules(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        std::abort();
    bool broken = false;
    QStringList columns;
    for (const FieldDef& field : Schema::TextFields())
        columns << Schema::Quoted(field.name);
    const QByteArray sql = QStringLiteral("SELECT %1 FROM Kelvo").arg(columns.join(QStringLiteral(", "))).toUtf8();
    sqlite3_stmt* rows = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &rows, nullptr) != SQLITE_OK)
        std::abort();
    while (!broken && sqlite3_step(rows) == SQLITE_ROW) {
        for (int i = 0; i < columns.size() && !broken; ++i) {
            const QString value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(rows, i)),
                                                    sqlite3_column_bytes(rows, i));
            broken = Schema::ForbiddenCharacter(value).has_value();
        }
    }
    sqlite3_finalize(rows);
    sqlite3_stmt* photos = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT max(length(CAST(\"相片\" AS BLOB))) FROM KelvoPhoto", -1, &photos, nullptr) !=
        SQLITE_OK)
        std::abort();
    if (sqlite3_step(photos) == SQLITE_ROW && sqlite3_column_int64(photos, 0) > PhotoFormat::LargestPhoto)
        broken = true;
    sqlite3_finalize(photos);
    sqlite3_close(db);
    return broken;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A home of its own: the restore writes into the data folder.
    char made[] = "/tmp/kelvo-fuzz-restore-XXXXXX";
    if (!::mkdtemp(made))
        std::abort();
    home = QString::fromLocal8Bit(made);
    std::atexit([] { QDir(home).removeRecursively(); });
    ::setenv("HOME", made, 1);
    ::setenv("XDG_CONFIG_HOME", (QByteArray(made) + "/.config").constData(), 1);
    if (!DataFolder::MakeFolder(DataFolder::Path(), 0700))
        std::abort();
    backup = home + QStringLiteral("/backup");
    if (!DataFolder::MakeFolder(backup, 0700))
        std::abort();
    const QString accounts = QDir(backup).filePath(QStringLiteral("Password.mdb"));
    Schema::CreateAccountDatabase(accounts);
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(accounts).constData(), &db) != SQLITE_OK)
        std::abort();
    const QByteArray insert = QStringLiteral("INSERT INTO Userinfo VALUES ('管理者', 'admin', '%1')")
                                  .arg(Schema::HashPassword(QStringLiteral("pw"), false))
                                  .toUtf8();
    run(db, insert.constData());
    sqlite3_close(db);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString copy = QDir(backup).filePath(QStringLiteral("Kelvo.mdb"));
    QFile::remove(copy + QStringLiteral("-journal"));
    {
        QFile file(copy);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    BackupContents::Read(backup);
    try {
        const QStringList kept = Backup::RestoreKeeping(backup);
        for (const QString& path : kept)
            QFile::remove(path);
    } catch (const Backup::Error&) {
        return 0;
    }
    if (breaksTheRules(DataFolder::RecordDatabase()))
        std::abort();
    return 0;
}
