// 報表 and 車證 from the record window's menu and shortcuts, and the tab 群體: what they show, and that they leave
// the record set's row and state, and a pending change, as they were.
#include "../print/PdfTools.h"
#include "ScriptedDialogs.h"
#include "TestData.h"

#include "controls/DBEdit.h"
#include "records/GroupView.h"
#include "records/PreviewWindow.h"
#include "records/Unit2.h"
#include "ui_Form2.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <memory>

namespace {

class SavePrompts : public PreviewPrompts
{
public:
    QString path;
    QString SaveFileName(QWidget*, const QString&) override { return path; }
    bool SetUpPrinter(QWidget*, QPrinter&) override { return false; }
};

std::vector<std::vector<QVariant>> register5()
{
    return {{"A-1", "P1", "X1", "甲", "電機系", "電一甲", "S1", "", "", "", {}, "日間部"},
            {"B-2", "P2", "X2", "乙", "電機系", "電一乙", "S2", "", "", "", {}, "日間部"},
            {"C-3", "P3", "X3", "丙", "化工系", "化一甲", "S3", "", "", "", {}, "日間部"},
            {"D-4", "P4", "X4", "丁", "", "", "S4", "", "", "", {}, "日間部"},
            {"E-5", "P5", "X5", "戊", "電機系", "電一甲", "S5", "", "", "", {}, "進修部"}};
}

QList<PreviewWindow*> previews()
{
    QList<PreviewWindow*> found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* preview = qobject_cast<PreviewWindow*>(window); preview && preview->isVisible())
            found << preview;
    }
    return found;
}

// Every node of the tree as "path=count", depth first.
QStringList nodes(QTreeWidgetItem* item, const QString& prefix = {})
{
    QStringList all;
    const QString path = prefix.isEmpty() ? item->text(0) : prefix + "/" + item->text(0);
    all << path + "=" + item->text(1);
    for (int i = 0; i < item->childCount(); ++i)
        all << nodes(item->child(i), path);
    return all;
}

} // namespace

class TestPrinting : public QObject
{
    Q_OBJECT

    QTemporaryDir out;
    ScriptedDialogs dialogs;
    SavePrompts prompts;
    std::unique_ptr<TForm2> form;

    Ui::Form2& ui() { return *form->ui; }
    Table& table() { return form->ADOTable1; }

    void open(const std::vector<std::vector<QVariant>>& rows = register5())
    {
        TestData::FreshDataFolder();
        TestData::MakeRecordDatabase(rows);
        dialogs.Clear();
        form = std::make_unique<TForm2>(dialogs);
        form->SetPreviewPrompts(&prompts);
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
        QTest::keyClick(target, k, modifiers);
    }
    // The text of the only preview open, saved as a PDF through its own button; closes it.
    QString previewText(const QString& title)
    {
        const QList<PreviewWindow*> open = previews();
        if (open.size() != 1 || open.first()->windowTitle() != title)
            return QStringLiteral("<no single preview titled %1>").arg(title);
        prompts.path = out.filePath("preview.pdf");
        open.first()->findChild<QAction*>("SaveAction")->trigger();
        open.first()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QString text = PdfTools::Text(prompts.path);
        QFile::remove(prompts.path);
        return text;
    }
    void showGroups()
    {
        ui().PageControl1->setCurrentWidget(ui().TabSheet2);
        QVERIFY(form->GroupView1());
        QTRY_VERIFY(form->GroupView1()->isVisible());
    }
    void choose(const QStringList& levels)
    {
        Group group;
        group.levels = levels;
        QVERIFY(form->GroupView1()->Choose(group));
    }

private Q_SLOTS:
    void cleanup()
    {
        form.reset();
        QVERIFY(previews().isEmpty());
        QCOMPARE(dialogs.PendingAnswers(), 0);
    }

    // A pending modification is neither posted nor dropped: the report shows what is stored.
    void reportLeavesAPendingChangeAlone_data()
    {
        QTest::addColumn<bool>("byShortcut");
        QTest::newRow("Ctrl+L") << true;
        QTest::newRow("menu item") << false;
    }
    void reportLeavesAPendingChangeAlone()
    {
        QFETCH(bool, byShortcut);
        open();
        QTest::mouseClick(ui().BitBtn3, Qt::LeftButton); // B-2
        QTest::mouseClick(ui().BitBtn8, Qt::LeftButton); // 修改
        QTest::mouseClick(ui().DBEdit3, Qt::LeftButton);
        QTest::keyClick(ui().DBEdit3, Qt::Key_End);
        QTest::sendKeyEvent(QTest::Click, ui().DBEdit3, Qt::Key_A, QStringLiteral("改"), Qt::NoModifier);
        QCOMPARE(ui().DBEdit3->text(), QString("乙改"));
        if (byShortcut)
            key(Qt::Key_L);
        else
            ui().L1->trigger();
        const QString text = previewText("報表預覽");
        QVERIFY2(text.contains("群組：全部"), qPrintable(text));
        for (const char* plate : {"A-1", "B-2", "C-3", "D-4", "E-5"})
            QVERIFY(text.contains(plate));
        QVERIFY(!text.contains("乙改"));
        QCOMPARE(table().State(), DataSetState::Edit);
        QCOMPARE(table().DisplayCurrentRow(), 1);
        QVERIFY(form->EditAllowed);
        QCOMPARE(ui().DBEdit3->text(), QString("乙改"));
        QCOMPARE(TestData::StoredColumn("姓名"), QStringList({"甲", "乙", "丙", "丁", "戊"}));
        QVERIFY(dialogs.Lines().isEmpty());
    }

    // On the tab 個別 the card is the current record's, also while a new record is pending.
    void cardOfTheCurrentRecord()
    {
        open();
        QTest::mouseClick(ui().BitBtn4, Qt::LeftButton); // E-5
        QTest::mouseClick(ui().BitBtn5, Qt::LeftButton); // 新增
        key(Qt::Key_I);
        const QString text = previewText("車證預覽");
        QVERIFY2(text.contains("E-5") && text.contains("姓名：戊"), qPrintable(text));
        QVERIFY(!text.contains("A-1"));
        QCOMPARE(table().State(), DataSetState::Insert);
        QCOMPARE(table().RecordCount(), 5);
        QVERIFY(dialogs.Lines().isEmpty());
    }

    void noCardOnAnEmptyRegister()
    {
        open({});
        key(Qt::Key_I);
        QCOMPARE(dialogs.Lines(), QStringList{"message: 沒有資料了"});
        QVERIFY(previews().isEmpty());
        // The report of an empty register is one page with its header.
        key(Qt::Key_L);
        QVERIFY(previewText("報表預覽").contains("第 1 頁，共 1 頁"));
    }

    void groupViewCountsTheRegister()
    {
        open();
        TestData::ExecOnRecords({"UPDATE Kelvo SET \"科系\" = NULL WHERE \"車牌號碼\" = 'D-4'"});
        QVERIFY(!form->GroupView1()); // nothing read until the tab is shown
        showGroups();
        GroupView* view = form->GroupView1();
        QCOMPARE(nodes(view->Tree()->topLevelItem(0)),
                 QStringList({"全部=5", "全部/日間部=4", "全部/日間部/（空白）=1", "全部/日間部/（空白）/（空白）=1",
                              "全部/日間部/化工系=1", "全部/日間部/化工系/化一甲=1", "全部/日間部/電機系=2",
                              "全部/日間部/電機系/電一甲=1", "全部/日間部/電機系/電一乙=1", "全部/進修部=1",
                              "全部/進修部/電機系=1", "全部/進修部/電機系/電一甲=1"}));
        QCOMPARE(view->PathLabel()->text(), QString("全部"));
        QCOMPARE(view->Bars(), (QList<std::pair<QString, int>>{{"日間部", 4}, {"進修部", 1}}));
        choose({"日間部", "電機系"});
        QCOMPARE(view->PathLabel()->text(), QString("日間部 › 電機系"));
        QCOMPARE(view->Bars(), (QList<std::pair<QString, int>>{{"電一甲", 1}, {"電一乙", 1}})); // 甲 before 乙
        QCOMPARE(table().State(), DataSetState::Browse);
        QVERIFY(dialogs.Lines().isEmpty());
    }

    // On the tab 群體 both documents hold the chosen group.
    void documentsOfTheChosenGroup()
    {
        open();
        showGroups();
        choose({"日間部", "電機系"});
        key(Qt::Key_L);
        QString text = previewText("報表預覽");
        QVERIFY2(text.contains("群組：日間部 › 電機系"), qPrintable(text));
        QVERIFY(text.contains("A-1") && text.contains("B-2"));
        QVERIFY(!text.contains("C-3") && !text.contains("E-5"));
        ui().I1->trigger();
        text = previewText("車證預覽");
        QCOMPARE(text.count("機車停車證"), 2);
        QVERIFY(text.contains("B-2") && !text.contains("E-5"));
        // Back on the tab 個別, the report is the whole register again.
        ui().PageControl1->setCurrentWidget(ui().TabSheet1);
        key(Qt::Key_L);
        QVERIFY(previewText("報表預覽").contains("E-5"));
        QCOMPARE(table().DisplayCurrentRow(), 0);
        QCOMPARE(table().State(), DataSetState::Browse);
    }

    // After a post or a delete while the tab is shown, the counts are read again.
    void groupViewFollowsPostAndDelete()
    {
        open();
        QTest::mouseClick(ui().BitBtn4, Qt::LeftButton); // E-5, the one record of 進修部
        showGroups();
        choose({"進修部"});
        GroupView* view = form->GroupView1();
        key(Qt::Key_R); // 修改
        table().FieldByName("部別").SetAsString("日間部");
        key(Qt::Key_S); // 儲存
        QCOMPARE(dialogs.Take(), QStringList{"message: 資料已儲存"});
        QTRY_COMPARE(view->Tree()->topLevelItem(0)->child(0)->text(1), QString("5"));
        // The chosen group has no record left: "全部" is chosen again.
        QCOMPARE(view->PathLabel()->text(), QString("全部"));
        dialogs.Answer(true);
        key(Qt::Key_D); // 刪除
        QTRY_COMPARE(view->Tree()->topLevelItem(0)->text(1), QString("4"));
    }
};

QTEST_MAIN(TestPrinting)
#include "TestPrinting.moc"
