// The menu 工具 driven as the clerk drives it: each item by its shortcut, its window filled in through the labels'
// edit boxes and scripted file dialogs, and the register checked as stored afterwards.
#include "ScriptedDialogs.h"
#include "ScriptedFileChooser.h"
#include "TestData.h"

#include "controls/DBGrid.h"
#include "controls/DBImage.h"
#include "dataset/Connection.h"
#include "operations/Backup.h"
#include "operations/XlsxExport.h"
#include "records/ImportWizard.h"
#include "records/Unit2.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"
#include "schema/PrintSettings.h"
#include "schema/Store.h"
#include "ui_Form2.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDate>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <memory>
#include <sys/stat.h>

namespace {

// The box the record window shows when a 工具 item is asked for while a change is unsaved.
const QString Refused = QStringLiteral("message: 請先儲存或取消目前的資料");

// Returns the first visible top-level window with exactly this title, or null; tests use null to
// tell a refused item from one that opened.
QWidget* windowTitled(const QString& title)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == title)
            return window;
    }
    return nullptr;
}

// The edit box, combo box or list a label names, as a screen reader finds it.
template <class T = QLineEdit> T* labelled(QWidget* window, const QString& text)
{
    // Only a visible label counts, so a label on a wizard page that is not current, which is
    // hidden, is never matched in its place.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text() == text && label->isVisible())
            return qobject_cast<T*>(label->buddy());
    }
    return nullptr;
}

// An unreadable or missing file gives an empty array.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first visible button, check box or radio button whose text matches exactly; a hidden one
// with the same text is passed over.
QAbstractButton* buttonNamed(QWidget* window, const QString& text)
{
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->text() == text && button->isVisible())
            return button;
    }
    return nullptr;
}

// Returns the path whether or not the write succeeded, so a call can stand inside setText(); a
// failed open writes nothing and says nothing.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// SHA-256 of the whole file, used to show the register file is byte for byte as before; an
// unreadable file gives an empty hash.
QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Reads a column of the stored register through TestData, not through the window, so it shows what
// was written; the plate column unless another is named.
QStringList stored(const QString& column = QStringLiteral("車牌號碼"))
{
    return TestData::StoredColumn(column);
}

// An 8 by 6 blue PNG built in memory; photos() checks those figures in the tooltip's width and
// height.
QByteArray pngBytes()
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Each test builds a fresh data folder and record window with open() and drives the menu by its
// shortcuts; windows the test leaves open are closed in cleanup().
class TestClerkTools : public QObject
{
    Q_OBJECT

    ScriptedDialogs dialogs;
    ScriptedFileChooser files;
    std::unique_ptr<TForm2> form;
    std::unique_ptr<QTemporaryDir> scratch;

    Ui::Form2& ui() { return *form->ui; }
    QString plate() { return ui().DBEdit1->text(); }
    QString scratchPath(const QString& name) { return scratch->filePath(name); }

    // The last values, S1 to S3, are what photos() matches its file names against, by the 檔名欄位 學號
    // it finds chosen.
    void open(const std::vector<std::vector<QVariant>>& records = {{"A-1", "P1", "X1", "甲", {}, {}, "S1"},
                                                                   {"B-2", "P2", "X2", "乙", {}, {}, "S2"},
                                                                   {"C-3", "P3", "X3", "丙", {}, {}, "S3"}})
    {
        TestData::FreshDataFolder();
        TestData::MakeAccountDatabase({{"管理者", "boss", "pw1"}});
        TestData::MakeRecordDatabase(records);
        scratch = std::make_unique<QTemporaryDir>();
        dialogs.Clear();
        form = std::make_unique<TForm2>(dialogs);
        form->SetFileChooser(&files);
        form->show();
        // Shortcuts go to the active window, so the form must be active, not just shown, before a
        // key sequence is sent.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }
    // Sends the shortcut to DBEdit1, inside the form, then looks the window up by title. The
    // result is null when the form cannot be made active or the item opened nothing, as when it
    // was refused.
    QWidget* openItem(const char* shortcut, const QString& title)
    {
        // A window closed before leaves none active: the shortcut belongs to the active window.
        form->activateWindow();
        if (!QTest::qWaitForWindowActive(form.get()))
            return nullptr;
        QTest::keySequence(ui().DBEdit1, QKeySequence(QString::fromLatin1(shortcut)));
        return windowTitled(title);
    }
    // Null if the window titled 匯入名冊 is not an ImportWizard or did not open.
    ImportWizard* openWizard() { return qobject_cast<ImportWizard*>(openItem("Ctrl+O", QStringLiteral("匯入名冊"))); }
    QAbstractButton* next(ImportWizard* wizard)
    {
        // The page before the import shows a commit button in place of Next, so the visible one of
        // the two is returned.
        QAbstractButton* commit = wizard->button(QWizard::CommitButton);
        return commit->isVisible() ? commit : wizard->button(QWizard::NextButton);
    }
    // Through the first two pages to the check of the file at `path`.
    void toCheck(ImportWizard* wizard, const QString& path, bool update = false)
    {
        labelled(wizard, QStringLiteral("檔案"))->setText(path);
        next(wizard)->click();
        // A file that could not be read would leave the wizard on its first page, which fails
        // here.
        QCOMPARE(wizard->currentId(), int(ImportWizard::ReadPage));
        // Without this option a plate already in the register counts as a problem: see
        // "「A-1」已在名冊中" in badFiles_data.
        if (update)
            buttonNamed(wizard, QStringLiteral("更新已登記的車牌"))->click();
        next(wizard)->click();
        QCOMPARE(wizard->currentId(), int(ImportWizard::CheckPage));
    }
    QStringList problems(ImportWizard* wizard)
    {
        // One problem per line; an empty box gives an empty list rather than a list of one empty
        // string.
        const QString text = labelled<QPlainTextEdit>(wizard, QStringLiteral("問題"))->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

private Q_SLOTS:
    void cleanup()
    {
        // Windows opened by the items are closed before the form is destroyed, and every queued
        // answer must have been used.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != form.get() && window->isVisible())
                window->close();
        }
        form.reset();
        QCOMPARE(dialogs.PendingAnswers(), 0);
    }

    void items_data()
    {
        QTest::addColumn<QString>("title");
        // Each row's tag is its shortcut; items() and refusedWhileAChangeIsPending() pass the tag
        // to openItem.
        QTest::newRow("Ctrl+O") << "匯入名冊";
        QTest::newRow("Ctrl+W") << "匯出名冊";
        QTest::newRow("Ctrl+G") << "匯入相片";
        QTest::newRow("Ctrl+J") << "匯出相片";
        QTest::newRow("Ctrl+B") << "備份";
        QTest::newRow("Ctrl+K") << "還原";
        QTest::newRow("Ctrl+U") << "列印設定";
    }

    // Each item's window is titled with its caption and speaks Chinese; every edit box is its label's buddy.
    void items()
    {
        QFETCH(QString, title);
        open();
        // A server's backup is pg_dump's: the items say so and open nothing.
        if (TestData::OnServer() && (title == QStringLiteral("備份") || title == QStringLiteral("還原"))) {
            QVERIFY(!openItem(QTest::currentDataTag(), title));
            QCOMPARE(dialogs.Take(), QStringList{"message: 名冊在伺服器上：伺服器的備份請用 pg_dump"});
            return;
        }
        QWidget* window = openItem(QTest::currentDataTag(), title);
        QVERIFY(window);
        // The item's window must be modal in one of the two ways Qt offers.
        QVERIFY(window->isModal() || window->windowModality() != Qt::NonModal);
        // No visible button caption may contain an ASCII letter.
        static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (button->isVisible())
                QVERIFY2(!button->text().contains(latin), qPrintable(button->text()));
        }
        const QList<QLabel*> labels = window->findChildren<QLabel*>();
        // Every edit box must be the buddy of some label, so that labelled() and a screen reader
        // can find it by the label's text.
        for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
            QVERIFY2(std::any_of(labels.cbegin(), labels.cend(), [edit](QLabel* l) { return l->buddy() == edit; }),
                     qPrintable(edit->text()));
        }
        QCOMPARE(dialogs.Take(), QStringList{});
    }

    // The menu's own shortcut is taken and does nothing.
    void menuShortcutDoesNothing()
    {
        open();
        // Nothing new may open: the count of top-level widgets stays the same, and no box is
        // shown.
        const int before = QApplication::topLevelWidgets().size();
        QTest::keySequence(ui().DBEdit1, QKeySequence(QStringLiteral("Ctrl+T")));
        QCOMPARE(QApplication::topLevelWidgets().size(), before);
        QCOMPARE(dialogs.Take(), QStringList{});
    }

    void refusedWhileAChangeIsPending_data() { items_data(); }
    void refusedWhileAChangeIsPending()
    {
        QFETCH(QString, title);
        open();
        click(ui().BitBtn8); // 修改
        // Text put straight into DBEdit3 while editing leaves a change pending.
        ui().DBEdit3->setText(QStringLiteral("typed"));
        QVERIFY(!openItem(QTest::currentDataTag(), title));
        QCOMPARE(dialogs.Take(), QStringList{Refused});
        // The refusal leaves the record in edit mode, with the text kept.
        QVERIFY(form->ADOTable1.Editing());
        QCOMPARE(ui().DBEdit3->text(), QStringLiteral("typed"));
    }

    void importWizard()
    {
        open();
        click(ui().BitBtn4); // the last record, C-3, stays current
        // B-2 is already in the register, so its row is an update; D-4 is new.
        const QString path =
            writeFile(scratchPath("students.csv"), "\xEF\xBB\xBF車牌號碼,姓名,學號\r\nB-2,新乙,S2\r\nD-4,丁,S4\r\n");
        ImportWizard* wizard = openWizard();
        QVERIFY(wizard);
        // Next stays disabled until a file is named.
        QVERIFY(!next(wizard)->isEnabled());
        files.Choose(path);
        buttonNamed(wizard, QStringLiteral("瀏覽…"))->click();
        QCOMPARE(labelled(wizard, QStringLiteral("檔案"))->text(), path);
        next(wizard)->click();

        auto* preview = wizard->findChild<QTableWidget*>();
        // For this file, which starts with the UTF-8 byte order mark, the encoding box shows
        // UTF-8.
        QCOMPARE(labelled<QComboBox>(wizard, QStringLiteral("編碼"))->currentText(), QStringLiteral("UTF-8"));
        QCOMPARE(preview->columnCount(), 3);
        QCOMPARE(preview->horizontalHeaderItem(1)->text(), QStringLiteral("姓名"));
        // The header line is no row: two data rows.
        QCOMPARE(preview->rowCount(), 2);
        QCOMPARE(preview->item(1, 1)->text(), QStringLiteral("丁"));
        // Without this, B-2 would be listed as a problem and the import refused.
        buttonNamed(wizard, QStringLiteral("更新已登記的車牌"))->click();
        next(wizard)->click();

        QCOMPARE(problems(wizard), QStringList{});
        QVERIFY(next(wizard)->isEnabled());
        next(wizard)->click();
        // The result page comes only after the import has run, so the check polls the event loop
        // until it shows.
        QTRY_COMPARE(wizard->currentId(), int(ImportWizard::ResultPage));
        QVERIFY(!wizard->button(QWizard::CancelButton)->isVisible()); // the rows are stored: nothing to cancel
        // The result is a label on the page, not a button: buttonNamed must find nothing while a
        // label carries the text.
        QVERIFY(buttonNamed(wizard, QStringLiteral("已匯入 2 筆（其中更新 1 筆）")) == nullptr);
        const QList<QLabel*> labels = wizard->currentPage()->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(),
                            [](QLabel* l) { return l->text() == QStringLiteral("已匯入 2 筆（其中更新 1 筆）"); }));
        wizard->button(QWizard::FinishButton)->click();

        // B-2's name is replaced by the file's, D-4 is added after it, and A-1 and C-3 are as they
        // were.
        QCOMPARE(stored(), (QStringList{"A-1", "B-2", "C-3", "D-4"}));
        QCOMPARE(stored("姓名"), (QStringList{"甲", "新乙", "丙", "丁"}));
        // The window shows the register as stored, on the record it was on.
        QCOMPARE(form->ADOTable1.RecordCount(), 4);
        QCOMPARE(plate(), QStringLiteral("C-3"));
        QCOMPARE(dialogs.Take(), QStringList{});
    }

    // The preview reads the file as the check does: each header under the register's field it means, each separator
    // splitting the columns, and the separator found named and changeable.
    void importPreviewAsTheCheck_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("separator");
        // The spaces around 姓名, the character after 班級 and the full-width brackets must not stop
        // the match: each header still means a field of the register.
        const QByteArray header = " 姓名 ,班級\xE3\x80\x80,聯絡電話（手機）,聯絡電話(宅),車牌號碼";
        const QByteArray row = "王,資一甲,0912,02-1,Z-1";
        QTest::newRow("commas") << header + "\r\n" + row + "\r\n"
                                << "逗號 ( , )";
        // The tab and semicolon files use LF line ends; no value holds a comma, so replacing every
        // comma changes only the separators.
        QByteArray tabs = header + "\n" + row + "\n", semicolons = tabs;
        QTest::newRow("tabs") << tabs.replace(',', '\t') << "定位字元 (Tab)";
        QTest::newRow("semicolons") << semicolons.replace(',', ';') << "分號 ( ; )";
    }
    void importPreviewAsTheCheck()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, separator);
        open();
        ImportWizard* wizard = openWizard();
        QVERIFY(wizard);
        labelled(wizard, QStringLiteral("檔案"))->setText(writeFile(scratchPath("list.csv"), file));
        next(wizard)->click();
        QCOMPARE(wizard->currentId(), int(ImportWizard::ReadPage));
        auto* choice = labelled<QComboBox>(wizard, QStringLiteral("分隔字元"));
        QCOMPARE(choice->currentText(), separator);
        auto* preview = wizard->findChild<QTableWidget*>();
        QStringList headers;
        for (int c = 0; c < preview->columnCount(); ++c) {
            // A header the register knows is black; an unknown one is marked, as the last steps
            // show.
            QCOMPARE(preview->horizontalHeaderItem(c)->foreground().color(), QColor(Qt::black));
            headers.append(preview->horizontalHeaderItem(c)->text());
        }
        // Headers are shown as the register's fields, e.g. 聯絡電話（手機） as 聯絡電話 (手機).
        QCOMPARE(headers, (QStringList{"姓名", "班級", "聯絡電話 (手機)", "聯絡電話 (宅)", "車牌號碼"}));
        QCOMPARE(preview->item(0, 4)->text(), QStringLiteral("Z-1"));
        // The check reads the file as the preview did, so it finds no problem.
        next(wizard)->click();
        QCOMPARE(problems(wizard), QStringList{});
        // Read with another separator, a file of five columns is one column that the register does not have.
        wizard->back();
        // The next of the three separators, wrapping from the last to the first; the preview is
        // read again at once.
        choice->setCurrentIndex((choice->currentIndex() + 1) % 3);
        QCOMPARE(preview->columnCount(), 1);
        // The whole header line becomes one column, marked as a field the register does not have.
        QVERIFY(preview->horizontalHeaderItem(0)->text().endsWith(QStringLiteral("（名冊沒有這個欄位）")));
        next(wizard)->click();
        QVERIFY(!problems(wizard).isEmpty());
        wizard->reject();
    }

    // Values that may not be what was meant: the summary says that there are some, and they stand at their lines.
    void importSummaryCountsWhatToNote()
    {
        open();
        // A Big5 file where a spreadsheet wrote "?" for characters Big5 lacks, in lines 2 and 4.
        QByteArray file("\xA8\xAE\xB5\x50\xB8\xB9\xBD\x58,\xA9\x6D\xA6\x57\r\n"); // 車牌號碼,姓名
        file += "X-1,\xA4\xFD?\xA9\xFA\r\nX-2,\xA4\xFD\r\nX-3,\xB3\xAF?\r\n";     // 王?明, 王, 陳?
        ImportWizard* wizard = openWizard();
        QVERIFY(wizard);
        toCheck(wizard, writeFile(scratchPath("big5.csv"), file));
        const QStringList listed = problems(wizard);
        QCOMPARE(listed.size(), 2);
        QVERIFY2(listed[0].startsWith(QStringLiteral("注意：第 2 行")), qPrintable(listed[0]));
        QVERIFY2(listed[1].startsWith(QStringLiteral("注意：第 4 行")), qPrintable(listed[1]));
        const QList<QLabel*> labels = wizard->currentPage()->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](QLabel* l) {
            // Notes do not block: all three rows can still be imported, and the summary names how
            // many notes there are.
            return l->text().startsWith(QStringLiteral("可以匯入 3 筆（其中更新 0 筆），但有 2 個注意事項"));
        }));
        wizard->reject();
    }

    // The spreadsheets Kelvo cannot read, as LibreOffice Calc saves them, whatever their names: what to do instead.
    void importRefusesSpreadsheetsToSave_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("said");
        QTest::newRow(".xls") << "list.xls"
                              << "list.xls"
                              << "是舊版的 Excel 活頁簿 (.xls)，Kelvo 讀不了";
        QTest::newRow(".ods") << "list.ods"
                              << "list.ods"
                              << "是 OpenDocument 試算表 (.ods)，Kelvo 讀不了";
        QTest::newRow(".xls named .csv") << "list.xls"
                                         << "list.csv"
                                         << "是舊版的 Excel 活頁簿 (.xls)，Kelvo 讀不了";
    }
    void importRefusesSpreadsheetsToSave()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, name);
        QFETCH(QString, said);
        open();
        const QString path = scratchPath(name);
        // The file is copied under the row's name, so a .xls named .csv is judged by what it
        // holds, not by its extension.
        QVERIFY(QFile::copy(QStringLiteral(KELVO_CALC_FIXTURES "/") + fixture, path));
        ImportWizard* wizard = openWizard();
        QVERIFY(wizard);
        labelled(wizard, QStringLiteral("檔案"))->setText(path);
        next(wizard)->click();
        // The wizard stays on its first page: the file is refused before it is read.
        QCOMPARE(wizard->currentId(), int(ImportWizard::FilePage));
        const QStringList shown = dialogs.Take();
        QCOMPARE(shown.size(), 1);
        // One box says what the file is and to save it as an Excel workbook instead.
        QVERIFY2(shown.first().contains(said) && shown.first().contains(QStringLiteral("另存成 Excel 活頁簿 (.xlsx)")),
                 qPrintable(shown.first()));
        wizard->reject();
    }

    // A workbook goes through the same pages; it says its own encoding.
    void importWorkbook()
    {
        open();
        const QString path = scratchPath("students.xlsx");
        // The current register written as a workbook, then read back through the wizard.
        XlsxExport::Write(form->ADOConnection1, path);
        ImportWizard* wizard = openWizard();
        QVERIFY(wizard);
        labelled(wizard, QStringLiteral("檔案"))->setText(path);
        next(wizard)->click();
        QCOMPARE(wizard->currentId(), int(ImportWizard::ReadPage));
        // A workbook says its own encoding, so the box is disabled.
        QVERIFY(!labelled<QComboBox>(wizard, QStringLiteral("編碼"))->isEnabled());
        QCOMPARE(wizard->findChild<QTableWidget*>()->rowCount(), 3);
        // Every plate is already in the register, so every row is an update; without this all
        // three would be problems.
        buttonNamed(wizard, QStringLiteral("更新已登記的車牌"))->click();
        next(wizard)->click();
        QCOMPARE(problems(wizard), QStringList{});
        next(wizard)->click();
        QTRY_COMPARE(wizard->currentId(), int(ImportWizard::ResultPage));
        wizard->button(QWizard::FinishButton)->click();
        // The rows come back the same, so the plates stay A-1, B-2, C-3.
        QCOMPARE(stored(), (QStringList{"A-1", "B-2", "C-3"}));
        QCOMPARE(dialogs.Take(), QStringList{});
    }

    // A few bad files; the rules themselves are the operation's tests'.
    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        // A header text the preview must show, or empty when no header is marked.
        QTest::addColumn<QString>("marked"); // a header the preview marks
        QTest::newRow("unknown and repeated columns")
            << QByteArray("車牌號碼,顏色,車牌號碼\nZ-1,紅,Z-1\n")
            << QStringList{"第 1 行，第 2 欄：名冊沒有「顏色」這個欄位", "第 1 行，第 3 欄：欄位「車牌號碼」重複"}
            << "顏色（名冊沒有這個欄位）";
        // A-1 is in the register and no update is chosen; Q2 is named at its second line, with the
        // line where it first came.
        QTest::newRow("conflicts") << QByteArray("車牌號碼,停車證號\nA-1,Q1\nZ-2,Q2\nZ-3,Q2\n")
                                   << QStringList{"第 2 行，欄位「車牌號碼」：「A-1」已在名冊中",
                                                  "第 4 行，欄位「停車證號」：「Q2」已在第 3 行出現"}
                                   << "";
        // 21 characters where the field takes 20; a row with one field where the header has two.
        QTest::newRow("too long, too few fields")
            << QByteArray("車牌號碼,姓名\nZ-1,一二三四五六七八九十一二三四五六七八九十一\nZ-2\n")
            << QStringList{"第 2 行，欄位「姓名」：有 21 個字，超過欄位的 20 個字",
                           "第 3 行：有 1 個欄位，標題列有 2 個"}
            << "";
        QTest::newRow("unterminated quote")
            << QByteArray("車牌號碼,姓名\nZ-1,\"甲\n") << QStringList{"第 2 行，欄位「姓名」：引號沒有結束"} << "";
        // A UTF-8 byte order mark followed by bytes that are not UTF-8 text in the 姓名 value.
        QTest::newRow("bytes that are not text")
            << QByteArray("\xEF\xBB\xBF車牌號碼,姓名\nZ-1,\xFF\xFE\n")
            << QStringList{"第 2 行，欄位「姓名」：含有不是 UTF-8 文字的位元組"} << "";
    }

    void badFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        QFETCH(QString, marked);
        open();
        // Taken before the wizard opens, to show the register file is untouched when the import is
        // refused.
        const QByteArray before = fileHash(DataFolder::RecordDatabase());
        ImportWizard* wizard = openWizard();
        labelled(wizard, QStringLiteral("檔案"))->setText(writeFile(scratchPath("bad.csv"), bytes));
        next(wizard)->click();
        if (!marked.isEmpty()) {
            auto* preview = wizard->findChild<QTableWidget*>();
            QStringList headers;
            for (int c = 0; c < preview->columnCount(); ++c)
                headers.append(preview->horizontalHeaderItem(c)->text());
            QVERIFY2(headers.contains(marked), qPrintable(headers.join(u'|')));
        }
        next(wizard)->click();
        // The problems in the order the check finds them, line by line.
        QCOMPARE(problems(wizard), expected);
        // Any problem disables the import.
        QVERIFY(!next(wizard)->isEnabled());
        wizard->button(QWizard::CancelButton)->click();
        QVERIFY(!wizard->isVisible());
        QCOMPARE(stored(), (QStringList{"A-1", "B-2", "C-3"}));
        // On the server the register is no file of the data folder, so only the rows are compared.
        if (!TestData::OnServer())
            QCOMPARE(fileHash(DataFolder::RecordDatabase()), before);
        QCOMPARE(dialogs.Take(), QStringList{});
    }

    void cancelMidImport()
    {
        open();
        QByteArray bytes("車牌號碼\n");
        // 30000 rows, so the import is still running when it first emits Pumped.
        for (int i = 0; i < 30000; ++i)
            bytes += "N-" + QByteArray::number(i) + '\n';
        const QByteArray before = fileHash(DataFolder::RecordDatabase());
        ImportWizard* wizard = openWizard();
        toCheck(wizard, writeFile(scratchPath("many.csv"), bytes));
        QCOMPARE(problems(wizard), QStringList{});
        int pumped = 0;
        // The first Pumped asks for cancel; any later ones only count.
        connect(wizard, &ImportWizard::Pumped, wizard, [&] {
            if (++pumped == 1)
                wizard->button(QWizard::CancelButton)->click();
        });
        // A cancelled wizard closes and may be gone by the time it is looked at.
        const QPointer<ImportWizard> alive(wizard);
        next(wizard)->click();
        // Polls the event loop until the wizard is hidden or deleted.
        QTRY_VERIFY(!alive || !alive->isVisible());
        QVERIFY(pumped >= 1);
        // Cancelling writes none of the rows that were read.
        QCOMPARE(dialogs.Take(), QStringList{"message: 已取消匯入，沒有寫入任何資料"});
        QCOMPARE(stored(), (QStringList{"A-1", "B-2", "C-3"}));
        if (!TestData::OnServer())
            QCOMPARE(fileHash(DataFolder::RecordDatabase()), before);
    }

    void exportRegister()
    {
        open();
        // A workbook unless CSV is chosen; the file's name follows the format.
        QWidget* window = openItem("Ctrl+W", QStringLiteral("匯出名冊"));
        QLineEdit* box = labelled(window, QStringLiteral("檔案"));
        // The name proposed is 名冊- with today's date as yyyyMMdd and .xlsx.
        QVERIFY(box->text().endsWith(QDate::currentDate().toString(QStringLiteral("'名冊-'yyyyMMdd'.xlsx'"))));
        // A workbook has no encoding to choose.
        QVERIFY(!labelled<QComboBox>(window, QStringLiteral("編碼"))->isEnabled());
        const QString workbook = scratchPath("out.xlsx");
        files.Choose(workbook);
        buttonNamed(window, QStringLiteral("瀏覽…"))->click();
        buttonNamed(window, QStringLiteral("確定"))->click();
        QCOMPARE(dialogs.Take(), QStringList{"message: 已匯出 3 筆到 " + workbook});
        // An .xlsx is a zip archive, so the file starts with the zip signature.
        QVERIFY(contents(workbook).startsWith("PK\x03\x04"));
        // A successful export closes its window.
        QVERIFY(!window->isVisible());

        window = openItem("Ctrl+W", QStringLiteral("匯出名冊"));
        box = labelled(window, QStringLiteral("檔案"));
        box->setText(scratchPath("again.xlsx"));
        // Index 1 of 格式 is CSV; the name's extension follows the format.
        labelled<QComboBox>(window, QStringLiteral("格式"))->setCurrentIndex(1);
        QCOMPARE(box->text(), scratchPath("again.csv"));
        auto* encoding = labelled<QComboBox>(window, QStringLiteral("編碼"));
        QVERIFY(encoding->isEnabled());
        // Index 2 of 編碼 is the one exportNamesTheEncodingThatLacks calls Big5-HKSCS.
        encoding->setCurrentIndex(2);
        buttonNamed(window, QStringLiteral("確定"))->click();
        QCOMPARE(dialogs.Take(), QStringList{"message: 已匯出 3 筆到 " + scratchPath("again.csv")});
        const QByteArray bytes = contents(scratchPath("again.csv"));
        QVERIFY(bytes.startsWith("\xA8\xAE\xB5\x50\xB8\xB9\xBD\x58,")); // 車牌號碼 in Big5
        // A header and three records, each line ending in a newline.
        QCOMPARE(bytes.count('\n'), 4);

        // A name typed with the other format's extension brings its format along, and CSV says what Calc does to it.
        window = openItem("Ctrl+W", QStringLiteral("匯出名冊"));
        box = labelled(window, QStringLiteral("檔案"));
        auto* format = labelled<QComboBox>(window, QStringLiteral("格式"));
        // Whether the note about leading zeros is visible; it is shown only while CSV is the
        // format.
        const auto zerosNote = [window] {
            for (const QLabel* label : window->findChildren<QLabel*>()) {
                if (label->text().contains(QStringLiteral("開頭的 0 會不見")))
                    return label->isVisible();
            }
            return false;
        };
        QCOMPARE(format->currentIndex(), 0);
        QVERIFY(!zerosNote());
        box->clear();
        // Typed, not set: the extension is matched without regard to case, and .CSV picks CSV.
        QTest::keyClicks(box, scratchPath("typed.CSV"));
        QCOMPARE(format->currentIndex(), 1);
        QVERIFY(zerosNote());
        buttonNamed(window, QStringLiteral("確定"))->click();
        QCOMPARE(dialogs.Take(), QStringList{"message: 已匯出 3 筆到 " + scratchPath("typed.CSV")});
        // CSV without a chosen encoding starts with the UTF-8 byte order mark.
        QVERIFY(contents(scratchPath("typed.CSV")).startsWith("\xEF\xBB\xBF"));
        window = openItem("Ctrl+W", QStringLiteral("匯出名冊"));
        format = labelled<QComboBox>(window, QStringLiteral("格式"));
        // The other way round: CSV chosen, then a name ending in .xlsx brings the workbook back
        // and hides the note.
        format->setCurrentIndex(1);
        labelled(window, QStringLiteral("檔案"))->setText(scratchPath("back.xlsx"));
        QCOMPARE(format->currentIndex(), 0);
        QVERIFY(!zerosNote());
        window->close();
    }

    // Identity numbers go out masked unless 完整資料 is checked, which says first what the file will hold; the trail
    // tells the two apart.
    void exportFullOnlyWhenAsked()
    {
        // One record with a full identity number, so the masked and the full file differ.
        open({{"A-1", "P1", "A123456789", "王小明", {}, {}, "S1"}});
        Audit::CreateMissing(form->ADOConnection1); // a server's register has no trail until its owner makes it
        const QString path = scratchPath("full.csv");
        // The same path twice: first masked, then full; the second export overwrites the first.
        for (const bool full : {false, true}) {
            QWidget* window = openItem("Ctrl+W", QStringLiteral("匯出名冊"));
            labelled<QComboBox>(window, QStringLiteral("格式"))->setCurrentIndex(1);
            labelled(window, QStringLiteral("檔案"))->setText(path);
            // Found by object name; it must start unchecked on every opening.
            auto* box = window->findChild<QCheckBox*>(QStringLiteral("FullExport"));
            QVERIFY(box && box->text() == QStringLiteral("完整資料") && !box->isChecked());
            const auto note = [window] {
                for (const QLabel* label : window->findChildren<QLabel*>()) {
                    if (label->text() == QStringLiteral("匯出檔將包含完整身分證字號、住址與電話，請妥善保管。"))
                        return label->isVisible();
                }
                return false;
            };
            QVERIFY(!note());
            if (full) {
                box->click();
                // The note on what the file will hold shows only once the box is checked.
                QVERIFY(note());
            }
            buttonNamed(window, QStringLiteral("確定"))->click();
            QCOMPARE(dialogs.Take(), QStringList{"message: 已匯出 1 筆到 " + path});
            const QByteArray bytes = contents(path);
            QCOMPARE(bytes.contains(",A123456789,"), full);
            // Masked, the last four characters become stars: A123456789 goes out as A12345****.
            QCOMPARE(bytes.contains(",A12345****,"), !full);
            const std::vector<Audit::Entry> newest =
                Audit::List(form->ADOConnection1, {{}, {}, {}, QStringLiteral("匯出"), {}, 0, 1});
            QCOMPARE(newest.size(), size_t(1));
            // The trail says for each export whether it was full.
            QVERIFY2(newest.front().detail.contains(full ? "\"full\":true" : "\"full\":false"),
                     qPrintable(newest.front().detail));
        }
    }

    // A refusal for characters an encoding lacks names the encoding that was chosen.
    void exportNamesTheEncodingThatLacks_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QString>("named");
        QTest::newRow("Big5") << 1 << "有 Big5 沒有的字";
        QTest::newRow("Big5-HKSCS") << 2 << "有 Big5-HKSCS 沒有的字";
    }
    void exportNamesTheEncodingThatLacks()
    {
        QFETCH(int, encoding);
        QFETCH(QString, named);
        // The converter is not on every system.
        if (encoding == 2 && !Csv::Big5HkscsAvailable())
            QSKIP("no Big5-HKSCS converter");
        // A name outside both encodings, so either choice must refuse it.
        open({{"A-1", "P1", "X1", "\U0001F600", {}, {}, "S1"}});
        QWidget* window = openItem("Ctrl+W", QStringLiteral("匯出名冊"));
        labelled(window, QStringLiteral("檔案"))->setText(scratchPath("lacks.csv"));
        labelled<QComboBox>(window, QStringLiteral("編碼"))->setCurrentIndex(encoding);
        buttonNamed(window, QStringLiteral("確定"))->click();
        const QStringList said = dialogs.Take();
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().contains(named), qPrintable(said.first()));
        // A refused export leaves no file, not even a partial one.
        QVERIFY(!QFileInfo::exists(scratchPath("lacks.csv")));
        window->close();
    }

    // The window's export meets the command's refusals, through the same operation: a planted link is never
    // written through, the data folder never written into, and a new file is the owner's only.
    void exportRefusals_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a planted link") << "link"
                                        << "它是符號連結";
        QTest::newRow("the register") << "register"
                                      << "會蓋掉名冊或帳號";
        QTest::newRow("owner-only under umask 000") << "new"
                                                    << "已匯出 3 筆到";
    }
    void exportRefusals()
    {
        QFETCH(QString, target);
        QFETCH(QString, shown);
        open();
        const QString victim = scratchPath("victim");
        writeFile(victim, "keep");
        QString path = scratchPath("out.csv");
        // A link at the target pointing to victim; for "register" the target is the register file
        // itself; for "new" a plain new path.
        if (target == "link")
            QVERIFY(QFile::link(victim, path));
        else if (target == "register")
            path = DataFolder::RecordDatabase();
        const QByteArray before = fileHash(DataFolder::RecordDatabase());
        QWidget* window = openItem("Ctrl+W", QStringLiteral("匯出名冊"));
        labelled(window, QStringLiteral("檔案"))->setText(path);
        // With the umask at 0 a file made with default permissions would be readable by all, so a
        // 0600 result shows the export restricts the file itself; the old umask comes back right
        // after the click.
        const mode_t umask = ::umask(0);
        buttonNamed(window, QStringLiteral("確定"))->click();
        ::umask(umask);
        const QStringList said = dialogs.Take();
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().contains(shown), qPrintable(said.first()));
        QFile kept(victim);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // Whatever happened, the file behind the link keeps its contents.
        QCOMPARE(kept.readAll(), QByteArray("keep"));
        // A refused export leaves the register as it was; one written is an entry of its trail.
        if (!TestData::OnServer() && target != "new")
            QCOMPARE(fileHash(DataFolder::RecordDatabase()), before);
        if (target == "new") {
            struct stat info = {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
            // Only the owner may read or write the new file.
            QCOMPARE(int(info.st_mode & 0777), 0600);
        }
    }

    void printSettings()
    {
        open();
        QWidget* window = openItem("Ctrl+U", QStringLiteral("列印設定"));
        labelled(window, QStringLiteral("學校名稱"))->setText(QStringLiteral("示範高工"));
        labelled(window, QStringLiteral("有效期限"))->setText(QStringLiteral("有效期限：115 學年度"));
        buttonNamed(window, QStringLiteral("確定"))->click();
        // Read back from the register, not from the window.
        QCOMPARE(PrintSettings::Value(form->ADOConnection1, PrintSettings::School), QStringLiteral("示範高工"));

        // Shown again as set; an emptied box unsets its line, 取消 changes nothing.
        window = openItem("Ctrl+U", QStringLiteral("列印設定"));
        QCOMPARE(labelled(window, QStringLiteral("有效期限"))->text(), QStringLiteral("有效期限：115 學年度"));
        // Emptied and confirmed: the school's line is unset, not kept as an empty value.
        labelled(window, QStringLiteral("學校名稱"))->clear();
        buttonNamed(window, QStringLiteral("確定"))->click();
        window = openItem("Ctrl+U", QStringLiteral("列印設定"));
        labelled(window, QStringLiteral("有效期限"))->clear();
        // 取消 keeps the validity line that was emptied in the box.
        buttonNamed(window, QStringLiteral("取消"))->click();
        const auto list = PrintSettings::List(form->ADOConnection1);
        // Only the validity line is left.
        QCOMPARE(list.size(), size_t(1));
        QCOMPARE(list.front().first, PrintSettings::Validity);
        QCOMPARE(dialogs.Take(), QStringList{});
    }

    // What the system says of a failed output comes in Chinese words, its own text after them; a failed backup
    // says that nothing was backed up.
    void systemFailuresInChinese_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("shown");
        QTest::newRow("backup to a missing stick") << "備份"
                                                   << "usb"
                                                   << "error: 找不到資料夾 %1（隨身碟插好了嗎？），沒有備份";
        QTest::newRow("backup to a file") << "備份"
                                          << "file"
                                          << "error: %1 不是資料夾，沒有備份";
        QTest::newRow("export into a missing folder")
            << "匯出名冊"
            << "gone/out.xlsx"
            << "error: 無法寫入 %1：找不到這個檔案或資料夾（No such file or directory）";
    }
    void systemFailuresInChinese()
    {
        QFETCH(QString, item);
        QFETCH(QString, target);
        QFETCH(QString, shown);
        if (TestData::OnServer() && item == "備份")
            QSKIP("a server's backup is pg_dump's");
        open();
        // Makes "file" exist as a plain file; "usb" and the folder "gone" do not exist.
        writeFile(scratchPath("file"), "not a folder");
        // The title is also the item's window title.
        QWidget* window = openItem(item == "備份" ? "Ctrl+B" : "Ctrl+W", item);
        labelled(window, item == "備份" ? QStringLiteral("資料夾") : QStringLiteral("檔案"))
            ->setText(scratchPath(target));
        buttonNamed(window, QStringLiteral("確定"))->click();
        const QStringList said = dialogs.Take();
        QCOMPARE(said.size(), 1);
        // The message starts with the Chinese text naming the path; the system's own text may
        // follow.
        QVERIFY2(said.first().startsWith(shown.arg(scratchPath(target))), qPrintable(said.first()));
        window->close();
    }

    void backupAndRestore()
    {
        if (TestData::OnServer())
            QSKIP("a server's backup is pg_dump's");
        open();
        // The stick is there: a backup never makes the folder it is asked to go into.
        QVERIFY(QDir().mkpath(scratchPath("usb")));
        QWidget* window = openItem("Ctrl+B", QStringLiteral("備份"));
        labelled(window, QStringLiteral("資料夾"))->setText(scratchPath("usb"));
        buttonNamed(window, QStringLiteral("確定"))->click();
        // The backup is one new folder inside the one given.
        const QStringList made = QDir(scratchPath("usb")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(made.size(), 1);
        const QString backup = QDir(scratchPath("usb")).filePath(made.first());
        QCOMPARE(dialogs.Take(), QStringList{"message: 已備份到 " + backup});

        // Two confirmations, one for each 刪除 click below.
        dialogs.Answer(true); // 刪除 of two records, after the backup
        dialogs.Answer(true);
        click(ui().BitBtn6);
        click(ui().BitBtn6);
        // The boxes of the deletions are not checked, only dropped.
        dialogs.Take();
        QCOMPARE(stored().size(), 1);
        // The register with one record, which the refused restore must keep and the real one must
        // set aside.
        const QByteArray before = fileHash(DataFolder::RecordDatabase());

        // Another program on the data folder: refused, the register as it was.
        QProcess other;
        // A second process takes a shared flock on the data folder and prints once it holds it, so
        // the wait below returns only after the lock is taken.
        other.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                                QStringLiteral("import fcntl, os, sys, time\n"
                                                               "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                                               "fcntl.flock(fd, fcntl.LOCK_SH)\n"
                                                               "print('locked', flush=True)\n"
                                                               "time.sleep(60)\n"),
                                                DataFolder::Path()});
        QVERIFY(other.waitForReadyRead(10000));
        window = openItem("Ctrl+K", QStringLiteral("還原"));
        labelled(window, QStringLiteral("資料夾"))->setText(backup);
        // Before restoring, the window says what the backup holds: 3 records and 1 account.
        const QList<QLabel*> labels = window->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](QLabel* l) {
            return l->text().contains(QStringLiteral("名冊：3 筆")) && l->text().contains(QStringLiteral("帳號：1 個"));
        }));
        dialogs.Answer(true);
        buttonNamed(window, QStringLiteral("確定"))->click();
        const QStringList refused = dialogs.Take();
        // The confirmation, then the refusal.
        QCOMPARE(refused.size(), 2);
        QCOMPARE(refused[0], QStringLiteral("confirm: 還原會取代目前的名冊與帳號，確定要還原嗎？"));
        QVERIFY2(refused[1].startsWith(QStringLiteral("error: 另一個程式正在使用資料夾")), qPrintable(refused[1]));
        QCOMPARE(fileHash(DataFolder::RecordDatabase()), before);
        // After the refusal the window still shows the one record.
        QCOMPARE(form->ADOTable1.RecordCount(), 1); // the window reads the register again
        // Ending the process releases its lock, so the second attempt can go through.
        other.kill();
        other.waitForFinished();

        dialogs.Answer(true);
        buttonNamed(window, QStringLiteral("確定"))->click();
        const QStringList restored = dialogs.Take();
        QCOMPARE(restored.size(), 2);
        QVERIFY2(restored[1].startsWith(QStringLiteral("message: 已還原名冊與帳號")), qPrintable(restored[1]));
        // A restore hides the record window and marks it as restored, which TakeRestored()
        // reports.
        QVERIFY(!form->isVisible());
        QVERIFY(form->TakeRestored());
        QCOMPARE(stored(), (QStringList{"A-1", "B-2", "C-3"}));
        // The replaced register is kept under a name of its own, which the message gives.
        const QStringList kept =
            QDir(DataFolder::Path())
                .entryList({QFileInfo(DataFolder::RecordDatabase()).fileName() + ".before-restore*"});
        QCOMPARE(kept.size(), 1);
        QVERIFY2(restored[1].contains(kept.first()), qPrintable(restored[1]));
        // The file kept aside is the register as it was before the restore, byte for byte.
        QCOMPARE(fileHash(QDir(DataFolder::Path()).filePath(kept.first())), before);
    }

    // 學年度更換: the table as proposed, a class typed by the clerk kept when a last grade changes, the backup first,
    // then the register rolled over and shown as stored.
    void rolloverWizard()
    {
        // One record of twelve values: plate, permit, class and photo vary, the rest are the same
        // for all three.
        const auto record = [](const char* plate, const char* permit, const char* klass, QVariant photo) {
            return std::vector<QVariant>{plate, permit, {}, "甲", "資管", klass, {}, {}, {}, {}, photo, "日間部"};
        };
        const std::vector<std::vector<QVariant>> records{record("A-1", "P1", "資管一甲", {}),
                                                         record("B-2", "P2", "資管四甲", TestData::SampleBitmap()),
                                                         record("C-3", "P3", "資管專班", {})};
        open(records);
        // Looked up anew each time, since open() builds a new form.
        const auto item = [this] { return form->findChild<QAction*>(QStringLiteral("Rollover1")); };
        QVERIFY(ui().T1->actions().contains(item()));
        click(ui().BitBtn8); // 修改
        ui().DBEdit3->setText(QStringLiteral("typed"));
        item()->trigger();
        // A pending change refuses the item as it does the others, and no rollover window opens.
        QCOMPARE(dialogs.Take(), QStringList{Refused});
        QVERIFY(!windowTitled(QStringLiteral("學年度更換")));

        open(records);
        item()->trigger();
        QWidget* window = windowTitled(QStringLiteral("學年度更換"));
        QVERIFY(window);
        auto* classes = window->findChild<QTableWidget*>(QStringLiteral("classes"));
        auto* lastGrades = window->findChild<QTableWidget*>(QStringLiteral("lastGrades"));
        const auto column = [&](int c) {
            QStringList texts;
            for (int r = 0; r < classes->rowCount(); ++r)
                texts << classes->item(r, c)->text();
            return texts;
        };
        // Column 2 holds each class, column 3 how many records it has, column 4 what it becomes.
        QCOMPARE(column(2), (QStringList{"資管一甲", "資管四甲", "資管專班"}));
        QCOMPARE(column(3), (QStringList{"1", "1", "1"}));
        // 一 moves to 二; 四 is the last grade, so 資管四甲 graduates; 資管專班 has no grade and stays as it
        // is.
        QCOMPARE(column(4), (QStringList{"資管二甲", "畢業", "資管專班"}));
        classes->item(2, 4)->setText(QStringLiteral("資管專班二"));
        QCOMPARE(lastGrades->item(0, 1)->text(), QStringLiteral("4"));
        // A last grade of 5 makes 資管四甲 move to 資管五甲, while the class typed in column 4 stays.
        lastGrades->item(0, 1)->setText(QStringLiteral("5"));
        QCOMPARE(column(4), (QStringList{"資管二甲", "資管五甲", "資管專班二"}));
        lastGrades->item(0, 1)->setText(QStringLiteral("九"));
        // Text that is no grade is put back to the grade before.
        QCOMPARE(lastGrades->item(0, 1)->text(), QStringLiteral("5")); // no grade: as it was
        lastGrades->item(0, 1)->setText(QStringLiteral("4"));
        // 4 again makes the class graduate once more; the typed class still stays.
        QCOMPARE(column(4), (QStringList{"資管二甲", "畢業", "資管專班二"}));

        // The year sets the proposed date of the 有效期限 box.
        window->findChild<QSpinBox*>(QStringLiteral("year"))->setValue(115);
        QCOMPARE(window->findChild<QDateEdit*>(QStringLiteral("until"))->date(), QDate(2027, 7, 31));
        window->findChild<QRadioButton*>(QStringLiteral("removeGraduates"))->click();
        // Only the files have a backup to make; on the server the box is left alone.
        if (!TestData::OnServer()) {
            QVERIFY(QDir().mkpath(scratchPath("usb")));
            labelled(window, QStringLiteral("先備份到"))->setText(scratchPath("usb"));
        }
        dialogs.Answer(true);
        buttonNamed(window, QStringLiteral("確定"))->click();
        const QStringList shown = dialogs.Take();
        QCOMPARE(shown.size(), 2);
        // The confirmation counts the rows as proposed: two move up, one graduates and is removed
        // with its photo.
        QCOMPARE(shown[0],
                 QStringLiteral("confirm: 更換為 115 學年度：升級 2 筆，畢業 1 筆將刪除（連同相片）。確定要執行嗎？"));
        QVERIFY2(shown[1].startsWith(
                     QStringLiteral("message: 已更換為 115 學年度：升級 2 筆，畢業 1 筆（已刪除），有效期限設為 "
                                    "2027/07/31（2 張停車證）")),
                 qPrintable(shown[1]));
        if (!TestData::OnServer())
            QCOMPARE(QDir(scratchPath("usb")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        QVERIFY(!windowTitled(QStringLiteral("學年度更換")));
        // B-2 graduated and was removed; the class typed by the clerk was stored.
        QCOMPARE(stored(QStringLiteral("班級")), (QStringList{"資管二甲", "資管專班二"}));
        // The window reads the register again, as F5 does.
        QCOMPARE(form->ADOTable1.RecordCount(), 2);
        // DBEdit5 shows the current record's new class.
        QCOMPARE(ui().DBEdit5->text(), QStringLiteral("資管二甲"));
    }

    void photos()
    {
        open();
        const QString folder = scratchPath("photos");
        QDir().mkpath(folder);
        writeFile(folder + "/S1.png", pngBytes());
        writeFile(folder + "/S2.png", "not a picture");
        // S1 matches a record, S2 is no picture, S9 matches no record.
        writeFile(folder + "/S9.png", pngBytes());
        QWidget* window = openItem("Ctrl+G", QStringLiteral("匯入相片"));
        // 學號 is the field proposed for matching file names.
        QCOMPARE(labelled<QComboBox>(window, QStringLiteral("檔名欄位"))->currentText(), QStringLiteral("學號"));
        files.Choose(folder);
        buttonNamed(window, QStringLiteral("瀏覽…"))->click();
        // 檢查 only lists what would happen.
        buttonNamed(window, QStringLiteral("檢查"))->click();
        // Nothing written before the clerk has seen what matches.
        QVERIFY(ui().DBImage1->Picture().isNull());
        QCOMPARE(
            labelled<QPlainTextEdit>(window, QStringLiteral("檢查結果"))->toPlainText().split(u'\n'),
            (QStringList{"共 3 個檔案：1 個會匯入，2 個不會匯入：", "S2.png：無法讀成圖片", "S9.png：沒有對應的資料"}));
        buttonNamed(window, QStringLiteral("匯入"))->click();
        // The message lists each file left out, with its reason.
        QCOMPARE(
            dialogs.Take(),
            QStringList{"message: 已匯入 1 張相片，2 個檔案沒有匯入：\nS2.png：無法讀成圖片\nS9.png：沒有對應的資料"});
        // Once the photos are written the window closes, on A-1, whose photo is now shown.
        QVERIFY(!window->isVisible());
        QCOMPARE(plate(), QStringLiteral("A-1"));
        QVERIFY(!ui().DBImage1->Picture().isNull());

        // The grid covers the photo box: hovering a row's photo cell shows its photo at its own size, a row
        // without one shows nothing.
        DBGrid* grid = ui().DBGrid1;
        // Column 10 is the photo cell; a tooltip help event at the cell's centre is sent to the
        // viewport as hovering would, and the tooltip's text is returned, or an empty string when
        // none shows.
        const auto hover = [grid](int row) {
            const QModelIndex cell = grid->model()->index(row, 10);
            grid->scrollTo(cell);
            const QPoint at = grid->visualRect(cell).center();
            QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
            QApplication::sendEvent(grid->viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        // B-2, row 1, has no photo, so no tooltip shows.
        QCOMPARE(hover(1), QString());
        const QString tip = hover(0);
        QVERIFY2(tip.startsWith("<img src=\"data:image/png;base64,"), qPrintable(tip.left(40)));
        // The image is shown at its own size, the 8 by 6 of pngBytes().
        QVERIFY(tip.endsWith("width=\"8\" height=\"6\">"));

        window = openItem("Ctrl+J", QStringLiteral("匯出相片"));
        labelled(window, QStringLiteral("資料夾"))->setText(scratchPath("out"));
        // Files are named by plate, so A-1's photo goes out as A-1.png.
        labelled<QComboBox>(window, QStringLiteral("檔名欄位"))->setCurrentText(QStringLiteral("車牌號碼"));
        buttonNamed(window, QStringLiteral("確定"))->click();
        QCOMPARE(dialogs.Take(), QStringList{"message: 已匯出 1 張相片到 " + scratchPath("out")});
        QVERIFY(!QImage(scratchPath("out/A-1.png")).isNull());
    }

private:
    // A mouse click, so the button's signals fire as from the clerk's hand.
    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
};

QTEST_MAIN(TestClerkTools)
#include "TestClerkTools.moc"
