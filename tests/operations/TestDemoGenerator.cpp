// The demo generator: the same seed the same records, and adding them in batches that a stop or a failure ends.
#include "TestData.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/CsvExport.h"
#include "operations/CsvImport.h"
#include "operations/DemoGenerator.h"
#include "schema/Permits.h"
#include "schema/Schema.h"
#include "schema/Store.h"

#include <QBuffer>
#include <QSqlQuery>
#include <QtTest>

namespace {

// The first column of every row.
QStringList column(const Connection& connection, const QString& sql)
{
    // Runs the statement through Connection::Exec and reads only value(0) of each row as text, so
    // a count comes back as a one-element list such as {"1400"} and is compared against a
    // QStringList.
    QSqlQuery query = connection.Exec(sql);
    QStringList values;
    while (query.next())
        values << query.value(0).toString();
    return values;
}

// The first text of each record that a new generator with this seed yields for permits
// firstPermit, firstPermit + 1, and so on. plates(42, 5) is what Add(connection, 5, 42) must store
// in an empty register.
QStringList plates(quint64 seed, int count, qint64 firstPermit = 1)
{
    // A new generator on each call, so the sequence always starts from the seed's beginning.
    DemoGenerator::Generator generator(seed);
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << generator.Next(firstPermit + i).text[0];
    return list;
}

} // namespace

// Each test that needs a database takes it from emptyRegister, and cleanup releases that
// connection after every test function.
class TestDemoGenerator : public QObject
{
    Q_OBJECT

    std::unique_ptr<Connection> register_;

    // Builds a new empty data folder and record database, then opens a named connection on it. The
    // previous connection is released before its folder is recreated, and the connection is handed
    // to Store::UseRegister before it is opened.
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
    // QtTest calls this after every test function, so no test starts while the previous test's
    // connection is still held here.
    void cleanup() { register_.reset(); }

    // a and b share seed 7, so every permit from 1 to 50 must give equal texts and photos. c, with
    // seed 8, must differ on each permit. Text i must also fit the size that
    // Schema::TextFields()[i] allows.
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
        // Five records from seed 42; the result counts all five and reports no stop.
        const DemoGenerator::Result result = DemoGenerator::Add(connection, 5, 42);
        QCOMPARE(result.added, qint64(5));
        QVERIFY(!result.stopped);
        QCOMPARE(TestData::StoredColumn(), plates(42, 5));
        // A second run numbers its permits after the records already there.
        DemoGenerator::Add(connection, 1, 42);
        // The first run stored permits 1 to 5, so this one-record run numbers its record 6. Its
        // permit field must therefore equal text[1] of a seed-42 record made for permit 6.
        QCOMPARE(TestData::StoredColumn(Schema::PermitField).last(), DemoGenerator::Generator(42).Next(6).text[1]);
    }

    void schoolYearEnds_data()
    {
        // A school year ends on 31 July. A day on 31 July still belongs to the year ending that
        // day, and 1 August starts the year ending the next 31 July.
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QDate>("end");
        QTest::newRow("winter") << QDate(2026, 12, 17) << QDate(2027, 7, 31);
        QTest::newRow("the last day") << QDate(2027, 7, 31) << QDate(2027, 7, 31);
        QTest::newRow("the first day") << QDate(2027, 8, 1) << QDate(2028, 7, 31);
    }
    void schoolYearEnds()
    {
        QFETCH(QDate, day);
        QFETCH(QDate, end);
        QCOMPARE(DemoGenerator::SchoolYearEnd(day), end);
    }

    // Two runs of one seed: no plate twice under the one key, every plate keyed, the permits of this school year
    // with a few expired and a few revoked for each reason; and the register's export imports into an empty one.
    void demoRegisterIsRealistic()
    {
        Connection& connection = emptyRegister();
        // A fixed day, so this school year ends on 2027-07-31 and the previous one on 2026-07-31,
        // the two dates expected below.
        const QDate today(2026, 12, 17);
        // The empty fourth argument takes the place of the progress function that
        // stopEndsBetweenBatches passes. The same seed runs twice, so the second run must not
        // repeat the first run's keys.
        DemoGenerator::Add(connection, 700, 5, {}, today);
        DemoGenerator::Add(connection, 700, 5, {}, today);
        // 700 + 700 = 1400 records.
        QCOMPARE(column(connection, "SELECT count(*) FROM Kelvo"), QStringList{"1400"});
        // Joining on both Id and plate counts only key rows that match their record's plate; 1400
        // distinct keys means no key appears twice.
        QCOMPARE(column(connection, "SELECT count(DISTINCT x.PlateKey) FROM Kelvo k JOIN KelvoKey x ON x.Id = k.Id "
                                    "AND x.\"車牌號碼\" = k.\"車牌號碼\""),
                 QStringList{"1400"});
        // Each key row arrives as "plate|key" and is split on '|'. The stored key must equal what
        // Permits::PlateKey computes from the plate.
        for (const QString& plate : column(connection, "SELECT \"車牌號碼\" || '|' || PlateKey FROM KelvoKey")) {
            const QStringList parts = plate.split('|');
            QCOMPARE(parts[1], Permits::PlateKey(parts[0]));
        }
        // Every record's current permit: valid to the year's end, or expired at the last one's, or revoked.
        const QString current = "SELECT %1 FROM Kelvo k JOIN KelvoPermits p ON p.\"停車證號\" = k.\"停車證號\" %2";
        // Every one of the 1400 records has a permit row.
        QCOMPARE(column(connection, current.arg("count(*)", "")), QStringList{"1400"});
        QStringList dates = column(connection, current.arg("DISTINCT p.\"有效期限\"", "ORDER BY 1"));
        QCOMPARE(dates, (QStringList{"2026-07-31", "2027-07-31"}));
        // Expired permits are those dated to the previous year's end: at least 1 and fewer than 30
        // of 1400.
        const int expired =
            column(connection, current.arg("count(*)", "WHERE p.\"有效期限\" = '2026-07-31'"))[0].toInt();
        QVERIFY2(expired > 0 && expired < 30, qPrintable(QString::number(expired)));
        // All five revocation reasons occur at least once, while the count on the next line keeps
        // revocations below 30 in all.
        const QStringList revoked =
            column(connection, "SELECT DISTINCT \"註銷原因\" FROM KelvoPermits WHERE \"狀態\" = '註銷' ORDER BY 1");
        QCOMPARE(revoked, (QStringList{"其他", "畢業", "退學", "違規", "遺失補發"}));
        QVERIFY(column(connection, "SELECT count(*) FROM KelvoPermits WHERE \"狀態\" = '註銷'")[0].toInt() < 30);
        // The reissued: the record holds the new number, valid; the old one is revoked, and dated this year.
        const QStringList reissued =
            column(connection, current.arg("p.\"停車證號\" || '|' || p.\"狀態\"", "WHERE k.\"停車證號\" LIKE '%-R1'"));
        QVERIFY(!reissued.isEmpty());
        for (const QString& permit : reissued) {
            QVERIFY2(permit.endsWith("-R1|有效"), qPrintable(permit));
            const std::optional<Permits::Permit> old = Permits::Find(connection, permit.section("-R1", 0, 0));
            QVERIFY(old && old->revoked && old->reason == Permits::Reason::Reissued);
            // The old permit was revoked within this school year: after 2026-07-31 and no later
            // than today.
            QVERIFY(old->revokedOn > QDate(2026, 7, 31) && old->revokedOn <= today);
        }

        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // The export is written to memory before MakeRecordDatabase builds the new, empty record
        // database.
        CsvExport::Write(connection, buffer, Csv::Encoding::Utf8);
        TestData::MakeRecordDatabase();
        // A second named connection, registered and then opened in the same order emptyRegister
        // uses.
        Connection fresh(QStringLiteral("TestDemoGeneratorFresh"));
        Store::UseRegister(fresh);
        fresh.Open();
        CsvImport::Import import(fresh, false, true);
        const QList<CsvImport::Problem> problems = import.Check(CsvImport::Detect(bytes, std::nullopt));
        // QList::value(0) gives a default Problem when the list is empty, so the failure message
        // can be built either way.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.value(0).values.join(',')));
        import.Write();
        // Importing the export restores all 1400 records.
        QCOMPARE(column(fresh, "SELECT count(*) FROM Kelvo"), QStringList{"1400"});
    }

    // Asked to stop after the first batch: that batch stays, and the result says so.
    void stopEndsBetweenBatches()
    {
        Connection& connection = emptyRegister();
        QList<qint64> reported;
        // Batch * 2 + 1 records need three batches. The progress function receives the count done
        // and the total, and returning false asks the run to stop.
        const DemoGenerator::Result result =
            DemoGenerator::Add(connection, DemoGenerator::Batch * 2 + 1, 3, [&](qint64 done, qint64) {
                reported << done;
                return false;
            });
        QVERIFY(result.stopped);
        // Only the first batch was committed; it stays, and the function was called once, with
        // Batch.
        QCOMPARE(result.added, DemoGenerator::Batch);
        QCOMPARE(reported, QList<qint64>{DemoGenerator::Batch});
        QCOMPARE(TestData::StoredColumn().size(), DemoGenerator::Batch);
    }

    // An engine failure says how many records the batches before it committed.
    void failureCountsTheCommittedBatches_data()
    {
        // With limit 0 the trigger aborts the very first insert. With Batch, the first batch
        // commits and the second batch's first insert aborts.
        QTest::addColumn<int>("limit");
        QTest::newRow("in the first batch") << 0;
        QTest::newRow("in the second batch") << int(DemoGenerator::Batch);
    }
    void failureCountsTheCommittedBatches()
    {
        SKIP_ON_SERVER(); // the trigger is SQLite's
        QFETCH(int, limit);
        Connection& connection = emptyRegister();
        // The trigger aborts any insert once Kelvo already holds `limit` rows.
        connection.Exec(QStringLiteral("CREATE TRIGGER full BEFORE INSERT ON Kelvo WHEN (SELECT count(*) FROM Kelvo) "
                                       ">= %1 BEGIN SELECT RAISE(ABORT, 'register full'); END")
                            .arg(limit));
        // Adding twice Batch must throw.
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
        // In both cases the register holds exactly the records of the committed batches.
        QCOMPARE(TestData::StoredColumn().size(), limit);
    }
};

QTEST_MAIN(TestDemoGenerator)
#include "TestDemoGenerator.moc"
