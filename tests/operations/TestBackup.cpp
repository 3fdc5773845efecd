/*
 * Tests Backup and BackupContents against a data folder rebuilt before each test: one account in
 * the account database, and one record, OLD-1, with a sample photo in the record database. Most
 * tests call Backup::Make into parent_ and change a copy inside the made folder with SQL through
 * execOn. They then overwrite the live database and call Backup::Restore. A restore either brings
 * the copy's rows back and sets the replaced files aside as *.before-restore* files, or throws
 * Backup::Error. In the second case the test compares the error's kind and values and checks that
 * the data folder is byte for byte as it was.
 */
#include "TestData.h"

#include "dataset/Connection.h"
#include "operations/Backup.h"
#include "operations/BackupContents.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"
#include "schema/PhotoFormat.h"
#include "schema/Schema.h"
#include "schema/Store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

namespace {

// Permission bits of a path, or -1 when stat fails, so a missing file can match no expected mode.
int mode(const QString& path)
{
    struct stat info = {};
    // The 07777 mask drops the file-type bits of st_mode: a regular file whose st_mode is 0100600
    // gives 0600, and a folder at 040700 gives 0700.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Whole bytes of a file, read before and after a restore to show that a refused restore changed
// nothing.
QByteArray contents(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, so two missing files compare equal.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Statements one to a line.
void execOn(const QString& path, const QString& sql)
{
    // Opens the given file directly, which is the copy inside a backup folder, so the changes
    // reach only the backup and never the live data folder.
    Connection connection(QStringLiteral("TestOperationBackup"));
    connection.SetDatabaseFile(path);
    connection.Open();
    // A trigger's body must therefore stay on one line. A change of several statements, such as a
    // rename followed by a view, is written with line feeds between them.
    for (const QString& statement : sql.split(QLatin1Char('\n')))
        connection.Exec(statement);
}

// One string per schema object (type, name and SQL), so two databases' schemas compare as plain
// lists.
QStringList schemaOf(const QString& path)
{
    QStringList sql;
    // Sorting by name keeps the list independent of the order in which the objects were created.
    for (const QVariantList& row : TestData::Rows(path, QStringLiteral("SELECT type, name, sql FROM sqlite_master "
                                                                       "ORDER BY name")))
        sql << row[0].toString() + QLatin1Char(' ') + row[1].toString() + QLatin1Char(' ') + row[2].toString();
    return sql;
}

// Hashes of the right shape with other costs or another kind.
const QString kCostly = QStringLiteral("$argon2id$v=19$m=4194304,t=3,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
                                       "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g");
// Its kind differs from kCostly's argon2id; restoreTakesOnlyWhatKelvoMakes expects it refused as
// NotAHash rather than as a costly hash.
const QString kArgon2i = QStringLiteral("$argon2i$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
                                        "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g");

} // namespace

// Qt test object: each private slot is a test, and each slot ending in _data supplies the rows
// that QFETCH reads in the slot of the same name.
class TestBackup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test, so each test starts from the same data folder and an empty parent_.
    void init();

    void backupThenRestorePutsItBack();
    void restoreRefusesABrokenCopy_data();
    void restoreRefusesABrokenCopy();
    void restoreTakesOnlyWhatKelvoMakes_data();
    void restoreTakesOnlyWhatKelvoMakes();
    void restoreRefusesWhatTheImportRefuses_data();
    void restoreRefusesWhatTheImportRefuses();
    void restoreRebuildsWithKelvosSchema();
    void restoreKeepsPermitsAndMakesKeysAgain();
    void backupWithoutPermitTablesRestores();
    void contentsCountOnlyWhatKelvoMade();
    void stoppedBackupLeavesNoFolder();
    void backupIsAnEntry();
    void everyRestoreKeepsItsOwnCopy();

private:
    // Parent of the folders Backup::Make creates. It lives as long as the test object, so init
    // empties it instead of making a new one.
    QTemporaryDir parent_;
};

void TestBackup::init()
{
    SKIP_ON_SERVER();
    TestData::FreshDataFolder();
    // One account with Name 管理者, IDname x and password pw; the crafted rows below name this
    // account by those first two values.
    TestData::MakeAccountDatabase({{QStringLiteral("管理者"), QStringLiteral("x"), QStringLiteral("pw")}});
    // One record, plate OLD-1, with the sample bitmap as its photo. Every backup below holds this
    // state, so a successful restore shows up as OLD-1 coming back.
    TestData::MakeRecordDatabase({{"OLD-1", {}, {}, {}, {}, {}, {}, {}, {}, {}, TestData::SampleBitmap()}});
    // Removing and recreating parent_ gives each test a folder with nothing in it, which
    // stoppedBackupLeavesNoFolder depends on.
    QDir(parent_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(parent_.path()));
}

void TestBackup::backupThenRestorePutsItBack()
{
    // -1 until the callback runs, so a callback that is never called fails both checks below.
    qint64 last = -1, whole = -1;
    const QString folder = Backup::Make(parent_.path(), [&](qint64 done, qint64 total) {
        last = done;
        whole = total;
        // Returning true lets the backup go on; stoppedBackupLeavesNoFolder shows that a false
        // return stops it.
        return true;
    });
    QVERIFY(whole > 0);
    // The final report has done equal to total, so the progress ends at the whole amount.
    QCOMPARE(last, whole);
    // The backup folder is open to its owner alone (0700), and each copied file is 0600.
    QCOMPARE(mode(folder), 0700);
    // Names lists the account database before the record database; entryList sorts by name, so it
    // lists them the other way round.
    QCOMPARE(Backup::Names(), (QStringList{"Password.mdb", "Kelvo.mdb"}));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"Kelvo.mdb", "Password.mdb"}));
    for (const QString& name : Backup::Names())
        QCOMPARE(mode(QDir(folder).filePath(name)), 0600);

    // The live register now holds NEW-1 and NEW-2, and those bytes are kept to compare with the
    // file the restore sets aside.
    TestData::MakeRecordDatabase({{"NEW-1"}, {"NEW-2"}});
    const QByteArray replaced = contents(DataFolder::RecordDatabase());
    Backup::Restore(folder);
    // After the restore only the backup's OLD-1 is in the register.
    QCOMPARE(TestData::StoredColumn(), QStringList{"OLD-1"});
    const QStringList kept = QDir(DataFolder::Path()).entryList({QStringLiteral("*.before-restore*")}, QDir::Files);
    // One kept file for each of the two databases that were replaced.
    QCOMPARE(kept.size(), 2);
    // The kept record database, picked out by name from the two, holds exactly the bytes that the
    // restore replaced.
    QCOMPARE(contents(QDir(DataFolder::Path()).filePath(kept.filter(QStringLiteral("Kelvo.mdb")).value(0))), replaced);
    // No .restoring file is left beside the record database once the restore has ended.
    QVERIFY(!QFileInfo::exists(DataFolder::RecordDatabase() + QStringLiteral(".restoring")));
}

void TestBackup::restoreRefusesABrokenCopy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sql"); // run on the copy; empty: the copy is no database
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("named"); // the values after the copy's path
    // Dropping a table that the restore needs gives NoTable naming the table; dropping a column
    // gives NoColumn naming the table and the column.
    QTest::newRow("no photo table") << "Kelvo.mdb"
                                    << "DROP TABLE KelvoPhoto" << int(Backup::Failure::NoTable)
                                    << QStringList{"KelvoPhoto"};
    QTest::newRow("no account table") << "Password.mdb"
                                      << "DROP TABLE Userinfo" << int(Backup::Failure::NoTable)
                                      << QStringList{"Userinfo"};
    QTest::newRow("a column short") << "Password.mdb"
                                    << "ALTER TABLE Userinfo DROP COLUMN Password" << int(Backup::Failure::NoColumn)
                                    << QStringList{"Userinfo", "Password"};
    // An empty sql marks the case where the copy is overwritten with bytes that are not a
    // database. The engine then fails, giving Engine with the engine's text as value 1.
    QTest::newRow("no database") << "Kelvo.mdb" << QString() << int(Backup::Failure::Engine) << QStringList();
}

void TestBackup::restoreRefusesABrokenCopy()
{
    QFETCH(QString, name);
    QFETCH(QString, sql);
    QFETCH(int, kind);
    QFETCH(QStringList, named);
    // Made before the live database changes, so the backup holds the state that init built.
    const QString folder = Backup::Make(parent_.path());
    const QString copy = QDir(folder).filePath(name);
    // The copy is truncated and filled with 4096 'x' bytes, which the database engine cannot open
    // as a database.
    if (sql.isEmpty()) {
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(4096, 'x'));
    } else {
        execOn(copy, sql);
    }
    // The live register changes after the backup, so a restore that went through would show in its
    // bytes.
    TestData::MakeRecordDatabase({{"NEW-1"}});
    const QByteArray current = contents(DataFolder::RecordDatabase());
    try {
        Backup::Restore(folder);
        // Reached only if Restore returns normally, but a broken copy has to throw.
        QFAIL("restored a broken copy");
    } catch (const Backup::Error& e) {
        QCOMPARE(int(e.What()), kind);
        // Value 0 is the path of the copy that failed the check.
        QCOMPARE(e.Value(0), copy);
        if (!named.isEmpty())
            QCOMPARE(e.Values().mid(1), named);
        else
            QVERIFY(!e.Value(1).isEmpty()); // the engine's text
    }
    // The copy is refused before anything is replaced, so the live file keeps its bytes and no
    // before-restore file is made.
    QCOMPARE(contents(DataFolder::RecordDatabase()), current);
    QCOMPARE(QDir(DataFolder::Path()).entryList({QStringLiteral("*.before-restore*")}, QDir::Files), QStringList());
}

// Crafted backups: each would have come back with the restore and acted on every later sign-in or write.
void TestBackup::restoreTakesOnlyWhatKelvoMakes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sql"); // run on the copy, statements one to a line
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("named");
    // Each crafted object gives Foreign, with the object's type and name as sqlite_master records
    // them.
    QTest::newRow("a trigger undoing password changes")
        << "Password.mdb"
        << "CREATE TRIGGER keep AFTER UPDATE OF Password ON Userinfo BEGIN UPDATE Userinfo SET Password = "
           "old.Password WHERE rowid = new.rowid; END"
        << int(Backup::Failure::Foreign) << QStringList{"trigger", "keep"};
    QTest::newRow("a trigger adding an administrator")
        << "Password.mdb"
        << "CREATE TRIGGER extra AFTER INSERT ON Userinfo BEGIN INSERT INTO Userinfo VALUES ('管理者', 'evil', "
           "new.Password); END"
        << int(Backup::Failure::Foreign) << QStringList{"trigger", "extra"};
    QTest::newRow("a trigger on the register")
        << "Kelvo.mdb"
        << "CREATE TRIGGER wipe AFTER INSERT ON Kelvo BEGIN DELETE FROM Kelvo WHERE Id <> new.Id; END"
        << int(Backup::Failure::Foreign) << QStringList{"trigger", "wipe"};
    // Renaming the table and putting a view under the old name keeps the name the restore looks
    // for, yet the object is still refused as a view.
    QTest::newRow("a view named Kelvo") << "Kelvo.mdb"
                                        << "ALTER TABLE Kelvo RENAME TO Rows0\nCREATE VIEW Kelvo AS SELECT * FROM Rows0"
                                        << int(Backup::Failure::Foreign) << QStringList{"view", "Kelvo"};
    QTest::newRow("another table") << "Password.mdb"
                                   << "CREATE TABLE Notes (x)" << int(Backup::Failure::Foreign)
                                   << QStringList{"table", "Notes"};
    QTest::newRow("another index") << "Kelvo.mdb"
                                   << "CREATE INDEX ByName ON Kelvo (\"姓名\")" << int(Backup::Failure::Foreign)
                                   << QStringList{"index", "ByName"};
    // The trail's triggers are dropped first so that SQLite lets the column go. The column then
    // comes back as BLOB, and ColumnType names the table, the column, the type found and the type
    // wanted.
    QTest::newRow("a column of another type")
        << "Kelvo.mdb"
        << TestData::DropTrailTriggers().join(u'\n') +
               "\nALTER TABLE Kelvo DROP COLUMN \"住址\"\nALTER TABLE Kelvo ADD COLUMN \"住址\" BLOB"
        << int(Backup::Failure::ColumnType) << QStringList{"Kelvo", "住址", "BLOB", "TEXT"};
    // A column that is not in the expected table is named with its table.
    QTest::newRow("a column more") << "Password.mdb"
                                   << "ALTER TABLE Userinfo ADD COLUMN Note TEXT" << int(Backup::Failure::ExtraColumn)
                                   << QStringList{"Userinfo", "Note"};
    // A well-formed argon2id hash whose cost parameters the restore will not accept gives
    // CostlyHash, naming the new account by Name and IDname.
    QTest::newRow("a too costly hash") << "Password.mdb"
                                       << "INSERT INTO Userinfo VALUES ('瀏覽者', 'slow', '" + kCostly + "')"
                                       << int(Backup::Failure::CostlyHash) << QStringList{"瀏覽者", "slow"};
    // The UPDATE has no WHERE, so it reaches init's only account, which is named by Name 管理者 and
    // IDname x.
    QTest::newRow("an Argon2i hash") << "Password.mdb"
                                     << "UPDATE Userinfo SET Password = '" + kArgon2i + "'"
                                     << int(Backup::Failure::NotAHash) << QStringList{"管理者", "x"};
    // A password stored as typed, and a NULL in the next row, are both NotAHash.
    QTest::newRow("a password as it was typed")
        << "Password.mdb"
        << "UPDATE Userinfo SET Password = 'pw'" << int(Backup::Failure::NotAHash) << QStringList{"管理者", "x"};
    QTest::newRow("no password") << "Password.mdb"
                                 << "UPDATE Userinfo SET Password = NULL" << int(Backup::Failure::NotAHash)
                                 << QStringList{"管理者", "x"};
}

void TestBackup::restoreTakesOnlyWhatKelvoMakes()
{
    QFETCH(QString, name);
    QFETCH(QString, sql);
    QFETCH(int, kind);
    QFETCH(QStringList, named);
    const QString folder = Backup::Make(parent_.path());
    const QString copy = QDir(folder).filePath(name);
    // The copy is changed after Make, so the backup folder now holds a copy that the restore must
    // refuse.
    execOn(copy, sql);
    // Both live files are read before Restore, so a partly done restore would show in either one.
    const QByteArray accounts = contents(DataFolder::AccountDatabase());
    const QByteArray records = contents(DataFolder::RecordDatabase());
    try {
        Backup::Restore(folder);
        QFAIL("restored a crafted copy");
    } catch (const Backup::Error& e) {
        QCOMPARE(int(e.What()), kind);
        QCOMPARE(e.Value(0), copy);
        QCOMPARE(e.Values().mid(1), named);
    }
    QCOMPARE(contents(DataFolder::AccountDatabase()), accounts);
    QCOMPARE(contents(DataFolder::RecordDatabase()), records);
    // Only the two databases are in the data folder: nothing was kept and nothing was left half
    // written.
    QCOMPARE(QDir(DataFolder::Path()).entryList(QDir::Files), (QStringList{"Kelvo.mdb", "Password.mdb"}));
    // MadeByKelvo, the check offered on its own, also turns the crafted copy down.
    QVERIFY(!Backup::MadeByKelvo(copy));
}

// Values that no import, 儲存 or `user add` lets in: refused by the restore, the record and the field named, the
// data folder as it was. A photo of exactly the largest size still comes back.
void TestBackup::restoreRefusesWhatTheImportRefuses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sql"); // run on the copy, statements one to a line
    QTest::addColumn<int>("kind");    // -1: restored
    QTest::addColumn<QStringList>("named");
    // more is one byte past PhotoFormat::LargestPhoto and most is the limit itself, both as
    // decimal text for zeroblob.
    const int forbidden = int(Backup::Failure::Forbidden);
    const QString more = QString::number(PhotoFormat::LargestPhoto + 1);
    const QString most = QString::number(PhotoFormat::LargestPhoto);
    // Forbidden names the table, the rowid, the row's key, the field and the code point. The
    // inserted row is rowid 2, after OLD-1's rowid 1.
    QTest::newRow("ESC in 姓名")
        << "Kelvo.mdb"
        << "INSERT INTO Kelvo (\"車牌號碼\", \"姓名\") VALUES ('NEW-2', 'a' || char(27) || '[2J')" << forbidden
        << QStringList{"Kelvo", "2", "NEW-2", "姓名", "U+001B"};
    QTest::newRow("NUL in 姓名") << "Kelvo.mdb"
                                 << "UPDATE Kelvo SET \"姓名\" = 'a' || char(0) || 'b'" << forbidden
                                 << QStringList{"Kelvo", "1", "OLD-1", "姓名", "U+0000"};
    QTest::newRow("C1 in 住址") << "Kelvo.mdb"
                                << "UPDATE Kelvo SET \"住址\" = 'x' || char(155)" << forbidden
                                << QStringList{"Kelvo", "1", "OLD-1", "住址", "U+009B"};
    // The plate is named with the selector it contains, so the named value can differ from every
    // plate in the register.
    QTest::newRow("a selector after the plate")
        << "Kelvo.mdb"
        << "INSERT INTO Kelvo (\"車牌號碼\") VALUES ('OLD-1' || char(65039))" << forbidden
        << QStringList{"Kelvo", "2", QStringLiteral("OLD-1\uFE0F"), "車牌號碼", "U+FE0F"};
    // Accounts are named by IDname: here the changed IDname itself, and in the next row the
    // untouched x.
    QTest::newRow("a joiner in an account")
        << "Password.mdb"
        << "UPDATE Userinfo SET IDname = 'x' || char(847)" << forbidden
        << QStringList{"Userinfo", "1", QStringLiteral("x\u034F"), "IDname", "U+034F"};
    QTest::newRow("a filler in a role") << "Password.mdb"
                                        << "UPDATE Userinfo SET Name = Name || char(12644)" << forbidden
                                        << QStringList{"Userinfo", "1", "x", "Name", "U+3164"};
    // LargePhoto names the record's Id and plate, the photo's size and the largest size allowed.
    QTest::newRow("a photo one byte too large")
        << "Kelvo.mdb"
        << "UPDATE KelvoPhoto SET \"相片\" = zeroblob(" + more + ")" << int(Backup::Failure::LargePhoto)
        << QStringList{"1", "OLD-1", more, most};
    // A photo stored as text is still measured and refused in the same way.
    QTest::newRow("a photo as text, too large")
        << "Kelvo.mdb"
        << "UPDATE KelvoPhoto SET \"相片\" = CAST(zeroblob(" + more + ") AS TEXT)" << int(Backup::Failure::LargePhoto)
        << QStringList{"1", "OLD-1", more, most};
    // -1 means the restore must succeed: a photo exactly at the limit is accepted.
    QTest::newRow("a photo of the largest size")
        << "Kelvo.mdb"
        << "UPDATE KelvoPhoto SET \"相片\" = zeroblob(" + most + ")" << -1 << QStringList{};
    // Permits are named by their permit number, 停車證號.
    QTest::newRow("ESC in a permit's reason")
        << "Kelvo.mdb"
        << "INSERT INTO KelvoPermits (\"停車證號\", \"狀態\", \"註銷原因\") VALUES ('P9', '註銷', 'x' || char(27))"
        << forbidden << QStringList{"KelvoPermits", "1", "P9", "註銷原因", "U+001B"};
    // With a tab and a line feed in one value, the tab comes first and is the one named.
    QTest::newRow("a tab and a line feed") << "Kelvo.mdb"
                                           << "UPDATE Kelvo SET \"住址\" = 'a' || char(9) || 'b' || char(10)"
                                           << forbidden << QStringList{"Kelvo", "1", "OLD-1", "住址", "U+0009"};
}

void TestBackup::restoreRefusesWhatTheImportRefuses()
{
    QFETCH(QString, name);
    QFETCH(QString, sql);
    QFETCH(int, kind);
    QFETCH(QStringList, named);
    const QString folder = Backup::Make(parent_.path());
    const QString copy = QDir(folder).filePath(name);
    execOn(copy, sql);
    const QByteArray accounts = contents(DataFolder::AccountDatabase());
    const QByteArray records = contents(DataFolder::RecordDatabase());
    try {
        // When the row expects success, Restore returns here. The photo in the copy changed, so
        // the rebuilt record file differs from the bytes read before.
        Backup::Restore(folder);
        QCOMPARE(kind, -1);
        QVERIFY(contents(DataFolder::RecordDatabase()) != records);
        return;
    } catch (const Backup::Error& e) {
        QCOMPARE(int(e.What()), kind);
        QCOMPARE(e.Value(0), copy);
        QCOMPARE(e.Values().mid(1), named);
    }
    // Refused: both live files and the folder's listing are as they were.
    QCOMPARE(contents(DataFolder::AccountDatabase()), accounts);
    QCOMPARE(contents(DataFolder::RecordDatabase()), records);
    QCOMPARE(QDir(DataFolder::Path()).entryList(QDir::Files), (QStringList{"Kelvo.mdb", "Password.mdb"}));
}

// What the checks let through (a constraint, a collation) still does not come back: the restored files are made
// by Kelvo's statements and hold the copy's rows, in their order.
void TestBackup::restoreRebuildsWithKelvosSchema()
{
    // The live schemas from before any backup, which a restore must rebuild whatever the copy
    // holds.
    const QStringList accountSchema = schemaOf(DataFolder::AccountDatabase());
    // Adds the settings table and a row, so that the restore must also carry a table beyond the
    // register's own.
    TestData::ExecOnRecords({Schema::SettingsStatement(), "INSERT INTO Settings VALUES ('school', '示範高工')"});
    const QStringList recordSchema = schemaOf(DataFolder::RecordDatabase()); // with the settings' table
    // A hash made by the program's own hashing, so the account added below passes the hash check.
    const QString hash = Schema::HashPassword(QStringLiteral("pw2"), false);
    const QString folder = Backup::Make(parent_.path());
    // Rebuilds Userinfo in the copy with a case-insensitive collation and a CHECK constraint,
    // keeps its rows and adds an account. None of this is refused, yet none of the changed schema
    // may come back.
    execOn(QDir(folder).filePath("Password.mdb"),
           "ALTER TABLE Userinfo RENAME TO Old\nCREATE TABLE Userinfo (Name TEXT COLLATE NOCASE, IDname TEXT, "
           "Password TEXT CHECK (length(Password) < 200 AND Password <> 'changed'))\nINSERT INTO Userinfo SELECT * "
           "FROM Old\nDROP TABLE Old\nINSERT INTO Userinfo VALUES ('瀏覽者', 'gate', '" +
               hash + "')");
    // The rows of the altered copy in rowid order; the restore must give back the same rows in the
    // same order.
    const QList<QVariantList> rowsBefore =
        TestData::Rows(QDir(folder).filePath("Password.mdb"), "SELECT * FROM Userinfo ORDER BY rowid");
    // The live register now holds NEW-1, so the OLD-1 checked below can only have come from the
    // backup.
    TestData::MakeRecordDatabase({{"NEW-1"}});

    Backup::Restore(folder);
    // The restored files have the schemas from before the copy was changed, not the copy's own.
    QCOMPARE(schemaOf(DataFolder::AccountDatabase()), accountSchema);
    QCOMPARE(schemaOf(DataFolder::RecordDatabase()), recordSchema);
    QCOMPARE(TestData::Rows(DataFolder::AccountDatabase(), "SELECT * FROM Userinfo ORDER BY rowid"), rowsBefore);
    QCOMPARE(TestData::Rows(DataFolder::RecordDatabase(), "SELECT Id, \"車牌號碼\" FROM Kelvo"),
             (QList<QVariantList>{{1, "OLD-1"}}));
    QCOMPARE(TestData::Rows(DataFolder::RecordDatabase(), "SELECT Id, \"相片\" FROM KelvoPhoto"),
             (QList<QVariantList>{{1, TestData::SampleBitmap()}}));
    QCOMPARE(TestData::Rows(DataFolder::RecordDatabase(), "SELECT * FROM Settings"),
             (QList<QVariantList>{{"school", "示範高工"}}));
    // Rebuilt files get the same 0600 mode as the files in a backup.
    QCOMPARE(mode(DataFolder::AccountDatabase()), 0600);
    QCOMPARE(mode(DataFolder::RecordDatabase()), 0600);
}

// A permit's life comes back as it was; the plates' keys are made from the plates, whatever the copy says.
void TestBackup::restoreKeepsPermitsAndMakesKeysAgain()
{
    // One record whose plate carries permit P1-R1, with P1 revoked and P1-R1 valid. The key row
    // holds a key that is not made from the plate.
    TestData::ExecOnRecords(
        {"UPDATE Kelvo SET \"停車證號\" = 'P1-R1'",
         "INSERT INTO KelvoPermits VALUES ('P1', 1, '2026-07-31', '註銷', '2026-03-01', '遺失補發')",
         "INSERT INTO KelvoPermits VALUES ('P1-R1', 1, '2027-07-31', '有效', NULL, NULL)",
         "INSERT INTO KelvoKey VALUES (1, 'OLD-1', 'SOMEONEELSE')"});
    const QString select = QStringLiteral("SELECT * FROM KelvoPermits ORDER BY \"停車證號\"");
    const QList<QVariantList> permits = TestData::Rows(DataFolder::RecordDatabase(), select);
    QCOMPARE(permits.size(), 2);
    const QString folder = Backup::Make(parent_.path());
    TestData::MakeRecordDatabase({{"NEW-1"}});
    Backup::Restore(folder);
    // The permit rows come back exactly as they were backed up.
    QCOMPARE(TestData::Rows(DataFolder::RecordDatabase(), select), permits);
    // The key is made again from the plate, OLD-1 giving OLD1, in place of the copy's key.
    QCOMPARE(TestData::Rows(DataFolder::RecordDatabase(), "SELECT * FROM KelvoKey"),
             (QList<QVariantList>{{1, "OLD-1", "OLD1"}}));
}

// A backup made before the permits' tables: restored, with the tables empty (every permit valid with no date)
// and the keys made.
void TestBackup::backupWithoutPermitTablesRestores()
{
    const QString folder = Backup::Make(parent_.path());
    const QString copy = QDir(folder).filePath("Kelvo.mdb");
    // With both permit tables dropped, MadeByKelvo still accepts the copy, so these tables are not
    // required.
    execOn(copy, "DROP TABLE KelvoKey\nDROP TABLE KelvoPermits");
    QVERIFY(Backup::MadeByKelvo(copy));
    TestData::MakeRecordDatabase({{"NEW-1"}});
    Backup::Restore(folder);
    QCOMPARE(TestData::StoredColumn(), QStringList{"OLD-1"});
    // KelvoPermits exists after the restore but holds no row.
    QCOMPARE(TestData::Rows(DataFolder::RecordDatabase(), "SELECT count(*) FROM KelvoPermits"),
             (QList<QVariantList>{{0}}));
    // The key table is rebuilt even though the copy had none.
    QCOMPARE(TestData::Rows(DataFolder::RecordDatabase(), "SELECT * FROM KelvoKey"),
             (QList<QVariantList>{{1, "OLD-1", "OLD1"}}));
}

// The restore window counts a backup's rows as soon as a folder is named: a view that never ends is not counted.
void TestBackup::contentsCountOnlyWhatKelvoMade()
{
    const QString folder = Backup::Make(parent_.path());
    // records and accounts count the rows of each database in the backup folder, one of each from
    // init.
    QCOMPARE(BackupContents::Read(folder).records, 1);
    QCOMPARE(BackupContents::Read(folder).accounts, 1);
    // The photo table is dropped and the record table is replaced by a view whose recursive CTE
    // never stops, so counting it would never end.
    execOn(QDir(folder).filePath("Kelvo.mdb"),
           "DROP TABLE KelvoPhoto\nALTER TABLE Kelvo RENAME TO Rows0\nCREATE VIEW Kelvo AS WITH RECURSIVE n(i) AS "
           "(SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i AS Id FROM n");
    const BackupContents::Contents contents = BackupContents::Read(folder);
    // -1 marks the records as not counted, while the untouched account database is still counted.
    QCOMPARE(contents.records, -1);
    QCOMPARE(contents.accounts, 1);
}

void TestBackup::stoppedBackupLeavesNoFolder()
{
    // The callback returns true only for the first report, where done is 0. The backup therefore
    // stops at its next report and throws Operation::Stopped.
    QVERIFY_THROWS_EXCEPTION(Operation::Stopped,
                             Backup::Make(parent_.path(), [](qint64 done, qint64) { return done == 0; }));
    // Nothing is left in parent_, hidden entries included.
    QCOMPARE(QDir(parent_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// The register's trail has the backup, with where it went and what it holds; a backup that failed, none.
void TestBackup::backupIsAnEntry()
{
    // Lists the 備份 entries of the live register's trail through a new connection on each call, so
    // each call sees what was written up to then.
    const auto backups = [] {
        Connection records(QStringLiteral("TestBackupTrail"));
        Store::UseRegister(records);
        records.Open();
        Audit::Filter filter;
        filter.kind = QStringLiteral("備份");
        return Audit::List(records, filter);
    };
    QVERIFY_THROWS_EXCEPTION(Operation::Stopped,
                             Backup::Make(parent_.path(), [](qint64 done, qint64) { return done == 0; }));
    // The parent folder does not exist, so Make throws Backup::Error.
    QVERIFY_THROWS_EXCEPTION(Backup::Error, Backup::Make(QDir(parent_.path()).filePath(QStringLiteral("gone"))));
    // Neither the stopped backup nor the failed one wrote an entry.
    QCOMPARE(backups().size(), size_t(0));

    // Two records now, so the entry's records count should read 2.
    TestData::MakeRecordDatabase({{"ONE-1"}, {"ONE-2"}});
    const QString folder = Backup::Make(parent_.path());
    const std::vector<Audit::Entry> entries = backups();
    QCOMPARE(entries.size(), size_t(1));
    // The entry's detail is a JSON object: to is the folder that was made, and records is the
    // number of records backed up.
    const QJsonObject detail = QJsonDocument::fromJson(entries.front().detail.toUtf8()).object();
    QCOMPARE(detail.value(QStringLiteral("to")).toString(), folder);
    QCOMPARE(detail.value(QStringLiteral("records")).toInteger(), 2);
    Connection copy(QStringLiteral("TestBackupCopy"));
    copy.SetDatabaseFile(QDir(folder).filePath(QStringLiteral("Kelvo.mdb")));
    copy.Open();
    // Audit::Verify finds nothing wrong with the trail inside the copied record database.
    QVERIFY(!Audit::Verify(copy));
}

// Restoring one backup twice in a second: the register the first replaced stays in its own kept file.
void TestBackup::everyRestoreKeepsItsOwnCopy()
{
    const QString folder = Backup::Make(parent_.path());
    TestData::MakeRecordDatabase({{"NEW-1"}});
    const QByteArray first = contents(DataFolder::RecordDatabase());
    // RestoreKeeping returns the paths of the files it set aside; keptFirst[1] being the record
    // database's copy shows that the account database's comes first.
    const QStringList keptFirst = Backup::RestoreKeeping(folder);
    const QByteArray second = contents(DataFolder::RecordDatabase());
    const QStringList keptSecond = Backup::RestoreKeeping(folder);

    // A kept name is the database's file name, .before-restore-, eight digits, a dash and six
    // digits. A further -number is allowed, which keeps two restores in the same second apart.
    const QRegularExpression name(
        QStringLiteral("/(Password|Kelvo)\\.mdb\\.before-restore-[0-9]{8}-[0-9]{6}(-[0-9]+)?$"));
    QCOMPARE(keptFirst.size(), 2);
    QCOMPARE(keptSecond.size(), 2);
    for (const QString& path : keptFirst + keptSecond)
        QVERIFY2(name.match(path).hasMatch(), qPrintable(path));
    QVERIFY(keptFirst[1].startsWith(DataFolder::RecordDatabase()));
    // The first restore kept the register that held NEW-1; the second kept the register that the
    // first restore had written.
    QCOMPARE(contents(keptFirst[1]), first);
    QCOMPARE(contents(keptSecond[1]), second);
    QVERIFY(first != second);
    // Four kept files in all: neither restore overwrote the other's.
    QCOMPARE(QDir(DataFolder::Path()).entryList({QStringLiteral("*.before-restore*")}, QDir::Files).size(), 4);
}

// Runs every slot without a GUI application; the .moc include supplies the Q_OBJECT code for a
// class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestBackup)
#include "TestBackup.moc"
