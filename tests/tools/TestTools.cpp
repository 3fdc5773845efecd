/*
 * Tests the administration command-line tool end to end: each test prepares the data folder, runs
 * a command through the admin helper with arguments and standard input, then checks the Run it
 * gets back (exit code, standard output, standard error) and the files and databases left behind.
 * The tests hold the tool to three exit codes: 0 for success, 1 for a refusal or failure, and 2
 * for a usage error. Data-driven tests pair a _data method, which fills QTest rows, with a test
 * method that fetches them. init() runs before every test, so no test sees another's folder or
 * loosened modes. Several tests also check that no password or Argon2 hash ever reaches the tool's
 * output.
 */
#include "CommandTest.h"

#include "dataset/Connection.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "schema/Store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace CommandTest;

class TestTools : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function, so each test starts without a data folder whatever the
    // previous one left.
    void init()
    {
        removeDataFolder();
        // A refusal test may leave the folders above writable by others: every later command would be refused.
        for (const QString& above : {QDir::homePath(), QFileInfo(DataFolder::Path()).absolutePath()})
            ::chmod(QFile::encodeName(above).constData(), 0755);
    }
    // Runs once, after the last test, so the data folder does not outlive the suite.
    void cleanupTestCase() { removeDataFolder(); }

    void initCreatesFolderDatabasesAndAdministrator();
    void initReadsTrimmedLines_data();
    void initReadsTrimmedLines();
    void initRejectsBadInput_data();
    void initRejectsBadInput();
    void initLeavesExistingDatabaseAlone_data();
    void initLeavesExistingDatabaseAlone();
    void foldersKeepTheirModesUnderAnyUmask();
    void refusesWhatOthersMayChange_data();
    void refusesWhatOthersMayChange();
    void existsNeedsBothDatabases_data();
    void existsNeedsBothDatabases();
    void userCommandsRoundTrip();
    void administratorsNeedAnAdministrator_data();
    void administratorsNeedAnAdministrator();
    void commandsNeedTheirDatabase_data();
    void commandsNeedTheirDatabase();
    void usageErrorsExitTwo_data();
    void usageErrorsExitTwo();
    void helpAndVersion_data();
    void helpAndVersion();
    void groupHelpListsItsActions_data();
    void groupHelpListsItsActions();
    void demoAddsPlausibleRecords();
    void demoIsDeterministicFromSeed();
    void auditVerifyNotesItsHead();
};

// init reads the account from the first line of input and the password from the second. It must
// create the folder at 0700 and both databases at 0600, with the exact columns, indexes and
// foreign key the other tests and the program rely on.
void TestTools::initCreatesFolderDatabasesAndAdministrator()
{
    const Run run = admin({QStringLiteral("init")}, "admin\n" + kPassword.toUtf8() + "\n");
    QCOMPARE(run.code, 0);

    QCOMPARE(mode(DataFolder::Path()), 0700);
    QCOMPARE(mode(DataFolder::AccountDatabase()), 0600);
    QCOMPARE(mode(DataFolder::RecordDatabase()), 0600);

    QCOMPARE(columns(DataFolder::AccountDatabase(), QStringLiteral("Userinfo")),
             QStringList({"Name TEXT", "IDname TEXT", "Password TEXT"}));
    QCOMPARE(columns(DataFolder::RecordDatabase(), QStringLiteral("Kelvo")),
             QStringList({"Id INTEGER key", "車牌號碼 TEXT", "停車證號 TEXT", "身分證字號 TEXT", "姓名 TEXT",
                          "科系 TEXT", "班級 TEXT", "學號 TEXT", "住址 TEXT", "聯絡電話 (手機) TEXT",
                          "聯絡電話 (宅) TEXT", "部別 TEXT"}));
    QCOMPARE(columns(DataFolder::RecordDatabase(), QStringLiteral("KelvoPhoto")),
             QStringList({"Id INTEGER key", "相片 BLOB"}));
    // In SQLite's foreign_key_list, field 2 is the parent table and field 6 the ON DELETE action.
    // Deleting a Kelvo row must therefore delete its photo row too.
    const auto photoKey = rows(DataFolder::RecordDatabase(), QStringLiteral("PRAGMA foreign_key_list(KelvoPhoto)"));
    QCOMPARE(photoKey.size(), 1);
    QCOMPARE(photoKey[0][2].toString(), QStringLiteral("Kelvo"));
    QCOMPARE(photoKey[0][6].toString(), QStringLiteral("CASCADE"));

    // One single-column index on each of the three search fields, one in the printed documents' order, one
    // for the grouped count and the lookup's three keys.
    QStringList indexed, keyed;
    // index_list gives each index's name in field 1. For each index, index_info gives the column
    // name in field 2, and that field is null for an indexed expression.
    for (const QVariantList& index : rows(DataFolder::RecordDatabase(), QStringLiteral("PRAGMA index_list(Kelvo)"))) {
        const auto parts =
            rows(DataFolder::RecordDatabase(), QStringLiteral("PRAGMA index_info(\"%1\")").arg(index[1].toString()));
        const QString name = index[1].toString();
        if (name == QLatin1String("KelvoClass")) {
            QStringList order;
            for (const QVariantList& part : parts)
                order << part[2].toString();
            QCOMPARE(order, QStringList({"部別", "科系", "班級"}));
            continue;
        }
        if (name.endsWith(QLatin1String("Key"))) {
            // The gate desk's lookup keys, over an expression: no column of their own.
            QCOMPARE(parts.size(), 1);
            QVERIFY(parts[0][2].isNull());
            keyed.append(name);
            continue;
        }
        if (name == QLatin1String("KelvoGroup")) {
            // Over expressions, where a null and an empty value are one key.
            const QString sql = rows(DataFolder::RecordDatabase(),
                                     QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'KelvoGroup'"))
                                    .at(0)
                                    .at(0)
                                    .toString();
            // Finds each coalesce term in the index's stored SQL. All five must be present (no -1)
            // and in ascending positions, so the key order is 部別, 科系, 班級, 學號, 車牌號碼.
            QList<qsizetype> at;
            for (const char* column : {"部別", "科系", "班級", "學號", "車牌號碼"})
                at << sql.indexOf(QStringLiteral("coalesce(\"%1\", '')").arg(QString::fromUtf8(column)));
            QVERIFY2(!at.contains(-1) && std::is_sorted(at.begin(), at.end()), qPrintable(sql));
            QCOMPARE(parts.size(), 5);
            continue;
        }
        // Any other index must have one column. After sorting, the collected columns must equal
        // the three search fields exactly, so an extra or missing index fails here.
        QCOMPARE(parts.size(), 1);
        indexed.append(parts[0][2].toString());
    }
    indexed.sort();
    QStringList searchFields{"車牌號碼", "停車證號", "身分證字號"};
    searchFields.sort();
    QCOMPARE(indexed, searchFields);
    keyed.sort();
    QCOMPARE(keyed, QStringList({"KelvoPermitKey", "KelvoPlateKey", "KelvoStudentKey"}));

    // accounts() gives the stored rows with role, account name and hash. A fresh init holds
    // exactly one, the administrator typed on standard input.
    const QList<Account> stored = accounts();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].role, QStringLiteral("管理者"));
    QCOMPARE(stored[0].account, QStringLiteral("admin"));
    QVERIFY(stored[0].hash != kPassword);
    QVERIFY(stored[0].hash.startsWith(QLatin1String("$argon2id$")));
    // Users get libsodium's interactive cost, not the test-only minimum.
    QVERIFY2(stored[0].hash.contains(QStringLiteral("$m=%1,t=%2,")
                                         .arg(crypto_pwhash_MEMLIMIT_INTERACTIVE / 1024)
                                         .arg(crypto_pwhash_OPSLIMIT_INTERACTIVE)),
             qPrintable(stored[0].hash.section(QLatin1Char('$'), 3, 3)));
    // The stored hash must accept the typed password and reject any other.
    QVERIFY(Schema::VerifyPassword(stored[0].hash, kPassword));
    QVERIFY(!Schema::VerifyPassword(stored[0].hash, QStringLiteral("Tr0ub4dor&3")));

    QCOMPARE(rows(DataFolder::RecordDatabase(), QStringLiteral("SELECT count(*) FROM Kelvo"))[0][0].toInt(), 0);
    // Neither stream may echo the password or any encoded hash.
    for (const QString& output : {run.out, run.err}) {
        QVERIFY(!output.contains(kPassword));
        QVERIFY(!output.contains(QLatin1String("$argon2")));
    }

    // KELVO_HELP_SOURCE names the manual at build time. init copies it byte for byte, at 0600,
    // only when that file exists, and otherwise creates no help file.
    const QString help = QStringLiteral(KELVO_HELP_SOURCE);
    QCOMPARE(QFileInfo::exists(DataFolder::HelpFile()), QFileInfo::exists(help));
    if (QFileInfo::exists(help)) {
        QCOMPARE(contents(DataFolder::HelpFile()), contents(help));
        QCOMPARE(mode(DataFolder::HelpFile()), 0600);
    }
}

// Lines after the second are never read, as the third line of the Chinese row shows.
void TestTools::initReadsTrimmedLines_data()
{
    // The login window trims what is typed, so stored names and hashed passwords are trimmed the same way.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::newRow("CRLF line ends") << QByteArray("admin\r\nsecret\r\n") << "admin"
                                    << "secret";
    QTest::newRow("no final line end") << QByteArray("admin\nsecret") << "admin"
                                       << "secret";
    QTest::newRow("blanks around both") << QByteArray(" \tadmin  \n  se cret\t \n") << "admin"
                                        << "se cret";
    QTest::newRow("Chinese account") << QByteArray("陳志明\n密碼123\nignored\n") << "陳志明"
                                     << "密碼123";
}

// Each input must give a successful init with one account whose name and password match the
// trimmed lines.
void TestTools::initReadsTrimmedLines()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, account);
    QFETCH(QString, password);
    QCOMPARE(admin({QStringLiteral("init")}, input).code, 0);
    const QList<Account> stored = accounts();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].account, account);
    QVERIFY(Schema::VerifyPassword(stored[0].hash, password));
}

// After trimming, each row lacks a usable account or password; "nothing" and "account only" end
// the input early.
void TestTools::initRejectsBadInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("account only") << QByteArray("admin\n");
    QTest::newRow("empty account") << QByteArray("\nsecret\n");
    QTest::newRow("blank account") << QByteArray(" \t \nsecret\n");
    QTest::newRow("empty password") << QByteArray("admin\n\n");
    QTest::newRow("blank password") << QByteArray("admin\n   \n");
}

// A refusal exits 1 with a message and must happen before anything is created: the data folder
// must not exist afterwards.
void TestTools::initRejectsBadInput()
{
    QFETCH(QByteArray, input);
    const Run run = admin({QStringLiteral("init")}, input);
    QCOMPARE(run.code, 1);
    QVERIFY(!run.err.isEmpty());
    QVERIFY2(!QFileInfo::exists(DataFolder::Path()), "a refused init leaves no data folder behind");
}

void TestTools::initLeavesExistingDatabaseAlone_data()
{
    QTest::addColumn<bool>("accountsExist");
    QTest::newRow("Password.mdb exists") << true;
    QTest::newRow("Kelvo.mdb exists") << false;
}

// One database file already exists, holding junk at mode 0640. init must refuse naming it, leave
// its bytes and mode as they were, leave the folder's mode alone, and not create the other
// database.
void TestTools::initLeavesExistingDatabaseAlone()
{
    QFETCH(bool, accountsExist);
    const QString existing = accountsExist ? DataFolder::AccountDatabase() : DataFolder::RecordDatabase();
    const QString missing = accountsExist ? DataFolder::RecordDatabase() : DataFolder::AccountDatabase();
    TestData::FreshDataFolder();
    // The explicit length of 17 (14 characters plus 3 bytes) keeps the embedded \x00; without it
    // the array would end at that byte.
    const QByteArray original("kept as it is \x00\x01\xff", 17);
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(original);
        // ReadOwner, WriteOwner and ReadGroup make 0640, which is checked after init to show it
        // was not reset.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    }
    // Recorded before init so that any chmod of the existing folder shows up.
    const int folderMode = mode(DataFolder::Path());

    const Run run = admin({QStringLiteral("init")}, "admin\nsecret\n");
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(existing), qPrintable(run.err));
    QCOMPARE(contents(existing), original);
    QCOMPARE(mode(existing), 0640);
    QCOMPARE(mode(DataFolder::Path()), folderMode);
    QVERIFY(!QFileInfo::exists(missing));
    QCOMPARE(QDir(DataFolder::Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

// Under umask 000 every folder and file init makes would be open to all but for their explicit modes.
void TestTools::foldersKeepTheirModesUnderAnyUmask()
{
    // The folder above the data folder is removed, so init must create it too; it is expected at
    // 0755.
    const QString desktop = QFileInfo(DataFolder::Path()).absolutePath();
    QDir(desktop).removeRecursively();
    // The umask is process-wide, so it is restored right after the run and later tests keep the
    // usual mask.
    const mode_t before = ::umask(0);
    const Run run = admin({QStringLiteral("init")}, "admin\n" + kPassword.toUtf8() + "\n");
    ::umask(before);
    QCOMPARE(run.code, 0);
    QCOMPARE(mode(desktop), 0755);
    QCOMPARE(mode(DataFolder::Path()), 0700);
    for (const QString& file : {DataFolder::AccountDatabase(), DataFolder::RecordDatabase(), DataFolder::HelpFile()})
        QCOMPARE(mode(file), 0600);
    QCOMPARE(admin({"user", "list"}).code, 0); // and the next start takes them
}

// As ssh with its files: what others could swap or read is refused, and the message says how to mend it.
void TestTools::refusesWhatOthersMayChange_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("message"); // %1: the path
    const QString writable =
        QStringLiteral("kelvo-admin: %1 may be written by others (mode %2), who could swap what Kelvo reads; make "
                       "it yours alone: chmod %3 %1\n");
    // arg("%1", ...) fills %1 with itself, %2 with the mode and %3 with the chmod target. The path
    // placeholder survives for message.arg(path) in the test; for example, the first row ends
    // "chmod 700 %1\n".
    QTest::newRow("the folder, others may write") << DataFolder::Path() << 0777 << writable.arg("%1", "0777", "700");
    // Group write is refused as well as write by others.
    QTest::newRow("the folder, its group may write") << DataFolder::Path() << 0770 << writable.arg("%1", "0770", "700");
    QTest::newRow("the accounts") << DataFolder::AccountDatabase() << 0666 << writable.arg("%1", "0666", "600");
    QTest::newRow("the register") << DataFolder::RecordDatabase() << 0620 << writable.arg("%1", "0620", "600");
    QTest::newRow("the manual") << DataFolder::HelpFile() << 0602 << writable.arg("%1", "0602", "600");
    const QString above = QStringLiteral("kelvo-admin: %1 may be written by others (mode %2), who could swap the data "
                                         "folder in it; make it writable by you alone: chmod go-w %1\n");
    QTest::newRow("the desktop, others may write")
        << QFileInfo(DataFolder::Path()).absolutePath() << 0777 << above.arg("%1", "0777");
    QTest::newRow("the home, its group may write") << QDir::homePath() << 0775 << above.arg("%1", "0775");
    // This message has no %2. Both %1 are filled with the path, and this file is refused merely
    // for being readable by others.
    QTest::newRow("Kelvo.server, others may read")
        << DataFolder::ServerFile() << 0644
        << "kelvo-admin: %1 may be read by others (mode 0644); make it yours alone: chmod 600 %1\n";
}

// Starts from a good init plus a 0600 server file, then loosens just the path under test. Every
// command, including init and disconnect, must be refused with the exact message and nothing on
// standard output. init() tightens home and the folder above again for the next test.
void TestTools::refusesWhatOthersMayChange()
{
    QFETCH(QString, path);
    QFETCH(int, mode);
    QFETCH(QString, message);
    QCOMPARE(admin({QStringLiteral("init")}, "admin\n" + kPassword.toUtf8() + "\n").code, 0);
    // The connection string points at no real server. The refusal must come from the mode check,
    // before any connection is tried.
    writeFile(DataFolder::ServerFile(), "host=/nowhere dbname=kelvo\n");
    QVERIFY(::chmod(QFile::encodeName(DataFolder::ServerFile()).constData(), 0600) == 0);
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
    for (const QStringList& args :
         {QStringList{"user", "list"}, QStringList{"server", "disconnect"}, QStringList{"init"}}) {
        const Run run = admin(args);
        QCOMPARE(run.code, 1);
        QCOMPARE(run.err, message.arg(path));
        QCOMPARE(run.out, QString());
    }
    // The refused disconnect must not have removed the server file.
    QVERIFY(QFileInfo::exists(DataFolder::ServerFile()));
    // Help is still given while the folder is unsafe.
    QCOMPARE(admin({"user", "list", "--help"}).code, 0);
}

void TestTools::existsNeedsBothDatabases_data()
{
    QTest::addColumn<bool>("accounts");
    QTest::addColumn<bool>("records");
    QTest::addColumn<int>("code");
    QTest::newRow("neither") << false << false << 1;
    QTest::newRow("accounts only") << true << false << 1;
    QTest::newRow("register only") << false << true << 1;
    QTest::newRow("both") << true << true << 0;
}

// exists exits 0 only when both databases are present. In every case it prints exactly one line.
void TestTools::existsNeedsBothDatabases()
{
    QFETCH(bool, accounts);
    QFETCH(bool, records);
    QFETCH(int, code);
    // MakeAccountDatabase({}) makes the accounts database with no account in it.
    if (accounts)
        TestData::MakeAccountDatabase({});
    if (records)
        TestData::MakeRecordDatabase();
    const Run run = admin({QStringLiteral("exists")});
    QCOMPARE(run.code, code);
    QCOMPARE(run.out.count(QLatin1Char('\n')), 1);
}

// Covers add, list, passwd and remove. An account is keyed by both role and name. A failed passwd
// or remove on an unknown account must leave every hash untouched.
void TestTools::userCommandsRoundTrip()
{
    QCOMPARE(admin({QStringLiteral("init")}, "admin\n" + kPassword.toUtf8() + "\n").code, 0);
    const QString viewer = QStringLiteral("瀏覽者");
    const QString administrator = QStringLiteral("管理者");
    QStringList outputs;
    // Collects every output of the user commands for the final check that no password or hash was
    // printed.
    auto user = [&](const QStringList& args, const QByteArray& input = {}) {
        const Run run = admin(QStringList{QStringLiteral("user")} + args, input);
        outputs << run.out << run.err;
        return run;
    };

    QCOMPARE(user({"add", viewer, "guest"}, "guest pass\n").code, 0);
    const Run duplicate = user({"add", viewer, "guest"}, "other\n");
    QCOMPARE(duplicate.code, 1);
    QVERIFY2(duplicate.err.contains(QLatin1String("guest")), qPrintable(duplicate.err));
    // The same account name under another role is another account.
    QCOMPARE(user({"add", administrator, "guest"}, "admin\n" + kPassword.toUtf8() + "\nsecond pass\n").code, 0);

    const Run listed = user({"list"});
    QCOMPARE(listed.code, 0);
    // Rows come in the order they were added, not grouped by role.
    QCOMPARE(listed.out, QStringLiteral("管理者\tadmin\n瀏覽者\tguest\n管理者\tguest\n"));

    QCOMPARE(user({"passwd", viewer, "guest"}, "new pass\n").code, 0);
    QList<Account> stored = accounts();
    QCOMPARE(stored.size(), 3);
    // accounts() follows the same order: 0 is admin, 1 is the viewer guest, 2 is the administrator
    // guest.
    QVERIFY(Schema::VerifyPassword(stored[1].hash, QStringLiteral("new pass")));
    QVERIFY(!Schema::VerifyPassword(stored[1].hash, QStringLiteral("guest pass")));
    QVERIFY2(Schema::VerifyPassword(stored[2].hash, QStringLiteral("second pass")), "only the named account changes");
    QVERIFY(Schema::VerifyPassword(stored[0].hash, kPassword));

    const QList<Account> before = accounts();
    QCOMPARE(user({"passwd", viewer, "nobody"}, "whatever\n").code, 1);
    QCOMPARE(user({"remove", viewer, "nobody"}).code, 1);
    QCOMPARE(accounts().size(), before.size());
    for (int i = 0; i < before.size(); ++i)
        QCOMPARE(accounts()[i].hash, before[i].hash);

    QCOMPARE(user({"remove", viewer, "guest"}).code, 0);
    QCOMPARE(user({"list"}).out, QStringLiteral("管理者\tadmin\n管理者\tguest\n"));
    // Removing an account already removed exits 1.
    QCOMPARE(user({"remove", viewer, "guest"}).code, 1);

    for (const QString& output : std::as_const(outputs)) {
        for (const QString& secret : {kPassword, QStringLiteral("guest pass"), QStringLiteral("new pass"),
                                      QStringLiteral("second pass"), QStringLiteral("$argon2")})
            QVERIFY2(!output.contains(secret), qPrintable(output));
    }
}

// An administrator's account is added, changed or removed only with an existing administrator's account and
// password first; other roles' accounts, and a store with no administrator yet, ask nothing more. Each change is
// an entry of the trail, without its hash.
void TestTools::administratorsNeedAnAdministrator_data()
{
    // For administrator accounts, the input gives an existing administrator's account and
    // password, then the new password when the action sets one. A viewer's credentials, a wrong
    // password, or the new password alone must fail.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("done");
    const QByteArray right = "admin\n" + kPassword.toUtf8() + "\n";
    QTest::newRow("passwd") << QStringList{"passwd", "管理者", "admin"} << right + "new pass\n" << true;
    QTest::newRow("passwd, a wrong password")
        << QStringList{"passwd", "管理者", "admin"} << QByteArray("admin\nwrong\nnew pass\n") << false;
    QTest::newRow("passwd, a viewer's password")
        << QStringList{"passwd", "管理者", "admin"} << QByteArray("gate\ngate pass\nnew pass\n") << false;
    QTest::newRow("passwd, the new password alone")
        << QStringList{"passwd", "管理者", "admin"} << QByteArray("new pass\n") << false;
    QTest::newRow("add") << QStringList{"add", "管理者", "second"} << right + "new pass\n" << true;
    QTest::newRow("add, a wrong password")
        << QStringList{"add", "管理者", "second"} << QByteArray("admin\nwrong\nnew pass\n") << false;
    QTest::newRow("remove") << QStringList{"remove", "管理者", "admin"} << right << true;
    QTest::newRow("remove, a wrong password")
        << QStringList{"remove", "管理者", "admin"} << QByteArray("admin\nwrong\n") << false;
    // The viewer account gate, added in the test itself, is changed with the new password alone.
    QTest::newRow("a viewer's account") << QStringList{"passwd", "瀏覽者", "gate"} << QByteArray("new pass\n") << true;
}

// Runs each row after an init and the addition of a viewer account. A success must change the
// stored accounts and add exactly one account entry to the audit trail. A failure must change
// nothing and add no entry.
void TestTools::administratorsNeedAnAdministrator()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(bool, done);
    QCOMPARE(admin({QStringLiteral("init")}, "admin\n" + kPassword.toUtf8() + "\n").code, 0);
    QCOMPARE(admin({"user", "add", "瀏覽者", "gate"}, "gate pass\n").code, 0);
    // Opens the register under its own connection name, creates the audit table if missing, and
    // lists the trail's account entries.
    const auto accountEntries = [] {
        Connection records(QStringLiteral("TestTools"));
        Store::UseRegister(records);
        records.Open();
        Audit::CreateMissing(records);
        return Audit::List(records, {{}, {}, {}, "帳號", {}, 0, 0});
    };
    // The guard's account, added above, is an entry already.
    const size_t already = accountEntries().size();
    // Role, name and hash joined per row, so a changed hash alone also counts as a change.
    const auto stored = [] {
        QStringList rows;
        for (const Account& a : accounts())
            rows << a.role + u'|' + a.account + u'|' + a.hash;
        return rows;
    };
    const QStringList before = stored();
    const Run run = admin(QStringList{QStringLiteral("user")} + args, input);
    QVERIFY2((run.code == 0) == done, qPrintable(run.err));
    if (!done) {
        // Either the credentials were wrong, or the input ran out before they were complete.
        QVERIFY2(run.err.contains("That is no 管理者 account with that password; nothing was changed") ||
                     run.err.contains("Standard input ended"),
                 qPrintable(run.err));
        QCOMPARE(stored(), before);
    } else {
        QVERIFY(stored() != before);
    }
    const std::vector<Audit::Entry> entries = accountEntries();
    QCOMPARE(entries.size(), already + (done ? 1 : 0));
    if (done) {
        // The detail keeps its keys in alphabetical order and carries no hash. For the add row it
        // is {"account":"second","action":"add","role":"管理者"}.
        const QString detail =
            QStringLiteral(R"({"account":"%1","action":"%2","role":"%3"})").arg(args[2], args[0], args[1]);
        // front() must be this change's entry.
        QCOMPARE(entries.front().detail, detail);
    }

    // Without any administrator (removed by hand), one is added without asking.
    TestData::ExecOnAccounts({"DELETE FROM Userinfo WHERE Name = '管理者'"});
    QCOMPARE(admin({"user", "add", "管理者", "first"}, "first pass\n").code, 0);
}

void TestTools::commandsNeedTheirDatabase_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("file");
    const QString accounts = QStringLiteral("Password.mdb");
    QTest::newRow("user list") << QStringList{"user", "list"} << accounts;
    QTest::newRow("user add") << QStringList{"user", "add", "管理者", "x"} << accounts;
    QTest::newRow("user passwd") << QStringList{"user", "passwd", "管理者", "x"} << accounts;
    QTest::newRow("user remove") << QStringList{"user", "remove", "管理者", "x"} << accounts;
    QTest::newRow("demo") << QStringList{"demo", "3"} << QStringLiteral("Kelvo.mdb");
}

// With an empty data folder, each command must exit 1 naming the database it needs, and must
// create nothing.
void TestTools::commandsNeedTheirDatabase()
{
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    TestData::FreshDataFolder();
    const Run run = admin(args, "secret\n");
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(file), qPrintable(run.err));
    QVERIFY2(QDir(DataFolder::Path()).isEmpty(), "a missing database is never created");
}

// Each row is a malformed command line, from an unknown action to a demo count of 0, negative,
// non-numeric, 1000001, or a --seed with a missing or bad value.
void TestTools::usageErrorsExitTwo_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("init with argument") << QStringList{"init", "now"};
    QTest::newRow("exists with argument") << QStringList{"exists", "now"};
    QTest::newRow("user alone") << QStringList{"user"};
    QTest::newRow("user unknown action") << QStringList{"user", "rename", "管理者", "x"};
    QTest::newRow("user add without account") << QStringList{"user", "add", "管理者"};
    QTest::newRow("user add extra") << QStringList{"user", "add", "管理者", "x", "y"};
    QTest::newRow("user add empty role") << QStringList{"user", "add", "", "x"};
    QTest::newRow("user remove blank account") << QStringList{"user", "remove", "管理者", " "};
    QTest::newRow("user list extra") << QStringList{"user", "list", "x"};
    QTest::newRow("server alone") << QStringList{"server"};
    QTest::newRow("server unknown action") << QStringList{"server", "pull"};
    QTest::newRow("demo without N") << QStringList{"demo"};
    QTest::newRow("demo zero") << QStringList{"demo", "0"};
    QTest::newRow("demo negative") << QStringList{"demo", "-3"};
    QTest::newRow("demo not a number") << QStringList{"demo", "12x"};
    QTest::newRow("demo too many") << QStringList{"demo", "1000001"};
    QTest::newRow("demo two counts") << QStringList{"demo", "5", "6"};
    QTest::newRow("demo seed without value") << QStringList{"demo", "5", "--seed"};
    QTest::newRow("demo bad seed") << QStringList{"demo", "5", "--seed", "abc"};
    QTest::newRow("demo seed only") << QStringList{"demo", "--seed", "3"};
    QTest::newRow("export with argument") << QStringList{"export", "x.csv"};
    QTest::newRow("export unknown encoding") << QStringList{"export", "--encoding", "latin1"};
    QTest::newRow("import without file") << QStringList{"import"};
    QTest::newRow("import unknown option") << QStringList{"import", "x.csv", "--force"};
    QTest::newRow("photos alone") << QStringList{"photos"};
    QTest::newRow("photos import without --by") << QStringList{"photos", "import", "."};
    QTest::newRow("photos by another field") << QStringList{"photos", "import", ".", "--by", "姓名"};
    QTest::newRow("photos export bad format")
        << QStringList{"photos", "export", ".", "--by", "學號", "--format", "gif"};
    QTest::newRow("backup without folder") << QStringList{"backup"};
    QTest::newRow("restore two folders") << QStringList{"restore", "a", "b"};
}

// Both databases exist, so a refusal cannot come from a missing file. Each row must exit 2 with
// the usage on standard error, print nothing to standard output, and leave both files byte for
// byte.
void TestTools::usageErrorsExitTwo()
{
    QFETCH(QStringList, args);
    TestData::MakeAccountDatabase({{QStringLiteral("管理者"), QStringLiteral("x"), QStringLiteral("pw")}});
    TestData::MakeRecordDatabase();
    const QByteArray accountsBefore = contents(DataFolder::AccountDatabase());
    const QByteArray recordsBefore = contents(DataFolder::RecordDatabase());

    const Run run = admin(args, "secret\n");
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(QLatin1String("Usage: kelvo-admin")), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QVERIFY(contents(DataFolder::AccountDatabase()) == accountsBefore);
    QVERIFY(contents(DataFolder::RecordDatabase()) == recordsBefore);
}

void TestTools::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("usage");
    QTest::newRow("--help") << QStringList{"--help"} << "Usage: kelvo-admin COMMAND";
    QTest::newRow("help") << QStringList{"help"} << "Usage: kelvo-admin COMMAND";
    QTest::newRow("help demo") << QStringList{"help", "demo"} << "Usage: kelvo-admin demo";
    QTest::newRow("init --help") << QStringList{"init", "--help"} << "Usage: kelvo-admin init";
    QTest::newRow("demo -h") << QStringList{"demo", "-h"} << "Usage: kelvo-admin demo";
    QTest::newRow("user --help") << QStringList{"user", "--help"} << "Usage: kelvo-admin user";
    QTest::newRow("user add --help") << QStringList{"user", "add", "--help"} << "Usage: kelvo-admin user add";
    // KELVO_VERSION is a string literal joined at compile time, so the expected output is the
    // whole version line.
    QTest::newRow("--version") << QStringList{"--version"} << "kelvo-admin " KELVO_VERSION "\n";
}

// Help and version go to standard output with exit 0 and nothing on standard error. They read no
// input and create no data folder, even though a line of input is offered.
void TestTools::helpAndVersion()
{
    QFETCH(QStringList, args);
    QFETCH(QString, usage);
    // Help changes nothing, not even with the data folder missing.
    const Run run = admin(args, "secret\n");
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.startsWith(usage), qPrintable(run.out));
    QCOMPARE(run.err, QString());
    QVERIFY(!QFileInfo::exists(DataFolder::Path()));
}

// The actions' lines as a group's help shows them, so that scripts and the manual can quote them.
void TestTools::groupHelpListsItsActions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("lines");
    const QString server = DataFolder::ServerFile();
    QTest::newRow("user") << QStringList{"user", "--help"}
                          << QStringList{"Maintain the accounts of " + DataFolder::AccountDatabase() + ".",
                                         "  add ROLE ACCOUNT     add an account (asks for its password)",
                                         "  passwd ROLE ACCOUNT  set an account's password",
                                         "  remove ROLE ACCOUNT  remove an account",
                                         "  list                 list the accounts: role and account, tab-separated",
                                         "Each action has its own --help."};
    QTest::newRow("server") << QStringList{"server", "--help"}
                            << QStringList{"Keep the register and the accounts on a PostgreSQL server, for several "
                                           "desks.",
                                           "  connect CONNINFO  check the server and write " + server,
                                           "  push              copy this desk's accounts and register to the server",
                                           "  status            which store is in use, and how many records and "
                                           "accounts",
                                           "  disconnect        remove " + server + ": back to the files",
                                           "  grant-gate ROLE   let a server role do what a gate desk does, and "
                                           "nothing else",
                                           "Each action has its own --help."};
}

void TestTools::groupHelpListsItsActions()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, lines);
    const Run run = admin(args);
    QCOMPARE(run.code, 0);
    const QStringList shown = run.out.split(QLatin1Char('\n'));
    const qsizetype first = shown.indexOf(lines.first());
    QVERIFY2(first == 1, qPrintable(run.out)); // right after the usage line
    QCOMPARE(shown.mid(first, lines.size()), lines);
}

// One existing row (Id 1) must survive the demo. The 1001 added rows each need a photo, fields
// within their sizes and shapes, unique permit numbers, and a valid BMP.
void TestTools::demoAddsPlausibleRecords()
{
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase({{QStringLiteral("KEEP-001"), QStringLiteral("P2020-00001")}});
    // More than one batch, so that a batch boundary is crossed.
    const int n = 1001;
    const Run run = admin({QStringLiteral("demo"), QString::number(n), QStringLiteral("--seed"), QStringLiteral("7")});
    QCOMPARE(run.code, 0);

    const QString db = DataFolder::RecordDatabase();
    QCOMPARE(rows(db, QStringLiteral("SELECT \"車牌號碼\" FROM Kelvo WHERE Id = 1"))[0][0].toString(),
             QStringLiteral("KEEP-001"));
    QCOMPARE(rows(db, QStringLiteral("SELECT count(*) FROM Kelvo"))[0][0].toInt(), n + 1);
    QCOMPARE(rows(db, QStringLiteral("SELECT count(*) FROM KelvoPhoto WHERE Id > 1"))[0][0].toInt(), n);

    // A field's name, its largest allowed length in characters, and the pattern its generated
    // values must match.
    struct Shape
    {
        const char* field;
        int size;
        QRegularExpression pattern;
    };
    // The order matters: column i of the query is checked against shapes[i], and the photo comes
    // after the last of them, at index 11.
    const Shape shapes[] = {
        {"車牌號碼", 30, QRegularExpression(QStringLiteral("^([A-Z]{3}-[0-9]{4}|[0-9]{3}-[A-Z]{3})$"))},
        // A lost card's permit reissued: "-R1" after the number.
        {"停車證號", 30, QRegularExpression(QStringLiteral("^P20[0-9]{2}-[0-9]{5,}(-R1)?$"))},
        {"身分證字號", 30, QRegularExpression(QStringLiteral("^[A-Z][12][0-9]{8}$"))},
        {"姓名", 20, QRegularExpression(QStringLiteral("^\\p{Han}{2,4}$"))},
        {"科系", 20, QRegularExpression(QStringLiteral("^\\p{Han}+系$"))},
        {"班級", 20, QRegularExpression(QStringLiteral("^\\p{Han}+[一二三四五][甲乙丙]$"))},
        {"學號", 30, QRegularExpression(QStringLiteral("^[A-Z][0-9]{8}$"))},
        {"住址", 60,
         QRegularExpression(QStringLiteral("^\\p{Han}{2}[市縣]\\p{Han}{1,3}[區市鎮鄉]\\p{Han}+.*[0-9]+號"))},
        {"聯絡電話 (手機)", 30, QRegularExpression(QStringLiteral("^09[0-9]{2}-[0-9]{3}-[0-9]{3}$"))},
        {"聯絡電話 (宅)", 30, QRegularExpression(QStringLiteral("^\\(0[0-9]{1,2}\\)[0-9]{3,4}-[0-9]{4}$"))},
        {"部別", 20, QRegularExpression(QStringLiteral("^\\p{Han}+(部|學院)$"))},
    };
    QStringList select;
    for (const Shape& shape : shapes)
        select.append(QStringLiteral("k.\"%1\"").arg(QString::fromUtf8(shape.field)));
    const auto generated =
        rows(db, QStringLiteral("SELECT %1, p.\"相片\" FROM Kelvo k JOIN KelvoPhoto p ON p.Id = k.Id "
                                "WHERE k.Id > 1 ORDER BY k.Id")
                     .arg(select.join(QLatin1String(", "))));
    QCOMPARE(generated.size(), n);
    QSet<QString> permits;
    for (const QVariantList& row : generated) {
        for (int i = 0; i < 11; ++i) {
            const QString value = row[i].toString();
            QVERIFY2(value.size() <= shapes[i].size && shapes[i].pattern.match(value).hasMatch(),
                     qPrintable(QStringLiteral("%1: '%2'").arg(QString::fromUtf8(shapes[i].field), value)));
        }
        // Index 2 is 身分證字號. Besides the pattern, each value must pass validIdentity.
        QVERIFY2(validIdentity(row[2].toString()), qPrintable(row[2].toString()));
        // Collected so that the set's size shows whether any two generated permits are equal.
        permits.insert(row[1].toString());

        const QByteArray photo = row[11].toByteArray();
        QVERIFY(photo.startsWith("BM"));
        // Bytes 2 to 5 of a BMP hold the file size in little-endian order, so they must equal the
        // blob's length.
        const quint32 declared = qFromLittleEndian<quint32>(photo.constData() + 2);
        QCOMPARE(qsizetype(declared), photo.size());
        QVERIFY2(photo.size() > 25000 && photo.size() < 35000, qPrintable(QString::number(photo.size())));
        QVERIFY(!QImage::fromData(photo, "BMP").isNull());
    }
    // All n permit numbers are distinct.
    QCOMPARE(permits.size(), n);
}

// The same seed, whether given as "--seed 7" or "--seed=7", gives the same 20 records, and another
// seed gives different ones. Without a seed, two runs agree as well.
void TestTools::demoIsDeterministicFromSeed()
{
    // Starts each run from an empty register. On failure it returns the error text instead of a
    // dump, so the comparison fails and shows why.
    auto generate = [](const QStringList& extra) {
        TestData::FreshDataFolder();
        TestData::MakeRecordDatabase();
        const Run run = admin(QStringList{QStringLiteral("demo"), QStringLiteral("20")} + extra);
        return run.code == 0 ? registerDump() : QStringList{run.err};
    };
    const QStringList seven = generate({QStringLiteral("--seed"), QStringLiteral("7")});
    QCOMPARE(seven.size(), 20);
    QCOMPARE(generate({QStringLiteral("--seed=7")}), seven);
    QVERIFY(generate({QStringLiteral("--seed"), QStringLiteral("8")}) != seven);
    const QStringList byDefault = generate({});
    QCOMPARE(byDefault.size(), 20);
    QCOMPARE(generate({}), byDefault);
}

// The chain alone cannot show its newest entries cut off; the head verify printed, given back, does.
void TestTools::auditVerifyNotesItsHead()
{
    // The trail gets three sign-in entries after init, appended through the register directly. A
    // head of "3:" shows they are the only ones.
    QCOMPARE(admin({QStringLiteral("init")}, "admin\n" + kPassword.toUtf8() + "\n").code, 0);
    Connection records(QStringLiteral("trail"));
    Store::UseRegister(records);
    records.Open();
    Audit::CreateMissing(records);
    for (int i = 0; i < 3; ++i)
        Audit::Append(records, Audit::Kind::SignedIn);
    const Run first = admin({QStringLiteral("audit"), QStringLiteral("verify")});
    QCOMPARE(first.code, 0);
    // A head is the entry count, a colon and 64 lowercase hex digits, printed on a line of its
    // own.
    const QRegularExpressionMatch printed =
        QRegularExpression(QStringLiteral("^Head: ([0-9]+:[0-9a-f]{64})$"), QRegularExpression::MultilineOption)
            .match(first.out);
    QVERIFY2(printed.hasMatch(), qPrintable(first.out));
    const QString head = printed.captured(1);
    QVERIFY(head.startsWith(QLatin1String("3:")));
    const QStringList withHead{QStringLiteral("audit"), QStringLiteral("verify"), QStringLiteral("--head"), head};
    QCOMPARE(admin(withHead).code, 0);

    // Deleting the newest entry leaves a chain that still verifies on its own. Only the head given
    // back reveals the cut, and the error names entry 3.
    records.Exec(QStringLiteral("DELETE FROM KelvoAudit WHERE Seq = 3"));
    QCOMPARE(admin({QStringLiteral("audit"), QStringLiteral("verify")}).code, 0);
    const Run cut = admin(withHead);
    QCOMPARE(cut.code, 1);
    QVERIFY2(cut.err.contains(QLatin1String("entry 3")), qPrintable(cut.err));
    // A head without its hash is malformed and exits 2, as a usage error.
    QCOMPARE(
        admin({QStringLiteral("audit"), QStringLiteral("verify"), QStringLiteral("--head"), QStringLiteral("3")}).code,
        2);
}

// Supplies main() with a non-GUI application object and runs the suite. The moc include is needed
// because the class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestTools)
#include "TestTools.moc"
