// The push to a server as an operation: one transaction, refused over Kelvo's tables, undone by a stop.
#include "TestData.h"

#include "dataset/Connection.h"
#include "operations/ServerStore.h"
#include "schema/Audit.h"
#include "schema/Permits.h"
#include "schema/Schema.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

// Each test starts from what init builds: two local database files made afresh in the temporary
// folder, and a connection to the server. Cleanup drops all three connections.
class TestServerStore : public QObject
{
    Q_OBJECT

    QTemporaryDir files_;
    // accounts_ opens Password.mdb, records_ opens Kelvo.mdb, and server_ is the server
    // connection; each is reset before its file is removed or made again.
    std::unique_ptr<Connection> accounts_, records_, server_;

    std::unique_ptr<Connection> open(const QString& path)
    {
        // The connection is named by the prefix and the path's last segment, so ".../Kelvo.mdb"
        // gives "TestServerStoreKelvo.mdb" and the two local files never share a connection name.
        auto connection = std::make_unique<Connection>(QStringLiteral("TestServerStore") + path.section('/', -1));
        connection->SetDatabaseFile(path);
        connection->Open();
        return connection;
    }

    // Every row of a query, its values joined by "|".
    static QStringList all(const Connection& connection, const char* sql)
    {
        // Each value is turned into text with toString, so a NULL column shows as an empty field
        // between the bars.
        QSqlQuery query = connection.Exec(QString::fromUtf8(sql));
        QStringList rows;
        while (query.next()) {
            QStringList values;
            for (int i = 0; i < query.record().count(); ++i)
                values << query.value(i).toString();
            rows << values.join('|');
        }
        return rows;
    }

private Q_SLOTS:
    // This desk's files with one account and two records, one with a photo; the server's database empty.
    void init()
    {
        SKIP_WITHOUT_SERVER();
        // The connections are closed first, so the old files are no longer held open when they are
        // removed and made again.
        server_.reset();
        accounts_.reset();
        records_.reset();
        TestData::FreshDataFolder();
        const QString accountFile = files_.filePath(QStringLiteral("Password.mdb"));
        const QString recordFile = files_.filePath(QStringLiteral("Kelvo.mdb"));
        // Removing the files first means the Create calls always start from no file.
        QFile::remove(accountFile);
        QFile::remove(recordFile);
        Schema::CreateAccountDatabase(accountFile);
        Schema::CreateRecordDatabase(recordFile);
        accounts_ = open(accountFile);
        records_ = open(recordFile);
        // The one account has the administrator role, which gives pushCopiesOnceOnly its count of
        // 1.
        accounts_->Exec(QStringLiteral("INSERT INTO Userinfo VALUES (?, 'clerk', 'hash')"),
                        {Schema::AdministratorRole});
        // The ids 5 and 9 are set by hand; pushCopiesOnceOnly later checks that the server's next
        // id follows 9.
        records_->Exec(QStringLiteral("INSERT INTO Kelvo (Id, \"車牌號碼\") VALUES (5, 'ABC-1234'), (9, 'XYZ-0001')"));
        // Only record 9 gets a photo, so a push counts one photo.
        records_->Exec(QStringLiteral("INSERT INTO KelvoPhoto VALUES (9, ?)"), {TestData::SampleBitmap()});
        server_ = std::make_unique<Connection>(QStringLiteral("TestServerStoreServer"));
        server_->SetServer(TestData::ServerConnInfo());
        server_->Open();
    }
    void cleanup()
    {
        server_.reset();
        accounts_.reset();
        records_.reset();
    }

    void pushCopiesOnceOnly()
    {
        // A permit row for record 5 shows that the permits' table is copied field for field,
        // Chinese text included.
        records_->Exec(QStringLiteral("INSERT INTO KelvoPermits VALUES ('P1', 5, '2027-07-31', '註銷', '2026-12-01', "
                                      "'違規')"));
        const ServerStore::Pushed pushed = ServerStore::Push(*accounts_, *records_, *server_);
        QCOMPARE(pushed.accounts, qint64(1));
        QCOMPARE(pushed.records, qint64(2));
        QCOMPARE(pushed.photos, qint64(1));
        // No settings rows were inserted, so none are counted.
        QCOMPARE(pushed.settings, qint64(0));
        // The tables the push makes, in the order KelvoTables lists them; the audit table is also
        // made but is not among them, as the refusal below shows.
        const QStringList tables{Schema::AccountTable, Schema::RecordTable, Schema::PhotoTable, Permits::PermitTable,
                                 Permits::KeyTable};
        QCOMPARE(ServerStore::KelvoTables(*server_), tables);
        QCOMPARE(all(*server_, "SELECT * FROM KelvoPermits"), QStringList{"P1|5|2027-07-31|註銷|2026-12-01|違規"});
        // The file's records had no keys yet: the server's are made.
        QCOMPARE(all(*server_, "SELECT * FROM KelvoKey ORDER BY Id"),
                 (QStringList{"5|ABC-1234|ABC1234", "9|XYZ-0001|XYZ0001"}));
        QCOMPARE(ServerStore::CountRecords(*server_), qint64(2));
        QCOMPARE(ServerStore::CountPhotos(*server_), qint64(1));
        QCOMPARE(ServerStore::CountAccounts(*server_), qint64(1));
        // The identities are kept, and new ones follow them.
        const std::int64_t id = server_->Insert(QStringLiteral("INSERT INTO Kelvo (\"車牌號碼\") VALUES ('NEW-0001')"));
        // The largest copied id is 9, so 10 shows that the server's identity was moved past the
        // copied rows.
        QCOMPARE(id, std::int64_t(10));
        try {
            ServerStore::Push(*accounts_, *records_, *server_);
            QFAIL("a second push was not refused");
        } catch (const ServerStore::Error& e) {
            // A push onto a server that already holds these tables is refused with HasTables, and
            // the error lists every table it found.
            QCOMPARE(e.What(), ServerStore::Kind::HasTables);
            QCOMPARE(e.Values(), QStringList(tables) << Audit::Table);
        }
    }

    // A register made before the permits' tables: the server gets them, empty, and the keys.
    void pushOfARegisterWithoutPermitTables()
    {
        // Dropping both tables makes the file look like one made before permits existed.
        records_->Exec(QStringLiteral("DROP TABLE KelvoKey"));
        records_->Exec(QStringLiteral("DROP TABLE KelvoPermits"));
        ServerStore::Push(*accounts_, *records_, *server_);
        QCOMPARE(all(*server_, "SELECT count(*) FROM KelvoPermits"), QStringList{"0"});
        QCOMPARE(all(*server_, "SELECT * FROM KelvoKey ORDER BY Id"),
                 (QStringList{"5|ABC-1234|ABC1234", "9|XYZ-0001|XYZ0001"}));
    }

    // Rows go many to a statement: full batches, the rest, photos cut short by their size, identities with gaps,
    // empty fields and NULLs arrive as they were.
    void pushCopiesEveryRowInBatches()
    {
        // The two records from init are removed, so every id below is a multiple of 3.
        records_->Exec(QStringLiteral("DELETE FROM Kelvo"));
        // One transaction holds all 1,835 inserts, and they commit together.
        records_->Transaction();
        for (int i = 1; i <= 1234; ++i)
            records_->Exec(
                QStringLiteral("INSERT INTO Kelvo (Id, \"車牌號碼\", \"姓名\", \"住址\") VALUES (?, ?, ?, ?)"),
                {i * 3, QStringLiteral("P-%1").arg(i), i % 7 ? QVariant(QStringLiteral("名%1").arg(i)) : QVariant(),
                 i % 5 ? QVariant(QString()) : QVariant(QStringLiteral("台北 '%1' \\ ;").arg(i))});
        // 600 photos of 20 KB and one of 9 MB: more than a statement's share of bytes.
        for (int i = 1; i <= 600; ++i)
            records_->Exec(QStringLiteral("INSERT INTO KelvoPhoto VALUES (?, ?)"),
                           {i * 3, QByteArray(20000, char(i % 256)) + QByteArray::number(i)});
        // 9 << 20 is 9,437,184 zero bytes, put on id 3000, the record with i = 1000.
        records_->Exec(QStringLiteral("INSERT INTO KelvoPhoto VALUES (?, ?)"), {3 * 1000, QByteArray(9 << 20, '\0')});
        records_->Commit();
        const ServerStore::Pushed pushed = ServerStore::Push(*accounts_, *records_, *server_);
        QCOMPARE(pushed.records, qint64(1234));
        // 600 small photos plus the large one give 601.
        QCOMPARE(pushed.photos, qint64(601));
        // Each row is id, plate, name, address (NULL written as "NULL"), the photo's SHA-1 in hex,
        // and whether the photo is NULL. A record with no photo hashes empty bytes and ends in
        // "true". The last arg fills %6.
        const auto rows = [](const Connection& connection) {
            QSqlQuery query = connection.Exec(QStringLiteral(
                "SELECT k.Id, k.\"車牌號碼\", k.\"姓名\", k.\"住址\", p.\"相片\" FROM Kelvo k LEFT JOIN KelvoPhoto p "
                "ON p.Id = k.Id ORDER BY k.Id"));
            QStringList all;
            while (query.next())
                all << QStringLiteral("%1|%2|%3|%4|%5|%6")
                           .arg(query.value(0).toString(), query.value(1).toString(),
                                query.value(2).isNull() ? QStringLiteral("NULL") : query.value(2).toString(),
                                query.value(3).isNull() ? QStringLiteral("NULL") : query.value(3).toString(),
                                QString::fromLatin1(
                                    QCryptographicHash::hash(query.value(4).toByteArray(), QCryptographicHash::Sha1)
                                        .toHex()))
                           .arg(query.value(4).isNull());
            return all;
        };
        const QStringList local = rows(*records_);
        QCOMPARE(local.size(), 1234);
        // Every row must match the file's, in the same order of ids.
        QCOMPARE(rows(*server_), local);
    }

    void stopLeavesTheServerAsItWas_data()
    {
        // step is the done count at which the callback stops the push.
        QTest::addColumn<int>("step");
        QTest::newRow("after the accounts") << 1;
        QTest::newRow("at the end") << 4;
    }
    void stopLeavesTheServerAsItWas()
    {
        QFETCH(int, step);
        // The callback answers false once done reaches step. The push must then end with
        // Operation::Stopped.
        QVERIFY_THROWS_EXCEPTION(
            Operation::Stopped,
            ServerStore::Push(*accounts_, *records_, *server_, [step](qint64 done, qint64) { return done < step; }));
        // After a stop the server has no Kelvo tables and no audit table, so the whole push was
        // undone.
        QCOMPARE(ServerStore::KelvoTables(*server_), QStringList());
        QVERIFY(!server_->GetEngine().HasTable(*server_, Audit::Table));
    }

    // The file's trail goes first on the server, each entry as it was, chained there anew, then the push's own;
    // the rows' 新增 are the file's alone, and the server's own entries chain on after them.
    void pushCarriesTheTrail()
    {
        // Entries appended after this carry this actor's account, role and desk.
        Audit::SetActor({QStringLiteral("管理者甲"), QStringLiteral("管理者"), QStringLiteral("office-1")});
        Audit::Append(*records_, Audit::Kind::Changed, 5, QStringLiteral("ABC-1234"),
                      QJsonObject{{QStringLiteral("住址"), QStringLiteral("台北市")}});
        Audit::Forget(*records_, 9);
        Audit::Append(*records_, Audit::Kind::SignedIn);
        const auto fields = [](const Audit::Entry& e) {
            return QStringList{e.at, e.account, e.role, e.desk, e.kind, QString::number(e.record), e.plate, e.detail};
        };
        QList<QStringList> file;
        // List gives the newest entry first, as the server's front entry below shows; prepending
        // each entry turns the list oldest first.
        for (const Audit::Entry& e : Audit::List(*records_, {}))
            file.prepend(fields(e));
        QCOMPARE(file.size(), 6); // two 新增, the photo's 修改, 修改, 清除, 登入

        const ServerStore::Pushed pushed = ServerStore::Push(*accounts_, *records_, *server_);
        QCOMPARE(pushed.entries, qint64(6));
        std::vector<Audit::Entry> entries = Audit::List(*server_, {});
        // The six carried entries plus the push's own 移轉.
        QCOMPARE(entries.size(), size_t(7));
        QCOMPARE(entries.front().kind, QStringLiteral("移轉"));
        const QJsonObject push = QJsonDocument::fromJson(entries.front().detail.toUtf8()).object();
        // The 移轉 detail records how many entries were carried and how many records were pushed.
        QCOMPARE(push.value(QStringLiteral("carried")).toInteger(), 6);
        QCOMPARE(push.value(QStringLiteral("records")).toInteger(), 2);
        QList<QStringList> carried;
        // Walking from the oldest entry and stopping before the front leaves out the push's own
        // entry.
        for (auto e = entries.rbegin(); e + 1 != entries.rend(); ++e)
            carried << fields(*e);
        QCOMPARE(carried, file);
        // Verify gives no finding when the chain on the server holds; the message prints a finding
        // if there is one.
        std::optional<Audit::Finding> finding = Audit::Verify(*server_);
        QVERIFY2(!finding, qPrintable(finding ? Audit::FindingText(*finding) : QString()));

        server_->Exec(QStringLiteral("UPDATE Kelvo SET \"住址\" = '高雄市' WHERE Id = 5"));
        Audit::Filter changes;
        changes.record = 5;
        entries = Audit::List(*server_, changes);
        // Record 5 now has three entries: its 新增 and the file's 修改, both carried, then the
        // server's new 修改, which is first.
        QCOMPARE(entries.size(), size_t(3));
        QCOMPARE(entries.front().kind, QStringLiteral("修改"));
        finding = Audit::Verify(*server_);
        QVERIFY2(!finding, qPrintable(finding ? Audit::FindingText(*finding) : QString()));
    }

    // A trail changed by hand is not pushed, and nothing reaches the server.
    void pushRefusesATrailThatDoesNotVerify()
    {
        Audit::Append(*records_, Audit::Kind::SignedIn);
        // Changing one field of entry 1 by hand breaks the chain.
        records_->Exec(QStringLiteral("UPDATE KelvoAudit SET Account = 'someone' WHERE Seq = 1"));
        try {
            ServerStore::Push(*accounts_, *records_, *server_);
            QFAIL("a trail that does not verify was pushed");
        } catch (const ServerStore::Error& e) {
            QCOMPARE(e.What(), ServerStore::Kind::TrailBroken);
            // The first value names the entry that no longer verifies.
            QCOMPARE(e.Value(0), QStringLiteral("entry 1 was changed"));
        }
        // A refused trail leaves the server with no tables at all.
        QCOMPARE(ServerStore::KelvoTables(*server_), QStringList());
    }
};

QTEST_MAIN(TestServerStore)
#include "TestServerStore.moc"
