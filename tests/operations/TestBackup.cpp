#include "TestData.h"

#include "dataset/Connection.h"
#include "operations/Backup.h"
#include "schema/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

namespace {

int mode(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void execOn(const QString& path, const QString& sql)
{
    Connection connection(QStringLiteral("TestOperationBackup"));
    connection.SetDatabaseFile(path);
    connection.Open();
    connection.Exec(sql);
}

} // namespace

class TestBackup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void backupThenRestorePutsItBack();
    void restoreRefusesABrokenCopy_data();
    void restoreRefusesABrokenCopy();
    void stoppedBackupLeavesNoFolder();
    void everyRestoreKeepsItsOwnCopy();

private:
    QTemporaryDir parent_;
};

void TestBackup::init()
{
    SKIP_ON_SERVER();
    TestData::FreshDataFolder();
    TestData::MakeAccountDatabase({{QStringLiteral("管理者"), QStringLiteral("x"), QStringLiteral("pw")}});
    TestData::MakeRecordDatabase({{"OLD-1", {}, {}, {}, {}, {}, {}, {}, {}, {}, TestData::SampleBitmap()}});
    QDir(parent_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(parent_.path()));
}

void TestBackup::backupThenRestorePutsItBack()
{
    qint64 last = -1, whole = -1;
    const QString folder = Backup::Make(parent_.path(), [&](qint64 done, qint64 total) {
        last = done;
        whole = total;
        return true;
    });
    QVERIFY(whole > 0);
    QCOMPARE(last, whole);
    QCOMPARE(mode(folder), 0700);
    QCOMPARE(Backup::Names(), (QStringList{"Password.mdb", "Kelvo.mdb"}));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"Kelvo.mdb", "Password.mdb"}));
    for (const QString& name : Backup::Names())
        QCOMPARE(mode(QDir(folder).filePath(name)), 0600);

    TestData::MakeRecordDatabase({{"NEW-1"}, {"NEW-2"}});
    const QByteArray replaced = contents(DataFolder::RecordDatabase());
    Backup::Restore(folder);
    QCOMPARE(TestData::StoredColumn(), QStringList{"OLD-1"});
    const QStringList kept = QDir(DataFolder::Path()).entryList({QStringLiteral("*.before-restore*")}, QDir::Files);
    QCOMPARE(kept.size(), 2);
    QCOMPARE(contents(QDir(DataFolder::Path()).filePath(kept.filter(QStringLiteral("Kelvo.mdb")).value(0))), replaced);
    QVERIFY(!QFileInfo::exists(DataFolder::RecordDatabase() + QStringLiteral(".restoring")));
}

void TestBackup::restoreRefusesABrokenCopy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sql"); // run on the copy; empty: the copy is no database
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("named"); // the values after the copy's path
    QTest::newRow("no photo table") << "Kelvo.mdb"
                                    << "DROP TABLE KelvoPhoto" << int(Backup::Failure::NoTable)
                                    << QStringList{"KelvoPhoto"};
    QTest::newRow("no account table") << "Password.mdb"
                                      << "DROP TABLE Userinfo" << int(Backup::Failure::NoTable)
                                      << QStringList{"Userinfo"};
    QTest::newRow("a column short") << "Password.mdb"
                                    << "ALTER TABLE Userinfo DROP COLUMN Password" << int(Backup::Failure::NoColumn)
                                    << QStringList{"Userinfo", "Password"};
    QTest::newRow("no database") << "Kelvo.mdb" << QString() << int(Backup::Failure::Engine) << QStringList();
}

void TestBackup::restoreRefusesABrokenCopy()
{
    QFETCH(QString, name);
    QFETCH(QString, sql);
    QFETCH(int, kind);
    QFETCH(QStringList, named);
    const QString folder = Backup::Make(parent_.path());
    const QString copy = QDir(folder).filePath(name);
    if (sql.isEmpty()) {
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(4096, 'x'));
    } else {
        execOn(copy, sql);
    }
    TestData::MakeRecordDatabase({{"NEW-1"}});
    const QByteArray current = contents(DataFolder::RecordDatabase());
    try {
        Backup::Restore(folder);
        QFAIL("restored a broken copy");
    } catch (const Backup::Error& e) {
        QCOMPARE(int(e.What()), kind);
        QCOMPARE(e.Value(0), copy);
        if (!named.isEmpty())
            QCOMPARE(e.Values().mid(1), named);
        else
            QVERIFY(!e.Value(1).isEmpty()); // the engine's text
    }
    QCOMPARE(contents(DataFolder::RecordDatabase()), current);
    QCOMPARE(QDir(DataFolder::Path()).entryList({QStringLiteral("*.before-restore*")}, QDir::Files), QStringList());
}

void TestBackup::stoppedBackupLeavesNoFolder()
{
    QVERIFY_THROWS_EXCEPTION(Operation::Stopped,
                             Backup::Make(parent_.path(), [](qint64 done, qint64) { return done == 0; }));
    QCOMPARE(QDir(parent_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// Restoring one backup twice in a second: the register the first replaced stays in its own kept file.
void TestBackup::everyRestoreKeepsItsOwnCopy()
{
    const QString folder = Backup::Make(parent_.path());
    TestData::MakeRecordDatabase({{"NEW-1"}});
    const QByteArray first = contents(DataFolder::RecordDatabase());
    const QStringList keptFirst = Backup::RestoreKeeping(folder);
    const QByteArray second = contents(DataFolder::RecordDatabase());
    const QStringList keptSecond = Backup::RestoreKeeping(folder);

    const QRegularExpression name(
        QStringLiteral("/(Password|Kelvo)\\.mdb\\.before-restore-[0-9]{8}-[0-9]{6}(-[0-9]+)?$"));
    QCOMPARE(keptFirst.size(), 2);
    QCOMPARE(keptSecond.size(), 2);
    for (const QString& path : keptFirst + keptSecond)
        QVERIFY2(name.match(path).hasMatch(), qPrintable(path));
    QVERIFY(keptFirst[1].startsWith(DataFolder::RecordDatabase()));
    QCOMPARE(contents(keptFirst[1]), first);
    QCOMPARE(contents(keptSecond[1]), second);
    QVERIFY(first != second);
    QCOMPARE(QDir(DataFolder::Path()).entryList({QStringLiteral("*.before-restore*")}, QDir::Files).size(), 4);
}

QTEST_GUILESS_MAIN(TestBackup)
#include "TestBackup.moc"
