// The demo generator: the same seed the same records, and adding them in batches that a stop or a failure ends.
#include "TestData.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/DemoGenerator.h"
#include "schema/Schema.h"
#include "schema/Store.h"

#include <QtTest>

namespace {

QStringList plates(quint64 seed, int count, qint64 firstPermit = 1)
{
    DemoGenerator::Generator generator(seed);
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << generator.Next(firstPermit + i).text[0];
    return list;
}

} // namespace

class TestDemoGenerator : public QObject
{
    Q_OBJECT

    std::unique_ptr<Connection> register_;

    Connection& emptyRegister()
    {
        register_.reset();
        TestData::FreshDataFolder();
        TestData::MakeRecordDatabase();
        register_ = std::make_unique<Connection>(QStringLiteral("TestDemoGenerator"));
        Store::UseRegister(*register_);
        register_->Open();
        return *register_;
    }

private Q_SLOTS:
    void cleanup() { register_.reset(); }

    void sameSeedSameRecords()
    {
        DemoGenerator::Generator a(7), b(7), c(8);
        for (qint64 permit = 1; permit <= 50; ++permit) {
            const DemoGenerator::Record ra = a.Next(permit), rb = b.Next(permit), rc = c.Next(permit);
            QCOMPARE(ra.text, rb.text);
            QCOMPARE(ra.photo, rb.photo);
            QVERIFY(ra.text != rc.text);
            for (size_t i = 0; i < ra.text.size(); ++i)
                QVERIFY(ra.text[i].size() <= Schema::TextFields()[i].size);
        }
    }

    void addsTheGeneratorsRecords()
    {
        Connection& connection = emptyRegister();
        const DemoGenerator::Result result = DemoGenerator::Add(connection, 5, 42);
        QCOMPARE(result.added, qint64(5));
        QVERIFY(!result.stopped);
        QCOMPARE(TestData::StoredColumn(), plates(42, 5));
        // A second run numbers its permits after the records already there.
        DemoGenerator::Add(connection, 1, 42);
        QCOMPARE(TestData::StoredColumn(Schema::PermitField).last(), DemoGenerator::Generator(42).Next(6).text[1]);
    }

    // Asked to stop after the first batch: that batch stays, and the result says so.
    void stopEndsBetweenBatches()
    {
        Connection& connection = emptyRegister();
        QList<qint64> reported;
        const DemoGenerator::Result result =
            DemoGenerator::Add(connection, DemoGenerator::Batch * 2 + 1, 3, [&](qint64 done, qint64) {
                reported << done;
                return false;
            });
        QVERIFY(result.stopped);
        QCOMPARE(result.added, DemoGenerator::Batch);
        QCOMPARE(reported, QList<qint64>{DemoGenerator::Batch});
        QCOMPARE(TestData::StoredColumn().size(), DemoGenerator::Batch);
    }

    // An engine failure says how many records the batches before it committed.
    void failureCountsTheCommittedBatches_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("in the first batch") << 0;
        QTest::newRow("in the second batch") << int(DemoGenerator::Batch);
    }
    void failureCountsTheCommittedBatches()
    {
        SKIP_ON_SERVER(); // the trigger is SQLite's
        QFETCH(int, limit);
        Connection& connection = emptyRegister();
        connection.Exec(QStringLiteral("CREATE TRIGGER full BEFORE INSERT ON Kelvo WHEN (SELECT count(*) FROM Kelvo) "
                                       ">= %1 BEGIN SELECT RAISE(ABORT, 'register full'); END")
                            .arg(limit));
        try {
            DemoGenerator::Add(connection, DemoGenerator::Batch * 2, 1);
            QFAIL("the failure was not reported");
        } catch (const DemoGenerator::Error& e) {
            QVERIFY(limit > 0);
            QCOMPARE(e.What(), DemoGenerator::Kind::PartlyAdded);
            QVERIFY2(e.Value(0).contains(QStringLiteral("register full")), qPrintable(e.Value(0)));
            QCOMPARE(e.Value(1), QString::number(limit));
        } catch (const DatabaseError& e) {
            QCOMPARE(limit, 0);
            QVERIFY2(e.Text().contains(QStringLiteral("register full")), qPrintable(e.Text()));
        }
        QCOMPARE(TestData::StoredColumn().size(), limit);
    }
};

QTEST_MAIN(TestDemoGenerator)
#include "TestDemoGenerator.moc"
