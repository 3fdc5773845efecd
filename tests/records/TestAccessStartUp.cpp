// Start-up over the earlier program's Access files copied into the data folder: a box that says what they are
// and names kelvo-admin migrate, in place of SQLite's "file is not a database", and the files left as they were.
#include "ScriptedDialogs.h"
#include "TestData.h"

#include "about/Unit3.h"
#include "records/Unit2.h"
#include "schema/DataFolder.h"
#include "signin/Unit1.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void copyFixture(const char* name, const QString& target)
{
    QFile::remove(target);
    QVERIFY(QFile::copy(QDir(QStringLiteral(KELVO_ACCESS_FIXTURES)).filePath(QLatin1String(name)), target));
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString accessBox(const QString& path)
{
    return QStringLiteral("error: '%1' is an Access file of the earlier program, which Kelvo cannot open: bring it "
                          "over with kelvo-admin migrate.")
        .arg(path);
}

} // namespace

class TestAccessStartUp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void boxesName_data()
    {
        QTest::addColumn<bool>("accounts");
        QTest::addColumn<bool>("records");
        QTest::newRow("Kelvo.mdb") << false << true;
        QTest::newRow("Password.mdb") << true << false;
        QTest::newRow("both") << true << true;
    }
    // The windows created in start-up's order, as for any file that cannot be opened: the login window's box
    // first, then the record window's two.
    void boxesName()
    {
        QFETCH(bool, accounts);
        QFETCH(bool, records);
        if (TestData::OnServer())
            QSKIP("the files only");
        TestData::FreshDataFolder();
        if (accounts)
            copyFixture("Password.mdb", DataFolder::AccountDatabase());
        else
            TestData::MakeAccountDatabase({{"管理者", "boss", "pw1"}});
        if (records)
            copyFixture("Kelvo.mdb", DataFolder::RecordDatabase());
        else
            TestData::MakeRecordDatabase({{"A"}});
        const QByteArray accountBytes = readAll(DataFolder::AccountDatabase());
        const QByteArray recordBytes = readAll(DataFolder::RecordDatabase());

        QStringList expected;
        if (accounts)
            expected << accessBox(DataFolder::AccountDatabase());
        if (records)
            expected << accessBox(DataFolder::RecordDatabase()) << accessBox(DataFolder::RecordDatabase());
        {
            ScriptedDialogs dialogs;
            TForm1 form1(dialogs);
            TForm2 form2(dialogs);
            TAboutBox aboutBox(dialogs);
            QCOMPARE(dialogs.Take(), expected);
        }
        QCOMPARE(readAll(DataFolder::AccountDatabase()), accountBytes);
        QCOMPARE(readAll(DataFolder::RecordDatabase()), recordBytes);
    }
};

QTEST_MAIN(TestAccessStartUp)
#include "TestAccessStartUp.moc"
