// A desk on Wi-Fi waits a round trip for each answer it needs: the round trips of start-up, sign-in, a search and
// a 儲存, counted by a proxy between Kelvo and the server, stay within what the README promises.
#include "ScriptedDialogs.h"
#include "TestData.h"

#include "controls/RadioGroup.h"
#include "dataset/Engine.h"
#include "records/Unit2.h"
#include "schema/DataFolder.h"
#include "signin/Unit1.h"
#include "ui_Form2.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The README's budget: the most round trips each may take.
constexpr int StartUp = 4, SignIn = 12, Search = 2, Save = 3;

// bench/linkproxy.py without delay, counting round trips.
class Proxy
{
public:
    // Runs the proxy script under python3 with no delay and ports of 0 for both listening and
    // control, then reads its output line by line until a line of exactly three words begins with
    // "ready". It returns false if the process never starts or its output runs dry without such a
    // line.
    bool Start(const QString& socket)
    {
        process_.setProgram(QStringLiteral("python3"));
        process_.setArguments({QStringLiteral(KELVO_LINK_PROXY), QStringLiteral("--listen"), QStringLiteral("0"),
                               QStringLiteral("--control"), QStringLiteral("0"), QStringLiteral("--to"), socket,
                               QStringLiteral("--delay"), QStringLiteral("0")});
        process_.start();
        if (!process_.waitForStarted())
            return false;
        // The wait times out after 10 seconds of silence, and canReadLine keeps the loop going
        // over lines already buffered. A line "ready 40123 40124" gives port_ 40123 and control_
        // 40124.
        while (process_.waitForReadyRead(10'000) || process_.canReadLine()) {
            const QList<QByteArray> ready = process_.readLine().trimmed().split(' ');
            if (ready.size() == 3 && ready[0] == "ready") {
                port_ = ready[1].toInt();
                control_ = ready[2].toUShort();
                return true;
            }
        }
        return false;
    }
    // Kills the proxy and waits for it, so the process does not outlive the test.
    ~Proxy()
    {
        process_.kill();
        process_.waitForFinished();
    }
    int Port() const { return port_; }

    // Round trips since the last take; -1 where the proxy did not answer.
    int Take(const QString& name)
    {
        // Each take opens a fresh TCP connection to the control port on loopback, sends one "take
        // <name>" line and reads until the proxy closes the connection. A failed socket, connect
        // or short write leaves the answer empty.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(control_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QByteArray answer;
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const QByteArray line = "take " + name.toUtf8() + "\n";
            if (::write(fd, line.constData(), size_t(line.size())) == line.size()) {
                char buffer[256];
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                    answer.append(buffer, n);
            }
        }
        if (fd >= 0)
            ::close(fd);
        bool ok = false;
        // The count is the first space-separated word of the answer, so an answer starting "7 "
        // gives 7. An empty or non-numeric answer gives -1.
        const int roundTrips = answer.split(' ').value(0).toInt(&ok);
        return ok ? roundTrips : -1;
    }

private:
    QProcess process_;
    int port_ = 0;
    quint16 control_ = 0;
};

} // namespace

// Drives a real login window and record window against the server through the counting proxy. It
// needs a running server, or SKIP_WITHOUT_SERVER skips it.
class TestRoundTrips : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sessionWithinItsBudget()
    {
        SKIP_WITHOUT_SERVER();
        TestData::FreshDataFolder();
        TestData::MakeAccountDatabase({{"管理者", "boss", "pw1"}});
        // The three rows differ only in the plate, so the searched plate CCC-303 is the third row,
        // index 2.
        std::vector<std::vector<QVariant>> rows;
        for (const char* plate : {"AAA-101", "BBB-202", "CCC-303"})
            rows.push_back({QString::fromUtf8(plate), "P1", "A123456789", "王小明", "資工", "一甲", "S1", "台北",
                            "0912", "02", QVariant(), "日間部"});
        TestData::MakeRecordDatabase(rows);

        // Kelvo.server names the proxy, which forwards to the server's socket.
        QString socket, database, user;
        // The host is the server's socket directory, joined with the socket name for port 5432.
        // The dbname and user are reused unchanged in the file that points at the proxy.
        for (const auto& [key, value] : Engine::ParseConnInfo(TestData::ServerConnInfo())) {
            if (key == QLatin1String("host"))
                socket = value + QStringLiteral("/.s.PGSQL.5432");
            else if (key == QLatin1String("dbname"))
                database = value;
            else if (key == QLatin1String("user"))
                user = value;
        }
        Proxy proxy;
        QVERIFY(proxy.Start(socket));
        QFile server(DataFolder::ServerFile());
        QVERIFY(server.open(QIODevice::WriteOnly | QIODevice::Truncate));
        server.write(
            QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3").arg(proxy.Port()).arg(database, user).toUtf8());
        server.close();
        server.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        // The first session of a desk that writes brings the register up to date (its permits, its trail, the
        // plates' keys); the second is what every session after it costs.
        for (int session = 1; session <= 2; ++session) {
            // This take zeroes the count, so the start-up figure covers only the creation and
            // showing of the two windows. A result of at least 0 also shows that the proxy
            // answers.
            QVERIFY(proxy.Take(QStringLiteral("before the session")) >= 0);
            ScriptedDialogs dialogs;
            TForm1 form1(dialogs);
            // The globals point at these stack forms only for this session and are cleared again
            // once Button1's click returns.
            Form1 = &form1;
            TForm2 form2(dialogs);
            Form2 = &form2;
            form1.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form1));
            QMap<QString, int> taken;
            taken[QStringLiteral("start-up")] = proxy.Take(QStringLiteral("start-up"));

            QString searched, saved;
            QTimer shown;
            // Polls every 10 ms until the record window is up, then stops itself so the scripted
            // steps run once. Each step is followed by a take, so each count covers that step
            // alone.
            QObject::connect(&shown, &QTimer::timeout, [&] {
                if (!form2.isVisible())
                    return;
                shown.stop();
                taken[QStringLiteral("sign-in")] = proxy.Take(QStringLiteral("sign-in"));
                form2.ui->ComboBox1->setEditText(QStringLiteral("車牌號碼"));
                form2.ui->Edit1->setText(QStringLiteral("CCC-303"));
                form2.BitBtn10Click(nullptr);
                taken[QStringLiteral("search")] = proxy.Take(QStringLiteral("search"));
                searched = form2.ADOTable1.FieldByName(QStringLiteral("車牌號碼")).AsString();

                form2.BitBtn8Click(nullptr);
                // The take after BitBtn8Click puts the round trips of entering edit mode under
                // "modify", which has no budget. This keeps them out of the save count.
                proxy.Take(QStringLiteral("modify"));
                Field& name = form2.ADOTable1.FieldByName(QStringLiteral("姓名"));
                name.SetAsString(name.AsString() + QStringLiteral("甲"));
                form2.BitBtn7Click(nullptr);
                taken[QStringLiteral("save")] = proxy.Take(QStringLiteral("save"));
                // Reads the stored name of the CCC-303 row, index 2, to show that the save reached
                // the server.
                saved = TestData::StoredColumn(QStringLiteral("姓名")).value(2);
                form2.close();
            });
            shown.start(10);
            form1.findChild<RadioGroup*>(QStringLiteral("RadioGroup1"))->SetItemIndex(0); // 管理者
            form1.findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(QStringLiteral("boss"));
            form1.findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QStringLiteral("pw1"));
            // The click does not return until the timer closes the record window, so all the takes
            // above are done by the next line.
            form1.findChild<QPushButton*>(QStringLiteral("Button1"))->click(); // returns when the record window closes
            Form1 = nullptr;
            Form2 = nullptr;

            // Each did its work, over the proxy.
            QCOMPARE(searched, QStringLiteral("CCC-303"));
            // Each session appends one 甲 to the same record, so session 2 expects 王小明甲甲.
            QCOMPARE(saved, QStringLiteral("王小明") + QStringLiteral("甲").repeated(session));
            const QStringList errors = dialogs.Lines().filter(QStringLiteral("error"));
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
            if (session == 1)
                continue;
            const QMap<QString, int> budget{{QStringLiteral("start-up"), StartUp},
                                            {QStringLiteral("sign-in"), SignIn},
                                            {QStringLiteral("search"), Search},
                                            {QStringLiteral("save"), Save}};
            QString over;
            for (auto each = budget.cbegin(); each != budget.cend(); ++each) {
                // A step that was never reached reads as -1. A count below 1 fails just as one
                // over the budget does: 13 for sign-in adds "sign-in: 13 round trips, the budget
                // 12".
                const int count = taken.value(each.key(), -1);
                qInfo("%s: %d round trips", qPrintable(each.key()), count);
                if (count < 1 || count > each.value())
                    over += QStringLiteral("%1: %2 round trips, the budget %3\n")
                                .arg(each.key())
                                .arg(count)
                                .arg(each.value());
            }
            QVERIFY2(over.isEmpty(), qPrintable(over));
        }
    }
};

// Builds the application object and runs the private slots in order.
QTEST_MAIN(TestRoundTrips)
#include "TestRoundTrips.moc"
