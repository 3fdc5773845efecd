// The record set over the register: states, end flags, notifications, and real engine errors.
#include "TableFixture.h"

#include <QTest>

using namespace TableTest;

class TestTable : public QObject
{
    Q_OBJECT

    // Another desk stores a record "NEW" and removes the first one.
    static void addOneRemoveFirst(Fixture& desk)
    {
        desk.table.Append();
        desk.table.FieldAt(Plate).SetAsString("NEW");
        desk.table.Post();
        desk.table.First();
        desk.table.Delete();
    }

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
    }

    // A size counts characters: one beyond the BMP (two UTF-16 units) is one, and none is ever cut in half.
    void cutToSize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("cut");
        const QString ji = QStringLiteral("\U00020BB7"); // 𠮷
        QTest::newRow("20 × 𠮷 fit 20") << ji.repeated(20) << 20 << ji.repeated(20);
        QTest::newRow("21 × 𠮷 cut to 20") << ji.repeated(21) << 20 << ji.repeated(20);
        QTest::newRow("a pair at the edge kept whole")
            << QStringLiteral("ab\U0001F600c") << 3 << QStringLiteral("ab\U0001F600");
        const QString lone = QStringLiteral("a") + QChar(0xD800);
        QTest::newRow("a lone high surrogate counts one") << lone + QStringLiteral("bc") << 2 << lone;
        QTest::newRow("no size") << ji.repeated(3) << 0 << ji.repeated(3);
    }
    void cutToSize()
    {
        QFETCH(QString, text);
        QFETCH(int, size);
        QFETCH(QString, cut);
        QCOMPARE(Field::CutToSize(text, size), cut);
        if (size > 0)
            QCOMPARE(Field::Characters(cut), std::min(size, Field::Characters(text)));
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
        addOneRemoveFirst(second);
        QVERIFY(first.table.Locate("車牌號碼", "NEW"));
        QCOMPARE(first.flags(), QStringLiteral("Browse -- NEW"));
        QCOMPARE(first.table.RecordCount(), 4);
        first.table.Prior();
        QCOMPARE(first.plate(), QStringLiteral("C-3"));
        QVERIFY(!first.table.Locate("車牌號碼", "NONE"));
    }

    // A search shows the record found as stored now, not as this desk read it before another desk saved it.
    void searchShowsTheRecordAsStoredNow()
    {
        TestData::MakeRecordDatabase(threeRows());
        Fixture first, second;
        first.table.Last(); // every row read, 丙 among them
        QCOMPARE(first.table.FieldByName("姓名").AsString(), QStringLiteral("丙"));
        first.table.First();
        second.table.Last();
        second.table.Edit();
        second.table.FieldByName("姓名").SetAsString("新丙");
        second.table.Post();
        QVERIFY(first.table.Locate("姓名", "新丙"));
        QCOMPARE(first.plate(), QStringLiteral("C-3"));
        QCOMPARE(first.table.FieldByName("姓名").AsString(), QStringLiteral("新丙"));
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
        addOneRemoveFirst(second);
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

    // A refresh before anything was read (the record window's when it is shown) reads the rows once, and they
    // are the table's as stored at the refresh, not at Open.
    void refreshBeforeAnyRead()
    {
        TestData::MakeRecordDatabase(threeRows());
        Fixture first, second;
        addOneRemoveFirst(second);
        first.table.Refresh();
        QCOMPARE(first.log, QStringList{"change:Browse"});
        QCOMPARE(first.table.RecordCount(), 3);
        QCOMPARE(first.flags(), QStringLiteral("Browse B- B-2"));
        first.table.Last();
        QCOMPARE(first.plate(), QStringLiteral("NEW"));
    }

    // Identities another tool wrote at the ends of 64 bits: each row is walked to, the dense runs ending at 2^63 - 1
    // or starting at -2^63 as well as the gaps between the two ends.
    void identitiesAtTheEnds_data()
    {
        QTest::addColumn<QList<qlonglong>>("ids");
        const qlonglong top = INT64_MAX, bottom = INT64_MIN;
        QTest::newRow("the highest alone") << QList<qlonglong>{top};
        QTest::newRow("a run up to the highest") << QList<qlonglong>{top - 2, top - 1, top};
        QTest::newRow("a run up from the lowest") << QList<qlonglong>{bottom, bottom + 1, bottom + 2};
        QTest::newRow("both ends") << QList<qlonglong>{bottom, 1, top};
        QTest::newRow("runs at both ends") << QList<qlonglong>{bottom, bottom + 1, top - 1, top};
    }
    void identitiesAtTheEnds()
    {
        QFETCH(QList<qlonglong>, ids);
        TestData::MakeRecordDatabase();
        QStringList inserts;
        for (const qlonglong id : ids)
            inserts << QStringLiteral("INSERT INTO Kelvo (Id, 車牌號碼) VALUES (%1, 'P%1')").arg(id);
        TestData::ExecOnRecords(inserts);
        Fixture f;
        f.table.Refresh();
        QCOMPARE(f.table.RecordCount(), ids.size());
        QStringList seen, expected;
        for (f.table.First(); !f.table.Eof(); f.table.Next())
            seen << f.plate();
        for (const qlonglong id : ids)
            expected << QStringLiteral("P%1").arg(id);
        QCOMPARE(seen, expected);
        // A row added after the highest is no row of this record set; one added below joins at F5.
        TestData::ExecOnRecords({QStringLiteral("INSERT INTO Kelvo (Id, 車牌號碼) VALUES (0, 'P0')")});
        f.table.Refresh();
        QCOMPARE(f.table.RecordCount(), ids.size() + 1);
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
                QCOMPARE(e.Text(),
                         QStringLiteral("另一台電腦正在匯入或寫入名冊：等它完成後再試一次即可。\n(已等候 1 秒)"));
            else
                QCOMPARE(e.Text(), QStringLiteral("database is locked"));
        }
        QCOMPARE(f.table.State(), DataSetState::Browse);
        other.Commit();
        f.table.Next();
        QCOMPARE(f.flags(), QStringLiteral("Browse -- B-2"));
        QCOMPARE(f.table.RecordCount(), 3);
    }
};

QTEST_MAIN(TestTable)
#include "TestTable.moc"
