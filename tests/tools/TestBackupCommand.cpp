/*
 * Tests kelvo-admin's backup and restore on the SQLite files in the data folder; on a server init
 * skips every test. Each test builds a fresh folder with one account and a small register, backs
 * it up into a temporary folder and reads the created folder's path from standard output, then
 * restores it, spoils it or locks the data folder. kept lists the .before-restore files actually
 * on disk and named parses the paths the success message lists, so tests can check that the two
 * agree. Refusals are checked by comparing both files' bytes before and after the command.
 */
#include "CommandTest.h"

#include "dataset/Connection.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace CommandTest;

namespace {

// The files a restore kept in the data folder, by name.
QStringList kept()
{
    // QDir::Hidden makes files whose names begin with a dot count as well.
    return QDir(DataFolder::Path()).entryList({QStringLiteral("*.before-restore*")}, QDir::Files | QDir::Hidden);
}

// The kept files a restore's message names.
QStringList named(const QString& out)
{
    // Expects output ending with "the replaced files are kept as A and B.\n" and splits on ", "
    // and " and ", so that message gives {A, B}; in these tests the accounts' copy comes first and
    // the register's second. No match gives an empty list.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("the replaced files are kept as (.*)\\.\n$")).match(out);
    return match.captured(1).split(QRegularExpression(QStringLiteral(", | and ")), Qt::SkipEmptyParts);
}

} // namespace

class TestBackupCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Skipping in init skips each test function, since init runs before every one.
        SKIP_ON_SERVER(); // backup and restore copy the files
        // Each test begins with no data folder at all.
        removeDataFolder();
    }
    // Leaves nothing in the test's home once all tests have run.
    void cleanupTestCase() { removeDataFolder(); }

    void backupWhileAnotherWrites();
    void restoreRefusedWhileLocked();
    void restoreMovesEveryJournalAside();
    void restoringTwiceKeepsBothCopies();
    void restoreMakesAMissingFolderUnderAnyUmask();
    void refusals_data();
    void refusals();
    void backupNeedsAnExistingFolder_data();
    void backupNeedsAnExistingFolder();
};

void TestBackupCommand::backupWhileAnotherWrites()
{
    TestData::FreshDataFolder();
    TestData::MakeAccountDatabase({{QStringLiteral("管理者"), QStringLiteral("x"), QStringLiteral("pw")}});
    // B-1 carries the sample bitmap in slot 10, after nine empty values; B-2 has no photo.
    TestData::MakeRecordDatabase({{"B-1", {}, {}, {}, {}, {}, {}, {}, {}, {}, TestData::SampleBitmap()}, {"B-2"}});
    // Taken before the writer starts, so it holds only committed data.
    const QStringList committed = registerDump();
    QTemporaryDir target;
    {
        // Another program in the middle of a write transaction that it has not committed.
        Connection writer(QStringLiteral("writer"));
        writer.SetDatabaseFile(DataFolder::RecordDatabase());
        writer.Open();
        writer.Transaction();
        writer.Exec(QStringLiteral("INSERT INTO Kelvo (\"車牌號碼\") VALUES ('UNCOMMITTED')"));
        writer.Exec(QStringLiteral("UPDATE Kelvo SET \"姓名\" = 'changed'"));
        const Run run = admin({"backup", target.path()});
        // Rolled back only after the backup, so the uncommitted insert and update were pending the
        // whole time the copy was made.
        writer.Rollback();
        QCOMPARE(run.code, 0);
        const QString folder = run.out.trimmed();
        QVERIFY2(QRegularExpression(QStringLiteral("/kelvo-[0-9]{8}-[0-9]{6}$")).match(folder).hasMatch(),
                 qPrintable(folder));
        // The new folder sits directly inside the target given, not deeper.
        QCOMPARE(QFileInfo(folder).absolutePath(), QFileInfo(target.path()).absoluteFilePath());
        QCOMPARE(mode(folder), 0700);
        QCOMPARE(mode(QDir(folder).filePath(QStringLiteral("Kelvo.mdb"))), 0600);
        QCOMPARE(mode(QDir(folder).filePath(QStringLiteral("Password.mdb"))), 0600);

        // The copy is the register as last committed: restore it and compare.
        QCOMPARE(admin({"restore", folder}).code, 0);
    }
    // Equal only if neither the UNCOMMITTED row nor the 'changed' names reached the copy.
    QCOMPARE(registerDump(), committed);
    QCOMPARE(accounts().size(), 1);
    // One kept file for each of the two replaced databases.
    QCOMPARE(kept().size(), 2);
}

void TestBackupCommand::restoreRefusedWhileLocked()
{
    TestData::FreshDataFolder();
    TestData::MakeAccountDatabase({{QStringLiteral("管理者"), QStringLiteral("x"), QStringLiteral("pw")}});
    TestData::MakeRecordDatabase({{"OLD-1"}});
    QTemporaryDir target;
    const Run backup = admin({"backup", target.path()});
    QCOMPARE(backup.code, 0);
    const QString folder = backup.out.trimmed();
    // The register is replaced after the backup, so a restore has different bytes to replace.
    TestData::MakeRecordDatabase({{"NEW-1"}, {"NEW-2"}});
    const QByteArray current = contents(DataFolder::RecordDatabase());

    // As a running Kelvo holds it.
    const int fd = ::open(QFile::encodeName(DataFolder::Path()).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    // A shared flock on the data folder itself is enough for the restore to refuse.
    QCOMPARE(::flock(fd, LOCK_SH), 0);
    const Run refused = admin({"restore", folder});
    ::close(fd);
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains(QLatin1String("Kelvo is running")), qPrintable(refused.err));
    QVERIFY(contents(DataFolder::RecordDatabase()) == current);
    QCOMPARE(kept(), QStringList());

    // Once Kelvo has ended, the same restore goes through and keeps what it replaced.
    const Run restored = admin({"restore", folder});
    QCOMPARE(restored.code, 0);
    QCOMPARE(TestData::StoredColumn(), QStringList{"OLD-1"});
    // value(1) yields an empty path when the message lists fewer than two files, so the check then
    // fails instead of indexing past the end.
    QVERIFY(contents(named(restored.out).value(1)) == current);

    // A backup that fails its check is refused before anything is touched.
    const QByteArray restoredBytes = contents(DataFolder::RecordDatabase());
    writeFile(QDir(folder).filePath(QStringLiteral("Password.mdb")), "no database");
    const Run broken = admin({"restore", folder});
    QCOMPARE(broken.code, 1);
    QVERIFY2(broken.err.contains(QLatin1String("Password.mdb")), qPrintable(broken.err));
    QVERIFY(contents(DataFolder::RecordDatabase()) == restoredBytes);
}

// SQLite plays back whatever journal lies beside a file: none may end up beside the restored register.
void TestBackupCommand::restoreMovesEveryJournalAside()
{
    TestData::FreshDataFolder();
    TestData::MakeAccountDatabase({{QStringLiteral("管理者"), QStringLiteral("x"), QStringLiteral("pw")}});
    TestData::MakeRecordDatabase({{"OLD-1"}});
    QTemporaryDir target;
    const Run backup = admin({"backup", target.path()});
    QCOMPARE(backup.code, 0);
    const QString register_ = DataFolder::RecordDatabase();
    // A journal of an earlier restore's kept copy, and a crash's journal whose register was then deleted.
    writeFile(register_ + QStringLiteral(".before-restore-journal"), "stale");
    QVERIFY(QFile::remove(register_));
    // A journal with no register beside it; if it stayed, SQLite would play it back onto the
    // restored register.
    writeFile(register_ + QStringLiteral("-journal"), "crash");

    const Run restored = admin({"restore", backup.out.trimmed()});
    QCOMPARE(restored.code, 0);
    QVERIFY(!QFileInfo::exists(register_ + QStringLiteral("-journal")));
    const QStringList kept = named(restored.out);
    QCOMPARE(kept.size(), 2); // the accounts, and the journal without its register
    // The journal is kept under the register's kept-copy name with "-journal" at the end.
    QVERIFY2(kept[1].startsWith(register_ + QStringLiteral(".before-restore-")) && kept[1].endsWith("-journal"),
             qPrintable(kept[1]));
    QCOMPARE(contents(kept[1]), QByteArray("crash"));
    QCOMPARE(contents(register_ + QStringLiteral(".before-restore-journal")), QByteArray("stale"));
    QCOMPARE(TestData::StoredColumn(), QStringList{"OLD-1"});
}

// backup B, a record added, restore B, restore B again: the added record is still in a kept file, and the
// messages say which.
void TestBackupCommand::restoringTwiceKeepsBothCopies()
{
    TestData::FreshDataFolder();
    TestData::MakeAccountDatabase({{QStringLiteral("管理者"), QStringLiteral("x"), QStringLiteral("pw")}});
    TestData::MakeRecordDatabase({{"OLD-1"}});
    QTemporaryDir target;
    const Run backup = admin({"backup", target.path()});
    QCOMPARE(backup.code, 0);
    const QString folder = backup.out.trimmed();
    {
        Connection writer(QStringLiteral("writer"));
        writer.SetDatabaseFile(DataFolder::RecordDatabase());
        writer.Open();
        // No transaction: the insert commits at once, and the closing brace ends the connection
        // before the restores.
        writer.Exec(QStringLiteral("INSERT INTO Kelvo (\"車牌號碼\") VALUES ('ADDED-1')"));
    }

    const Run first = admin({"restore", folder});
    QCOMPARE(first.code, 0);
    const Run second = admin({"restore", folder});
    QCOMPARE(second.code, 0);
    const QStringList keptFirst = named(first.out), keptSecond = named(second.out);
    QCOMPARE(keptFirst.size(), 2);
    QCOMPARE(keptSecond.size(), 2);
    // Two kept files per restore, none of the second overwriting one of the first.
    QCOMPARE(kept().size(), 4);
    for (const QString& path : keptFirst + keptSecond)
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
    QVERIFY2(keptFirst[1] != keptSecond[1], qPrintable(second.out));
    // The first restore kept the register holding the added record.
    QCOMPARE(rows(keptFirst[1], QStringLiteral("SELECT \"車牌號碼\" FROM Kelvo ORDER BY 1")),
             (QList<QVariantList>{{"ADDED-1"}, {"OLD-1"}}));
    // The second kept the register the first restore had put back, with OLD-1 only.
    QCOMPARE(rows(keptSecond[1], QStringLiteral("SELECT \"車牌號碼\" FROM Kelvo")), (QList<QVariantList>{{"OLD-1"}}));
}

// A restore onto a desk whose data folder, and desktop, are gone: made with their modes, not the umask's.
void TestBackupCommand::restoreMakesAMissingFolderUnderAnyUmask()
{
    TestData::FreshDataFolder();
    TestData::MakeAccountDatabase({{QStringLiteral("管理者"), QStringLiteral("x"), QStringLiteral("pw")}});
    TestData::MakeRecordDatabase({{"OLD-1"}});
    QTemporaryDir target;
    const Run backup = admin({"backup", target.path()});
    QCOMPARE(backup.code, 0);
    // The data folder's parent, removed with everything in it.
    const QString desktop = QFileInfo(DataFolder::Path()).absolutePath();
    QVERIFY(QDir(desktop).removeRecursively());
    // With a zero umask a folder or file made without an explicit mode would get one wider than
    // expected, so the checks below show the restore sets its modes itself; the umask is put back
    // right after the run.
    const mode_t before = ::umask(0);
    const Run restored = admin({"restore", backup.out.trimmed()});
    ::umask(before);
    QCOMPARE(restored.code, 0);
    QCOMPARE(mode(desktop), 0755);
    QCOMPARE(mode(DataFolder::Path()), 0700);
    QCOMPARE(mode(DataFolder::AccountDatabase()), 0600);
    QCOMPARE(mode(DataFolder::RecordDatabase()), 0600);
    QCOMPARE(TestData::StoredColumn(), QStringList{"OLD-1"});
}

void TestBackupCommand::refusals_data()
{
    // Rows with more than two arguments spoil a fresh backup: the third argument names one of its
    // files and the rest are statements run on it. In every message %1 becomes the folder the
    // command is given.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("backup, nothing there") << QStringList{"backup", "%1"}
                                           << QStringLiteral("kelvo-admin: No Password.mdb at %1; nothing to back up\n")
                                                  .arg(DataFolder::AccountDatabase());
    // Nothing was backed up: the temporary folder is empty.
    QTest::newRow("restore, no copy") << QStringList{"restore", "%1"} << "kelvo-admin: No Password.mdb in %1\n";
    QTest::newRow("restore, no table") << QStringList{"restore", "%1", "Kelvo.mdb", "DROP TABLE KelvoPhoto"}
                                       << "kelvo-admin: %1/Kelvo.mdb: no table KelvoPhoto\n";
    QTest::newRow("restore, column short")
        << QStringList{"restore", "%1", "Password.mdb", "ALTER TABLE Userinfo DROP COLUMN Password"}
        << "kelvo-admin: %1/Password.mdb: table Userinfo lacks the column Password\n";
    QTest::newRow("restore, a trigger")
        << QStringList{"restore", "%1", "Password.mdb",
                       "CREATE TRIGGER keep AFTER UPDATE ON Userinfo BEGIN SELECT 1; END"}
        << "kelvo-admin: %1/Password.mdb holds a trigger keep, which Kelvo never makes; nothing restored: restore "
           "only what 'kelvo-admin backup' made\n";
    QTest::newRow("restore, a column of another type")
        << (QStringList{"restore", "%1", "Kelvo.mdb"} + TestData::DropTrailTriggers()
            << "ALTER TABLE Kelvo DROP COLUMN \"住址\""
            << "ALTER TABLE Kelvo ADD COLUMN \"住址\" INTEGER")
        << "kelvo-admin: %1/Kelvo.mdb: the column 住址 of table Kelvo is of type INTEGER, not TEXT; nothing restored\n";
    QTest::newRow("restore, ESC in a name")
        << QStringList{"restore", "%1", "Kelvo.mdb", "UPDATE Kelvo SET \"姓名\" = char(27) || ']0;x' || char(7)"}
        << "kelvo-admin: %1/Kelvo.mdb: row 1 of table Kelvo ('OLD-1') holds U+001B in 姓名, a control character or "
           "one that shows as nothing; nothing restored\n";
    QTest::newRow("restore, a photo of 17 MB")
        << QStringList{"restore", "%1", "Kelvo.mdb", "INSERT INTO KelvoPhoto SELECT Id, zeroblob(17825792) FROM Kelvo"}
        << "kelvo-admin: %1/Kelvo.mdb: the photo of record 1 ('OLD-1') has 17825792 bytes, more than the 16777216 a "
           "photo may have; nothing restored\n";
    QTest::newRow("restore, a costly hash")
        << QStringList{"restore", "%1", "Password.mdb",
                       "UPDATE Userinfo SET Password = '$argon2id$v=19$m=4194304,t=3,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
                       "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g'"}
        << "kelvo-admin: %1/Password.mdb: the password hash of 管理者 x costs more than Kelvo's (every sign-in would "
           "take that long); nothing restored\n";
}

void TestBackupCommand::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // A spoilt backup: the copy is made, its named file is changed, and the command is reduced to
    // the verb and the backup's folder.
    if (args.size() > 2) {
        // A backup with a part spoilt: the copy made, then its statements run on one of its files.
        TestData::FreshDataFolder();
        TestData::MakeAccountDatabase({{QStringLiteral("管理者"), QStringLiteral("x"), QStringLiteral("pw")}});
        TestData::MakeRecordDatabase({{"OLD-1"}});
        const Run backup = admin({"backup", dir.path()});
        QCOMPARE(backup.code, 0);
        const QDir folder(backup.out.trimmed());
        const QStringList statements = args.mid(3);
        Connection copy(QStringLiteral("copy"));
        copy.SetDatabaseFile(folder.filePath(args[2]));
        copy.Open();
        for (const QString& statement : statements)
            copy.Exec(statement);
        // Closed before the command runs, so no connection of the test is still open on the copy.
        copy.Close();
        args = QStringList{args[0], folder.path()};
        message = message.arg(folder.path());
    } else {
        // Otherwise %1 in every argument and in the message becomes the empty temporary folder.
        args.replaceInStrings(QStringLiteral("%1"), dir.path());
        message = message.arg(dir.path());
    }
    // Without a data folder both snapshots are empty, and they stay equal only if the command
    // makes no file.
    const QByteArray accounts = contents(DataFolder::AccountDatabase()),
                     records = contents(DataFolder::RecordDatabase());
    const Run run = admin(args);
    QCOMPARE(run.code, 1);
    QCOMPARE(run.err, message);
    QCOMPARE(run.out, QString());
    // A refusal leaves both databases byte for byte as they were.
    QVERIFY(contents(DataFolder::AccountDatabase()) == accounts);
    QVERIFY(contents(DataFolder::RecordDatabase()) == records);
}

void TestBackupCommand::backupNeedsAnExistingFolder_data()
{
    QTest::addColumn<QString>("destination"); // in a temporary folder
    QTest::addColumn<QString>("message");
    // media/usb does not exist, and neither does its parent media.
    QTest::newRow("not mounted") << "media/usb"
                                 << "kelvo-admin: %1: no such folder (is the drive mounted?); nothing backed up\n";
    // A regular file, written by the test itself.
    QTest::newRow("a file") << "file"
                            << "kelvo-admin: %1: not a folder; nothing backed up\n";
}

// A stick that is not mounted: the backup must not land on the local disk.
void TestBackupCommand::backupNeedsAnExistingFolder()
{
    QFETCH(QString, destination);
    QFETCH(QString, message);
    TestData::FreshDataFolder();
    TestData::MakeAccountDatabase({{QStringLiteral("管理者"), QStringLiteral("x"), QStringLiteral("pw")}});
    TestData::MakeRecordDatabase({{"OLD-1"}});
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("file")), "not a folder");
    const QString path = dir.filePath(destination);
    // The temporary folder's listing is taken first, so the test can show that the backup created
    // nothing there, not even media.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const Run run = admin({"backup", path});
    QCOMPARE(run.code, 1);
    QCOMPARE(run.err, message.arg(path));
    QCOMPARE(run.out, QString());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    // The file keeps its content, and the missing path is still not there, so reading it gives
    // nothing.
    QCOMPARE(contents(path), destination == QLatin1String("file") ? QByteArray("not a folder") : QByteArray());
}

// The test runs in a QCoreApplication without a GUI; RunAdmin swaps that application's name and
// version during each command.
QTEST_GUILESS_MAIN(TestBackupCommand)
#include "TestBackupCommand.moc"
