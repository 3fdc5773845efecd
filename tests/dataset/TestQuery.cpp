// The connection and the reusable query that the sign-in reads accounts with.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "dataset/Query.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Tests against a database file in a temporary directory that lives as long as the test object.
// Every test function makes its own connection under a name.
class TestQuery : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Gives the same path on every call; init makes the file anew before each test.
    QString path() const { return dir.filePath(QStringLiteral("t.db")); }

private Q_SLOTS:
    // Removes any earlier t.db and writes an empty one. A separate "setup" connection then creates
    // T with rows a/1, b/2 and a/3, so two rows have the name 'a'.
    void init()
    {
        QFile::remove(path());
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly)); // an empty file is an empty database
        file.close();
        Connection c(QStringLiteral("setup"));
        c.SetDatabaseFile(path());
        c.Open();
        c.Exec(QStringLiteral("CREATE TABLE T (Name TEXT, N INTEGER)"));
        c.Exec(QStringLiteral("INSERT INTO T VALUES ('a', 1), ('b', 2), ('a', 3)"));
    }

    // The connection is never opened by hand; opening the query opens it, as the Connected checks
    // before and after show.
    void walkAndParameters()
    {
        Connection c(QStringLiteral("ADOConnection1"));
        c.SetDatabaseFile(path());
        Query q(QStringLiteral("ADOQuery1"), c);
        QVERIFY(!c.Connected());
        q.AddSQL(QStringLiteral("Select * From T Where Name = :name"));
        q.SetParameter(QStringLiteral("name"), QStringLiteral("a"));
        q.Open();
        QVERIFY(c.Connected());
        QCOMPARE(q.RecordCount(), 2);
        QStringList seen;
        while (!q.Eof()) {
            seen << q.FieldByName(QStringLiteral("n")).toString(); // any letter case
            q.Next();
        }
        QCOMPARE(seen, (QStringList{"1", "3"}));
        q.Close();
        q.ClearSQL();
        q.AddSQL(QStringLiteral("Select * From T Where Name = :name"));
        // The value with quotes is bound as the whole name rather than spliced into the SQL. It
        // matches no row, so the query opens at Eof with a count of 0.
        q.SetParameter(QStringLiteral("name"), QStringLiteral("a' OR '1'='1"));
        q.Open();
        QCOMPARE(q.RecordCount(), 0);
        QVERIFY(q.Eof());
    }

    // A missing field is reported with the query's name in front. A missing table is reported,
    // without that name, when the query opens.
    void errors()
    {
        Connection c(QStringLiteral("ADOConnection1"));
        c.SetDatabaseFile(path());
        Query q(QStringLiteral("ADOQuery1"), c);
        q.AddSQL(QStringLiteral("Select * From T"));
        q.Open();
        try {
            q.FieldByName(QStringLiteral("Nope"));
            QFAIL("no error");
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), QStringLiteral("ADOQuery1: Field 'Nope' not found"));
        }
        q.Close();
        q.ClearSQL();
        q.AddSQL(QStringLiteral("Select * From Missing"));
        try {
            q.Open();
            QFAIL("no error");
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), QStringLiteral("no such table: Missing"));
        }
    }

    // Opening a file that does not exist fails with a message naming the path, and no file is left
    // behind.
    void openingNeverCreatesAFile()
    {
        Connection c(QStringLiteral("ADOConnection1"));
        const QString missing = dir.filePath(QStringLiteral("missing.mdb"));
        c.SetDatabaseFile(missing);
        try {
            c.Open();
            QFAIL("opened");
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), QStringLiteral("Could not find file '%1'.").arg(missing));
        }
        QVERIFY(!QFile::exists(missing));
    }

    // 4096 bytes of 'x' are not a database. Opening fails, the connection stays closed and the
    // file's bytes are untouched.
    void notADatabase()
    {
        const QString junk = dir.filePath(QStringLiteral("junk.mdb"));
        QFile file(junk);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        Connection c(QStringLiteral("ADOConnection1"));
        c.SetDatabaseFile(junk);
        try {
            c.Open();
            QFAIL("opened");
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), QStringLiteral("file is not a database"));
        }
        QVERIFY(!c.Connected());
        QFile check(junk);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray(4096, 'x'));
    }
};

QTEST_MAIN(TestQuery)
#include "TestQuery.moc"
