/*
 * Checks that the record window TForm2 is built as expected: for each named control its class,
 * parent, geometry, caption, font and colours; for each labelled field its buddy and data field;
 * each step of the Tab cycle; the menus' items and shortcuts; and window-wide facts such as
 * stacking, fixed size and the second page's view. init gives every test function a new record
 * database and a new form over a fresh ScriptedDialogs, and cleanup destroys them in reverse. The
 * helpers in the anonymous namespace turn widgets into comparable strings: owner skips Qt's
 * internal "qt_" children so parents read as the form's own controls, caption picks the text a
 * control shows by its type, and describe formats a font.
 */
#include "ScriptedDialogs.h"
#include "TestData.h"

#include "records/Unit2.h"
#include "ui_Form2.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace {

// Expected values are written in the forms the test reads back: fonts as describe() prints them,
// colours as QColor::name() gives them (lower-case "#rrggbb").
const QString WindowFont = QStringLiteral("MS Sans Serif 11");
const QString PageFont = QStringLiteral("新細明體 16 bold");
const QString Black = QStringLiteral("#000000");

// Uses pixelSize, not pointSize, so a font set in points reports -1 here and fails the comparison.
// Example: a bold 16-pixel 新細明體 gives "新細明體 16 bold"; a non-bold font gets an empty third argument
// and so no trailing space.
QString describe(const QFont& font)
{
    return QStringLiteral("%1 %2%3").arg(font.family()).arg(font.pixelSize()).arg(font.bold() ? " bold" : "");
}

// Qt's helper widgets (a tab widget's page stack, its tab bar) stand for the control that owns them.
QWidget* owner(QWidget* widget)
{
    // Climbs past any number of helper levels; a null start, or a chain made only of helpers,
    // yields null.
    while (widget && widget->objectName().startsWith(QLatin1String("qt_")))
        widget = widget->parentWidget();
    return widget;
}

// Cases are tried in order; a widget matching none of them, such as the QMenuBar or DBGrid1, gives
// an empty string, which the data rows expect for those controls.
QString caption(QWidget* widget)
{
    if (auto* window = qobject_cast<QMainWindow*>(widget))
        return window->windowTitle();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        return box->title();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText();
    // A tab page shows no text of its own; its caption is the tab text of the QTabWidget that owns
    // its stack. The indexOf test keeps other children of a tab widget from matching; for a widget
    // with no parent, owner returns null and the cast yields null.
    if (auto* tabs = qobject_cast<QTabWidget*>(owner(widget->parentWidget())); tabs && tabs->indexOf(widget) >= 0)
        return tabs->tabText(tabs->indexOf(widget));
    return {};
}

// The widgets Tab stops at, as QApplication picks them.
bool isTabStop(const QWidget* widget, const QWidget* window)
{
    // isVisibleTo(window) rather than isVisible(), so the check also works in tabOrder, which
    // never shows the form. A widget with a focus proxy is skipped because focus goes to the
    // proxy, which is its own link in the focus chain.
    return (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() && widget->isVisibleTo(window) &&
           widget->isEnabled();
}

// A submenu's entry in its parent is identified by the QMenu's objectName (F1, P1 and so on in
// menu_data); plain items and separators by the action's own name.
QString nameOf(const QAction* action)
{
    return action->menu() ? action->menu()->objectName() : action->objectName();
}

} // namespace

// Every test function runs on a new form built by init, and each data row is tagged with the
// objectName of the widget it checks; widgetNamed turns that tag back into a widget.
class TestLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The database must exist before the form is built over it.
        TestData::MakeRecordDatabase();
        dialogs = std::make_unique<ScriptedDialogs>();
        form = std::make_unique<TForm2>(*dialogs);
        // Building the form must not open any dialog: the scripted dialogs have recorded no line
        // yet.
        QCOMPARE(dialogs->Lines(), QStringList());
    }

    void cleanup()
    {
        // The form goes first because it was built over *dialogs.
        form.reset();
        dialogs.reset();
    }

    void controls_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry"); // null: not checked
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("font");
        QTest::addColumn<QString>("ink");  // text colour; empty: not checked
        QTest::addColumn<QString>("fill"); // background the control fills itself with; empty: not checked

        // The defaults leave ink and fill empty, and {} gives a null QRect, so a row skips
        // whatever it leaves out.
        const auto row = [](const char* name, const char* className, const char* parent, QRect geometry,
                            const QString& caption, const QString& font, const QString& ink = {},
                            const QString& fill = {}) {
            QTest::newRow(name) << className << parent << geometry << caption << font << ink << fill;
        };
        // The form has no parent; controls() then compares an empty QString, which equals "".
        row("Form2", "TForm2", "", {}, "Form2", WindowFont);
        row("MainMenu1", "QMenuBar", "Form2", {}, "", WindowFont);
        // "centralwidget" is the objectName of the main window's central widget, which holds the
        // page control, the grid and the speed button side by side.
        row("SpeedButton1", "QToolButton", "centralwidget", {336, 280, 23, 22}, "", WindowFont);
        row("PageControl1", "QTabWidget", "centralwidget", {0, 0, 697, 601}, "", PageFont, Black);
        // The page's real parent is the tab widget's internal stack; owner() in controls() climbs
        // to PageControl1.
        row("TabSheet1", "QWidget", "PageControl1", {}, "個別", PageFont, Black);
        // The second page carries its own font and text colour, unlike the first.
        row("TabSheet2", "QWidget", "PageControl1", {}, "群體", "標楷體 19 bold", "#000080");
        row("DBGrid1", "DBGrid", "centralwidget", {8, 40, 681, 249}, "", WindowFont);

        row("Label1", "QLabel", "TabSheet1", {16, 16, 69, 16}, "車牌號碼", PageFont, Black);
        row("DBEdit1", "DBEdit", "TabSheet1", {16, 40, 184, 24}, "", PageFont, Black);
        row("Label2", "QLabel", "TabSheet1", {16, 80, 69, 16}, "停車證號", PageFont, Black);
        row("DBEdit2", "DBEdit", "TabSheet1", {16, 104, 184, 24}, "", PageFont, Black);
        row("Label3", "QLabel", "TabSheet1", {256, 16, 35, 16}, "姓名", PageFont, Black);
        row("DBEdit3", "DBEdit", "TabSheet1", {256, 40, 124, 24}, "", PageFont, Black);
        row("Label4", "QLabel", "TabSheet1", {256, 144, 35, 16}, "科系", PageFont, Black);
        row("DBEdit4", "DBEdit", "TabSheet1", {256, 168, 124, 24}, "", PageFont, Black);
        row("Label5", "QLabel", "TabSheet1", {256, 208, 35, 16}, "班級", PageFont, Black);
        row("DBEdit5", "DBEdit", "TabSheet1", {256, 232, 124, 24}, "", PageFont, Black);
        row("Label6", "QLabel", "TabSheet1", {16, 208, 35, 16}, "學號", PageFont, Black);
        row("DBEdit6", "DBEdit", "TabSheet1", {16, 232, 184, 24}, "", PageFont, Black);
        row("Label7", "QLabel", "TabSheet1", {16, 272, 35, 16}, "住址", PageFont, Black);
        row("DBEdit7", "DBEdit", "TabSheet1", {16, 296, 385, 24}, "", PageFont, Black);
        row("Label8", "QLabel", "TabSheet1", {16, 144, 86, 16}, "身分證字號", PageFont, Black);
        row("DBEdit8", "DBEdit", "TabSheet1", {16, 168, 184, 24}, "", PageFont, Black);
        row("Label9", "QLabel", "TabSheet1", {480, 336, 120, 16}, "聯絡電話 (手機)", PageFont, Black);
        row("DBEdit9", "DBEdit", "TabSheet1", {480, 368, 184, 24}, "", PageFont, Black);
        row("Label10", "QLabel", "TabSheet1", {256, 80, 35, 16}, "部別", PageFont, Black);
        row("DBEdit10", "DBEdit", "TabSheet1", {256, 104, 124, 24}, "", PageFont, Black);
        row("Label11", "QLabel", "TabSheet1", {480, 264, 103, 16}, "聯絡電話 (宅)", PageFont, Black);
        row("DBEdit11", "DBEdit", "TabSheet1", {480, 296, 184, 24}, "", PageFont, Black);
        row("Label12", "QLabel", "TabSheet1", {464, 16, 35, 16}, "相片", PageFont, Black);
        // The image checks only its font; ink and fill are left unchecked.
        row("DBImage1", "DBImage", "TabSheet1", {464, 40, 193, 201}, "", PageFont);

        // Rows with a fill also require autoFillBackground, so the group boxes must paint their
        // background themselves.
        row("GroupBox3", "QGroupBox", "TabSheet1", {16, 336, 441, 65}, "搜 尋", PageFont, Black, "#ffffdc");
        row("Label13", "QLabel", "GroupBox3", {16, 24, 74, 16}, "搜尋項目:", PageFont, Black);
        // ComboBox1's rectangle (112,360) falls inside GroupBox3's (16,336, 441×65) in page
        // coordinates, yet its parent is the page, so it lies over the box without being in it;
        // Edit1, BitBtn10 and BitBtn1–BitBtn4 over GroupBox1 work the same way.
        row("ComboBox1", "QComboBox", "TabSheet1", {112, 360, 105, 24}, "", PageFont);
        row("Edit1", "QLineEdit", "TabSheet1", {248, 360, 105, 24}, "", PageFont, Black);
        row("BitBtn10", "QPushButton", "TabSheet1", {376, 360, 59, 25}, "搜尋", PageFont);

        row("GroupBox1", "QGroupBox", "TabSheet1", {16, 416, 649, 65}, "瀏 覽", PageFont, Black, "#008080");
        row("BitBtn1", "QPushButton", "TabSheet1", {88, 440, 73, 25}, "第一筆", PageFont);
        row("BitBtn2", "QPushButton", "TabSheet1", {232, 440, 73, 25}, "上一筆", PageFont);
        row("BitBtn3", "QPushButton", "TabSheet1", {376, 440, 73, 25}, "下一筆", PageFont);
        row("BitBtn4", "QPushButton", "TabSheet1", {520, 440, 73, 25}, "最後一筆", PageFont);

        row("GroupBox2", "QGroupBox", "TabSheet1", {16, 496, 649, 65}, "編 輯", PageFont, Black, "#800080");
        // By contrast, BitBtn5–BitBtn9 are children of GroupBox2, so their geometry is relative to
        // the box.
        row("BitBtn5", "QPushButton", "GroupBox2", {40, 24, 75, 25}, "新增", PageFont);
        row("BitBtn6", "QPushButton", "GroupBox2", {160, 24, 75, 25}, "刪除", PageFont);
        row("BitBtn7", "QPushButton", "GroupBox2", {288, 24, 75, 25}, "儲存", PageFont);
        row("BitBtn8", "QPushButton", "GroupBox2", {416, 24, 75, 25}, "修改", PageFont);
        row("BitBtn9", "QPushButton", "GroupBox2", {536, 24, 75, 25}, "取消", PageFont);
    }

    void controls()
    {
        QFETCH(QString, className);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(QString, font);
        QFETCH(QString, ink);
        QFETCH(QString, fill);

        // The row's tag is the widget's objectName.
        QWidget* widget = widgetNamed(QTest::currentDataTag());
        QVERIFY(widget);
        QCOMPARE(widget->metaObject()->className(), className);
        // Through owner(), so a page's parent reads as PageControl1 rather than the internal
        // stack.
        QWidget* parentWidget = owner(widget->parentWidget());
        QCOMPARE(parentWidget ? parentWidget->objectName() : QString(), parent);
        if (!geometry.isNull())
            QCOMPARE(widget->geometry(), geometry);
        // The scope prefix reaches the free function, since the fetched column variable `caption`
        // hides it here.
        QCOMPARE(::caption(widget), caption);
        QCOMPARE(describe(widget->font()), font);
        if (!ink.isEmpty())
            QCOMPARE(widget->palette().color(QPalette::WindowText).name(), ink);
        if (!fill.isEmpty()) {
            // A palette colour is painted only if the widget fills its own background, so both
            // must hold.
            QVERIFY(widget->autoFillBackground());
            QCOMPARE(widget->palette().color(widget->backgroundRole()).name(), fill);
        }
    }

    void boundControls_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("field");
        // Each row is {control, label, field}; the control's name becomes the tag and the other
        // two the columns.
        const char* rows[][3] = {
            {"DBEdit1", "Label1", "車牌號碼"},
            {"DBEdit2", "Label2", "停車證號"},
            {"DBEdit3", "Label3", "姓名"},
            {"DBEdit4", "Label4", "科系"},
            {"DBEdit5", "Label5", "班級"},
            {"DBEdit6", "Label6", "學號"},
            {"DBEdit7", "Label7", "住址"},
            {"DBEdit8", "Label8", "身分證字號"},
            {"DBEdit9", "Label9", "聯絡電話 (手機)"},
            {"DBEdit10", "Label10", "部別"},
            {"DBEdit11", "Label11", "聯絡電話 (宅)"},
            {"DBImage1", "Label12", "相片"},
        };
        for (const auto& row : rows)
            QTest::newRow(row[0]) << row[1] << row[2];
    }

    void boundControls()
    {
        QFETCH(QString, label);
        QFETCH(QString, field);
        QWidget* control = widgetNamed(QTest::currentDataTag());
        QVERIFY(control);
        auto* labelWidget = form->findChild<QLabel*>(label);
        QVERIFY(labelWidget);
        // The label's buddy must be exactly the control, not a child of it.
        QCOMPARE(labelWidget->buddy(), control);
        // dataField is read as a property by name; if it is not set, the invalid QVariant gives an
        // empty string and the comparison fails.
        QCOMPARE(control->property("dataField").toString(), field);
    }

    void tabOrder_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // One round of Tab through the window; the last step wraps around.
        const QStringList order = {
            "PageControl1", "DBEdit1",   "DBEdit2",  "DBEdit3",  "DBEdit4",  "DBEdit5",  "DBEdit6",
            "DBEdit7",      "DBEdit8",   "DBEdit9",  "DBEdit10", "DBEdit11", "DBImage1", "BitBtn1",
            "BitBtn2",      "BitBtn3",   "BitBtn4",  "BitBtn5",  "BitBtn6",  "BitBtn7",  "BitBtn8",
            "BitBtn9",      "ComboBox1", "BitBtn10", "Edit1",    "DBGrid1",
        };
        for (int i = 0; i < order.size(); ++i) {
            // The modulo closes the round: with 26 names, the row for i = 25 (DBGrid1) expects
            // index 0, PageControl1.
            const QString& to = order.at((i + 1) % order.size());
            QTest::addRow("%s -> %s", qPrintable(order.at(i)), qPrintable(to)) << order.at(i) << to;
        }
    }

    void tabOrder()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QWidget* start = widgetNamed(from);
        QVERIFY(start);
        // If the named control hands its focus to a proxy, the walk starts from the widget that
        // really takes focus.
        if (start->focusProxy())
            start = start->focusProxy();
        // The start must itself be a Tab stop; otherwise the row would check a control Tab never
        // reaches.
        QVERIFY(isTabStop(start, form.get()));
        QWidget* next = start->nextInFocusChain();
        // Stops at the start again if no other stop exists, so the walk always ends; the
        // comparison then fails unless the expected name is the start's own.
        while (next != start && !isTabStop(next, form.get()))
            next = next->nextInFocusChain();
        // owner() maps a helper reached in the chain, such as PageControl1's tab bar, back to the
        // control that owns it.
        QCOMPARE(owner(next)->objectName(), to);
    }

    void menu_data()
    {
        QTest::addColumn<QString>("container");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("caption"); // "-": a separator
        QTest::addColumn<QString>("shortcut");

        // Every row for a container carries the same count, the size of its item list, so each row
        // also checks the total number of entries.
        const auto rows = [](const char* container, const QList<std::array<const char*, 3>>& items) {
            for (int i = 0; i < items.size(); ++i)
                QTest::newRow(items[i][0]) << container << i << int(items.size()) << items[i][1] << items[i][2];
        };
        // The menu bar's entries are the five submenus, named by their QMenu objects.
        rows("MainMenu1", {{"F1", "檔案(&F)", ""},
                           {"P1", "列印(&P)", ""},
                           {"T1", "工具(&T)", ""},
                           {"V1", "車證(&V)", ""},
                           {"H1", "說明(&H)", ""}});
        rows("F1", {{"N1", "新增(&N)", "Ctrl+N"},
                    {"D1", "刪除(&D)", "Ctrl+D"},
                    {"S1", "儲存(&S)", "Ctrl+S"},
                    {"R1", "修改(&R)", "Ctrl+R"},
                    {"C1", "取消(&C)", "Ctrl+C"},
                    {"N6", "-", ""},
                    {"E1", "離開(&E)", "Ctrl+E"}});
        rows("P1", {{"L1", "報表(&L)", "Ctrl+L"}, {"I1", "車證(&I)", "Ctrl+I"}});
        // Separators ("-") count as entries and hold their place in the index.
        rows("T1", {{"O1", "匯入名冊(&O)…", "Ctrl+O"},
                    {"W1", "匯出名冊(&W)…", "Ctrl+W"},
                    {"N7", "-", ""},
                    {"G1", "匯入相片(&G)…", "Ctrl+G"},
                    {"J1", "匯出相片(&J)…", "Ctrl+J"},
                    {"N8", "-", ""},
                    {"B1", "備份(&B)…", "Ctrl+B"},
                    {"K1", "還原(&K)…", "Ctrl+K"},
                    {"N9", "-", ""},
                    {"U1", "列印設定(&U)…", "Ctrl+U"},
                    // Kelvo's own, added by ClerkTools after the original items.
                    {"N11", "-", ""},
                    {"Rollover1", "學年度更換(&Y)…", ""},
                    {"N12", "-", ""},
                    {"Audit1", "稽核紀錄(&A)…", ""},
                    {"History1", "目前資料的歷史(&H)…", ""}});
        rows("V1", {{"R2", "補發車證(&R)…", ""},
                    {"X1", "註銷車證(&X)…", ""},
                    {"N10", "-", ""},
                    {"E2", "延長效期(&E)…", ""},
                    {"B2", "整批設定效期(&B)…", ""}});
        rows("H1", {{"A1", "關於(&A)", "Ctrl+A"}, {"M1", "說明主題(&M)", "Ctrl+M"}});
        // The top-level menus' shortcuts belong to the window and do nothing.
        rows("Form2", {{"F1Shortcut", "", "Ctrl+F"},
                       {"P1Shortcut", "", "Ctrl+P"},
                       {"T1Shortcut", "", "Ctrl+T"},
                       {"H1Shortcut", "", "Ctrl+H"}});
    }

    void menu()
    {
        QFETCH(QString, container);
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(QString, caption);
        QFETCH(QString, shortcut);

        // The holder is a QMenuBar, a QMenu or the form itself; actions() lists what was added to
        // it, in order.
        QWidget* holder = widgetNamed(container);
        QVERIFY(holder);
        const QList<QAction*> actions = holder->actions();
        QCOMPARE(actions.size(), count);
        // QCOMPARE returns from the test on failure, so index is never beyond the count checked
        // just above.
        QAction* action = actions.at(index);
        QCOMPARE(nameOf(action), QString(QTest::currentDataTag()));
        QCOMPARE(action->isSeparator(), caption == "-");
        // A separator must have no text; a real item's text includes its & mnemonic.
        QCOMPARE(action->text(), caption == "-" ? QString() : caption);
        // Exactly one key sequence when a shortcut is given, none otherwise.
        QCOMPARE(action->shortcuts(), shortcut.isEmpty() ? QList<QKeySequence>() : QList{QKeySequence(shortcut)});
        QCOMPARE(action->shortcutContext(), Qt::WindowShortcut);
        QVERIFY(action->isEnabled());
    }

    void window()
    {
        // The generated Ui::Form2 members are read straight from the form.
        const Ui::Form2& ui = *form->ui;
        QCOMPARE(form->pos(), QPoint(207, 302));
        QCOMPARE(form->menuBar(), ui.MainMenu1);
        QCOMPARE(ui.PageControl1->currentWidget(), ui.TabSheet1);

        // The grid is drawn over the page control, the speed button under it.
        const QObjectList stack = form->centralWidget()->children();
        QVERIFY(stack.indexOf(ui.SpeedButton1) < stack.indexOf(ui.PageControl1));
        QVERIFY(stack.indexOf(ui.PageControl1) < stack.indexOf(ui.DBGrid1));
        // NoFocus keeps the speed button out of the Tab cycle that tabOrder checks.
        QCOMPARE(ui.SpeedButton1->focusPolicy(), Qt::NoFocus);
        QVERIFY(ui.SpeedButton1->icon().isNull());

        QVERIFY(ui.ComboBox1->isEditable());
        // Editable with no item chosen: index -1 and an empty edit, not the first item.
        QCOMPARE(ui.ComboBox1->currentIndex(), -1);
        QCOMPARE(ui.ComboBox1->currentText(), QString());
        QStringList items;
        for (int i = 0; i < ui.ComboBox1->count(); ++i)
            items << ui.ComboBox1->itemText(i);
        QCOMPARE(items, QStringList({"車牌號碼", "停車證號", "身分證字號"}));

        // Covers every push button in the form, on both pages and in the group boxes; only
        // BitBtn10 may be the default.
        for (QPushButton* button : form->findChildren<QPushButton*>()) {
            QVERIFY2(!button->autoDefault(), qPrintable(button->objectName()));
            QVERIFY2(button->icon().isNull(), qPrintable(button->objectName()));
            QCOMPARE(button->isDefault(), button == ui.BitBtn10);
        }

        // The checks below need the shown window, when the menu bar has its real height.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The client area keeps the original's size below the menu bar, and the window cannot be resized.
        QCOMPARE(form->centralWidget()->geometry(), QRect(0, ui.MainMenu1->height(), 697, 601));
        QCOMPARE(form->size(), QSize(697, 601 + ui.MainMenu1->height()));
        // Equal minimum and maximum sizes mean the window has a fixed size.
        QCOMPARE(form->minimumSize(), form->size());
        QCOMPARE(form->maximumSize(), form->size());
        // The first page fills its stack completely.
        QCOMPARE(ui.TabSheet1->geometry(), ui.TabSheet1->parentWidget()->rect());

        QWidget* central = form->centralWidget();
        // Returns the topmost child of the central widget at the middle of the given widget's
        // rectangle, or a descendant of it.
        const auto hit = [central](QWidget* widget) { return central->childAt(widget->geometry().center()); };
        // The speed button's centre (347,291) lies inside the page control (0,0, 697×601), which
        // covers it there.
        QVERIFY(ui.PageControl1->isAncestorOf(hit(ui.SpeedButton1)));
        // Leaves page 0 first and then returns to it, so both pages and the switch back are
        // checked.
        for (int page : {1, 0}) {
            ui.PageControl1->setCurrentIndex(page);
            QVERIFY(ui.DBGrid1->isVisible());
            QWidget* top = hit(ui.DBGrid1);
            QVERIFY(top == ui.DBGrid1 || ui.DBGrid1->isAncestorOf(top));
        }
        // The tab 群體 holds the group view alone, in the part of the page the grid leaves free, after the grid
        // in the tab order.
        ui.PageControl1->setCurrentIndex(1);
        // Direct children only, so the view's own widgets are not counted.
        const QList<QWidget*> onPage = ui.TabSheet2->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        QCOMPARE(onPage.size(), 1);
        QWidget* view = onPage.first();
        // Mapped into central-widget coordinates, in which DBGrid1's geometry is given: the grid
        // covers x 8 to 688 and y 40 to 288.
        const QRect placed(view->mapTo(central, QPoint(0, 0)), view->size());
        QVERIFY(!placed.intersects(ui.DBGrid1->geometry()));
        QVERIFY(QRect(ui.TabSheet2->mapTo(central, QPoint(0, 0)), ui.TabSheet2->size()).contains(placed));
        QVERIFY(placed.height() > 200);
        // With page 1 current, page 0's controls are not visible to the window and isTabStop skips
        // them, so the first stop after the grid must lie within the view.
        QWidget* next = ui.DBGrid1->nextInFocusChain();
        while (!isTabStop(next, form.get()))
            next = next->nextInFocusChain();
        QVERIFY(view->isAncestorOf(next));
    }

private:
    QWidget* widgetNamed(const QString& name) const
    {
        // findChild does not return the object it is called on, so the form's own name is matched
        // first; an unknown name gives null, which the callers verify.
        return name == form->objectName() ? form.get() : form->findChild<QWidget*>(name);
    }

    std::unique_ptr<ScriptedDialogs> dialogs;
    // Declared after dialogs, so it is destroyed first even without cleanup.
    std::unique_ptr<TForm2> form;
};

// QTEST_MAIN provides the QApplication the widgets need; the .moc include is required because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestLayout)
#include "TestLayout.moc"
