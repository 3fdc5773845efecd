// 工具 → 稽核紀錄 and a record's history, driven from the record window on the store in use (files, or the server
// with KELVO_TEST_PG): the entries a save writes, the filters, 匯出 and 驗證, and the model's pages.
#include "ScriptedDialogs.h"
#include "ScriptedFileChooser.h"
#include "TestData.h"

#include "dataset/Connection.h"
#include "records/AuditWindow.h"
#include "records/Unit2.h"
#include "records/Wording.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"
#include "schema/Store.h"
#include "ui_Form2.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>
#include <memory>
#include <unzip.h>

namespace {

// The box ScriptedDialogs records when the trail or a history is asked for while the record window
// holds an unsaved change; the text carries its kind, "message: ", in front, as every entry of
// dialogs.Take() does.
const QString Refused = QStringLiteral("message: 請先儲存或取消目前的資料");

// Finds the first label whose text matches exactly and returns its buddy cast to T; if that buddy
// is not a T the result is null, and later labels with the same text are not tried.
template <class T = QLineEdit> T* labelled(QWidget* window, const QString& text)
{
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text() == text)
            return qobject_cast<T*>(label->buddy());
    }
    return nullptr;
}

// Returns the first child of type T with exactly this text. Besides buttons it is used with
// QCheckBox for 自 and 至 and with QLabel for the count, so "共 2 筆" must match the whole label.
template <class T = QPushButton> T* named(QWidget* window, const QString& text)
{
    for (T* button : window->findChildren<T*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// An unreadable or missing file gives an empty array, the same as an empty file.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opens the .xlsx as a zip archive and returns the bytes of xl/worksheets/sheet1.xml. It returns
// nothing when the path is no zip or the entry is missing. A negative read result ends the loop as
// the end of the entry does, so a read error leaves partial bytes.
QByteArray sheetOf(const QString& path)
{
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return {};
    QByteArray bytes;
    if (unzLocateFile(zip, "xl/worksheets/sheet1.xml", 0) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
        char chunk[65536];
        for (int read; (read = unzReadCurrentFile(zip, chunk, sizeof chunk)) > 0;)
            bytes.append(chunk, read);
        unzCloseCurrentFile(zip);
    }
    unzClose(zip);
    return bytes;
}

} // namespace

// Each test builds its own record window through open(); the scripted dialogs and file chooser
// live as long as the test object, so cleanup() checks that every scripted answer was used.
class TestAuditWindow : public QObject
{
    Q_OBJECT

    ScriptedDialogs dialogs;
    // Answers the export's file dialog with the path given to Choose(), so no real dialog opens.
    ScriptedFileChooser files;
    std::unique_ptr<TForm2> form;
    // Holds the export targets; replacing it in open() deletes the previous test's folder.
    std::unique_ptr<QTemporaryDir> scratch;

    // Valid only after open(); before it form is null.
    Ui::Form2& ui() { return *form->ui; }
    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Clicks into the box and selects all, so the first character replaces what was there. Each
    // character is then sent as a key click carrying its own text; Key_A only fills the key code,
    // and so characters such as 高 arrive as typed text.
    void type(QLineEdit* box, const QString& text)
    {
        QTest::mouseClick(box, Qt::LeftButton);
        box->selectAll();
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_A, QString(c), Qt::NoModifier);
    }

    // Builds the data folder from scratch for each test: one account, three records A-1, B-2 and
    // C-3, and then the window over them.
    void open()
    {
        TestData::FreshDataFolder();
        TestData::MakeAccountDatabase({{"管理者", "boss", "pw1"}});
        TestData::MakeRecordDatabase({{"A-1", "P1", "X1", "甲"}, {"B-2", "P2", "X2", "乙"}, {"C-3", "P3", "X3", "丙"}});
        // Every record's address becomes 台中市, the "before" side of each address change the tests
        // make, e.g. "住址：台中市 → 高雄市".
        TestData::ExecOnRecords({QStringLiteral("UPDATE Kelvo SET \"住址\" = '台中市'")});
        // What made the register is no part of what these tests look at (a server's test register has no trail).
        if (!TestData::OnServer())
            TestData::ExecOnRecords({QStringLiteral("DELETE FROM KelvoAudit")});
        scratch = std::make_unique<QTemporaryDir>();
        // Cleared before the window is built, so any box shown while it is built stays in the list
        // and fails a later comparison with an empty one.
        dialogs.Clear();
        form = std::make_unique<TForm2>(dialogs);
        // Set before any export, so the window's save dialog goes to the scripted chooser.
        form->SetFileChooser(&files);
        form->show();
        // Mouse clicks need a mapped window; without this wait the first click could go nowhere.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // As the window does when shown modally.
        Audit::CreateMissing(form->ADOConnection1);
    }
    // 修改, the address typed, 儲存: on the current record.
    void changeAddress(const QString& address)
    {
        click(ui().BitBtn8);
        type(ui().DBEdit7, address);
        click(ui().BitBtn7);
        // The save must show exactly this one box; an error box or a second box fails the test
        // here.
        QCOMPARE(dialogs.Take(), QStringList{"message: 資料已儲存"});
    }
    // Triggers the window's action by its object name, then returns the first visible AuditWindow
    // among the top-level widgets. When the action is refused no audit window becomes visible and
    // the result is null.
    AuditWindow* openItem(const char* name)
    {
        form->findChild<QAction*>(QString::fromLatin1(name))->trigger();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* audit = qobject_cast<AuditWindow*>(window); audit && audit->isVisible())
                return audit;
        }
        return nullptr;
    }
    // One column of the rows shown, newest first.
    static QStringList column(AuditWindow* window, int c)
    {
        // Reads the display text through the view's model, so it sees only the rows the model
        // reports for the current filter.
        const QAbstractItemModel* model = window->findChild<QTableView*>()->model();
        QStringList texts;
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->index(row, c).data().toString();
        return texts;
    }
    // Four entries of two accounts, written as other desks would.
    void fourEntries()
    {
        // SetActor decides who each later Append is written under. Newest first, the trail then
        // holds 修改 by 乙 on KLM-0002, 匯出 by 甲, 登入 by 乙 and 修改 by 甲 on KLM-0001, the list `all` in
        // filters_data. The actor is left as 乙, which is why the export in exports() is 乙's.
        Connection& c = form->ADOConnection1;
        Audit::SetActor({QStringLiteral("甲"), QStringLiteral("管理者"), QStringLiteral("desk-1")});
        Audit::Append(c, Audit::Kind::Changed, 1, QStringLiteral("KLM-0001"));
        Audit::SetActor({QStringLiteral("乙"), QStringLiteral("管理者"), QStringLiteral("desk-2")});
        Audit::Append(c, Audit::Kind::SignedIn);
        Audit::SetActor({QStringLiteral("甲"), QStringLiteral("管理者"), QStringLiteral("desk-1")});
        Audit::Append(c, Audit::Kind::Exported);
        Audit::SetActor({QStringLiteral("乙"), QStringLiteral("管理者"), QStringLiteral("desk-2")});
        Audit::Append(c, Audit::Kind::Changed, 2, QStringLiteral("KLM-0002"));
    }
    // On the server the trigger KelvoAuditGuard is disabled first, so it has no part in the hand
    // edit; on the files the statement runs as given.
    void editByHand(const QString& sql)
    {
        if (TestData::OnServer())
            form->ADOConnection1.Exec(QStringLiteral("ALTER TABLE KelvoAudit DISABLE TRIGGER KelvoAuditGuard"));
        form->ADOConnection1.Exec(sql);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Eight hours east of UTC all year: the times shown are local ones.
        qputenv("TZ", "Asia/Taipei");
        ::tzset();
    }
    // Each test starts as boss, 管理者, desk-1; listsWhatTheWindowSaved expects those three in the
    // entry its save writes, and fourEntries' changes last only until the next test.
    void init() { Audit::SetActor({QStringLiteral("boss"), QStringLiteral("管理者"), QStringLiteral("desk-1")}); }
    // Windows opened from the record window are closed before it is destroyed. An answer queued
    // with Answer() but never asked for fails here.
    void cleanup()
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != form.get() && window->isVisible())
                window->close();
        }
        form.reset();
        QCOMPARE(dialogs.PendingAnswers(), 0);
    }

    // A save through the record window is the newest entry: who, where, what, and the time in local time.
    void listsWhatTheWindowSaved()
    {
        open();
        changeAddress(QStringLiteral("高雄市"));
        AuditWindow* window = openItem("Audit1");
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("稽核紀錄"));
        QCOMPARE(column(window, AuditModel::Detail).value(0), QStringLiteral("住址：台中市 → 高雄市"));
        const QAbstractItemModel* model = window->findChild<QTableView*>()->model();
        QStringList first;
        // Account to Plate are read as one run of columns: account, role, computer, kind and
        // plate, in the order the expected list gives.
        for (int c = AuditModel::Account; c <= AuditModel::Plate; ++c)
            first << model->index(0, c).data().toString();
        QCOMPARE(first, (QStringList{"boss", "管理者", "desk-1", "修改", "A-1"}));
        // Row 0 is the newest entry, the save just made.
        const Audit::Entry* entry = window->Model().EntryAt(0);
        // The stored time is ISO 8601 with milliseconds and must read as UTC.
        QDateTime utc = QDateTime::fromString(entry->at, Qt::ISODateWithMs);
        QCOMPARE(utc.timeSpec(), Qt::UTC);
        utc.setTimeSpec(Qt::LocalTime); // the same figures, eight hours later as the clock reads
        // Example: a stored time of 01:30:00 UTC must show as 09:30:00 in the 時間 column.
        QCOMPARE(model->index(0, AuditModel::Time).data().toString(),
                 utc.addSecs(8 * 3600).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));
        // The row header shows the entry's sequence number, not the row's position.
        QCOMPARE(model->headerData(0, Qt::Vertical).toString(), QString::number(entry->seq));
        QCOMPARE(dialogs.Take(), QStringList{});
    }

    void filters_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("plate");
        // Relative to today's date, as the dates are set in filters(); 99 leaves the bound's box
        // unchecked.
        QTest::addColumn<int>("from"); // days from today; 99: unchecked
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("shown"); // 種類/帳號/車牌號碼, newest first
        // Entries 匯出 and 登入 have no plate, so nothing follows their last slash.
        const QStringList all{"修改/乙/KLM-0002", "匯出/甲/", "登入/乙/", "修改/甲/KLM-0001"};
        QTest::newRow("none") << ""
                              << "（全部）"
                              << "" << 99 << 99 << all;
        QTest::newRow("account") << "甲"
                                 << "（全部）"
                                 << "" << 99 << 99 << QStringList{all[1], all[3]};
        QTest::newRow("kind") << ""
                              << "修改"
                              << "" << 99 << 99 << QStringList{all[0], all[3]};
        // The spaces around 乙 must not stop the match, so the account typed is trimmed before the
        // filter compares it.
        QTest::newRow("account and kind") << " 乙 "
                                          << "登入"
                                          << "" << 99 << 99 << QStringList{all[2]};
        // Full-width lower-case letters and digits must still find KLM-0002, so the plate filter
        // folds width and case before comparing.
        QTest::newRow("plate as typed otherwise") << ""
                                                  << "（全部）"
                                                  << "ｋｌｍ－０００２" << 99 << 99 << QStringList{all[0]};
        // All four entries are written during the test, so a range of today to today keeps them
        // all, while a range from tomorrow or up to yesterday keeps none.
        QTest::newRow("today") << ""
                               << "（全部）"
                               << "" << 0 << 0 << all;
        QTest::newRow("from tomorrow") << ""
                                       << "（全部）"
                                       << "" << 1 << 99 << QStringList{};
        QTest::newRow("to yesterday") << ""
                                      << "（全部）"
                                      << "" << 99 << -1 << QStringList{};
        QTest::newRow("no such account") << "丙"
                                         << "（全部）"
                                         << "" << 99 << 99 << QStringList{};
    }
    void filters()
    {
        QFETCH(QString, account);
        QFETCH(QString, kind);
        QFETCH(QString, plate);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, shown);
        open();
        fourEntries();
        AuditWindow* window = openItem("Audit1");
        QVERIFY(window);
        labelled(window, QStringLiteral("帳號"))->setText(account);
        labelled<QComboBox>(window, QStringLiteral("種類"))->setCurrentText(kind);
        labelled(window, QStringLiteral("車牌號碼"))->setText(plate);
        // The two date boxes are taken in child order: the first is bound to 自, the second to 至.
        const QList<QDateEdit*> dates = window->findChildren<QDateEdit*>();
        QCOMPARE(dates.size(), 2);
        const std::pair<const char16_t*, int> days[] = {{u"自", from}, {u"至", to}};
        for (int i = 0; i < 2; ++i) {
            // 99 leaves the bound unset: its box stays unchecked and the date is not touched.
            if (days[i].second == 99)
                continue;
            named<QCheckBox>(window, QString::fromUtf16(days[i].first))->setChecked(true);
            dates[i]->setDate(QDate::currentDate().addDays(days[i].second));
        }
        // The filter takes effect only on 查詢; setting the boxes alone changes no rows.
        click(named(window, QStringLiteral("查詢")));
        QStringList rows;
        const QStringList kinds = column(window, AuditModel::Kind), accounts = column(window, AuditModel::Account),
                          plates = column(window, AuditModel::Plate);
        // Each row as 種類/帳號/車牌號碼, e.g. "修改/乙/KLM-0002", to compare with the data's list.
        for (int i = 0; i < kinds.size(); ++i)
            rows << kinds[i] + u'/' + accounts[i] + u'/' + plates[i];
        QCOMPARE(rows, shown);
        // The count label follows the rows shown; for the "account" row it must read "共 2 筆".
        QVERIFY(named<QLabel>(window, QStringLiteral("共 %1 筆").arg(shown.size())));
        QCOMPARE(dialogs.Take(), QStringList{});
    }

    // The entries shown go to the file, and taking them out is itself an entry.
    void exports_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("workbook") << "trail.xlsx";
        QTest::newRow("CSV") << "trail.csv";
    }
    void exports()
    {
        QFETCH(QString, name);
        open();
        // The save is the oldest 修改 entry, by boss on A-1; fourEntries adds two more, so the 修改
        // filter shows three: KLM-0002, KLM-0001, then A-1.
        changeAddress(QStringLiteral("高雄市"));
        fourEntries();
        AuditWindow* window = openItem("Audit1");
        QVERIFY(window);
        labelled<QComboBox>(window, QStringLiteral("種類"))->setCurrentText(QStringLiteral("修改"));
        click(named(window, QStringLiteral("查詢")));
        const QString path = scratch->filePath(name);
        files.Choose(path);
        click(named(window, QStringLiteral("匯出…")));
        // The count is of the filtered rows, 3, not of the five entries in the trail.
        QCOMPARE(dialogs.Take(), QStringList{"message: 已匯出 3 筆到 " + path});
        const QByteArray bytes = contents(path);
        if (name.endsWith(QLatin1String(".csv"))) {
            // The file ends with CRLF, so splitting gives an empty fifth piece after the header
            // and three entries.
            const QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
            QCOMPARE(lines.size(), 5); // a header, three entries, and the end of the last line
            // The CSV starts with the UTF-8 byte order mark.
            QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
            QCOMPARE(lines[0], QStringLiteral("時間,帳號,權限,電腦,種類,車牌號碼,內容"));
            // KLM-0002's entry has no detail, so its line ends in a comma.
            QVERIFY2(lines[1].endsWith(QStringLiteral(",乙,管理者,desk-2,修改,KLM-0002,")), qPrintable(lines[1]));
            QVERIFY2(lines[3].endsWith(QStringLiteral(",boss,管理者,desk-1,修改,A-1,住址：台中市 → 高雄市")),
                     qPrintable(lines[3]));
        } else {
            const QString sheet = QString::fromUtf8(sheetOf(path));
            QVERIFY2(sheet.contains(QStringLiteral("住址：台中市 → 高雄市")), qPrintable(sheet.left(400)));
            // One row for the header and one for each of the three entries.
            QCOMPARE(sheet.count(QStringLiteral("<row ")), 4);
            QVERIFY(!sheet.contains(QStringLiteral("登入")));
        }
        // An empty filter lists the whole trail, newest first, so front() is the export that was
        // just recorded.
        const std::vector<Audit::Entry> newest = Audit::List(form->ADOConnection1, {});
        QCOMPARE(newest.front().kind, QStringLiteral("匯出"));
        QCOMPARE(newest.front().account, QStringLiteral("乙"));
        const QJsonObject detail = QJsonDocument::fromJson(newest.front().detail.toUtf8()).object();
        // The recorded detail holds what was exported, how many entries and the file's path.
        QCOMPARE(detail, (QJsonObject{{"what", "稽核紀錄"}, {"count", 3}, {"file", path}}));
        // Shown once the filter is applied again, which 匯出 does.
        labelled<QComboBox>(window, QStringLiteral("種類"))->setCurrentText(QStringLiteral("匯出"));
        click(named(window, QStringLiteral("查詢")));
        // Keys are shown in the order of the JSON keys, count, file, what, so the three parts read
        // 筆數, 檔案, 項目.
        QCOMPARE(column(window, AuditModel::Detail).value(0),
                 QStringLiteral("筆數：3；檔案：%1；項目：稽核紀錄").arg(path));
    }

    // A file refused (in the data folder, beside the register) is not written, and no export is recorded.
    void exportRefused()
    {
        open();
        changeAddress(QStringLiteral("高雄市"));
        AuditWindow* window = openItem("Audit1");
        QVERIFY(window);
        // A path in the data folder, beside the register: the export must refuse it.
        const QString path = QDir(DataFolder::Path()).filePath(QStringLiteral("trail.csv"));
        files.Choose(path);
        click(named(window, QStringLiteral("匯出…")));
        const QStringList shown = dialogs.Take();
        QCOMPARE(shown.size(), 1);
        // Exactly one box, an error; its wording is not checked here.
        QVERIFY2(shown[0].startsWith(QStringLiteral("error: ")), qPrintable(shown[0]));
        QVERIFY(!QFile::exists(path));
        // The newest entry is still the save's 修改, so the refused export left no 匯出 entry.
        QCOMPARE(Audit::List(form->ADOConnection1, {}).front().kind, QStringLiteral("修改"));
    }

    // 驗證 says the trail is whole, then names the entry edited by hand.
    void verifies_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("finding");
        // Changing a column of an entry is named as a change of that entry; changing its detail
        // has wording of its own; a removed entry is named by the number it had.
        QTest::newRow("account") << "UPDATE KelvoAudit SET Account = '丙' WHERE Seq = 2"
                                 << "第 2 筆紀錄已被修改";
        QTest::newRow("detail") << "UPDATE KelvoAudit SET Detail = '{}' WHERE Seq = 3"
                                << "第 3 筆紀錄的內容已被修改";
        QTest::newRow("removed") << "DELETE FROM KelvoAudit WHERE Seq = 2"
                                 << "第 2 筆紀錄已被刪除";
    }
    void verifies()
    {
        QFETCH(QString, edit);
        QFETCH(QString, finding);
        open();
        changeAddress(QStringLiteral("高雄市"));
        fourEntries();
        AuditWindow* window = openItem("Audit1");
        QVERIFY(window);
        click(named(window, QStringLiteral("驗證")));
        // One save and four written entries make 5.
        QCOMPARE(dialogs.Take(), QStringList{"message: 稽核紀錄完整：5 筆都沒有被修改或刪除"});
        editByHand(edit);
        click(named(window, QStringLiteral("驗證")));
        // The finding names the entry edited by hand, e.g. "第 2 筆紀錄已被修改" after its account is
        // changed.
        QCOMPARE(dialogs.Take(), QStringList{"error: 稽核紀錄不完整：" + finding});
    }

    // A record's history is its own entries, by its number: a plate changed since still finds them, another
    // record's never.
    void history()
    {
        open();
        changeAddress(QStringLiteral("高雄市")); // A-1
        // By the comments on the saves that follow, BitBtn3 leaves B-2 current here and C-3 at its
        // second use.
        click(ui().BitBtn3);
        changeAddress(QStringLiteral("台南市")); // B-2
        click(ui().BitBtn8);
        // DBEdit1 holds the plate, so B-2 becomes B-9 in a save of its own.
        type(ui().DBEdit1, QStringLiteral("B-9"));
        click(ui().BitBtn7);
        QCOMPARE(dialogs.Take(), QStringList{"message: 資料已儲存"});
        click(ui().BitBtn3);
        changeAddress(QStringLiteral("屏東縣")); // C-3
        // The title below shows BitBtn2 leaving B-9 current before the history is opened.
        click(ui().BitBtn2);
        AuditWindow* window = openItem("History1");
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("歷史：B-9"));
        // Newest first: the plate change, then the address change; A-1's and C-3's entries never
        // appear.
        QCOMPARE(column(window, AuditModel::Detail), (QStringList{"車牌號碼：B-2 → B-9", "住址：台中市 → 台南市"}));
        // Each entry keeps the plate as it was when written, B-2 for the earlier one, so the
        // history is found by the record's number and not by its plate.
        QCOMPARE(column(window, AuditModel::Plate), (QStringList{"B-9", "B-2"}));
        // The other filters narrow it further.
        labelled<QComboBox>(window, QStringLiteral("種類"))->setCurrentText(QStringLiteral("刪除"));
        click(named(window, QStringLiteral("查詢")));
        QCOMPARE(column(window, AuditModel::Detail), QStringList{});
        QCOMPARE(dialogs.Take(), QStringList{});
    }

    void refusedWhileAChangeIsPending_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("trail") << "Audit1";
        QTest::newRow("history") << "History1";
    }
    void refusedWhileAChangeIsPending()
    {
        QFETCH(QString, item);
        open();
        click(ui().BitBtn8);
        type(ui().DBEdit3, QStringLiteral("改"));
        // No audit window becomes visible, so openItem returns null.
        QVERIFY(!openItem(qPrintable(item)));
        QCOMPARE(dialogs.Take(), QStringList{Refused});
        // The refusal leaves the record in edit mode with the typed text kept, so nothing typed is
        // lost.
        QVERIFY(form->ADOTable1.Editing());
        QCOMPARE(ui().DBEdit3->text(), QStringLiteral("改"));
    }

    // Each kind of detail the trail holds, as the column 內容 reads it.
    void details_data()
    {
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("shown");
        // A null old value shows only the new one; fields are listed in the JSON's key order and
        // joined with "；".
        QTest::newRow("added") << R"({"姓名":[null,"王小明"],"車牌號碼":[null,"A-1"]})"
                               << "姓名：王小明；車牌號碼：A-1";
        // An empty string and null both show as （空白）.
        QTest::newRow("emptied") << R"({"住址":["台中市",""],"姓名":["甲",null]})"
                                 << "住址：台中市 → （空白）；姓名：甲 → （空白）";
        // A photo shows by its size alone, with thousands separators; its hash is not shown.
        QTest::newRow("photo added") << R"({"相片":[null,{"size":12345,"sha256":"ab"}]})"
                                     << "相片：12,345 位元組";
        QTest::newRow("photo replaced") << R"({"相片":[{"size":999},{"size":1234567}]})"
                                        << "相片：999 位元組 → 1,234,567 位元組";
        QTest::newRow("photo removed") << R"({"相片":[{"size":10},null]})"
                                       << "相片：10 位元組 → （空白）";
        QTest::newRow("forgotten") << Audit::ForgottenDetail() << "（已清除）";
        // The number after "forgot" is not shown; the text is fixed.
        QTest::newRow("removed record") << R"({"forgot":7})"
                                        << "先前紀錄的內容已清除";
        QTest::newRow("export") << R"({"count":2,"file":"trail.csv","what":"稽核紀錄"})"
                                << "筆數：2；檔案：trail.csv；項目：稽核紀錄";
        // The keys file, full, records, what are listed in that order, and true shows as 是.
        QTest::newRow("register export") << R"({"file":"名冊.xlsx","full":true,"records":50,"what":"xlsx"})"
                                         << "檔案：名冊.xlsx；完整資料：是；筆數：50；項目：xlsx";
        QTest::newRow("print") << R"({"printer":"HP-2F","records":11,"what":"機車停車證"})"
                               << "印表機：HP-2F；筆數：11；項目：機車停車證";
        // lastHash is left out; the other two keys are shown.
        QTest::newRow("purge") << R"({"before":"2026-01-01","lastHash":"ab","through":40})"
                               << "清除此日以前：2026-01-01；清除至第：40";
        // A control character is shown as a \x escape with two hex digits, so it cannot act on the
        // text.
        QTest::newRow("control character") << "{\"住址\":[null,\"a\\u0007b\"]}"
                                           << "住址：a\\x07b";
        // Text that is not JSON is shown as it is, and an empty detail as empty.
        QTest::newRow("not JSON") << "{oops"
                                  << "{oops";
        QTest::newRow("none") << ""
                              << "";
    }
    void details()
    {
        QFETCH(QString, detail);
        QFETCH(QString, shown);
        // Wording::AuditDetail needs neither window nor store, so this test does not call open().
        QCOMPARE(Wording::AuditDetail(detail), shown);
    }

    // Pages read on from the one before or after, jumped to from either end, or found by their numbers give the
    // same rows, and an entry written after the filter moves none of them.
    void pages_data()
    {
        QTest::addColumn<bool>("gaps");
        QTest::newRow("numbers in a run") << false;
        QTest::newRow("numbers with gaps") << true;
    }
    void pages()
    {
        QFETCH(bool, gaps);
        open();
        Connection& c = form->ADOConnection1;
        // Two full pages and 50 entries more, so every model reads three pages in all.
        const int entries = AuditModel::PageSize * 2 + 50;
        // One transaction for all the appends.
        c.Transaction();
        for (int i = 0; i < entries; ++i) {
            Audit::Append(c, Audit::Kind::LookedUp, 0, QStringLiteral("P-%1").arg(i));
            // With gaps, a 登入 entry after each lookup leaves the lookups' sequence numbers apart,
            // and the 查詢 filter keeps only the lookups.
            if (gaps)
                Audit::Append(c, Audit::Kind::SignedIn);
        }
        c.Commit();
        Audit::Filter filter;
        if (gaps)
            filter.kind = QStringLiteral("查詢");
        AuditModel jumped(c), walked(c), upward(c);
        // Each model takes the filter before the entry below is written.
        for (AuditModel* model : {&jumped, &walked, &upward})
            model->SetFilter(filter);
        // Written after the filter: none of the three models may count or show it until the filter
        // is set again.
        Audit::Append(c, Audit::Kind::LookedUp, 0, QStringLiteral("P-new"));
        // Newest first: row 0 is P-(entries-1) and row entries-1 is P-0.
        const auto plateAt = [entries](int row) { return QStringLiteral("P-%1").arg(entries - 1 - row); };
        QCOMPARE(jumped.Count(), entries);
        // Rows are read from the last page, then the second, then the end of the first, out of
        // order; three pages read means no page was read twice.
        QCOMPARE(jumped.EntryAt(entries - 1)->plate, plateAt(entries - 1));
        QCOMPARE(jumped.EntryAt(AuditModel::PageSize)->plate, plateAt(AuditModel::PageSize));
        QCOMPARE(jumped.EntryAt(AuditModel::PageSize - 1)->plate, plateAt(AuditModel::PageSize - 1));
        QCOMPARE(jumped.PagesRead(), 3);
        // Downward from row 0 and upward from the last row, each model again reads every page
        // once.
        for (int row = 0; row < entries; ++row)
            QCOMPARE(walked.EntryAt(row)->plate, plateAt(row));
        for (int row = entries - 1; row >= 0; --row)
            QCOMPARE(upward.EntryAt(row)->plate, plateAt(row));
        QCOMPARE(walked.PagesRead(), 3);
        QCOMPARE(upward.PagesRead(), 3);
        // A row past the end gives null rather than a read beyond the last page.
        QVERIFY(!walked.EntryAt(entries));
        // The newest again: read anew, from where it was.
        walked.SetFilter(filter);
        QCOMPARE(walked.Count(), entries + 1);
        QCOMPARE(walked.EntryAt(0)->plate, QStringLiteral("P-new"));
    }
};

QTEST_MAIN(TestAuditWindow)
#include "TestAuditWindow.moc"
