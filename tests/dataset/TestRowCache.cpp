// The record set's bounded cache of rows: it never holds more than its capacity, drops the row used least
// recently, and a row it dropped is simply not found.
#include "dataset/RowCache.h"

#include <QTest>
#include <string>

using Cache = RowCache<std::string>;

class TestRowCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Operations on a cache of three, then what it holds. "p5" puts row 5, "f5" finds it, "r5" removes it, "c"
    // clears the cache.
    void keepsTheMostRecent_data()
    {
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QList<qlonglong>>("kept"); // in order from the least recently used
        QTest::newRow("under the capacity") << QStringList{"p1", "p2"} << QList<qlonglong>{1, 2};
        QTest::newRow("the oldest goes") << QStringList{"p1", "p2", "p3", "p4"} << QList<qlonglong>{2, 3, 4};
        QTest::newRow("a find makes a row recent")
            << QStringList{"p1", "p2", "p3", "f1", "p4"} << QList<qlonglong>{3, 1, 4};
        QTest::newRow("a put over a row makes it recent and takes no room")
            << QStringList{"p1", "p2", "p3", "p1", "p4"} << QList<qlonglong>{3, 1, 4};
        QTest::newRow("a missed find changes nothing")
            << QStringList{"p1", "p2", "p3", "f9", "p4"} << QList<qlonglong>{2, 3, 4};
        QTest::newRow("a removed row frees its room")
            << QStringList{"p1", "p2", "p3", "r2", "p4"} << QList<qlonglong>{1, 3, 4};
        QTest::newRow("removing what is not there") << QStringList{"p1", "r7", "p2"} << QList<qlonglong>{1, 2};
        QTest::newRow("a dropped row put again")
            << QStringList{"p1", "p2", "p3", "p4", "p1"} << QList<qlonglong>{3, 4, 1};
        QTest::newRow("cleared, then filled") << QStringList{"p1", "p2", "p3", "c", "p4"} << QList<qlonglong>{4};
        QTest::newRow("a long walk") << QStringList{"p1", "p2", "p3", "p4", "p5", "p6", "p7", "f5", "p8"}
                                     << QList<qlonglong>{7, 5, 8};
    }
    void keepsTheMostRecent()
    {
        QFETCH(QStringList, operations);
        QFETCH(QList<qlonglong>, kept);
        Cache cache(3);
        for (const QString& operation : operations) {
            const qlonglong id = operation.mid(1).toLongLong();
            switch (operation.front().toLatin1()) {
            case 'p':
                cache.Put(id, "row " + std::to_string(id));
                break;
            case 'f':
                cache.Find(id);
                break;
            case 'r':
                cache.Remove(id);
                break;
            case 'c':
                cache.Clear();
                break;
            }
            QVERIFY(cache.Size() <= cache.Capacity());
        }
        QCOMPARE(cache.Size(), static_cast<std::size_t>(kept.size()));
        // Each row held is the one put last under its identity. Found from the least recent on, they keep their order.
        for (const qlonglong id : kept) {
            const std::string* row = cache.Find(id);
            QVERIFY2(row, qPrintable(QString::number(id)));
            QCOMPARE(*row, "row " + std::to_string(id));
        }
        // Once full, each new row pushes out the least recent of them, in their order.
        for (int fresh = kept.size(); fresh < 3; ++fresh)
            cache.Put(1000 + fresh, {});
        for (int i = 0; i < kept.size(); ++i) {
            cache.Put(2000 + i, {});
            QCOMPARE(cache.Size(), std::size_t(3));
            QVERIFY2(!cache.Find(kept[i]), qPrintable(QString::number(kept[i])));
        }
    }

    // A put over a cached row replaces it; the row found is the cache's own, changed in place.
    void rowsAreReplacedAndChangedInPlace()
    {
        Cache cache(2);
        cache.Put(1, "old");
        cache.Put(1, "new");
        QCOMPARE(cache.Size(), std::size_t(1));
        QCOMPARE(*cache.Find(1), std::string("new"));
        *cache.Find(1) = "edited";
        QCOMPARE(*cache.Find(1), std::string("edited"));
        // Identities far apart and below zero are identities like any other.
        cache.Put(INT64_MIN, "lowest");
        cache.Put(INT64_MAX, "highest");
        QVERIFY(!cache.Find(1));
        QCOMPARE(*cache.Find(INT64_MIN), std::string("lowest"));
        QCOMPARE(*cache.Find(INT64_MAX), std::string("highest"));
    }

    // A cache asked to hold nothing holds one row: the record set always has its current row at hand.
    void capacityOfAtLeastOne_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("capacity");
        QTest::newRow("none") << 0 << 1;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("many") << 500 << 500;
    }
    void capacityOfAtLeastOne()
    {
        QFETCH(int, asked);
        QFETCH(int, capacity);
        Cache cache(static_cast<std::size_t>(asked));
        QCOMPARE(cache.Capacity(), static_cast<std::size_t>(capacity));
        for (int id = 0; id < capacity + 10; ++id)
            cache.Put(id, std::to_string(id));
        QCOMPARE(cache.Size(), static_cast<std::size_t>(capacity));
        // The last `capacity` rows, and none before them.
        QVERIFY(!cache.Find(9));
        for (int id = 10; id < capacity + 10; ++id) {
            const std::string* row = cache.Find(id);
            QVERIFY2(row, qPrintable(QString::number(id)));
            QCOMPARE(*row, std::to_string(id));
        }
    }
};

QTEST_GUILESS_MAIN(TestRowCache)
#include "TestRowCache.moc"
