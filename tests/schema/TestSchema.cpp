// The register's definition: the tables it creates match the fields it declares, names are trimmed as the login
// window compares them, and only a hash of the right password verifies.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "schema/Store.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstring>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// The columns of a table, in order, as "name TYPE".
QStringList columnsOf(const QString& path, const QString& table)
{
    Connection connection(QStringLiteral("TestSchema"));
    connection.SetDatabaseFile(path);
    connection.Open();
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT name, type FROM pragma_table_info(?)"), {table});
    QStringList columns;
    while (query.next())
        columns << query.value(0).toString() + QLatin1Char(' ') + query.value(1).toString();
    return columns;
}

int modeOf(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QStringList typed(const QStringList& names, const QStringList& types)
{
    QStringList result;
    for (qsizetype i = 0; i < names.size(); ++i)
        result << names[i] + QLatin1Char(' ') + types.value(i, QStringLiteral("TEXT"));
    return result;
}

} // namespace

namespace {

// A stand-in listening where a server's Unix socket would be; it counts who came and what they sent.
class StandIn
{
public:
    explicit StandIn(const QString& folder)
    {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/.s.PGSQL.5432"));
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof address.sun_path - 1));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 4) == 0;
    }
    ~StandIn()
    {
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Listening() const { return listening_; }
    // Answers one connection in the background: reads what comes for a moment, then hangs up.
    void AnswerOnce()
    {
        thread_ = std::thread([this] {
            pollfd wait = {fd_, POLLIN, 0};
            if (::poll(&wait, 1, 10000) != 1)
                return;
            const int peer = ::accept(fd_, nullptr, nullptr);
            if (peer < 0)
                return;
            ++came_;
            pollfd data = {peer, POLLIN, 0};
            char buffer[512];
            while (::poll(&data, 1, 300) == 1) {
                const ssize_t got = ::read(peer, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                bytes_ += int(got);
            }
            ::close(peer);
        });
    }
    int Came()
    {
        if (thread_.joinable())
            thread_.join();
        const int waiting = ::accept(fd_, nullptr, nullptr); // one that was never answered
        if (waiting >= 0) {
            ::close(waiting);
            ++came_;
        }
        return came_;
    }
    int Bytes() const { return bytes_; }

private:
    int fd_ = -1;
    bool listening_ = false;
    std::thread thread_;
    std::atomic<int> came_{0}, bytes_{0};
};

bool giveTo(const QString& path, const char* user)
{
    const passwd* entry = ::getpwnam(user);
    return entry && ::lchown(QFile::encodeName(path).constData(), entry->pw_uid, entry->pw_gid) == 0;
}

} // namespace

class TestSchema : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fieldsInTheRecordSetsOrder()
    {
        const std::vector<FieldDef>& fields = Schema::Fields();
        QCOMPARE(fields.size(), size_t(12));
        QCOMPARE(fields[10].name, Schema::PhotoField);
        QCOMPARE(fields[10].kind, FieldKind::Blob);
        QCOMPARE(fields[11].name, QStringLiteral("部別"));
        // The text fields keep the table's order: the photo is left out, 部別 comes last.
        const std::vector<FieldDef>& text = Schema::TextFields();
        QCOMPARE(text.size(), size_t(11));
        QCOMPARE(text.back().name, QStringLiteral("部別"));
        for (const FieldDef& def : text) {
            QVERIFY(def.size > 0);
            QCOMPARE(Schema::TextField(def.name), &def);
        }
        QVERIFY(!Schema::TextField(Schema::PhotoField));
        QVERIFY(!Schema::TextField(QStringLiteral("車牌")));
    }

    // The tables made for a new data folder have exactly the columns the rest of the program names.
    void createdTablesMatchTheDefinition()
    {
        QTemporaryDir dir;
        const QString records = dir.filePath(QStringLiteral("Kelvo.mdb"));
        const QString accounts = dir.filePath(QStringLiteral("Password.mdb"));
        Schema::CreateRecordDatabase(records);
        Schema::CreateAccountDatabase(accounts);
        QCOMPARE(columnsOf(records, Schema::RecordTable), typed(Schema::RecordColumns(), {QStringLiteral("INTEGER")}));
        QCOMPARE(columnsOf(records, Schema::PhotoTable),
                 typed(Schema::PhotoColumns(), {QStringLiteral("INTEGER"), QStringLiteral("BLOB")}));
        QCOMPARE(columnsOf(accounts, Schema::AccountTable), typed(Schema::AccountColumns(), {}));
        // Never over an existing file.
        QVERIFY_THROWS_EXCEPTION(std::exception, Schema::CreateRecordDatabase(records));
        QCOMPARE(columnsOf(records, Schema::RecordTable).size(), Schema::RecordColumns().size());
    }

    void trim_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("plain") << QStringLiteral("管理者") << QStringLiteral("管理者");
        QTest::newRow("spaces and controls") << QStringLiteral(" \t\x01管理者 \r\n") << QStringLiteral("管理者");
        QTest::newRow("inner space kept") << QStringLiteral(" a b ") << QStringLiteral("a b");
        // Only codes 0 to 32: an ideographic space is text.
        QTest::newRow("ideographic space") << QStringLiteral("\u3000a") << QStringLiteral("\u3000a");
        QTest::newRow("all blank") << QStringLiteral(" \t ") << QString();
    }
    void trim()
    {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(Schema::Trim(text), trimmed);
    }

    void passwordHashes()
    {
        const QString hash = Schema::HashPassword(QStringLiteral("密碼 1"), false);
        QVERIFY(hash.startsWith(QLatin1String("$argon2id$")));
        QVERIFY(!hash.contains(QStringLiteral("密碼")));
        QVERIFY(Schema::VerifyPassword(hash, QStringLiteral("密碼 1")));
        QVERIFY(!Schema::VerifyPassword(hash, QStringLiteral("密碼 2")));
        QVERIFY(!Schema::VerifyPassword(hash, QString()));
        // A stored clear text, or another scheme, never matches, not even itself.
        QVERIFY(!Schema::VerifyPassword(QStringLiteral("secret"), QStringLiteral("secret")));
        QVERIFY(!Schema::VerifyPassword(QString(hash).replace(QLatin1String("argon2id"), QLatin1String("argon2i")),
                                        QStringLiteral("密碼 1")));
        // Each hash has its own salt.
        QVERIFY(Schema::HashPassword(QStringLiteral("密碼 1"), false) != hash);
    }

    // What a restore lets into the accounts: the hashes Kelvo makes, at either cost, and nothing costlier.
    void hashChecks_data()
    {
        QTest::addColumn<QString>("hash");
        QTest::addColumn<int>("check");
        const QString tail = QStringLiteral("$c2FsdHNhbHRzYWx0c2FsdA$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g");
        const auto argon = [&](const char* costs) { return QStringLiteral("$argon2id$v=19$") + costs + tail; };
        const int kelvos = int(Schema::HashCheck::Kelvos), costly = int(Schema::HashCheck::TooCostly),
                  other = int(Schema::HashCheck::NotArgon2id);
        QTest::newRow("the lowest cost") << Schema::HashPassword(QStringLiteral("pw"), false) << kelvos;
        QTest::newRow("the interactive cost") << Schema::HashPassword(QStringLiteral("pw"), true) << kelvos;
        QTest::newRow("4 GiB") << argon("m=4194304,t=3,p=1") << costly;
        QTest::newRow("one pass more") << argon("m=65536,t=3,p=1") << costly;
        QTest::newRow("two lanes") << argon("m=65536,t=2,p=2") << costly;
        QTest::newRow("below the least") << argon("m=4,t=1,p=1") << other;
        QTest::newRow("argon2i") << QString(argon("m=65536,t=2,p=1")).replace("argon2id", "argon2i") << other;
        QTest::newRow("another version") << QString(argon("m=65536,t=2,p=1")).replace("v=19", "v=16") << other;
        QTest::newRow("bcrypt") << "$2b$12$abcdefghijklmnopqrstuuJ9mZ0tK6i1f8xJYb0mM6vM7d9x3Q1yW" << other;
        QTest::newRow("clear text") << "secret" << other;
        QTest::newRow("cut short") << argon("m=65536,t=2,p=1").chopped(30) << other;
        QTest::newRow("a line after it") << argon("m=65536,t=2,p=1") + "\n" << other;
    }
    void hashChecks()
    {
        QFETCH(QString, hash);
        QFETCH(int, check);
        QCOMPARE(int(Schema::CheckHash(hash)), check);
    }

    // Whose Unix socket folder a connection may go to: what a stand-in server could not have made.
    void socketFolders_data()
    {
        QTest::addColumn<unsigned>("owner");
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<int>("why"); // -1: trusted
        const int trusted = -1, notOwned = int(Store::Distrust::Why::NotOwned),
                  writable = int(Store::Distrust::Why::Writable);
        // The user is 1000, the PostgreSQL account 105.
        QTest::newRow("root's") << 0u << 0755u << trusted;
        QTest::newRow("the user's") << 1000u << 0700u << trusted;
        QTest::newRow("the PostgreSQL account's, group-writable as Debian makes it") << 105u << 02775u << trusted;
        QTest::newRow("another user's") << 1001u << 0755u << notOwned;
        QTest::newRow("another user's, closed") << 1001u << 0700u << notOwned;
        QTest::newRow("/tmp") << 0u << 01777u << writable;
        QTest::newRow("the user's, open to all") << 1000u << 0777u << writable;
    }
    void socketFolders()
    {
        QFETCH(unsigned, owner);
        QFETCH(unsigned, mode);
        QFETCH(int, why);
        const std::optional<Store::Distrust::Why> judged = Store::JudgeSocketFolder(owner, mode, 1000, 105u);
        QCOMPARE(judged ? int(*judged) : -1, why);
        // Without a PostgreSQL account on the system its folder is any other user's.
        if (owner == 105u)
            QVERIFY(Store::JudgeSocketFolder(owner, mode, 1000, std::nullopt) == Store::Distrust::Why::NotOwned);
    }

    // The folder connected to is the one judged, resolved: a link in a shared sticky folder that passed the check
    // and is then turned to another user's folder leads nowhere new. Judged again, it is refused.
    void socketLinkTurnedAfterTheCheck()
    {
        if (::geteuid() != 0 || !::getpwnam("nobody"))
            QSKIP("needs root, to give a folder to another user");
        QTemporaryDir base(QDir::tempPath() + QStringLiteral("/kelvo-link.XXXXXX")); // a socket's path is short
        const QString shared = base.filePath("shared"), server = base.filePath("server"),
                      standInFolder = base.filePath("standin"), link = shared + QStringLiteral("/pg");
        for (const QString& folder : {shared, server, standInFolder})
            QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        QVERIFY(::chmod(QFile::encodeName(server).constData(), 0755) == 0);
        QVERIFY(giveTo(standInFolder, "nobody"));
        StandIn checked(server), standIn(standInFolder);
        QVERIFY(checked.Listening() && standIn.Listening());
        QVERIFY(QFile::link(server, link));
        const QString conninfo = QStringLiteral("host=%1 dbname=kelvo user=clerk connect_timeout=5").arg(link);
        Connection connection(QStringLiteral("TestSchema"));
        Store::SetServer(connection, conninfo);
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(standInFolder, link));
        QCOMPARE(connection.DatabaseFile(), conninfo); // what messages show
        checked.AnswerOnce();
        QVERIFY_THROWS_EXCEPTION(DatabaseError, connection.Open());
        QCOMPARE(checked.Came(), 1);
        QVERIFY(checked.Bytes() > 0); // libpq's start-up message: the server's own socket is trusted
        QCOMPARE(standIn.Came(), 0);
        const std::optional<Store::Distrust> now = Store::CheckConnInfo(conninfo);
        QVERIFY(now && now->why == Store::Distrust::Why::NotOwned);
        QCOMPARE(now->what, QStringLiteral("%1 (%2)").arg(link, standInFolder));
    }

    // A server's socket names the user it runs as, and the connection requires that user at the other end: a
    // socket put in its place by anyone else (here the test itself, as root) gets nothing, not even a user name.
    void socketOwnerRequiredAtTheOtherEnd()
    {
        if (::geteuid() != 0 || !::getpwnam("postgres"))
            QSKIP("needs root and a postgres account, to give a socket to it");
        QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kelvo-peer.XXXXXX"));
        QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0);
        QVERIFY(giveTo(folder.path(), "postgres"));
        StandIn standIn(folder.path());
        QVERIFY(standIn.Listening());
        QVERIFY(giveTo(folder.filePath(".s.PGSQL.5432"), "postgres"));
        const QString conninfo = QStringLiteral("host=%1 dbname=kelvo user=clerk connect_timeout=5").arg(folder.path());
        QCOMPARE(Store::Pinned(conninfo), QStringLiteral("user='clerk' connect_timeout='5' dbname='kelvo' host='%1' "
                                                         "requirepeer='postgres'")
                                              .arg(folder.path()));
        Connection connection(QStringLiteral("TestSchema"));
        Store::SetServer(connection, conninfo);
        try {
            connection.Open();
            QFAIL("connected to a socket of another user");
        } catch (const DatabaseError& e) {
            QVERIFY2(e.Text().contains("requirepeer specifies \"postgres\", but actual peer user name is \"root\""),
                     qPrintable(e.Text()));
        }
        QCOMPARE(standIn.Came(), 1);
        QCOMPARE(standIn.Bytes(), 0);
    }

    // A service is expanded as libpq would expand it, and what it names is judged: the string's own keywords
    // win, PGSERVICE names one too, and what connects is written out without it.
    void servicesExpandedAndJudged_data()
    {
        QTest::addColumn<QString>("conninfo");
        QTest::addColumn<QByteArray>("file"); // %1: a folder others may write, %2: one of the user's own
        QTest::addColumn<QString>("pgservice");
        QTest::addColumn<QString>("judged"); // "trusted", a folder refused as "%1", or an error
        const QByteArray both = "# Kelvo\n[other]\nhost=%2\n\n  [kelvo]  \nhost=%1\nport=5433\nhost=%2\n[next]\n";
        QTest::newRow("a folder others may write") << "service=kelvo dbname=x" << both << ""
                                                   << "%1";
        QTest::newRow("named by PGSERVICE") << "dbname=x" << both << "kelvo"
                                            << "%1";
        QTest::newRow("the string's own host wins") << "service=kelvo host=%2 dbname=x" << both << ""
                                                    << "trusted";
        QTest::newRow("another service") << "service=other dbname=x" << both << ""
                                         << "trusted";
        QTest::newRow("not defined") << "service=none dbname=x" << both << ""
                                     << "definition of service \"none\" not found";
        QTest::newRow("a nested service")
            << "service=kelvo" << QByteArray("[kelvo]\nservice=other\n") << ""
            << "nested service specifications not supported in service file \"%3\", line 2";
        QTest::newRow("no equals sign") << "service=kelvo" << QByteArray("[kelvo]\nhost\n") << ""
                                        << "syntax error in service file \"%3\", line 2";
        QTest::newRow("an unknown keyword") << "service=kelvo" << QByteArray("[kelvo]\nhost =/x\n") << ""
                                            << "syntax error in service file \"%3\", line 2";
        QTest::newRow("a line too long") << "service=kelvo"
                                         << QByteArray("[kelvo]\nhost=/") + QByteArray(5000, 'x') + "\n"
                                         << ""
                                         << "line 2 of service file \"%3\" is longer than the 4096 bytes Kelvo reads";
        QTest::newRow("a line too long elsewhere")
            << "service=kelvo" << QByteArray("#") + QByteArray(5000, 'x') + "\n[kelvo]\nhost=%2\n"
            << ""
            << "line 1 of service file \"%3\" is longer than the 4096 bytes Kelvo reads";
    }
    void servicesExpandedAndJudged()
    {
        QFETCH(QString, conninfo);
        QFETCH(QByteArray, file);
        QFETCH(QString, pgservice);
        QFETCH(QString, judged);
        QTemporaryDir open, own;
        QVERIFY(::chmod(QFile::encodeName(open.path()).constData(), 0777) == 0);
        QVERIFY(::chmod(QFile::encodeName(own.path()).constData(), 0700) == 0);
        const QString path = own.filePath("services.conf");
        QFile services(path);
        QVERIFY(services.open(QIODevice::WriteOnly));
        const auto fill = [&](QString text) {
            return text.replace("%1", open.path()).replace("%2", own.path()).replace("%3", path);
        };
        services.write(fill(QString::fromUtf8(file)).toUtf8());
        services.close();
        qputenv("PGSERVICEFILE", QFile::encodeName(path));
        qputenv("PGSERVICE", pgservice.toUtf8());
        const auto unset = qScopeGuard([] {
            qunsetenv("PGSERVICEFILE");
            qunsetenv("PGSERVICE");
        });
        conninfo = fill(conninfo);
        judged = fill(judged);
        try {
            const std::optional<Store::Distrust> distrust = Store::CheckConnInfo(conninfo);
            QCOMPARE(distrust ? distrust->what : QStringLiteral("trusted"), judged);
            if (distrust)
                return;
            // Written out in full, the service gone: libpq reads no file of its own when it connects.
            const QString pinned = Store::Pinned(conninfo);
            QVERIFY2(pinned.contains(QStringLiteral("host='%1'").arg(own.path())), qPrintable(pinned));
            QVERIFY2(!pinned.contains("service"), qPrintable(pinned));
            QCOMPARE(pinned.contains("port='5433'"), conninfo.contains("kelvo"));
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), judged);
        }
    }

    // Under umask 000: a folder made on the way 0755, the last with its own mode, one already there left alone.
    void foldersMadeWithTheirModes()
    {
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0711) == 0);
        const mode_t before = ::umask(0);
        const bool made = DataFolder::MakeFolder(dir.filePath(QStringLiteral("a/b/c")), 0700);
        ::umask(before);
        QVERIFY(made);
        QCOMPARE(modeOf(dir.path()), 0711);
        QCOMPARE(modeOf(dir.filePath(QStringLiteral("a"))), 0755);
        QCOMPARE(modeOf(dir.filePath(QStringLiteral("a/b"))), 0755);
        QCOMPARE(modeOf(dir.filePath(QStringLiteral("a/b/c"))), 0700);
        QVERIFY(DataFolder::MakeFolder(dir.filePath(QStringLiteral("a/b/c")), 0700));
        QFile file(dir.filePath(QStringLiteral("f")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(!DataFolder::MakeFolder(dir.filePath(QStringLiteral("f/g")), 0700));
    }

    // Whose the folder and its files must be: another user's, or a link another user planted, is refused.
    void unsafeDataFolder()
    {
        QDir(DataFolder::Path()).removeRecursively();
        QVERIFY(!DataFolder::FindUnsafe()); // none yet
        QVERIFY(DataFolder::MakeFolder(DataFolder::Path(), 0700));
        Schema::CreateAccountDatabase(DataFolder::AccountDatabase());
        QVERIFY(!DataFolder::FindUnsafe());
        const unsigned me = unsigned(::geteuid());
        std::optional<DataFolder::Unsafe> found = DataFolder::FindUnsafe(me + 1);
        QVERIFY(found);
        QCOMPARE(int(found->why), int(DataFolder::Unsafe::Why::NotOwned));
        QCOMPARE(found->path, DataFolder::Path());
        QVERIFY(found->folder);
        QCOMPARE(found->owner, me);

        // Kelvo.server must not be readable by others; the databases must not be writable by them.
        QFile server(DataFolder::ServerFile());
        QVERIFY(server.open(QIODevice::WriteOnly));
        server.close();
        QVERIFY(::chmod(QFile::encodeName(DataFolder::ServerFile()).constData(), 0640) == 0);
        found = DataFolder::FindUnsafe();
        QVERIFY(found);
        QCOMPARE(int(found->why), int(DataFolder::Unsafe::Why::Readable));
        QCOMPARE(found->mode, 0640u);
        QVERIFY(::chmod(QFile::encodeName(DataFolder::ServerFile()).constData(), 0600) == 0);
        QVERIFY(::chmod(QFile::encodeName(DataFolder::AccountDatabase()).constData(), 0640) == 0);
        QVERIFY(!DataFolder::FindUnsafe()); // readable, as the owner chose, but by no one else writable

        // A link in place of a file leads to what it names, which must be as safe.
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("Kelvo.mdb"));
        QFile open(target);
        QVERIFY(open.open(QIODevice::WriteOnly));
        open.close();
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0666) == 0);
        QVERIFY(QFile::link(target, DataFolder::RecordDatabase()));
        found = DataFolder::FindUnsafe();
        QVERIFY(found);
        QCOMPARE(int(found->why), int(DataFolder::Unsafe::Why::Writable));
        QCOMPARE(found->path, DataFolder::RecordDatabase());
        QDir(DataFolder::Path()).removeRecursively();
    }

    // As ssh's StrictModes: a folder above the data folder must be the user's or root's, and written by no one else.
    void foldersAboveJudged_data()
    {
        QTest::addColumn<unsigned>("owner");
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<int>("why"); // -1: fine
        const int notOwned = int(DataFolder::Unsafe::Why::NotOwned), writable = int(DataFolder::Unsafe::Why::Writable);
        QTest::newRow("desktop 0777") << 1000u << 0777u << writable;
        QTest::newRow("home group-writable") << 1000u << 0775u << writable;
        QTest::newRow("home writable by others") << 1000u << 0757u << writable;
        QTest::newRow("sticky, others may write") << 1000u << 01777u << writable;
        QTest::newRow("home owned by another user") << 1001u << 0700u << notOwned;
        QTest::newRow("another user's, others may write") << 1001u << 0777u << notOwned;
        QTest::newRow("root's") << 0u << 0755u << -1;
        QTest::newRow("root's, group-writable") << 0u << 0775u << writable;
        QTest::newRow("the user's, others may read") << 1000u << 0755u << -1;
        QTest::newRow("the user's alone") << 1000u << 0700u << -1;
    }
    void foldersAboveJudged()
    {
        QFETCH(unsigned, owner);
        QFETCH(unsigned, mode);
        QFETCH(int, why);
        const std::optional<DataFolder::Unsafe::Why> judged = DataFolder::JudgeAbove(owner, mode, 1000);
        QCOMPARE(judged ? int(*judged) : -1, why);
    }

    // The desktop and the home are judged where they really are, the folders above the home (a shared /tmp) not.
    void foldersAboveTheDataFolder()
    {
        QTemporaryDir shared;
        const QString top = QFileInfo(shared.path()).canonicalFilePath();
        QVERIFY(::chmod(QFile::encodeName(top).constData(), 01777) == 0);
        const QString home = top + QStringLiteral("/home");
        const QString desktop = home + QStringLiteral("/Desktop");
        QVERIFY(DataFolder::MakeFolder(home, 0755));
        const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
        const auto mode = [](const QString& path, unsigned bits) {
            return ::chmod(QFile::encodeName(path).constData(), mode_t(bits)) == 0;
        };
        const auto found = [](const QString& path, DataFolder::Unsafe::Why why) {
            const std::optional<DataFolder::Unsafe> unsafe = DataFolder::FindUnsafe();
            return unsafe && unsafe->path == path && unsafe->why == why && unsafe->above && unsafe->folder;
        };
        using Why = DataFolder::Unsafe::Why;

        QCOMPARE(DataFolder::Path(), desktop + QStringLiteral("/password"));
        QVERIFY(!DataFolder::FindUnsafe()); // a home alone: nothing to swap yet
        QVERIFY(DataFolder::MakeFolder(DataFolder::Path(), 0700));
        QVERIFY(!DataFolder::FindUnsafe());
        QVERIFY(mode(desktop, 0777));
        QVERIFY(found(desktop, Why::Writable));
        QVERIFY(mode(home, 0775)); // the home first: it holds the desktop
        QVERIFY(found(home, Why::Writable));
        QVERIFY(mode(desktop, 0755));
        QVERIFY(mode(home, 0755));
        QVERIFY(!DataFolder::FindUnsafe());
        if (::geteuid() == 0) {
            QVERIFY(::chown(QFile::encodeName(home).constData(), 65534, 65534) == 0);
            QVERIFY(found(home, Why::NotOwned));
            QVERIFY(::chown(QFile::encodeName(home).constData(), 0, 0) == 0);
        }

        // A desktop that is a link: where it leads is judged, and outside the home every folder up to /, the
        // shared one too.
        const QString elsewhere = home + QStringLiteral("/Documents/desk");
        QVERIFY(DataFolder::MakeFolder(elsewhere + QStringLiteral("/password"), 0700));
        QVERIFY(QDir(desktop).removeRecursively());
        QVERIFY(QFile::link(elsewhere, desktop));
        QVERIFY(!DataFolder::FindUnsafe());
        QVERIFY(mode(elsewhere, 0777));
        QVERIFY(found(elsewhere, Why::Writable));
        const QString outside = top + QStringLiteral("/desk");
        QVERIFY(DataFolder::MakeFolder(outside + QStringLiteral("/password"), 0700));
        QVERIFY(QFile::remove(desktop));
        QVERIFY(QFile::link(outside, desktop));
        const std::optional<DataFolder::Unsafe> above = DataFolder::FindUnsafe();
        QVERIFY(above && above->above && above->why == Why::Writable);
        QVERIFY2(top.startsWith(above->path), qPrintable(above->path));

        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
};

QTEST_APPLESS_MAIN(TestSchema)
#include "TestSchema.moc"
