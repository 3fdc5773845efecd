// kelvo-admin when the server goes away in the middle of a command: one line that says so, and the register as it
// was. These tests start a server of their own, since they kill it.
#include "AdminRun.h"
#include "TestData.h"

#include "dataset/Connection.h"
#include "schema/DataFolder.h"
#include "schema/Store.h"

#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

using Run = TestData::ProgramRun;

// Every record with its photo's size, in identity order; empty when the server holds no register.
QStringList registerRows(const QString& conninfo)
{
    // Opens a new connection on each call, so the same helper reads the register before the kill
    // and again after the server is restarted. A database with no Kelvo table gives an empty list,
    // which the push test compares against.
    Connection connection(QStringLiteral("TestLostServer"));
    connection.SetServer(conninfo);
    connection.Open();
    if (!connection.GetEngine().HasTable(connection, QStringLiteral("Kelvo")))
        return {};
    // The LEFT JOIN keeps records that have no photo, with an empty size. Ordering by Id lets two
    // calls be compared whole with QCOMPARE.
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT k.Id, k.\"車牌號碼\", length(p.\"相片\") FROM Kelvo k "
                                                     "LEFT JOIN KelvoPhoto p ON p.Id = k.Id ORDER BY k.Id"));
    QStringList rows;
    while (query.next())
        rows << QStringLiteral("%1|%2|%3")
                    .arg(query.value(0).toString(), query.value(1).toString(), query.value(2).toString());
    return rows;
}

} // namespace

// Each test runs kelvo-admin as a separate process and kills the shared throwaway server from
// outside while that process writes. It then starts the server again, so the checks that follow,
// and the next test, can reach it.
class TestLostServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestData::ThrowAwayServer> server_;
    // The counter only grows, so the tests of one run get lost_1, lost_2 and so on, and no test
    // reuses a database an earlier one left behind.
    int database_ = 0;

    // A database of its own for each test, named by Kelvo.server.
    QString freshDatabase()
    {
        // The name is made only of the prefix and a number, which is why it can go into CREATE
        // DATABASE unquoted.
        const QString name = QStringLiteral("lost_%1").arg(++database_);
        Connection admin(QStringLiteral("TestLostServer"));
        // The database is created from the server's postgres database, since the new one cannot be
        // connected to before it exists.
        admin.SetServer(server_->ConnInfo(QStringLiteral("postgres"), QStringLiteral("postgres")));
        admin.Open();
        admin.Exec(QStringLiteral("CREATE DATABASE %1").arg(name));
        return server_->ConnInfo(QStringLiteral("postgres"), name);
    }

    // Kills the server once `process` writes to a table of the database (a lock taken for a row written, on a
    // relation that is no catalog's), then waits for the command to end.
    void killWhileWriting(QProcess& process, const QString& conninfo)
    {
        {
            // The watching connection lives in its own block, so it goes out of scope before the
            // kill.
            Connection watch(QStringLiteral("TestLostServer"));
            watch.SetServer(conninfo);
            watch.Open();
            bool writing = false;
            // The loop also stops when the command exits, so a command that finishes without
            // writing fails the QVERIFY2 below instead of polling forever.
            while (!writing && process.state() != QProcess::NotRunning) {
                // pid <> pg_backend_pid() leaves out this session's own locks. RowExclusiveLock on
                // a relation is what PostgreSQL takes for INSERT, UPDATE and DELETE. Object ids
                // from 16384 up belong to objects made after the system's own, so only a write to
                // a user table counts.
                QSqlQuery locks = watch.Exec(
                    QStringLiteral("SELECT count(*) FROM pg_locks WHERE pid <> pg_backend_pid() AND "
                                   "locktype = 'relation' AND mode = 'RowExclusiveLock' AND relation >= 16384"));
                writing = locks.next() && locks.value(0).toInt() > 0;
                // Polling every 2 ms keeps the gap short between the first write and the kill.
                if (!writing)
                    QThread::msleep(2);
            }
            QVERIFY2(writing, "the command ended before it wrote");
        }
        // The command gets up to 60 s to notice the lost connection and exit. The server is
        // started again only after that, so the command ends against a server that is gone.
        QVERIFY(server_->Kill());
        QVERIFY(process.waitForFinished(60000));
        QVERIFY(server_->Start());
    }

    // Requires a normal exit with code 1, and exactly one non-empty line on standard error. That
    // line must name the lost socket connection and say nothing was changed.
    static void verifyOneLineSaysSo(QProcess& process)
    {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        const QStringList lines = err.split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 1, qPrintable(err));
        const QString& last = lines.first();
        QVERIFY2(last.startsWith("kelvo-admin: 無法連上伺服器：connection to server on socket"), qPrintable(err));
        QVERIFY2(last.endsWith("(no connection to the server; nothing was changed)"), qPrintable(err));
    }

private Q_SLOTS:
    // Without the PostgreSQL server programs, every test is skipped rather than failed.
    void initTestCase()
    {
        server_ = TestData::ThrowAwayServer::Make();
        if (!server_)
            QSKIP("no PostgreSQL server programs");
    }
    void cleanupTestCase()
    {
        if (server_)
            server_->Stop();
    }
    // Removing the server file means no server connection made by an earlier test carries over
    // into this one.
    void init()
    {
        TestData::FreshDataFolder();
        QFile::remove(DataFolder::ServerFile());
    }

    // Three demo records are pushed first, then an import is killed while it writes. Afterwards
    // the register must equal the three rows read before, so no imported row may remain.
    void importMeetsAKilledServer()
    {
        QCOMPARE(RunAdmin({"init"}, "boss\nsecret\n").code, 0);
        QCOMPARE(RunAdmin({"demo", "3"}).code, 0);
        const QString conninfo = freshDatabase();
        QCOMPARE(RunAdmin({"server", "connect", conninfo}).code, 0);
        QCOMPARE(RunAdmin({"server", "push"}).code, 0);
        const QStringList before = registerRows(conninfo);
        QCOMPARE(before.size(), 3);

        QTemporaryDir folder;
        QFile csv(folder.filePath("many.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        // A header plus 30,000 plates gives an import long enough for killWhileWriting to see it
        // writing.
        QByteArray text = "車牌號碼,姓名\n";
        for (int i = 0; i < 30000; ++i)
            text += QStringLiteral("LOST-%1,學生\n").arg(i).toUtf8();
        csv.write(text);
        csv.close();
        QProcess import;
        import.start(QStringLiteral(KELVO_ADMIN), {"import", csv.fileName()});
        killWhileWriting(import, conninfo);
        verifyOneLineSaysSo(import);
        QCOMPARE(registerRows(conninfo), before);
    }

    // A push into an empty database is killed mid-copy. Afterwards neither a Kelvo table with rows
    // nor a Userinfo table may exist on the server.
    void pushMeetsAKilledServer()
    {
        QCOMPARE(RunAdmin({"init"}, "boss\nsecret\n").code, 0);
        QCOMPARE(RunAdmin({"demo", "2"}).code, 0);
        {
            // Enough photos that the push is still copying when the server goes.
            Connection file(QStringLiteral("TestLostServer"));
            // The local record database is enlarged directly: a recursive count adds plates P-1 to
            // P-3000. Then every record without a photo gets a 30,000-byte random blob.
            file.SetDatabaseFile(DataFolder::RecordDatabase());
            file.Open();
            file.Exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                                     "INSERT INTO Kelvo (\"車牌號碼\") SELECT 'P-' || i FROM n"));
            file.Exec(QStringLiteral("INSERT INTO KelvoPhoto (Id, \"相片\") SELECT Id, randomblob(30000) FROM Kelvo "
                                     "WHERE Id NOT IN (SELECT Id FROM KelvoPhoto)"));
        }
        const QString conninfo = freshDatabase();
        QCOMPARE(RunAdmin({"server", "connect", conninfo}).code, 0);
        QProcess push;
        push.start(QStringLiteral(KELVO_ADMIN), {"server", "push"});
        killWhileWriting(push, conninfo);
        verifyOneLineSaysSo(push);
        // registerRows gives an empty list both when Kelvo is missing and when it has no rows.
        QCOMPARE(registerRows(conninfo), QStringList());
        Connection server(QStringLiteral("TestLostServer"));
        server.SetServer(conninfo);
        server.Open();
        QVERIFY(!server.GetEngine().HasTable(server, QStringLiteral("Userinfo")));
    }
};

QTEST_MAIN(TestLostServer)
#include "TestLostServer.moc"
