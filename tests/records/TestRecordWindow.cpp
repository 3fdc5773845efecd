// The record window driven as a user drives it: buttons, menu shortcuts, keys in the bound controls and the
// grid, with the edit guard ruling on every change.
#include "ScriptedDialogs.h"
#include "TestData.h"

#include "controls/DBEdit.h"
#include "controls/DBGrid.h"
#include "controls/DBImage.h"
#include "dataset/Connection.h"
#include "records/GroupView.h"
#include "records/Unit2.h"
#include "schema/DataFolder.h"
#include "schema/PhotoFormat.h"
#include "schema/Schema.h"
#include "schema/Store.h"
#include "ui_Form2.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <memory>

namespace {

// Each constant is the line ScriptedDialogs records for a box: its kind, a colon, then its text.
// The tests compare these with dialogs.Lines() or dialogs.Take().
const QString Saved = QStringLiteral("message: 資料已儲存");
const QString AtFirst = QStringLiteral("message: 已再資料庫的第一筆處了");
const QString AtLast = QStringLiteral("message: 已再資料庫的最後一筆處了");
const QString AskDelete = QStringLiteral("confirm: 確定要刪除這筆資料嗎？");
const QString NoMore = QStringLiteral("message: 沒有資料了");
const QString NotFound = QStringLiteral("message: 找不到資料，請重新輸入一次");
// What each browse, add and modify button shows when the record set never opened; closedRecordSet
// checks this.
const QString Closed = QStringLiteral("error: ADOTable1: Cannot perform this operation on a closed dataset.");

// Three records that fill only the first four columns: plate, permit number, identity number and
// name. The search rows below match P2 and X3 against these.
std::vector<std::vector<QVariant>> threeRows()
{
    return {{"A-1", "P1", "X1", "甲"}, {"B-2", "P2", "X2", "乙"}, {"C-3", "P3", "X3", "丙"}};
}

// Reads one column straight from the store, defaulting to the plates, in stored order. A null
// shows as "<null>", as addThenSaveAddsAnEmptyRow relies on.
QStringList stored(const QString& column = QStringLiteral("車牌號碼"))
{
    return TestData::StoredColumn(column);
}

} // namespace

class TestRecordWindow : public QObject
{
    Q_OBJECT

    ScriptedDialogs dialogs;
    std::unique_ptr<TForm2> form;

    Ui::Form2& ui() { return *form->ui; }
    Table& table() { return form->ADOTable1; }

    // Makes a fresh data folder holding the given rows, then opens the window over it.
    void open(const std::vector<std::vector<QVariant>>& rows = threeRows())
    {
        TestData::FreshDataFolder();
        TestData::MakeRecordDatabase(rows);
        start();
    }
    // Builds the window over whatever data folder exists, so closedRecordSet and readOnlyDesk can
    // prepare the folder themselves. It waits until the window is active so that later key clicks
    // reach it.
    void start()
    {
        dialogs.Clear();
        form = std::make_unique<TForm2>(dialogs);
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Types into a bound edit box the way a user does: click into it, then the keys.
    void type(QLineEdit* box, const QString& text)
    {
        QTest::mouseClick(box, Qt::LeftButton);
        // End puts the cursor after the stored text, so typing 改 into 甲 gives 甲改.
        QTest::keyClick(box, Qt::Key_End);
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_A, QString(c), Qt::NoModifier);
    }
    // The first edit box, used throughout as the plate of the current record.
    QString plate() { return ui().DBEdit1->text(); }

private Q_SLOTS:
    void cleanup()
    {
        form.reset();
        // Each answer queued with dialogs.Answer must have been used up by a confirm.
        QCOMPARE(dialogs.PendingAnswers(), 0);
    }

    // The server restarts under a pending change: 儲存 saves it once, with nothing more to see.
    void serverRestartsUnderAPendingChange_data()
    {
        QTest::addColumn<bool>("insert");
        QTest::newRow("modification") << false;
        QTest::newRow("addition") << true;
    }
    void serverRestartsUnderAPendingChange()
    {
        QFETCH(bool, insert);
        // Get returns null when no test server is set up, and the test is then skipped.
        TestData::OwnServer* server = TestData::OwnServer::Get();
        if (!server)
            QSKIP("needs a server: KELVO_TEST_PG and its programs");
        open();
        // BitBtn5 is 新增 and BitBtn8 is 修改.
        click(insert ? ui().BitBtn5 : ui().BitBtn8);
        type(ui().DBEdit3, "改");
        server->Restart();
        // BitBtn7 is 儲存, pressed after the restart with the change still pending.
        click(ui().BitBtn7);
        QCOMPARE(dialogs.Take(), QStringList{Saved});
        QCOMPARE(table().State(), DataSetState::Browse);
        // An addition stores the typed name alone in a fourth row; a modification extends 甲 on the
        // first record.
        QCOMPARE(stored("姓名"), insert ? (QStringList{"甲", "乙", "丙", "改"}) : (QStringList{"甲改", "乙", "丙"}));
        QCOMPARE(ui().DBGrid1->model()->rowCount(), insert ? 4 : 3);
        // The window reads on as before.
        click(ui().BitBtn4);
        QCOMPARE(plate(), QStringLiteral("C-3"));
        QCOMPARE(dialogs.Take(), QStringList{});
    }

    // After a restart the window reads as before, with nothing to see: a step onto rows not yet read, a search,
    // F5, the group view.
    void readsAfterARestart_data()
    {
        QTest::addColumn<QString>("read");
        for (const char* read : {"step", "search", "F5", "group view"})
            QTest::newRow(read) << read;
    }
    void readsAfterARestart()
    {
        QFETCH(QString, read);
        TestData::OwnServer* server = TestData::OwnServer::Get();
        if (!server)
            QSKIP("needs a server: KELVO_TEST_PG and its programs");
        std::vector<std::vector<QVariant>> rows;
        // 300 rows, so some of them are still unread when the server restarts.
        for (int i = 0; i < 300; ++i)
            rows.push_back({QStringLiteral("R-%1").arg(i), {}, {}, QStringLiteral("名%1").arg(i % 3)});
        open(rows);
        server->Restart();
        if (read == "step") {
            click(ui().BitBtn4);
            // Going to the last record has to read all the way to R-299.
            QCOMPARE(plate(), QStringLiteral("R-299"));
        } else if (read == "search") {
            ui().ComboBox1->setEditText(QStringLiteral("車牌號碼"));
            ui().Edit1->setText("R-250");
            click(ui().BitBtn10);
            QCOMPARE(plate(), QStringLiteral("R-250"));
            // A record that is found is announced with a beep and no box.
            QCOMPARE(dialogs.Take(), QStringList{"beep"});
        } else if (read == "F5") {
            QTest::keyClick(ui().DBGrid1, Qt::Key_F5);
            // F5 reloads the register and goes back to the first row.
            QCOMPARE(plate(), QStringLiteral("R-0"));
        } else {
            ui().PageControl1->setCurrentWidget(ui().TabSheet2);
            QVERIFY(form->GroupView1());
            QVERIFY(form->GroupView1()->Tree()->topLevelItemCount() > 0);
        }
        QCOMPARE(dialogs.Take(), QStringList{});
        // Whichever way the window read, the grid ends up holding all 300 rows.
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 300);
    }

    // The server is away for a while: one box says so, and the window stays as it was, the typed change pending;
    // once the server is back, 儲存 saves it once.
    void serverAwayForAWhile_data()
    {
        QTest::addColumn<bool>("insert");
        QTest::newRow("modification") << false;
        QTest::newRow("addition") << true;
    }
    void serverAwayForAWhile()
    {
        QFETCH(bool, insert);
        TestData::OwnServer* server = TestData::OwnServer::Get();
        if (!server)
            QSKIP("needs a server: KELVO_TEST_PG and its programs");
        open();
        // BitBtn3 first moves to B-2, so a modification lands on 乙.
        click(ui().BitBtn3);
        click(insert ? ui().BitBtn5 : ui().BitBtn8);
        type(ui().DBEdit3, "改");
        const QString typed = ui().DBEdit3->text();
        server->Stop();
        click(ui().BitBtn7);
        QStringList shown = dialogs.Take();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith("error: 目前連不上伺服器，輸入的資料都沒有遺失"), qPrintable(shown[0]));
        QVERIFY2(shown[0].contains("\n"), qPrintable(shown[0])); // the driver's text below
        QCOMPARE(table().State(), insert ? DataSetState::Insert : DataSetState::Edit);
        QCOMPARE(ui().DBEdit3->text(), typed);
        // Under an addition, the grid still shows the pending new row as a fourth row.
        QCOMPARE(ui().DBGrid1->model()->rowCount(), insert ? 4 : 3);
        QCOMPARE(ui().DBGrid1->model()->index(0, 0).data().toString(), QStringLiteral("A-1"));
        // The last stored record, C-3, sits at grid row 3 when a new row is pending and at row 2
        // otherwise, so the order is unchanged.
        QCOMPARE(ui().DBGrid1->model()->index(insert ? 3 : 2, 0).data().toString(), QStringLiteral("C-3"));
        // Pressed again while the server is still away: the same one box, the change still pending.
        click(ui().BitBtn7);
        shown = dialogs.Take();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].startsWith("error: 目前連不上伺服器"));
        QCOMPARE(ui().DBEdit3->text(), typed);
        server->Start();
        click(ui().BitBtn7);
        QCOMPARE(dialogs.Take(), QStringList{Saved});
        QCOMPARE(stored("姓名"), insert ? (QStringList{"甲", "乙", "丙", "改"}) : (QStringList{"甲", "乙改", "丙"}));
        // F5 after the save brings no box and the same row count, so the change was stored once.
        QTest::keyClick(ui().DBGrid1, Qt::Key_F5);
        QCOMPARE(dialogs.Take(), QStringList{});
        QCOMPARE(ui().DBGrid1->model()->rowCount(), insert ? 4 : 3);
    }

    // The server goes away right after committing a save, before its answer comes back: the box says the server
    // is away; once it is back, 儲存 learns that the save was done and stores nothing twice.
    void serverAwayAfterTheCommit_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("modification") << "modify";
        QTest::newRow("addition") << "add";
        QTest::newRow("deletion") << "delete";
    }
    void serverAwayAfterTheCommit()
    {
        QFETCH(QString, change);
        TestData::OwnServer* server = TestData::OwnServer::Get();
        if (!server)
            QSKIP("needs a server: KELVO_TEST_PG and its programs");
        open();
        if (change != "delete") {
            click(change == "add" ? ui().BitBtn5 : ui().BitBtn8);
            type(ui().DBEdit3, "改");
        }
        // The hook fires once only. At the first Committed point it stops the server and returns
        // true; every other call returns false.
        bool away = false;
        form->ADOConnection1.SetWriteFaults([&](Connection::WritePoint at) {
            if (away || at != Connection::WritePoint::Committed)
                return false;
            away = true;
            server->Stop();
            return true;
        });
        // BitBtn6 is 刪除, which asks first; Answer(true) queues the yes for it.
        if (change == "delete") {
            dialogs.Answer(true);
            click(ui().BitBtn6);
        } else {
            click(ui().BitBtn7);
        }
        QVERIFY(away);
        QStringList shown = dialogs.Take();
        // A deletion shows its confirm before the error, so it gives two lines against one for a
        // save.
        QCOMPARE(shown.size(), change == "delete" ? 2 : 1);
        QVERIFY2(shown.last().startsWith("error: 目前連不上伺服器"), qPrintable(shown.join('|')));
        // An addition or modification stays pending, while a deletion goes back to browsing.
        QCOMPARE(table().State(), change == "add"      ? DataSetState::Insert
                                  : change == "modify" ? DataSetState::Edit
                                                       : DataSetState::Browse);
        server->Start();
        // The second 刪除 shows only its confirm: the first deletion is already stored, A-1 is gone
        // and B-2 is current.
        if (change == "delete") {
            dialogs.Answer(true);
            click(ui().BitBtn6);
            QCOMPARE(dialogs.Take(), QStringList{AskDelete});
            QCOMPARE(stored(), (QStringList{"B-2", "C-3"}));
            QCOMPARE(plate(), QStringLiteral("B-2"));
        } else {
            click(ui().BitBtn7);
            QCOMPARE(dialogs.Take(), QStringList{Saved});
            QCOMPARE(stored("姓名"),
                     change == "add" ? (QStringList{"甲", "乙", "丙", "改"}) : (QStringList{"甲改", "乙", "丙"}));
        }
        // Removes the hook before cleanup.
        form->ADOConnection1.SetWriteFaults({});
    }

    // A record removed at another desk: 儲存 fails, and 取消 says why the record is gone and shows the rest.
    void recordRemovedAtAnotherDesk()
    {
        open();
        click(ui().BitBtn8);
        type(ui().DBEdit3, "改");
        // A-1 is deleted behind the window's back while it is being modified.
        TestData::ExecOnRecords({"DELETE FROM Kelvo WHERE 車牌號碼 = 'A-1'"});
        click(ui().BitBtn7);
        QCOMPARE(dialogs.Take(), QStringList{"error: ADOTable1: Row cannot be located for updating. Some values may "
                                             "have been changed since it was last read."});
        // BitBtn9 is 取消.
        click(ui().BitBtn9);
        QCOMPARE(dialogs.Take(), QStringList{"message: 此筆資料已被其他人刪除"});
        QCOMPARE(table().State(), DataSetState::Browse);
        // After the cancel, B-2 is current, and the grid and the record set both hold two rows.
        QCOMPARE(plate(), QStringLiteral("B-2"));
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 2);
        QCOMPARE(table().RecordCount(), 2);
        // A cancel with the record still there says nothing.
        click(ui().BitBtn8);
        click(ui().BitBtn9);
        QCOMPARE(dialogs.Take(), QStringList{});
    }

    // 刪除 of a record another desk deleted first: said in Chinese, and the register shown as F5 shows it.
    void deleteOfARecordRemovedAtAnotherDesk()
    {
        open();
        // The first record is removed through another connection before the window tries to delete
        // it.
        TestData::ExecOnRecords({"DELETE FROM Kelvo WHERE 車牌號碼 = 'A-1'"});
        dialogs.Answer(true);
        click(ui().BitBtn6);
        // The confirm is still asked, then the plain message replaces the engine's error.
        QCOMPARE(dialogs.Take(), (QStringList{"confirm: 確定要刪除這筆資料嗎？", "message: 此筆資料已被其他人刪除"}));
        QCOMPARE(table().State(), DataSetState::Browse);
        QCOMPARE(plate(), QStringLiteral("B-2"));
        QCOMPARE(table().RecordCount(), 2);
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 2);
    }

    // A desk whose role may only read: it reads as any other; 儲存 fails with the server's text and keeps the
    // change pending.
    void readOnlyDesk()
    {
        SKIP_WITHOUT_SERVER();
        TestData::FreshDataFolder();
        TestData::MakeRecordDatabase(threeRows());
        // Both tables are made readable only for the role the window will use.
        TestData::UseReadOnlyRole({"Kelvo", "KelvoPhoto"});
        start();
        QCOMPARE(plate(), QStringLiteral("A-1"));
        click(ui().BitBtn4);
        QCOMPARE(plate(), QStringLiteral("C-3"));
        click(ui().BitBtn8);
        type(ui().DBEdit3, "改");
        click(ui().BitBtn7);
        const QStringList shown = dialogs.Take();
        QCOMPARE(shown.size(), 1);
        // The server's own text is shown, starting with the driver's ERROR prefix.
        QVERIFY2(shown[0].startsWith("error: ERROR:  permission denied for table kelvo"), qPrintable(shown[0]));
        QCOMPARE(table().State(), DataSetState::Edit);
        QCOMPARE(ui().DBEdit3->text(), QStringLiteral("丙改"));
        // Nothing was stored, yet the typed name stays in the box until 取消 below.
        QCOMPARE(stored("姓名"), (QStringList{"甲", "乙", "丙"}));
        click(ui().BitBtn9);
        // The cancel brings back the stored name 丙.
        QCOMPARE(ui().DBEdit3->text(), QStringLiteral("丙"));
        QCOMPARE(dialogs.Take(), QStringList{});
    }

    // Another desk, on its own connection, works on the same register while the window is open.
    void anotherDesk()
    {
        open();
        QCOMPARE(table().RecordCount(), 3);
        // A second connection and table over the same register, standing for the other desk.
        Connection connection(QStringLiteral("other desk"));
        Store::UseRegister(connection);
        Table other(QStringLiteral("ADOTable1"), connection, Schema::RecordTable);
        Schema::DeclareFields(other);
        other.Open();
        // Appends a record holding only the plate NEW, then renames the first record to 其他.
        other.Append();
        other.FieldAt(0).SetAsString("NEW");
        other.Post();
        other.First();
        other.Edit();
        other.FieldAt(3).SetAsString("其他");
        other.Post();

        // The search finds the new record at once.
        ui().ComboBox1->setEditText(QStringLiteral("車牌號碼"));
        // Searching by plate for the record the other desk just added.
        ui().Edit1->setText("NEW");
        click(ui().BitBtn10);
        QCOMPARE(plate(), QStringLiteral("NEW"));
        QCOMPARE(dialogs.Take(), QStringList{"beep"});
        // The grid grows to four rows as well.
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 4);

        // 儲存 over the other desk's change fails; 取消 shows what the other desk stored.
        click(ui().BitBtn1);
        // The BitBtn1 just above moved to the first record, which the other desk renamed.
        // Modifying it from the row read earlier fails on 儲存.
        click(ui().BitBtn8);
        type(ui().DBEdit3, "!");
        click(ui().BitBtn7);
        QCOMPARE(dialogs.Take(), QStringList{"error: ADOTable1: Row cannot be located for updating. Some values may "
                                             "have been changed since it was last read."});
        QCOMPARE(table().State(), DataSetState::Edit);
        // The store holds the other desk's 其他 and the null name of the NEW row.
        QCOMPARE(stored("姓名"), (QStringList{"其他", "乙", "丙", "<null>"}));
        click(ui().BitBtn9);
        QCOMPARE(ui().DBEdit3->text(), QStringLiteral("其他"));

        // F5 drops a record the other desk removed and keeps the current one.
        other.Last();
        // other.Last on the line above went to the NEW row, which the other desk now deletes.
        other.Delete();
        click(ui().BitBtn3);
        // B-2 is current before F5; it must stay current and at grid row 1 afterwards.
        QCOMPARE(plate(), QStringLiteral("B-2"));
        QTest::keyClick(ui().DBGrid1, Qt::Key_F5);
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 3);
        QCOMPARE(plate(), QStringLiteral("B-2"));
        QCOMPARE(ui().DBGrid1->currentIndex().row(), 1);
        QCOMPARE(dialogs.Take(), QStringList{});
    }

    void opensOnTheFirstRecord()
    {
        open();
        QCOMPARE(plate(), QStringLiteral("A-1"));
        QCOMPARE(ui().DBEdit3->text(), QStringLiteral("甲"));
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 3);
        QVERIFY(dialogs.Lines().isEmpty());
        // No command has been given yet, so the edit guard is off.
        QVERIFY(!form->EditAllowed);
    }

    void emptyTable()
    {
        open({});
        // With no rows, every bound box is empty, the grid has no rows and the photo is null.
        for (DBEdit* box : form->findChildren<DBEdit*>())
            QCOMPARE(box->text(), QString());
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 0);
        QVERIFY(ui().DBImage1->Picture().isNull());
    }

    // The four browse buttons and their messages at either end.
    void browse_data()
    {
        // BitBtn1 to BitBtn4 are first, prior, next and last. Each row lists the buttons pressed,
        // the plate expected and the boxes shown.
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("plate");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("next") << QStringList{"BitBtn3"} << "B-2" << QStringList{};
        QTest::newRow("prior at the first") << QStringList{"BitBtn2"} << "A-1" << QStringList{AtFirst};
        QTest::newRow("prior after first") << QStringList{"BitBtn1", "BitBtn2"} << "A-1" << QStringList{AtFirst};
        // Stepping onto the last record says nothing; only a next from the last does.
        QTest::newRow("next onto the last") << QStringList{"BitBtn3", "BitBtn3"} << "C-3" << QStringList{};
        QTest::newRow("next at the last") << QStringList{"BitBtn4", "BitBtn3"} << "C-3" << QStringList{AtLast};
        // The third next starts from C-3, so it shows AtLast.
        QTest::newRow("next reaching the end")
            << QStringList{"BitBtn3", "BitBtn3", "BitBtn3"} << "C-3" << QStringList{AtLast};
        QTest::newRow("last then prior") << QStringList{"BitBtn4", "BitBtn2"} << "B-2" << QStringList{};
    }
    void browse()
    {
        QFETCH(QStringList, buttons);
        QFETCH(QString, plate);
        QFETCH(QStringList, shown);
        open();
        for (const QString& name : buttons)
            click(form->findChild<QPushButton*>(name));
        QCOMPARE(this->plate(), plate);
        QCOMPARE(dialogs.Lines(), shown);
        // The grid's current row follows the record set after every step.
        QCOMPARE(ui().DBGrid1->currentIndex().row(), table().DisplayCurrentRow());
    }

    // Without 新增, 修改 or 儲存 no keystroke or paste changes anything; after them, typing goes in.
    void editGuard_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("plate");
        QTest::addColumn<QStringList>("stored");
        // For each command, a Z typed into the plate box afterwards either goes in (A-1Z, or Z in
        // a new row) or is refused, leaving A-1.
        QTest::newRow("no command") << ""
                                    << "A-1" << QStringList{"A-1", "B-2", "C-3"};
        QTest::newRow("after a browse command") << "BitBtn3"
                                                << "B-2" << QStringList{"A-1", "B-2", "C-3"};
        QTest::newRow("after 修改") << "BitBtn8"
                                    << "A-1Z" << QStringList{"A-1Z", "B-2", "C-3"};
        // 儲存 with nothing pending leaves the guard on, so typing goes in.
        QTest::newRow("after 儲存") << "BitBtn7"
                                    << "A-1Z" << QStringList{"A-1Z", "B-2", "C-3"};
        QTest::newRow("after 新增") << "BitBtn5"
                                    << "Z" << QStringList{"A-1", "B-2", "C-3", "Z"};
        // 取消 turns the guard off again, so the Z is refused.
        QTest::newRow("after 取消") << "BitBtn9"
                                    << "A-1" << QStringList{"A-1", "B-2", "C-3"};
    }
    void editGuard()
    {
        QFETCH(QString, before);
        QFETCH(QString, plate);
        QFETCH(QStringList, stored);
        open();
        if (!before.isEmpty())
            click(form->findChild<QPushButton*>(before));
        type(ui().DBEdit1, QStringLiteral("Z"));
        QCOMPARE(this->plate(), plate);
        click(ui().BitBtn4); // leaving the box writes it; the move posts a written change
        QCOMPARE(::stored(), stored);
        QCOMPARE(table().State(), DataSetState::Browse);
    }

    void pasteAndCutAreGuarded()
    {
        open();
        QApplication::clipboard()->setText(QStringLiteral("PASTED"));
        QTest::mouseClick(ui().DBEdit1, Qt::LeftButton);
        // Ctrl+V, Shift+Insert, Ctrl+X and Backspace in turn; none of them changes the plate.
        QTest::keyClick(ui().DBEdit1, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(ui().DBEdit1, Qt::Key_Insert, Qt::ShiftModifier);
        ui().DBEdit1->selectAll();
        QTest::keyClick(ui().DBEdit1, Qt::Key_X, Qt::ControlModifier);
        QTest::keyClick(ui().DBEdit1, Qt::Key_Backspace);
        QCOMPARE(plate(), QStringLiteral("A-1"));
        // A picture on the clipboard pasted into the photo box is refused too.
        QImage picture(3, 3, QImage::Format_RGB32);
        picture.fill(Qt::green);
        QApplication::clipboard()->setImage(picture);
        QTest::mouseClick(ui().DBImage1, Qt::LeftButton);
        QTest::keyClick(ui().DBImage1, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(ui().DBImage1->Picture().isNull());
        QCOMPARE(table().State(), DataSetState::Browse);

        click(ui().BitBtn8); // 修改: now a paste goes in
        QTest::mouseClick(ui().DBImage1, Qt::LeftButton);
        QTest::keyClick(ui().DBImage1, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(ui().DBImage1->Picture().size(), QSize(3, 3));
        click(ui().BitBtn7);
        QCOMPARE(dialogs.Lines(), QStringList{Saved});
        // Field 10 holds the photo; it is stored starting with "BM", the signature of a BMP file.
        QVERIFY(!table().FieldAt(10).IsNull());
        QVERIFY(table().FieldAt(10).AsBytes().startsWith("BM"));
    }

    // 取消 by its button and by Ctrl+C in the box being typed into: the stored values come back.
    void cancelRestores_data()
    {
        QTest::addColumn<bool>("shortcut");
        QTest::newRow("button") << false;
        QTest::newRow("Ctrl+C in the edit box") << true;
    }
    void cancelRestores()
    {
        QFETCH(bool, shortcut);
        open();
        // A known text on the clipboard, so the final check can see that Ctrl+C left it alone.
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        click(ui().BitBtn8);
        type(ui().DBEdit3, QStringLiteral("XYZ"));
        if (shortcut)
            QTest::keyClick(ui().DBEdit3, Qt::Key_C, Qt::ControlModifier);
        else
            click(ui().BitBtn9);
        // The stored name comes back in place of 甲XYZ.
        QCOMPARE(ui().DBEdit3->text(), QStringLiteral("甲"));
        QCOMPARE(table().State(), DataSetState::Browse);
        QVERIFY(!form->EditAllowed);
        QCOMPARE(stored("姓名"), (QStringList{"甲", "乙", "丙"}));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("untouched")); // Ctrl+C never copies
    }

    void menuShortcuts_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("Ctrl+N adds, Ctrl+S saves") << QKeySequence("Ctrl+N") << QStringList{"A-1", "B-2", "C-3", "Z"};
        QTest::newRow("Ctrl+R modifies, Ctrl+S saves") << QKeySequence("Ctrl+R") << QStringList{"A-1Z", "B-2", "C-3"};
    }
    void menuShortcuts()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QStringList, stored);
        open();
        QTest::mouseClick(ui().DBEdit1, Qt::LeftButton);
        // The keys go to the focused edit box and act there as the menu shortcuts.
        QTest::keySequence(ui().DBEdit1, keys);
        type(ui().DBEdit1, QStringLiteral("Z"));
        // Ctrl+S saves either kind of pending change, with one message.
        QTest::keySequence(ui().DBEdit1, QKeySequence("Ctrl+S"));
        QCOMPARE(dialogs.Lines(), QStringList{Saved});
        QCOMPARE(::stored(), stored);
    }

    void addThenNextSaves()
    {
        open();
        click(ui().BitBtn5);
        type(ui().DBEdit3, QStringLiteral("新人"));
        // Moving off the new row posts it.
        click(ui().BitBtn3);
        QCOMPARE(stored("姓名"), (QStringList{"甲", "乙", "丙", "新人"}));
        // After the move, the guard is off again.
        QVERIFY(!form->EditAllowed);
    }

    void addThenSaveAddsAnEmptyRow()
    {
        open();
        click(ui().BitBtn5);
        click(ui().BitBtn7);
        // Every text field of the new row is stored as null.
        for (const FieldDef& field : Schema::Fields()) {
            if (field.kind == FieldKind::Text)
                QCOMPARE(stored(field.name).last(), QStringLiteral("<null>"));
        }
        // A separate connection counts the photo rows: an empty addition stores none.
        Connection c(QStringLiteral("check"));
        Store::UseRegister(c);
        c.Open();
        QSqlQuery photos = c.Exec(QStringLiteral("SELECT count(*) FROM KelvoPhoto"));
        QVERIFY(photos.next());
        QCOMPARE(photos.value(0).toInt(), 0);
        QCOMPARE(stored(), (QStringList{"A-1", "B-2", "C-3", "<null>"}));
        QCOMPARE(dialogs.Lines(), QStringList{Saved});
        // After 儲存 the guard stays on, unlike after a move in addThenNextSaves.
        QVERIFY(form->EditAllowed);
    }

    void saveWithNothingPending()
    {
        open();
        click(ui().BitBtn7);
        // The message shows even with nothing to save.
        QCOMPARE(dialogs.Lines(), QStringList{Saved});
        QCOMPARE(table().State(), DataSetState::Browse);
    }

    // The end-of-set flag against "刪除": what is asked, what is deleted, what is said.
    void deleteAndTheEndFlag_data()
    {
        // Each row gives: how many of threeRows to store, the steps, the answer to a confirm, the
        // boxes expected, and the plates left stored.
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("stored");
        // Straight after 最後一筆, 刪除 asks nothing and deletes nothing.
        QTest::newRow("right after 最後一筆")
            << 3 << QStringList{"BitBtn4", "BitBtn6"} << false << QStringList{} << QStringList{"A-1", "B-2", "C-3"};
        // A keystroke in between, though refused, is enough to make 刪除 ask and delete C-3.
        QTest::newRow("after a refused keystroke") << 3 << QStringList{"BitBtn4", "key", "BitBtn6"} << true
                                                   << QStringList{AskDelete} << QStringList{"A-1", "B-2"};
        QTest::newRow("last row reached by 下一筆") << 3 << QStringList{"BitBtn3", "BitBtn3", "BitBtn6"} << true
                                                    << QStringList{AskDelete} << QStringList{"A-1", "B-2"};
        QTest::newRow("answered No") << 3 << QStringList{"BitBtn6"} << false << QStringList{AskDelete}
                                     << QStringList{"A-1", "B-2", "C-3"};
        // Deleting the only row shows NoMore after the confirm.
        QTest::newRow("the only row") << 1 << QStringList{"BitBtn6"} << true << QStringList{AskDelete, NoMore}
                                      << QStringList{};
        QTest::newRow("empty table") << 0 << QStringList{"BitBtn6"} << true << QStringList{} << QStringList{};
        QTest::newRow("修改 after 最後一筆 stays pending") << 3 << QStringList{"BitBtn4", "BitBtn8", "BitBtn6"} << false
                                                           << QStringList{} << QStringList{"A-1", "B-2", "C-3"};
        // The new row is dropped and the stored rows stay as they were.
        QTest::newRow("during 新增 drops the new row") << 3 << QStringList{"BitBtn5", "BitBtn6"} << true
                                                       << QStringList{AskDelete} << QStringList{"A-1", "B-2", "C-3"};
        // The search moves to A-1 (the beep), and the deletion then removes A-1.
        QTest::newRow("found after 最後一筆") << 3 << QStringList{"BitBtn4", "search", "BitBtn6"} << true
                                              << QStringList{"beep", AskDelete} << QStringList{"B-2", "C-3"};
    }
    void deleteAndTheEndFlag()
    {
        QFETCH(int, rows);
        QFETCH(QStringList, steps);
        QFETCH(bool, yes);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, stored);
        auto all = threeRows();
        // Keeps only the first rows records: 1 keeps A-1, 0 keeps none.
        all.resize(static_cast<size_t>(rows));
        open(all);
        for (const QString& step : steps) {
            if (step == "key") {
                type(ui().DBEdit2, QStringLiteral("k"));
            } else if (step == "search") {
                ui().ComboBox1->setEditText(QStringLiteral("車牌號碼"));
                ui().Edit1->setText(QStringLiteral("A-1"));
                click(ui().BitBtn10);
            } else {
                // An answer is queued only when a confirm is expected, so cleanup's check of
                // pending answers stays at zero.
                if (step == "BitBtn6" && shown.contains(AskDelete))
                    dialogs.Answer(yes);
                click(form->findChild<QPushButton*>(step));
            }
        }
        QCOMPARE(dialogs.Lines(), shown);
        QCOMPARE(::stored(), stored);
        // Only this row checks the state: the modification is still pending after the silent 刪除.
        if (QTest::currentDataTag() == QByteArray("修改 after 最後一筆 stays pending"))
            QCOMPARE(table().State(), DataSetState::Edit);
    }

    // Another program holds the write lock: the engine's text, no success message, the change kept.
    // A character that shows as nothing, or turns the text, or a control character pasted into a box, is refused on
    // 儲存 as the import refuses it, in Chinese: the change stays pending, to be mended or cancelled.
    void saveRefusesInvisibleCharacters_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<QString>("said");
        // %1 is filled with the code point in U+XXXX form.
        const QString invisible = QStringLiteral("error: 「車牌號碼」含有看不見的格式或分隔字元（%1）");
        const QString control = QStringLiteral("error: 「車牌號碼」含有控制字元（%1）");
        QTest::newRow("zero-width space") << QStringLiteral("\u200B") << false << invisible.arg("U+200B");
        QTest::newRow("byte-order mark") << QStringLiteral("\uFEFF") << false << invisible.arg("U+FEFF");
        // The override is followed by a visible character; it is still refused.
        QTest::newRow("right-to-left override") << QStringLiteral("\u202E1") << false << invisible.arg("U+202E");
        QTest::newRow("line separator") << QStringLiteral("\u2028") << false << invisible.arg("U+2028");
        // Control characters go in by paste.
        QTest::newRow("pasted NUL") << QString(QChar(0)) + "X" << true << control.arg("U+0000");
        QTest::newRow("pasted BEL") << QStringLiteral("X\a") << true << control.arg("U+0007");
        QTest::newRow("pasted ESC") << QStringLiteral("\x1b[2J") << true << control.arg("U+001B");
    }
    void saveRefusesInvisibleCharacters()
    {
        QFETCH(QString, typed);
        QFETCH(bool, pasted);
        QFETCH(QString, said);
        open();
        click(ui().BitBtn8);
        if (pasted) {
            QGuiApplication::clipboard()->setText(typed);
            ui().DBEdit1->setFocus();
            QTest::keySequence(ui().DBEdit1, QKeySequence::Paste);
            // Checks by its last character that the paste reached the box.
            QVERIFY2(ui().DBEdit1->text().contains(typed.right(1)), qPrintable(ui().DBEdit1->text()));
        } else {
            type(ui().DBEdit1, typed);
        }
        click(ui().BitBtn7);
        const QStringList shown = dialogs.Take();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().startsWith(said), qPrintable(shown.first()));
        QCOMPARE(table().State(), DataSetState::Edit);
        // The stored plates are unchanged.
        QCOMPARE(stored(), (QStringList{"A-1", "B-2", "C-3"}));
        click(ui().BitBtn9); // 取消
        QCOMPARE(table().State(), DataSetState::Browse);
    }

    // A photo put into the box that is larger than the register takes is refused on 儲存, the change pending, the
    // stored photos as they were; a smaller one then saves. A photo stored before, larger, stays: its record's text
    // is still saved.
    void saveRefusesAPhotoTooLarge()
    {
        SKIP_ON_SERVER(); // the photos are read back from the file
        // A 2400×2400 bitmap encodes above LargestPhoto, as the next check confirms.
        QImage big(2400, 2400, QImage::Format_RGB32);
        big.fill(Qt::blue);
        const QByteArray large = PhotoFormat::Encode(big);
        QVERIFY(large.size() > PhotoFormat::LargestPhoto);
        // B-2 is stored with the large photo and A-1 with none, so the photo table starts with one
        // row.
        open({{"A-1"}, {"B-2", {}, {}, {}, {}, {}, {}, {}, {}, {}, large}});
        // Byte lengths of the stored photos, read from the file in Id order.
        const auto photos = [] {
            QStringList sizes;
            for (const QVariantList& row :
                 TestData::Rows(DataFolder::RecordDatabase(),
                                QStringLiteral("SELECT length(\"相片\") FROM KelvoPhoto ORDER BY Id")))
                sizes << row[0].toString();
            return sizes;
        };
        const QStringList before = photos();
        QCOMPARE(before, QStringList{QString::number(large.size())});

        click(ui().BitBtn8); // 修改
        QApplication::clipboard()->setImage(big);
        QTest::mouseClick(ui().DBImage1, Qt::LeftButton);
        QTest::keyClick(ui().DBImage1, Qt::Key_V, Qt::ControlModifier);
        click(ui().BitBtn7); // 儲存
        const QStringList said = dialogs.Take();
        QCOMPARE(said.size(), 1);
        // The text quotes the photo's size and the limit, 16777216 = 16 × 1024 × 1024 bytes.
        QVERIFY2(said.first().startsWith(
                     QStringLiteral(
                         "error: 相片有 %1 位元組，超過相片的上限 16777216 位元組（16 MB），請換一張較小的相片再儲存")
                         .arg(large.size())),
                 qPrintable(said.first()));
        QCOMPARE(table().State(), DataSetState::Edit);
        QCOMPARE(photos(), before);

        QImage small(3, 3, QImage::Format_RGB32);
        small.fill(Qt::green);
        QApplication::clipboard()->setImage(small);
        QTest::mouseClick(ui().DBImage1, Qt::LeftButton);
        QTest::keyClick(ui().DBImage1, Qt::Key_V, Qt::ControlModifier);
        click(ui().BitBtn7);
        QCOMPARE(dialogs.Take(), QStringList{Saved});
        // The small photo is now stored for A-1, and the large one is still there.
        QCOMPARE(photos(), (QStringList{QString::number(PhotoFormat::Encode(small).size()), before.first()}));

        click(ui().BitBtn3); // the record whose photo was stored larger
        click(ui().BitBtn8);
        type(ui().DBEdit1, QStringLiteral("Z"));
        click(ui().BitBtn7);
        QCOMPARE(dialogs.Take(), QStringList{Saved});
        QCOMPARE(stored(), (QStringList{"A-1", "B-2Z"}));
        // Saving B-2's text leaves its large photo untouched.
        QCOMPARE(photos().last(), before.first());
    }

    void saveFailsWhileLocked()
    {
        SKIP_ON_SERVER();
        open();
        // 50 ms, so a save against the lock gives up quickly.
        form->ADOConnection1.SetBusyTimeout(50);
        Connection other(QStringLiteral("other"));
        other.SetDatabaseFile(DataFolder::RecordDatabase());
        other.Open();
        click(ui().BitBtn8);
        type(ui().DBEdit1, QStringLiteral("Q"));
        // BEGIN IMMEDIATE takes SQLite's write lock on the other connection.
        other.Exec(QStringLiteral("BEGIN IMMEDIATE"));
        click(ui().BitBtn7);
        QCOMPARE(dialogs.Take(), QStringList{"error: database is locked."});
        QCOMPARE(table().State(), DataSetState::Edit);
        QVERIFY(form->EditAllowed);
        click(ui().BitBtn3); // a browse command clears the guard first; ending the change fails again
        QCOMPARE(dialogs.Take(), QStringList{"error: database is locked."});
        QCOMPARE(table().State(), DataSetState::Edit);
        // The browse command turned the guard off although the change is still pending.
        QVERIFY(!form->EditAllowed);
        // Releasing the lock lets the next 儲存 through.
        other.Exec(QStringLiteral("COMMIT"));
        click(ui().BitBtn7);
        QCOMPARE(dialogs.Take(), QStringList{Saved});
        QCOMPARE(stored(), (QStringList{"A-1Q", "B-2", "C-3"}));
    }

    // Over a server, a 儲存 while another desk's import holds the register: plain Chinese after the lock timeout,
    // never the statement, what was typed kept; 儲存 again once the import has committed saves it.
    void saveMeetsAnotherDesksImport()
    {
        SKIP_WITHOUT_SERVER();
        open();
        form->ADOConnection1.SetBusyTimeout(50);
        Connection other(QStringLiteral("other"));
        Store::UseRegister(other);
        other.Open();
        click(ui().BitBtn8);
        type(ui().DBEdit1, QStringLiteral("Q"));
        other.Transaction();
        // In PostgreSQL this lock mode conflicts with the row locks that inserts, updates and
        // deletes take, so the window's save waits and then fails.
        other.Exec(QStringLiteral("LOCK TABLE Kelvo, KelvoPhoto IN SHARE ROW EXCLUSIVE MODE"));
        click(ui().BitBtn7);
        QCOMPARE(dialogs.Take(),
                 QStringList{"error: 另一台電腦正在匯入或寫入名冊，輸入的資料都沒有遺失：等它完成後再儲存"
                             "一次即可。\n(已等候 1 秒)"});
        QCOMPARE(table().State(), DataSetState::Edit);
        // What was typed stays in the box.
        QCOMPARE(ui().DBEdit1->text(), QStringLiteral("A-1Q"));
        other.Commit();
        click(ui().BitBtn7);
        QCOMPARE(dialogs.Take(), QStringList{Saved});
        QCOMPARE(stored(), (QStringList{"A-1Q", "B-2", "C-3"}));
    }

    // A record database that is missing: two boxes at creation, then a closed record set.
    void closedRecordSet()
    {
        SKIP_ON_SERVER();
        TestData::FreshDataFolder();
        // No record database was made, so the window opens on a missing file.
        start();
        const QString missing = QStringLiteral("error: Could not find file '%1'.").arg(DataFolder::RecordDatabase());
        // Two identical boxes while the window is built.
        QCOMPARE(dialogs.Take(), (QStringList{missing, missing}));
        const QStringList failing{"BitBtn1", "BitBtn2", "BitBtn3", "BitBtn4", "BitBtn5", "BitBtn8"};
        // Each of these six buttons shows Closed once.
        for (const QString& name : failing) {
            click(form->findChild<QPushButton*>(name));
            QCOMPARE(dialogs.Take(), QStringList{Closed});
        }
        // 刪除 and 取消 say nothing.
        click(ui().BitBtn6);
        click(ui().BitBtn9);
        QCOMPARE(dialogs.Take(), QStringList{});
        // 儲存 still reports Saved.
        click(ui().BitBtn7);
        QCOMPARE(dialogs.Take(), QStringList{Saved});
        type(ui().DBEdit1, QStringLiteral("x"));
        QCOMPARE(plate(), QString());
        // Nothing here creates the database file.
        QVERIFY(!QFile::exists(DataFolder::RecordDatabase()));
    }

    void search_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("plate");
        QTest::addColumn<QStringList>("shown");
        // item goes into ComboBox1 as a field name and value into Edit1. The test starts on B-2,
        // so B-2 in a row means the record did not move.
        QTest::newRow("plate found") << "車牌號碼"
                                     << "C-3"
                                     << "C-3" << QStringList{"beep"};
        QTest::newRow("permit found") << "停車證號"
                                      << "P2"
                                      << "B-2" << QStringList{"beep"};
        QTest::newRow("identity found") << "身分證字號"
                                        << "X3"
                                        << "C-3" << QStringList{"beep"};
        QTest::newRow("not found") << "車牌號碼"
                                   << "Z-9"
                                   << "B-2" << QStringList{NotFound};
        // Only a whole value matches.
        QTest::newRow("part of a plate") << "車牌號碼"
                                         << "C-"
                                         << "B-2" << QStringList{NotFound};
        QTest::newRow("a typed field name") << "姓名"
                                            << "丙"
                                            << "C-3" << QStringList{"beep"};
        QTest::newRow("no such field") << "顏色"
                                       << "x"
                                       << "B-2" << QStringList{"error: ADOTable1: Field '顏色' not found."};
        // The name is used exactly as typed, spaces included.
        QTest::newRow("space before the name")
            << " 車牌號碼"
            << "C-3"
            << "B-2" << QStringList{"error: ADOTable1: Field ' 車牌號碼' not found."};
        QTest::newRow("space after the name") << "車牌號碼 "
                                              << "C-3"
                                              << "B-2" << QStringList{"error: ADOTable1: Field '車牌號碼 ' not found."};
        QTest::newRow("several fields") << "車牌號碼;停車證號"
                                        << "C-3"
                                        << "B-2"
                                        << QStringList{"error: ADOTable1: Field '車牌號碼;停車證號' not found."};
        // No record of threeRows has a 部別, so the empty value finds the first record, A-1.
        QTest::newRow("empty value finds the empty field") << "部別"
                                                           << ""
                                                           << "A-1" << QStringList{"beep"};
        QTest::newRow("empty item") << ""
                                    << "C-3"
                                    << "B-2" << QStringList{"message: 請先選擇或輸入搜尋項目"};
        // The quotes are matched as part of the value, so nothing is found.
        QTest::newRow("quotes in the value") << "車牌號碼"
                                             << "' OR ''='"
                                             << "B-2" << QStringList{NotFound};
    }
    void search()
    {
        QFETCH(QString, item);
        QFETCH(QString, value);
        QFETCH(QString, plate);
        QFETCH(QStringList, shown);
        open();
        click(ui().BitBtn3);
        ui().ComboBox1->setEditText(item);
        ui().Edit1->setText(value);
        click(ui().BitBtn10);
        QCOMPARE(dialogs.Lines(), shown);
        QCOMPARE(this->plate(), plate);
        // A search leaves the guard off.
        QVERIFY(!form->EditAllowed);
        QCOMPARE(stored().size(), 3);
    }

    void searchSavesAWrittenModification()
    {
        open();
        click(ui().BitBtn8);
        type(ui().DBEdit3, QStringLiteral("改"));
        ui().ComboBox1->setEditText(QStringLiteral("車牌號碼"));
        ui().Edit1->setText(QStringLiteral("C-3"));
        // The search posts the pending modification before it moves.
        click(ui().BitBtn10);
        QCOMPARE(stored("姓名"), (QStringList{"甲改", "乙", "丙"}));
        QCOMPARE(plate(), QStringLiteral("C-3"));
        // Unlike a browse command, the search leaves the guard on.
        QVERIFY(form->EditAllowed);
    }

    // Enter in an edit box or the photo box presses "搜尋" and keeps the focus; in the grid it does not.
    void enterRunsTheSearch()
    {
        open();
        ui().ComboBox1->setEditText(QStringLiteral("車牌號碼"));
        ui().Edit1->setText(QStringLiteral("C-3"));
        QTest::mouseClick(ui().DBEdit5, Qt::LeftButton);
        QTest::keyClick(ui().DBEdit5, Qt::Key_Return);
        QCOMPARE(dialogs.Take(), QStringList{"beep"});
        QCOMPARE(QApplication::focusWidget(), ui().DBEdit5);
        QTest::mouseClick(ui().DBImage1, Qt::LeftButton);
        // Keypad Enter in the photo box runs the search as well.
        QTest::keyClick(ui().DBImage1, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(dialogs.Take(), QStringList{"beep"});
        ui().ComboBox1->setFocus();
        QTest::keyClick(ui().ComboBox1, Qt::Key_Return);
        QCOMPARE(dialogs.Take(), QStringList{"beep"});
        ui().DBGrid1->setFocus();
        // In the grid, Return runs no search.
        QTest::keyClick(ui().DBGrid1, Qt::Key_Return);
        QCOMPARE(dialogs.Take(), QStringList{});
    }

    // The controls get the page face while the window is built but lay it out only when shown: shown, they
    // measure as controls made in that face do.
    void controlsLayOutThePageFaceWhenShown()
    {
        open();
        const QFont face = ui().PageControl1->font();
        // A reference window built in the page face and shown, so that its controls measure as
        // freshly made ones.
        QWidget reference;
        reference.setFont(face);
        auto* edit = new QLineEdit(&reference);
        auto* box = new QGroupBox(QStringLiteral("搜 尋"), &reference);
        reference.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reference));
        // The height of the cursor rectangle serves as the measure of the line height.
        const int lineHeight = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().height();
        const QList<QLineEdit*> edits{ui().DBEdit1, ui().Edit1, ui().ComboBox1->lineEdit()};
        for (QLineEdit* control : edits)
            QCOMPARE(control->inputMethodQuery(Qt::ImCursorRectangle).toRect().height(), lineHeight);
        QCOMPARE(ui().GroupBox3->contentsMargins(), box->contentsMargins());
        // The combo box's drop-down list uses the page face too.
        QCOMPARE(ui().ComboBox1->view()->font(), face);
    }

    void escapeAndTypingLimit()
    {
        open();
        click(ui().BitBtn8);
        // 30 characters are typed, but 姓名 holds only 20.
        type(ui().DBEdit3, QString(30, QChar(0x738B)));
        QCOMPARE(ui().DBEdit3->text().size(), 20); // 姓名 holds 20 characters
        // Escape brings back the stored name and selects it.
        QTest::keyClick(ui().DBEdit3, Qt::Key_Escape);
        QCOMPARE(ui().DBEdit3->text(), QStringLiteral("甲"));
        QCOMPARE(ui().DBEdit3->selectedText(), QStringLiteral("甲"));
    }

    // The grid's own keys: Insert and Down on the last row ask the guard; Ctrl+Delete does not.
    void gridKeys_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("rowsShown");
        QTest::addColumn<int>("current");
        // allowed says whether 修改 was pressed first. rowsShown and current are the grid's row
        // count and current row after the key.
        QTest::newRow("Insert refused") << false << int(Qt::Key_Insert) << 3 << 2;
        // Insert puts a new row at row 2 and pushes C-3 down to row 3.
        QTest::newRow("Insert after 修改") << true << int(Qt::Key_Insert) << 4 << 2;
        QTest::newRow("Down on the last row refused") << false << int(Qt::Key_Down) << 3 << 2;
        // Down on the last row appends a new row 3 and moves onto it.
        QTest::newRow("Down on the last row after 修改") << true << int(Qt::Key_Down) << 4 << 3;
        QTest::newRow("typing in a cell refused") << false << int(Qt::Key_Q) << 3 << 2;
    }
    void gridKeys()
    {
        QFETCH(bool, allowed);
        QFETCH(int, key);
        QFETCH(int, rowsShown);
        QFETCH(int, current);
        open();
        // Starts on the last record, C-3, at row 2.
        click(ui().BitBtn4);
        if (allowed)
            click(ui().BitBtn8);
        ui().DBGrid1->setFocus();
        QTest::keyClick(ui().DBGrid1, Qt::Key(key));
        QAbstractItemModel* model = ui().DBGrid1->model();
        QCOMPARE(model->rowCount(), rowsShown);
        QCOMPARE(table().Editing(), allowed);
        QCOMPARE(ui().DBGrid1->currentIndex().row(), current);
        // The vertical header shows "*" on a new row and U+25B6 on the current row while browsing.
        QCOMPARE(model->headerData(current, Qt::Vertical).toString(),
                 allowed ? QStringLiteral("*") : QStringLiteral("\u25B6"));
        QCOMPARE(model->data(model->index(current, 0)).toString(), allowed ? QString() : QStringLiteral("C-3"));
    }

    // The cell editor: showing it is no change; its keys ask for the automatic edit; leaving it for another
    // control drops an untouched new row; after a save typing goes on into a new edit.
    void gridCellEditor_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("names");
        const QStringList stored{"甲", "乙", "丙"};
        // Each row gives the steps, whether the record set ends up browsing, and the names stored
        // at the end.
        QTest::newRow("Enter shows it, 刪除 still asks nothing")
            << QStringList{"BitBtn4", "name cell", "Enter", "BitBtn6"} << "Browse" << stored;
        QTest::newRow("F2 shows it, 刪除 still asks nothing")
            << QStringList{"BitBtn4", "name cell", "F2", "BitBtn6"} << "Browse" << stored;
        QTest::newRow("a refused key in the editor") << QStringList{"name cell", "F2", "key x"} << "Browse" << stored;
        // 修改, then Insert on the name cell and F2; clicking into the plate box drops the untouched
        // new row.
        QTest::newRow("leaving the editor drops a new row")
            << QStringList{"BitBtn8", "name cell", "Insert", "F2", "leave"} << "Browse" << stored;
        // q replaces the cell's text and is saved by Ctrl+S; w goes on into a new edit and is
        // posted by BitBtn4, giving qw.
        QTest::newRow("typing goes on after a save")
            << QStringList{"BitBtn8", "name cell", "key q", "Ctrl+S", "key w", "BitBtn4"} << "Browse"
            << QStringList{"qw", "乙", "丙"};
        // Ctrl+C cancels the typed q, so nothing is stored.
        QTest::newRow("Ctrl+C while typing in a cell")
            << QStringList{"BitBtn8", "name cell", "key q", "Ctrl+C", "BitBtn4"} << "Browse" << stored;
    }
    void gridCellEditor()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, state);
        QFETCH(QStringList, names);
        open();
        DBGrid* grid = ui().DBGrid1;
        for (const QString& step : steps) {
            // The focus is taken before each step, because F2 goes to whatever has the focus.
            QWidget* focus = QApplication::focusWidget();
            if (step == "name cell") {
                // Column 3 of the current row is the name cell.
                const QRect cell = grid->visualRect(grid->model()->index(table().DisplayCurrentRow(), 3));
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
            } else if (step == "Enter") {
                QTest::keyClick(grid, Qt::Key_Return);
                QVERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()) &&
                        grid->isAncestorOf(QApplication::focusWidget()));
            } else if (step == "F2") {
                QTest::keyClick(focus, Qt::Key_F2);
                QVERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()) &&
                        grid->isAncestorOf(QApplication::focusWidget()));
            } else if (step == "Insert") {
                QTest::keyClick(grid, Qt::Key_Insert);
            } else if (step.startsWith("key ")) {
                QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_A, step.mid(4), Qt::NoModifier);
            } else if (step.startsWith("Ctrl+")) {
                QTest::keySequence(QApplication::focusWidget(), QKeySequence(step));
            } else if (step == "leave") {
                QTest::mouseClick(ui().DBEdit1, Qt::LeftButton);
            } else {
                click(form->findChild<QPushButton*>(step));
            }
        }
        // No confirm was shown, whatever the steps.
        QCOMPARE(dialogs.Lines().filter("confirm"), QStringList{});
        QCOMPARE(table().State() == DataSetState::Browse ? QStringLiteral("Browse") : QStringLiteral("pending"), state);
        QCOMPARE(stored("姓名"), names);
        // Each row ends with three rows in the grid: none added and none removed.
        QCOMPARE(grid->model()->rowCount(), 3);
    }

    void gridDeleteOnAnEmptyTableAsksNothing()
    {
        open({});
        ui().DBGrid1->setFocus();
        // Ctrl+Delete on an empty grid shows no confirm.
        QTest::keyClick(ui().DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(dialogs.Take(), QStringList{});
    }

    // Another program locks the file while the grid needs rows it has not read: one error box, after the
    // paint, and the window goes on.
    void gridReadFailsUnderALock()
    {
        SKIP_ON_SERVER();
        std::vector<std::vector<QVariant>> rows;
        // 500 rows, so the rows at the bottom are still unread after opening.
        for (int i = 0; i < 500; ++i)
            rows.push_back({QStringLiteral("R-%1").arg(i)});
        open(rows);
        // A 20 ms busy timeout, so the read fails quickly.
        form->ADOConnection1.Exec(QStringLiteral("PRAGMA busy_timeout = 20"));
        Connection other(QStringLiteral("other"));
        other.SetDatabaseFile(DataFolder::RecordDatabase());
        other.Open();
        // An exclusive transaction blocks reads as well as writes.
        other.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
        // Scrolling to the bottom and repainting make the grid need the unread rows.
        ui().DBGrid1->scrollToBottom();
        ui().DBGrid1->viewport()->repaint();
        // QTRY: the box comes after the paint, not within it.
        QTRY_COMPARE(dialogs.Lines(), QStringList{"error: database is locked."});
        other.Exec(QStringLiteral("COMMIT"));
        // Once the lock is gone, the last record can be reached.
        click(ui().BitBtn4);
        QCOMPARE(plate(), QStringLiteral("R-499"));
    }

    void gridDelete_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void gridDelete()
    {
        QFETCH(bool, ok);
        open();
        ui().DBGrid1->setFocus();
        dialogs.Answer(ok);
        QTest::keyClick(ui().DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
        // The grid's own confirm, not the one the 刪除 button shows.
        QCOMPARE(dialogs.Lines(), QStringList{"confirm-delete: Delete record?"});
        QCOMPARE(stored(), ok ? (QStringList{"B-2", "C-3"}) : (QStringList{"A-1", "B-2", "C-3"}));
    }

    void gridMovesTheRecordSet()
    {
        open();
        QAbstractItemModel* model = ui().DBGrid1->model();
        ui().DBGrid1->setFocus();
        QTest::keyClick(ui().DBGrid1, Qt::Key_Down);
        QCOMPARE(plate(), QStringLiteral("B-2"));
        // A click on row 2, column 1 moves the record set to C-3.
        const QRect cell = ui().DBGrid1->visualRect(model->index(2, 1));
        QTest::mouseClick(ui().DBGrid1->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(plate(), QStringLiteral("C-3"));
        // Reached by a click, the last row leaves Eof false, unlike BitBtn4, after which 刪除 asks
        // nothing.
        QVERIFY(!table().Eof());
        dialogs.Answer(true);
        click(ui().BitBtn6); // the last row, reached by a click: deleted, and nothing said
        QCOMPARE(dialogs.Lines(), QStringList{AskDelete});
        QCOMPARE(plate(), QStringLiteral("B-2"));
    }

    void gridShowsThePhotoColumn()
    {
        open({{"A", {}, {}, {}, {}, {}, {}, {}, {}, {}, TestData::SampleBitmap()}, {"B"}});
        QAbstractItemModel* model = ui().DBGrid1->model();
        QCOMPARE(model->headerData(10, Qt::Horizontal).toString(), QStringLiteral("相片"));
        // "(BLOB)" marks a stored photo and "(Blob)" an empty one.
        QCOMPARE(model->data(model->index(0, 10)).toString(), QStringLiteral("(BLOB)"));
        QCOMPARE(model->data(model->index(1, 10)).toString(), QStringLiteral("(Blob)"));
        // The photo column cannot be edited in the grid.
        QVERIFY(!(model->flags(model->index(0, 10)) & Qt::ItemIsEditable));
        // The photo box shows the sample bitmap, 4×3.
        QCOMPARE(ui().DBImage1->Picture().size(), QSize(4, 3));
    }

    // A photo that is no bitmap raises its error each time its row becomes current; the edit boxes, refreshed
    // after the photo box, still show the row before.
    void photoThatIsNoBitmap()
    {
        open({{"A"}, {"B", {}, {}, {}, {}, {}, {}, {}, {}, {}, QByteArray("not a picture at all")}, {"C"}});
        // Moving onto B raises the error; the plate still shows A while the grid is already on row
        // 1.
        click(ui().BitBtn3);
        QCOMPARE(dialogs.Take(), QStringList{"error: Bitmap image is not valid."});
        QCOMPARE(plate(), QStringLiteral("A"));
        QCOMPARE(ui().DBGrid1->currentIndex().row(), 1);
        // On to C and back to B raises it again.
        click(ui().BitBtn3);
        click(ui().BitBtn2);
        QCOMPARE(dialogs.Take(), QStringList{"error: Bitmap image is not valid."});
    }

    // Closing hides the window; shown again, it is on the same record with the change still pending.
    void closeAndReopenKeepsThePendingChange()
    {
        open();
        click(ui().BitBtn3);
        click(ui().BitBtn8);
        type(ui().DBEdit3, QStringLiteral("!"));
        // ShowModal blocks until the window closes; this single shot runs inside its loop and
        // closes the window once it is visible.
        QTimer::singleShot(0, form.get(), [this] {
            QTRY_VERIFY(form->isVisible());
            form->close();
        });
        form->ShowModal();
        QVERIFY(!form->isVisible());
        QCOMPARE(table().State(), DataSetState::Edit);
        // Closing only hid the window: the change and the guard are both still there.
        QVERIFY(form->EditAllowed);
        form->show();
        // Typing goes on into B-2's pending name, 乙!, giving 乙!?.
        type(ui().DBEdit3, QStringLiteral("?"));
        QCOMPARE(ui().DBEdit3->text(), QStringLiteral("乙!?"));
    }
};

QTEST_MAIN(TestRecordWindow)
#include "TestRecordWindow.moc"
