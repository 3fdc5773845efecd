#include "AdminRun.h"
#include "TestData.h"

#include "dataset/Connection.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"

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

namespace {

using Run = TestData::ProgramRun;

Run admin(const QStringList& args, const QByteArray& input = {})
{
    return RunAdmin(args, input);
}

void removeDataFolder()
{
    QDir(DataFolder::Path()).removeRecursively();
}

int mode(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Rows of a query on one of the data folder's databases, each row's values in column order.
QList<QVariantList> rows(const QString& path, const QString& sql)
{
    Connection connection(QStringLiteral("TestTools"));
    connection.SetDatabaseFile(path);
    connection.Open();
    QSqlQuery query = connection.Exec(sql);
    QList<QVariantList> result;
    while (query.next()) {
        QVariantList row;
        for (int i = 0; i < query.record().count(); ++i)
            row.append(query.value(i));
        result.append(row);
    }
    return result;
}

QStringList columns(const QString& path, const QString& table)
{
    QStringList result;
    for (const QVariantList& row : rows(path, QStringLiteral("PRAGMA table_info(\"%1\")").arg(table)))
        result.append(QStringLiteral("%1 %2%3").arg(row[1].toString(), row[2].toString(),
                                                    row[5].toInt() ? QStringLiteral(" key") : QString()));
    return result;
}

struct Account
{
    QString role, account, hash;
};

QList<Account> accounts()
{
    QList<Account> result;
    for (const QVariantList& row : rows(DataFolder::AccountDatabase(),
                                        QStringLiteral("SELECT Name, IDname, Password FROM Userinfo ORDER BY rowid")))
        result.append({row[0].toString(), row[1].toString(), row[2].toString()});
    return result;
}

// Taiwanese identity number: letter, 1 or 2, seven digits and a check digit that makes the weighted sum end in 0.
bool validIdentity(const QString& id)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Z][12][0-9]{8}$"));
    if (!shape.match(id).hasMatch())
        return false;
    static const QString letters = QStringLiteral("ABCDEFGHJKLMNPQRSTUVXYWZIO"); // codes 10 to 35 in this order
    const int code = 10 + static_cast<int>(letters.indexOf(id.at(0)));
    int sum = code / 10 + code % 10 * 9;
    const int weights[] = {8, 7, 6, 5, 4, 3, 2, 1, 1};
    for (int i = 0; i < 9; ++i)
        sum += (id.at(i + 1).unicode() - '0') * weights[i];
    return sum % 10 == 0;
}

// Everything the register holds, photos as digests, for comparing two runs.
QStringList registerDump()
{
    QStringList dump;
    for (const QVariantList& row :
         rows(DataFolder::RecordDatabase(), QStringLiteral("SELECT k.*, p.\"相片\" FROM Kelvo k LEFT JOIN KelvoPhoto p "
                                                           "ON p.Id = k.Id ORDER BY k.Id"))) {
        QStringList fields;
        for (qsizetype i = 0; i + 1 < row.size(); ++i)
            fields.append(row[i].toString());
        fields.append(QString::fromLatin1(
            QCryptographicHash::hash(row.last().toByteArray(), QCryptographicHash::Sha256).toHex()));
        dump.append(fields.join(QLatin1Char('|')));
    }
    return dump;
}

const QString kPassword = QStringLiteral("Tr0ub4dor&3 horse");

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The register's text fields, row by row, as export and import see them.
QStringList registerText()
{
    QStringList text;
    for (const QString& line : registerDump())
        text.append(line.section(QLatin1Char('|'), 1, 11));
    return text;
}

} // namespace

class TestTools : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { removeDataFolder(); }
    void cleanupTestCase() { removeDataFolder(); }

    void initCreatesFolderDatabasesAndAdministrator();
    void initReadsTrimmedLines_data();
    void initReadsTrimmedLines();
    void initRejectsBadInput_data();
    void initRejectsBadInput();
    void initLeavesExistingDatabaseAlone_data();
    void initLeavesExistingDatabaseAlone();
    void existsNeedsBothDatabases_data();
    void existsNeedsBothDatabases();
    void userCommandsRoundTrip();
    void commandsNeedTheirDatabase_data();
    void commandsNeedTheirDatabase();
    void usageErrorsExitTwo_data();
    void usageErrorsExitTwo();
    void helpAndVersion_data();
    void helpAndVersion();
    void demoAddsPlausibleRecords();
    void demoIsDeterministicFromSeed();

    void exportImportRoundTrip();
    void importReadsBig5();
    void importUpdatesByPlate();
    void importRefusesBadFiles_data();
    void importRefusesBadFiles();
    void importKilledLeavesRegister();
    void photosImportByStudentNumber();
    void photosExportStaysInFolder();
    void backupWhileAnotherWrites();
    void restoreRefusedWhileLocked();
    void restoreMovesEveryJournalAside();
};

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
    const auto photoKey = rows(DataFolder::RecordDatabase(), QStringLiteral("PRAGMA foreign_key_list(KelvoPhoto)"));
    QCOMPARE(photoKey.size(), 1);
    QCOMPARE(photoKey[0][2].toString(), QStringLiteral("Kelvo"));
    QCOMPARE(photoKey[0][6].toString(), QStringLiteral("CASCADE"));

    // One single-column index on each of the three search fields, one in the printed documents' order and one
    // for the grouped count.
    QStringList indexed;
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
        if (name == QLatin1String("KelvoGroup")) {
            // Over expressions, where a null and an empty value are one key.
            const QString sql = rows(DataFolder::RecordDatabase(),
                                     QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'KelvoGroup'"))
                                    .at(0)
                                    .at(0)
                                    .toString();
            QList<qsizetype> at;
            for (const char* column : {"部別", "科系", "班級", "學號", "車牌號碼"})
                at << sql.indexOf(QStringLiteral("coalesce(\"%1\", '')").arg(QString::fromUtf8(column)));
            QVERIFY2(!at.contains(-1) && std::is_sorted(at.begin(), at.end()), qPrintable(sql));
            QCOMPARE(parts.size(), 5);
            continue;
        }
        QCOMPARE(parts.size(), 1);
        indexed.append(parts[0][2].toString());
    }
    indexed.sort();
    QStringList searchFields{"車牌號碼", "停車證號", "身分證字號"};
    searchFields.sort();
    QCOMPARE(indexed, searchFields);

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
    QVERIFY(Schema::VerifyPassword(stored[0].hash, kPassword));
    QVERIFY(!Schema::VerifyPassword(stored[0].hash, QStringLiteral("Tr0ub4dor&3")));

    QCOMPARE(rows(DataFolder::RecordDatabase(), QStringLiteral("SELECT count(*) FROM Kelvo"))[0][0].toInt(), 0);
    for (const QString& output : {run.out, run.err}) {
        QVERIFY(!output.contains(kPassword));
        QVERIFY(!output.contains(QLatin1String("$argon2")));
    }

    const QString help = QStringLiteral(KELVO_HELP_SOURCE);
    QCOMPARE(QFileInfo::exists(DataFolder::HelpFile()), QFileInfo::exists(help));
    if (QFileInfo::exists(help)) {
        QCOMPARE(contents(DataFolder::HelpFile()), contents(help));
        QCOMPARE(mode(DataFolder::HelpFile()), 0600);
    }
}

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

void TestTools::initLeavesExistingDatabaseAlone()
{
    QFETCH(bool, accountsExist);
    const QString existing = accountsExist ? DataFolder::AccountDatabase() : DataFolder::RecordDatabase();
    const QString missing = accountsExist ? DataFolder::RecordDatabase() : DataFolder::AccountDatabase();
    TestData::FreshDataFolder();
    const QByteArray original("kept as it is \x00\x01\xff", 17);
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(original);
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    }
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

void TestTools::existsNeedsBothDatabases()
{
    QFETCH(bool, accounts);
    QFETCH(bool, records);
    QFETCH(int, code);
    if (accounts)
        TestData::MakeAccountDatabase({});
    if (records)
        TestData::MakeRecordDatabase();
    const Run run = admin({QStringLiteral("exists")});
    QCOMPARE(run.code, code);
    QCOMPARE(run.out.count(QLatin1Char('\n')), 1);
}

void TestTools::userCommandsRoundTrip()
{
    QCOMPARE(admin({QStringLiteral("init")}, "admin\n" + kPassword.toUtf8() + "\n").code, 0);
    const QString viewer = QStringLiteral("瀏覽者");
    const QString administrator = QStringLiteral("管理者");
    QStringList outputs;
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
    QCOMPARE(user({"add", administrator, "guest"}, "second pass\n").code, 0);

    const Run listed = user({"list"});
    QCOMPARE(listed.code, 0);
    QCOMPARE(listed.out, QStringLiteral("管理者\tadmin\n瀏覽者\tguest\n管理者\tguest\n"));

    QCOMPARE(user({"passwd", viewer, "guest"}, "new pass\n").code, 0);
    QList<Account> stored = accounts();
    QCOMPARE(stored.size(), 3);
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
    QCOMPARE(user({"remove", viewer, "guest"}).code, 1);

    for (const QString& output : std::as_const(outputs)) {
        for (const QString& secret : {kPassword, QStringLiteral("guest pass"), QStringLiteral("new pass"),
                                      QStringLiteral("second pass"), QStringLiteral("$argon2")})
            QVERIFY2(!output.contains(secret), qPrintable(output));
    }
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
    QTest::newRow("--version") << QStringList{"--version"} << "kelvo-admin " KELVO_VERSION "\n";
}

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

    struct Shape
    {
        const char* field;
        int size;
        QRegularExpression pattern;
    };
    const Shape shapes[] = {
        {"車牌號碼", 30, QRegularExpression(QStringLiteral("^([A-Z]{3}-[0-9]{4}|[0-9]{3}-[A-Z]{3})$"))},
        {"停車證號", 30, QRegularExpression(QStringLiteral("^P20[0-9]{2}-[0-9]{5,}$"))},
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
        QVERIFY2(validIdentity(row[2].toString()), qPrintable(row[2].toString()));
        permits.insert(row[1].toString());

        const QByteArray photo = row[11].toByteArray();
        QVERIFY(photo.startsWith("BM"));
        const quint32 declared = qFromLittleEndian<quint32>(photo.constData() + 2);
        QCOMPARE(qsizetype(declared), photo.size());
        QVERIFY2(photo.size() > 25000 && photo.size() < 35000, qPrintable(QString::number(photo.size())));
        QVERIFY(!QImage::fromData(photo, "BMP").isNull());
    }
    QCOMPARE(permits.size(), n);
}

void TestTools::demoIsDeterministicFromSeed()
{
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

void TestTools::exportImportRoundTrip()
{
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase();
    QCOMPARE(admin({"demo", "40", "--seed", "5"}).code, 0);
    // Values that need quoting, and one with every field empty but the plate.
    TestData::ExecOnRecords({QStringLiteral("INSERT INTO Kelvo (\"車牌號碼\", \"姓名\", \"住址\") VALUES "
                                            "('Q,1', '王\"小\"明', ' 新北市, 板橋區 '), ('ONLY-1', NULL, NULL)")});
    const QStringList before = registerText();
    const QString csv = QDir(DataFolder::Path()).filePath(QStringLiteral("out.csv"));
    const Run exported = admin({"export", "-o", csv});
    QCOMPARE(exported.code, 0);
    const QByteArray bytes = contents(csv);
    QVERIFY(bytes.startsWith(
        "\xEF\xBB\xBF車牌號碼,停車證號,身分證字號,姓名,科系,班級,學號,住址,聯絡電話 (手機),聯絡電話 (宅),部別\r\n"));
    QVERIFY(bytes.contains("\r\n\"Q,1\",,,\"王\"\"小\"\"明\",,,,\" 新北市, 板橋區 \",,,\r\nONLY-1,,,,,,,,,,\r\n"));
    QCOMPARE(bytes.count("\r\n"), 43);
    QCOMPARE(bytes.count('\n'), 43);
    // Without -o the same bytes go to standard output.
    QProcess process;
    process.start(QStringLiteral(KELVO_ADMIN), {QStringLiteral("export")});
    QVERIFY(process.waitForFinished(-1));
    QCOMPARE(process.readAllStandardOutput(), bytes);

    TestData::MakeRecordDatabase();
    const Run imported = admin({"import", csv});
    QCOMPARE(imported.code, 0);
    QCOMPARE(imported.out, QStringLiteral("Imported 42 records (0 updated).\n"));
    QCOMPARE(registerText(), before);
}

void TestTools::importReadsBig5()
{
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase();
    QStringEncoder big5("Big5");
    QVERIFY(big5.isValid());
    const QString text =
        QStringLiteral("姓名,車牌號碼,部別\r\n陳志明,ABC-1234,進修部\r\n\"林,美玲\",XYZ-0001,日間部\r\n");
    const QByteArray encoded = big5.encode(text);
    QVERIFY(!big5.hasError());
    const QString csv = QDir(DataFolder::Path()).filePath(QStringLiteral("big5.csv"));
    writeFile(csv, encoded);
    // Read as Big5 because it is no UTF-8; told it is UTF-8, it is refused.
    const Run wrong = admin({"import", csv, "--encoding", "utf-8"});
    QCOMPARE(wrong.code, 1);
    QVERIFY2(wrong.err.contains(QLatin1String("line 1, column 1")), qPrintable(wrong.err));
    const Run run = admin({"import", csv});
    QCOMPARE(run.code, 0);
    QCOMPARE(registerText(), QStringList({"ABC-1234|||陳志明|||||||進修部", "XYZ-0001|||林,美玲|||||||日間部"}));

    // And export gives the same bytes back in Big5.
    TestData::MakeRecordDatabase({{"ABC-1234", {}, {}, "陳志明", {}, {}, {}, {}, {}, {}, {}, "進修部"}});
    QProcess process;
    process.start(QStringLiteral(KELVO_ADMIN),
                  {QStringLiteral("export"), QStringLiteral("--encoding"), QStringLiteral("big5")});
    QVERIFY(process.waitForFinished(-1));
    QStringEncoder again("Big5");
    QCOMPARE(
        process.readAllStandardOutput(),
        QByteArray(again.encode(QStringLiteral("車牌號碼,停車證號,身分證字號,姓名,科系,班級,學號,住址,聯絡電話 (手機),"
                                               "聯絡電話 (宅),部別\r\nABC-1234,,,陳志明,,,,,,,進修部\r\n"))));
}

void TestTools::importUpdatesByPlate()
{
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase({{"AAA-1", "P1", "A1", "舊名"}, {"BBB-2", "P2", "B2", "別人"}});
    const QString csv = QDir(DataFolder::Path()).filePath(QStringLiteral("u.csv"));
    writeFile(csv, "\xEF\xBB\xBF姓名,車牌號碼\r\n新名,AAA-1\r\n新人,CCC-3\r\n");
    const Run refused = admin({"import", csv});
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains(QLatin1String("line 2")), qPrintable(refused.err));
    const Run dry = admin({"import", csv, "--update", "--dry-run"});
    QCOMPARE(dry.code, 0);
    QVERIFY2(dry.out.contains(QLatin1String("2 records (1 updated)")), qPrintable(dry.out));
    QCOMPARE(registerText(), QStringList({"AAA-1|P1|A1|舊名|||||||", "BBB-2|P2|B2|別人|||||||"}));
    const Run run = admin({"import", csv, "--update"});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QStringLiteral("Imported 2 records (1 updated).\n"));
    // Only the columns the file has change.
    QCOMPARE(registerText(),
             QStringList({"AAA-1|P1|A1|新名|||||||", "BBB-2|P2|B2|別人|||||||", "CCC-3|||新人|||||||"}));

    // A permit of another record is still refused with --update.
    writeFile(csv, "車牌號碼,停車證號\nAAA-1,P2\n");
    const Run permit = admin({"import", csv, "--update"});
    QCOMPARE(permit.code, 1);
    QVERIFY2(permit.err.contains(QStringLiteral("line 2: 停車證號 'P2'")), qPrintable(permit.err));
}

void TestTools::importRefusesBadFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("where");
    const QByteArray head("車牌號碼,姓名\r\nNEW-1,甲\r\n");
    QTest::newRow("unknown column") << QByteArray("車牌號碼,名字\r\nX,y\r\n") << QStringList() << "line 1, column 2";
    QTest::newRow("repeated column") << QByteArray("車牌號碼,姓名,姓名\r\n") << QStringList() << "line 1, column 3";
    QTest::newRow("no plate column") << QByteArray("姓名\r\n甲\r\n") << QStringList() << "line 1";
    QTest::newRow("empty file") << QByteArray() << QStringList() << "empty";
    QTest::newRow("more fields") << head + "NEW-2,乙,丙\r\n" << QStringList() << "line 3";
    QTest::newRow("fewer fields") << head + "NEW-2\r\n" << QStringList() << "line 3";
    QTest::newRow("too long") << head + "NEW-2,一二三四五六七八九十一二三四五六七八九十一\r\n"
                              << QStringList() << "line 3, field 姓名: 21 characters";
    QTest::newRow("plate too long") << head + "1234567890123456789012345678901,乙\r\n"
                                    << QStringList() << "line 3, field 車牌號碼";
    QTest::newRow("tab") << head + "NEW-2,a\tb\r\n" << QStringList() << "line 3, field 姓名: a control character";
    QTest::newRow("quoted line break") << head + "NEW-2,\"a\r\nb\"\r\n"
                                       << QStringList() << "line 3, field 姓名: a line break";
    QTest::newRow("unterminated quote") << head + "NEW-2,\"ab\r\n"
                                        << QStringList() << "line 3, field 姓名: an unterminated quote";
    QTest::newRow("quote inside value") << head + "NEW-2,a\"b\r\n" << QStringList() << "line 3, field 姓名";
    QTest::newRow("lone carriage return") << head + "NEW-2,ab\rNEW-3,c\r\n" << QStringList() << "line 3, field 姓名";
    QTest::newRow("neither UTF-8 nor Big5") << head + "NEW-2,\xFF\xFE\r\n"
                                            << QStringList() << "line 3, field 姓名: bytes that are neither";
    QTest::newRow("not UTF-8 when told") << head + "NEW-2,\xB3\xAF\r\n"
                                         << QStringList{"--encoding", "utf-8"}
                                         << "line 3, field 姓名: bytes that are not UTF-8";
    QTest::newRow("empty plate") << head + ",乙\r\n" << QStringList() << "line 3, field 車牌號碼";
    QTest::newRow("plate in register") << head + "OLD-1,乙\r\n" << QStringList() << "line 3: 車牌號碼 'OLD-1'";
    QTest::newRow("plate twice in file") << head + "NEW-1,乙\r\n"
                                         << QStringList{"--update"} << "line 3: 車牌號碼 'NEW-1' is on line 2";
    QTest::newRow("permit in register") << QByteArray("車牌號碼,停車證號\r\nNEW-1,P-OLD\r\n") << QStringList()
                                        << "line 2: 停車證號 'P-OLD'";
    QTest::newRow("plate shared by two records")
        << QByteArray("車牌號碼\r\nTWIN\r\n") << QStringList{"--update"} << "line 2: 車牌號碼 'TWIN'";
}

void TestTools::importRefusesBadFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, options);
    QFETCH(QString, where);
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase({{"OLD-1", "P-OLD", {}, "舊"}, {"TWIN"}, {"TWIN"}});
    const QString csv = QDir(DataFolder::Path()).filePath(QStringLiteral("bad.csv"));
    writeFile(csv, file);
    const QByteArray before = contents(DataFolder::RecordDatabase());
    const Run run = admin(QStringList{"import", csv} + options);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(where), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QVERIFY(contents(DataFolder::RecordDatabase()) == before);
    QVERIFY(!QFileInfo::exists(DataFolder::RecordDatabase() + QStringLiteral("-journal")));
}

void TestTools::importKilledLeavesRegister()
{
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase({{"KEEP-1", "P1", "A123456789", "留下"}});
    QByteArray csv("車牌號碼,停車證號,身分證字號,姓名,科系,班級,學號,住址,聯絡電話 (手機),聯絡電話 (宅),部別\r\n");
    for (int i = 0; i < 150000; ++i)
        csv += QStringLiteral("K-%1,Q%1,F1%1,王小明,資訊工程系,資工二甲,B%1,臺北市大安區復興南路一段%1號,0912-345-678,("
                              "02)2771-%1,日間部\r\n")
                   .arg(i, 6, 10, QLatin1Char('0'))
                   .toUtf8();
    const QString path = QDir(DataFolder::Path()).filePath(QStringLiteral("big.csv"));
    writeFile(path, csv);
    const QStringList before = registerDump();
    const QString journal = DataFolder::RecordDatabase() + QStringLiteral("-journal");

    QProcess child;
    child.start(QStringLiteral(KELVO_ADMIN), {QStringLiteral("import"), path});
    QVERIFY(child.waitForStarted());
    // The journal appears with the transaction's first write: from then on the import is halfway.
    while (!QFileInfo::exists(journal) && child.state() == QProcess::Running)
        QThread::usleep(200);
    QVERIFY2(child.state() == QProcess::Running, "the import ended before it could be killed");
    QThread::msleep(50);
    child.kill(); // SIGKILL: no chance to roll back
    child.waitForFinished(-1);
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QCOMPARE(registerDump(), before);
    QCOMPARE(rows(DataFolder::RecordDatabase(), QStringLiteral("PRAGMA integrity_check"))[0][0].toString(),
             QStringLiteral("ok"));
}

void TestTools::photosImportByStudentNumber()
{
    TestData::FreshDataFolder();
    const QByteArray existing = TestData::SampleBitmap();
    TestData::MakeRecordDatabase({{"A-1", {}, {}, {}, {}, {}, "S001"},
                                  {"A-2", {}, {}, {}, {}, {}, "S002"},
                                  {"A-3", {}, {}, {}, {}, {}, "S003"},
                                  {"A-4", {}, {}, {}, {}, {}, "S004", {}, {}, {}, existing},
                                  {"A-5", {}, {}, {}, {}, {}, "S005"},
                                  {"A-6", {}, {}, {}, {}, {}, "S005"}});
    QTemporaryDir dir;
    QImage wide(800, 600, QImage::Format_RGB32);
    wide.fill(Qt::red);
    QVERIFY(wide.save(dir.filePath(QStringLiteral("S001.jpg")), "JPG"));
    QImage small(40, 90, QImage::Format_ARGB32);
    small.fill(Qt::blue);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 40; ++x)
            small.setPixel(x, y, qRgba(0, 0, 0, 0)); // see-through at the top
    }
    QVERIFY(small.save(dir.filePath(QStringLiteral("S002.png")), "PNG"));
    writeFile(dir.filePath(QStringLiteral("S003.png")), "this is no picture");
    QVERIFY(small.save(dir.filePath(QStringLiteral("S004.png")), "PNG"));
    QVERIFY(small.save(dir.filePath(QStringLiteral("S005.png")), "PNG"));
    QVERIFY(small.save(dir.filePath(QStringLiteral("S999.png")), "PNG"));

    const Run run = admin({"photos", "import", dir.path(), "--by", "學號"});
    QCOMPARE(run.code, 0);
    for (const char* listed : {"Imported 2 photos.", "match no record (1):\n  S999.png", "no image (1):\n  S003.png",
                               "more than one record (1):\n  S005.png", "(1):\n  S004.png"})
        QVERIFY2(run.out.contains(QString::fromUtf8(listed)), qPrintable(run.out));

    const auto photos =
        rows(DataFolder::RecordDatabase(), QStringLiteral("SELECT k.\"學號\", p.\"相片\" FROM KelvoPhoto p "
                                                          "JOIN Kelvo k ON k.Id = p.Id ORDER BY k.Id"));
    QCOMPARE(photos.size(), 3);
    const QImage first = QImage::fromData(photos[0][1].toByteArray(), "BMP");
    QVERIFY(photos[0][1].toByteArray().startsWith("BM"));
    QCOMPARE(first.size(), QSize(193, 144)); // 800 x 600 scaled down to the box, aspect kept
    QVERIFY(qRed(first.pixel(96, 72)) > 200);
    const QImage second = QImage::fromData(photos[1][1].toByteArray(), "BMP");
    QCOMPARE(second.size(), QSize(40, 90)); // never scaled up
    QCOMPARE(second.pixel(20, 5), qRgb(255, 255, 255));
    QCOMPARE(second.pixel(20, 50), qRgb(0, 0, 255));
    QCOMPARE(photos[2][0].toString(), QStringLiteral("S004"));
    QCOMPARE(photos[2][1].toByteArray(), existing);

    QCOMPARE(admin({"photos", "import", dir.path(), "--by", "學號", "--replace"}).code, 0);
    QCOMPARE(QImage::fromData(rows(DataFolder::RecordDatabase(),
                                   QStringLiteral("SELECT \"相片\" FROM KelvoPhoto WHERE Id = 4"))[0][0]
                                  .toByteArray(),
                              "BMP")
                 .size(),
             QSize(40, 90));
}

void TestTools::photosExportStaysInFolder()
{
    TestData::FreshDataFolder();
    const QByteArray photo = TestData::SampleBitmap();
    std::vector<std::vector<QVariant>> records;
    for (const char* name : {"../escape", "", ".", "..", "a/b", "tab\there", "c1\u0085here", "ok", "ok"})
        records.push_back({"P", {}, {}, {}, {}, {}, QString::fromUtf8(name), {}, {}, {}, photo});
    TestData::MakeRecordDatabase(records);
    QTemporaryDir parent;
    const QString dir = QDir(parent.path()).filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dir));
    // A link in DIR to a file outside: replacing it must not write through it.
    const QString outside = QDir(parent.path()).filePath(QStringLiteral("outside.bmp"));
    writeFile(outside, "untouched");
    QVERIFY(QFile::link(outside, QDir(dir).filePath(QStringLiteral("ok.bmp"))));

    const Run kept = admin({"photos", "export", dir, "--by", "學號"});
    QCOMPARE(kept.code, 0);
    QVERIFY2(kept.out.contains(QLatin1String("cannot name a file (7)")), qPrintable(kept.out));
    QCOMPARE(contents(outside), QByteArray("untouched"));
    const Run run = admin({"photos", "export", dir, "--by", "學號", "--replace"});
    QCOMPARE(run.code, 0);
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             QStringList{"ok.bmp"});
    QVERIFY(!QFileInfo(QDir(dir).filePath(QStringLiteral("ok.bmp"))).isSymLink());
    QCOMPARE(contents(QDir(dir).filePath(QStringLiteral("ok.bmp"))), photo);
    QCOMPARE(contents(outside), QByteArray("untouched"));
    QCOMPARE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({"out", "outside.bmp"}));
}

void TestTools::backupWhileAnotherWrites()
{
    TestData::FreshDataFolder();
    TestData::MakeAccountDatabase({{QStringLiteral("管理者"), QStringLiteral("x"), QStringLiteral("pw")}});
    TestData::MakeRecordDatabase({{"B-1", {}, {}, {}, {}, {}, {}, {}, {}, {}, TestData::SampleBitmap()}, {"B-2"}});
    const QStringList committed = registerDump();
    QTemporaryDir target;
    {
        // Another program in the middle of a write transaction that it has not committed.
        Connection writer(QStringLiteral("writer"));
        writer.SetDatabaseFile(DataFolder::RecordDatabase());
        writer.Open();
        writer.Transaction();
        writer.Exec(QStringLiteral("INSERT INTO Kelvo (\"車牌號碼\") VALUES ('UNCOMMITTED')"));
        writer.Exec(QStringLiteral("UPDATE Kelvo SET \"姓名\" = 'changed'"));
        const Run run = admin({"backup", target.path()});
        writer.Rollback();
        QCOMPARE(run.code, 0);
        const QString folder = run.out.trimmed();
        QVERIFY2(QRegularExpression(QStringLiteral("/kelvo-[0-9]{8}-[0-9]{6}$")).match(folder).hasMatch(),
                 qPrintable(folder));
        QCOMPARE(QFileInfo(folder).absolutePath(), QFileInfo(target.path()).absoluteFilePath());
        QCOMPARE(mode(folder), 0700);
        QCOMPARE(mode(QDir(folder).filePath(QStringLiteral("Kelvo.mdb"))), 0600);
        QCOMPARE(mode(QDir(folder).filePath(QStringLiteral("Password.mdb"))), 0600);

        // The copy is the register as last committed: restore it and compare.
        QCOMPARE(admin({"restore", folder}).code, 0);
    }
    QCOMPARE(registerDump(), committed);
    QCOMPARE(accounts().size(), 1);
    QVERIFY(QFileInfo::exists(DataFolder::RecordDatabase() + QStringLiteral(".before-restore")));
}

void TestTools::restoreRefusedWhileLocked()
{
    TestData::FreshDataFolder();
    TestData::MakeAccountDatabase({{QStringLiteral("管理者"), QStringLiteral("x"), QStringLiteral("pw")}});
    TestData::MakeRecordDatabase({{"OLD-1"}});
    QTemporaryDir target;
    const Run backup = admin({"backup", target.path()});
    QCOMPARE(backup.code, 0);
    const QString folder = backup.out.trimmed();
    TestData::MakeRecordDatabase({{"NEW-1"}, {"NEW-2"}});
    const QByteArray current = contents(DataFolder::RecordDatabase());

    // As a running Kelvo holds it.
    const int fd = ::open(QFile::encodeName(DataFolder::Path()).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_SH), 0);
    const Run refused = admin({"restore", folder});
    ::close(fd);
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains(QLatin1String("Kelvo is running")), qPrintable(refused.err));
    QVERIFY(contents(DataFolder::RecordDatabase()) == current);
    QVERIFY(!QFileInfo::exists(DataFolder::RecordDatabase() + QStringLiteral(".before-restore")));

    // Once Kelvo has ended, the same restore goes through and keeps what it replaced.
    const Run restored = admin({"restore", folder});
    QCOMPARE(restored.code, 0);
    QCOMPARE(TestData::StoredColumn(), QStringList{"OLD-1"});
    QVERIFY(contents(DataFolder::RecordDatabase() + QStringLiteral(".before-restore")) == current);

    // A backup that fails its check is refused before anything is touched.
    const QByteArray restoredBytes = contents(DataFolder::RecordDatabase());
    writeFile(QDir(folder).filePath(QStringLiteral("Password.mdb")), "no database");
    const Run broken = admin({"restore", folder});
    QCOMPARE(broken.code, 1);
    QVERIFY2(broken.err.contains(QLatin1String("Password.mdb")), qPrintable(broken.err));
    QVERIFY(contents(DataFolder::RecordDatabase()) == restoredBytes);
}

// SQLite plays back whatever journal lies beside a file: none may end up beside the restored register.
void TestTools::restoreMovesEveryJournalAside()
{
    TestData::FreshDataFolder();
    TestData::MakeAccountDatabase({{QStringLiteral("管理者"), QStringLiteral("x"), QStringLiteral("pw")}});
    TestData::MakeRecordDatabase({{"OLD-1"}});
    QTemporaryDir target;
    const Run backup = admin({"backup", target.path()});
    QCOMPARE(backup.code, 0);
    const QString register_ = DataFolder::RecordDatabase();
    // A journal of an earlier restore's kept copy, and a crash's journal whose register was then deleted.
    writeFile(register_ + QStringLiteral(".before-restore-journal"), "stale");
    QVERIFY(QFile::remove(register_));
    writeFile(register_ + QStringLiteral("-journal"), "crash");

    QCOMPARE(admin({"restore", backup.out.trimmed()}).code, 0);
    QVERIFY(!QFileInfo::exists(register_ + QStringLiteral("-journal")));
    QCOMPARE(contents(register_ + QStringLiteral(".before-restore-journal")), QByteArray("crash"));
    QCOMPARE(TestData::StoredColumn(), QStringList{"OLD-1"});
}

QTEST_GUILESS_MAIN(TestTools)
#include "TestTools.moc"
