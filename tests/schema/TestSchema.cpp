// The register's definition: the tables it creates match the fields it declares, names are trimmed as the login
// window compares them, and only a hash of the right password verifies.
#include "dataset/Connection.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "schema/Store.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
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
