// Kelvo's own driver for a server: values go out and come back as they were, placeholders are only the server's,
// and a transaction whose BEGIN waits for its first statement is a transaction all the same.
#include "TestData.h"
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"

#include <QDate>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <memory>

// Tests against a live server, each on its own Connection named "driver" held below. Checks of
// committed state go through a second connection, so they see only what another session would see.
class TestPqDriver : public QObject
{
    Q_OBJECT

    std::unique_ptr<Connection> connection;

    // Builds a connection under the given name to the server from TestData. The server must be set
    // before Open. The caller owns the result, and the connection goes when the pointer does.
    std::unique_ptr<Connection> open(const QString& name)
    {
        auto c = std::make_unique<Connection>(name);
        c->SetServer(TestData::ServerConnInfo());
        c->Open();
        return c;
    }
    // Counts the rows of a table through a fresh connection named "count", so rows the test's own
    // connection has not committed are not counted. It answers -1 if the count gives no row. That
    // connection lives only for this call.
    int rows(const QString& table)
    {
        const auto other = open(QStringLiteral("count"));
        QSqlQuery count = other->Exec(QStringLiteral("SELECT count(*) FROM %1").arg(table));
        return count.next() ? count.value(0).toInt() : -1;
    }

private Q_SLOTS:
    // Each test starts on a new connection with table t dropped and made again. This leaves t
    // empty, with one int4 column n, whatever an earlier test or run left behind.
    void init()
    {
        SKIP_WITHOUT_SERVER();
        connection = open(QStringLiteral("driver"));
        connection->Exec(QStringLiteral("DROP TABLE IF EXISTS t"));
        connection->Exec(QStringLiteral("CREATE TABLE t (n int4)"));
    }
    void cleanup() { connection.reset(); }

    // Each row names a column type, the value bound into it and what reading it back must give. An
    // invalid read means the column must be NULL, and no value is compared. Numeric is bound as
    // text and read as a double, so "-12345.0678" must come back as -12345.0678 and "100000000" as
    // 1e8.
    void valuesRoundTrip_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariant>("bound");
        QTest::addColumn<QVariant>("read");
        QTest::newRow("null text") << "text" << QVariant(QString()) << QVariant();
        QTest::newRow("empty text is no null") << "text" << QVariant(QStringLiteral("")) << QVariant(QString(""));
        QTest::newRow("quotes and marks")
            << "text" << QVariant(QStringLiteral("it's \"?\" $1 \\")) << QVariant(QStringLiteral("it's \"?\" $1 \\"));
        QTest::newRow("Chinese") << "text" << QVariant(QStringLiteral("堃𠀋")) << QVariant(QStringLiteral("堃𠀋"));
        // The explicit length of 6 keeps the leading NUL byte from ending the array. The row
        // checks that bytea carries NUL, 0xff and a backslash unaltered.
        QTest::newRow("bytes with NUL") << "bytea" << QVariant(QByteArray("\x00\xff\\x41'", 6))
                                        << QVariant(QByteArray("\x00\xff\\x41'", 6));
        QTest::newRow("null bytes") << "bytea" << QVariant(QByteArray()) << QVariant();
        QTest::newRow("int4") << "int4" << QVariant(-42) << QVariant(-42);
        // 1 << 40 is 1099511627776, past the int4 range, so the value has to travel as int8.
        QTest::newRow("int8") << "int8" << QVariant(qlonglong(1) << 40) << QVariant(qlonglong(1) << 40);
        // A value of 7 that would fit int4 must still land in the int8 column as 7.
        QTest::newRow("small number into int8") << "int8" << QVariant(qlonglong(7)) << QVariant(qlonglong(7));
        QTest::newRow("bool") << "bool" << QVariant(true) << QVariant(true);
        QTest::newRow("double") << "float8" << QVariant(0.1) << QVariant(0.1);
        QTest::newRow("null date") << "date" << QVariant(QDate()) << QVariant();
        QTest::newRow("date") << "date" << QVariant(QDate(2026, 12, 17)) << QVariant(QDate(2026, 12, 17));
        // PostgreSQL's binary form counts dates from 2000-01-01, so a date before it is a negative
        // offset in the bound-value read below.
        QTest::newRow("date before 2000") << "date" << QVariant(QDate(1999, 12, 31)) << QVariant(QDate(1999, 12, 31));
        QTest::newRow("int2") << "int2" << QVariant(-7) << QVariant(-7);
        QTest::newRow("float4") << "float4" << QVariant(0.5) << QVariant(0.5);
        QTest::newRow("numeric") << "numeric" << QVariant(QStringLiteral("-12345.0678")) << QVariant(-12345.0678);
        QTest::newRow("numeric, a small fraction")
            << "numeric" << QVariant(QStringLiteral("0.0005")) << QVariant(0.0005);
        QTest::newRow("numeric, whole") << "numeric" << QVariant(QStringLiteral("100000000")) << QVariant(1e8);
        // The 250 milliseconds are part of the value, so the read must keep sub-second precision.
        const QDateTime morning(QDate(2026, 12, 17), QTime(8, 30, 15, 250));
        QTest::newRow("timestamp") << "timestamp" << QVariant(morning) << QVariant(morning);
        const QDateTime early(QDate(1999, 12, 31), QTime(23, 59, 59, 500));
        // A timestamp half a second before 2000 is also a negative offset in binary form, fraction
        // included.
        QTest::newRow("timestamp before 2000") << "timestamp" << QVariant(early) << QVariant(early);
        QTest::newRow("time") << "time" << QVariant(QTime(23, 1, 2, 3)) << QVariant(QTime(23, 1, 2, 3));
    }
    // Each value is written into a one-column temp table v and read back twice. The first read
    // uses a statement without bound values and the second one with a bound value, so both answer
    // forms are checked. v is dropped at the end so the next row can create it again.
    void valuesRoundTrip()
    {
        QFETCH(QString, type);
        QFETCH(QVariant, bound);
        QFETCH(QVariant, read);
        connection->Exec(QStringLiteral("CREATE TEMP TABLE v (x %1)").arg(type));
        connection->Exec(QStringLiteral("INSERT INTO v VALUES (?)"), {bound});
        // With no bound values this select takes the plain path. The IS NULL column tells a NULL
        // from a value that only reads empty, such as the empty text row.
        QSqlQuery query = connection->Exec(QStringLiteral("SELECT x, x IS NULL FROM v"));
        QVERIFY(query.next());
        QCOMPARE(query.value(1).toBool(), read.isNull());
        if (!read.isNull())
            QCOMPARE(query.value(0), read);
        // A statement with bound values answers in binary: read the same.
        QSqlQuery binary = connection->Exec(QStringLiteral("SELECT x, x IS NULL FROM v WHERE ? = 1"), {1});
        // The bound 1 makes the condition true, so the same single row must come back.
        QVERIFY(binary.next());
        QCOMPARE(binary.value(1).toBool(), read.isNull());
        if (!read.isNull())
            QCOMPARE(binary.value(0), read);
        connection->Exec(QStringLiteral("DROP TABLE v"));
    }

    // A number goes to a function as the same number written out would: int4 where it fits.
    void numbersMeetFunctions()
    {
        // repeat takes an int4 count, and the server has no implicit cast from int8 to int4, so
        // the qlonglong 3 must go as int4 for the call to resolve. 1 << 40 does not fit and must
        // still add as int8, giving 1099511627777.
        QSqlQuery query = connection->Exec(QStringLiteral("SELECT repeat('a', ?), ? + 1"),
                                           {QVariant::fromValue<qlonglong>(3), QVariant(qlonglong(1) << 40)});
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("aaa"));
        QCOMPARE(query.value(1).toLongLong(), (qlonglong(1) << 40) + 1);
    }

    // A statement run again is prepared on the server and kept: each run still gets its own values, one that
    // failed leaves the statement usable, and a new connection prepares it anew.
    void statementsRunAgain()
    {
        // The unique index makes the second insert of 2, at run 3, fail, so one failing run of the
        // prepared insert is part of the loop.
        connection->Exec(QStringLiteral("CREATE UNIQUE INDEX t_n ON t (n)"));
        const QString insert = QStringLiteral("INSERT INTO t VALUES (?)");
        const QString read = QStringLiteral("SELECT repeat(?, ?), count(*) FROM t WHERE n <= ?");
        // Trace, counting n <= run: run 1 stores 1 and counts 1, and run 2 stores 2 and counts 2.
        // Run 3 fails on 2, reconnects and still counts 2. Run 4 stores 4 and counts 3. The repeat
        // count changes each run, so a result reused from an earlier run would show.
        for (int run = 1; run <= 4; ++run) {
            if (run == 3)
                QVERIFY_THROWS_EXCEPTION(DatabaseError, connection->Exec(insert, {2})); // stored at run 2
            else
                connection->Exec(insert, {run});
            // Reconnecting after the failed insert makes runs 3 and 4 prepare both statements
            // again on a new session. The rows stay, since each insert outside a transaction was
            // already committed.
            if (run == 3)
                connection->Reconnect();
            QSqlQuery query = connection->Exec(read, {QStringLiteral("ab"), QVariant::fromValue<qlonglong>(run), run});
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("ab").repeated(run));
            QCOMPARE(query.value(1).toInt(), (QList<int>{1, 2, 2, 3}).at(run - 1));
        }
        // Counted from another connection, the rows are 1, 2 and 4.
        QCOMPARE(rows(QStringLiteral("t")), 3);
    }

    // A statement means on every run what it meant on its first: the prepared form keeps the types the values
    // were sent with, and values of other types make a statement of their own.
    void statementsKeepTheirTypes_data()
    {
        // The sql runs once per value, and each value is paired with the result at the same index.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariantList>("values"); // one a run
        QTest::addColumn<QVariantList>("results");
        const qlonglong big = qlonglong(1) << 40;
        QTest::newRow("an integer past int4")
            << "SELECT ? + 1" << QVariantList{big, big, big} << QVariantList{big + 1, big + 1, big + 1};
        QTest::newRow("a fraction") << "SELECT ? * 2" << QVariantList{0.5, 0.5, 0.25} << QVariantList{1.0, 1.0, 0.5};
        // 2024 is a leap year, so 28 February plus one is 29 February. The third run crosses the
        // year end to 1 January 2024.
        QTest::newRow("a date") << "SELECT ? + 1"
                                << QVariantList{QDate(2024, 2, 28), QDate(2024, 2, 28), QDate(2023, 12, 31)}
                                << QVariantList{QDate(2024, 2, 29), QDate(2024, 2, 29), QDate(2024, 1, 1)};
        // Alternating values check two things: a return to int4 still adds as int4, and the big
        // values keep going to their own int8 statement.
        QTest::newRow("int4, then past it, then int4 again")
            << "SELECT ? + 1" << QVariantList{5, big, 5, big} << QVariantList{6, big + 1, 6, big + 1};
        // The null goes first, so the statement's type cannot come from a value. The later big
        // value must still give big + 1 rather than an error.
        QTest::newRow("a null, then past int4")
            << "SELECT coalesce(?, 0) + 1" << QVariantList{QVariant(), big, QVariant(), big}
            << QVariantList{1, big + 1, 1, big + 1};
    }
    void statementsKeepTheirTypes()
    {
        QFETCH(QString, sql);
        QFETCH(QVariantList, values);
        QFETCH(QVariantList, results);
        // Each run's result, or the error text if Exec throws, is compared as text under a "run
        // N:" prefix. A failure then shows which run failed and what the server said, instead of
        // the exception ending the loop.
        for (qsizetype run = 0; run < values.size(); ++run) {
            QString result;
            try {
                QSqlQuery query = connection->Exec(sql, {values[run]});
                QVERIFY(query.next());
                result = query.value(0).toString();
            } catch (const DatabaseError& e) {
                result = e.Text();
            }
            QCOMPARE(QStringLiteral("run %1: %2").arg(run + 1).arg(result),
                     QStringLiteral("run %1: %2").arg(run + 1).arg(results[run].toString()));
        }
    }

    // Dates are read as dates whatever DateStyle the database sets.
    void datesWhateverTheDateStyle()
    {
        const QString alter = QStringLiteral("DO $$ BEGIN EXECUTE format('ALTER DATABASE %I %s', current_database(), "
                                             "%1); END $$");
        // A database default applies to sessions opened while it holds. "dmy" opens under SQL,
        // DMY, and the default is reset right after.
        connection->Exec(alter.arg(QStringLiteral("'SET DateStyle = ''SQL, DMY'''")));
        const auto other = open(QStringLiteral("dmy"));
        connection->Exec(alter.arg(QStringLiteral("'RESET DateStyle'")));
        QSqlQuery query =
            other->Exec(QStringLiteral("SELECT ?::date, current_setting('DateStyle')"), {QStringLiteral("2026-03-04")});
        QVERIFY(query.next());
        QCOMPARE(query.value(0), QVariant(QDate(2026, 3, 4)));
        // The session's DateStyle must read ISO despite the database default, and 2026-03-04 must
        // come back as 4 March.
        QVERIFY2(query.value(1).toString().startsWith(QStringLiteral("ISO")), qPrintable(query.value(1).toString()));
    }

    void placeholdersOutsideQuotesOnly()
    {
        // The question marks inside quoted text, the double-quoted column name and both comments
        // are not placeholders. Only the two others are, and the two values fill them in order.
        QSqlQuery query = connection->Exec(QStringLiteral("SELECT '?' AS \"?\", ? -- and ?\n, /* ? */ ?"),
                                           {QStringLiteral("a"), QStringLiteral("b")});
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("?"));
        QCOMPARE(query.value(1).toString(), QStringLiteral("a"));
        QCOMPARE(query.value(2).toString(), QStringLiteral("b"));
    }

    // BEGIN goes with the first statement, bound or not: nothing is seen elsewhere before COMMIT, and a rollback
    // leaves nothing.
    void transactionsBeginWithTheirFirstStatement_data()
    {
        // bound picks whether the first insert carries a bound value, so BEGIN has to go out with
        // both kinds of first statement.
        QTest::addColumn<bool>("bound");
        QTest::addColumn<bool>("commit");
        QTest::newRow("plain, committed") << false << true;
        QTest::newRow("plain, rolled back") << false << false;
        QTest::newRow("bound, committed") << true << true;
        QTest::newRow("bound, rolled back") << true << false;
    }
    void transactionsBeginWithTheirFirstStatement()
    {
        QFETCH(bool, bound);
        QFETCH(bool, commit);
        connection->Transaction();
        if (bound)
            connection->Exec(QStringLiteral("INSERT INTO t VALUES (?)"), {1});
        else
            connection->Exec(QStringLiteral("INSERT INTO t VALUES (1)"));
        connection->Exec(QStringLiteral("INSERT INTO t VALUES (?)"), {2});
        // Seen from another connection, neither insert shows yet. Had BEGIN not gone before the
        // first insert, that row would already be committed and counted.
        QCOMPARE(rows(QStringLiteral("t")), 0);
        if (commit)
            connection->Commit();
        else
            connection->Rollback();
        QCOMPARE(rows(QStringLiteral("t")), commit ? 2 : 0);
    }

    // A transaction that failed answers COMMIT with ROLLBACK: that is no success.
    void commitAfterAFailureFails()
    {
        // Works on the QSqlDatabase under the Connection, so the driver's answers are checked
        // through Qt's own API.
        QSqlDatabase db = connection->Database();
        QVERIFY(db.transaction());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("INSERT INTO t VALUES (1)")));
        // Division by zero fails the statement and aborts the transaction; 22012 is its SQLSTATE
        // code.
        QVERIFY(!query.exec(QStringLiteral("SELECT 1 / 0")));
        QVERIFY(query.lastError().databaseText().contains(QStringLiteral("division by zero")));
        QCOMPARE(query.lastError().nativeErrorCode(), QStringLiteral("22012"));
        // The server answers this COMMIT with ROLLBACK. The driver must report it as a failed
        // commit, and the earlier insert is gone.
        QVERIFY(!db.commit());
        QCOMPARE(rows(QStringLiteral("t")), 0);
        // The connection goes on.
        QVERIFY(query.exec(QStringLiteral("SELECT 1")));
    }

    // The connection string's own server options are kept beside the lock timeout Kelvo adds.
    void optionsOfTheConnectionStringKept()
    {
        Connection c(QStringLiteral("options"));
        // options is a libpq connection parameter carrying server settings. The statement_timeout
        // given here must survive next to the lock timeout that SetBusyTimeout adds.
        c.SetServer(TestData::ServerConnInfo() + QStringLiteral(" options='-c statement_timeout=4321'"));
        c.SetBusyTimeout(1234);
        c.Open();
        QSqlQuery query = c.Exec(QStringLiteral("SELECT current_setting('statement_timeout'), "
                                                "current_setting('lock_timeout'), current_setting('client_encoding')"));
        QVERIFY(query.next());
        // Settings read back with their unit, so 4321 and 1234 appear as milliseconds.
        QCOMPARE(query.value(0).toString(), QStringLiteral("4321ms"));
        QCOMPARE(query.value(1).toString(), QStringLiteral("1234ms"));
        QCOMPARE(query.value(2).toString(), QStringLiteral("UTF8"));
    }

    // A transaction begun and ended with no statement in it, once committed and once rolled back,
    // must leave the connection able to run a plain select.
    void emptyTransaction()
    {
        connection->Transaction();
        connection->Commit();
        connection->Transaction();
        connection->Rollback();
        QCOMPARE(connection->Exec(QStringLiteral("SELECT 1")).next(), true);
    }
};

QTEST_MAIN(TestPqDriver)
#include "TestPqDriver.moc"
