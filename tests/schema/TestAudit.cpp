// The trail on the store in use (files, or the server with KELVO_TEST_PG): entries chained so that one changed,
// removed or forgotten by hand is found, a purge and a record forgotten leave it verifiable, and on a server the
// entries cannot be changed.
#include "TestData.h"
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/Audit.h"
#include "schema/Permits.h"
#include "schema/Store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

class TestAudit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestData::FreshDataFolder();
        TestData::MakeRecordDatabase();
        Store::UseRegister(connection_);
        connection_.Open();
        if (TestData::OnServer()) {
            connection_.Exec(QStringLiteral("DROP TABLE IF EXISTS KelvoAudit CASCADE"));
            connection_.Exec(QStringLiteral("DROP FUNCTION IF EXISTS kelvo_audit_append CASCADE"));
            connection_.Exec(QStringLiteral("DROP FUNCTION IF EXISTS kelvo_audit_guard CASCADE"));
        }
        try {
            Audit::CreateMissing(connection_);
        } catch (const DatabaseError& error) {
            QFAIL(qPrintable(error.Text()));
        }
        Audit::SetActor({QStringLiteral("管理者甲"), QStringLiteral("管理者"), QStringLiteral("office-1")});
        for (int i = 1; i <= 4; ++i)
            Audit::Append(connection_, Audit::Kind::Changed, i, QStringLiteral("KLM-000%1").arg(i),
                          QJsonObject{{QStringLiteral("住址"), QStringLiteral("台北市 %1 號").arg(i)}});
    }
    void cleanup() { connection_.Close(); }

    void verifies()
    {
        QVERIFY(!Audit::Verify(connection_));
        const std::vector<Audit::Entry> entries = Audit::List(connection_, {});
        QCOMPARE(entries.size(), size_t(4));
        QCOMPARE(entries.front().seq, 4);
        QCOMPARE(entries.front().account, QStringLiteral("管理者甲"));
        QCOMPARE(entries.front().desk, QStringLiteral("office-1"));
        QCOMPARE(entries.front().at.size(), 24);
        Audit::Filter byPlate;
        byPlate.plate = QStringLiteral("ｋｌｍ－０００２");
        QCOMPARE(Audit::List(connection_, byPlate).size(), size_t(1));
    }

    // A transaction that leaves more entries than are sealed a page at a time chains them across the pages.
    void manyEntriesInOneTransaction()
    {
        connection_.Transaction();
        for (int i = 0; i < 2500; ++i)
            connection_.ExecPrepared(QStringLiteral("INSERT INTO Kelvo (\"車牌號碼\", \"住址\") VALUES (?, ?)"),
                                     {QStringLiteral("M-%1").arg(i), QStringLiteral("台中市 %1 號").arg(i)});
        connection_.Commit();
        QVERIFY(!Audit::Verify(connection_));
        Audit::Filter added;
        added.kind = Audit::KindText(Audit::Kind::Added);
        QCOMPARE(Audit::List(connection_, added).size(), size_t(2500));
    }

    // What a hand edit of the trail does, and the entry verify names.
    void tampering_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<qlonglong>("seq");
        QTest::addColumn<int>("why");
        QTest::addColumn<bool>("guarded"); // refused on a server
        QTest::newRow("account changed") << "UPDATE KelvoAudit SET Account = 'x' WHERE Seq = 2" << 2LL
                                         << int(Audit::Finding::Why::Changed) << true;
        QTest::newRow("detail changed") << "UPDATE KelvoAudit SET Detail = '{}' WHERE Seq = 3" << 3LL
                                        << int(Audit::Finding::Why::DetailChanged) << true;
        // The guard lets a marker in, as a forgetting writes it; only the trail's own record of it counts.
        QTest::newRow("forgotten without a purge")
            << QStringLiteral("UPDATE KelvoAudit SET Detail = '%1' WHERE Seq = 3").arg(Audit::ForgottenDetail()) << 3LL
            << int(Audit::Finding::Why::DetailChanged) << false;
        QTest::newRow("removed") << "DELETE FROM KelvoAudit WHERE Seq = 2" << 2LL << int(Audit::Finding::Why::Removed)
                                 << true;
        QTest::newRow("first removed") << "DELETE FROM KelvoAudit WHERE Seq = 1" << 1LL
                                       << int(Audit::Finding::Why::Removed) << true;
        // Written again with a hash of its own: the next entry's link finds it.
        QTest::newRow("rehashed") << "UPDATE KelvoAudit SET Hash = 'ab' WHERE Seq = 2" << 2LL
                                  << int(Audit::Finding::Why::Changed) << true;
    }
    void tampering()
    {
        QFETCH(QString, edit);
        QFETCH(qlonglong, seq);
        QFETCH(int, why);
        QFETCH(bool, guarded);
        if (TestData::OnServer() && guarded) {
            // The desk's own role is refused; the owner gets past the guard only with its trigger off.
            QVERIFY_THROWS_EXCEPTION(DatabaseError, connection_.Exec(edit));
            connection_.Exec(QStringLiteral("ALTER TABLE KelvoAudit DISABLE TRIGGER KelvoAuditGuard"));
        }
        connection_.Exec(edit);
        const std::optional<Audit::Finding> finding = Audit::Verify(connection_);
        QVERIFY(finding);
        QCOMPARE(finding->seq, seq);
        QCOMPARE(int(finding->why), why);
    }

    // A purge removes what came before and vouches for the entry it cut at; a record forgotten keeps no value.
    void purgeAndForget()
    {
        QCOMPARE(Audit::Forget(connection_, 3), 1);
        const std::optional<Audit::Finding> forgotten = Audit::Verify(connection_);
        QVERIFY2(!forgotten, qPrintable(forgotten ? Audit::FindingText(*forgotten) : QString()));
        QSqlQuery address = connection_.Exec(QStringLiteral("SELECT count(*) FROM KelvoAudit WHERE Detail LIKE ?"),
                                             {QStringLiteral("%台北市 3 號%")});
        QVERIFY(address.next());
        QCOMPARE(address.value(0).toInt(), 0);

        QCOMPARE(Audit::Purge(connection_, QDate::currentDate().addDays(2)), 5);
        QCOMPARE(Audit::Purge(connection_, QDate(2000, 1, 1)), 0);
        Audit::Append(connection_, Audit::Kind::SignedIn);
        QVERIFY(!Audit::Verify(connection_));
        QCOMPARE(Audit::List(connection_, {}).size(), size_t(2));
        // The purge's own entry removed: nothing vouches for where the trail starts.
        if (TestData::OnServer())
            connection_.Exec(QStringLiteral("ALTER TABLE KelvoAudit DISABLE TRIGGER KelvoAuditGuard"));
        connection_.Exec(QStringLiteral("DELETE FROM KelvoAudit WHERE Seq = 6"));
        const std::optional<Audit::Finding> finding = Audit::Verify(connection_);
        QVERIFY(finding);
        QCOMPARE(finding->seq, 6);
    }

    // What a noted head shows that the chain cannot: its newest entries cut off, or the trail written anew.
    void head_data()
    {
        QTest::addColumn<int>("appended"); // entries written after the head was noted
        QTest::addColumn<QString>("edit"); // on the trail afterwards; "purge": everything before the day after
        QTest::addColumn<bool>("verifies");
        QTest::addColumn<int>("found");
        QTest::newRow("held as the trail goes on") << 2 << "" << true << int(Audit::HeadFound::Held);
        QTest::newRow("tail cut") << 0 << "DELETE FROM KelvoAudit WHERE Seq >= 3" << true
                                  << int(Audit::HeadFound::Removed);
        QTest::newRow("written anew") << 1 << "UPDATE KelvoAudit SET Hash = 'ab' WHERE Seq = 4" << false
                                      << int(Audit::HeadFound::Changed);
        QTest::newRow("purged through it") << 0 << "purge" << true << int(Audit::HeadFound::Held);
        QTest::newRow("purged past it") << 1 << "purge" << true << int(Audit::HeadFound::Purged);
    }
    void head()
    {
        QFETCH(int, appended);
        QFETCH(QString, edit);
        QFETCH(bool, verifies);
        QFETCH(int, found);
        const std::optional<Audit::Head> noted = Audit::HeadOf(connection_);
        QVERIFY(noted);
        QCOMPARE(noted->seq, 4);
        const std::optional<Audit::Head> read = Audit::HeadOf(Audit::HeadText(*noted).toUpper());
        QVERIFY(read);
        QCOMPARE(read->seq, noted->seq);
        QCOMPARE(read->hash, noted->hash);
        for (int i = 0; i < appended; ++i)
            Audit::Append(connection_, Audit::Kind::SignedIn);
        if (edit == QLatin1String("purge")) {
            Audit::Purge(connection_, QDate::currentDate().addDays(2));
        } else if (!edit.isEmpty()) {
            if (TestData::OnServer())
                connection_.Exec(QStringLiteral("ALTER TABLE KelvoAudit DISABLE TRIGGER KelvoAuditGuard"));
            connection_.Exec(edit);
        }
        QCOMPARE(!Audit::Verify(connection_), verifies);
        QCOMPARE(int(Audit::Holds(connection_, *noted)), found);
        const QString forms[] = {QString(),
                                 QStringLiteral("4"),
                                 QStringLiteral("4:"),
                                 QStringLiteral("0:") + QString(64, u'a'),
                                 QStringLiteral("4:") + QString(63, u'a'),
                                 QStringLiteral("x:y")};
        for (const QString& text : forms)
            QVERIFY2(!Audit::HeadOf(text), qPrintable(text));
    }

    // The triggers record every change with who made it, in its own transaction: a change rolled back leaves
    // nothing, another program's change names no account, a photo is its size and digest, and a record removed
    // takes its values out of the trail.
    void recordChanges()
    {
        const auto write = [&](const QString& sql, const std::vector<QVariant>& values = {}) {
            connection_.Transaction();
            connection_.Exec(sql, values);
            connection_.Commit();
        };
        write(QStringLiteral("INSERT INTO Kelvo (Id, \"車牌號碼\", \"住址\") VALUES (10, 'KLM-0010', '台中市')"));
        write(QStringLiteral("UPDATE Kelvo SET \"住址\" = '高雄市', \"姓名\" = '王小明' WHERE Id = 10"));
        write(QStringLiteral("UPDATE Kelvo SET \"住址\" = '高雄市' WHERE Id = 10")); // nothing changed
        write(QStringLiteral("INSERT INTO KelvoPhoto (Id, \"相片\") VALUES (10, ?)"), {QByteArray("photo")});
        connection_.Transaction();
        connection_.Exec(QStringLiteral("UPDATE Kelvo SET \"住址\" = '屏東縣' WHERE Id = 10"));
        connection_.Rollback();

        Audit::Filter ofRecord;
        ofRecord.record = 10;
        std::vector<Audit::Entry> entries = Audit::List(connection_, ofRecord);
        QCOMPARE(entries.size(), size_t(3));
        QCOMPARE(entries[2].kind, QStringLiteral("新增"));
        QCOMPARE(entries[1].kind, QStringLiteral("修改"));
        QCOMPARE(entries[1].account, QStringLiteral("管理者甲"));
        const QJsonObject changed = QJsonDocument::fromJson(entries[1].detail.toUtf8()).object();
        QCOMPARE(changed.keys(), (QStringList{QStringLiteral("住址"), QStringLiteral("姓名")}));
        QCOMPARE(changed.value(QStringLiteral("住址")).toArray().at(0).toString(), QStringLiteral("台中市"));
        QCOMPARE(changed.value(QStringLiteral("住址")).toArray().at(1).toString(), QStringLiteral("高雄市"));
        const QJsonObject photo = QJsonDocument::fromJson(entries[0].detail.toUtf8())
                                      .object()
                                      .value(QStringLiteral("相片"))
                                      .toArray()
                                      .at(1)
                                      .toObject();
        QCOMPARE(photo.value(QStringLiteral("size")).toInt(), 5);
        QCOMPARE(photo.value(QStringLiteral("sha256")).toString(), Audit::HashOf("photo"));
        QVERIFY(!entries[0].detail.contains(QStringLiteral("photo")));

        // Another program's change: no account; sealed by this program's next transaction.
        {
            Connection other(QStringLiteral("TestAuditOther"));
            if (TestData::OnServer())
                other.SetServer(TestData::ServerConnInfo());
            else
                other.SetDatabaseFile(connection_.DatabaseFile());
            other.Open();
            other.Exec(QStringLiteral("UPDATE Kelvo SET \"住址\" = '花蓮縣' WHERE Id = 10"));
        }
        Audit::Append(connection_, Audit::Kind::SignedIn);
        entries = Audit::List(connection_, ofRecord);
        QCOMPARE(entries.size(), size_t(4));
        QVERIFY(entries[0].account.isEmpty());
        QVERIFY(!Audit::Verify(connection_));

        write(QStringLiteral("DELETE FROM Kelvo WHERE Id = 10"));
        QSqlQuery personal = connection_.Exec(
            QStringLiteral("SELECT count(*) FROM KelvoAudit WHERE RecordId = 10 AND (Detail LIKE '%市%' OR Detail "
                           "LIKE '%縣%' OR Detail LIKE '%王小明%')"));
        QVERIFY(personal.next());
        QCOMPARE(personal.value(0).toInt(), 0);
        entries = Audit::List(connection_, ofRecord);
        QCOMPARE(entries[0].kind, QStringLiteral("刪除"));
        QCOMPARE(entries[0].plate, QStringLiteral("KLM-0010"));
        const std::optional<Audit::Finding> finding = Audit::Verify(connection_);
        QVERIFY2(!finding, qPrintable(finding ? Audit::FindingText(*finding) : QString()));
    }

private:
    Connection connection_{QStringLiteral("TestAudit")};
};

QTEST_GUILESS_MAIN(TestAudit)
#include "TestAudit.moc"
