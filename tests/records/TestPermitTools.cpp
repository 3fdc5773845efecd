// The menu 車證 driven as the clerk drives it, on the store in use (files, or a server with KELVO_TEST_PG): each
// command refuses while a change is pending and leaves the window showing the register as stored; the line at the
// right of the menu bar says the current permit's state; 儲存 keeps the plate's key.
#include "../print/PdfTools.h"
#include "ScriptedDialogs.h"
#include "TestData.h"

#include "controls/DBEdit.h"
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "records/PermitTools.h"
#include "records/PreviewWindow.h"
#include "records/Unit2.h"
#include "schema/Permits.h"
#include "schema/Store.h"
#include "ui_Form2.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace {

// The print dialog answered with a PDF file: the preview writes the pages there.
class PdfPrompts : public PreviewPrompts
{
public:
    // Set by a test before it triggers printing; SetUpPrinter sends the output there.
    QString path;
    QString SaveFileName(QWidget*, const QString&) override { return {}; }
    bool SetUpPrinter(QWidget*, QPrinter& printer) override
    {
        // A file name ending in .pdf makes QPrinter write PDF, so the printed card can be read
        // back with PdfTools.
        printer.setOutputFileName(path);
        // Returning true accepts the setup, as a clerk pressing Print would.
        return true;
    }
};

std::vector<QVariant> row(const char* plate, const char* permit, const char* division, const char* department,
                          const char* klass)
{
    // Twelve columns in the order TestData::MakeRecordDatabase takes them; every record shares the
    // same name, and the eleventh value is a null QVariant.
    return {plate, permit, "", "王小明", department, klass, "", "", "", "", {}, division};
}

std::vector<std::vector<QVariant>> register4()
{
    // The third record has no permit number (the "no number" state line) and is the only one in
    // 進修部, so the 日間部 batch in setValidity counts three records.
    return {row("KLM-0001", "P2026-1", "日間部", "資管系", "資管一甲"),
            row("KLM-0002", "P2026-2", "日間部", "資管系", "資管二甲"),
            row("KLM-0003", "", "進修部", "電機系", "進電一甲"),
            row("KLM-0004", "P2026-4", "日間部", "電機系", "電一甲")};
}

QLabel* labelled(QWidget* window, const QString& text)
{
    // Returns the first label with exactly this text, or null if none has it.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}
template <class T> T* buddy(QWidget* window, const QString& text)
{
    QLabel* label = labelled(window, text);
    // Null if no label has the text or if its buddy is not a T.
    return label ? qobject_cast<T*>(label->buddy()) : nullptr;
}

} // namespace

// The same member objects serve every test function; open() resets the data and builds a new form
// each time.
class TestPermitTools : public QObject
{
    Q_OBJECT

    ScriptedDialogs dialogs;
    // One instance serves all tests; a test that prints sets its path first.
    PdfPrompts prompts;
    // The temporary directory, and any PDFs written into it, last until the test object is
    // destroyed.
    QTemporaryDir out;
    std::unique_ptr<TForm2> form;
    // A connection of its own, so checks read what the store holds rather than what the form
    // shows.
    Connection check{QStringLiteral("Check")};

    Ui::Form2& ui() { return *form->ui; }
    QString shownState() { return form->PermitCommands()->StateText(); }

    // The register, the permits' tables as a desk that may write has them, and the window on its first record.
    void open(const QStringList& statements = {})
    {
        // Order matters: the register is rebuilt, the permit tables are created on it, and only
        // then do the statements run, so an INSERT into KelvoPermits finds its table and a DROP
        // has one to remove.
        TestData::FreshDataFolder();
        TestData::MakeRecordDatabase(register4());
        Store::UseRegister(check);
        check.Open();
        Permits::CreateMissing(check);
        TestData::ExecOnRecords(statements);
        // Drops any lines left from the previous test, so Take() sees only what this test causes.
        dialogs.Clear();
        // Built after the statements, so the form's first display reads the prepared state.
        form = std::make_unique<TForm2>(dialogs);
        form->SetPreviewPrompts(&prompts);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    // Typed as a user types, in place of what the box held.
    void type(QLineEdit* box, const QString& text)
    {
        // selectAll means the first typed character replaces the box's old content.
        box->setFocus();
        box->selectAll();
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_A, QString(c), Qt::NoModifier);
    }
    // trigger() runs the command synchronously, so any modal box it opens must already have an
    // answer waiting: a scripted one in dialogs or a timer set by answer().
    void trigger(const char* item) { form->findChild<QAction*>(QString::fromLatin1(item))->trigger(); }
    // Answers the next modal box titled `title` with `fill`, then its 確定 (or 取消 when `fill` says false).
    void answer(const QString& title, std::function<bool(QDialog*)> fill)
    {
        // Set up before the trigger: the modal box's exec() blocks the caller, and the timer fires
        // inside that box's event loop, checking every 10 ms until a box with the given title is
        // active.
        auto* poll = new QTimer(this);
        poll->setInterval(10);
        connect(poll, &QTimer::timeout, this, [poll, title, fill] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box || box->windowTitle() != title)
                return;
            // Deletion is deferred because this runs inside the timer's own timeout; stopping it
            // keeps it from answering a second box.
            poll->deleteLater();
            poll->stop();
            const bool ok = fill(box);
            auto* buttons = box->findChild<QDialogButtonBox*>();
            // fill's result picks the button: true presses Ok, false presses Cancel.
            buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        poll->start();
    }
    Permits::Permit stored(const QString& number)
    {
        const std::optional<Permits::Permit> permit = Permits::Find(check, number);
        // When no row exists, a default Permit comes back, whose stored field the tests read to
        // assert that nothing was written.
        return permit ? *permit : Permits::Permit{};
    }

private Q_SLOTS:
    void cleanup()
    {
        // Closes any other visible window, such as a print preview, so it does not carry over into
        // the next test.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != form.get() && window->isVisible())
                window->close();
        }
        form.reset();
        check.Close();
        // Every scripted answer must have been used; one left over means a confirmation the test
        // expected never appeared.
        QCOMPARE(dialogs.PendingAnswers(), 0);
    }

    void stateLine_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<int>("steps"); // 下一筆 from the first record
        QTest::addColumn<QString>("line");
        // %1 takes the last four values: the expiry date, the state, the revocation date and the
        // reason.
        const QString insert = QStringLiteral("INSERT INTO KelvoPermits (\"停車證號\", \"有效期限\", \"狀態\", "
                                              "\"註銷日期\", \"註銷原因\") VALUES ('P2026-1', %1)");
        QTest::newRow("nothing happened to it") << QStringList() << 0 << "車證 P2026-1：有效（未設效期）";
        QTest::newRow("valid until") << QStringList{insert.arg("'2999-07-31', '有效', NULL, NULL")} << 0
                                     << "車證 P2026-1：有效，至 2999-07-31";
        QTest::newRow("expired") << QStringList{insert.arg("'2000-07-31', '有效', NULL, NULL")} << 0
                                 << "車證 P2026-1：已過期（效期至 2000-07-31）";
        QTest::newRow("revoked") << QStringList{insert.arg("'2999-07-31', '註銷', '2026-12-17', '遺失補發'")} << 0
                                 << "車證 P2026-1：已註銷（遺失補發，2026-12-17）";
        // Two 下一筆 presses from record 1 reach record 3, KLM-0003, which has an empty permit
        // number.
        QTest::newRow("no number") << QStringList() << 2 << "此筆資料沒有停車證號";
        QTest::newRow("other record") << QStringList() << 1 << "車證 P2026-2：有效（未設效期）";
        // A desk that could not create the tables reads every permit as valid with no date.
        QTest::newRow("no tables") << QStringList{"DROP TABLE KelvoPermits", "DROP TABLE KelvoKey"} << 3
                                   << "車證 P2026-4：有效（未設效期）";
    }
    void stateLine()
    {
        QFETCH(QStringList, statements);
        QFETCH(int, steps);
        QFETCH(QString, line);
        open(statements);
        for (int i = 0; i < steps; ++i)
            ui().BitBtn3->click();
        // QTRY because the permit is read once stepping has stopped, not during the click itself.
        QTRY_COMPARE(shownState(), line);
        // Whole, in the free part of the menu bar.
        QLabel* label = form->PermitCommands()->StateLine();
        QCOMPARE(label->text(), line);
        // The label must not cover any menu title and must lie wholly inside the bar.
        for (QAction* menu : ui().MainMenu1->actions())
            QVERIFY(!label->geometry().intersects(ui().MainMenu1->actionGeometry(menu)));
        QVERIFY(ui().MainMenu1->rect().contains(label->geometry()));
    }

    // Held 下一筆: the steps paint at once, and the permit is read once they stop.
    void burstReadsOnce()
    {
        open();
        PermitTools* tools = form->PermitCommands();
        // Waits for the first record's read, so that `before` already counts it.
        QTRY_VERIFY(!shownState().isEmpty());
        const int before = tools->Reads();
        ui().BitBtn3->click();
        ui().BitBtn3->click();
        ui().BitBtn3->click();
        // The record fields follow each click at once, landing on the fourth record after three
        // clicks.
        QCOMPARE(ui().DBEdit1->text(), QStringLiteral("KLM-0004"));
        QTRY_COMPARE(shownState(), QStringLiteral("車證 P2026-4：有效（未設效期）"));
        // Only the record where stepping stopped is read: exactly one more read.
        QCOMPARE(tools->Reads(), before + 1);
    }

    void refusedWhileChanging_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("補發車證") << "R2";
        QTest::newRow("註銷車證") << "X1";
        QTest::newRow("延長效期") << "E2";
        QTest::newRow("整批設定效期") << "B2";
    }
    void refusedWhileChanging()
    {
        QFETCH(QString, item);
        open();
        // BitBtn8 (修改) puts the record into editing; typing then leaves a change pending.
        ui().BitBtn8->click();
        type(ui().DBEdit3, QStringLiteral("改了"));
        trigger(qPrintable(item));
        QCOMPARE(dialogs.Take(), QStringList{"message: 請先儲存或取消目前的資料"});
        // After the refusal the change is neither saved nor cancelled: the table is still editing
        // and the typed text remains.
        QVERIFY(form->ADOTable1.Editing());
        QCOMPARE(ui().DBEdit3->text(), QStringLiteral("改了"));
        QVERIFY(!stored("P2026-1").stored);
    }

    // The old card is revoked, the window shows the new number at once, and the new card goes to the printer.
    void reissue()
    {
        open();
        prompts.path = out.filePath("card.pdf");
        // Scripts a yes for the confirmation that 補發車證 asks first.
        dialogs.Answer(true);
        trigger("R2");
        QCOMPARE(dialogs.Take(),
                 QStringList({"confirm: 確定要補發車證嗎？\n車證 P2026-1 會註銷（遺失補發），並發給新的證號",
                              "message: 已補發車證 P2026-1-R1，車證 P2026-1 已註銷；接著列印新的車證"}));
        // The new number is the old one with "-R1" added: P2026-1 becomes P2026-1-R1, shown at
        // once in the permit field.
        QCOMPARE(ui().DBEdit2->text(), QStringLiteral("P2026-1-R1"));
        QCOMPARE(shownState(), QStringLiteral("車證 P2026-1-R1：有效（未設效期）"));
        const Permits::Permit old = stored("P2026-1");
        QVERIFY(old.revoked);
        QCOMPARE(old.reason, Permits::Reason::Reissued);
        const QString card = PdfTools::Text(prompts.path);
        QVERIFY2(card.contains("P2026-1-R1") && card.contains("KLM-0001"), qPrintable(card));
        // The card is a one-page PDF naming both the new permit and the plate.
        QCOMPARE(PdfTools::Pages(prompts.path), 1);
    }

    void reissueDeclined()
    {
        open();
        dialogs.Answer(false);
        trigger("R2");
        // Only the confirmation appears: no message and no card.
        QCOMPARE(dialogs.Take().size(), 1);
        QCOMPARE(ui().DBEdit2->text(), QStringLiteral("P2026-1"));
        QVERIFY(!stored("P2026-1").stored);
    }

    void revoke_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("revoked") << true << true;
        QTest::newRow("box cancelled") << false << false;
        // "box cancelled" presses Cancel in the reason box, so no confirmation follows and no
        // answer is scripted; an unused answer would fail cleanup.
        QTest::newRow("not confirmed") << true << false;
    }
    void revoke()
    {
        QFETCH(bool, chosen);
        QFETCH(bool, confirmed);
        open();
        QStringList offered;
        // Gathers the offered reasons and picks 違規 before the box is accepted or cancelled.
        answer("註銷車證", [&](QDialog* box) {
            auto* reasons = buddy<QComboBox>(box, "原因");
            for (int i = 0; i < reasons->count(); ++i)
                offered << reasons->itemText(i);
            reasons->setCurrentText("違規");
            return chosen;
        });
        if (chosen)
            dialogs.Answer(confirmed);
        trigger("X1");
        QCOMPARE(offered, QStringList({"遺失補發", "退學", "違規", "其他"}));
        QCOMPARE(dialogs.Take(), chosen ? QStringList{"confirm: 確定要註銷車證 P2026-1（違規）嗎？"} : QStringList());
        const Permits::Permit permit = stored("P2026-1");
        QCOMPARE(permit.revoked, confirmed);
        if (confirmed) {
            QCOMPARE(permit.reason, Permits::Reason::Violation);
            // Only the start is compared, since the revocation date is the day the test runs.
            QVERIFY2(shownState().startsWith("車證 P2026-1：已註銷（違規，"), qPrintable(shownState()));
        }
    }

    void extend_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QDate>("proposed"); // null: 7/31 of this school year
        const QString insert = QStringLiteral("INSERT INTO KelvoPermits (\"停車證號\", \"有效期限\", \"狀態\", "
                                              "\"註銷日期\", \"註銷原因\") VALUES ('P2026-1', %1)");
        // With no stored date the box proposes the end of the current school year; with a stored
        // date it proposes that date.
        QTest::newRow("no date yet") << QStringList() << QStringList() << QDate();
        QTest::newRow("from its date") << QStringList{insert.arg("'2030-07-31', '有效', NULL, NULL")} << QStringList()
                                       << QDate(2030, 7, 31);
        QTest::newRow("revoked") << QStringList{insert.arg("'2030-07-31', '註銷', '2026-12-17', '違規'")}
                                 << QStringList{"confirm: 車證 P2026-1 已註銷，設定效期會讓它恢復有效，確定嗎？"}
                                 << QDate(2030, 7, 31);
    }
    void extend()
    {
        QFETCH(QStringList, statements);
        QFETCH(QStringList, shown);
        QFETCH(QDate, proposed);
        open(statements);
        QDate offered;
        answer("延長效期", [&](QDialog* box) {
            auto* until = buddy<QDateEdit>(box, "有效期限");
            offered = until->date();
            until->setDate(QDate(2999, 7, 31));
            return true;
        });
        // One scripted yes for each confirmation the row expects: none, or one for a revoked
        // permit.
        for (qsizetype i = 0; i < shown.size(); ++i)
            dialogs.Answer(true);
        trigger("E2");
        QCOMPARE(dialogs.Take(), shown);
        QCOMPARE(offered, proposed.isValid() ? proposed : PermitTools::EndOfSchoolYear(QDate::currentDate()));
        const Permits::Permit permit = stored("P2026-1");
        // The revoked row also becomes valid again with the new date.
        QCOMPARE(permit.validUntil, QDate(2999, 7, 31));
        QVERIFY(!permit.revoked);
        QCOMPARE(shownState(), QStringLiteral("車證 P2026-1：有效，至 2999-07-31"));
    }

    void endOfSchoolYear_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QDate>("end");
        // The school year ends on 31 July: 17 December 2026 falls in the year ending 2027-07-31,
        // the last day maps to itself, and 1 August 2027 starts the year ending 2028-07-31.
        QTest::newRow("first term") << QDate(2026, 12, 17) << QDate(2027, 7, 31);
        QTest::newRow("last day") << QDate(2027, 7, 31) << QDate(2027, 7, 31);
        QTest::newRow("first day") << QDate(2027, 8, 1) << QDate(2028, 7, 31);
    }
    void endOfSchoolYear()
    {
        QFETCH(QDate, day);
        QFETCH(QDate, end);
        QCOMPARE(PermitTools::EndOfSchoolYear(day), end);
    }

    // 部別 first, then 科系 and 班級 within it, each as the register holds them, with the count of records.
    void setValidity_data()
    {
        // The combos cascade: choosing a 部別 fills 科系, and choosing a 科系 fills 班級, with 全部 offered
        // first.
        QTest::addColumn<QString>("department"); // empty: 全部
        QTest::addColumn<QString>("klass");
        QTest::addColumn<QStringList>("classes");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QStringList>("dated");
        // 日間部 with 全部: classes come from records 1, 2 and 4; 進電一甲 belongs to 進修部 and is not
        // offered.
        QTest::newRow("division") << ""
                                  << "" << QStringList{"全部", "資管一甲", "資管二甲", "電一甲"} << "3 筆資料"
                                  << QStringList{"P2026-1", "P2026-2", "P2026-4"};
        QTest::newRow("department") << "資管系"
                                    << "" << QStringList{"全部", "資管一甲", "資管二甲"} << "2 筆資料"
                                    << QStringList{"P2026-1", "P2026-2"};
        QTest::newRow("class") << "資管系"
                               << "資管二甲" << QStringList{"全部", "資管一甲", "資管二甲"} << "1 筆資料"
                               << QStringList{"P2026-2"};
    }
    void setValidity()
    {
        QFETCH(QString, department);
        QFETCH(QString, klass);
        QFETCH(QStringList, classes);
        QFETCH(QString, count);
        QFETCH(QStringList, dated);
        open();
        QStringList divisions, departments, offered;
        QString counted;
        answer("整批設定效期", [&](QDialog* box) {
            const auto items = [](QComboBox* combo) {
                QStringList texts;
                for (int i = 0; i < combo->count(); ++i)
                    texts << combo->itemText(i);
                return texts;
            };
            auto* division = buddy<QComboBox>(box, "部別");
            // Switching to 進修部 and back checks that the lower combos are rebuilt for 日間部, not left
            // from the previous choice.
            division->setCurrentText("進修部");
            division->setCurrentText("日間部");
            divisions = items(division);
            auto* departmentBox = buddy<QComboBox>(box, "科系");
            departments = items(departmentBox);
            if (!department.isEmpty())
                departmentBox->setCurrentText(department);
            auto* classBox = buddy<QComboBox>(box, "班級");
            offered = items(classBox);
            if (!klass.isEmpty())
                classBox->setCurrentText(klass);
            // The count label is read after the last choice, so it reflects the chosen filter.
            counted = buddy<QLabel>(box, "筆數")->text();
            buddy<QDateEdit>(box, "有效期限")->setDate(QDate(2999, 7, 31));
            return true;
        });
        trigger("B2");
        QCOMPARE(divisions, QStringList({"日間部", "進修部"}));
        QCOMPARE(departments, QStringList({"全部", "資管系", "電機系"}));
        QCOMPARE(offered, classes);
        QCOMPARE(counted, count);
        QCOMPARE(dialogs.Take(),
                 QStringList{QStringLiteral("message: 已將 %1 張車證的效期設為 2999-07-31").arg(dated.size())});
        for (const char* number : {"P2026-1", "P2026-2", "P2026-4"})
            QCOMPARE(stored(number).validUntil.isValid(), dated.contains(number));
        // The window shows record 1, so its line changes only when P2026-1 was among those dated.
        QCOMPARE(shownState(), dated.contains("P2026-1") ? QStringLiteral("車證 P2026-1：有效，至 2999-07-31")
                                                         : QStringLiteral("車證 P2026-1：有效（未設效期）"));
    }

    // What the clerk saves is found by its key at once: the gate looks plates up by it.
    void saveKeepsPlateKey_data()
    {
        // "added" creates a new record with BitBtn5 (新增); "modified" edits record 1 with BitBtn8
        // (修改); both are saved with BitBtn7 (儲存).
        QTest::addColumn<bool>("adding");
        QTest::newRow("modified") << false;
        QTest::newRow("added") << true;
    }
    void saveKeepsPlateKey()
    {
        QFETCH(bool, adding);
        open();
        // Keys are brought up to date first, so saving must itself write the key for the new
        // plate.
        Permits::RefreshKeys(check);
        (adding ? ui().BitBtn5 : ui().BitBtn8)->click();
        // A record being added has no permit to speak of; one being changed keeps its stored permit's line.
        QTRY_COMPARE(shownState(), adding ? QString() : QStringLiteral("車證 P2026-1：有效（未設效期）"));
        // Full-width text with a full-width dash; the stored key for it is "XYZ99", in half-width
        // capitals with the dash removed.
        type(ui().DBEdit1, QStringLiteral("ｘｙｚ－９９"));
        ui().BitBtn7->click();
        QCOMPARE(dialogs.Take(), QStringList{"message: 資料已儲存"});
        // The key table is joined to the register by Id and searched by the plate text as typed.
        QSqlQuery keys = check.Exec(QStringLiteral("SELECT x.PlateKey FROM KelvoKey x JOIN Kelvo k ON k.Id = x.Id "
                                                   "WHERE k.\"車牌號碼\" = ?"),
                                    {QStringLiteral("ｘｙｚ－９９")});
        QVERIFY(keys.next());
        QCOMPARE(keys.value(0).toString(), QStringLiteral("XYZ99"));
    }
};

QTEST_MAIN(TestPermitTools)
#include "TestPermitTools.moc"
