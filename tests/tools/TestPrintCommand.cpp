// kelvo-admin settings and print, as scripts run them: exit codes, messages, and the PDF files read back.
#include "../print/PdfTools.h"
#include "AdminRun.h"
#include "TestData.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

using Run = TestData::ProgramRun;

// input is passed through to RunAdmin; every call in this file leaves it empty.
Run admin(const QStringList& args, const QByteArray& input = {})
{
    return RunAdmin(args, input);
}

// Three records: two in 日間部 in different departments, and XYZ-0001 in 進修部 with an empty department
// and class, which the （空白） group level reaches.
void makeRegister()
{
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase({
        {"WEQ-1951", "P2024-00001", "F1", "張家銘", "電機工程系", "電機一甲", "B1", "", "0911", "", {}, "日間部"},
        {"ABC-1234", "P2024-00002", "F2", "林怡君", "資訊工程系", "資工二乙", "B2", "", "0922", "", {}, "日間部"},
        {"XYZ-0001", "P2024-00003", "F3", "陳志明", "", "", "N3", "", "0933", "", {}, "進修部"},
    });
}

} // namespace

// The out folder is shared by every test function of this class, so each function removes the PDFs
// it writes.
class TestPrintCommand : public QObject
{
    Q_OBJECT

    QTemporaryDir out;

private Q_SLOTS:
    // The three-record register is rebuilt before each test function.
    void init() { makeRegister(); }

    void settingsSetListUnset()
    {
        // A fresh register has no settings, so list prints nothing. Setting school a second time
        // replaces its value, and list then shows one key, tab, text line per key.
        QCOMPARE(admin({"settings", "list"}).out, QString());
        QCOMPARE(admin({"settings", "set", "school", "國立示範高工"}).code, 0);
        QCOMPARE(admin({"settings", "set", "validity", "有效期限：115 學年度"}).code, 0);
        QCOMPARE(admin({"settings", "set", "school", "國立示範高級工業職業學校"}).code, 0);
        Run list = admin({"settings", "list"});
        QCOMPARE(list.code, 0);
        QCOMPARE(list.out, QString("school\t國立示範高級工業職業學校\nvalidity\t有效期限：115 學年度\n"));
        QCOMPARE(admin({"settings", "unset", "school"}).code, 0);
        QCOMPARE(admin({"settings", "list"}).out, QString("validity\t有效期限：115 學年度\n"));
        // Unsetting a key that is not set still exits 0 and says so.
        const Run again = admin({"settings", "unset", "school"});
        QCOMPARE(again.code, 0);
        QVERIFY(again.out.contains("school was not set"));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        // Only known keys are accepted, and principal is not one of them.
        QTest::newRow("unknown key") << QStringList{"settings", "set", "principal", "x"};
        QTest::newRow("unset unknown key") << QStringList{"settings", "unset", "principal"};
        QTest::newRow("set without text") << QStringList{"settings", "set", "school"};
        QTest::newRow("no action") << QStringList{"settings"};
        QTest::newRow("no output") << QStringList{"print", "register"};
        QTest::newRow("no document") << QStringList{"print", "-o", "x.pdf"};
        QTest::newRow("unknown document") << QStringList{"print", "labels", "-o", "x.pdf"};
        // --plate belongs to the permits document, not the register report, and a group path may
        // have at most three levels.
        QTest::newRow("plate on the report") << QStringList{"print", "register", "--plate", "A", "-o", "x.pdf"};
        QTest::newRow("four levels") << QStringList{"print", "register", "--group", "a/b/c/d", "-o", "x.pdf"};
        QTest::newRow("unknown option") << QStringList{"print", "register", "--colour", "-o", "x.pdf"};
    }

    void usageErrors()
    {
        QFETCH(QStringList, args);
        const Run run = admin(args);
        QCOMPARE(run.code, 2);
        QVERIFY(run.err.contains("Usage: kelvo-admin"));
        // x.pdf is relative to the working directory, and a usage error must not create it.
        QVERIFY(!QFileInfo::exists("x.pdf"));
    }

    void printsTheReport()
    {
        QCOMPARE(admin({"settings", "set", "school", "國立示範高工"}).code, 0);
        const QString path = out.filePath("register.pdf");
        const Run run = admin({"print", "register", "-o", path});
        QCOMPARE(run.code, 0);
        // stdout reports the record count.
        QVERIFY(run.out.contains("3 records"));
        QVERIFY(!run.err.contains("Printing page")); // no terminal: no progress line
        const QString text = PdfTools::Text(path);
        for (const QString& expected :
             QStringList{"國立示範高工", "機車停車登記名冊", "群組：全部", "WEQ-1951", "XYZ-0001", "第 1 頁，共 1 頁"})
            QVERIFY2(text.contains(expected), qPrintable(expected));
        // Only the requested PDF is in out, with no leftover files beside it.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{"register.pdf"});
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0600); // names and addresses: the owner's only

        const QString group = out.filePath("group.pdf");
        // Group paths separate their levels with a slash and print with › in the heading. The
        // filter keeps only 電機工程系 within 日間部.
        QCOMPARE(admin({"print", "register", "--group", "日間部/電機工程系", "-o", group}).code, 0);
        const QString grouped = PdfTools::Text(group);
        QVERIFY(grouped.contains("群組：日間部 › 電機工程系"));
        QVERIFY(grouped.contains("WEQ-1951"));
        QVERIFY(!grouped.contains("ABC-1234"));
        const QString blank = out.filePath("blank.pdf");
        // （空白） names an empty level, here XYZ-0001's blank department.
        QCOMPARE(admin({"print", "register", "--group", "進修部/（空白）", "-o", blank}).code, 0);
        QVERIFY(PdfTools::Text(blank).contains("XYZ-0001"));
        // Removed because out is shared by the later test functions.
        QFile::remove(path);
        QFile::remove(group);
        QFile::remove(blank);
    }

    void printsPermits()
    {
        const QString path = out.filePath("permits.pdf");
        QCOMPARE(admin({"print", "permits", "--plate", "WEQ-1951", "-o", path}).code, 0);
        QCOMPARE(PdfTools::Pages(path), 1);
        // The QR code on page 1 holds the permit number and the plate joined by |.
        QCOMPARE(PdfTools::QrCodes(path, 1), QString("P2024-00001|WEQ-1951\n"));
        QVERIFY(!PdfTools::Text(path).contains("ABC-1234"));
        QCOMPARE(admin({"print", "permits", "--group", "日間部", "-o", path}).code, 0);
        // Both 日間部 records print, so the card title appears twice.
        QCOMPARE(PdfTools::Text(path).count("機車停車證"), 2);
        QFile::remove(path);
    }

    void nothingToPrintWritesNoFile_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("group") << QStringList{"print", "register", "--group", "夜間部"}
                               << "No record in the group 夜間部";
        QTest::newRow("plate") << QStringList{"print", "permits", "--plate", "NONE-0"}
                               << "No record with the plate NONE-0";
        QTest::newRow("class") << QStringList{"print", "permits", "--group", "日間部/電機工程系/電機二甲"}
                               << "No record in the group 日間部 › 電機工程系 › 電機二甲";
    }

    void nothingToPrintWritesNoFile()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const QString path = out.filePath("none.pdf");
        // Each row gets -o appended; the command must exit 1 without creating the file.
        const Run run = admin(args << "-o" << path);
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(path));
    }

    void aFileThatCannotBeWrittenLeavesNothing()
    {
        const QString path = out.filePath("missing-folder/register.pdf");
        const Run run = admin({"print", "register", "-o", path});
        QCOMPARE(run.code, 1);
        QVERIFY(run.err.contains("Cannot write"));
        // The missing folder is not created along the way.
        QVERIFY(!QFileInfo::exists(QFileInfo(path).path()));
    }
};

QTEST_MAIN(TestPrintCommand)
#include "TestPrintCommand.moc"
