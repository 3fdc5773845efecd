// The accounts operations on their own: init's all or nothing, and the account store's refusals.
#include "TestData.h"

#include "dataset/Connection.h"
#include "operations/Accounts.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "schema/Store.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using Pairs = std::vector<std::pair<QString, QString>>;

// Exercises the Accounts operations against real database files. Init runs in a temporary folder
// that each test builds itself, while Add, Remove, SetPassword and List run on an account store
// that the store helper prepares. Each data-driven slot pairs a _data method, which adds named
// rows, with a same-named method that reads them through QFETCH. The member connection is shared
// by store and cleanup, and refusals are checked by catching Accounts::Error and comparing its
// kind and values.
class TestAccounts : public QObject
{
    Q_OBJECT

    std::unique_ptr<Connection> accounts_;

    // The store in use (the files, or the test's server) with the given accounts, opened.
    Connection& store(const std::vector<TestData::Account>& list)
    {
        // Drops any earlier connection before the data folder is rebuilt under it.
        accounts_.reset();
        TestData::FreshDataFolder();
        TestData::MakeAccountDatabase(list);
        accounts_ = std::make_unique<Connection>(QStringLiteral("TestAccounts"));
        // Must come before Open, since the connection is opened only once it is pointed at the
        // accounts store.
        Store::UseAccounts(*accounts_);
        accounts_->Open();
        return *accounts_;
    }

private Q_SLOTS:
    // QtTest calls this after every test function, so a connection never outlives its test;
    // resetting an empty pointer is harmless for tests that never called store.
    void cleanup() { accounts_.reset(); }

    void initCreatesTheAdministrator()
    {
        QTemporaryDir home;
        // The fields are the folder, the accounts database and the register; the password
        // subfolder does not exist yet, so Init has to make it.
        const Accounts::Folder folder{home.filePath(QStringLiteral("password")),
                                      home.filePath(QStringLiteral("password/Password.mdb")),
                                      home.filePath(QStringLiteral("password/Kelvo.mdb"))};
        const QString hash = Schema::HashPassword(QStringLiteral("secret"), false);
        Accounts::Init(folder, QStringLiteral("clerk"), hash);
        QVERIFY(QFileInfo(folder.records).isFile());
        Connection connection(QStringLiteral("TestAccounts"));
        connection.SetDatabaseFile(folder.accounts);
        connection.Open();
        // Exactly one role and name pair: the administrator given to Init.
        QCOMPARE(Accounts::List(connection), (Pairs{{Schema::AdministratorRole, QStringLiteral("clerk")}}));
        QVERIFY(Accounts::Has(connection, Schema::AdministratorRole, QStringLiteral("clerk")));
    }

    // A failure part way leaves the parent as it was: what this init made is gone, what was there stays.
    void initIsAllOrNothing_data()
    {
        QTest::addColumn<bool>("folderExisted");
        QTest::newRow("new folder") << false;
        QTest::newRow("existing folder") << true;
    }
    void initIsAllOrNothing()
    {
        // False makes Init create the folder; true has it already present and empty.
        QFETCH(bool, folderExisted);
        QTemporaryDir home;
        const QString path = home.filePath(QStringLiteral("password"));
        if (folderExisted)
            QVERIFY(QDir().mkpath(path));
        // The register's file cannot be made: its folder is missing.
        const Accounts::Folder folder{path, path + QStringLiteral("/Password.mdb"),
                                      path + QStringLiteral("/missing/Kelvo.mdb")};
        // Only the register's path is bad, so Init must get past its earlier steps before failing
        // there.
        try {
            Accounts::Init(folder, QStringLiteral("clerk"), QStringLiteral("hash"));
            QFAIL("init succeeded");
        } catch (const Accounts::Error& e) {
            QCOMPARE(e.What(), Accounts::Kind::CannotCreate);
            // The error's first value is the path that could not be made, here the register file.
            QCOMPARE(e.Value(0), folder.records);
        }
        // The accounts database is gone, even though the failure came at the register's path.
        QVERIFY(!QFileInfo::exists(folder.accounts));
        // In the new folder row, the folder Init made must be gone; in the existing row, it must
        // remain and stay empty.
        QCOMPARE(QFileInfo(path).isDir(), folderExisted);
        if (folderExisted)
            QCOMPARE(QDir(path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    void initRefusesAnExistingDatabase_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::newRow("accounts") << QStringLiteral("Password.mdb");
        QTest::newRow("register") << QStringLiteral("Kelvo.mdb");
    }
    void initRefusesAnExistingDatabase()
    {
        QFETCH(QString, existing);
        QTemporaryDir home;
        const Accounts::Folder folder{home.path(), home.filePath(QStringLiteral("Password.mdb")),
                                      home.filePath(QStringLiteral("Kelvo.mdb"))};
        // One of the two database files is made beforehand with the four bytes of "kept".
        QFile file(home.filePath(existing));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept");
        file.close();
        try {
            Accounts::Init(folder, QStringLiteral("clerk"), QStringLiteral("hash"));
            QFAIL("init succeeded");
        } catch (const Accounts::Error& e) {
            QCOMPARE(e.What(), Accounts::Kind::AlreadyExists);
            // The error names the full path of the file that was already there.
            QCOMPARE(e.Value(0), file.fileName());
        }
        // No other file was created beside the existing one, and its size of 4 shows its content
        // was not overwritten.
        QCOMPARE(QDir(home.path()).entryList(QDir::Files), QStringList{existing});
        QCOMPARE(QFileInfo(file.fileName()).size(), 4);
    }

    void addRefusesADuplicate()
    {
        // The store starts with a single administrator named clerk.
        Connection& connection = store({{Schema::AdministratorRole, QStringLiteral("clerk"), QStringLiteral("pw")}});
        try {
            Accounts::Add(connection, Schema::AdministratorRole, QStringLiteral("clerk"), QStringLiteral("new"));
            QFAIL("a duplicate was added");
        } catch (const Accounts::Error& e) {
            QCOMPARE(e.What(), Accounts::Kind::Duplicate);
            // Values gives the role first, then the name.
            QCOMPARE(e.Values(), (QStringList{Schema::AdministratorRole, QStringLiteral("clerk")}));
        }
        // The account is the pair: the same name in another role is another account.
        Accounts::Add(connection, Schema::ViewerRole, QStringLiteral("clerk"), QStringLiteral("new"));
        // Both accounts exist, with the administrator first because it was added first.
        QCOMPARE(Accounts::List(connection), (Pairs{{Schema::AdministratorRole, QStringLiteral("clerk")},
                                                    {Schema::ViewerRole, QStringLiteral("clerk")}}));
    }

    void missingAccount_data()
    {
        QTest::addColumn<bool>("remove");
        // The row names the operation under test: SetPassword for false, Remove for true.
        QTest::newRow("passwd") << false;
        QTest::newRow("remove") << true;
    }
    void missingAccount()
    {
        QFETCH(bool, remove);
        Connection& connection = store({{Schema::AdministratorRole, QStringLiteral("clerk"), QStringLiteral("pw")}});
        try {
            // The name of an existing account in another role.
            if (remove)
                Accounts::Remove(connection, Schema::ViewerRole, QStringLiteral("clerk"));
            else
                Accounts::SetPassword(connection, Schema::ViewerRole, QStringLiteral("clerk"), QStringLiteral("x"));
            QFAIL("a missing account was changed");
        } catch (const Accounts::Error& e) {
            QCOMPARE(e.What(), Accounts::Kind::Missing);
            QCOMPARE(e.Values(), (QStringList{Schema::ViewerRole, QStringLiteral("clerk")}));
        }
        // The refusal left the only account in place.
        QCOMPARE(Accounts::List(connection).size(), size_t(1));
    }

    void passwdAndRemoveTouchOnlyTheirAccount()
    {
        Connection& connection = store({{Schema::AdministratorRole, QStringLiteral("a"), QStringLiteral("pw")},
                                        {Schema::AdministratorRole, QStringLiteral("b"), QStringLiteral("pw")}});
        const QString hash = Schema::HashPassword(QStringLiteral("changed"), false);
        Accounts::SetPassword(connection, Schema::AdministratorRole, QStringLiteral("b"), hash);
        // Reads the table directly rather than through Accounts; sorting by IDname puts a before
        // b.
        QSqlQuery stored = connection.Exec(QStringLiteral("SELECT IDname, Password FROM Userinfo ORDER BY IDname"));
        QStringList verified;
        // Each row becomes name=changed or name=kept, depending on whether its stored hash
        // verifies against the new password.
        while (stored.next())
            verified << stored.value(0).toString() + QLatin1Char('=') +
                            (Schema::VerifyPassword(stored.value(1).toString(), QStringLiteral("changed"))
                                 ? QStringLiteral("changed")
                                 : QStringLiteral("kept"));
        QCOMPARE(verified, (QStringList{QStringLiteral("a=kept"), QStringLiteral("b=changed")}));
        // Removing a must leave b, with its changed password, as the only account.
        Accounts::Remove(connection, Schema::AdministratorRole, QStringLiteral("a"));
        QCOMPARE(Accounts::List(connection), (Pairs{{Schema::AdministratorRole, QStringLiteral("b")}}));
    }

    // The order they were added in, not the alphabet's.
    void listKeepsTheOrderOfAdding()
    {
        // The store is seeded with m; then z and a are added, so alphabetical order would be a, m,
        // z instead.
        Connection& connection = store({{Schema::ViewerRole, QStringLiteral("m"), QStringLiteral("pw")}});
        Accounts::Add(connection, Schema::AdministratorRole, QStringLiteral("z"), QStringLiteral("h"));
        Accounts::Add(connection, Schema::ViewerRole, QStringLiteral("a"), QStringLiteral("h"));
        QCOMPARE(Accounts::List(connection), (Pairs{{Schema::ViewerRole, QStringLiteral("m")},
                                                    {Schema::AdministratorRole, QStringLiteral("z")},
                                                    {Schema::ViewerRole, QStringLiteral("a")}}));
    }
};

// Generates main for the test; the moc include is needed because a Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(TestAccounts)
#include "TestAccounts.moc"
