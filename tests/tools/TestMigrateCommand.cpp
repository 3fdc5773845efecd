// kelvo-admin migrate as a school runs it: the report in English, exit codes, and no password ever shown.
#include "CommandTest.h"

#include <QTemporaryDir>

using namespace CommandTest;

namespace {

// The folder of the Access fixtures Kelvo.mdb and Password.mdb, given by the build.
const QString kFixtures = QStringLiteral(KELVO_ACCESS_FIXTURES);
// Passwords that must never appear in migrate's standard output or standard error.
const char* const kClearPasswords[] = {"kelvo123", "office 2024", "gate"};

// A text of a fixture as Jet 4 stores it (UTF-16, uncompressed), its character `at` replaced.
QByteArray withCharacter(const QByteArray& file, const QString& text, qsizetype at, char16_t character)
{
    // The text is searched as raw UTF-16 code units, two bytes each, in the machine's byte order,
    // and only the first match is used. The replacement is written low byte first. For example,
    // character 3 of VLB-5307 goes to offset+6 and offset+7.
    const QByteArray stored(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    const qsizetype offset = file.indexOf(stored);
    // An empty result makes the caller's isEmpty check fail when a fixture no longer holds the
    // text.
    if (offset < 0)
        return {};
    QByteArray out = file;
    out[offset + at * 2] = char(character & 0xFF);
    out[offset + at * 2 + 1] = char(character >> 8);
    return out;
}

QStringList desktopEntries()
{
    // Lists every entry, hidden ones included, of the folder that holds the data folder.
    return QFileInfo(DataFolder::Path()).dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestMigrateCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each test starts with no data folder, because migrate refuses one that exists.
    void init() { removeDataFolder(); }
    void cleanupTestCase() { removeDataFolder(); }

    void migratesAndReports()
    {
        const Run run = admin({"migrate", kFixtures});
        QCOMPARE(run.code, 0);
        QVERIFY2(run.out.contains(QStringLiteral("Migrated 24 records and 4 accounts")), qPrintable(run.out));
        QVERIFY(run.out.contains(QStringLiteral("Photos: ")));
        QVERIFY(run.out.contains(QStringLiteral("Texts cut to their field's size: 0")));
        QVERIFY(run.out.contains(QStringLiteral("Columns left out: none")));
        for (const char* clear : kClearPasswords) {
            QVERIFY(!run.out.contains(QLatin1String(clear)));
            QVERIFY(!run.err.contains(QLatin1String(clear)));
        }
        // The data folder must be owner-only (0700), and both databases owner read-write (0600).
        QCOMPARE(mode(DataFolder::Path()), 0700);
        for (const QString& file : {DataFolder::AccountDatabase(), DataFolder::RecordDatabase()})
            QCOMPARE(mode(file), 0600);
        QVERIFY(QFileInfo::exists(DataFolder::HelpFile()));

        const Run list = admin({"user", "list"});
        QCOMPARE(list.code, 0);
        // One output line per account, four in all, matching the report's count.
        QCOMPARE(list.out.trimmed().split(QLatin1Char('\n')).size(), 4);
        QVERIFY(list.out.contains(QStringLiteral("陳小姐")));

        // Once made, the data folder is refused.
        const QStringList before = registerDump();
        const Run again = admin({"migrate", kFixtures});
        QCOMPARE(again.code, 1);
        QVERIFY2(again.err.contains(QStringLiteral("already exists")), qPrintable(again.err));
        QCOMPARE(registerDump(), before);
    }

    void dryRunWritesNothing()
    {
        const Run run = admin({"migrate", "--dry-run", kFixtures});
        QCOMPARE(run.code, 0);
        QVERIFY2(run.out.contains(QStringLiteral("Would migrate 24 records and 4 accounts")), qPrintable(run.out));
        QVERIFY(run.out.contains(QStringLiteral("nothing was written")));
        // A dry run must not even create the data folder.
        QVERIFY(!QFileInfo::exists(DataFolder::Path()));
    }

    // Through libmdb: an escape in a plate and a right-to-left override in an account's name, each named by its
    // code and left out.
    void forbiddenCharactersAreListed()
    {
        // Character 3 of plate VLB-5307 becomes ESC, and character 2 of account guard becomes
        // U+202E. The record stays with its plate emptied, but the account is dropped, so the
        // report says 24 records and 3 accounts.
        QTemporaryDir source;
        const QByteArray records =
            withCharacter(contents(kFixtures + "/Kelvo.mdb"), QStringLiteral("VLB-5307"), 3, u'\x1b');
        const QByteArray accountFile =
            withCharacter(contents(kFixtures + "/Password.mdb"), QStringLiteral("guard"), 2, u'\u202e');
        QVERIFY(!records.isEmpty() && !accountFile.isEmpty());
        writeFile(source.filePath("Kelvo.mdb"), records);
        writeFile(source.filePath("Password.mdb"), accountFile);
        const Run run = admin({"migrate", source.path()});
        QCOMPARE(run.code, 0);
        QVERIFY2(run.out.contains(QStringLiteral("Migrated 24 records and 3 accounts")), qPrintable(run.out));
        QVERIFY(run.out.contains(QStringLiteral("Texts with a control or invisible character, left out: 2\n")));
        QVERIFY(run.out.contains(QStringLiteral("  record 1, 車牌號碼: U+001B, the field left empty\n")));
        QVERIFY(run.out.contains(QStringLiteral("  account 3, IDname: U+202E, the account left out\n")));
        QVERIFY(run.out.contains(QStringLiteral("Photos over 16 MB left out: 0\n")));
        const QList<QVariantList> plate = rows(
            DataFolder::RecordDatabase(), QStringLiteral("SELECT \"車牌號碼\", \"停車證號\" FROM Kelvo WHERE Id = 1"));
        QVERIFY(plate.value(0).value(0).isNull()); // as an empty value is stored
        // The record's other field comes through unchanged, so only the plate was emptied.
        QCOMPARE(plate.value(0).value(1).toString(), QStringLiteral("P100000"));
        QCOMPARE(accounts().size(), 3);
    }

    // A file that crashes libmdb is damaged like any other, and leaves nothing on the desktop.
    void crashingFileIsDamaged()
    {
        QTemporaryDir source;
        QByteArray records = contents(kFixtures + "/Kelvo.mdb");
        records[98359] = char(0xab); // a column's definition (scripts/access-mutants.py)
        writeFile(source.filePath("Kelvo.mdb"), records);
        writeFile(source.filePath("Password.mdb"), contents(kFixtures + "/Password.mdb"));
        const Run run = admin({"migrate", source.path()});
        QCOMPARE(run.code, 1);
        // A crash inside libmdb must still end in the ordinary damaged-file message with exit code
        // 1.
        QVERIFY2(run.err.contains(QStringLiteral("Kelvo.mdb is damaged")), qPrintable(run.err));
        QVERIFY(run.err.contains(QStringLiteral("nothing was written")));
        QCOMPARE(desktopEntries(), QStringList());
    }

    // kind picks how refusals builds the source folder. none gives no folder, a usage error with
    // code 2 whose empty reason matches any error text. junk is 4096 bytes of x, and cut is the
    // first third of Kelvo.mdb. noaccounts leaves out Password.mdb, and notable uses Kelvo.mdb's
    // bytes as Password.mdb.
    void refusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no folder given") << "none" << 2 << "";
        QTest::newRow("not an Access file") << "junk" << 1 << "Kelvo.mdb is not an Access file";
        QTest::newRow("damaged") << "cut" << 1 << "Kelvo.mdb is damaged";
        QTest::newRow("no Password.mdb") << "noaccounts" << 1 << "Password.mdb: no such file";
        QTest::newRow("no table Userinfo") << "notable" << 1 << "Password.mdb has no table Userinfo";
    }
    void refusals()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        QFETCH(QString, reason);
        QTemporaryDir source;
        const QByteArray records = contents(kFixtures + "/Kelvo.mdb");
        writeFile(source.filePath("Kelvo.mdb"), kind == "junk"  ? QByteArray(4096, 'x')
                                                : kind == "cut" ? records.left(records.size() / 3)
                                                                : records);
        if (kind != "noaccounts")
            writeFile(source.filePath("Password.mdb"),
                      kind == "notable" ? records : contents(kFixtures + "/Password.mdb"));
        // Only the none row runs migrate without a path.
        const Run run = admin(kind == "none" ? QStringList{"migrate"} : QStringList{"migrate", source.path()});
        QCOMPARE(run.code, code);
        QVERIFY2(run.err.contains(reason), qPrintable(run.err));
        // Whatever the refusal, no data folder may be left behind.
        QVERIFY(!QFileInfo::exists(DataFolder::Path()));
    }
};

QTEST_GUILESS_MAIN(TestMigrateCommand)
#include "TestMigrateCommand.moc"
