// The bound controls' own behaviour, apart from the record window: the grid's model over a record set, the edit
// box's typing limit, and the controls that lay out a new font only when shown.
#include "ScriptedDialogs.h"
#include "TestData.h"

#include "controls/DBEdit.h"
#include "controls/DataSetModel.h"
#include "controls/DeferredFont.h"
#include "dataset/Connection.h"
#include "dataset/DataSource.h"
#include "dataset/Table.h"
#include "schema/Store.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <set>

namespace {

const QString Arrow = QStringLiteral("\u25B6");

// The register with three of its fields declared: two texts (the name holds 4 characters) and the photo.
struct Register
{
    Connection connection{QStringLiteral("ADOConnection1")};
    Table table{QStringLiteral("ADOTable1"), connection, QStringLiteral("Kelvo")};
    DataSource source{table};

    explicit Register(const std::vector<std::vector<QVariant>>& rows)
    {
        TestData::MakeRecordDatabase(rows);
        table.AddField({QStringLiteral("ADOTable1Plate"), QStringLiteral("車牌號碼"), FieldKind::Text, 30, 14, {}});
        table.AddField({QStringLiteral("ADOTable1Name"), QStringLiteral("姓名"), FieldKind::Text, 4, 11, {}});
        table.AddField({QStringLiteral("ADOTable1Photo"), QStringLiteral("相片"), FieldKind::Blob, 0, 12,
                        QStringLiteral("KelvoPhoto")});
        Store::UseRegister(connection);
        table.Open();
    }
};

std::vector<std::vector<QVariant>> threeRows()
{
    return {{"A-1", {}, {}, "甲"}, {"B-2", {}, {}, "乙"}, {"C-3", {}, {}, "丙"}};
}

// The caret's height: what a line edit's text layout measures in its font.
int lineHeight(QLineEdit& edit)
{
    return edit.inputMethodQuery(Qt::ImCursorRectangle).toRect().height();
}

int shownLineHeight(const QFont& font)
{
    QLineEdit reference;
    reference.setFont(font);
    reference.show();
    if (!QTest::qWaitForWindowExposed(&reference))
        return -1;
    return lineHeight(reference);
}

} // namespace

class TestControls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestData::FreshDataFolder(); }

    // The model shows the snapshot's rows with a pending new row at its place, the declared fields as its
    // columns, and the indicator on the current row. A change that keeps the number of rows resets nothing
    // and names only the rows whose indicator changed.
    void modelFollowsTheRecordSet_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QList<int>>("headersChanged"); // the rows named, without repeats
        QTest::addColumn<int>("marked");
        QTest::addColumn<QString>("mark");
        QTest::newRow("Next") << "Next" << 3 << false << QList<int>{0, 1} << 1 << Arrow;
        QTest::newRow("Edit") << "Edit" << 3 << false << QList<int>{0} << 0 << "I";
        QTest::newRow("Insert") << "Insert" << 4 << true << QList<int>{} << 0 << "*";
        QTest::newRow("Append") << "Append" << 4 << true << QList<int>{} << 3 << "*";
        QTest::newRow("Delete") << "Delete" << 2 << true << QList<int>{} << 0 << Arrow;
        QTest::newRow("Refresh after another desk added a row") << "Refresh" << 4 << true << QList<int>{} << 0 << Arrow;
    }
    void modelFollowsTheRecordSet()
    {
        QFETCH(QString, operation);
        QFETCH(int, rows);
        QFETCH(bool, reset);
        QFETCH(QList<int>, headersChanged);
        QFETCH(int, marked);
        QFETCH(QString, mark);
        Register r(threeRows());
        DataSetModel model(r.table);
        QCOMPARE(model.rowCount(), 0); // until its first refresh
        r.source.SetOnDataChange([&](const Field*) { model.Refresh(); });
        model.Refresh();
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.columnCount(), 3);
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("姓名"));
        QCOMPARE(model.headerData(0, Qt::Vertical).toString(), Arrow);

        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy headers(&model, &QAbstractItemModel::headerDataChanged);
        if (operation == "Next")
            r.table.Next();
        else if (operation == "Edit")
            r.table.Edit();
        else if (operation == "Insert")
            r.table.Insert();
        else if (operation == "Append")
            r.table.Append();
        else if (operation == "Delete")
            r.table.Delete();
        else if (operation == "Refresh") {
            TestData::ExecOnRecords({"INSERT INTO Kelvo (\"車牌號碼\") VALUES ('NEW')"});
            r.table.Refresh();
        }

        QCOMPARE(model.rowCount(), rows);
        QCOMPARE(resets.count(), reset ? 1 : 0);
        std::set<int> named;
        for (const QList<QVariant>& signal : headers) {
            QCOMPARE(signal.at(0).value<Qt::Orientation>(), Qt::Vertical);
            QCOMPARE(signal.at(1).toInt(), signal.at(2).toInt());
            named.insert(signal.at(1).toInt());
        }
        QCOMPARE(QList<int>(named.begin(), named.end()), headersChanged);
        for (int row = 0; row < rows; ++row)
            QCOMPARE(model.headerData(row, Qt::Vertical).toString(), row == marked ? mark : QString());
        const bool newRow = mark == "*";
        QCOMPARE(model.data(model.index(marked, 0)).toString(), newRow ? QString() : r.table.FieldAt(0).AsString());
    }

    // Typing stops at the field's size, but a stored value longer than that is shown whole; the limit follows
    // the row shown.
    void editBoxTypingLimit_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short value") << 0 << "一二三四五"
                                     << "甲一二三";
        QTest::newRow("stored value longer than the size") << 1 << "一"
                                                           << "甲乙丙丁戊己";
        QTest::newRow("short value after a longer one") << 2 << "一二三四五"
                                                        << "甲一二三";
        // The size counts characters: 𠮷 is one, though two UTF-16 units (maxLength would stop at 甲𠮷).
        QTest::newRow("characters beyond the BMP")
            << 0 << QString("\U00020BB7").repeated(5) << "甲" + QString("\U00020BB7").repeated(3);
    }
    void editBoxTypingLimit()
    {
        QFETCH(int, row);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        Register r({{"A-1", {}, {}, "甲"}, {"B-2", {}, {}, "甲乙丙丁戊己"}, {"C-3", {}, {}, "甲"}});
        ScriptedDialogs dialogs;
        DBEdit box;
        box.setProperty("dataField", QStringLiteral("姓名"));
        box.Bind(r.source, dialogs);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        for (int i = 0; i < row; ++i)
            r.table.Next();
        QTest::keyClick(&box, Qt::Key_End);
        for (const char32_t c : typed.toUcs4())
            QTest::sendKeyEvent(QTest::Click, &box, Qt::Key_A, QString::fromUcs4(&c, 1), Qt::NoModifier);
        QCOMPARE(box.text(), shown);
        QCOMPARE(r.table.State(), DataSetState::Edit);
        QCOMPARE(dialogs.Lines(), QStringList{});
    }

    // A font given while a control is hidden reaches its layout only when it is shown; one given while it is
    // shown, at once. Either way font() is the new one all along.
    void fontLaidOutWhenShown_data()
    {
        QTest::addColumn<bool>("shownFirst");
        QTest::addColumn<bool>("fromParent");
        QTest::newRow("own font, before showing") << false << false;
        QTest::newRow("the window's font, before showing") << false << true;
        QTest::newRow("own font, while shown") << true << false;
        QTest::newRow("the window's font, while shown") << true << true;
    }
    void fontLaidOutWhenShown()
    {
        QFETCH(bool, shownFirst);
        QFETCH(bool, fromParent);
        QFont face = QApplication::font();
        face.setPointSize(face.pointSize() * 3);
        const int small = shownLineHeight(QApplication::font());
        const int big = shownLineHeight(face);
        QVERIFY(big > small);

        QWidget window;
        auto* edit = new DeferredFontLineEdit(&window);
        if (shownFirst) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        if (fromParent)
            window.setFont(face);
        else
            edit->setFont(face);
        QCOMPARE(edit->font(), face);
        QCOMPARE(lineHeight(*edit), shownFirst ? big : small);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(lineHeight(*edit), big);
    }
};

QTEST_MAIN(TestControls)
#include "TestControls.moc"
