// kelvo-admin's server command, and the other commands over the store it chooses.
#include "AdminRun.h"
#include "TestData.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "dataset/Engine.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"
#include "schema/RecordLookup.h"
#include "schema/Schema.h"
#include "schema/Store.h"
#include "tools/StoreConnection.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

namespace {

using Run = TestData::ProgramRun;

// A short name for RunAdmin. Each test reads code, out and err from the returned Run, and input
// supplies the lines a command reads, such as init's name and password.
Run admin(const QStringList& args, const QByteArray& input = {})
{
    return RunAdmin(args, input);
}

// Returns the permission bits, including setuid, setgid and sticky, through st_mode & 07777, or -1
// when stat fails. A file made owner read-write gives 0600.
int mode(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Every record of the register in use, with a digest of its photo, in identity order.
QStringList registerRows()
{
    // Store::UseRegister picks whichever store is in use, files or server, so the same helper
    // reads both sides of a push.
    Connection connection(QStringLiteral("TestServerCommand"));
    Store::UseRegister(connection);
    connection.Open();
    // LEFT JOIN keeps records that have no photo. Their null photo hashes as empty bytes, so such
    // a row still appears, with a fixed digest.
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT k.Id, k.\"車牌號碼\", k.\"姓名\", p.\"相片\" FROM Kelvo k "
                                                     "LEFT JOIN KelvoPhoto p ON p.Id = k.Id ORDER BY k.Id"));
    QStringList rows;
    // Each line is "Id|plate|name|SHA-1 of photo", so two snapshots compare photos by digest
    // rather than by content.
    while (query.next())
        rows << QStringLiteral("%1|%2|%3|%4")
                    .arg(query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                         QString::fromLatin1(
                             QCryptographicHash::hash(query.value(3).toByteArray(), QCryptographicHash::Sha1).toHex()));
    return rows;
}

} // namespace

class TestServerCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Removing Kelvo.server starts every test on the files, with no server chosen.
        TestData::FreshDataFolder();
        QFile::remove(DataFolder::ServerFile());
    }

    // Nothing is written unless the server answers to a connection string without a password.
    void connectRefuses_data()
    {
        // In conninfo and error, %1 becomes a fresh temporary folder's path, and folderMode is the
        // mode that folder gets before the run.
        QTest::addColumn<QString>("conninfo");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("folderMode"); // of the folder %1 names
        QTest::newRow("a password") << "host=/nowhere dbname=kelvo password=secret" << 1 << "holds password" << 0700;
        QTest::newRow("a password in a URI")
            << "postgresql://clerk:secret@/kelvo?host=/nowhere" << 1 << "holds password" << 0700;
        QTest::newRow("an sslpassword") << "host=/nowhere dbname=kelvo sslpassword=secret" << 1 << "holds sslpassword"
                                        << 0700;
        // The 0700 folder holds no socket, so the connection itself fails and its error is passed
        // on.
        QTest::newRow("no server") << "host=%1 dbname=kelvo" << 1 << "無法連上伺服器：connection to server on socket"
                                   << 0700;
        // Anyone may put a socket there while the server's is not: a stand-in takes the password from ~/.pgpass.
        QTest::newRow("a socket folder others may write")
            << "host=%1 dbname=kelvo" << 1
            << "The Unix socket folder %1 is not to be trusted (others may write it (mode 1777))" << 01777;
        // A host starting with @ is refused as an abstract socket whatever the folder's mode.
        QTest::newRow("an abstract socket")
            << "host=@kelvo dbname=kelvo" << 1
            << "The Unix socket folder @kelvo is not to be trusted (an abstract socket, which any user may take)"
            << 0700;
        // A word without "=" is a usage error (2); every other row here exits 1.
        QTest::newRow("not a connection string") << "kelvo" << 2 << "not a connection string: missing \"=\"" << 0700;
    }
    void connectRefuses()
    {
        QFETCH(QString, conninfo);
        QFETCH(int, code);
        QFETCH(QString, error);
        QFETCH(int, folderMode);
        QTemporaryDir nowhere;
        // chmod sets the exact bits, so 01777 makes the sticky, world-writable folder that the
        // expected message names.
        QVERIFY(::chmod(QFile::encodeName(nowhere.path()).constData(), mode_t(folderMode)) == 0);
        // The expected error and the conninfo both take the same folder path.
        error = error.arg(nowhere.path());
        const Run run = admin({"server", "connect", conninfo.arg(nowhere.path())});
        QCOMPARE(run.code, code);
        QVERIFY2(run.err.contains(error), qPrintable(run.err));
        // No refusal may echo the password's value.
        QVERIFY(!run.err.contains("secret"));
        // Kelvo.server must not exist after any refusal.
        QVERIFY(!QFileInfo::exists(DataFolder::ServerFile()));
    }

    // Kelvo.server is judged whenever it is read, as server connect judges what it writes: one written by hand is
    // refused by every command, and its secret is never printed.
    void serverFileJudgedOnEveryRead_data()
    {
        QTest::addColumn<QString>("conninfo");
        QTest::addColumn<QString>("error");
        // %1 is the folder and %2 Kelvo.server's path; both are filled in per command below.
        QTest::newRow("an sslpassword") << "host=%1 dbname=kelvo sslpassword=Sec-r3t"
                                        << "%2 holds sslpassword, which it is never to hold";
        QTest::newRow("a socket folder others may write")
            << "host=%1 dbname=kelvo"
            << "%2 names the Unix socket folder %1, where another user could stand in "
               "for the server: others may write it (mode 0777)";
    }
    void serverFileJudgedOnEveryRead()
    {
        QFETCH(QString, conninfo);
        QFETCH(QString, error);
        QTemporaryDir folder;
        // Only the socket-folder row needs the folder opened to 0777. The other row is refused for
        // its sslpassword key, and "sslpassword" contains "password".
        if (!conninfo.contains("password"))
            QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0777) == 0);
        QFile file(DataFolder::ServerFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(conninfo.arg(folder.path()).toUtf8());
        file.close();
        // The file is given owner-only rights, the 0600 that pushCopiesTheStore checks connect
        // leaves.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // Three commands from different groups all read Kelvo.server, and each must refuse with 1.
        for (const QStringList& args :
             {QStringList{"server", "status"}, QStringList{"user", "list"}, QStringList{"server", "push"}}) {
            const Run run = admin(args);
            QCOMPARE(run.code, 1);
            QVERIFY2(
                run.err.contains(QString(error).replace("%1", folder.path()).replace("%2", DataFolder::ServerFile())),
                qPrintable(run.err));
            // The value is checked in both streams, not just stderr.
            QVERIFY(!(run.out + run.err).contains("Sec-r3t"));
        }
    }

    // server connect expands a service before it judges it, and a Kelvo.server naming one works as the string it
    // stands for: over the throw-away server too, whose socket folder and socket are another account's when the
    // tests run as root.
    void connectJudgesTheService()
    {
        // open is world-writable and named only through the service file; own holds that file.
        QTemporaryDir open, own;
        QVERIFY(::chmod(QFile::encodeName(open.path()).constData(), 0777) == 0);
        const QString path = own.filePath("services.conf");
        QFile services(path);
        QVERIFY(services.open(QIODevice::WriteOnly));
        services.write(QStringLiteral("[stand-in]\nhost=%1\n[kelvo]\n").arg(open.path()).toUtf8());
        if (TestData::OnServer()) {
            // ParseConnInfo splits the test server's string into key/value pairs, so service=kelvo
            // expands to the same connection.
            for (const auto& [key, value] : Engine::ParseConnInfo(TestData::ServerConnInfo()))
                services.write(QStringLiteral("%1=%2\n").arg(key, value).toUtf8());
        }
        services.close();
        // PGSERVICEFILE is libpq's variable naming the service file. The scope guard unsets it
        // however the test ends, so later tests don't see it.
        qputenv("PGSERVICEFILE", QFile::encodeName(path));
        const auto unset = qScopeGuard([] { qunsetenv("PGSERVICEFILE"); });
        // The 0777 folder appears only inside the service, so this refusal shows the service was
        // expanded before it was judged.
        const Run refused = admin({"server", "connect", "service=stand-in dbname=kelvo"});
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("The Unix socket folder %1 is not to be trusted (others may write "
                                                     "it (mode 0777))")
                                          .arg(open.path())),
                 qPrintable(refused.err));
        QVERIFY(!QFileInfo::exists(DataFolder::ServerFile()));
        // Without a server, the test ends after the refusal.
        if (!TestData::OnServer())
            return;
        // init reads the first account's name, then its password.
        QCOMPARE(admin({"init"}, "boss\nsecret\n").code, 0);
        QCOMPARE(admin({"server", "connect", "service=kelvo"}).code, 0);
        QCOMPARE(admin({"server", "push"}).code, 0);
        const Run status = admin({"server", "status"});
        QCOMPARE(status.code, 0);
        // status shows the string as written, service=kelvo, not its expansion.
        QVERIFY2(status.out.contains("Store: the server (service=kelvo), from "), qPrintable(status.out));
        // The fresh push copied no records and the one account init made.
        QVERIFY2(status.out.contains("Records: 0 (0 with a photo)\nAccounts: 1\n"), qPrintable(status.out));
    }

    // Over TCP only verify-full makes sure of the server before the password goes: connect warns without it.
    void connectWarnsOfTcpWithoutVerify_data()
    {
        // port=1 has nothing listening, so every row fails with 1, and only the warning differs.
        QTest::addColumn<QString>("conninfo");
        QTest::addColumn<bool>("warned");
        QTest::newRow("a host") << "host=127.0.0.1 port=1 dbname=kelvo" << true;
        QTest::newRow("an address") << "hostaddr=127.0.0.1 port=1 dbname=kelvo" << true;
        QTest::newRow("require") << "host=127.0.0.1 port=1 dbname=kelvo sslmode=require" << true;
        // A list of hosts is warned about when any one of them is reached over TCP, even one after
        // a socket.
        QTest::newRow("a socket, then a host") << "host=/nowhere,127.0.0.1 port=1 dbname=kelvo" << true;
        QTest::newRow("verify-full") << "host=127.0.0.1 port=1 dbname=kelvo sslmode=verify-full" << false;
        // A socket path alone draws no warning.
        QTest::newRow("a socket") << "host=/nowhere port=1 dbname=kelvo" << false;
    }
    void connectWarnsOfTcpWithoutVerify()
    {
        QFETCH(QString, conninfo);
        QFETCH(bool, warned);
        const Run run = admin({"server", "connect", conninfo});
        QCOMPARE(run.code, 1); // nothing listens there
        QCOMPARE(run.err.contains("kelvo-admin: warning: the server is reached over the network without "
                                  "sslmode=verify-full"),
                 warned);
        QVERIFY(!QFileInfo::exists(DataFolder::ServerFile()));
    }

    // A server's DETAIL line of a failed account write quotes the row, the hash with it: never printed.
    void accountWriteErrorsKeepTheHash()
    {
        // Skips unless a test server is configured.
        SKIP_WITHOUT_SERVER();
        QCOMPARE(admin({"init"}, "boss\nsecret\n").code, 0);
        QCOMPARE(admin({"server", "connect", TestData::ServerConnInfo()}).code, 0);
        QCOMPARE(admin({"server", "push"}).code, 0);
        Connection owner(QStringLiteral("TestServerCommand"));
        owner.SetServer(TestData::ServerConnInfo());
        owner.Open();
        // The owner adds a check rejecting IDname 'nobody', so "user add … nobody" fails inside
        // the server.
        owner.Exec(QStringLiteral("ALTER TABLE Userinfo ADD CONSTRAINT nobody CHECK (IDname <> 'nobody')"));
        for (const QStringList& args :
             {QStringList{"user", "add", "瀏覽者", "nobody"}, QStringList{"user", "passwd", "管理者", "boss"}}) {
            // For passwd, the first check is dropped and a length check on Password is added. NOT
            // VALID keeps PostgreSQL from testing existing rows, boss's included, so only the
            // rewritten value trips it.
            if (args[1] == QLatin1String("passwd")) {
                owner.Exec(QStringLiteral("ALTER TABLE Userinfo DROP CONSTRAINT nobody"));
                owner.Exec(QStringLiteral(
                    "ALTER TABLE Userinfo ADD CONSTRAINT short CHECK (length(Password) < 20) NOT VALID"));
            }
            // passwd is fed three lines (boss, secret, pw), user add only the new password.
            const Run run = admin(args, args[1] == QLatin1String("passwd") ? "boss\nsecret\npw\n" : "pw\n");
            QCOMPARE(run.code, 1);
            QVERIFY2(run.err.contains("violates check constraint"), qPrintable(run.err));
            // Neither text containing argon2 nor the server's DETAIL line, which quotes the
            // failing row, may reach stderr.
            QVERIFY2(!run.err.contains("argon2") && !run.err.contains("DETAIL"), qPrintable(run.err));
        }
    }

    void disconnectWithoutServer()
    {
        // Without Kelvo.server there is nothing to disconnect, so the command fails with 1.
        const Run run = admin({"server", "disconnect"});
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains("No server is set up"), qPrintable(run.err));
    }

    // The way there and back: connect, push, the other commands on the server, status, disconnect.
    void pushCopiesTheStore()
    {
        SKIP_WITHOUT_SERVER();
        QCOMPARE(admin({"init"}, "boss\nsecret\n").code, 0);
        // demo 20 puts 20 records in the files, each with a photo, as the push message below
        // counts.
        QCOMPARE(admin({"demo", "20"}).code, 0);
        QCOMPARE(admin({"settings", "set", "school", "示範高工"}).code, 0);
        // A snapshot of the files taken before any server is chosen.
        const QStringList local = registerRows();
        QCOMPARE(local.size(), 20);

        Run run = admin({"server", "connect", TestData::ServerConnInfo()});
        QCOMPARE(run.code, 0);
        // Connecting to a database without Kelvo's tables points the clerk to server push.
        QVERIFY2(run.out.contains("server push"), qPrintable(run.out)); // an empty database
        // connect writes Kelvo.server owner-only.
        QCOMPARE(mode(DataFolder::ServerFile()), 0600);
        // Store reads back exactly the string given.
        QCOMPARE(Store::ServerConnInfo(), TestData::ServerConnInfo());

        run = admin({"server", "push"});
        QCOMPARE(run.code, 0);
        // startsWith, because the message goes on after the counts.
        QVERIFY2(run.out.startsWith("Copied 1 accounts and 20 records (20 with a photo, 1 settings)"),
                 qPrintable(run.out));
        // registerRows now reads the server; equal rows and photo digests mean the push copied
        // everything.
        QCOMPARE(registerRows(), local);
        QCOMPARE(admin({"settings", "list"}).out, QStringLiteral("school\t示範高工\n"));
        // The export reads the rows while it runs other statements: all of them on the server too.
        QTemporaryDir out;
        // export, run against the server, must report all 20 records on stdout or stderr.
        run = admin({"export", "-o", out.filePath("all.csv")});
        QCOMPARE(run.code, 0);
        QVERIFY2((run.out + run.err).contains("Exported 20 records"), qPrintable(run.out + run.err));
        // The files' backup is refused on a server, and the message names pg_dump.
        run = admin({"backup", out.path()});
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains("pg_dump"), qPrintable(run.err));

        // A second push finds Kelvo's tables and changes nothing.
        QFile::remove(DataFolder::RecordDatabase());
        QCOMPARE(admin({"server", "push"}).code, 1);
        QCOMPARE(admin({"demo", "1"}).code, 0); // the files are out of the way: this is the server
        QCOMPARE(admin({"server", "push"}).code, 1);
        // A new account file made by init does not let push copy again; it is refused because the
        // server holds the tables.
        QFile::remove(DataFolder::AccountDatabase());
        QCOMPARE(admin({"init"}, "x\ny\n").code, 0);
        run = admin({"server", "push"});
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains("already holds Kelvo's tables"), qPrintable(run.err));
        const QStringList onServer = registerRows();
        // The first 20 rows match the files, and the demo record is 21st with Id 21: the server's
        // identities continue after the copied ones.
        QCOMPARE(onServer.mid(0, 20), local);
        QCOMPARE(onServer.size(), 21); // the new record's identity follows the copied ones
        QVERIFY(onServer.last().startsWith("21|"));

        QCOMPARE(admin({"user", "add", "瀏覽者", "guest"}, "pw\n").code, 0);
        run = admin({"user", "list"});
        // The server's accounts are boss from the push and guest added here; x from the later init
        // is not among them.
        QCOMPARE(run.out, QStringLiteral("管理者\tboss\n瀏覽者\tguest\n"));
        run = admin({"server", "status"});
        QCOMPARE(run.code, 0);
        QVERIFY2(run.out.contains("Store: the server (" + TestData::ServerConnInfo() + ")"), qPrintable(run.out));
        // 21 records, each with a photo, and 2 accounts on the server.
        QVERIFY2(run.out.contains("Records: 21 (21 with a photo)\nAccounts: 2\n"), qPrintable(run.out));

        QCOMPARE(admin({"server", "disconnect"}).code, 0);
        // disconnect removes Kelvo.server, and status falls back to the files.
        QVERIFY(!QFileInfo::exists(DataFolder::ServerFile()));
        run = admin({"server", "status"});
        QVERIFY2(run.out.contains("Store: the files in " + DataFolder::Path()), qPrintable(run.out));
        // The files now hold no records, since the record file was removed, and one account, from
        // the second init.
        QVERIFY2(run.out.contains("Records: 0 (0 with a photo)\nAccounts: 1\n"), qPrintable(run.out));
    }

    // Two desks import the same class list at once, each over its own connection: in every round one imports it
    // and the other finds its plates in the register. Over the files as over a server.
    void concurrentImportsOneWins()
    {
        // init runs on the files; on a server, connect and push move everything there first.
        QCOMPARE(admin({"init"}, "boss\nsecret\n").code, 0);
        if (TestData::OnServer()) {
            QCOMPARE(admin({"server", "connect", TestData::ServerConnInfo()}).code, 0);
            QCOMPARE(admin({"server", "push"}).code, 0);
        }
        QTemporaryDir folder;
        const QString csv = folder.filePath("class.csv");
        QFile file(csv);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A header and five rows, ABC-1 to ABC-5, all in one class.
        file.write("車牌號碼,姓名,班級\n");
        for (int i = 1; i <= 5; ++i)
            file.write(QStringLiteral("ABC-%1,學生%1,資一甲\n").arg(i).toUtf8());
        file.close();
        Connection store(QStringLiteral("TestServerCommand"));
        Store::UseRegister(store);
        store.Open();
        for (int round = 0; round < 20; ++round) {
            // Each round empties the register so both desks start from the same state.
            store.Exec(QStringLiteral("DELETE FROM Kelvo"));
            QProcess desks[2];
            // Both processes start before either is awaited, so their imports overlap.
            for (QProcess& desk : desks)
                desk.start(QStringLiteral(KELVO_ADMIN), {"import", csv});
            int imported = 0, refused = 0;
            for (QProcess& desk : desks) {
                QVERIFY(desk.waitForFinished(30000));
                const QString err = QString::fromUtf8(desk.readAllStandardError());
                // Exit 0 counts as an import. Any other exit must name ABC-1, the list's first
                // plate, as already registered.
                if (desk.exitCode() == 0) {
                    ++imported;
                } else {
                    QVERIFY2(err.contains("'ABC-1' is in the register already"), qPrintable(err));
                    ++refused;
                }
            }
            // Exactly one desk wins each of the 20 rounds.
            QCOMPARE(imported, 1);
            QCOMPARE(refused, 1);
            QSqlQuery count = store.Exec(QStringLiteral("SELECT count(*) FROM Kelvo"));
            QVERIFY(count.next());
            // Five rows means the losing desk added none of its five records.
            QCOMPARE(count.value(0).toInt(), 5);
        }
    }

    // Two desks replacing the same photos at once take turns: both succeed, one photo a record. Without the lock
    // both found no photo to remove on a server, and the second's insert broke the photo table's key.
    void concurrentPhotoImportsTakeTurns()
    {
        QCOMPARE(admin({"init"}, "boss\nsecret\n").code, 0);
        if (TestData::OnServer()) {
            QCOMPARE(admin({"server", "connect", TestData::ServerConnInfo()}).code, 0);
            QCOMPARE(admin({"server", "push"}).code, 0);
        }
        QTemporaryDir folder;
        QFile csv(folder.filePath("class.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        // Rows tie plates PH-1 to PH-5 to 學號 S001 to S005, and each photo file is named after its
        // 學號.
        csv.write("車牌號碼,學號\n");
        // One 40×30 single-colour image is saved five times.
        QImage photo(40, 30, QImage::Format_RGB888);
        photo.fill(Qt::darkCyan);
        QDir().mkpath(folder.filePath("photos"));
        for (int i = 1; i <= 5; ++i) {
            csv.write(QStringLiteral("PH-%1,S00%1\n").arg(i).toUtf8());
            QVERIFY(photo.save(folder.filePath(QStringLiteral("photos/S00%1.png").arg(i)), "PNG"));
        }
        csv.close();
        // The records are imported once; each round then deletes only the photos.
        QCOMPARE(admin({"import", csv.fileName()}).code, 0);
        Connection store(QStringLiteral("TestServerCommand"));
        Store::UseRegister(store);
        store.Open();
        for (int round = 0; round < 20; ++round) {
            store.Exec(QStringLiteral("DELETE FROM KelvoPhoto"));
            QProcess desks[2];
            for (QProcess& desk : desks)
                desk.start(QStringLiteral(KELVO_ADMIN),
                           {"photos", "import", folder.filePath("photos"), "--by", "學號", "--replace"});
            for (QProcess& desk : desks) {
                QVERIFY(desk.waitForFinished(30000));
                // Both desks must succeed in every round; the failing desk's stderr is shown if
                // not.
                QVERIFY2(desk.exitCode() == 0, desk.readAllStandardError().constData());
            }
            QSqlQuery count = store.Exec(QStringLiteral("SELECT count(*) FROM KelvoPhoto"));
            QVERIFY(count.next());
            // Five photos means one per record, with no duplicate and none lost.
            QCOMPARE(count.value(0).toInt(), 5);
        }
    }

    // A role without the grants on Kelvo's tables is told so, not that the server holds no register.
    void readOnlyRoleWithoutGrants()
    {
        SKIP_WITHOUT_SERVER();
        QCOMPARE(admin({"init"}, "boss\nsecret\n").code, 0);
        QCOMPARE(admin({"server", "connect", TestData::ServerConnInfo()}).code, 0);
        QCOMPARE(admin({"server", "push"}).code, 0);
        // The role is granted Userinfo only, not the register's tables.
        TestData::UseReadOnlyRole({"Userinfo"}); // not the register
        // Store::ServerConnInfo now returns the string UseReadOnlyRole left in use, kept to
        // connect with it again below.
        const QString gate = Store::ServerConnInfo();
        for (const QStringList& args : {QStringList{"server", "status"}, QStringList{"export", "-o", "x.csv"}}) {
            const Run run = admin(args);
            QCOMPARE(run.code, 1);
            // The server reports the table name in lower case, kelvo.
            QVERIFY2(run.err.contains("permission denied for table kelvo"), qPrintable(run.err));
            // The message must not suggest a push.
            QVERIFY2(!run.err.contains("push"), qPrintable(run.err));
        }
        const Run run = admin({"server", "connect", gate});
        // connect succeeds with 0 and warns on stderr instead of claiming the server holds no
        // register.
        QCOMPARE(run.code, 0);
        QVERIFY2(!run.out.contains("holds no register"), qPrintable(run.out));
        QVERIFY2(run.err.contains("this role may not read it: ERROR:  permission denied for table kelvo"),
                 qPrintable(run.err));
    }

    // grant-gate takes only a plain role name, one that the server has, and says what it granted; run again, it
    // says the same.
    void grantGate_data()
    {
        // before is SQL the owner runs ahead of grant-gate; it is empty for most rows.
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("before"); // run by the owner first
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("the gate's role")
            << "kelvo_gate"
            << "" << 0
            << "Granted kelvo_gate SELECT on Kelvo (Id, \"車牌號碼\", \"停車證號\", \"姓名\", \"部別\", \"科系\", "
               "\"班級\", "
               "\"學號\") and on KelvoPhoto, KelvoPermits, KelvoKey, Settings; EXECUTE on kelvo_audit_append, "
               "kelvo_account_roles, kelvo_account_hash (the sign-in's, for 瀏覽者 accounts only). Nothing else of "
               "Kelvo's tables: not 身分證字號, 住址, 聯絡電話 (手機), 聯絡電話 (宅), Userinfo nor the trail's "
               "entries.";
        // Upper case, a statement and public are refused as names with 2. A name the server lacks
        // is refused with 1.
        QTest::newRow("upper case") << "Kelvo_Gate"
                                    << "" << 2 << "'Kelvo_Gate' is not a plain role name";
        QTest::newRow("a statement") << "x; DROP TABLE kelvo"
                                     << "" << 2 << "is not a plain role name";
        QTest::newRow("PUBLIC") << "public"
                                << "" << 2 << "'public' is not a plain role name";
        QTest::newRow("no such role") << "kelvo_nobody"
                                      << "" << 1 << "No role kelvo_nobody on";
        // A PUBLIC grant on 聯絡電話 (宅) makes grant-gate refuse with 1, because kelvo_gate would
        // still reach that column.
        QTest::newRow("PUBLIC reads the telephones")
            << "kelvo_gate"
            << "GRANT SELECT (\"聯絡電話 (宅)\") ON Kelvo TO PUBLIC" << 1
            << "kelvo_gate would still be allowed 聯絡電話 (宅) of Kelvo, through PUBLIC or a role it belongs to";
    }
    void grantGate()
    {
        SKIP_WITHOUT_SERVER();
        QFETCH(QString, role);
        QFETCH(QString, before);
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(admin({"init"}, "boss\nsecret\n").code, 0);
        QCOMPARE(admin({"server", "connect", TestData::ServerConnInfo()}).code, 0);
        QCOMPARE(admin({"server", "push"}).code, 0);
        // UseReadOnlyRole with no tables makes the role without grants; the next connect returns
        // to the owner's string.
        TestData::UseReadOnlyRole({});                                              // the role made
        QCOMPARE(admin({"server", "connect", TestData::ServerConnInfo()}).code, 0); // the owner's again
        Connection owner(QStringLiteral("Owner"));
        owner.SetServer(TestData::ServerConnInfo());
        owner.Open();
        // The function is dropped first, so the check below reflects only this test's runs.
        owner.Exec(QStringLiteral("DROP FUNCTION IF EXISTS kelvo_account_hash(text, text)")); // an earlier test's
        if (!before.isEmpty())
            owner.Exec(before);
        // A success is run twice, to show the second run prints the same text; a refusal is run
        // once.
        for (int run = 0; run < (code == 0 ? 2 : 1); ++run) {
            const Run result = admin({"server", "grant-gate", role});
            QCOMPARE(result.code, code);
            QVERIFY2((code == 0 ? result.out : result.err).contains(text), qPrintable(result.out + result.err));
        }
        // A refusal changes nothing: no function of the gate's is made.
        QSqlQuery made = owner.Exec(QStringLiteral("SELECT to_regproc('kelvo_account_hash') IS NOT NULL"));
        QVERIFY(made.next());
        QCOMPARE(made.value(0).toBool(), code == 0);
    }

    // gate-copy writes a gate desk's folder with nothing private in it, from the files or from a server: the
    // lookup finds its records there, a refresh replaces both files whole and keeps the gate's own trail.
    void gateCopy_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("from the files") << false;
        QTest::newRow("from a server") << true;
    }
    void gateCopy()
    {
        QFETCH(bool, server);
        if (server) {
            SKIP_WITHOUT_SERVER();
            QCOMPARE(admin({"server", "connect", TestData::ServerConnInfo()}).code, 0);
        } else {
            // The files' case runs only when no server is in use.
            SKIP_ON_SERVER(); // the test data goes where the run's store is
        }
        // Three accounts, of which only the 瀏覽者 one reaches the copy, as the output and the
        // Userinfo check show.
        TestData::MakeAccountDatabase({{"管理者", "boss", "pw1"}, {"瀏覽者", "gate", "pw2"}, {"訪客", "x", "pw3"}});
        // One record with every private field filled, values that are searched for in the copy's
        // bytes later.
        TestData::MakeRecordDatabase({{"WEQ-1951", "P2024-00001", "A123456789", "張家銘", "資工", "一甲", "B10901",
                                       "台北市", "0912345678", "021234567", TestData::SampleBitmap(), "日間部"}});
        {
            Connection office(QStringLiteral("Office"));
            Store::UseRegister(office);
            office.Open();
            // The office store gets its trail tables, where gate-copy's export entry is read
            // below.
            Audit::CreateMissing(office);
        }
        // The Settings table and its one row are made by hand, and the copy must carry them.
        TestData::ExecOnRecords({"CREATE TABLE Settings (\"Key\" TEXT PRIMARY KEY, \"Value\" TEXT)",
                                 "INSERT INTO Settings VALUES ('school', '北區')"});
        QTemporaryDir place;
        const QString folder = place.filePath("gate");
        Run run = admin({"gate-copy", folder});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        // The summary counts records, photos, permits and 瀏覽者 accounts.
        QCOMPARE(run.out, "Wrote " + folder +
                              ": 1 records (1 with a photo), 0 permits, 1 瀏覽者 accounts; no identity number, "
                              "address or telephone.\n");
        const QString copy = folder + "/Kelvo.mdb";
        {
            Connection office(QStringLiteral("Office"));
            Store::UseRegister(office);
            office.Open();
            // Filtered on 匯出, the one entry's detail records what gate-copy wrote.
            const std::vector<Audit::Entry> exports = Audit::List(office, {{}, {}, {}, "匯出", {}, 0, 0});
            QCOMPARE(exports.size(), size_t(1));
            QCOMPARE(exports[0].detail, QString(R"({"accounts":1,"photos":1,"records":1,"what":"gate-copy"})"));
        }
        // The folder is 0700 and both files are 0600.
        QCOMPARE(mode(folder), 0700);
        QCOMPARE(mode(copy), 0600);
        QCOMPARE(mode(folder + "/Password.mdb"), 0600);
        // one returns the single row, or an empty list for any other count, so a wrong count fails
        // the comparison instead of indexing out of range.
        const auto one = [&](const QString& sql) {
            const QList<QVariantList> rows = TestData::Rows(copy, sql);
            return rows.size() == 1 ? rows[0] : QVariantList();
        };
        QCOMPARE(one("SELECT \"車牌號碼\", \"停車證號\", \"姓名\", \"科系\", \"班級\", \"學號\", \"部別\" FROM Kelvo"),
                 QVariantList({"WEQ-1951", "P2024-00001", "張家銘", "資工", "一甲", "B10901", "日間部"}));
        // All four private columns are null in the copied record.
        QCOMPARE(one("SELECT count(*) FROM Kelvo WHERE \"身分證字號\" IS NULL AND \"住址\" IS NULL AND "
                     "\"聯絡電話 (手機)\" IS NULL AND \"聯絡電話 (宅)\" IS NULL")
                     .value(0)
                     .toInt(),
                 1);
        QCOMPARE(one("SELECT length(\"相片\") FROM KelvoPhoto").value(0).toInt(), TestData::SampleBitmap().size());
        QCOMPARE(one("SELECT \"Value\" FROM Settings").value(0).toString(), QString("北區"));
        QCOMPARE(TestData::Rows(folder + "/Password.mdb", "SELECT Name, IDname FROM Userinfo"),
                 QList<QVariantList>({{"瀏覽者", "gate"}}));
        // Nothing private anywhere in the file, not in a page left over either.
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file's raw bytes are searched, so a private value left in an unused page would fail
        // too.
        const QByteArray bytes = file.readAll();
        for (const char* value : {"A123456789", "台北市", "0912345678", "021234567"})
            QVERIFY2(!bytes.contains(value), value);

        {
            Connection gate(QStringLiteral("Gate"));
            gate.SetDatabaseFile(copy);
            gate.Open();
            // The lookup "weq1951", lower case and without the hyphen, finds WEQ-1951.
            const RecordLookup::Answer answer =
                RecordLookup::Find(gate, RecordLookup::Probe(gate), QStringLiteral("weq1951"));
            QCOMPARE(answer.records.size(), size_t(1));
            QCOMPARE(answer.records[0].name, QString("張家銘"));
            QVERIFY(!answer.records[0].photo.isEmpty());
            // The gate writes its own trail entry, which the refresh must keep.
            Audit::Append(gate, Audit::Kind::LookedUp, 1, QStringLiteral("WEQ-1951"));
        }
        // Changing the office's name shows the refresh brings new content.
        TestData::ExecOnRecords({"UPDATE Kelvo SET \"姓名\" = '張大銘'"});
        run = admin({"gate-copy", folder});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        // After the refresh, only the two database files are in the folder.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({"Kelvo.mdb", "Password.mdb"}));
        QCOMPARE(one("SELECT \"姓名\" FROM Kelvo").value(0).toString(), QString("張大銘"));
        Connection gate(QStringLiteral("Gate"));
        gate.SetDatabaseFile(copy);
        gate.Open();
        // The gate's trail still holds exactly its one entry.
        QCOMPARE(Audit::List(gate, {}).size(), size_t(1));
        QVERIFY(!Audit::Verify(gate));

        // gate-copy refuses the data folder itself with 1.
        QCOMPARE(admin({"gate-copy", DataFolder::Path()}).code, 1); // never over the full register
        // Nor over a full register elsewhere (a backup of the data folder), whose trail holds private values.
        for (const char* name : {"Kelvo.mdb", "Password.mdb"}) {
            QTemporaryDir other;
            // A fresh full pair, with one private value written into either file.
            Schema::CreateRecordDatabase(other.filePath("Kelvo.mdb"));
            Schema::CreateAccountDatabase(other.filePath("Password.mdb"));
            const QString full = other.filePath(name);
            const QString row = QLatin1String(name) == QLatin1String("Kelvo.mdb")
                                    ? "INSERT INTO Kelvo (\"住址\") VALUES ('台北市')"
                                    : "INSERT INTO Userinfo VALUES ('管理者', 'boss', 'x')";
            {
                Connection connection(QStringLiteral("Full"));
                connection.SetDatabaseFile(full);
                connection.Open();
                connection.Exec(row);
            }
            // The file's bytes before the run, to show the refusal leaves it byte for byte.
            const QByteArray content = [&] {
                QFile f(full);
                return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            }();
            run = admin({"gate-copy", other.path()});
            QCOMPARE(run.code, 1);
            QVERIFY2(run.err.contains("is no gate copy"), qPrintable(run.err));
            QFile f(full);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), content);
        }
    }

    // The gate desk's role, which may only read, can hold no import off: the lock an import takes needs a right to
    // write, and the lock of Kelvo's own that it once took as well stops no import now.
    void readOnlyRoleHoldsNoImportOff()
    {
        SKIP_WITHOUT_SERVER();
        QCOMPARE(admin({"init"}, "boss\nsecret\n").code, 0);
        QCOMPARE(admin({"server", "connect", TestData::ServerConnInfo()}).code, 0);
        QCOMPARE(admin({"server", "push"}).code, 0);
        // The role may read Userinfo, Kelvo and KelvoPhoto.
        TestData::UseReadOnlyRole({"Userinfo", "Kelvo", "KelvoPhoto"});
        Connection gate(QStringLiteral("gate"));
        gate.SetServer(Store::ServerConnInfo());
        // The gate connection is opened with the role's string before connect switches back.
        gate.Open();
        QCOMPARE(admin({"server", "connect", TestData::ServerConnInfo()}).code, 0); // the clerk's role again
        // The read-only role takes a session-level advisory lock, held until its connection
        // closes; the import must still succeed.
        gate.Exec(QStringLiteral("SELECT pg_advisory_lock(x'4b656c766f'::bigint)"));
        QTemporaryDir folder;
        QFile csv(folder.filePath("class.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("車牌號碼,姓名\nRO-1,學生\n");
        csv.close();
        const Run run = admin({"import", csv.fileName()});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        // PostgreSQL requires a write privilege on a table for LOCK TABLE in SHARE ROW EXCLUSIVE
        // mode, so the read-only role's attempt must fail with permission denied.
        gate.Transaction();
        try {
            gate.Exec(QStringLiteral("LOCK TABLE Kelvo, KelvoPhoto IN SHARE ROW EXCLUSIVE MODE"));
            QFAIL("the read-only role took the import's lock");
        } catch (const DatabaseError& e) {
            QVERIFY2(e.Text().contains("permission denied for table kelvo"), qPrintable(e.Text()));
        }
        // Rollback ends the transaction the failed statement left aborted.
        gate.Rollback();
    }

    // An import started while another desk's import holds the register waits past the lock timeout a save has,
    // and goes on once the other one commits.
    void importWaitsForAnotherImport()
    {
        SKIP_WITHOUT_SERVER();
        QCOMPARE(admin({"init"}, "boss\nsecret\n").code, 0);
        QCOMPARE(admin({"server", "connect", TestData::ServerConnInfo()}).code, 0);
        QCOMPARE(admin({"server", "push"}).code, 0);
        Connection other(QStringLiteral("other"));
        Store::UseRegister(other);
        other.Open();
        // other keeps the import's table lock in an open transaction until it commits.
        other.Transaction();
        other.Exec(QStringLiteral("LOCK TABLE Kelvo, KelvoPhoto IN SHARE ROW EXCLUSIVE MODE"));
        QTemporaryDir folder;
        QFile csv(folder.filePath("class.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("車牌號碼,姓名\nWAIT-1,學生\n");
        csv.close();
        QProcess desk;
        desk.start(QStringLiteral(KELVO_ADMIN), {"import", csv.fileName()});
        // Past the 3 s a save waits, the import is still waiting, not failed.
        QVERIFY2(!desk.waitForFinished(5000), desk.readAllStandardError().constData());
        // Commit releases the lock, and the waiting import must finish with 0 and store WAIT-1.
        other.Commit();
        QVERIFY(desk.waitForFinished(30000));
        QVERIFY2(desk.exitCode() == 0, desk.readAllStandardError().constData());
        QVERIFY(TestData::StoredColumn().contains("WAIT-1"));
    }

    // A database of another encoding is refused by connect and by push, naming the one needed, before anything
    // is written or copied.
    void foreignEncodingRefused()
    {
        SKIP_WITHOUT_SERVER();
        // KELVO_TEST_PG names the server without the database, which is appended below.
        const QString base = qEnvironmentVariable("KELVO_TEST_PG");
        {
            Connection owner(QStringLiteral("TestServerCommand"));
            owner.SetServer(base);
            owner.Open();
            owner.Exec("DROP DATABASE IF EXISTS kelvo_euctw WITH (FORCE)");
            // template0 is needed because the encoding differs from the default template's; the C
            // locale accepts EUC_TW.
            owner.Exec("CREATE DATABASE kelvo_euctw ENCODING 'EUC_TW' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
        }
        const QString conninfo = base + " dbname=kelvo_euctw";
        const QString needed = "The server's database is in EUC_TW, and Kelvo needs one in UTF8";
        const Run connect = admin({"server", "connect", conninfo});
        QCOMPARE(connect.code, 1);
        QVERIFY2(connect.err.contains(needed) && connect.err.contains("nothing was written"), qPrintable(connect.err));
        QVERIFY(!QFileInfo::exists(DataFolder::ServerFile()));

        QCOMPARE(admin({"init"}, "boss\nsecret\n").code, 0); // a desk's own files to push
        QCOMPARE(admin({"demo", "1"}).code, 0);
        // connect refused to write Kelvo.server, so it is written by hand, owner-only, to reach
        // push.
        QFile file(DataFolder::ServerFile()); // as connect would have written it
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(conninfo.toUtf8()) > 0);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const Run push = admin({"server", "push"});
        QCOMPARE(push.code, 1);
        QVERIFY2(push.err.contains(needed) && push.err.contains("nothing was copied"), qPrintable(push.err));
        Connection server(QStringLiteral("TestServerCommand"));
        server.SetServer(conninfo);
        server.Open();
        // No tables in the database's schema: push copied nothing.
        QSqlQuery tables = server.Exec("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()");
        QVERIFY(tables.next());
        QCOMPARE(tables.value(0).toInt(), 0);
    }

    void commandsOnAServerWithoutTables()
    {
        SKIP_WITHOUT_SERVER();
        // The server has none of Kelvo's tables, so each command must point to server push.
        QCOMPARE(admin({"server", "connect", TestData::ServerConnInfo()}).code, 0);
        for (const QStringList& args : {QStringList{"user", "list"}, QStringList{"demo", "1"}}) {
            const Run run = admin(args);
            QCOMPARE(run.code, 1);
            QVERIFY2(run.err.contains("run 'kelvo-admin server push' first"), qPrintable(run.err));
        }
    }
};

QTEST_MAIN(TestServerCommand)
#include "TestServerCommand.moc"
