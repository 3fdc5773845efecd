// A writer killed at random moments loses nothing it reported as posted and never corrupts the file.
#include "TestData.h"

#include "dataset/Connection.h"
#include "schema/DataFolder.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlQuery>
#include <QTest>

class TestCrashSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Fixed seeds make each row's wait times, and so its kill moments, the same on every run.
    void killedWriter_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void killedWriter()
    {
        QFETCH(quint32, seed);
        TestData::FreshDataFolder();
        TestData::MakeRecordDatabase();
        QRandomGenerator random(seed);
        QSet<long> posted;
        long next = 0;
        for (int round = 0; round < 3; ++round) {
            QProcess child;
            // Each round's numbers start 100000 above the last, so the plates of different rounds
            // stay apart as long as a child posts fewer than that before it is killed.
            child.start(QStringLiteral(CRASH_CHILD), {DataFolder::RecordDatabase(), QString::number(next)});
            QVERIFY(child.waitForStarted());
            QTest::qWait(static_cast<int>(random.bounded(50, 500)));
            child.kill(); // SIGKILL: no chance to finish a transaction
            QVERIFY(child.waitForFinished());
            // Only numbers printed after Post returned are kept; a record posted but killed before
            // its number was flushed is not checked.
            for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
                if (!line.isEmpty())
                    posted.insert(line.toLong());
            }
            next += 100000;
        }

        Connection check(QStringLiteral("check"));
        check.SetDatabaseFile(DataFolder::RecordDatabase());
        check.Open();
        // integrity_check returns the single row "ok" when it finds no damage.
        QSqlQuery integrity = check.Exec(QStringLiteral("PRAGMA integrity_check"));
        QVERIFY(integrity.next());
        QCOMPARE(integrity.value(0).toString(), QStringLiteral("ok"));
        QSqlQuery fk = check.Exec(QStringLiteral("PRAGMA foreign_key_check"));
        // foreign_key_check returns no rows when every reference resolves.
        QVERIFY(!fk.next());
        for (long i : posted) {
            // The LEFT JOIN keeps a record whose photo row is missing; its length is then null and
            // the check for 20000 fails rather than the row vanishing.
            QSqlQuery row = check.Exec(
                QStringLiteral("SELECT k.\"姓名\", k.\"住址\", length(p.\"相片\") FROM Kelvo k LEFT JOIN KelvoPhoto p "
                               "ON p.Id = k.Id WHERE k.\"車牌號碼\" = ?"),
                {QStringLiteral("K-%1").arg(i)});
            QVERIFY2(row.next(), qPrintable(QStringLiteral("record %1 was lost").arg(i)));
            QCOMPARE(row.value(0).toString(), QStringLiteral("N-%1").arg(i));
            QCOMPARE(row.value(2).toInt(), 20000);
            // The child edited every third record after posting it, so the edited text must have
            // survived as well.
            if (i % 3 == 0)
                QCOMPARE(row.value(1).toString(), QStringLiteral("A-%1").arg(i));
            // A plate must name exactly one record.
            QVERIFY(!row.next());
        }
        qInfo("seed %u: %lld records posted before the kills, all present", seed,
              static_cast<long long>(posted.size()));
    }
};

QTEST_MAIN(TestCrashSafety)
#include "TestCrashSafety.moc"
