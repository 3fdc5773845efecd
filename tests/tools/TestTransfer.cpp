/*
 * Tests for the kelvo-admin tool's export and import of the register, as CSV in UTF-8, Big5 or
 * Big5-HKSCS and as xlsx workbooks, each run through the command line. Every test builds a fresh
 * data folder and record database through TestData and writes its input files to a shared scratch
 * directory. It then runs the tool through admin() or a QProcess on KELVO_ADMIN and checks the
 * exit code, the exact wording on standard error and output, and the register's text before and
 * after. QTest calls init before every test and every data row, so no test sees another's files.
 * The _data functions supply the rows of the test of the same name.
 */
#include "CommandTest.h"

#include "dataset/Connection.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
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
#include <zip.h>

using namespace CommandTest;

namespace {

// Files in and out, outside the data folder: no output may be written there. Emptied before each test.
QTemporaryDir& scratch()
{
    // A function-local static, so one directory serves the whole run; it is created on the first
    // call and removed with its contents when the program exits.
    static QTemporaryDir dir;
    return dir;
}

// Only joins the name onto the scratch path; the file is created later, by whoever writes it.
QString scratchFile(const QString& name)
{
    return scratch().filePath(name);
}

} // namespace

// Each private slot is one test that QTest runs in declared order; a slot ending in _data gives
// the rows for the slot without that suffix.
class TestTransfer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // removeRecursively deletes the scratch directory itself, not only its contents, so mkpath
    // must recreate it at the same path or the next writeFile would fail.
    void init()
    {
        removeDataFolder();
        QDir(scratch().path()).removeRecursively();
        QDir().mkpath(scratch().path());
    }
    // The scratch directory is left to the static QTemporaryDir, which removes it at exit.
    void cleanupTestCase() { removeDataFolder(); }

    void exportImportRoundTrip();
    void importReadsBig5();
    void importUpdatesByPlate();
    void importRefusesCraftedWorkbooks_data();
    void importRefusesCraftedWorkbooks();
    void importRefusesBadFiles_data();
    void importRefusesBadFiles();
    void importWording_data();
    void importWording();
    void importKilledLeavesRegister();
    void importAsksAboutWarnings();
    void workbookExportImport();
    void exportNamesWhatBig5Lacks();
    void spreadsheetRoundTrip_data();
    void spreadsheetRoundTrip();
};

void TestTransfer::exportImportRoundTrip()
{
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase();
    // The fixed seed makes the 40 demo records the same on every run, so values such as the
    // identity number checked below are predictable.
    QCOMPARE(admin({"demo", "40", "--seed", "5"}).code, 0);
    // Values that need quoting, and one with every field empty but the plate.
    TestData::ExecOnRecords({QStringLiteral("INSERT INTO Kelvo (\"車牌號碼\", \"姓名\", \"住址\") VALUES "
                                            "('Q,1', '王\"小\"明', '新北市, 板橋區'), ('ONLY-1', NULL, NULL)")});
    // Taken after the two extra rows go in, so the import at the end must restore all 42 records.
    const QStringList before = registerText();
    // The trail of the register's file, which this test reads as it reads the rest.
    Connection connection(QStringLiteral("TestTransfer"));
    connection.SetDatabaseFile(DataFolder::RecordDatabase());
    connection.Open();
    Audit::CreateMissing(connection);
    const QString csv = scratchFile(QStringLiteral("out.csv"));
    // A masked export by default: the identity numbers' last four characters hidden.
    QCOMPARE(admin({"export", "-o", csv}).code, 0);
    // Masking keeps the first six characters of the ten and replaces the last four with asterisks.
    QVERIFY(contents(csv).contains(",A13716****,"));
    QVERIFY(!contents(csv).contains("A137163199"));
    // Whole, for the round trip.
    const Run exported = admin({"export", "-o", csv, "--full"});
    QCOMPARE(exported.code, 0);
    QCOMPARE(exported.err, QStringLiteral("Exported 42 records to %1.\n").arg(csv));
    // 0600: only the owner may read or write the export, since a full export holds identity
    // numbers.
    QCOMPARE(mode(csv), 0600);
    const QByteArray bytes = contents(csv);
    // The file starts with the UTF-8 byte order mark, then the 13 column names in the register's
    // order, ending in CRLF.
    QVERIFY(bytes.startsWith(
        "\xEF\xBB\xBF車牌號碼,停車證號,身分證字號,姓名,科系,班級,學號,住址,聯絡電話 (手機),聯絡電話 (宅),部別,"
        "有效期限,狀態\r\n"));
    // A value with a comma is quoted, and its inner quotes are doubled; the plate-only row has 12
    // commas for its 12 empty fields.
    QVERIFY(bytes.contains("\r\n\"Q,1\",,,\"王\"\"小\"\"明\",,,,\"新北市, 板橋區\",,,,,\r\nONLY-1,,,,,,,,,,,,\r\n"));
    QCOMPARE(bytes.count("\r\n"), 43);
    // 43 line ends are the header plus 42 records; an equal count of bare newlines proves every
    // newline is part of a CRLF.
    QCOMPARE(bytes.count('\n'), 43);
    // Without -o the same bytes go to standard output.
    QProcess process;
    // Run through QProcess rather than admin() so standard output can be compared as raw bytes.
    process.start(QStringLiteral(KELVO_ADMIN), {QStringLiteral("export"), QStringLiteral("--full")});
    QVERIFY(process.waitForFinished(-1));
    QCOMPARE(process.readAllStandardOutput(), bytes);
    // Each export an entry, newest first, naming where it went and whether it was full.
    {
        QStringList exports;
        // The filter's fourth member is the text 匯出; it selects the three export entries written
        // above.
        for (const Audit::Entry& entry : Audit::List(connection, {{}, {}, {}, "匯出", {}, 0, 0}))
            exports << entry.detail;
        const auto detail = [](const QString& file, bool full) {
            return QString::fromUtf8(
                QJsonDocument(QJsonObject{{"what", "csv"}, {"records", 42}, {"file", file}, {"full", full}})
                    .toJson(QJsonDocument::Compact));
        };
        // Newest first: the standard output export ran last, and the masked one (full false) ran
        // first.
        QCOMPARE(exports, (QStringList{detail("standard output", true), detail(csv, true), detail(csv, false)}));
    }

    // The connection is closed before MakeRecordDatabase replaces the file it had open.
    connection.Close();
    TestData::MakeRecordDatabase();
    const Run imported = admin({"import", csv});
    QCOMPARE(imported.code, 0);
    // 0 updated, because the register was emptied and no plate matched.
    QCOMPARE(imported.out, QStringLiteral("Imported 42 records (0 updated).\n"));
    QCOMPARE(registerText(), before);
}

void TestTransfer::importReadsBig5()
{
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase();
    QStringEncoder big5("Big5");
    // The encoder is invalid where the Qt build has no Big5 codec; the test would be meaningless
    // then.
    QVERIFY(big5.isValid());
    const QString text =
        QStringLiteral("姓名,車牌號碼,部別\r\n陳志明,ABC-1234,進修部\r\n\"林,美玲\",XYZ-0001,日間部\r\n");
    const QByteArray encoded = big5.encode(text);
    QVERIFY(!big5.hasError());
    const QString csv = scratchFile(QStringLiteral("big5.csv"));
    writeFile(csv, encoded);
    // Read as Big5 because it is no UTF-8; told it is UTF-8, it is refused.
    const Run wrong = admin({"import", csv, "--encoding", "utf-8"});
    QCOMPARE(wrong.code, 1);
    QVERIFY2(wrong.err.contains(QLatin1String("line 1, column 1")), qPrintable(wrong.err));
    // With no --encoding the tool reads the file as Big5 by itself.
    const Run run = admin({"import", csv});
    QCOMPARE(run.code, 0);
    // The file's columns are matched by name, not position; columns the file lacks stay empty, and
    // the quoted comma survives inside the name.
    QCOMPARE(registerText(), QStringList({"ABC-1234|||陳志明|||||||進修部", "XYZ-0001|||林,美玲|||||||日間部"}));

    // And export gives the same bytes back in Big5.
    TestData::MakeRecordDatabase({{"ABC-1234", {}, {}, "陳志明", {}, {}, {}, {}, {}, {}, {}, "進修部"}});
    QProcess process;
    process.start(QStringLiteral(KELVO_ADMIN),
                  {QStringLiteral("export"), QStringLiteral("--encoding"), QStringLiteral("big5")});
    QVERIFY(process.waitForFinished(-1));
    QStringEncoder again("Big5");
    // A Big5 export carries no byte order mark, unlike the UTF-8 one, but keeps the same header
    // and CRLF line ends.
    QCOMPARE(process.readAllStandardOutput(),
             QByteArray(again.encode(
                 QStringLiteral("車牌號碼,停車證號,身分證字號,姓名,科系,班級,學號,住址,聯絡電話 (手機),"
                                "聯絡電話 (宅),部別,有效期限,狀態\r\nABC-1234,,,陳志明,,,,,,,進修部,,\r\n"))));
}

void TestTransfer::importUpdatesByPlate()
{
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase({{"AAA-1", "P1", "A1", "舊名"}, {"BBB-2", "P2", "B2", "別人"}});
    const QString csv = scratchFile(QStringLiteral("u.csv"));
    // The plate as typed loosely: the record is found by the plate's key, and keeps the register's spelling.
    writeFile(csv, "\xEF\xBB\xBF姓名,車牌號碼\r\n新名,aaa 1\r\n新人,CCC-3\r\n");
    const Run refused = admin({"import", csv});
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains(QLatin1String("line 2")), qPrintable(refused.err));
    const Run dry = admin({"import", csv, "--update", "--dry-run"});
    QCOMPARE(dry.code, 0);
    // The dry run reports the counts the import would give yet writes nothing, as the next check
    // shows.
    QVERIFY2(dry.out.contains(QLatin1String("2 records (1 updated)")), qPrintable(dry.out));
    QCOMPARE(registerText(), QStringList({"AAA-1|P1|A1|舊名|||||||", "BBB-2|P2|B2|別人|||||||"}));
    const Run run = admin({"import", csv, "--update"});
    QCOMPARE(run.code, 0);
    // 2 records: AAA-1 updated through its loose spelling, CCC-3 added; P1 and A1 stay because the
    // file has no such columns.
    QCOMPARE(run.out, QStringLiteral("Imported 2 records (1 updated).\n"));
    // Only the columns the file has change.
    QCOMPARE(registerText(),
             QStringList({"AAA-1|P1|A1|新名|||||||", "BBB-2|P2|B2|別人|||||||", "CCC-3|||新人|||||||"}));

    // A file of plates alone updates nothing.
    writeFile(csv, "車牌號碼\nAAA 1\n");
    const Run plates = admin({"import", csv, "--update"});
    // The row counts as an update though no column besides the plate changes.
    QCOMPARE(plates.out, QStringLiteral("Imported 1 records (1 updated).\n"));
    QCOMPARE(registerText(),
             QStringList({"AAA-1|P1|A1|新名|||||||", "BBB-2|P2|B2|別人|||||||", "CCC-3|||新人|||||||"}));

    // A permit of another record is still refused with --update.
    writeFile(csv, "車牌號碼,停車證號\nAAA-1,P2\n");
    const Run permit = admin({"import", csv, "--update"});
    QCOMPARE(permit.code, 1);
    QVERIFY2(permit.err.contains(QStringLiteral("line 2: 停車證號 'P2'")), qPrintable(permit.err));
}

void TestTransfer::importRefusesBadFiles_data()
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
    // 21 characters, one past the name field's limit of 20.
    QTest::newRow("too long") << head + "NEW-2,一二三四五六七八九十一二三四五六七八九十一\r\n"
                              << QStringList() << "line 3, field 姓名: 21 characters";
    // 31 characters, too long for a plate.
    QTest::newRow("plate too long") << head + "1234567890123456789012345678901,乙\r\n"
                                    << QStringList() << "line 3, field 車牌號碼";
    QTest::newRow("tab") << head + "NEW-2,a\tb\r\n" << QStringList() << "line 3, field 姓名: a control character";
    QTest::newRow("quoted line break") << head + "NEW-2,\"a\r\nb\"\r\n"
                                       << QStringList() << "line 3, field 姓名: a line break";
    QTest::newRow("unterminated quote") << head + "NEW-2,\"ab\r\n"
                                        << QStringList() << "line 3, field 姓名: an unterminated quote";
    QTest::newRow("quote inside value") << head + "NEW-2,a\"b\r\n" << QStringList() << "line 3, field 姓名";
    QTest::newRow("lone carriage return") << head + "NEW-2,ab\rNEW-3,c\r\n" << QStringList() << "line 3, field 姓名";
    // These two bytes are neither valid UTF-8 nor valid Big5, so detection has no encoding to fall
    // back on.
    QTest::newRow("neither UTF-8 nor Big5") << head + "NEW-2,\xFF\xFE\r\n"
                                            << QStringList() << "line 3, field 姓名: bytes that are neither";
    // Bytes that would pass as Big5 are refused once UTF-8 is forced.
    QTest::newRow("not UTF-8 when told") << head + "NEW-2,\xB3\xAF\r\n"
                                         << QStringList{"--encoding", "utf-8"}
                                         << "line 3, field 姓名: bytes that are not UTF-8";
    QTest::newRow("empty plate") << head + ",乙\r\n" << QStringList() << "line 3, field 車牌號碼";
    QTest::newRow("plate in register") << head + "OLD-1,乙\r\n" << QStringList() << "line 3: 車牌號碼 'OLD-1'";
    // A plate repeated within the file is refused even with --update, naming the first line it is
    // on.
    QTest::newRow("plate twice in file") << head + "NEW-1,乙\r\n"
                                         << QStringList{"--update"} << "line 3: 車牌號碼 'NEW-1' is on line 2";
    QTest::newRow("permit in register") << QByteArray("車牌號碼,停車證號\r\nNEW-1,P-OLD\r\n") << QStringList()
                                        << "line 2: 停車證號 'P-OLD'";
    // The register holds two TWIN records from the setup, so --update cannot tell which one to
    // change.
    QTest::newRow("plate shared by two records")
        << QByteArray("車牌號碼\r\nTWIN\r\n") << QStringList{"--update"} << "line 2: 車牌號碼 'TWIN'";
}

void TestTransfer::importRefusesBadFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, options);
    QFETCH(QString, where);
    TestData::FreshDataFolder();
    // The setup supplies every conflict the rows need: OLD-1 with permit P-OLD, and two records
    // sharing the plate TWIN.
    TestData::MakeRecordDatabase({{"OLD-1", "P-OLD", {}, "舊"}, {"TWIN"}, {"TWIN"}});
    const QString csv = scratchFile(QStringLiteral("bad.csv"));
    writeFile(csv, file);
    // A byte snapshot of the database file, so any write at all, even one later undone, would show
    // at the end.
    const QByteArray before = contents(DataFolder::RecordDatabase());
    const Run run = admin(QStringList{"import", csv} + options);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(where), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QVERIFY(contents(DataFolder::RecordDatabase()) == before);
    // A leftover rollback journal would mean a transaction was begun and not finished.
    QVERIFY(!QFileInfo::exists(DataFolder::RecordDatabase() + QStringLiteral("-journal")));
}

void TestTransfer::importWording_data()
{
    QTest::addColumn<QByteArray>("file");
    // The test fills %1 with the scratch file's path.
    QTest::addColumn<QString>("err"); // %1: the file's path
    QTest::addColumn<QStringList>("options");
    // Every problem of the file, bad input and conflicts, then the count; in a dry run as in an import.
    const QString every = "%1: line 2, field 姓名: a control character (code 9)\n"
                          "%1: line 3, field 車牌號碼: empty; every record to import needs its 車牌號碼\n"
                          "%1: line 4: 車牌號碼 'old 1' is in the register already, as 'OLD-1'\n"
                          "kelvo-admin: %1: 3 problems; nothing imported\n";
    const QByteArray bad("車牌號碼,姓名\r\nNEW-1,a\tb\r\n,乙\r\nold 1,丙\r\n");
    QTest::newRow("every problem") << bad << every << QStringList();
    QTest::newRow("every problem, dry run") << bad << every << QStringList{"--dry-run"};
    QTest::newRow("too long, then empty plate, dry run")
        << QByteArray("車牌號碼,姓名\r\nNEW-1,一二三四五六七八九十一二三四五六七八九十一\r\n,乙\r\n")
        << "%1: line 2, field 姓名: 21 characters, more than the field's 20\n"
           "%1: line 3, field 車牌號碼: empty; every record to import needs its 車牌號碼\n"
           "kelvo-admin: %1: 2 problems; nothing imported\n"
        << QStringList{"--dry-run"};
    QByteArray many("車牌號碼,姓名\r\n");
    QString manyErr;
    for (int i = 0; i < 203; ++i) {
        many += "NEW-1\r\n";
        if (i < 200)
            manyErr += QStringLiteral("%1: line ") + QString::number(i + 2) + ": 1 fields where the header has 2\n";
    }
    manyErr += "%1: and 3 more\nkelvo-admin: %1: 203 problems; nothing imported\n";
    QTest::newRow("the first 200 problems") << many << manyErr << QStringList{"--dry-run"};
    QTest::newRow("header column")
        << QByteArray("車牌號碼,名字\r\n")
        << "kelvo-admin: %1: line 1, column 2: unknown column name '名字' (the names: 車牌號碼, 停車證號, 身分證字號, "
           "姓名, 科系, 班級, 學號, 住址, 聯絡電話 (手機), 聯絡電話 (宅), 部別, 有效期限, 狀態); nothing imported\n"
        << QStringList();
    // A file holding only a line end has no header row, and the message names no path.
    QTest::newRow("empty") << QByteArray("\r\n") << "kelvo-admin: The file is empty: no header row\n" << QStringList();
    // Every conflict, then the count.
    QTest::newRow("conflicts") << QByteArray("車牌號碼,停車證號\r\nOLD-1,\r\nNEW-1,P-OLD\r\nNEW-1,\r\n")
                               << "%1: line 2: 車牌號碼 'OLD-1' is in the register already\n"
                                  "%1: line 3: 停車證號 'P-OLD' is in the register already\n"
                                  "%1: line 4: 車牌號碼 'NEW-1' is on line 3 already\n"
                                  "kelvo-admin: %1: 3 conflicts (--update makes rows update the records of their "
                                  "車牌號碼); nothing imported\n"
                               << QStringList();
    // A null array tells importWording to write no file, so the path does not exist.
    QTest::newRow("missing file") << QByteArray() << "kelvo-admin: %1: No such file or directory\n" << QStringList();
}

void TestTransfer::importWording()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, err);
    QFETCH(QStringList, options);
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase({{"OLD-1", "P-OLD"}});
    const QString csv = scratchFile(QStringLiteral("in.csv"));
    // isNull, not isEmpty: the missing-file row must leave no file at all.
    if (!file.isNull())
        writeFile(csv, file);
    const Run run = admin(QStringList{"import", csv} + options);
    QCOMPARE(run.code, 1);
    QCOMPARE(run.err, err.arg(csv));
    QCOMPARE(run.out, QString());
}

void TestTransfer::importKilledLeavesRegister()
{
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase({{"KEEP-1", "P1", "A123456789", "留下"}});
    // 150,000 rows make the import run long enough to be killed while its transaction is open.
    QByteArray csv("車牌號碼,停車證號,身分證字號,姓名,科系,班級,學號,住址,聯絡電話 (手機),聯絡電話 (宅),部別\r\n");
    for (int i = 0; i < 150000; ++i)
        csv += QStringLiteral("K-%1,Q%1,F1%1,王小明,資訊工程系,資工二甲,B%1,臺北市大安區復興南路一段%1號,0912-345-678,("
                              "02)2771-%1,日間部\r\n")
                   .arg(i, 6, 10, QLatin1Char('0'))
                   .toUtf8();
    const QString path = scratchFile(QStringLiteral("big.csv"));
    writeFile(path, csv);
    const QStringList before = registerDump();
    // SQLite's rollback journal sits beside the database under this name while a write transaction
    // runs.
    const QString journal = DataFolder::RecordDatabase() + QStringLiteral("-journal");

    QProcess child;
    child.start(QStringLiteral(KELVO_ADMIN), {QStringLiteral("import"), path});
    QVERIFY(child.waitForStarted());
    // The journal appears with the transaction's first write: from then on the import is halfway.
    while (!QFileInfo::exists(journal) && child.state() == QProcess::Running)
        QThread::usleep(200);
    // If the import finished before the journal was seen, killing it would prove nothing.
    QVERIFY2(child.state() == QProcess::Running, "the import ended before it could be killed");
    // A short wait lets more rows be written into the open transaction before the kill.
    QThread::msleep(50);
    child.kill(); // SIGKILL: no chance to roll back
    child.waitForFinished(-1);
    // CrashExit confirms the process died from the signal rather than ending by itself.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QCOMPARE(registerDump(), before);
    // integrity_check returns one row reading ok when the database file is sound.
    QCOMPARE(rows(DataFolder::RecordDatabase(), QStringLiteral("PRAGMA integrity_check"))[0][0].toString(),
             QStringLiteral("ok"));
}

// Warnings stop an import unless it is told to go on; what a file's shape leaves unsaid is said.
void TestTransfer::importAsksAboutWarnings()
{
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase();
    const QString csv = scratchFile(QStringLiteral("lost.csv"));
    QStringEncoder big5("Big5");
    // Semicolons as separators, a "?" in a name, and two rows of empty fields, all in Big5.
    writeFile(csv, big5.encode(QStringLiteral("車牌號碼;姓名\r\nA-1;王?\r\nA-2;林美玲\r\n;\r\n;\r\n")));
    const QString warning =
        QStringLiteral("%1: line 2, field 姓名: '王?': a \"?\" in Chinese text, perhaps a character that Big5 lacks "
                       "(save the file as UTF-8)\n")
            .arg(csv);
    const Run refused = admin({"import", csv});
    QCOMPARE(refused.code, 1);
    QCOMPARE(refused.err,
             warning +
                 QStringLiteral("kelvo-admin: %1: 1 warning; nothing imported (--accept-warnings imports anyway)\n")
                     .arg(csv));
    // One warning alone blocks the import; the register stays empty.
    QCOMPARE(registerText(), QStringList());
    const Run run = admin({"import", csv, "--accept-warnings"});
    QCOMPARE(run.code, 0);
    // With --accept-warnings the warning is still printed, and the summary on standard output
    // names the skipped rows and the separator.
    QCOMPARE(run.err, warning);
    QCOMPARE(run.out,
             QStringLiteral("Imported 2 records (0 updated). Skipped 2 empty rows; fields separated by semicolons.\n"));
    QCOMPARE(registerText(), QStringList({"A-1|||王?|||||||", "A-2|||林美玲|||||||"}));
}

void TestTransfer::exportNamesWhatBig5Lacks()
{
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase({{"OK-1", {}, {}, "陳"},
                                  {"HK-1", {}, {}, QStringLiteral("王堃")},
                                  {"FACE-1", {}, {}, QStringLiteral("\U0001F600")}});
    // 堃 is outside Big5, and the emoji is outside both Big5 and Big5-HKSCS.
    const Run big5 = admin({"export", "--encoding", "big5"});
    QCOMPARE(big5.code, 1);
    QCOMPARE(big5.out, QString());
    // Every failing record is named by its position and plate before the export is refused as a
    // whole, leaving standard output empty.
    QCOMPARE(big5.err,
             QStringLiteral("Record 2 (車牌號碼 'HK-1'): 堃 not in Big5\n"
                            "Record 3 (車牌號碼 'FACE-1'): \U0001F600 not in Big5\n"
                            "kelvo-admin: 2 records with characters that Big5 lacks; nothing exported (export "
                            "as utf-8 or big5-hkscs)\n"));
    // Removes the emoji's record so the rest can be exported in Big5-HKSCS.
    TestData::ExecOnRecords({QStringLiteral("DELETE FROM Kelvo WHERE Id = 3")});
    const QString csv = scratchFile(QStringLiteral("hkscs.csv"));
    const Run hkscs = admin({"export", "--encoding", "big5-hkscs", "-o", csv});
    QCOMPARE(hkscs.code, 0);
    QStringEncoder encoder("Big5-HKSCS");
    QVERIFY(contents(csv).endsWith(QByteArray(encoder.encode(QStringLiteral("\r\nHK-1,,,王堃,,,,,,,,,\r\n")))));
    TestData::MakeRecordDatabase();
    // The HKSCS file is read back only when its encoding is given, and 堃 survives the round trip.
    QCOMPARE(admin({"import", csv, "--encoding", "big5-hkscs"}).code, 0);
    QCOMPARE(registerText(), QStringList({"OK-1|||陳|||||||", "HK-1|||王堃|||||||"}));
}

void TestTransfer::workbookExportImport()
{
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase();
    QCOMPARE(admin({"demo", "40", "--seed", "5"}).code, 0);
    // A plate that looks like a formula, a student number with leading zeros and a character
    // outside Big5, all of which a workbook must keep as text.
    TestData::ExecOnRecords({QStringLiteral("INSERT INTO Kelvo (\"車牌號碼\", \"學號\", \"姓名\") VALUES "
                                            "('=1+1', '0012', '王堃')")});
    const QStringList before = registerText();
    const QString xlsx = scratchFile(QStringLiteral("out.xlsx"));
    const Run exported = admin({"export", "-o", xlsx});
    QCOMPARE(exported.code, 0);
    // 40 demo records plus the inserted one make 41.
    QCOMPARE(exported.err, QStringLiteral("Exported 41 records to %1.\n").arg(xlsx));
    QCOMPARE(mode(xlsx), 0600);
    // A workbook is a zip archive, whose bytes begin with the local file header signature
    // PK\x03\x04; the .xlsx name alone chose the format.
    QVERIFY(contents(xlsx).startsWith("PK\x03\x04"));
    // An encoding makes no sense for a workbook and is refused with code 2.
    QCOMPARE(admin({"export", "-o", xlsx, "--encoding", "big5"}).code, 2);
    // --format says it for standard output, and for a file of another name.
    QProcess process;
    process.start(QStringLiteral(KELVO_ADMIN),
                  {QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("xlsx")});
    QVERIFY(process.waitForFinished(-1));
    QVERIFY(process.readAllStandardOutput().startsWith("PK\x03\x04"));
    const QString other = scratchFile(QStringLiteral("register.dat"));
    QCOMPARE(admin({"export", "--format", "xlsx", "-o", other, "--full"}).code, 0);

    TestData::MakeRecordDatabase();
    // The file is named .dat and no format is given, yet it is read as a workbook.
    const Run imported = admin({"import", other});
    QCOMPARE(imported.code, 0);
    QCOMPARE(imported.out, QStringLiteral("Imported 41 records (0 updated).\n"));
    QCOMPARE(registerText(), before);
}

void TestTransfer::spreadsheetRoundTrip_data()
{
    QTest::addColumn<QString>("format");
    // Calc reads a CSV's numbers as numbers: the leading zeros go unless the file is a workbook.
    QTest::newRow("csv") << "csv";
    QTest::newRow("xlsx") << "xlsx";
}

// Exported, opened and saved again by LibreOffice Calc with its default settings, then imported.
void TestTransfer::spreadsheetRoundTrip()
{
    QFETCH(QString, format);
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        QSKIP("LibreOffice is not installed");
    if (qEnvironmentVariableIsSet("KELVO_TEST_CALC_ELSEWHERE"))
        QSKIP("run by test_transfer_calc");
    TestData::FreshDataFolder();
    // For CSV the student number and phone are chosen without leading zeros, since Calc would turn
    // those into numbers; the workbook keeps the zeros.
    TestData::MakeRecordDatabase({{"=1+1",
                                   {},
                                   {},
                                   QStringLiteral("王堃"),
                                   {},
                                   {},
                                   format == "csv" ? "B1" : "0012",
                                   "=HYPERLINK(\"http://x\")",
                                   format == "csv" ? "+886" : "0912345678"}});
    const QStringList before = registerText();
    QTemporaryDir dir;
    const QString file = dir.filePath("out." + format);
    QCOMPARE(admin({"export", "-o", file}).code, 0);
    QDir(dir.path()).mkdir("again");
    QProcess calc;
    // Headless Calc asks nothing: the import dialog's own guess for a UTF-8 file with its mark, given here.
    QStringList arguments{"--headless", "-env:UserInstallation=file://" + dir.filePath("profile")};
    if (format == "csv")
        arguments << "--infilter=CSV:44,34,76";
    // Output goes to a subdirectory because the converted file keeps the input's name and would
    // otherwise overwrite it.
    arguments << "--convert-to" << (format == "csv" ? "csv:Text - txt - csv (StarCalc):44,34,76" : format) << "--outdir"
              << dir.filePath("again") << file;
    calc.start(soffice, arguments);
    QVERIFY(calc.waitForFinished(-1));
    QCOMPARE(calc.exitCode(), 0);
    TestData::MakeRecordDatabase();
    const Run run = admin({"import", dir.filePath("again/out." + format)});
    // QVERIFY2 prints the tool's error output if Calc's file is refused.
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QCOMPARE(registerText(), before);
}

void TestTransfer::importRefusesCraftedWorkbooks_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message"); // after the path
    // A valid first row whose one inline-string cell names the plate column; each row appends its
    // faulty content after it.
    const QByteArray sheet("<worksheet><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>車牌號碼</t></is></c></row>");
    // XFD is the sheet's 16,384th and last column; this reference lies far beyond it.
    QTest::newRow("column past XFD")
        << "xl/worksheets/sheet1.xml" << sheet + "<row><c r=\"MWLQKWU2\"><v>1</v></c></row></sheetData></worksheet>"
        << "cell MWLQKWU2 is past a sheet's last column, XFD; the workbook was read no further and nothing was "
           "imported";
    QTest::newRow("row past the last") << "xl/worksheets/sheet1.xml"
                                       << sheet + "<row r=\"1000000000\"/></sheetData></worksheet>"
                                       << "row 1000000000 is past a sheet's last row, 1048576; the workbook was read "
                                          "no further and nothing was imported";
    // A document type declaration with an entity is refused before any entity is expanded.
    QTest::newRow("document type")
        << "xl/sharedStrings.xml" << QByteArray("<!DOCTYPE sst [<!ENTITY a \"a\">]><sst><si><t>&a;</t></si></sst>")
        << "its part xl/sharedStrings.xml has a document type declaration, which no workbook has; the workbook "
           "was read no further and nothing was imported";
}

// kelvo-admin names what a crafted workbook passes, and writes nothing.
void TestTransfer::importRefusesCraftedWorkbooks()
{
    QFETCH(QString, part);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase({{"AAA-1"}});
    const QString path = scratchFile(QStringLiteral("crafted.xlsx"));
    // The smallest set of parts the reader follows: the workbook lists one sheet, rId1, the
    // relationships point it at sheet1.xml, and the shared strings and sheet are empty.
    QList<std::pair<QString, QByteArray>> parts{
        {"xl/workbook.xml", "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                            "relationships\"><sheets><sheet r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", "<sst/>"},
        {"xl/worksheets/sheet1.xml", "<worksheet/>"}};
    // The row's bytes replace the part of the same name; the other parts stay minimal.
    for (auto& [name, content] : parts) {
        if (name == part)
            content = bytes;
    }
    // minizip creates a new archive at the path, and each part is written deflated.
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    QVERIFY(zip);
    for (const auto& [name, content] : std::as_const(parts)) {
        QCOMPARE(zipOpenNewFileInZip64(zip, name.toUtf8().constData(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                       Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
                 ZIP_OK);
        QCOMPARE(zipWriteInFileInZip(zip, content.constData(), unsigned(content.size())), ZIP_OK);
        QCOMPARE(zipCloseFileInZip(zip), ZIP_OK);
    }
    QCOMPARE(zipClose(zip, nullptr), ZIP_OK);
    const QStringList before = registerText();
    // The dry run and the import give the same single message, and neither writes.
    for (const QStringList& args : {QStringList{"import", path, "--dry-run"}, QStringList{"import", path}}) {
        const Run run = admin(args);
        QCOMPARE(run.code, 1);
        QCOMPARE(run.err, QStringLiteral("kelvo-admin: %1: %2\n").arg(path, message));
    }
    QCOMPARE(registerText(), before);
}

// Runs the suite under a QCoreApplication, since no test needs a GUI; the moc include is needed
// because the Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(TestTransfer)
#include "TestTransfer.moc"
