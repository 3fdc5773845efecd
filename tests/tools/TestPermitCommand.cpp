// kelvo-admin permit on the store in use (files, or a server with KELVO_TEST_PG): a plate found however it is
// typed, several matches refused by name, an old number shown but not acted on, and each action's effect as the
// next show reads it.
#include "../print/PdfTools.h"
#include "AdminRun.h"
#include "TestData.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

using Run = TestData::ProgramRun;

// Builds one register row with the given plate, permit number, division and class. Every row
// shares the same name and the department 資管系, and the eleventh field is left empty, so records
// differ only in the four values passed in.
std::vector<QVariant> row(const char* plate, const char* permit, const char* division, const char* klass)
{
    return {plate, permit, "", "王小明", "資管系", klass, "", "", "", "", {}, division};
}

// Runs permit show and returns its stdout on exit 0. Any other exit comes back as "exit N:
// stderr", so one string comparison checks the listing, the refusal text and the exit code
// together.
QString show(const QString& which)
{
    const Run run = RunAdmin({"permit", "show", which});
    return run.code == 0 ? run.out : QStringLiteral("exit %1: %2").arg(run.code).arg(run.err);
}

} // namespace

class TestPermitCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestData::FreshDataFolder();
        // Runs before every test function, so each starts from these five records whatever the
        // previous one revoked or extended. The "several" find case expects ABC-1 and abc 1 to
        // match the same typed plate. KLM-0004 has an empty permit number.
        TestData::MakeRecordDatabase(
            {row("KLM-0001", "P2026-1", "日間部", "資管一甲"), row("ＫＬＭ－０００２", "P2026-2", "日間部", "資管二甲"),
             row("ABC-1", "P2026-3", "日間部", "資管二甲"), row("abc 1", "P2026-5", "進修部", "進資一甲"),
             row("KLM-0004", "", "進修部", "進資一甲")});
    }

    // The help text must list the permit command together with its argument form.
    void listed() { QVERIFY(RunAdmin({"--help"}).out.contains("permit ACTION [PLATE|NUMBER]")); }

    void find_data()
    {
        // Each row gives what the user types and the exact text show must print. The plate column
        // shows the stored spelling, not the typed one: "klm 0001" prints KLM-0001, and "KLM0002"
        // prints the full-width ＫＬＭ－０００２.
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plate") << "KLM-0001"
                               << "P2026-1\tKLM-0001\tvalid, no date set\n";
        QTest::newRow("plate as typed") << "klm 0001"
                                        << "P2026-1\tKLM-0001\tvalid, no date set\n";
        QTest::newRow("full-width plate") << "KLM0002"
                                          << "P2026-2\tＫＬＭ－０００２\tvalid, no date set\n";
        QTest::newRow("number") << "p2026-2"
                                << "P2026-2\tＫＬＭ－０００２\tvalid, no date set\n";
        // ABC1 matches both ABC-1 and abc 1, so show refuses with exit 1 and lists each match with
        // its permit number. The next row reaches abc 1 through P2026-5 instead.
        QTest::newRow("several") << "ABC1"
                                 << "exit 1: kelvo-admin: The plate ABC1 matches 2 records: ABC-1 (P2026-3), abc 1 "
                                    "(P2026-5); name the permit number instead.\n";
        QTest::newRow("one of several by number") << "P2026-5"
                                                  << "P2026-5\tabc 1\tvalid, no date set\n";
        // A plate whose record has an empty permit number is found but still refused.
        QTest::newRow("no permit number")
            << "KLM-0004"
            << "exit 1: kelvo-admin: The record of the plate KLM-0004 has no permit number.\n";
        QTest::newRow("none") << "ZZZ-9"
                              << "exit 1: kelvo-admin: No record has the plate or the permit number ZZZ-9.\n";
    }
    void find()
    {
        QFETCH(QString, which);
        QFETCH(QString, shown);
        QCOMPARE(show(which), shown);
    }

    // A lost card, a new date, a revocation: each as the next show reads it; the old number stays known.
    void life()
    {
        // Reissuing by plate, in any case, prints the new number, which is the old one with -R1
        // appended. The old number stays findable and reads as revoked with the reason 遺失補發, while
        // the plate now leads to P2026-1-R1.
        const Run reissued = RunAdmin({"permit", "reissue", "klm-0001"});
        QCOMPARE(reissued.code, 0);
        QCOMPARE(reissued.out, QString("P2026-1-R1\n"));
        const QString old = show("P2026-1");
        QVERIFY2(old.startsWith("P2026-1\tKLM-0001\trevoked on ") && old.endsWith(" (遺失補發)\n"), qPrintable(old));
        QCOMPARE(show("KLM-0001"), QString("P2026-1-R1\tKLM-0001\tvalid, no date set\n"));

        // Acting on the superseded number fails with exit 1 and names the current one; only show
        // accepts an old number.
        const Run stale = RunAdmin({"permit", "extend", "P2026-1", "--until", "2999-07-31"});
        QCOMPARE(stale.code, 1);
        QCOMPARE(stale.err, QString("kelvo-admin: P2026-1 is no longer the current permit of its record; that is "
                                    "P2026-1-R1.\n"));

        QCOMPARE(RunAdmin({"permit", "extend", "KLM 0001", "--until", "2999-07-31"}).out,
                 QString("P2026-1-R1 is valid until 2999-07-31.\n"));
        QCOMPARE(show("KLM-0001"), QString("P2026-1-R1\tKLM-0001\tvalid until 2999-07-31\n"));
        // A date in the past is accepted with exit 0 and then shows as expired, so extend does not
        // require a future date.
        QCOMPARE(RunAdmin({"permit", "extend", "KLM-0001", "--until", "2000-07-31"}).code, 0);
        QCOMPARE(show("KLM-0001"), QString("P2026-1-R1\tKLM-0001\texpired, valid until 2000-07-31\n"));

        QCOMPARE(RunAdmin({"permit", "revoke", "P2026-1-R1", "--reason", "違規"}).out,
                 QString("Revoked P2026-1-R1 (違規).\n"));
        QVERIFY(show("KLM-0001").endsWith(" (違規)\n"));
        // A second revoke by plate reaches the same current permit, which is already revoked, so
        // it is refused with exit 1.
        const Run again = RunAdmin({"permit", "revoke", "KLM-0001", "--reason", "其他"});
        QCOMPARE(again.code, 1);
        QCOMPARE(again.err, QString("kelvo-admin: Permit P2026-1-R1 is revoked already.\n"));
        // A new date makes it valid again.
        QCOMPARE(RunAdmin({"permit", "extend", "KLM-0001", "--until", "2999-07-31"}).code, 0);
        QCOMPARE(show("KLM-0001"), QString("P2026-1-R1\tKLM-0001\tvalid until 2999-07-31\n"));
    }

    // The program itself, as a script runs it: the card needs a font, without a display.
    void reissuePrintsCard()
    {
        // Unlike the RunAdmin calls elsewhere, this starts the built KELVO_ADMIN binary through
        // RunProgram. The PDF goes to a temporary folder that is removed when out leaves scope.
        QTemporaryDir out;
        const QString card = out.filePath("card.pdf");
        const Run run = TestData::RunProgram(KELVO_ADMIN, {"permit", "reissue", "KLM-0001", "--print", card});
        QCOMPARE(run.code, 0);
        // Qt may say a word of its own on the platform first.
        QVERIFY2(run.err.endsWith(QStringLiteral("Wrote %1.\n").arg(card)), qPrintable(run.err));
        // stdout holds only the new number; the Wrote line goes to stderr.
        QCOMPARE(run.out, QString("P2026-1-R1\n"));
        // The card is a single page for the reissued permit only: its text carries the new number
        // and the plate, and nothing of KLM-0002.
        QCOMPARE(PdfTools::Pages(card), 1);
        const QString text = PdfTools::Text(card);
        QVERIFY2(text.contains("P2026-1-R1") && text.contains("KLM-0001") && !text.contains("KLM-0002"),
                 qPrintable(text));
    }

    void validity_data()
    {
        // group holds the selection options, said the exact summary line, and dated the plates or
        // permit numbers that must end up with the date. Every other one must keep "no date set".
        QTest::addColumn<QStringList>("group");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QStringList>("dated");
        // 日間部 holds three records with permit numbers. ABC-1 is named by P2026-3 because its plate
        // alone is ambiguous.
        QTest::newRow("division") << QStringList{"--division", "日間部"} << "Set 3 permits valid until 2999-07-31.\n"
                                  << QStringList{"KLM-0001", "KLM-0002", "P2026-3"};
        QTest::newRow("class") << QStringList{"--division", "日間部", "--department", "資管系", "--class", "資管二甲"}
                               << "Set 2 permits valid until 2999-07-31.\n"
                               << QStringList{"KLM-0002", "P2026-3"};
        // 進修部 holds two records, but KLM-0004 has no permit number. Only one permit is counted,
        // and the message uses the singular.
        QTest::newRow("one") << QStringList{"--division", "進修部"} << "Set 1 permit valid until 2999-07-31.\n"
                             << QStringList{"P2026-5"};
        // A class that matches nothing is not an error: the command exits with empty stderr and a
        // count of 0.
        QTest::newRow("unknown class") << QStringList{"--division", "日間部", "--class", "資管九甲"}
                                       << "Set 0 permits valid until 2999-07-31.\n"
                                       << QStringList();
    }
    void validity()
    {
        QFETCH(QStringList, group);
        QFETCH(QString, said);
        QFETCH(QStringList, dated);
        const Run run = RunAdmin(QStringList{"permit", "validity"} << group << "--until"
                                                                   << "2999-07-31");
        QCOMPARE(run.err, QString());
        QCOMPARE(run.out, said);
        // KLM-0004 is left out because show refuses it. ABC-1 and abc 1 are reached by permit
        // number because their plates collide.
        for (const char* which : {"KLM-0001", "KLM-0002", "P2026-3", "P2026-5"})
            QVERIFY2(
                show(which).endsWith(dated.contains(which) ? "\tvalid until 2999-07-31\n" : "\tvalid, no date set\n"),
                which);
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no action") << QStringList{"permit"};
        QTest::newRow("unknown action") << QStringList{"permit", "renew", "KLM-0001"};
        QTest::newRow("show nothing") << QStringList{"permit", "show"};
        QTest::newRow("show two") << QStringList{"permit", "show", "KLM-0001", "KLM-0002"};
        QTest::newRow("show blank") << QStringList{"permit", "show", " "};
        QTest::newRow("revoke without reason") << QStringList{"permit", "revoke", "KLM-0001"};
        // A reason of 畢業 is refused as a usage error, just as a missing reason is.
        QTest::newRow("revoke as graduated") << QStringList{"permit", "revoke", "KLM-0001", "--reason", "畢業"};
        QTest::newRow("extend without date") << QStringList{"permit", "extend", "KLM-0001"};
        // Only real YYYY-MM-DD dates pass: 2027-02-30 is no day, and 116/7/31 is in another form.
        QTest::newRow("extend to no such day") << QStringList{"permit", "extend", "KLM-0001", "--until", "2027-02-30"};
        QTest::newRow("extend to a Chinese date") << QStringList{"permit", "extend", "KLM-0001", "--until", "116/7/31"};
        QTest::newRow("validity without division") << QStringList{"permit", "validity", "--until", "2027-07-31"};
        QTest::newRow("validity without date") << QStringList{"permit", "validity", "--division", "日間部"};
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        const Run run = RunAdmin(args);
        // Each malformed call must exit 2 and print the permit usage text.
        QCOMPARE(run.code, 2);
        QVERIFY2(run.err.contains("Usage: kelvo-admin permit"), qPrintable(run.err));
        // Nothing was written.
        QCOMPARE(show("KLM-0001"), QString("P2026-1\tKLM-0001\tvalid, no date set\n"));
    }
};

QTEST_MAIN(TestPermitCommand)
#include "TestPermitCommand.moc"
