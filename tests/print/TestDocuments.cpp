// The report and the permit cards written as PDF files and read back as a reader would.
#include "PdfTools.h"
#include "TestData.h"

#include "dataset/Connection.h"
#include "operations/PrintFile.h"
#include "print/PermitDocument.h"
#include "print/ReportDocument.h"
#include "schema/Permits.h"
#include "schema/PhotoFormat.h"
#include "schema/PrintSettings.h"
#include "schema/Store.h"

#include <QImage>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// One register record as the tests build it; brace lists fill plate, permit, name, department,
// klass, student and division in that order. The department text "<null>" is kept here and turned
// into SQL NULL only by departmentValue.
struct Row
{
    QString plate, permit, name, department, klass, student, division;
    // Left empty for no photo; card tests pass PhotoFormat bytes or bytes that do not decode.
    QVariant photo = {};
    // A null QVariant makes the column NULL rather than an empty string, which is how the tests
    // tell null and empty departments apart.
    QVariant departmentValue() const { return department == "<null>" ? QVariant() : QVariant(department); }
};

// Writes one record per row with the columns in the order MakeRecordDatabase takes them; every
// record gets the same telephone, which the report shows as 0900-00*-***.
void makeRegister(const std::vector<Row>& rows)
{
    std::vector<std::vector<QVariant>> values;
    for (const Row& r : rows)
        values.push_back({r.plate, r.permit, QString(), r.name, r.departmentValue(), r.klass, r.student, QString(),
                          QStringLiteral("0900-000-000"), QString(), r.photo, r.division});
    // Called for every register, before the database is made, so each test starts from its own
    // data folder.
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase(values);
}

// A solid image of the given size: photoOf(30, 40) is why the card test expects pdfimages to list
// exactly "30x40".
QByteArray photoOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return PhotoFormat::Encode(image);
}

// Where each plate of `plates` first appears in the text; -1 when it does not.
QList<int> positions(const QString& text, const QStringList& plates)
{
    QList<int> at;
    // indexOf gives the first occurrence only, so a plate printed twice still yields one position;
    // callers check for -1 before is_sorted, because a missing plate at -1 would otherwise sort
    // ahead of all others.
    for (const QString& plate : plates)
        at << text.indexOf(plate);
    return at;
}

// The SQL of each statement SQLite runs, as written.
int traced(unsigned, void* statements, void* statement, void*)
{
    // Called by sqlite3_trace_v2 for SQLITE_TRACE_STMT; the context pointer is the QStringList
    // passed when the trace was set, and sqlite3_sql gives the statement's text with its
    // parameters unbound.
    static_cast<QStringList*>(statements)
        ->append(QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(statement))));
    // SQLite ignores what a trace callback returns.
    return 0;
}

// What SQLite's planner says it does for `sql`, one line per step; the error when it cannot prepare it.
QStringList planOf(sqlite3* db, const QString& sql)
{
    sqlite3_stmt* plan = nullptr;
    // On a failed prepare the message becomes the only line, so the caller's checks for KelvoGroup
    // fail and print it with the SQL.
    if (sqlite3_prepare_v2(db, (QStringLiteral("EXPLAIN QUERY PLAN ") + sql).toUtf8().constData(), -1, &plan,
                           nullptr) != SQLITE_OK)
        return {QString::fromUtf8(sqlite3_errmsg(db))};
    QStringList lines;
    while (sqlite3_step(plan) == SQLITE_ROW)
        lines << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
    // Finalized on the success path; on failure sqlite3_prepare_v2 left plan null.
    sqlite3_finalize(plan);
    return lines;
}

} // namespace

// Each test builds a register, opens a Connection, builds a document over it, writes it as a PDF
// into out and reads that back with PdfTools; some tests read RecordReader or SQLite directly
// instead.
class TestDocuments : public QObject
{
    Q_OBJECT

    QTemporaryDir out;
    // A member so cleanup can close it after every test; open() replaces it.
    std::unique_ptr<Connection> connection;

    // Each call destroys the previous Connection and makes a new one, so a reference returned by
    // an earlier call must not be used after the next; tests that keep one
    // (readsFollowTheGroupIndex) call open() once.
    Connection& open()
    {
        connection = std::make_unique<Connection>(QStringLiteral("TestDocuments"));
        Store::UseRegister(*connection); // the files, or the server with KELVO_TEST_PG
        connection->Open();
        return *connection;
    }
    // out lives as long as the test object, so a file written by an earlier test is still there
    // under the same name.
    QString write(PagedDocument& document, const QString& name)
    {
        const QString path = out.filePath(name);
        PrintFile::WritePdf(document, path);
        return path;
    }

private Q_SLOTS:
    // Qt Test runs this after every test function and every data row, so the next test's
    // makeRegister does not work under an open connection.
    void cleanup() { connection.reset(); }

    void reportOrdersRowsByGroupThenStudentThenPlate()
    {
        makeRegister({{"B-2", "P2", "乙", "電機系", "電一甲", "S2", "日間部"},
                      {"E-5", "P5", "戊", "", "", "S4", "進修部"},
                      {"A-1", "P1", "甲", "電機系", "電一甲", "S1", "日間部"},
                      {"C-3", "P3", "丙", "化工系", "化一甲", "S9", "日間部"},
                      {"D-4", "P4", "丁", "", "", "S4", "進修部"},
                      // A null department is as blank as an empty one: the same place in the order.
                      {"D-5", "P6", "己", "<null>", "", "S4", "進修部"}});
        // The fixed date makes the printed date line predictable; the empty selection is the whole
        // register, shown as "群組：全部".
        ReportDocument report(open(), {}, QDate(2026, 3, 4));
        const QString text = PdfTools::Text(write(report, "order.pdf"));
        // Traced: 日間部 comes before 進修部; inside 日間部, 化工系 (C-3) before 電機系; A-1 before B-2 by
        // student S1 < S2. D-4, D-5 and E-5 share 進修部, a blank department and class, and S4, so
        // the plate decides, and D-5 with its null department sits between the two empty ones.
        const QList<int> at = positions(text, {"C-3", "A-1", "B-2", "D-4", "D-5", "E-5"});
        // The text goes into the failure message so a failing order can be read off the page.
        QVERIFY2(!at.contains(-1), qPrintable(text));
        QVERIFY2(std::is_sorted(at.begin(), at.end()), qPrintable(text));
        // Header, column titles and footer, in that order.
        const QList<int> parts = positions(text, {"機車停車登記名冊", "群組：全部", "列印日期：2026-03-04", "車牌號碼",
                                                  "聯絡電話 (手機)", "C-3", "第 1 頁，共 1 頁"});
        // One list proves both presence and order: header, group, date, column titles, first row,
        // then the page footer.
        QVERIFY2(!parts.contains(-1) && std::is_sorted(parts.begin(), parts.end()), qPrintable(text));
    }

    // Each line ends with its permit's date and state; a record without a permit number has neither.
    void reportShowsValidityAndState()
    {
        makeRegister({{"A-1", "P1", "甲", "系", "班", "S1", "日間部"},
                      {"B-2", "P2", "乙", "系", "班", "S2", "日間部"},
                      {"C-3", "", "丙", "系", "班", "S3", "日間部"}});
        // KelvoPermits values are positional. P1 has a date and 有效; P2 has no date and 註銷. C-3 has
        // no permit number and so no row here.
        TestData::ExecOnRecords({"INSERT INTO KelvoPermits VALUES ('P1', 1, '2027-07-31', '有效', NULL, NULL)",
                                 "INSERT INTO KelvoPermits VALUES ('P2', 2, NULL, '註銷', '2026-01-02', '退學')"});
        ReportDocument report(open(), {}, QDate(2026, 3, 4));
        const QString text = PdfTools::Text(write(report, "states.pdf"));
        // Column titles come before the first row, and the rows keep plate order.
        const QList<int> at = positions(text, {"聯絡電話 (手機)", "有效期限", "狀態", "A-1", "B-2", "C-3"});
        QVERIFY2(!at.contains(-1) && std::is_sorted(at.begin(), at.end()), qPrintable(text));
        QStringList lines;
        // Rows are picked by how their line starts, and simplified collapses the layout's column
        // spacing to single spaces, so the comparison does not depend on column widths.
        for (const QString& line : text.split('\n')) {
            if (line.startsWith("A-1") || line.startsWith("B-2") || line.startsWith("C-3"))
                lines << line.simplified();
        }
        // The telephone with its last four digits hidden.
        QCOMPARE(lines,
                 (QStringList{"A-1 P1 甲 S1 日間部 系 班 0900-00*-*** 2027-07-31 有效",
                              "B-2 P2 乙 S2 日間部 系 班 0900-00*-*** 註銷", "C-3 丙 S3 日間部 系 班 0900-00*-***"}));
    }

    // One run with a school name set and one with none.
    void reportRepeatsHeaderAndCountsPages_data()
    {
        QTest::addColumn<QString>("school");
        QTest::newRow("school set") << "國立示範高級工業職業學校";
        QTest::newRow("school unset") << "";
    }

    void reportRepeatsHeaderAndCountsPages()
    {
        QFETCH(QString, school);
        std::vector<Row> rows;
        // One row more than a page holds, so exactly one spills onto page 2; the fixed plates
        // R-039 and R-040 below hold only while RowsPerPage is 40.
        for (int i = 0; i < ReportDocument::RowsPerPage + 1; ++i)
            rows.push_back({QStringLiteral("R-%1").arg(i, 3, 10, QLatin1Char('0')), "P", "名", "系", "班",
                            QStringLiteral("S%1").arg(i, 3, 10, QLatin1Char('0')), "日間部"});
        makeRegister(rows);
        // Only the set case writes a setting; this open() is then replaced by the report's own.
        if (!school.isEmpty())
            PrintSettings::Set(open(), PrintSettings::School, school);
        ReportDocument report(open(), {});
        // PageCount is counted before any writing, and pdfinfo must agree once it is written.
        QCOMPARE(report.PageCount(), 2);
        const QString path = write(report, "pages.pdf");
        QCOMPARE(PdfTools::Pages(path), 2);
        for (int page : {1, 2}) {
            const QString text = PdfTools::Text(path, page);
            QVERIFY(text.contains("機車停車登記名冊"));
            QVERIFY(text.contains(QStringLiteral("第 %1 頁，共 2 頁").arg(page)));
            // The school name used ends in 學校, so this proves the line is printed only when set
            // and that the page's fixed text holds no 學校 of its own.
            QCOMPARE(text.contains("學校"), !school.isEmpty());
            if (!school.isEmpty())
                QVERIFY(text.indexOf(school) < text.indexOf("機車停車登記名冊"));
        }
        QVERIFY(PdfTools::Text(path, 1).contains("R-039"));
        QVERIFY(!PdfTools::Text(path, 1).contains("R-040"));
        QVERIFY(PdfTools::Text(path, 2).contains("R-040"));
    }

    // A preview stays open while the register grows: what it then prints counts the records again.
    void reportCountsAgainWhenWritten()
    {
        std::vector<Row> rows;
        // Exactly one page of rows, so a single added record must make a second page.
        for (int i = 0; i < ReportDocument::RowsPerPage; ++i)
            rows.push_back({QStringLiteral("R-%1").arg(i, 3, 10, QLatin1Char('0')), "P", "名", "系", "班",
                            QStringLiteral("S%1").arg(i, 3, 10, QLatin1Char('0')), "日間部"});
        makeRegister(rows);
        ReportDocument report(open(), {});
        QCOMPARE(report.PageCount(), 1);
        // Added through the same connection after the document was built; only these columns are
        // given, the rest keep their defaults.
        connection->Exec(QStringLiteral("INSERT INTO Kelvo (\"車牌號碼\", \"部別\", \"科系\", \"班級\", \"學號\") "
                                        "VALUES (?, ?, ?, ?, ?)"),
                         {QStringLiteral("R-999"), QStringLiteral("日間部"), QStringLiteral("系"), QStringLiteral("班"),
                          QStringLiteral("S999")});
        // Written after the insert: page 2 and "共 2 頁" prove the count is taken again rather than
        // kept from PageCount.
        const QString path = write(report, "grown.pdf");
        QCOMPARE(PdfTools::Pages(path), 2);
        QVERIFY(PdfTools::Text(path, 2).contains("R-999"));
        QVERIFY(PdfTools::Text(path, 2).contains("第 2 頁，共 2 頁"));
    }

    void reportElidesLongValuesOnTheirOwnLine()
    {
        const QString longName = QString(20, QChar(0x5F35)); // 張 twenty times: the field's whole size
        makeRegister(
            {{"A-1", "P1", longName, "系", "班", "S1", "日間部"}, {"B-2", "P2", "乙", "系", "班", "S2", "日間部"}});
        ReportDocument report(open(), {});
        // Only the last line containing A-1 is kept; with one row per line there is only one.
        const QStringList lines = PdfTools::Text(write(report, "elide.pdf")).split('\n');
        QString first;
        for (const QString& line : lines) {
            if (line.contains("A-1"))
                first = line;
        }
        // The long name appears as three 張 and an ellipsis, not whole.
        QVERIFY2(first.contains(QString(3, QChar(0x5F35)) + QStringLiteral("…")), qPrintable(first));
        QVERIFY(!first.contains(longName));
        // The student number stays on A-1's line and B-2 stays off it: the long value neither
        // wraps nor pushes the row together with the next one.
        QVERIFY(first.contains("S1"));
        QVERIFY(!first.contains("B-2"));
        // Exactly one line holds 張, so no part of the name went onto a line of its own.
        QCOMPARE(lines.filter("張").size(), 1);
    }

    // levels selects a group from the top down; path is its header text, levels joined with " › "
    // and a blank level shown as （空白）; plates are those that must appear.
    void reportOfAGroup_data()
    {
        QTest::addColumn<QStringList>("levels");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("plates");
        // 日間部 holds A-1, B-2 and N-1; E-0 (blank division) and Z-9 (進修部) are left out.
        QTest::newRow("division") << QStringList{"日間部"} << "日間部" << QStringList{"A-1", "B-2", "N-1"};
        QTest::newRow("department") << QStringList{"日間部", "電機系"} << "日間部 › 電機系"
                                    << QStringList{"A-1", "B-2"};
        QTest::newRow("class") << QStringList{"日間部", "電機系", "電一乙"} << "日間部 › 電機系 › 電一乙"
                               << QStringList{"B-2"};
        // The empty second level matches N-1, whose department is NULL: null and empty select
        // alike.
        QTest::newRow("blank department, null or empty")
            << QStringList{"日間部", ""} << "日間部 › （空白）" << QStringList{"N-1"};
        QTest::newRow("blank division") << QStringList{""} << "（空白）" << QStringList{"E-0"};
    }

    void reportOfAGroup()
    {
        QFETCH(QStringList, levels);
        QFETCH(QString, path);
        QFETCH(QStringList, plates);
        makeRegister({{"A-1", "P1", "甲", "電機系", "電一甲", "S1", "日間部"},
                      {"B-2", "P2", "乙", "電機系", "電一乙", "S2", "日間部"},
                      {"N-1", "P3", "丙", "<null>", "", "S3", "日間部"},
                      {"E-0", "P4", "丁", "", "", "S4", ""},
                      {"Z-9", "P5", "戊", "電機系", "電一甲", "S5", "進修部"}});
        Selection selection;
        selection.group.levels = levels;
        ReportDocument report(open(), selection);
        const QString text = PdfTools::Text(write(report, "group.pdf"));
        // The header names the selected group.
        QVERIFY2(text.contains(QStringLiteral("群組：") + path), qPrintable(text));
        // Every plate is printed exactly when the row says it should be, so both missing and extra
        // records fail.
        for (const QString& plate : QStringList{"A-1", "B-2", "N-1", "E-0", "Z-9"})
            QCOMPARE(text.contains(plate), plates.contains(plate));
    }

    void groupCountsMergeNullAndEmpty()
    {
        makeRegister({{"A-1", "P1", "甲", "電機系", "電一甲", "S1", "日間部"},
                      {"A-2", "P2", "乙", "電機系", "電一甲", "S2", "日間部"},
                      {"N-1", "P3", "丙", "<null>", "", "S3", "日間部"},
                      {"N-2", "P4", "丁", "", "", "S4", "日間部"}});
        // N-1 now has a null department and a null class while N-2 has empty ones; the counts must
        // still merge them.
        TestData::ExecOnRecords({"UPDATE Kelvo SET \"班級\" = NULL WHERE \"車牌號碼\" = 'N-1'"});
        QStringList seen;
        for (const auto& g : RecordReader::GroupCounts(open()))
            seen << QStringLiteral("%1/%2/%3=%4").arg(g.division, g.department, g.klass).arg(g.count);
        // Each group as division/department/class=count; the blank department's group comes before
        // 電機系.
        QCOMPARE(seen, QStringList({"日間部//=2" /* null and empty alike */, "日間部/電機系/電一甲=2"}));
    }

    // Each row is a pair where first must sort before second in the school's order.
    void schoolOrder_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("numerals") << "二"
                                  << "三";
        QTest::newRow("ten after nine") << "九"
                                        << "十";
        QTest::newRow("teens") << "十"
                               << "十一";
        // Numerals compare by value: 十二 is 12 and 二十 is 20; likewise 九十九 (99) before 一百零一 (101).
        QTest::newRow("twenty after twelve") << "十二"
                                             << "二十";
        QTest::newRow("hundred") << "九十九"
                                 << "一百零一";
        QTest::newRow("stems") << "甲"
                               << "乙";
        QTest::newRow("last stems") << "壬"
                                    << "癸";
        QTest::newRow("digits") << "9班"
                                << "10班";
        // A class sorts by its year first: 二乙 (year 2) before 三甲 (year 3) although 甲 comes before
        // 乙.
        QTest::newRow("class by year, then stem") << "電機二乙"
                                                  << "電機三甲";
        QTest::newRow("class stems") << "電機一甲"
                                     << "電機一乙";
        QTest::newRow("blank first") << ""
                                     << "一";
        // Names with no numeral or stem to read fall back to character code order.
        QTest::newRow("the rest by code") << "化工"
                                          << "電機";
        QTest::newRow("a name before its longer one") << "電機"
                                                      << "電機一甲";
    }
    void schoolOrder()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        // Before must be a strict order: true one way, false the other way and false against
        // itself, or sorting by it would be ill-defined.
        QVERIFY(Group::Before(first, second));
        QVERIFY(!Group::Before(second, first));
        QVERIFY(!Group::Before(first, first));
    }

    // Six classes stored out of order, seven records each: the report's 42 rows run over two pages and through
    // every class, each read once.
    void reportAndGroupsInTheSchoolsOrder()
    {
        // Stored out of school order; each record's plate is C<index in this list>-<i>.
        const QStringList classes{"電機十甲", "電機二乙", "電機三甲", "電機一甲", "電機二甲", "電機十一甲"};
        std::vector<Row> rows;
        for (int c = 0; c < classes.size(); ++c) {
            for (int i = 0; i < 7; ++i)
                rows.push_back({QStringLiteral("C%1-%2").arg(c).arg(i), QStringLiteral("P%1%2").arg(c).arg(i), "甲",
                                "電機系", classes[c], QStringLiteral("S%1").arg(i), "日間部"});
        }
        makeRegister(rows);
        // The same six classes in the school's order, by year and then stem.
        const QStringList expected{"電機一甲", "電機二甲", "電機二乙", "電機三甲", "電機十甲", "電機十一甲"};
        QStringList grouped;
        for (const auto& g : RecordReader::GroupCounts(open()))
            grouped << g.klass;
        QCOMPARE(grouped, expected);

        // A new Connection for the report; the grouped counts above used the one open() just
        // replaced.
        ReportDocument report(open(), {}, QDate(2026, 3, 4));
        const QString path = write(report, "school-order.pdf");
        // 42 rows are more than one page holds, so the read continues across the page break.
        QCOMPARE(PdfTools::Pages(path), 2);
        const QString text = PdfTools::Text(path);
        QStringList plates;
        // Plates expected in print order: each class in school order, found by its storage index,
        // and within it by student S0 to S6.
        for (const QString& klass : expected) {
            for (int i = 0; i < 7; ++i)
                plates << QStringLiteral("C%1-%2").arg(classes.indexOf(klass)).arg(i);
        }
        const QList<int> at = positions(text, plates);
        for (int i = 0; i < at.size(); ++i) {
            // Counting each plate once shows no record is printed twice across the page break or
            // missed; single-digit indices keep one plate from being part of another.
            QVERIFY2(at[i] >= 0 && text.count(plates[i]) == 1, qPrintable(plates[i]));
            if (i > 0)
                QVERIFY2(at[i - 1] < at[i], qPrintable(plates[i]));
        }
    }

    // A page read on its own (as a preview paints it) holds the same records as the document read in one pass,
    // wherever it starts and however many groups it spans.
    void pageAcrossGroupsReadsInOrder_data()
    {
        // first is the index of the first record the page asks for and count how many it asks.
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::newRow("everything") << 0 << 42;
        QTest::newRow("inside one group") << 1 << 5;
        QTest::newRow("from mid-group over three more") << 5 << 20;
        QTest::newRow("whole groups") << 7 << 14;
        // Asks for 10 from record 38 where only 4 remain: the read must stop at the end.
        QTest::newRow("past the end") << 38 << 10;
    }
    void pageAcrossGroupsReadsInOrder()
    {
        QFETCH(int, first);
        QFETCH(int, count);
        const QStringList classes{"電機十甲", "電機二乙", "電機三甲", "電機一甲", "電機二甲", "電機十一甲"};
        std::vector<Row> rows;
        for (int c = 0; c < classes.size(); ++c) {
            for (int i = 0; i < 7; ++i)
                rows.push_back({QStringLiteral("C%1-%2").arg(c).arg(i), "P", "甲", "電機系", classes[c],
                                QStringLiteral("S%1").arg(6 - i), "日間部"});
        }
        makeRegister(rows);
        // The reference: one sequential read of everything, asking for more than 42 records and
        // getting all of them.
        RecordReader whole(open(), {}, false);
        whole.SetSequential(true);
        const std::vector<PrintRecord> all = whole.Read(0, 100);
        whole.Finish();
        QCOMPARE(int(all.size()), 42);
        // A second reader on the same connection, without open(), which would destroy the
        // connection whole used.
        RecordReader page(*connection, {}, false);
        QStringList expected, read;
        // min clamps the expected slice to the 42 records, matching the past-the-end row.
        for (int i = first; i < std::min(first + count, 42); ++i)
            expected << all[size_t(i)].plate;
        for (const PrintRecord& record : page.Read(first, count))
            read << record.plate;
        QCOMPARE(read, expected);
    }

    // Groups of more than 32 records each, so that the groups are named by seeking from one to the next rather
    // than counted: a page read from the first record, within its group or beyond it, one read through to the end
    // and a page further on all hold the records in the school's order, and the count is the selection's.
    void readsOfFewLargeGroups_data()
    {
        QTest::addColumn<QStringList>("levels");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("sequential");
        QTest::newRow("first page inside the first group") << QStringList{} << 0 << 20 << false;
        QTest::newRow("first page over every group") << QStringList{} << 0 << 500 << false;
        QTest::newRow("read through") << QStringList{} << 0 << 500 << true;
        QTest::newRow("a page further on") << QStringList{} << 70 << 50 << false;
        QTest::newRow("a division") << QStringList{"日間部"} << 0 << 500 << false;
        QTest::newRow("a division read through") << QStringList{"日間部"} << 0 << 500 << true;
        QTest::newRow("a blank department, null or empty") << QStringList{"日間部", ""} << 0 << 500 << false;
        QTest::newRow("a class") << QStringList{"日間部", "電機系", "電二甲"} << 0 << 500 << false;
        QTest::newRow("a class with none") << QStringList{"日間部", "電機系", "電三甲"} << 0 << 10 << false;
    }
    void readsOfFewLargeGroups()
    {
        QFETCH(QStringList, levels);
        QFETCH(int, first);
        QFETCH(int, count);
        QFETCH(bool, sequential);
        // In the school's order: the blank 部別, then 日間部's blank 科系 (null and empty alike), 電一甲, 電二甲,
        // then 進修部.
        struct Block
        {
            // One stored group: its three levels and how many records it holds.
            QString division, department, klass;
            int size;
        };
        // 187 records in all; every block but the last (33) and the fifth (34) is 40 or smaller,
        // and the null and empty departments of 日間部 make one 40-record group when merged.
        const Block blocks[] = {{"", "", "", 40},
                                {"日間部", "<null>", "", 35},
                                {"日間部", "", "", 5},
                                {"日間部", "電機系", "電一甲", 40},
                                {"日間部", "電機系", "電二甲", 34},
                                {"進修部", "電機系", "電一甲", 33}};
        std::vector<Row> rows;
        QStringList expected;
        int student = 0;
        for (const Block& g : blocks) {
            // For matching, a null department counts as empty, so both 日間部 blocks match the levels
            // {日間部, ""}.
            const QString department = g.department == "<null>" ? QString() : g.department;
            const QStringList path{g.division, department, g.klass};
            // student runs across all blocks, so plates R000 to R186 and students S1000 up rise
            // together in the order they must be read.
            for (int i = 0; i < g.size; ++i, ++student) {
                const QString plate = QStringLiteral("R%1").arg(student, 3, 10, QLatin1Char('0'));
                rows.push_back(
                    {plate, "P", "甲", g.department, g.klass, QStringLiteral("S%1").arg(1000 + student), g.division});
                // A record is expected when the selection's levels are a prefix of its path: no
                // levels take every record, and 電三甲, held by none, takes nothing.
                if (path.mid(0, levels.size()) == levels)
                    expected << plate;
            }
        }
        // Reversed, so any read that returned rows in storage order would fail.
        std::reverse(rows.begin(), rows.end()); // stored against the order they are read in
        makeRegister(rows);
        Selection selection;
        selection.group.levels = levels;
        RecordReader reader(open(), selection, false);
        // Count comes before any read and must equal the selection, including 0 for a class with
        // none.
        QCOMPARE(reader.Count(), int(expected.size()));
        reader.SetSequential(sequential);
        QStringList read;
        for (const PrintRecord& record : reader.Read(first, count))
            read << record.plate;
        reader.Finish();
        // mid clamps as the reader must: the page further on expects records 70 to 119, and the
        // empty class expects an empty list.
        QCOMPARE(read, expected.mid(first, count));
    }

    // The documents' statements compare and order by the expressions KelvoGroup is made of: SQLite then reads in
    // the index's order and sorts nothing, and the next group is one seek away. With few large groups the groups
    // are found by seeking from one to the next; with many small ones they are counted.
    void readsFollowTheGroupIndex_data()
    {
        // classes is how many classes are made, each with perClass records.
        QTest::addColumn<int>("classes");
        QTest::addColumn<int>("perClass");
        QTest::newRow("few large groups") << 3 << 40;
        QTest::newRow("many small groups") << 30 << 2;
    }
    void readsFollowTheGroupIndex()
    {
        // Plans are read from SQLite's own handle, which the server has none of.
        SKIP_ON_SERVER();
        QFETCH(int, classes);
        QFETCH(int, perClass);
        std::vector<Row> rows;
        for (int c = 0; c < classes; ++c) {
            for (int i = 0; i < perClass; ++i)
                rows.push_back({QStringLiteral("C%1-%2").arg(c).arg(i), "P", "甲", c % 2 ? "電機系" : "<null>",
                                QStringLiteral("電%1甲").arg(c), QStringLiteral("S%1").arg(i), "日間部"});
        }
        makeRegister(rows);
        Connection& c = open();
        const QVariant handle = c.Database().driver()->handle();
        // The type name is checked before the cast, since the handle is a sqlite3* only under the
        // SQLite driver.
        QVERIFY(handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0);
        sqlite3* db = *static_cast<sqlite3* const*>(handle.constData());
        QStringList statements;
        // Every statement the readers step from here on is collected, with its parameters unbound,
        // so each can be explained afterwards.
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traced, &statements);
        const int total = classes * perClass;
        // The whole register, one division, and a blank department, each read as a first page, a
        // page a quarter in, and sequentially to the end.
        for (const QStringList& levels : {QStringList{}, QStringList{"日間部"}, QStringList{"日間部", ""}}) {
            Selection selection;
            selection.group.levels = levels;
            RecordReader reader(c, selection, false);
            QVERIFY(reader.Count() > 0);
            QVERIFY(!reader.Read(0, 10).empty());
            QVERIFY(!reader.Read(total / 4, 10).empty());
            reader.SetSequential(true);
            QVERIFY(!reader.Read(0, total).empty());
            reader.Finish();
        }
        // The trace is removed before the loop, because planOf's own EXPLAIN statements would
        // otherwise be appended to statements while it is being iterated.
        sqlite3_trace_v2(db, 0, nullptr, nullptr);
        statements.removeDuplicates();
        int checked = 0;
        for (const QString& sql : statements) {
            // Only the statements that order by the group's expressions or count groups are
            // checked; the rest fetch by other means.
            if (!sql.contains(QLatin1String("ORDER BY coalesce(")) && !sql.contains(QLatin1String(" GROUP BY ")))
                continue;
            ++checked;
            const QStringList plan = planOf(db, sql);
            const QString shown = sql + QLatin1Char('\n') + plan.join(QLatin1Char('\n'));
            // The plan must use KelvoGroup and build no TEMP B-TREE, the step SQLite adds when it
            // has to sort.
            QVERIFY2(plan.filter(QStringLiteral("KelvoGroup")).size() > 0, qPrintable(shown));
            QVERIFY2(plan.filter(QStringLiteral("TEMP B-TREE")).isEmpty(), qPrintable(shown));
            // The seek for the first group may scan the index from its start; the seeks for the next ones search it.
            if (sql.startsWith(QLatin1String("WITH RECURSIVE")))
                QVERIFY2(plan.filter(QStringLiteral("SCAN k USING INDEX KelvoGroup")).size() <= 1, qPrintable(shown));
        }
        // At least three statements checked, so the loop cannot pass by checking none.
        QVERIFY(checked >= 3);
    }

    // Each card carries its own validity date and a QR code of its number and plate on one line; the register's
    // validity line heads them all. A revoked permit's card is marked across.
    void cardsCarryTheRecordPhotoAndQrCode()
    {
        // One record with a 30x40 photo, one without a photo, and one whose photo bytes do not
        // decode.
        makeRegister(
            {{"WEQ-1951", "P2024-00001", "張家銘", "電機系", "電一甲", "S1", "日間部", photoOf(30, 40)},
             {"B-2", "P2", "乙", "電機系", "電一甲", "S2", "日間部"},
             {"C-3", "P3", "丙", "電機系", "電一甲", "S3", "日間部", QByteArray("BM not a bitmap, only text")}});
        // P2024-00001 is valid with a date; P3 is revoked (註銷) with a date; P2 has no permits row
        // at all.
        TestData::ExecOnRecords(
            {"INSERT INTO KelvoPermits VALUES ('P2024-00001', 1, '2027-07-31', '有效', NULL, NULL)",
             "INSERT INTO KelvoPermits VALUES ('P3', 3, '2026-07-31', '註銷', '2026-01-02', '違規')"});
        PrintSettings::Set(open(), PrintSettings::Validity, QStringLiteral("有效期限：115 學年度"));
        PermitDocument cards(open(), {});
        // Three cards fit on one page.
        QCOMPARE(cards.CardCount(), 3);
        QCOMPARE(cards.PageCount(), 1);
        const QString path = write(cards, "cards.pdf");
        const QString text = PdfTools::Text(path);
        for (const QString& expected :
             QStringList{"機車停車證", "WEQ-1951", "停車證號：P2024-00001", "姓名：張家銘", "日間部 電機系 電一甲",
                         "學號：S1", "B-2", "C-3", "有效期限：2027-07-31", "有效期限：2026-07-31"})
            QVERIFY2(text.contains(expected), qPrintable(expected));
        // The register's validity line heads each of the three cards.
        QCOMPARE(text.count("有效期限：115 學年度"), 3);
        // Five lines: three from the register setting and two card dates; B-2 has no permits row
        // and so no date.
        QCOMPARE(text.count("有效期限："), 5); // the card without a date has no date line
        // Spaces are taken out first so the laid-out text's spacing cannot split the mark, which
        // only C-3's revoked permit carries.
        QCOMPARE(QString(text).remove(' ').count(PermitDocument::RevokedMark), 1);
        // The photo that does not decode is marked in its frame, and the cards after it are there all the same;
        // the card without a photo has an empty frame.
        QCOMPARE(text.count("相片無法讀取"), 1);
        // Only the photo that decodes is embedded.
        QCOMPARE(PdfTools::Images(path), QStringList{"30x40"});
        // Sorted, since zbarimg's order has nothing to do with the cards' order; each code is
        // number|plate.
        QStringList codes = PdfTools::QrCodes(path, 1).split('\n', Qt::SkipEmptyParts);
        codes.sort();
        QCOMPARE(codes, (QStringList{"P2024-00001|WEQ-1951", "P2|B-2", "P3|C-3"}));
        // The card reader accepts every code the cards carry.
        for (const QString& code : std::as_const(codes))
            QVERIFY(Permits::ReadCard(code));
    }

    // A register made before the permits' table, read where it cannot be made: every card without a date.
    void cardsOfARegisterWithoutPermits()
    {
        makeRegister({{"A-1", "P1", "甲", "電機系", "電一甲", "S1", "日間部"}});
        // The permits' table is gone, so no card can have a date, and no validity setting was
        // made.
        TestData::ExecOnRecords({"DROP TABLE KelvoPermits"});
        PermitDocument cards(open(), {});
        const QString text = PdfTools::Text(write(cards, "old.pdf"));
        QVERIFY2(text.contains("停車證號：P1") && !text.contains("有效期限"), qPrintable(text));
        // The card still carries its QR code of number and plate.
        QCOMPARE(PdfTools::QrCodes(out.filePath("old.pdf"), 1).trimmed(), QString("P1|A-1"));
    }

    void cardsFillPagesOfTen()
    {
        std::vector<Row> rows;
        // One card more than a page holds, so page 2 gets exactly the last one, K-10.
        for (int i = 0; i < PermitDocument::CardsPerPage + 1; ++i)
            rows.push_back({QStringLiteral("K-%1").arg(i, 2, 10, QLatin1Char('0')), "P", "名", "系", "班",
                            QStringLiteral("S%1").arg(i, 2, 10, QLatin1Char('0')), "日間部"});
        makeRegister(rows);
        PermitDocument cards(open(), {});
        const QString path = write(cards, "ten.pdf");
        QCOMPARE(PdfTools::Pages(path), 2);
        // Each card carries its title once, so the counts are cards per page: 10, then 1.
        QCOMPARE(PdfTools::Text(path, 1).count("機車停車證"), 10);
        QCOMPARE(PdfTools::Text(path, 2).count("機車停車證"), 1);
        QVERIFY(PdfTools::Text(path, 2).contains("K-10"));
        // No school set: the line is left out and the register is not changed by printing.
        QVERIFY(!QSqlDatabase::database(connection->Database().connectionName()).tables().contains("Settings"));
    }

    // They hold names, identity numbers and addresses: owner-only whatever the umask, and over a file others
    // could read.
    void pdfIsOwnerOnly_data()
    {
        QTest::addColumn<bool>("replacing");
        QTest::newRow("new file") << false;
        QTest::newRow("over a file others can read") << true;
    }
    void pdfIsOwnerOnly()
    {
        QFETCH(bool, replacing);
        makeRegister({{"A-1", "P1", "甲", "電機系", "電一甲", "S1", "日間部"}});
        const QString path = out.filePath("private.pdf");
        // Removed first because out is shared across tests and this name is used by both rows.
        QFile::remove(path);
        if (replacing) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // The old file is 0644, readable by group and others.
            QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                       QFileDevice::ReadOther));
        }
        // Under umask 022 a new file would normally come out 0644; the old mask is put back right
        // after writing.
        const mode_t umask = ::umask(022);
        ReportDocument report(open(), {}, QDate(2026, 3, 4));
        write(report, "private.pdf");
        ::umask(umask);
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // Only the owner's read and write bits remain, whether the file was new or replaced.
        QCOMPARE(int(info.st_mode & 0777), 0600);
        // The PDF is still complete and readable after the permission change.
        QVERIFY(PdfTools::Text(path).contains("A-1"));
    }

    void settingsRoundTrip()
    {
        // An empty register: nothing in it has made a settings table yet.
        makeRegister({});
        Connection& c = open();
        QCOMPARE(PrintSettings::Value(c, PrintSettings::School), QString());
        // Unset reports false when there was nothing to remove.
        QVERIFY(!PrintSettings::Unset(c, PrintSettings::School));
        // Reading and unsetting a missing value does not create the Settings table.
        QVERIFY(!c.Database().tables().contains("Settings"));
        PrintSettings::Set(c, PrintSettings::School, "甲校");
        // The second Set replaces the first rather than adding a row.
        PrintSettings::Set(c, PrintSettings::School, "乙校");
        PrintSettings::Set(c, PrintSettings::Validity, "有效期限：115 學年度");
        QCOMPARE(PrintSettings::Value(c, PrintSettings::School), QString("乙校"));
        // Two entries: School and Validity.
        QCOMPARE(PrintSettings::List(c).size(), size_t(2));
        QVERIFY(PrintSettings::Unset(c, PrintSettings::School));
        QCOMPARE(PrintSettings::Value(c, PrintSettings::School), QString());
        QCOMPARE(PrintSettings::Value(c, PrintSettings::Validity), QString("有效期限：115 學年度"));
    }
};

// Builds a main that runs every private slot of TestDocuments as a test, each with its data rows.
QTEST_MAIN(TestDocuments)
#include "TestDocuments.moc"
