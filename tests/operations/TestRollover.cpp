// The school year's roll-over on the store in use (files, or the server with KELVO_TEST_PG): the proposal rule,
// a small register of every kind of class carried over with its graduates removed or kept, and a roll-over stopped
// or failing halfway leaving everything as it was.
#include "TestData.h"
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/Rollover.h"
#include "schema/Audit.h"
#include "schema/Permits.h"
#include "schema/Store.h"

#include <QSqlQuery>
#include <QTest>

namespace {

// Execute gets this date and writes it as the graduates' 註銷日期 in the expected permits.
const QDate Today(2026, 8, 3);

// Builds a record in MakeRecordDatabase's field order. `photo` adds the sample bitmap, so a test
// can count photos before and after.
std::vector<QVariant> row(const QString& plate, const QString& permit, const QString& division,
                          const QString& department, const QString& klass, bool photo = false)
{
    // Field order: plate, permit, identity, name, department, class, student, address, mobile, home, photo, division.
    return {plate,
            permit,
            QString(),
            QStringLiteral("王小明"),
            department,
            klass,
            QString(),
            QString(),
            QString(),
            QString(),
            photo ? QVariant(TestData::SampleBitmap()) : QVariant(),
            division};
}

const QString Day = QStringLiteral("日間部");
const QString Five = QStringLiteral("五專部");

// Every record's plate and class, its permit's state and date, and the photos: what a roll-over may change.
QStringList snapshot(Connection& c)
{
    // Records in Id order, as plate=class. Then the permits, if their tables exist. Then the
    // number of photos.
    QStringList out;
    QSqlQuery records = c.Exec(QStringLiteral("SELECT \"車牌號碼\", \"班級\" FROM Kelvo ORDER BY Id"));
    while (records.next())
        out << records.value(0).toString() + QLatin1Char('=') + records.value(1).toString();
    if (Permits::HasTables(c)) {
        // `coalesce` turns NULL dates and reasons into empty strings. A permit with no revocation
        // therefore ends in two spaces, as in "P1 有效 2027-07-31  ".
        QSqlQuery permits = c.Exec(
            QStringLiteral("SELECT \"停車證號\", \"狀態\", coalesce(\"有效期限\", ''), coalesce(\"註銷日期\", ''), "
                           "coalesce(\"註銷原因\", '') FROM KelvoPermits ORDER BY \"停車證號\""));
        while (permits.next())
            out << QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(permits.value(0).toString(), permits.value(1).toString(), permits.value(2).toString(),
                            permits.value(3).toString(), permits.value(4).toString());
    }
    // `count(*)` always returns one row, so `next()` then `value(0)` is enough.
    QSqlQuery photos = c.Exec(QStringLiteral("SELECT count(*) FROM KelvoPhoto"));
    photos.next();
    out << QStringLiteral("photos %1").arg(photos.value(0).toInt());
    return out;
}

} // namespace

class TestRollover : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row names a class in a division, the class it should become, and whether Propose flags
    // it. A flagged class keeps its name.
    void proposal_data()
    {
        QTest::addColumn<QString>("division");
        QTest::addColumn<QString>("klass");
        QTest::addColumn<QString>("becomes");
        QTest::addColumn<bool>("flagged");
        QTest::newRow("一 to 二") << Day << "資管一甲"
                                  << "資管二甲" << false;
        QTest::newRow("Arabic") << Day << "資管1甲"
                                << "資管2甲" << false;
        QTest::newRow("full-width Arabic") << Day << "資管３甲"
                                           << "資管４甲" << false;
        QTest::newRow("highest grade present graduates") << Day << "資管四甲"
                                                         << "畢業" << false;
        QTest::newRow("四 to 五 in 五專") << Five << "五專幼保四乙"
                                          << "五專幼保五乙" << false;
        QTest::newRow("五專 fifth year") << Five << "五專幼保五乙"
                                         << "畢業" << false;
        QTest::newRow("numeral in a prefix") << QStringLiteral("進修學院") << "院二技資管一甲"
                                             << "院二技資管二甲" << false;
        QTest::newRow("no grade") << Day << "資管專班"
                                  << "資管專班" << true;
        QTest::newRow("a longer number") << Day << "資管101"
                                         << "資管101" << true;
        QTest::newRow("graduates kept before") << Day << "114畢業資管四甲"
                                               << "114畢業資管四甲" << false;
    }
    void proposal()
    {
        QFETCH(QString, division);
        QFETCH(QString, klass);
        QFETCH(QString, becomes);
        QFETCH(bool, flagged);
        // The plan is built by hand, not read from the register. Each row is {division,
        // department, class, 1, {}, false}, and `becomes` is empty until Propose fills it.
        Rollover::Plan plan;
        // The register's classes: the highest grade present in 日間部 is 四; 五專部 has five years though its
        // fifth grade were missing; 進修學院's second grade is present.
        for (const char* name :
             {"資管一甲", "資管1甲", "資管３甲", "資管四甲", "資管專班", "資管101", "114畢業資管四甲"})
            plan.rows.push_back({Day, QStringLiteral("資管"), QString::fromUtf8(name), 1, {}, false});
        plan.rows.push_back({Five, QStringLiteral("幼保"), QStringLiteral("五專幼保四乙"), 1, {}, false});
        plan.rows.push_back({Five, QStringLiteral("幼保"), QStringLiteral("五專幼保五乙"), 1, {}, false});
        for (const char* name : {"院二技資管一甲", "院二技資管二甲"})
            plan.rows.push_back(
                {QStringLiteral("進修學院"), QStringLiteral("資管"), QString::fromUtf8(name), 1, {}, false});
        // Each row rewrites its division's entry with the same value worked out from all rows.
        // Only the last grade of each division matters.
        for (const Rollover::Row& r : plan.rows)
            plan.lastGrades[r.division] = Rollover::ProposedLastGrade(r.division, plan.rows);
        QCOMPARE(plan.lastGrades[Day], 4);
        QCOMPARE(plan.lastGrades[Five], 5);
        QCOMPARE(plan.lastGrades[QStringLiteral("進修學院")], 2);
        // Propose fills `becomes` and `flagged` for every row from the class name and its
        // division's last grade.
        Rollover::Propose(plan);
        const auto found = std::find_if(plan.rows.begin(), plan.rows.end(), [&](const Rollover::Row& r) {
            return r.division == division && r.klass == klass;
        });
        QVERIFY(found != plan.rows.end());
        QCOMPARE(found->becomes, becomes);
        QCOMPARE(found->flagged, flagged);
    }

    void years()
    {
        // The expected values: a date in August 2026 gives year 115, one at the end of June 2027
        // gives 116, and year 115's permits run until 2027-07-31.
        QCOMPARE(Rollover::DefaultYear(QDate(2026, 8, 1)), 115);
        QCOMPARE(Rollover::DefaultYear(QDate(2027, 6, 30)), 116);
        QCOMPARE(Rollover::DefaultUntil(115), QDate(2027, 7, 31));
    }

    void init()
    {
        // Eight records. A-1, C-1 and E-1 have photos, 3 in all. C-2 has no permit. C-1, C-2 and
        // E-1 are in their division's last grade.
        TestData::FreshDataFolder();
        TestData::MakeRecordDatabase({
            row("A-1", "P1", Day, "資管", "資管一甲", true),
            row("A-2", "P2", Day, "資管", "資管一甲"),
            row("B-1", "P3", Day, "資管", "資管二甲"),
            row("C-1", "P4", Day, "資管", "資管四甲", true),
            row("C-2", "", Day, "資管", "資管四甲"),
            row("D-1", "P6", Five, "幼保", "五專幼保四乙"),
            row("E-1", "P7", Five, "幼保", "五專幼保五乙", true),
            row("F-1", "P8", Day, "資管", "資管專班"),
        });
        Store::UseRegister(connection_);
        connection_.Open();
        // Builds the permit tables from the records just made, before they are extended and
        // revoked below.
        Permits::CreateMissing(connection_);
        // A permit revoked before stays revoked, with its reason and its date.
        Permits::Extend(connection_, 2, QDate(2026, 7, 31));
        Permits::Revoke(connection_, 2, Permits::Reason::Violation, QDate(2026, 5, 1));
    }
    // The same connection object is opened again in the next `init`.
    void cleanup() { connection_.Close(); }

    void rollover_data()
    {
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QStringList>("expected");
        // B-1's 資管二甲 becomes 資管三乙 because `rollover` renames it so in the plan.
        const QStringList promoted{"A-1=資管二甲", "A-2=資管二甲", "B-1=資管三乙"};
        // Live permits are extended to 2027-07-31. P2 keeps its revocation. The graduates' P4 and
        // P7 are revoked on Today for 畢業, with an empty expiry. C-2 has no permit, so it has no
        // line.
        const QStringList permits{"P1 有效 2027-07-31  ", "P2 註銷 2026-07-31 2026-05-01 違規",
                                  "P3 有效 2027-07-31  ", "P4 註銷  2026-08-03 畢業",
                                  "P6 有效 2027-07-31  ", "P7 註銷  2026-08-03 畢業",
                                  "P8 有效 2027-07-31  "};
        // C-1, C-2 and E-1 are gone, and of the photos only A-1's remains.
        QTest::newRow("graduates removed")
            << true << promoted + QStringList{"D-1=五專幼保五乙", "F-1=資管專班"} + permits + QStringList{"photos 1"};
        // Kept graduates get the previous year as a 114畢業 prefix on their class, and all 3 photos
        // stay.
        QTest::newRow("graduates kept, revoked")
            << false
            << promoted +
                   QStringList{"C-1=114畢業資管四甲", "C-2=114畢業資管四甲", "D-1=五專幼保五乙",
                               "E-1=114畢業五專幼保五乙", "F-1=資管專班"} +
                   permits + QStringList{"photos 3"};
    }
    void rollover()
    {
        QFETCH(bool, remove);
        QFETCH(QStringList, expected);
        // Reading for year 115 takes the validity date from DefaultUntil(115).
        Rollover::Plan plan = Rollover::Read(connection_, 115);
        QCOMPARE(plan.until, QDate(2027, 7, 31));
        plan.removeGraduates = remove;
        // The clerk renames one class in the table: taken as typed.
        for (Rollover::Row& r : plan.rows) {
            if (r.klass == QStringLiteral("資管二甲"))
                r.becomes = QStringLiteral("資管三乙");
        }
        // Counted per record: A-1, A-2, B-1 and D-1 promoted; C-1, C-2 and E-1 graduated; F-1
        // unchanged because its class is flagged.
        const Rollover::Counts counts = Rollover::Count(plan);
        QCOMPARE(counts.promoted, 4);
        QCOMPARE(counts.graduated, 3);
        QCOMPARE(counts.unchanged, 1);
        const Rollover::Result result = Rollover::Execute(connection_, plan, Today);
        QCOMPARE(result.counts.promoted, 4);
        QCOMPARE(result.validity, 4); // P1, P3, P6, P8: not P2 (revoked), nor the graduates'
        QCOMPARE(snapshot(connection_), expected);
        // One entry of the trail says what the roll-over did, beside the records' own.
        Audit::Filter rolled;
        rolled.kind = Audit::KindText(Audit::Kind::RolledOver);
        const std::vector<Audit::Entry> entries = Audit::List(connection_, rolled);
        QCOMPARE(entries.size(), std::size_t(1));
        QVERIFY2(entries[0].detail.contains(QStringLiteral("\"promoted\":4")), qPrintable(entries[0].detail));
        // A removed graduate's permit is known still, and revoked: an old card no longer opens the gate.
        if (remove)
            QCOMPARE(Permits::Find(connection_, QStringLiteral("P4"))->record, 0);
    }

    void interrupted_data()
    {
        // `step` is the progress count at which the run is broken off. `fails` chooses between an
        // engine error thrown from the callback and the callback returning false.
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("fails");
        QTest::newRow("stopped after the work table") << 1 << false;
        QTest::newRow("engine failure after the revocations") << 2 << true;
        QTest::newRow("engine failure after the removal") << 3 << true;
        QTest::newRow("stopped after the validity, before the commit") << 5 << false;
    }
    void interrupted()
    {
        QFETCH(int, step);
        QFETCH(bool, fails);
        const QStringList before = snapshot(connection_);
        Rollover::Plan plan = Rollover::Read(connection_, 115);
        plan.removeGraduates = true;
        // The callback returns false exactly at `step`, so a stop happens at that point and
        // nowhere else.
        const auto progress = [&](qint64 done, qint64) {
            if (done == step && fails)
                throw DatabaseError(QStringLiteral("disk I/O error"));
            return done != step;
        };
        if (fails)
            QVERIFY_THROWS_EXCEPTION(DatabaseError, Rollover::Execute(connection_, plan, Today, progress));
        else
            QVERIFY_THROWS_EXCEPTION(Operation::Stopped, Rollover::Execute(connection_, plan, Today, progress));
        // Whether stopped or failed, the transaction is closed and the register matches the
        // snapshot taken before.
        QVERIFY(!connection_.InTransaction());
        QCOMPARE(snapshot(connection_), before);
        // And the next try runs from the start: no work table was left behind.
        Rollover::Execute(connection_, plan, Today);
        QVERIFY(snapshot(connection_) != before);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("klass");
        QTest::addColumn<QString>("becomes");
        QTest::addColumn<int>("fault");
        // A fault of -1 means the plan is accepted. Sending 資管一甲 to 資管四甲 merges nothing, since
        // 資管四甲 itself graduates. 資管三甲 is where 資管二甲 is promoted, and 資管專班 stays as it is, so both
        // are merges.
        QTest::newRow("onto a class that graduates") << "資管一甲"
                                                     << "資管四甲" << -1;
        QTest::newRow("onto a class promoted there") << "資管一甲"
                                                     << "資管三甲" << int(Rollover::Fault::Merged);
        QTest::newRow("onto a class left as it is") << "資管一甲"
                                                    << "資管專班" << int(Rollover::Fault::Merged);
        // A class of only a space counts as empty. A class of 21 characters is longer than the 班級
        // field allows.
        QTest::newRow("empty") << "資管專班"
                               << " " << int(Rollover::Fault::EmptyClass);
        QTest::newRow("longer than 班級")
            << "資管專班" << QString(21, QLatin1Char('x')) << int(Rollover::Fault::LongClass);
    }
    void refused()
    {
        QFETCH(QString, klass);
        QFETCH(QString, becomes);
        QFETCH(int, fault);
        Rollover::Plan plan = Rollover::Read(connection_, 115);
        for (Rollover::Row& r : plan.rows) {
            if (r.klass == klass)
                r.becomes = becomes;
        }
        const QStringList before = snapshot(connection_);
        try {
            Rollover::Execute(connection_, plan, Today);
            // Reached only when Execute did not throw, which the "graduates" row alone expects.
            QCOMPARE(-1, fault);
        } catch (const Rollover::Error& e) {
            QCOMPARE(int(e.What()), fault);
            // A refused plan leaves the register exactly as it was.
            QCOMPARE(snapshot(connection_), before);
        }
    }

private:
    // One connection for every test. `init` opens it on a fresh register and `cleanup` closes it.
    Connection connection_{QStringLiteral("ADOConnection1")};
};

QTEST_GUILESS_MAIN(TestRollover)
#include "TestRollover.moc"
