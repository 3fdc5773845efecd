// A link to the server that goes silent without closing (Wi-Fi out of range, a switch without power): at start-up,
// during a step and during a save, the call comes back with the connection lost, and nothing typed is lost. A
// statement that runs long on a link that still carries is waited for. What the link carries for a save and a
// photo.
#include "SilentLink.h"
#include "TableFixture.h"

#include "dataset/Engine.h"
#include "dataset/PqDriver.h"

#include <QFile>
#include <QSqlQuery>
#include <QTest>
#include <condition_variable>
#include <mutex>

using namespace TableTest;

namespace {

// Ends the test program when a call hangs, instead of leaving CI waiting: far above the bound, not a measure of it.
class Watchdog
{
public:
    Watchdog()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, std::chrono::seconds(90), [this] { return finished_; }))
                  qFatal("a call on a silent link did not come back");
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

QString lastValue(const QString& conninfo, const QString& keyword, const QString& fallback = {})
{
    QString value = fallback;
    for (const auto& [key, setting] : Engine::ParseConnInfo(conninfo)) {
        if (key == keyword)
            value = setting;
    }
    return value;
}

} // namespace

class TestSilentLink : public QObject
{
    Q_OBJECT

    std::unique_ptr<SilentLink> link_;

    // The register's server file names the link instead of the server's socket.
    void throughTheLink()
    {
        const QString direct = TestData::ServerConnInfo();
        const QString socket = lastValue(direct, "host") + "/.s.PGSQL." + lastValue(direct, "port", "5432");
        link_ = std::make_unique<SilentLink>(socket.toStdString());
        QVERIFY(link_->Port() > 0);
        QFile file(DataFolder::ServerFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("hostaddr=127.0.0.1 port=%1 dbname=%2 user=%3")
                       .arg(link_->Port())
                       .arg(lastValue(direct, "dbname"), lastValue(direct, "user"))
                       .toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

private Q_SLOTS:
    void init()
    {
        SKIP_WITHOUT_SERVER();
        TestData::FreshDataFolder();
        TestData::MakeRecordDatabase(threeRows());
        throughTheLink();
    }
    void cleanup() { link_.reset(); }

    void startUp()
    {
        link_->SetSilent(true);
        Watchdog watchdog;
        Fixture f(false);
        try {
            f.table.Open();
            QFAIL("opened over a silent link");
        } catch (const DatabaseError& e) {
            QVERIFY2(e.ConnectionLost(), qPrintable(e.Text()));
        }
    }

    // A step and F5 read: each comes back with the server out of reach, and once the link carries again the
    // record set goes on where it was.
    void step_data()
    {
        QTest::addColumn<QString>("op");
        QTest::newRow("next") << "Next";
        QTest::newRow("refresh") << "Refresh";
    }
    void step()
    {
        QFETCH(QString, op);
        Fixture f;
        link_->SetSilent(true);
        {
            Watchdog watchdog;
            try {
                op == "Next" ? f.table.Next() : f.table.Refresh();
                QFAIL("read over a silent link");
            } catch (const DatabaseError& e) {
                QVERIFY2(e.ConnectionLost(), qPrintable(e.Text()));
                // Nothing was typed: the box does not say it was kept.
                QVERIFY2(e.Text().startsWith("目前連不上伺服器：伺服器恢復後再試一次即可。\n("), qPrintable(e.Text()));
            }
        }
        link_->SetSilent(false);
        f.table.Next();
        QCOMPARE(f.plate(), QStringLiteral("B-2"));
    }

    // 儲存 on a silent link: refused as lost, the change still pending with what was typed, and stored once the
    // link carries again.
    void save()
    {
        Fixture f;
        f.table.Edit();
        f.table.FieldAt(Name).SetAsString("typed");
        link_->SetSilent(true);
        {
            Watchdog watchdog;
            try {
                f.table.Post();
                QFAIL("saved over a silent link");
            } catch (const DatabaseError& e) {
                QVERIFY2(e.ConnectionLost(), qPrintable(e.Text()));
                QVERIFY2(e.Text().startsWith("目前連不上伺服器，輸入的資料都沒有遺失"), qPrintable(e.Text()));
            }
        }
        QCOMPARE(f.table.State(), DataSetState::Edit);
        QCOMPARE(f.table.FieldAt(Name).AsString(), QStringLiteral("typed"));
        link_->SetSilent(false);
        f.table.Post();
        QCOMPARE(TestData::StoredColumn("姓名"), (QStringList{"typed", "乙", "丙"}));
    }

    // What a desk on Wi-Fi pays: a photo comes down as its bytes (not as hex, twice their size) and goes up only
    // when it changed; a one-letter edit of a record with a large photo sends the photo's digest, not the photo.
    void photoTravelsOnlyWhenNeeded()
    {
        const QByteArray photo(5'000'000, 'p');
        {
            Fixture writer;
            writer.table.Edit();
            writer.table.FieldAt(Photo).SetValue(photo);
            writer.table.Post();
        }
        Fixture f;
        link_->Take();
        QCOMPARE(f.table.FieldAt(Photo).AsBytes().size(), photo.size()); // the photo box
        const SilentLink::Counts read = link_->Take();
        QVERIFY2(read.down < photo.size() + photo.size() / 10, qPrintable(QString::number(read.down)));
        f.table.Edit();
        f.table.FieldAt(Name).SetAsString("甲乙");
        link_->Take();
        f.table.Post();
        const SilentLink::Counts saved = link_->Take();
        QVERIFY2(saved.up < 16 * 1024, qPrintable(QString::number(saved.up)));
        QCOMPARE(TestData::StoredColumn("姓名"), (QStringList{"甲乙", "乙", "丙"}));
        Fixture check;
        QCOMPARE(check.table.FieldAt(Photo).AsBytes(), photo);
    }

    // 儲存 with a changed photo and 刪除 with the next record shown cost 3 round trips at most, as the other
    // single-record actions do.
    void roundTripsOfAWrite_data()
    {
        QTest::addColumn<QString>("op");
        QTest::newRow("save a changed photo") << "photo";
        QTest::newRow("save a text") << "text";
        QTest::newRow("delete, the next record shown") << "delete";
    }
    void roundTripsOfAWrite()
    {
        QFETCH(QString, op);
        Fixture f;
        QVERIFY(f.table.FieldAt(Photo).IsNull()); // the photo box has read the record
        if (op != "delete") {
            f.table.Edit();
            if (op == "photo")
                f.table.FieldAt(Photo).SetValue(TestData::SampleBitmap());
            else
                f.table.FieldAt(Name).SetAsString("改");
        }
        link_->Take();
        if (op == "delete") {
            f.table.Delete();
            QCOMPARE(f.plate(), QStringLiteral("B-2"));
            QVERIFY(f.table.FieldAt(Photo).IsNull());
        } else {
            f.table.Post();
        }
        const SilentLink::Counts cost = link_->Take();
        QVERIFY2(cost.exchanges <= 3, qPrintable(QString::number(cost.exchanges)));
        if (op == "delete")
            QCOMPARE(plates(), (QStringList{"B-2", "C-3"}));
        else if (op == "photo")
            QCOMPARE(Fixture().table.FieldAt(Photo).AsBytes(), TestData::SampleBitmap());
        else
            QCOMPARE(TestData::StoredColumn("姓名"), (QStringList{"改", "乙", "丙"}));
    }

    // A statement that runs longer than the link may be silent, on a link that carries: the server answers a new
    // connection meanwhile, and the statement is waited for, not cut.
    void longStatementOnALiveLink()
    {
        Fixture f;
        Watchdog watchdog;
        QSqlQuery slept = f.connection.Exec(QStringLiteral("SELECT pg_sleep(%1), 1").arg(PqDriver::SilenceSeconds + 2));
        QVERIFY(slept.next());
        QCOMPARE(slept.value(1).toInt(), 1);
    }
};

QTEST_MAIN(TestSilentLink)
#include "TestSilentLink.moc"
