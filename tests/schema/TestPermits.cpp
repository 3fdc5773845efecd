// The permit's life on the store in use (files, or the server with KELVO_TEST_PG): the verdict of each state, a
// reissue that revokes the old card, a class given a date at once, and the plates' one key.
#include "TestData.h"
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/Permits.h"
#include "schema/Store.h"

#include <QSqlQuery>
#include <QTest>

namespace {

// A fixed day, so every verdict and revocation date in these tests compares against the same date
// instead of the clock.
const QDate Today(2026, 12, 17);

// Builds one record in the twelve-field order listed below; only plate, permit number, class and
// division vary, the name and department are fixed, the photo is a null QVariant and the other
// texts are empty.
std::vector<QVariant> row(const QString& plate, const QString& permit, const QString& division, const QString& klass)
{
    // Field order: plate, permit, identity, name, department, class, student, address, mobile, home, photo, division.
    return {plate,
            permit,
            QString(),
            QStringLiteral("王小明"),
            QStringLiteral("資管"),
            klass,
            QString(),
            QString(),
            QString(),
            QString(),
            QVariant(),
            division};
}

} // namespace

class TestPermits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test: three records whose ids follow this order. The third has no permit
    // number and is the only one in the second division, which the revoke and validity tests rely
    // on.
    void init()
    {
        TestData::FreshDataFolder();
        TestData::MakeRecordDatabase(
            {row(QStringLiteral("KLM-0001"), QStringLiteral("P2026-1"), QStringLiteral("日間部"),
                 QStringLiteral("資管一甲")),
             row(QStringLiteral("ＸＹＺ－５６７８"), QStringLiteral("P2026-2"), QStringLiteral("日間部"),
                 QStringLiteral("資管二甲")),
             row(QStringLiteral("ABC-1"), QString(), QStringLiteral("進修部"), QStringLiteral("資管一甲"))});
        // Chooses the store for connection_ before it is opened, so Open reaches whichever store
        // the run uses.
        Store::UseRegister(connection_);
        connection_.Open();
        try {
            // The permit tables must exist before any test. A DatabaseError here fails init with
            // its own text instead of escaping into QTest.
            Permits::CreateMissing(connection_);
        } catch (const DatabaseError& error) {
            QFAIL(qPrintable(error.Text()));
        }
    }
    // Closed after every test, so each init opens the connection again on its fresh data.
    void cleanup() { connection_.Close(); }

    // Every spelling here must give the same key: case is folded, full-width letters and digits
    // are narrowed, and dashes and spaces of any width are dropped.
    void plateKey_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("ascii") << QStringLiteral("klm-0001");
        QTest::newRow("full width") << QStringLiteral("ＫＬＭ－０００１");
        QTest::newRow("full-width dash") << QStringLiteral("KLM－0001");
        QTest::newRow("ideographic space") << QStringLiteral("KLM　0001");
        QTest::newRow("en dash") << QStringLiteral("KLM–0001");
        QTest::newRow("no-break space") << QStringLiteral("KLM\u00a00001");
    }
    void plateKey()
    {
        QFETCH(QString, typed);
        // For example "KLM–0001" loses the en dash and "klm-0001" is upper-cased; both give
        // KLM0001.
        QCOMPARE(Permits::PlateKey(typed), QStringLiteral("KLM0001"));
    }

    // Dates are judged against Today: no date is valid, Today itself is still valid, the day
    // before is expired, and revocation wins over a date still ahead.
    void verdict_data()
    {
        QTest::addColumn<QDate>("until");
        QTest::addColumn<bool>("revoked");
        QTest::addColumn<int>("verdict");
        QTest::newRow("no date") << QDate() << false << int(Permits::Verdict::Valid);
        QTest::newRow("valid today") << Today << false << int(Permits::Verdict::Valid);
        QTest::newRow("expired yesterday") << Today.addDays(-1) << false << int(Permits::Verdict::Expired);
        QTest::newRow("revoked, still dated") << Today.addDays(100) << true << int(Permits::Verdict::Revoked);
    }
    void verdict()
    {
        QFETCH(QDate, until);
        QFETCH(bool, revoked);
        QFETCH(int, verdict);
        // A Permit built in memory, so Judge is tested apart from the store.
        Permits::Permit permit;
        permit.validUntil = until;
        permit.revoked = revoked;
        QCOMPARE(int(Permits::Judge(permit, Today)), verdict);
    }

    // Untouched, a record's permit is valid with no date; each command changes what a later reading finds.
    void commands()
    {
        // Before any command the record has no stored permit row, yet its number comes from the
        // record and judges valid with no date.
        Permits::Permit first = Permits::OfRecord(connection_, 1);
        QVERIFY(!first.stored);
        QCOMPARE(first.number, QStringLiteral("P2026-1"));
        QCOMPARE(int(Permits::Judge(first, Today)), int(Permits::Verdict::Valid));

        // Extended before the reissue; the check on now.validUntil below shows the date carries
        // over to the new card.
        Permits::Extend(connection_, 1, QDate(2027, 7, 31));
        const QString fresh = Permits::Reissue(connection_, 1, Today);
        // The first reissue appends -R1 to the record's number, the next one -R2.
        QCOMPARE(fresh, QStringLiteral("P2026-1-R1"));
        // The old number is looked up in lower case with a space for the dash and is still found,
        // so lookups go by the normalised key.
        const std::optional<Permits::Permit> old = Permits::Find(connection_, QStringLiteral("p2026 1"));
        QVERIFY(old);
        QVERIFY(old->revoked);
        QCOMPARE(old->reason, std::optional(Permits::Reason::Reissued));
        QCOMPARE(old->revokedOn, Today);
        const Permits::Permit now = Permits::OfRecord(connection_, 1);
        QCOMPARE(now.number, fresh);
        QCOMPARE(now.validUntil, QDate(2027, 7, 31));
        QVERIFY(!now.revoked);
        // The number is never given again, though its record is gone.
        QCOMPARE(Permits::Reissue(connection_, 1, Today), QStringLiteral("P2026-1-R2"));
        // The record itself is deleted: its permits stay findable, and one whose record is gone
        // reports record 0.
        connection_.Exec(QStringLiteral("DELETE FROM Kelvo WHERE Id = 1"));
        QVERIFY(Permits::Find(connection_, QStringLiteral("P2026-1-R1")));
        QCOMPARE(Permits::Find(connection_, QStringLiteral("P2026-1-R2"))->record, 0);

        // Record 2 is revoked for withdrawal, so it judges Revoked and its reason has a display
        // text.
        Permits::Revoke(connection_, 2, Permits::Reason::Withdrawn, Today);
        const Permits::Permit revoked = Permits::OfRecord(connection_, 2);
        QCOMPARE(int(Permits::Judge(revoked, Today)), int(Permits::Verdict::Revoked));
        QCOMPARE(Permits::ReasonText(*revoked.reason), QStringLiteral("退學"));
        // Record 3 has no permit number, and revoking it is expected to throw DatabaseError.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, Permits::Revoke(connection_, 3, Permits::Reason::Other, Today));
    }

    // A division's date reaches its permits, not a revoked one's, nor another division's.
    void setValidity()
    {
        // Record 2, in the same division, is revoked first, so the count is 1 and record 2 stays
        // undated; the second division's only record has no permit, giving 0.
        Permits::Revoke(connection_, 2, Permits::Reason::Violation, Today);
        QCOMPARE(Permits::SetValidity(connection_, QStringLiteral("日間部"), {}, {}, QDate(2027, 7, 31)), 1);
        QCOMPARE(Permits::OfRecord(connection_, 1).validUntil, QDate(2027, 7, 31));
        QVERIFY(!Permits::OfRecord(connection_, 2).validUntil.isValid());
        QCOMPARE(Permits::SetValidity(connection_, QStringLiteral("進修部"), {}, {}, QDate(2027, 7, 31)), 0);
    }

    // Keys follow the plates, whoever changed them.
    void refreshKeys()
    {
        // The first refresh writes a key for all three records; a second finds nothing changed and
        // returns 0.
        QCOMPARE(Permits::RefreshKeys(connection_), 3);
        QCOMPARE(Permits::RefreshKeys(connection_), 0);
        // A plate changed directly in SQL, outside Permits, is picked up by the next refresh as
        // exactly one changed key.
        connection_.Exec(QStringLiteral("UPDATE Kelvo SET \"車牌號碼\" = 'klm 0002' WHERE Id = 1"));
        QCOMPARE(Permits::RefreshKeys(connection_), 1);
        // Record 2's full-width plate is expected under its narrowed key XYZ5678.
        QSqlQuery query = connection_.Exec(QStringLiteral("SELECT Id FROM KelvoKey WHERE PlateKey = ? ORDER BY Id"),
                                           {QStringLiteral("XYZ5678")});
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toLongLong(), 2);
        query = connection_.Exec(QStringLiteral("SELECT PlateKey FROM KelvoKey WHERE Id = 1"));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("KLM0002"));
    }

private:
    // One named connection, opened by init, used by every test and closed by cleanup.
    Connection connection_{QStringLiteral("TestPermits")};
};

QTEST_GUILESS_MAIN(TestPermits)
#include "TestPermits.moc"
