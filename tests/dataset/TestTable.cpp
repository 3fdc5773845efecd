// The record set over the register: states, end flags, notifications, and real engine errors.
#include "TestData.h"

#include "dataset/Connection.h"
#include "dataset/DataSource.h"
#include "dataset/DatabaseError.h"
#include "dataset/IdentitySnapshot.h"
#include "dataset/RowCache.h"
#include "dataset/Table.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "schema/Store.h"

#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTest>
#include <memory>

namespace {

const int Plate = 0, Name = 3, Photo = 10, Division = 11;

QString stateName(DataSetState state)
{
    switch (state) {
    case DataSetState::Inactive:
        return QStringLiteral("Inactive");
    case DataSetState::Browse:
        return QStringLiteral("Browse");
    case DataSetState::Edit:
        return QStringLiteral("Edit");
    case DataSetState::Insert:
        return QStringLiteral("Insert");
    }
    return {};
}

// A bound control that records every refresh and writes a text when asked to.
struct RecordingLink : DataLink
{
    QString name;
    QStringList* log;
    Field* field = nullptr;
    QString pendingText; // written on UpdateData when set
    bool modified = false;

    void RecordChanged(const Field* changed) override
    {
        log->append(name + QLatin1Char(':') + (changed ? changed->FieldName() : QStringLiteral("*")));
        if (!changed || changed == field)
            modified = false;
    }
    void UpdateData() override
    {
        if (modified && field) {
            modified = false;
            field->SetAsString(pendingText);
        }
    }
};

// One data folder, one record set with its data source; a row is named by its plate number.
struct Fixture
{
    Connection connection{QStringLiteral("ADOConnection1")};
    Table table{QStringLiteral("ADOTable1"), connection, Schema::RecordTable};
    DataSource source{table};
    QStringList log;
    std::function<void(const Field*)> handler;

    explicit Fixture(bool open = true)
    {
        Schema::DeclareFields(table);
        Store::UseRegister(connection);
        connection.SetBusyTimeout(100);
        source.SetOnDataChange([this](const Field* field) {
            log.append(QStringLiteral("change:") + stateName(table.State()) +
                       (field ? QLatin1Char(':') + field->FieldName() : QString()));
            if (handler)
                handler(field);
        });
        if (open)
            table.Open();
        log.clear();
    }

    QString plate() { return table.FieldAt(Plate).AsString(); }
    QString flags()
    {
        return QStringLiteral("%1 %2%3 %4")
            .arg(stateName(table.State()), table.Bof() ? "B" : "-", table.Eof() ? "E" : "-",
                 table.IsEmpty() && !table.Editing() ? QStringLiteral("(none)") : plate());
    }
    int changes() const { return log.filter(QStringLiteral("change:")).size(); }
};

std::vector<std::vector<QVariant>> threeRows()
{
    return {{"A-1", "P1", "X1", "甲"}, {"B-2", "P2", "X2", "乙"}, {"C-3", "P3", "X3", "丙"}};
}

QStringList plates()
{
    return TestData::StoredColumn();
}

void run(Fixture& f, const QString& op)
{
    if (op == "First")
        f.table.First();
    else if (op == "Prior")
        f.table.Prior();
    else if (op == "Next")
        f.table.Next();
    else if (op == "Last")
        f.table.Last();
    else if (op == "Insert")
        f.table.Insert();
    else if (op == "Append")
        f.table.Append();
    else if (op == "Edit")
        f.table.Edit();
    else if (op == "Post")
        f.table.Post();
    else if (op == "Cancel")
        f.table.Cancel();
    else if (op == "Delete")
        f.table.Delete();
    else if (op.startsWith("Write="))
        f.table.FieldAt(Plate).SetAsString(op.mid(6));
    else
        QFAIL(qPrintable("unknown op " + op));
}

} // namespace

class TestTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestData::FreshDataFolder(); }

    // Each sequence of operations, from a freshly opened table: state, flags (B/E) and the current plate;
    // "notes" is how many notifications the last operation raised.
    void operations_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("notes");
        QTest::addColumn<QStringList>("stored");
        const QStringList abc{"A-1", "B-2", "C-3"};
        QTest::newRow("opened") << 3 << QStringList{} << "Browse B- A-1" << 0 << abc;
        QTest::newRow("next") << 3 << QStringList{"Next"} << "Browse -- B-2" << 1 << abc;
        QTest::newRow("next past the end") << 3 << QStringList{"Last", "Next"} << "Browse -E C-3" << 0 << abc;
        QTest::newRow("next onto the end") << 3 << QStringList{"Next", "Next", "Next"} << "Browse -E C-3" << 1 << abc;
        QTest::newRow("prior at the start")
            << 3 << QStringList{"Next", "Prior", "Prior"} << "Browse B- A-1" << 1 << abc;
        QTest::newRow("prior after first") << 3 << QStringList{"First", "Prior"} << "Browse B- A-1" << 0 << abc;
        QTest::newRow("last") << 3 << QStringList{"Last"} << "Browse -E C-3" << 1 << abc;
        QTest::newRow("insert keeps flags") << 3 << QStringList{"Last", "Insert"} << "Insert -E " << 1 << abc;
        QTest::newRow("edit keeps flags") << 3 << QStringList{"Last", "Edit"} << "Edit -E C-3" << 1 << abc;
        QTest::newRow("cancel clears flags")
            << 3 << QStringList{"Last", "Edit", "Cancel"} << "Browse -- C-3" << 1 << abc;
        QTest::newRow("cancel in browse does nothing")
            << 3 << QStringList{"Last", "Cancel"} << "Browse -E C-3" << 0 << abc;
        QTest::newRow("cancelled insert returns")
            << 3 << QStringList{"Next", "Insert", "Cancel"} << "Browse -- B-2" << 1 << abc;
        QTest::newRow("insert posts before current") << 3 << QStringList{"Next", "Insert", "Write=N", "Post"}
                                                     << "Browse -- N" << 1 << QStringList{"A-1", "B-2", "C-3", "N"};
        QTest::newRow("untouched insert posts empty row")
            << 3 << QStringList{"Insert", "Post"} << "Browse -- " << 1 << QStringList{"A-1", "B-2", "C-3", "<null>"};
        QTest::newRow("append sets eof") << 3 << QStringList{"Append"} << "Insert BE " << 1 << abc;
        QTest::newRow("append after a move") << 3 << QStringList{"Next", "Append"} << "Insert -E " << 1 << abc;
        QTest::newRow("edit then post") << 3 << QStringList{"Edit", "Write=Z", "Post"} << "Browse -- Z" << 1
                                        << QStringList{"Z", "B-2", "C-3"};
        QTest::newRow("next posts a written edit")
            << 3 << QStringList{"Edit", "Write=Z", "Next"} << "Browse -- B-2" << 2 << QStringList{"Z", "B-2", "C-3"};
        QTest::newRow("next drops an untouched insert")
            << 3 << QStringList{"Next", "Insert", "Next"} << "Browse -- C-3" << 2 << abc;
        QTest::newRow("insert ends a written edit")
            << 3 << QStringList{"Edit", "Write=Z", "Insert"} << "Insert -- " << 2 << QStringList{"Z", "B-2", "C-3"};
        QTest::newRow("delete makes the next current")
            << 3 << QStringList{"Next", "Delete"} << "Browse -- C-3" << 1 << QStringList{"A-1", "C-3"};
        QTest::newRow("delete of the last row")
            << 3 << QStringList{"Next", "Next", "Delete"} << "Browse -- B-2" << 1 << QStringList{"A-1", "B-2"};
        QTest::newRow("delete drops a pending edit")
            << 3 << QStringList{"Edit", "Write=Z", "Delete"} << "Browse -- B-2" << 1 << QStringList{"B-2", "C-3"};
        QTest::newRow("delete in insert only cancels")
            << 3 << QStringList{"Insert", "Delete"} << "Browse -- A-1" << 1 << abc;
        QTest::newRow("delete of the only row")
            << 1 << QStringList{"Delete"} << "Browse BE (none)" << 1 << QStringList{};
        QTest::newRow("empty opened") << 0 << QStringList{} << "Browse BE (none)" << 0 << QStringList{};
        QTest::newRow("empty first") << 0 << QStringList{"First"} << "Browse BE (none)" << 1 << QStringList{};
        QTest::newRow("empty next") << 0 << QStringList{"Next"} << "Browse BE (none)" << 0 << QStringList{};
        QTest::newRow("empty edit inserts") << 0 << QStringList{"Edit"} << "Insert BE " << 1 << QStringList{};
        QTest::newRow("empty cancel keeps flags")
            << 0 << QStringList{"Insert", "Cancel"} << "Browse BE (none)" << 1 << QStringList{};
        QTest::newRow("empty post") << 0 << QStringList{"Insert", "Write=N", "Post"} << "Browse -- N" << 1
                                    << QStringList{"N"};
        QTest::newRow("edit in insert stays insert") << 3 << QStringList{"Insert", "Edit"} << "Insert B- " << 0 << abc;
    }
    void operations()
    {
        QFETCH(int, rows);
        QFETCH(QStringList, ops);
        QFETCH(QString, expected);
        QFETCH(int, notes);
        QFETCH(QStringList, stored);
        auto all = threeRows();
        all.resize(static_cast<size_t>(rows));
        TestData::MakeRecordDatabase(all);
        Fixture f;
        for (const QString& op : ops) {
            f.log.clear();
            run(f, op);
        }
        QCOMPARE(f.flags(), expected);
        QCOMPARE(f.changes(), notes);
        QCOMPARE(plates(), stored);
    }

    void emptyTableErrors()
    {
        TestData::MakeRecordDatabase();
        Fixture f;
        try {
            f.table.Delete();
            QFAIL("no error");
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), QStringLiteral("ADOTable1: Cannot perform this operation on an empty dataset"));
        }
        try {
            f.table.Post();
            QFAIL("no error");
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), QStringLiteral("ADOTable1: Dataset not in edit or insert mode"));
        }
    }

    // Every occasion raises its notification after the controls, in attach order; a field write names its field.
    void notificationOrder()
    {
        TestData::MakeRecordDatabase(threeRows());
        Fixture f(false);
        RecordingLink grid, photo, edit;
        grid.name = "grid";
        photo.name = "photo";
        edit.name = "edit";
        grid.log = photo.log = edit.log = &f.log;
        f.source.Attach(&grid);
        f.source.Attach(&photo);
        f.source.Attach(&edit);
        f.table.Open();
        QCOMPARE(f.log, (QStringList{"grid:*", "photo:*", "edit:*", "change:Browse"}));
        f.log.clear();
        f.table.Edit();
        f.table.FieldAt(Name).SetAsString("丁");
        QCOMPARE(f.log, (QStringList{"grid:*", "photo:*", "edit:*", "change:Edit", "grid:姓名", "photo:姓名",
                                     "edit:姓名", "change:Edit:姓名"}));
    }

    // Opening without the controls: the handler hears the open, the controls are refreshed later, once, by
    // whichever comes first of RefreshControls and the next notification.
    void controlsLeftBehind_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("refreshed") << "refresh" << QStringList{"grid:*", "edit:*"};
        QTest::newRow("moved") << "next" << QStringList{"grid:*", "edit:*", "change:Browse"};
    }
    void controlsLeftBehind()
    {
        QFETCH(QString, then);
        QFETCH(QStringList, expected);
        TestData::MakeRecordDatabase(threeRows());
        Fixture f(false);
        RecordingLink grid, edit;
        grid.name = "grid";
        edit.name = "edit";
        grid.log = edit.log = &f.log;
        f.source.Attach(&grid);
        f.source.Attach(&edit);
        f.source.WithoutControls([&] { f.table.Open(); });
        QCOMPARE(f.log, QStringList{"change:Browse"});
        f.log.clear();
        then == "refresh" ? f.source.RefreshControls() : f.table.Next();
        QCOMPARE(f.log, expected);
        f.log.clear();
        f.source.RefreshControls();
        QCOMPARE(f.log, QStringList{});
    }

    // A control's error ends the notification: later controls and the handler are not reached.
    void controlErrorEndsNotification()
    {
        TestData::MakeRecordDatabase(threeRows());
        Fixture f;
        struct Throwing : DataLink
        {
            void RecordChanged(const Field*) override { throw std::runtime_error("Bitmap image is not valid"); }
        } bad;
        RecordingLink after;
        after.name = "after";
        after.log = &f.log;
        f.source.Attach(&bad);
        f.source.Attach(&after);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, f.table.Next());
        QCOMPARE(f.log, QStringList{});
        QCOMPARE(f.plate(), QStringLiteral("B-2")); // the row moved all the same
    }

    // A handler that cancels every change, as the window's edit guard does: the operation ends in browse state.
    void handlerCancels_data()
    {
        QTest::addColumn<QStringList>("ops");
        QTest::newRow("edit") << QStringList{"Edit"};
        QTest::newRow("insert") << QStringList{"Insert"};
        QTest::newRow("append") << QStringList{"Last", "Next", "Append"};
    }
    void handlerCancels()
    {
        QFETCH(QStringList, ops);
        TestData::MakeRecordDatabase(threeRows());
        Fixture f;
        f.handler = [&](const Field*) {
            if (f.table.Editing())
                f.table.Cancel();
        };
        for (const QString& op : ops)
            run(f, op);
        QCOMPARE(f.table.State(), DataSetState::Browse);
        QVERIFY(!f.table.Eof()); // the guard's cancel cleared the flags
        QCOMPARE(plates(), (QStringList{"A-1", "B-2", "C-3"}));
    }

    // Ending a change writes what the controls hold; a control the user did not change writes nothing.
    void endingAChangeWritesModifiedControls()
    {
        TestData::MakeRecordDatabase(threeRows());
        Fixture f;
        RecordingLink plateBox, nameBox;
        plateBox.log = nameBox.log = &f.log;
        plateBox.field = &f.table.FieldAt(Plate);
        nameBox.field = &f.table.FieldAt(Name);
        f.source.Attach(&plateBox);
        f.source.Attach(&nameBox);
        f.table.Edit();
        plateBox.pendingText = "Q-9";
        plateBox.modified = true;
        nameBox.pendingText = "never";
        f.table.Next();
        QCOMPARE(plates(), (QStringList{"Q-9", "B-2", "C-3"}));
        Connection c("check");
        Store::UseRegister(c);
        c.Open();
        QSqlQuery q = c.Exec("SELECT \"姓名\" FROM Kelvo ORDER BY Id LIMIT 1");
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("甲"));
    }

    void fieldWrites()
    {
        TestData::MakeRecordDatabase(threeRows());
        Fixture f;
        f.table.Edit();
        f.table.FieldAt(Name).SetAsString(QString(25, QChar(0x738B))); // 20 characters fit
        f.table.FieldAt(Plate).SetAsString(QStringLiteral("%1").arg(QString(40, 'x')));
        f.table.FieldAt(Division).SetAsString(QString()); // empty: cleared
        f.table.Post();
        f.table.First();
        QCOMPARE(f.table.FieldAt(Name).AsString(), QString(20, QChar(0x738B)));
        QCOMPARE(f.table.FieldAt(Plate).AsString().size(), 30);
        QVERIFY(f.table.FieldAt(Division).IsNull());
        QCOMPARE(Field::CutToSize(QStringLiteral("ab\U0001F600"), 3), QStringLiteral("ab")); // no half characters
    }

    void locate_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("plate");
        QTest::newRow("plate") << "車牌號碼"
                               << "C-3" << true << "C-3";
        QTest::newRow("first of equal plates") << "車牌號碼"
                                               << "DUP" << true << "DUP";
        QTest::newRow("permit") << "停車證號"
                                << "P2" << true << "B-2";
        QTest::newRow("name") << "姓名"
                              << "乙" << true << "B-2";
        QTest::newRow("part of a value") << "車牌號碼"
                                         << "C-" << false << "A-1";
        QTest::newRow("quotes are data") << "車牌號碼"
                                         << "x' OR '1'='1" << true << "x' OR '1'='1";
        QTest::newRow("comment marker") << "車牌號碼"
                                        << "--" << false << "A-1";
        QTest::newRow("empty finds the empty field") << "部別"
                                                     << "" << true << "A-1";
        QTest::newRow("empty plate") << "車牌號碼"
                                     << "" << false << "A-1";
    }
    void locate()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, found);
        QFETCH(QString, plate);
        auto rows = threeRows();
        rows.push_back({"DUP", "P4", "X4", "戊", {}, {}, {}, {}, {}, {}, {}, "日間部"});
        rows.push_back({"DUP", "P5"});
        rows.push_back({"x' OR '1'='1"});
        TestData::MakeRecordDatabase(rows);
        Fixture f;
        QCOMPARE(f.table.Locate(field, value), found);
        QCOMPARE(f.plate(), plate);
        QCOMPARE(f.changes(), found ? 1 : 0);
        if (found)
            QVERIFY(!f.table.Bof() && !f.table.Eof());
        else
            QVERIFY(f.table.Bof());
        if (field == "車牌號碼" && value == "DUP")
            QCOMPARE(f.table.FieldAt(1).AsString(), QStringLiteral("P4"));
        QCOMPARE(plates().size(), 6);
    }

    void locateUnknownField_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("no such field") << "顏色";
        QTest::newRow("space before") << " 車牌號碼";
        QTest::newRow("space after") << "車牌號碼 ";
        QTest::newRow("several fields") << "車牌號碼;停車證號";
        QTest::newRow("the key is not ours") << "Id";
        QTest::newRow("injection") << "車牌號碼\" = \"車牌號碼\" OR \"1";
        QTest::newRow("NUL in the name") << QString::fromUtf8("\x04\0\0\0", 4); // found by fuzzing: the text was cut
    }
    void locateUnknownField()
    {
        QFETCH(QString, name);
        TestData::MakeRecordDatabase(threeRows());
        Fixture f;
        f.table.Last();
        try {
            f.table.Locate(name, "A-1");
            QFAIL("no error");
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), QStringLiteral("ADOTable1: Field '%1' not found").arg(name));
        }
        QCOMPARE(f.flags(), QStringLiteral("Browse -E C-3"));
    }

    // Rows added by another program after the snapshot are not ours: Locate never lands on them.
    // Another desk saves a record: a search finds it at once and brings it in; another desk's removal stays
    // until a refresh.
    void searchFindsAnotherDesksRecord()
    {
        TestData::MakeRecordDatabase(threeRows());
        Fixture first, second;
        first.table.Last();
        second.table.Append();
        second.table.FieldAt(Plate).SetAsString("NEW");
        second.table.Post();
        second.table.First();
        second.table.Delete();
        QVERIFY(first.table.Locate("車牌號碼", "NEW"));
        QCOMPARE(first.flags(), QStringLiteral("Browse -- NEW"));
        QCOMPARE(first.table.RecordCount(), 4);
        first.table.Prior();
        QCOMPARE(first.plate(), QStringLiteral("C-3"));
        QVERIFY(!first.table.Locate("車牌號碼", "NONE"));
    }

    // F5: the snapshot anew. A pending change is ended first; the current record stays current while it exists,
    // else the row now at its place is; rows other desks added appear and removed ones go.
    void refreshTakesTheSnapshotAnew_data()
    {
        QTest::addColumn<QString>("current"); // the first desk's record when it refreshes
        QTest::addColumn<QString>("expected");
        QTest::newRow("still there") << "C-3"
                                     << "Browse -- C-3";
        QTest::newRow("removed by the other desk") << "A-1"
                                                   << "Browse -- B-2";
    }
    void refreshTakesTheSnapshotAnew()
    {
        QFETCH(QString, current);
        QFETCH(QString, expected);
        TestData::MakeRecordDatabase(threeRows());
        Fixture first, second;
        QVERIFY(first.table.Locate("車牌號碼", current));
        first.table.Edit();
        first.table.FieldAt(Name).SetAsString("edited");
        second.table.Append();
        second.table.FieldAt(Plate).SetAsString("NEW");
        second.table.Post();
        second.table.First();
        second.table.Delete();
        first.log.clear();
        if (current == "A-1") {
            // Ending the change fails on the removed row: nothing is refreshed, the change stays pending.
            QVERIFY_THROWS_EXCEPTION(DatabaseError, first.table.Refresh());
            QCOMPARE(first.table.State(), DataSetState::Edit);
            first.table.Cancel();
            first.log.clear();
        }
        first.table.Refresh();
        QCOMPARE(first.flags(), expected);
        // The post that ended the edit notifies, then the refresh once.
        QCOMPARE(first.log,
                 (current == "C-3" ? QStringList{"change:Browse", "change:Browse"} : QStringList{"change:Browse"}));
        QCOMPARE(first.table.RecordCount(), 3);
        QStringList seen;
        for (first.table.First(); !first.table.Eof(); first.table.Next())
            seen << first.plate() + '/' + first.table.FieldAt(Name).AsString();
        QCOMPARE(seen, (QStringList{"B-2/乙", current == "C-3" ? "C-3/edited" : "C-3/丙", "NEW/"}));
    }

    // What other programs do between Open and the first look at the rows: the record set holds the rows the
    // table had at Open, as far as they still exist, whatever it is asked first.
    void changedBeforeFirstUse_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("first"); // what is asked first
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("count");
        const QStringList add{"INSERT INTO Kelvo (\"車牌號碼\") VALUES ('NEW')"};
        QTest::newRow("nothing, flags first") << 3 << QStringList{} << "flags"
                                              << "Browse B- A-1" << 3;
        QTest::newRow("nothing, count first") << 3 << QStringList{} << "count"
                                              << "Browse B- A-1" << 3;
        QTest::newRow("added, last first") << 3 << add << "Last"
                                           << "Browse -E C-3" << 3;
        QTest::newRow("added, count first") << 3 << add << "count"
                                            << "Browse B- A-1" << 3;
        QTest::newRow("added to an empty table") << 0 << add << "flags"
                                                 << "Browse BE (none)" << 0;
        QTest::newRow("added to a table with a gap")
            << 3 << QStringList{"DELETE FROM Kelvo WHERE Id = 2", add.first()} << "Last"
            << "Browse -E C-3" << 2;
        // Only a program that chooses its identities can add one below the highest; such a row is taken in.
        QTest::newRow("added below the highest identity")
            << 3 << QStringList{"INSERT INTO Kelvo (Id, \"車牌號碼\") VALUES (0, 'LOW')"} << "flags"
            << "Browse B- LOW" << 4;
        QTest::newRow("removed") << 3 << QStringList{"DELETE FROM Kelvo WHERE \"車牌號碼\" = 'A-1'"} << "Next"
                                 << "Browse -- C-3" << 2;
    }
    void changedBeforeFirstUse()
    {
        QFETCH(int, rows);
        QFETCH(QStringList, statements);
        QFETCH(QString, first);
        QFETCH(QString, expected);
        QFETCH(int, count);
        auto all = threeRows();
        all.resize(static_cast<size_t>(rows));
        TestData::MakeRecordDatabase(all);
        Fixture f;
        TestData::ExecOnRecords(statements);
        if (first == "count")
            QCOMPARE(f.table.RecordCount(), count);
        else if (first != "flags")
            run(f, first);
        QCOMPARE(f.flags(), expected);
        QCOMPARE(f.table.RecordCount(), count);
        // A search finds an added row all the same, and brings it in.
        const bool added = statements.join(' ').contains("'NEW'");
        QCOMPARE(f.table.Locate("車牌號碼", "NEW"), added);
        QCOMPARE(f.table.RecordCount(), count + (added ? 1 : 0));
    }

    // The rows cannot be read when they are first needed: the operation gets the engine's text and the record
    // set stays open, reading them on the next operation.
    void lockedAtFirstUse()
    {
        TestData::MakeRecordDatabase(threeRows());
        Fixture f;
        Connection other(QStringLiteral("other"));
        Store::UseRegister(other);
        other.Open();
        if (TestData::OnServer()) {
            other.Transaction();
            other.Exec("LOCK TABLE Kelvo IN ACCESS EXCLUSIVE MODE");
        } else {
            other.Exec("BEGIN EXCLUSIVE");
        }
        try {
            f.table.Next();
            QFAIL("no error");
        } catch (const DatabaseError& e) {
            if (TestData::OnServer())
                QVERIFY2(e.Text().startsWith("ERROR:  canceling statement due to lock timeout"), qPrintable(e.Text()));
            else
                QCOMPARE(e.Text(), QStringLiteral("database is locked"));
        }
        QCOMPARE(f.table.State(), DataSetState::Browse);
        other.Commit();
        f.table.Next();
        QCOMPARE(f.flags(), QStringLiteral("Browse -- B-2"));
        QCOMPARE(f.table.RecordCount(), 3);
    }

    // Rows are read a chunk at a time, as one range of identities or, where they lie far apart, one by one.
    void photosAreReadOnlyWhenAsked_data()
    {
        QTest::addColumn<int>("spacing");
        QTest::newRow("close identities") << 1;
        QTest::newRow("identities far apart") << 10;
    }
    void photosAreReadOnlyWhenAsked()
    {
        QFETCH(int, spacing);
        const QByteArray bmp = TestData::SampleBitmap();
        std::vector<std::vector<QVariant>> rows;
        for (int i = 0; i < 300 * spacing; ++i)
            rows.push_back({QStringLiteral("R-%1").arg(i / spacing),
                            {},
                            {},
                            {},
                            {},
                            {},
                            {},
                            {},
                            {},
                            {},
                            (i / spacing) % 2 ? QVariant() : bmp});
        TestData::MakeRecordDatabase(rows);
        TestData::ExecOnRecords({QStringLiteral("DELETE FROM Kelvo WHERE (Id - 1) % %1 != 0").arg(spacing)});
        Fixture f;
        QCOMPARE(f.table.RecordCount(), 300);
        for (int row = 0; row < 300; row += 37) // a jump, then walks both ways
            QCOMPARE(f.table.DisplayValue(row, Plate).toString(), QStringLiteral("R-%1").arg(row));
        for (int row = 299; row >= 0; --row)
            QCOMPARE(f.table.DisplayValue(row, Plate).toString(), QStringLiteral("R-%1").arg(row));
        for (int i = 0; i < 299; ++i)
            f.table.Next();
        f.table.Last();
        for (int row = 0; row < f.table.DisplayRowCount(); ++row)
            QCOMPARE(f.table.DisplayValue(row, Photo).toBool(), row % 2 == 0);
        QCOMPARE(f.table.BlobReads(), 0);
        f.table.First();
        QCOMPARE(f.table.FieldAt(Photo).AsBytes(), bmp);
        QCOMPARE(f.table.FieldAt(Photo).AsBytes(), bmp);
        QCOMPARE(f.table.BlobReads(), 1);

        // Keeping, writing and clearing a photo.
        f.table.Edit();
        f.table.FieldAt(Name).SetAsString("x");
        f.table.Post();
        f.table.Next();
        f.table.Edit();
        f.table.FieldAt(Photo).SetValue(bmp);
        f.table.Post();
        f.table.Next();
        f.table.Edit();
        f.table.FieldAt(Photo).Clear();
        f.table.Post();
        Connection c("check");
        Store::UseRegister(c);
        c.Open();
        QSqlQuery q =
            c.Exec(QStringLiteral("SELECT Id FROM KelvoPhoto WHERE Id <= %1 ORDER BY Id").arg(1 + 2 * spacing));
        QStringList ids;
        while (q.next())
            ids << q.value(0).toString();
        QCOMPARE(ids, (QStringList{"1", QString::number(1 + spacing)}));
    }

    void deleteRemovesThePhoto()
    {
        TestData::MakeRecordDatabase({{"A", {}, {}, {}, {}, {}, {}, {}, {}, {}, TestData::SampleBitmap()}});
        Fixture f;
        f.table.Delete();
        Connection c("check");
        Store::UseRegister(c);
        c.Open();
        QSqlQuery q = c.Exec("SELECT count(*) FROM KelvoPhoto");
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }

    // A wide walk keeps memory bounded: the cache never holds more than its capacity.
    void cacheIsBounded()
    {
        RowCache<int> cache(3);
        cache.Put(1, 10);
        cache.Put(2, 20);
        cache.Put(3, 30);
        QVERIFY(cache.Find(1)); // 1 is now the most recent
        cache.Put(4, 40);
        QVERIFY(!cache.Find(2));
        QCOMPARE(*cache.Find(1), 10);
        QCOMPARE(cache.Size(), size_t(3));
        cache.Remove(1);
        QVERIFY(!cache.Find(1));
    }

    // A table with gaps in its identities gives them as one comma-joined text, in no promised order.
    void identitiesFromText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qlonglong>("highest");
        QTest::addColumn<QList<qlonglong>>("ids");
        QTest::newRow("ascending") << QByteArray("1,2,30") << 30LL << QList<qlonglong>{1, 2, 30};
        QTest::newRow("out of order") << QByteArray("30,1,2") << 30LL << QList<qlonglong>{1, 2, 30};
        QTest::newRow("added since opening") << QByteArray("1,31,2,40") << 30LL << QList<qlonglong>{1, 2};
        QTest::newRow("zero and below") << QByteArray("-4,0,7") << 7LL << QList<qlonglong>{-4, 0, 7};
        // Past what a double holds exactly.
        QTest::newRow("large") << QByteArray("9007199254740993,1") << 9007199254740993LL
                               << QList<qlonglong>{1, 9007199254740993LL};
        QTest::newRow("none") << QByteArray() << 30LL << QList<qlonglong>{};
    }
    void identitiesFromText()
    {
        QFETCH(QByteArray, text);
        QFETCH(qlonglong, highest);
        QFETCH(QList<qlonglong>, ids);
        const std::vector<std::int64_t> parsed = IdentitySnapshot::Parse(text, highest);
        QCOMPARE(QList<qlonglong>(parsed.begin(), parsed.end()), ids);
    }

    void schemaErrors_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("error");
        QTest::newRow("no table") << QStringList{"DROP TABLE KelvoPhoto", "DROP TABLE Kelvo"} << "no such table: Kelvo";
        QTest::newRow("missing field") << QStringList{"DROP INDEX KelvoGroup", "DROP INDEX KelvoClass",
                                                      "ALTER TABLE Kelvo DROP COLUMN \"部別\""}
                                       << "ADOTable1: Field '部別' not found";
        QTest::newRow("no photo table") << QStringList{"DROP TABLE KelvoPhoto"} << "ADOTable1: Field '相片' not found";
        QTest::newRow("field of another kind")
            << QStringList{"ALTER TABLE Kelvo DROP COLUMN \"姓名\"", "ALTER TABLE Kelvo ADD COLUMN \"姓名\" INTEGER"}
            << "ADOTable1: Type mismatch for field '姓名', expecting: WideString actual: Integer";
        QTest::newRow("photo of another kind")
            << QStringList{"DROP TABLE KelvoPhoto", "CREATE TABLE KelvoPhoto (Id INTEGER PRIMARY KEY, \"相片\" TEXT)"}
            << "ADOTable1: Type mismatch for field '相片', expecting: Blob actual: WideString";
    }
    void schemaErrors()
    {
        QFETCH(QStringList, statements);
        QFETCH(QString, error);
        TestData::MakeRecordDatabase(threeRows());
        TestData::ExecOnRecords(statements);
        Fixture f(false);
        try {
            f.table.Open();
            QFAIL("opened");
        } catch (const DatabaseError& e) {
            if (TestData::OnServer() && !error.startsWith("ADOTable1: "))
                QVERIFY2(e.Text().startsWith("ERROR:  relation \"kelvo\" does not exist"), qPrintable(e.Text()));
            else
                QCOMPARE(e.Text(), error);
        }
        QCOMPARE(f.flags(), QStringLiteral("Inactive BE (none)"));
    }

    // A record set that could not open: every operation but Cancel and Post says so.
    void closedDataset()
    {
        Fixture f(false);
        QVERIFY_THROWS_EXCEPTION(DatabaseError, f.table.Open()); // no register
        const QString closed = QStringLiteral("ADOTable1: Cannot perform this operation on a closed dataset");
        for (const QString op : {"First", "Prior", "Next", "Last", "Insert", "Append", "Edit", "Delete", "Write=x"}) {
            try {
                run(f, op);
                QFAIL(qPrintable(op + " did not fail"));
            } catch (const DatabaseError& e) {
                QCOMPARE(e.Text(), closed);
            }
        }
        QVERIFY_THROWS_EXCEPTION(DatabaseError, f.table.Locate("車牌號碼", "x"));
        f.table.Cancel();
        try {
            f.table.Post();
            QFAIL("posted");
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), QStringLiteral("ADOTable1: Dataset not in edit or insert mode"));
        }
        QVERIFY(f.table.Bof() && f.table.Eof());
        QVERIFY(f.log.isEmpty());
    }

    // Two desks on one register, each with its own connection: the second save of a row finds it changed since
    // it was read; nothing is overwritten, the change stays pending, and a cancel shows the other desk's values.
    void twoDesksSaveTheSameRow_data()
    {
        QTest::addColumn<int>("field");
        QTest::newRow("the same field") << Name;
        QTest::newRow("another field") << Division;
    }
    void twoDesksSaveTheSameRow()
    {
        QFETCH(int, field);
        TestData::MakeRecordDatabase(threeRows());
        Fixture first, second;
        first.table.Edit();
        first.table.FieldAt(field).SetAsString("first");
        second.table.Edit();
        second.table.FieldAt(Name).SetAsString("second");
        second.table.Post();
        try {
            first.table.Post();
            QFAIL("posted over the other desk's save");
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), QStringLiteral("ADOTable1: Row cannot be located for updating. Some values may have "
                                              "been changed since it was last read."));
        }
        QCOMPARE(first.table.State(), DataSetState::Edit);
        QCOMPARE(first.table.FieldAt(field).AsString(), QStringLiteral("first"));
        QCOMPARE(TestData::StoredColumn("姓名"), (QStringList{"second", "乙", "丙"}));
        QCOMPARE(TestData::StoredColumn("部別"), (QStringList{"<null>", "<null>", "<null>"}));
        first.table.Cancel();
        QCOMPARE(first.table.FieldAt(Name).AsString(), QStringLiteral("second"));
        // Read again, the row takes the first desk's change.
        first.table.Edit();
        first.table.FieldAt(field).SetAsString("first");
        first.table.Post();
        QCOMPARE(TestData::StoredColumn(field == Name ? "姓名" : "部別")[0], QStringLiteral("first"));
    }

    // A row another desk removed can be neither saved nor deleted.
    void twoDesksOneRemovesTheRow_data()
    {
        QTest::addColumn<QString>("op");
        QTest::newRow("save") << "Post";
        QTest::newRow("delete") << "Delete";
    }
    void twoDesksOneRemovesTheRow()
    {
        QFETCH(QString, op);
        TestData::MakeRecordDatabase(threeRows());
        Fixture first, second;
        QCOMPARE(first.table.RecordCount(), 3); // the first desk has read its rows
        second.table.Delete();
        if (op == "Post") {
            first.table.Edit();
            first.table.FieldAt(Name).SetAsString("gone");
        }
        try {
            run(first, op);
            QFAIL("no error");
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), QStringLiteral("ADOTable1: Row cannot be located for updating. Some values may have "
                                              "been changed since it was last read."));
        }
        QCOMPARE(first.table.State(), op == "Post" ? DataSetState::Edit : DataSetState::Browse);
        QCOMPARE(first.table.RecordCount(), 3);
        QCOMPARE(plates(), (QStringList{"B-2", "C-3"}));
    }

    // Another program holds the write lock: after a bounded wait the engine's text, nothing written, the
    // change still pending; once the lock is gone the same Post goes through.
    void lockedByAnotherConnection_data()
    {
        QTest::addColumn<QString>("op");
        QTest::newRow("post of an edit") << "edit";
        QTest::newRow("post of a new row") << "insert";
        QTest::newRow("delete") << "delete";
    }
    void lockedByAnotherConnection()
    {
        QFETCH(QString, op);
        TestData::MakeRecordDatabase(threeRows());
        Fixture f;
        Connection other(QStringLiteral("other"));
        Store::UseRegister(other);
        other.Open();
        if (TestData::OnServer()) {
            other.Transaction();
            other.Exec("LOCK TABLE Kelvo, KelvoPhoto IN EXCLUSIVE MODE");
        } else {
            other.Exec("BEGIN IMMEDIATE");
        }
        const DataSetState before = op == "edit"     ? DataSetState::Edit
                                    : op == "insert" ? DataSetState::Insert
                                                     : DataSetState::Browse;
        if (op != "delete") {
            run(f, op == "edit" ? "Edit" : "Insert");
            run(f, "Write=LOCKED");
        }
        try {
            op == "delete" ? f.table.Delete() : f.table.Post();
            QFAIL("no error");
        } catch (const DatabaseError& e) {
            if (TestData::OnServer())
                QVERIFY2(e.Text().startsWith("ERROR:  canceling statement due to lock timeout"), qPrintable(e.Text()));
            else
                QCOMPARE(e.Text(), QStringLiteral("database is locked"));
        }
        QCOMPARE(f.table.State(), before);
        other.Commit();
        QCOMPARE(plates(), (QStringList{"A-1", "B-2", "C-3"}));
        op == "delete" ? f.table.Delete() : f.table.Post();
        QCOMPARE(f.table.State(), DataSetState::Browse);
        QCOMPARE(plates().size(), op == "insert" ? 4 : op == "delete" ? 2 : 3);
    }

    // The disk fills up, or the file is removed while open: the engine's text, nothing half written, the
    // change still pending, and the record set goes on working.
    void engineFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::newRow("disk full") << "full"
                                   << "database or disk is full";
        QTest::newRow("file removed while open") << "removed"
                                                 << "attempt to write a readonly database";
    }
    void engineFailures()
    {
        SKIP_ON_SERVER();
        QFETCH(QString, fault);
        QFETCH(QString, error);
        TestData::MakeRecordDatabase(threeRows());
        Fixture f;
        if (fault == "full") {
            QSqlQuery pages = f.connection.Exec("PRAGMA page_count");
            QVERIFY(pages.next());
            f.connection.Exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages.value(0).toInt()));
        } else {
            QVERIFY(QFile::remove(DataFolder::RecordDatabase()));
        }
        f.table.Append();
        f.table.FieldAt(Plate).SetAsString("BIG");
        f.table.FieldAt(Photo).SetValue(QByteArray(200000, 'x'));
        try {
            f.table.Post();
            QFAIL("posted");
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), error);
        }
        QCOMPARE(f.table.State(), DataSetState::Insert);
        QCOMPARE(f.table.FieldAt(Plate).AsString(), QStringLiteral("BIG"));
        if (fault == "full") {
            QCOMPARE(plates(), (QStringList{"A-1", "B-2", "C-3"}));
            f.connection.Exec("PRAGMA max_page_count = 1073741823");
            f.table.Post();
            QCOMPARE(plates(), (QStringList{"A-1", "B-2", "C-3", "BIG"}));
        } else {
            f.table.Cancel();
            f.table.Last();
            QCOMPARE(f.plate(), QStringLiteral("C-3"));
        }
    }

    // Control characters are text like any other: stored and read back unchanged; so is NUL in a file. The server
    // takes no NUL in a text: the post fails with the engine's text and the change stays pending.
    void controlCharactersRoundTrip()
    {
        TestData::MakeRecordDatabase(threeRows());
        const QString odd =
            TestData::OnServer() ? QString::fromUtf8("a\x01b\tc\x1f") : QString::fromUtf8("a\x01\x00b\tc\x1f", 7);
        {
            Fixture f;
            f.table.Edit();
            f.table.FieldAt(Name).SetAsString(odd);
            f.table.Post();
            if (TestData::OnServer()) {
                f.table.Edit();
                f.table.FieldAt(Plate).SetAsString(QString::fromUtf8("N\x00L", 3));
                QVERIFY_THROWS_EXCEPTION(DatabaseError, f.table.Post());
                QCOMPARE(f.table.State(), DataSetState::Edit);
                f.table.Cancel();
            }
        }
        Fixture again;
        QCOMPARE(again.table.FieldAt(Name).AsString(), odd);
        QCOMPARE(again.plate(), QStringLiteral("A-1"));
        QVERIFY(again.table.Locate("姓名", odd));
    }

    void readOnlyFile()
    {
        SKIP_ON_SERVER();
        TestData::MakeRecordDatabase(threeRows());
        const QString path = DataFolder::RecordDatabase();
        // Root writes through file modes, so an immutable file stands in for a read-only one there.
        const bool immutable = QProcess::execute("chattr", {"+i", path}) == 0;
        if (!immutable)
            QFile::setPermissions(path, QFile::ReadOwner);
        Fixture f;
        f.table.Edit();
        f.table.FieldAt(Plate).SetAsString("RO");
        bool failed = false;
        try {
            f.table.Post();
        } catch (const DatabaseError& e) {
            failed = true;
            QVERIFY2(e.Text().contains("readonly"), qPrintable(e.Text()));
        }
        if (immutable)
            QProcess::execute("chattr", {"-i", path});
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        if (!failed)
            QSKIP("this file system lets the owner write a read-only file");
        QCOMPARE(f.table.State(), DataSetState::Edit);
        QCOMPARE(plates(), (QStringList{"A-1", "B-2", "C-3"}));
    }
};

QTEST_MAIN(TestTable)
#include "TestTable.moc"
