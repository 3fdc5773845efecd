// The record set against what the store does: photos read apart, the cache, the schema check, other desks, locks and
// engine failures.
#include "TableFixture.h"

#include <QSqlError>
#include <QTest>

using namespace TableTest;

// Qt Test runs each private slot as a test; a slot ending in _data fills a table whose rows its
// namesake reads with QFETCH, once per row.
class TestTableStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before every test function and before each data row, so every case starts
    // from an empty data folder and builds its own register.
    void init() { TestData::FreshDataFolder(); }
    // Rows are read a chunk at a time, as one range of identities or, where they lie far apart, one by one.
    void photosAreReadOnlyWhenAsked_data()
    {
        QTest::addColumn<int>("spacing");
        // With spacing 1 the identities kept are 1 to 300, one after another; with spacing 10 only
        // 1, 11, 21 and so on are kept, so the rows lie ten identities apart.
        QTest::newRow("close identities") << 1;
        QTest::newRow("identities far apart") << 10;
    }
    void photosAreReadOnlyWhenAsked()
    {
        QFETCH(int, spacing);
        const QByteArray bmp = TestData::SampleBitmap();
        std::vector<std::vector<QVariant>> rows;
        // Each plate repeats spacing times: with spacing 10, i from 0 to 9 all give R-0, so once
        // the delete keeps one row per group the plates run R-0 to R-299 in identity order. Even
        // groups get the bitmap, odd groups no photo.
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
        // (Id - 1) % spacing is 0 only for identities 1, 1 + spacing, 1 + 2 * spacing and so on;
        // with spacing 1 it is always 0 and nothing is deleted.
        TestData::ExecOnRecords({QStringLiteral("DELETE FROM Kelvo WHERE (Id - 1) % %1 != 0").arg(spacing)});
        Fixture f;
        QCOMPARE(f.table.RecordCount(), 300);
        // Rows 0, 37, 74 up to 296, then every row from 299 down to 0, so reads land away from
        // rows already held and move in both directions.
        for (int row = 0; row < 300; row += 37) // a jump, then walks both ways
            QCOMPARE(f.table.DisplayValue(row, Plate).toString(), QStringLiteral("R-%1").arg(row));
        for (int row = 299; row >= 0; --row)
            QCOMPARE(f.table.DisplayValue(row, Plate).toString(), QStringLiteral("R-%1").arg(row));
        // The last row is reached one step at a time and then by Last, before the photo presence
        // of each displayed row is checked.
        for (int i = 0; i < 299; ++i)
            f.table.Next();
        f.table.Last();
        for (int row = 0; row < f.table.DisplayRowCount(); ++row)
            QCOMPARE(f.table.DisplayValue(row, Photo).toBool(), row % 2 == 0);
        // Nothing so far fetched photo bytes: presence alone was enough for the displayed rows.
        QCOMPARE(f.table.BlobReads(), 0);
        f.table.First();
        QCOMPARE(f.table.FieldAt(Photo).AsBytes(), bmp);
        // The second read of the same photo is answered from memory, so the count rises only to 1.
        QCOMPARE(f.table.FieldAt(Photo).AsBytes(), bmp);
        QCOMPARE(f.table.BlobReads(), 1);

        // Keeping, writing and clearing a photo. The photo kept or just written is shown without reading it.
        f.table.Edit();
        // A change to another field is saved and the photo is kept, then shown without a new read.
        f.table.FieldAt(Name).SetAsString("x");
        f.table.Post();
        QCOMPARE(f.table.FieldAt(Photo).AsBytes(), bmp);
        // Row 1 belongs to an odd group and had no photo; it gets one here.
        f.table.Next();
        f.table.Edit();
        f.table.FieldAt(Photo).SetValue(bmp);
        f.table.Post();
        QCOMPARE(f.table.FieldAt(Photo).AsBytes(), bmp);
        // Still one read: both the kept photo and the one just written were answered from memory.
        QCOMPARE(f.table.BlobReads(), 1);
        // Row 2 had a photo; it is cleared and saved.
        f.table.Next();
        f.table.Edit();
        f.table.FieldAt(Photo).Clear();
        f.table.Post();
        Connection c("check");
        Store::UseRegister(c);
        c.Open();
        // Photos are stored by the record's Id. The first three kept identities are 1, 1 + spacing
        // and 1 + 2 * spacing; the first kept its photo, the second got one and the third was
        // cleared, so with spacing 10 the query must return 1 and 11 only.
        QSqlQuery q =
            c.Exec(QStringLiteral("SELECT Id FROM KelvoPhoto WHERE Id <= %1 ORDER BY Id").arg(1 + 2 * spacing));
        QStringList ids;
        while (q.next())
            ids << q.value(0).toString();
        QCOMPARE(ids, (QStringList{"1", QString::number(1 + spacing)}));
    }

    void deleteRemovesThePhoto()
    {
        // One row with a photo; deleting it must leave the photo table empty as well.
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

    void schemaErrors_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("error");
        // Kelvo is dropped together with its three side tables, so opening finds no Kelvo at all.
        QTest::newRow("no table") << QStringList{"DROP TABLE KelvoKey", "DROP TABLE KelvoPermits",
                                                 "DROP TABLE KelvoPhoto", "DROP TABLE Kelvo"}
                                  << "no such table: Kelvo";
        // Trail triggers and both indexes go first because SQLite refuses DROP COLUMN on a column
        // an index or trigger still names; the column is then missing from Kelvo.
        QTest::newRow("missing field") << (TestData::DropTrailTriggers() << "DROP INDEX KelvoGroup"
                                                                         << "DROP INDEX KelvoClass"
                                                                         << "ALTER TABLE Kelvo DROP COLUMN \"部別\"")
                                       << "ADOTable1: Field '部別' not found";
        // The photo lives in its own table, yet its absence is reported as a missing field of the
        // record set.
        QTest::newRow("no photo table") << QStringList{"DROP TABLE KelvoPhoto"} << "ADOTable1: Field '相片' not found";
        // The column is dropped and added back as INTEGER, so the name is found with the wrong
        // kind.
        QTest::newRow("field of another kind")
            << (TestData::DropTrailTriggers() << "ALTER TABLE Kelvo DROP COLUMN \"姓名\""
                                              << "ALTER TABLE Kelvo ADD COLUMN \"姓名\" INTEGER")
            << "ADOTable1: Type mismatch for field '姓名', expecting: WideString actual: Integer";
        // The photo table is rebuilt with a TEXT photo column, reported against the expected Blob.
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
        // The table is not opened by the fixture here, so the error from Open itself reaches the
        // catch below.
        Fixture f(false);
        try {
            f.table.Open();
            QFAIL("opened");
        } catch (const DatabaseError& e) {
            // On the server only the missing-table case differs: the engine answers first, naming
            // the unquoted table in PostgreSQL's lower case; the texts of the record set's own
            // field check are compared as they are on both engines.
            if (TestData::OnServer() && !error.startsWith("ADOTable1: "))
                QVERIFY2(e.Text().startsWith("ERROR:  relation \"kelvo\" does not exist"), qPrintable(e.Text()));
            else
                QCOMPARE(e.Text(), error);
        }
        // A failed Open leaves the set inactive, as the fixture's flag text shows.
        QCOMPARE(f.flags(), QStringLiteral("Inactive BE (none)"));
    }

    // A record set that could not open: every operation but Cancel and Post says so.
    void closedDataset()
    {
        Fixture f(false);
        // The set stays closed after this failure; every call below runs against it.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, f.table.Open()); // no register
        const QString closed = QStringLiteral("ADOTable1: Cannot perform this operation on a closed dataset");
        // Moves, the start of a new or changed row, a delete and a field write through run must
        // each throw the same closed-dataset text.
        for (const QString op : {"First", "Prior", "Next", "Last", "Insert", "Append", "Edit", "Delete", "Write=x"}) {
            try {
                run(f, op);
                QFAIL(qPrintable(op + " did not fail"));
            } catch (const DatabaseError& e) {
                QCOMPARE(e.Text(), closed);
            }
        }
        // Locate throws as well; its text is not compared.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, f.table.Locate("車牌號碼", "x"));
        // Cancel is accepted on a closed set and throws nothing.
        f.table.Cancel();
        try {
            // Post fails on the state check instead, with the not-in-edit text.
            f.table.Post();
            QFAIL("posted");
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), QStringLiteral("ADOTable1: Dataset not in edit or insert mode"));
        }
        // A closed set reports both ends at once.
        QVERIFY(f.table.Bof() && f.table.Eof());
        QVERIFY(f.log.isEmpty());
    }

    // Two desks on one register, each with its own connection: the second save of a row finds it changed since
    // it was read; nothing is overwritten, the change stays pending, and a cancel shows the other desk's values.
    void twoDesksSaveTheSameRow_data()
    {
        QTest::addColumn<int>("field");
        // The conflict comes whether the first desk changed the field the second desk saved or a
        // different one: the check covers the whole row.
        QTest::newRow("the same field") << Name;
        QTest::newRow("another field") << Division;
    }
    void twoDesksSaveTheSameRow()
    {
        QFETCH(int, field);
        TestData::MakeRecordDatabase(threeRows());
        // Both fixtures open on the same register and read the first row before either edits.
        Fixture first, second;
        first.table.Edit();
        first.table.FieldAt(field).SetAsString("first");
        second.table.Edit();
        second.table.FieldAt(Name).SetAsString("second");
        second.table.Post();
        try {
            // The second desk saved the row after the first desk read it, so this post finds it
            // changed.
            first.table.Post();
            QFAIL("posted over the other desk's save");
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), QStringLiteral("ADOTable1: Row cannot be located for updating. Some values may have "
                                              "been changed since it was last read."));
        }
        // The failed post leaves the first desk in Edit with its typed value, ready to save again.
        QCOMPARE(first.table.State(), DataSetState::Edit);
        QCOMPARE(first.table.FieldAt(field).AsString(), QStringLiteral("first"));
        // The stored data hold only the second desk's save; Division is still null in every row.
        QCOMPARE(TestData::StoredColumn("姓名"), (QStringList{"second", "乙", "丙"}));
        QCOMPARE(TestData::StoredColumn("部別"), (QStringList{"<null>", "<null>", "<null>"}));
        // Cancel reads the row again, bringing in the second desk's value.
        first.table.Cancel();
        QCOMPARE(first.table.FieldAt(Name).AsString(), QStringLiteral("second"));
        // Read again, the row takes the first desk's change.
        first.table.Edit();
        first.table.FieldAt(field).SetAsString("first");
        first.table.Post();
        QCOMPARE(TestData::StoredColumn(field == Name ? "姓名" : "部別")[0], QStringLiteral("first"));
    }

    // A server's process ends under the connection, as at a restart: the next statement finds the connection gone.
    static void loseConnection(Connection& connection, int pid)
    {
        // A separate connection ends the target process; the connection passed in is left alone so
        // that its own next statement meets the closed link.
        Connection killer(QStringLiteral("killer"));
        Store::UseRegister(killer);
        killer.Open();
        // pg_terminate_backend with a timeout waits up to 5000 ms for the process to end and
        // returns true only if it did.
        QSqlQuery gone = killer.Exec(QStringLiteral("SELECT pg_terminate_backend(?, 5000)"), {pid});
        QVERIFY(gone.next() && gone.value(0).toBool());
        Q_UNUSED(connection);
    }
    static int backendOf(Connection& connection)
    {
        QSqlQuery pid = connection.Exec(QStringLiteral("SELECT pg_backend_pid()"));
        // -1 when the query gives no row.
        return pid.next() ? pid.value(0).toInt() : -1;
    }

    // Reads run again, unseen, over a connection opened anew: the rows, a search, the snapshot, a photo.
    void readsSurviveALostConnection_data()
    {
        QTest::addColumn<QString>("read");
        QTest::newRow("rows not yet read") << "rows";
        QTest::newRow("search") << "locate";
        QTest::newRow("refresh") << "refresh";
        QTest::newRow("photo") << "photo";
    }
    void readsSurviveALostConnection()
    {
        SKIP_WITHOUT_SERVER();
        QFETCH(QString, read);
        std::vector<std::vector<QVariant>> rows;
        // 200 rows, with a photo on row 150 only.
        for (int i = 0; i < 200; ++i)
            rows.push_back({QStringLiteral("R-%1").arg(i),
                            {},
                            {},
                            {},
                            {},
                            {},
                            {},
                            {},
                            {},
                            {},
                            i == 150 ? QVariant(TestData::SampleBitmap()) : QVariant()});
        TestData::MakeRecordDatabase(rows);
        Fixture f;
        QCOMPARE(f.table.RecordCount(), 200);
        // The set has opened and shown its first row before the connection is lost.
        QCOMPARE(f.plate(), QStringLiteral("R-0"));
        // The process id is read over the fixture's own connection, then that process is ended
        // from another.
        loseConnection(f.connection, backendOf(f.connection));
        if (read == "rows") {
            // The first statement after the loss meets the closed connection; the read must still
            // return the right value.
            QCOMPARE(f.table.DisplayValue(120, Plate).toString(), QStringLiteral("R-120"));
        } else if (read == "locate") {
            QVERIFY(f.table.Locate("車牌號碼", "R-170"));
            QCOMPARE(f.plate(), QStringLiteral("R-170"));
        } else if (read == "refresh") {
            // Refresh after moving to the second row keeps it current and keeps the count.
            f.table.Next();
            f.table.Refresh();
            QCOMPARE(f.plate(), QStringLiteral("R-1"));
            QCOMPARE(f.table.RecordCount(), 200);
        } else {
            // The only photo is fetched after the loss.
            QCOMPARE(f.table.DisplayBlob(150, Photo).toByteArray(), TestData::SampleBitmap());
        }
        // The statements the record set prepared before are prepared again on the new connection.
        QCOMPARE(f.table.DisplayValue(199, Plate).toString(), QStringLiteral("R-199"));
        QVERIFY(f.table.Locate("車牌號碼", "R-5"));
    }

    // A write whose connection breaks is looked up after reconnecting, and done again only when it was not
    // committed: wherever the break falls, the register holds it exactly once.
    void writeSurvivesALostConnection_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("statement"); // for the statements inside the transaction: which one
        // Each point is a WritePoint and, for Statement, which statement inside the transaction
        // counting from 1; the other points use 0.
        const std::pair<const char*, std::pair<Connection::WritePoint, int>> points[] = {
            {"before BEGIN reaches the server", {Connection::WritePoint::Begin, 0}},
            {"before the write's identity", {Connection::WritePoint::Statement, 1}},
            {"between the identity and the write", {Connection::WritePoint::Statement, 2}},
            {"before COMMIT", {Connection::WritePoint::Commit, 0}},
            {"after COMMIT, its answer lost", {Connection::WritePoint::Committed, 0}},
        };
        // Four operations times five points give twenty rows.
        for (const char* op : {"insert", "update", "photo", "delete"}) {
            for (const auto& [name, where] : points)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(op, name)))
                    << op << static_cast<int>(where.first) << where.second;
        }
    }
    void writeSurvivesALostConnection()
    {
        SKIP_WITHOUT_SERVER();
        QFETCH(QString, op);
        QFETCH(int, point);
        QFETCH(int, statement);
        TestData::MakeRecordDatabase(threeRows());
        Fixture f;
        // The process id is taken now, while the connection still works, so the fault can end it
        // later.
        const int pid = backendOf(f.connection);
        // Insert, update and photo leave a pending change for Post; delete needs none.
        if (op == "insert") {
            f.table.Append();
            f.table.FieldAt(Plate).SetAsString("NEW");
        } else if (op == "update") {
            f.table.Edit();
            f.table.FieldAt(Name).SetAsString("改");
        } else if (op == "photo") {
            f.table.Edit();
            f.table.FieldAt(Photo).SetValue(TestData::SampleBitmap());
        }
        // The seconds spent opening again and learning the outcome are said to the window, and their end too.
        int waiting = 0, waits = 0;
        Connection::SetWaitNotice([&](bool starts) {
            waiting += starts ? 1 : -1;
            waits += starts ? 1 : 0;
        });
        int statements = 0;
        bool broken = false;
        // Called at each write point. It breaks the link once, at the row's point and, for
        // Statement, at the chosen statement; it returns true only at Committed.
        f.connection.SetWriteFaults([&](Connection::WritePoint at) {
            // After one break every later point passes, so the write done again after reconnecting
            // is not broken a second time.
            if (broken || static_cast<int>(at) != point)
                return false;
            // With statement 2 the first Statement point passes and the second one breaks.
            if (at == Connection::WritePoint::Statement && ++statements != statement)
                return false;
            broken = true;
            loseConnection(f.connection, pid);
            return at == Connection::WritePoint::Committed; // its answer never comes back
        });
        if (op == "delete")
            f.table.Delete();
        else
            f.table.Post();
        // Both hooks are cleared before the checks; the wait notice is set on Connection itself
        // and would otherwise reach later tests.
        f.connection.SetWriteFaults({});
        Connection::SetWaitNotice({});
        // The chosen point was reached, at least one wait was announced, and every start was
        // matched by an end.
        QVERIFY(broken);
        QVERIFY(waits > 0);
        QCOMPARE(waiting, 0);
        // The write finished whichever point broke, so the set is back in Browse.
        QCOMPARE(f.table.State(), DataSetState::Browse);
        if (op == "insert") {
            // Exactly one NEW, whether the insert was committed before the break or done again
            // after it.
            QCOMPARE(plates(), (QStringList{"A-1", "B-2", "C-3", "NEW"}));
            QCOMPARE(f.plate(), QStringLiteral("NEW"));
            QCOMPARE(f.table.RecordCount(), 4);
        } else if (op == "update") {
            QCOMPARE(TestData::StoredColumn("姓名"), (QStringList{"改", "乙", "丙"}));
        } else if (op == "photo") {
            // Exactly one photo row is stored after the photo write.
            Connection check(QStringLiteral("check"));
            Store::UseRegister(check);
            check.Open();
            QSqlQuery photos = check.Exec(QStringLiteral("SELECT count(*) FROM KelvoPhoto"));
            QVERIFY(photos.next());
            QCOMPARE(photos.value(0).toInt(), 1);
        } else {
            // A-1 was removed once; the set moves on to B-2 and counts two rows.
            QCOMPARE(plates(), (QStringList{"B-2", "C-3"}));
            QCOMPARE(f.table.RecordCount(), 2);
            QCOMPARE(f.plate(), QStringLiteral("B-2"));
        }
        // The connection goes on as before.
        f.table.Edit();
        f.table.FieldAt(Division).SetAsString("日");
        f.table.Post();
        QVERIFY(TestData::StoredColumn("部別").contains("日"));
    }

    // The row-changed check covers the photo: a photo another desk saved is never replaced unseen.
    void twoDesksPasteAPhoto_data()
    {
        QTest::addColumn<bool>("firstHadOne");
        QTest::newRow("over no photo") << false;
        QTest::newRow("over a photo") << true;
    }
    void twoDesksPasteAPhoto()
    {
        QFETCH(bool, firstHadOne);
        // The three bitmaps are built with different sizes so the photos can be told apart.
        const QByteArray before = TestData::SampleBitmap(2, 2), a = TestData::SampleBitmap(5, 5),
                         b = TestData::SampleBitmap(6, 6);
        TestData::MakeRecordDatabase(
            {{"A-1", {}, {}, {}, {}, {}, {}, {}, {}, {}, firstHadOne ? QVariant(before) : QVariant()}});
        Fixture deskA, deskB;
        // Desk B shows the photo first, empty in the no-photo row, so its row check starts from
        // what it saw.
        QCOMPARE(deskB.table.FieldAt(Photo).AsBytes(), firstHadOne ? before : QByteArray()); // the photo box
        deskB.table.Edit();
        deskB.table.FieldAt(Photo).SetValue(b);
        deskA.table.Edit();
        deskA.table.FieldAt(Photo).SetValue(a);
        deskA.table.Post();
        try {
            // Desk A changed only the photo, yet desk B's post is refused.
            deskB.table.Post();
            QFAIL("replaced the other desk's photo");
        } catch (const DatabaseError& e) {
            QCOMPARE(e.Text(), QStringLiteral("ADOTable1: Row cannot be located for updating. Some values may have "
                                              "been changed since it was last read."));
        }
        QCOMPARE(deskB.table.State(), DataSetState::Edit);
        // Cancel reads the row again and shows desk A's photo.
        deskB.table.Cancel();
        QCOMPARE(deskB.table.FieldAt(Photo).AsBytes(), a);
        // Having seen it, the desk may replace it.
        deskB.table.Edit();
        deskB.table.FieldAt(Photo).SetValue(b);
        deskB.table.Post();
        // After Refresh desk A shows desk B's photo, compared by size.
        deskA.table.Refresh(); // desk A keeps the photo it wrote until it reads the rows again
        QCOMPARE(deskA.table.DisplayBlob(0, Photo).toByteArray().size(), b.size());
    }

    // The box for a server away: plain Chinese, the engine's reason alone on the line below, in parentheses the
    // error box adds no "." after; that what was typed is kept is said only of a change still pending.
    void unreachableWording_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("shown");
        // %1 takes the engine's reason; the kept form differs only by the clause saying that what
        // was typed is kept.
        const QString away = "目前連不上伺服器：伺服器恢復後再試一次即可。\n(%1)";
        const QString kept = "目前連不上伺服器，輸入的資料都沒有遺失：伺服器恢復後再試一次即可。\n(%1)";
        const QString socket =
            "connection to server on socket \"/run/postgresql/.s.PGSQL.5432\" failed: No such file "
            "or directory\n\tIs the server running locally and accepting connections on that socket?";
        // Only the reason after "failed: " and before the first line break is shown; the hint on
        // the next line is dropped.
        QTest::newRow("a step, the server stopped") << socket << false << away.arg("No such file or directory");
        QTest::newRow("a save, the server stopped") << socket << true << kept.arg("No such file or directory");
        // The trailing line break is dropped along with the rest.
        QTest::newRow("a save, a silent link")
            << "connection to server at \"10.0.0.5\", port 5432 failed: timeout expired\n"
            << true << kept.arg("timeout expired");
        // A text without that pattern is shown whole.
        QTest::newRow("a text of Kelvo's driver")
            << "no connection to the server: it sent nothing for 3 seconds and answers no new connection" << false
            << away.arg("no connection to the server: it sent nothing for 3 seconds and answers no new connection");
        // An empty engine text gives a fixed reason.
        QTest::newRow("no text") << "" << false << away.arg("no reason given");
    }
    void unreachableWording()
    {
        QFETCH(QString, engine);
        QFETCH(bool, pending);
        QFETCH(QString, shown);
        // Built from the engine text alone; WithChangeKept turns it into the kept wording and it
        // still counts as a lost connection.
        const DatabaseError error = DatabaseError::Unreachable(engine);
        QCOMPARE((pending ? error.WithChangeKept() : error).Text(), shown);
        QVERIFY(error.WithChangeKept().ConnectionLost());
        // Any other error is left as it is.
        QCOMPARE(DatabaseError("ADOTable1: x").WithChangeKept().Text(), QStringLiteral("ADOTable1: x"));
    }

    // The engine's text as the windows show it: the server's, or the driver's where the server gave none.
    void engineTexts_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("shown");
        // An empty server text falls back to the driver's.
        QTest::newRow("the driver's") << ""
                                      << "Unable to connect"
                                      << "Unable to connect";
        // The server's text wins over the driver's, and its trailing line break is cut.
        QTest::newRow("a function") << "function f() does not exist\n"
                                    << "x"
                                    << "function f() does not exist";
        // Trailing parentheses are kept as they are.
        QTest::newRow("ends in a call") << "no f()"
                                        << ""
                                        << "no f()";
        // Both empty give a fixed text.
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "Unknown database error";
    }
    void engineTexts()
    {
        QFETCH(QString, database);
        QFETCH(QString, driver);
        QFETCH(QString, shown);
        QCOMPARE(Connection::EngineText(QSqlError(driver, database)), shown);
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
        // Reading the count makes the first desk read its rows before the second deletes one.
        QCOMPARE(first.table.RecordCount(), 3); // the first desk has read its rows
        // The second desk deletes A-1, the row the first desk stands on.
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
        // A refused Post keeps the edit pending; a refused Delete stays in Browse.
        QCOMPARE(first.table.State(), op == "Post" ? DataSetState::Edit : DataSetState::Browse);
        // The first desk still counts the removed row; the failure does not drop it from its rows.
        QCOMPARE(first.table.RecordCount(), 3);
        QCOMPARE(plates(), (QStringList{"B-2", "C-3"}));
    }

    // Another program holds the write lock: after a bounded wait an error, nothing written, the change still
    // pending; once the lock is gone the same Post goes through.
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
        // On the server the other connection locks both tables inside its transaction; on SQLite
        // BEGIN IMMEDIATE takes the write lock at once.
        if (TestData::OnServer()) {
            other.Transaction();
            other.Exec("LOCK TABLE Kelvo, KelvoPhoto IN EXCLUSIVE MODE");
        } else {
            other.Exec("BEGIN IMMEDIATE");
        }
        // The state each operation must be left in when it fails.
        const DataSetState before = op == "edit"     ? DataSetState::Edit
                                    : op == "insert" ? DataSetState::Insert
                                                     : DataSetState::Browse;
        if (op != "delete") {
            run(f, op == "edit" ? "Edit" : "Insert");
            // A field is written so Post has a change to save; delete goes straight to the try.
            run(f, "Write=LOCKED");
        }
        try {
            op == "delete" ? f.table.Delete() : f.table.Post();
            QFAIL("no error");
        } catch (const DatabaseError& e) {
            // Plain Chinese, never the statement; a change kept pending says so.
            if (TestData::OnServer())
                QCOMPARE(e.Text(),
                         op == "delete"
                             ? QStringLiteral("另一台電腦正在匯入或寫入名冊：等它完成後再試一次即可。\n(已等候 1 秒)")
                             : QStringLiteral("另一台電腦正在匯入或寫入名冊，輸入的資料都沒有遺失：等它完成後再"
                                              "儲存一次即可。\n(已等候 1 秒)"));
            else
                QCOMPARE(e.Text(), QStringLiteral("database is locked"));
        }
        // The failed operation leaves the state as it was.
        QCOMPARE(f.table.State(), before);
        // Commit ends the other transaction and frees the lock.
        other.Commit();
        // Nothing was written while the lock was held.
        QCOMPARE(plates(), (QStringList{"A-1", "B-2", "C-3"}));
        // The same call, tried again, now succeeds: insert adds a fourth row, delete leaves two,
        // edit keeps three.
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
            // With max_page_count set to the current page count the file can grow no further, so
            // the 200000-byte photo cannot be stored.
            QSqlQuery pages = f.connection.Exec("PRAGMA page_count");
            QVERIFY(pages.next());
            f.connection.Exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages.value(0).toInt()));
        } else {
            // The file is removed while the connection still has it open.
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
        // The pending new row and its typed value survive the failure.
        QCOMPARE(f.table.State(), DataSetState::Insert);
        QCOMPARE(f.table.FieldAt(Plate).AsString(), QStringLiteral("BIG"));
        if (fault == "full") {
            QCOMPARE(plates(), (QStringList{"A-1", "B-2", "C-3"}));
            // Raising the limit lets the same pending row be saved.
            f.connection.Exec("PRAGMA max_page_count = 1073741823");
            f.table.Post();
            QCOMPARE(plates(), (QStringList{"A-1", "B-2", "C-3", "BIG"}));
        } else {
            // Once the file is gone, the pending row is cancelled and the set still moves to its
            // last row.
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
        // The server variant has no NUL; the file variant passes length 7 because fromUtf8 without
        // a size stops at the first NUL.
        const QString odd =
            TestData::OnServer() ? QString::fromUtf8("a\x01b\tc\x1f") : QString::fromUtf8("a\x01\x00b\tc\x1f", 7);
        {
            Fixture f;
            f.table.Edit();
            f.table.FieldAt(Name).SetAsString(odd);
            f.table.Post();
            if (TestData::OnServer()) {
                f.table.Edit();
                // A plate with a NUL in the middle, length 3, is refused by the server.
                f.table.FieldAt(Plate).SetAsString(QString::fromUtf8("N\x00L", 3));
                QVERIFY_THROWS_EXCEPTION(DatabaseError, f.table.Post());
                QCOMPARE(f.table.State(), DataSetState::Edit);
                f.table.Cancel();
            }
        }
        // A new fixture reads the text back from storage.
        Fixture again;
        QCOMPARE(again.table.FieldAt(Name).AsString(), odd);
        // The refused plate change was cancelled, so the plate is unchanged.
        QCOMPARE(again.plate(), QStringLiteral("A-1"));
        // Locate finds the row by the full text, control characters included.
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
        // Flag and modes are restored before any skip or check below, so the file can be removed
        // for the next test.
        if (immutable)
            QProcess::execute("chattr", {"-i", path});
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        // Where the post went through, there is nothing left to check.
        if (!failed)
            QSKIP("this file system lets the owner write a read-only file");
        QCOMPARE(f.table.State(), DataSetState::Edit);
        QCOMPARE(plates(), (QStringList{"A-1", "B-2", "C-3"}));
    }
};

QTEST_MAIN(TestTableStore)
#include "TestTableStore.moc"
