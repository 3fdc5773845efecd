// A record set's snapshot of row identities: the rows the table had when it opened, read again without those other
// programs added since or those they removed, and the places of rows joined or posted since; the figures and the
// identities an engine sends are checked before anything is kept.
#include "TestData.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "dataset/IdentitySnapshot.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

QList<qlonglong> idsOf(const IdentitySnapshot& snapshot)
{
    return QList<qlonglong>(snapshot.Ids().begin(), snapshot.Ids().end());
}

} // namespace

class TestIdentitySnapshot : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<Connection> connection_;

    void insert(const QList<qlonglong>& ids)
    {
        for (const qlonglong id : ids)
            connection_->Exec(QStringLiteral("INSERT INTO Snap (Id) VALUES (?)"), {QVariant(id)});
    }
    void remove(const QList<qlonglong>& ids)
    {
        for (const qlonglong id : ids)
            connection_->Exec(QStringLiteral("DELETE FROM Snap WHERE Id = ?"), {QVariant(id)});
    }

private Q_SLOTS:
    // On the files, or the server KELVO_TEST_PG names: the engines send their identities each their own way.
    void init()
    {
        connection_ = std::make_unique<Connection>(QStringLiteral("ADOTable1"));
        if (TestData::OnServer()) {
            connection_->SetServer(TestData::ServerConnInfo());
        } else {
            const QString path = dir_.filePath(QStringLiteral("snap.db"));
            QFile::remove(path);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly)); // an empty file is an empty database
            file.close();
            connection_->SetDatabaseFile(path);
        }
        connection_->Open();
        connection_->Exec(QStringLiteral("DROP TABLE IF EXISTS Snap"));
        connection_->Exec(QStringLiteral("CREATE TABLE Snap (Id BIGINT PRIMARY KEY)"));
    }
    void cleanup() { connection_.reset(); }

    // The rows at opening are the snapshot's, however their identities lie; what another program does between the
    // opening and the read: a row it adds stays out, one it removes is left out.
    void readsTheRowsOfOpening_data()
    {
        QTest::addColumn<QList<qlonglong>>("atOpening");
        QTest::addColumn<QList<qlonglong>>("added");
        QTest::addColumn<QList<qlonglong>>("removed");
        QTest::addColumn<QList<qlonglong>>("ids");
        const QList<qlonglong> none;
        QTest::newRow("empty") << none << none << none << none;
        QTest::newRow("empty at opening, rows added") << none << QList<qlonglong>{1, 2} << none << none;
        QTest::newRow("without gaps") << QList<qlonglong>{1, 2, 3, 4} << none << none << QList<qlonglong>{1, 2, 3, 4};
        QTest::newRow("with gaps") << QList<qlonglong>{2, 5, 6, 40} << none << none << QList<qlonglong>{2, 5, 6, 40};
        QTest::newRow("below zero") << QList<qlonglong>{-7, -6, 0, 3} << none << none << QList<qlonglong>{-7, -6, 0, 3};
        QTest::newRow("rows added above")
            << QList<qlonglong>{1, 2, 3} << QList<qlonglong>{4, 5} << none << QList<qlonglong>{1, 2, 3};
        QTest::newRow("rows added above, with gaps")
            << QList<qlonglong>{1, 5} << QList<qlonglong>{6, 7, 20} << none << QList<qlonglong>{1, 5};
        QTest::newRow("a row removed") << QList<qlonglong>{1, 2, 3, 4} << none << QList<qlonglong>{2}
                                       << QList<qlonglong>{1, 3, 4};
        QTest::newRow("the highest removed, another added")
            << QList<qlonglong>{1, 2, 3} << QList<qlonglong>{4} << QList<qlonglong>{3} << QList<qlonglong>{1, 2};
        QTest::newRow("every row removed") << QList<qlonglong>{1, 2} << none << QList<qlonglong>{1, 2} << none;
        QTest::newRow("every row replaced by others")
            << QList<qlonglong>{1, 2} << QList<qlonglong>{3, 4} << QList<qlonglong>{1, 2} << none;
        // The top of 64 bits, without gaps and with: never stepped past.
        QTest::newRow("up to the top of 64 bits") << QList<qlonglong>{INT64_MAX - 2, INT64_MAX - 1, INT64_MAX} << none
                                                  << none << QList<qlonglong>{INT64_MAX - 2, INT64_MAX - 1, INT64_MAX};
        QTest::newRow("both ends of 64 bits")
            << QList<qlonglong>{INT64_MIN, INT64_MAX} << none << none << QList<qlonglong>{INT64_MIN, INT64_MAX};
    }
    void readsTheRowsOfOpening()
    {
        QFETCH(QList<qlonglong>, atOpening);
        QFETCH(QList<qlonglong>, added);
        QFETCH(QList<qlonglong>, removed);
        QFETCH(QList<qlonglong>, ids);
        insert(atOpening);
        IdentitySnapshot snapshot(*connection_, QStringLiteral("Snap"));
        snapshot.NoteHighest();
        insert(added);
        remove(removed);
        snapshot.Read();
        QCOMPARE(idsOf(snapshot), ids);
        QCOMPARE(snapshot.Count(), ids.size());
        QCOMPARE(snapshot.Empty(), ids.isEmpty());
        for (int i = 0; i < ids.size(); ++i) {
            QCOMPARE(snapshot.At(i), ids[i]);
            QCOMPARE(snapshot.IndexOf(ids[i]), i);
        }
        for (const qlonglong id : added + removed) {
            if (!ids.contains(id))
                QCOMPARE(snapshot.IndexOf(id), -1);
        }
    }

    // A highest noted again takes in what was added before it; a read that fails keeps the snapshot as it was.
    void notingAgainAndFailing()
    {
        insert({1, 2, 3});
        IdentitySnapshot snapshot(*connection_, QStringLiteral("Snap"));
        snapshot.NoteHighest();
        insert({4, 10});
        snapshot.Read();
        QCOMPARE(idsOf(snapshot), (QList<qlonglong>{1, 2, 3}));
        snapshot.NoteHighest();
        insert({11});
        snapshot.Read();
        QCOMPARE(idsOf(snapshot), (QList<qlonglong>{1, 2, 3, 4, 10}));
        connection_->Exec(QStringLiteral("DROP TABLE Snap"));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, snapshot.Read());
        QCOMPARE(idsOf(snapshot), (QList<qlonglong>{1, 2, 3, 4, 10}));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, snapshot.NoteHighest());
        snapshot.Clear();
        QVERIFY(snapshot.Empty());
    }

    // Rows join the snapshot after it was read: one stored since (found by a search) at its place by identity,
    // a new one posted at the place the record set chose. IndexOf finds each row wherever it stands, once the
    // identities no longer ascend too.
    void placesOfRowsSinceTheRead_data()
    {
        QTest::addColumn<QStringList>("operations"); // "j7": join 7; "i2:7": insert 7 at 2; "r2": remove at 2
        QTest::addColumn<QList<qlonglong>>("ids");
        QTest::addColumn<QList<int>>("joinedAt"); // the index each join returned
        QTest::newRow("joins in the middle and at the ends")
            << QStringList{"j25", "j5", "j99"} << QList<qlonglong>{5, 10, 20, 25, 30, 99} << QList<int>{2, 0, 5};
        QTest::newRow("a post in order") << QStringList{"i1:15", "j12"} << QList<qlonglong>{10, 12, 15, 20, 30}
                                         << QList<int>{1};
        QTest::newRow("a post out of order, then a join goes last")
            << QStringList{"i0:99", "j15"} << QList<qlonglong>{99, 10, 20, 30, 15} << QList<int>{4};
        QTest::newRow("a post at the end, out of order")
            << QStringList{"i3:1", "j25"} << QList<qlonglong>{10, 20, 30, 1, 25} << QList<int>{4};
        QTest::newRow("removed, then joined again")
            << QStringList{"r1", "j20"} << QList<qlonglong>{10, 20, 30} << QList<int>{1};
        QTest::newRow("every row removed, then a post")
            << QStringList{"r0", "r0", "r0", "i0:7", "j3"} << QList<qlonglong>{3, 7} << QList<int>{0};
    }
    void placesOfRowsSinceTheRead()
    {
        QFETCH(QStringList, operations);
        QFETCH(QList<qlonglong>, ids);
        QFETCH(QList<int>, joinedAt);
        insert({10, 20, 30});
        IdentitySnapshot snapshot(*connection_, QStringLiteral("Snap"));
        snapshot.NoteHighest();
        snapshot.Read();
        QList<int> joined;
        for (const QString& operation : operations) {
            const QStringList values = operation.mid(1).split(u':');
            if (operation.front() == u'j')
                joined.append(snapshot.Join(values[0].toLongLong()));
            else if (operation.front() == u'i')
                snapshot.InsertAt(values[0].toInt(), values[1].toLongLong());
            else
                snapshot.RemoveAt(values[0].toInt());
        }
        QCOMPARE(idsOf(snapshot), ids);
        QCOMPARE(joined, joinedAt);
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(snapshot.IndexOf(ids[i]), i);
        QCOMPARE(snapshot.IndexOf(11), -1);
        QCOMPARE(snapshot.IndexOf(1000), -1);
        // A read starts again from the table, in ascending order.
        snapshot.Read();
        QCOMPARE(idsOf(snapshot), (QList<qlonglong>{10, 20, 30}));
    }

    // A table with gaps in its identities gives them as one comma-joined text, in no promised order, single or as
    // runs "first:last". The text holds as many as the count says, or nothing is kept: a run is counted before it
    // is expanded.
    void identitiesFromText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qlonglong>("highest");
        QTest::addColumn<qlonglong>("count");
        QTest::addColumn<QList<qlonglong>>("ids");
        QTest::addColumn<QString>("error"); // empty: read
        QTest::newRow("ascending") << QByteArray("1,2,30") << 30LL << 3LL << QList<qlonglong>{1, 2, 30} << "";
        QTest::newRow("out of order") << QByteArray("30,1,2") << 30LL << 3LL << QList<qlonglong>{1, 2, 30} << "";
        QTest::newRow("added since opening") << QByteArray("1,31,2,40") << 30LL << 4LL << QList<qlonglong>{1, 2} << "";
        QTest::newRow("zero and below") << QByteArray("-4,0,7") << 7LL << 3LL << QList<qlonglong>{-4, 0, 7} << "";
        // Past what a double holds exactly.
        QTest::newRow("large") << QByteArray("9007199254740993,1") << 9007199254740993LL << 2LL
                               << QList<qlonglong>{1, 9007199254740993LL} << "";
        QTest::newRow("none") << QByteArray() << 30LL << 0LL << QList<qlonglong>{} << "";
        // A server sends runs of consecutive identities.
        QTest::newRow("runs") << QByteArray("1:3,5,7:8") << 30LL << 6LL << QList<qlonglong>{1, 2, 3, 5, 7, 8} << "";
        QTest::newRow("run past the highest")
            << QByteArray("1,28:32") << 30LL << 6LL << QList<qlonglong>{1, 28, 29, 30} << "";
        QTest::newRow("run from below zero")
            << QByteArray("-2:1") << 30LL << 4LL << QList<qlonglong>{-2, -1, 0, 1} << "";
        // The ends of 64 bits: read, expanded up to the highest without stepping past it.
        QTest::newRow("a run to the top of 64 bits")
            << QByteArray("9223372036854775806:9223372036854775807") << qlonglong(INT64_MAX) << 2LL
            << QList<qlonglong>{INT64_MAX - 1, INT64_MAX} << "";
        QTest::newRow("the bottom of 64 bits")
            << QByteArray("-9223372036854775808,5") << 5LL << 2LL << QList<qlonglong>{INT64_MIN, 5} << "";
        // What no engine's answer holds: refused before it is expanded.
        QTest::newRow("a run of ten billion") << QByteArray("1:10000000000") << 10000000000LL << 21LL
                                              << QList<qlonglong>{} << "hold more than the 21 counted";
        QTest::newRow("a run from far below") << QByteArray("-9223372036854775807:5") << 5LL << 21LL
                                              << QList<qlonglong>{} << "hold more than the 21 counted";
        QTest::newRow("every identity of 64 bits")
            << QByteArray("-9223372036854775808:9223372036854775807") << qlonglong(INT64_MAX) << 21LL
            << QList<qlonglong>{} << "hold more than the 21 counted";
        QTest::newRow("past 64 bits below zero")
            << QByteArray("-9223372036854775809") << 30LL << 1LL << QList<qlonglong>{} << "hold a number past 64 bits";
        QTest::newRow("fewer than counted")
            << QByteArray("1,2") << 30LL << 3LL << QList<qlonglong>{} << "are 2, not the 3 counted";
        QTest::newRow("a run that goes down")
            << QByteArray("5:1") << 30LL << 5LL << QList<qlonglong>{} << "hold a run that goes down (5:1)";
        QTest::newRow("one twice") << QByteArray("1,2,2") << 30LL << 3LL << QList<qlonglong>{} << "hold one twice";
        QTest::newRow("past 64 bits") << QByteArray("99999999999999999999") << 30LL << 1LL << QList<qlonglong>{}
                                      << "hold a number past 64 bits";
    }
    void identitiesFromText()
    {
        QFETCH(QByteArray, text);
        QFETCH(qlonglong, highest);
        QFETCH(qlonglong, count);
        QFETCH(QList<qlonglong>, ids);
        QFETCH(QString, error);
        try {
            const std::vector<std::int64_t> parsed = IdentitySnapshot::Parse(text, highest, count, "Kelvo");
            QVERIFY2(error.isEmpty(), "read");
            QCOMPARE(QList<qlonglong>(parsed.begin(), parsed.end()), ids);
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(),
                     QStringLiteral("The identities given for table Kelvo %1; its rows were not read").arg(error));
        }
    }

    // The figures of a table's identities are checked before room is made for them: a count, the lowest and the
    // highest that cannot all be true, or more rows than a record set takes, are refused.
    void snapshotFiguresChecked_data()
    {
        QTest::addColumn<QVariant>("lowest");
        QTest::addColumn<QVariant>("highest");
        QTest::addColumn<QVariant>("count");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("error"); // empty: taken
        const QVariant none;
        const QString untrue = "The figures given for table Kelvo cannot all be true (%1); its rows were not read";
        QTest::newRow("dense") << QVariant(1LL) << QVariant(21LL) << QVariant(21LL) << false << "";
        QTest::newRow("with gaps") << QVariant(1LL) << QVariant(40LL) << QVariant(21LL) << true << "";
        QTest::newRow("empty") << none << none << QVariant(0LL) << false << "";
        QTest::newRow("one row, far below zero")
            << QVariant(qlonglong(INT64_MIN)) << QVariant(qlonglong(INT64_MIN)) << QVariant(1LL) << false << "";
        QTest::newRow("the most a record set takes") << QVariant(1LL) << QVariant(qlonglong(IdentitySnapshot::MaxRows))
                                                     << QVariant(qlonglong(IdentitySnapshot::MaxRows)) << false << "";
        QTest::newRow("highest rewritten to ten billion")
            << QVariant(1LL) << QVariant(10000000000LL) << QVariant(21LL) << false
            << untrue.arg("lowest 1, highest 10000000000, 21 rows");
        QTest::newRow("a count below zero") << none << none << QVariant(-7LL) << false << untrue.arg("-7 rows");
        QTest::newRow("a count that is no number")
            << QVariant(1LL) << QVariant(2LL) << QVariant("two") << false << untrue.arg("two rows");
        QTest::newRow("rows without a lowest")
            << none << QVariant(5LL) << QVariant(5LL) << false << untrue.arg("lowest none, highest 5, 5 rows");
        QTest::newRow("a lowest without rows")
            << QVariant(1LL) << QVariant(1LL) << QVariant(0LL) << false << untrue.arg("lowest 1, highest 1, 0 rows");
        QTest::newRow("lowest above highest") << QVariant(9LL) << QVariant(1LL) << QVariant(1LL) << true
                                              << untrue.arg("lowest 9, highest 1, 1 rows, listed");
        QTest::newRow("more rows than identities between") << QVariant(1LL) << QVariant(10LL) << QVariant(11LL) << true
                                                           << untrue.arg("lowest 1, highest 10, 11 rows, listed");
        QTest::newRow("the widest span, two rows listed")
            << QVariant(qlonglong(INT64_MIN)) << QVariant(qlonglong(INT64_MAX)) << QVariant(2LL) << true << "";
        QTest::newRow("the widest span, said to be dense")
            << QVariant(qlonglong(INT64_MIN)) << QVariant(qlonglong(INT64_MAX)) << QVariant(2LL) << false
            << untrue.arg("lowest -9223372036854775808, highest 9223372036854775807, 2 rows");
        QTest::newRow("1.2 billion rows")
            << QVariant(1LL) << QVariant(1200000000LL) << QVariant(1200000000LL) << false
            << "Table Kelvo has 1200000000 rows, more than the 10000000 a record set takes; its rows were not read";
    }
    void snapshotFiguresChecked()
    {
        QFETCH(QVariant, lowest);
        QFETCH(QVariant, highest);
        QFETCH(QVariant, count);
        QFETCH(bool, listed);
        QFETCH(QString, error);
        try {
            const IdentitySnapshot::Figures figures =
                IdentitySnapshot::CheckFigures("Kelvo", lowest, highest, count, listed);
            QVERIFY2(error.isEmpty(), "taken");
            QCOMPARE(figures.count, count.toLongLong());
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), error);
        }
    }
};

QTEST_GUILESS_MAIN(TestIdentitySnapshot)
#include "TestIdentitySnapshot.moc"
