// kelvo-admin rollover on the store in use: --dry-run shows the plan and changes nothing, a run takes --rename and
// --last-grade and makes its backup first (on the files), and a wrong line changes nothing.
#include "CommandTest.h"

#include "schema/Store.h"

using namespace CommandTest;

namespace {

// Builds one record's twelve values for MakeRecordDatabase, with only plate, permit, class and
// division varying. Every record gets the same name and department, so grouping depends on
// division and class alone. The photo is a null QVariant, not an empty string.
std::vector<QVariant> row(const char* plate, const char* permit, const char* division, const char* klass)
{
    // Field order: plate, permit, identity, name, department, class, student, address, mobile, home, photo, division.
    return {QString::fromUtf8(plate),
            QString::fromUtf8(permit),
            QString(),
            QStringLiteral("王小明"),
            QStringLiteral("資管"),
            QString::fromUtf8(klass),
            QString(),
            QString(),
            QString(),
            QString(),
            QVariant(),
            QString::fromUtf8(division)};
}

// Each record's class, and each permit's state and date where it has a row.
QStringList stored()
{
    // The snapshot lists the class column first, then one "permit state date" line for each
    // KelvoPermits row. Comparing two snapshots therefore catches a change to either.
    QStringList out = TestData::StoredColumn(QStringLiteral("班級"));
    // Store::UseRegister points this connection at the store in use, so the snapshot reads the
    // same place the command wrote.
    Connection c(QStringLiteral("check"));
    Store::UseRegister(c);
    c.Open();
    // Permit rows are read only when the store has KelvoPermits. Before that table exists, the
    // snapshot holds the classes alone.
    if (c.GetEngine().HasTable(c, QStringLiteral("KelvoPermits"))) {
        // coalesce turns a missing date into '', so a dateless permit still yields a line, e.g.
        // "P2 註銷 " with its trailing space. ORDER BY 1 sorts on that joined text, so equal rows
        // give equal lists.
        QSqlQuery q =
            c.Exec(QStringLiteral("SELECT \"停車證號\" || ' ' || \"狀態\" || ' ' || coalesce(\"有效期限\", '') "
                                  "FROM KelvoPermits ORDER BY 1"));
        while (q.next())
            out << q.value(0).toString();
    }
    return out;
}

} // namespace

class TestRolloverCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each test starts with four records: 資管一甲 and 資管四甲 in 日間部, 進資管三乙 in 進修部, and 資管專班, which has
    // no grade in its name.
    void init()
    {
        TestData::FreshDataFolder();
        TestData::MakeAccountDatabase({});
        TestData::MakeRecordDatabase({row("A-1", "P1", "日間部", "資管一甲"), row("A-2", "P2", "日間部", "資管四甲"),
                                      row("B-1", "P3", "進修部", "進資管三乙"),
                                      row("C-1", "P4", "日間部", "資管專班")});
        // backups_ is made with the test object, so one folder serves every test function. Its
        // creation is checked before any run passes it as --backup.
        QVERIFY(backups_.isValid());
    }

    void dryRun()
    {
        const QStringList before = stored();
        // No --until is given, so the validity in the plan comes from the year: with 115 the
        // summary names 2027-07-31.
        const Run run = admin({"rollover", "--year", "115", "--dry-run"});
        QCOMPARE(run.code, 0);
        QCOMPARE(run.err, QString());
        // Every class, what it becomes, and the counts.
        QVERIFY2(run.out.contains(QStringLiteral("日間部\t資管\t資管一甲\t1\t資管二甲\n")), qPrintable(run.out));
        QVERIFY(run.out.contains(QStringLiteral("日間部\t資管\t資管四甲\t1\t畢業\n")));
        // 進修部's highest grade present is 三: its 三乙 graduates unless the clerk says otherwise.
        QVERIFY(run.out.contains(QStringLiteral("進修部\t資管\t進資管三乙\t1\t畢業\n")));
        QVERIFY(run.out.contains(QStringLiteral("資管專班\t1\t資管專班 (no grade in the name: unchanged)\n")));
        // The four records split as 1 promoted (資管一甲), 2 graduated (資管四甲, 進資管三乙) and 1 left
        // (資管專班).
        QVERIFY(run.out.endsWith(QStringLiteral("Would promote 1 records, graduate 2 (kept, revoked), leave 1 as "
                                                "they are, and set the validity to 2027-07-31; nothing changed "
                                                "(--dry-run).\n")));
        // Equal snapshots before and after show that neither classes nor permits changed.
        QCOMPARE(stored(), before);
    }

    void run()
    {
        // Here 進修部=4 makes 進資管三乙 promote to 進資管四乙 instead of graduating. The rename moves 資管專班 on,
        // and remove deletes 資管四甲's one record.
        QStringList args{"rollover", "--year",       "115",      "--until",  "2027-08-31",         "--graduates",
                         "remove",   "--last-grade", "進修部=4", "--rename", "資管專班=資管專班二"};
        // --backup is passed only over the files; on a server, backupFirst expects the files'
        // backup to be refused.
        if (!TestData::OnServer())
            args << "--backup" << backups_.path();
        const Run run = admin(args);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.code, 0);
        // 3 promoted are 資管一甲, 進資管三乙 and 資管專班. The 3 permits given 2027-08-31 are P1, P3 and P4,
        // the promoted records' permits.
        QVERIFY2(run.out.endsWith(QStringLiteral("3 promoted, 1 graduated (removed), 0 left as they are; validity "
                                                 "set to 2027-08-31 for 3 permits.\n")),
                 qPrintable(run.out));
        // P2's record is gone, but its permit row stays as 註銷 with an empty date.
        QCOMPARE(stored(), QStringList({"資管二甲", "進資管四乙", "資管專班二", "P1 有效 2027-08-31", "P2 註銷 ",
                                        "P3 有效 2027-08-31", "P4 有效 2027-08-31"}));
        if (!TestData::OnServer())
            QCOMPARE(QDir(backups_.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    }

    // Each row holds the arguments after "rollover", the exit code and a fragment of stderr. Every
    // malformed line exits 2; only the two-classes row, whose arguments parse, exits 1.
    void refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::newRow("no year") << QStringList{"--dry-run"} << 2 << "--year is needed";
        QTest::newRow("bad year") << QStringList{"--year", "11x5", "--dry-run"} << 2 << "not '11x5'";
        QTest::newRow("bad date") << QStringList{"--year", "115", "--until", "2027-02-30", "--dry-run"} << 2
                                  << "--until must be a date";
        QTest::newRow("bad graduates") << QStringList{"--year", "115", "--graduates", "drop", "--dry-run"} << 2
                                       << "remove or keep";
        QTest::newRow("unknown class") << QStringList{"--year", "115", "--rename", "資管九甲=x", "--dry-run"} << 2
                                       << "no class '資管九甲'";
        QTest::newRow("unknown division")
            << QStringList{"--year", "115", "--last-grade", "夜間部=3", "--dry-run"} << 2 << "no 部別 '夜間部'";
        // 資管一甲 already becomes 資管二甲, so renaming 資管專班 to it would merge two classes.
        QTest::newRow("two classes into one")
            << QStringList{"--year", "115", "--rename", "資管專班=資管二甲", "--dry-run"} << 1
            << "would both become 資管二甲";
    }
    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, says);
        const QStringList before = stored();
        const Run run = admin(QStringList{"rollover"} + args);
        QCOMPARE(run.code, code);
        QVERIFY2(run.err.contains(says), qPrintable(run.err));
        // A refusal leaves classes and permits exactly as they were.
        QCOMPARE(stored(), before);
    }

    void backupFirst()
    {
        const QStringList before = stored();
        if (TestData::OnServer()) {
            // A server's backup is pg_dump's: the files' backup is refused, and nothing rolled over.
            const Run run = admin({"rollover", "--year", "115", "--backup", backups_.path()});
            QCOMPARE(run.code, 1);
            QVERIFY2(run.err.contains(QStringLiteral("pg_dump")), qPrintable(run.err));
        } else {
            // Over the files, omitting --backup is a usage error (2). A --backup folder that does
            // not exist ("usb" inside backups_) stops the run with 1 before any rollover.
            const Run none = admin({"rollover", "--year", "115"});
            QCOMPARE(none.code, 2);
            QVERIFY(none.err.contains(QStringLiteral("--backup DIR is needed")));
            const Run missing = admin({"rollover", "--year", "115", "--backup", backups_.filePath("usb")});
            QCOMPARE(missing.code, 1);
            QVERIFY2(missing.err.contains(QStringLiteral("nothing rolled over")), qPrintable(missing.err));
        }
        // In every branch, the store matches the snapshot taken before.
        QCOMPARE(stored(), before);
    }

private:
    // A single temporary folder for the object's life, removed when the object is destroyed.
    QTemporaryDir backups_;
};

// The tests run without a GUI application object.
QTEST_GUILESS_MAIN(TestRolloverCommand)
#include "TestRolloverCommand.moc"
