// rollover: the school year's roll-over, classes one grade up and the graduates out, after a backup.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/Backup.h"
#include "operations/Rollover.h"
#include "schema/Permits.h"
#include "schema/Store.h"
#include "tools/BackupFailure.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/StoreConnection.h"

namespace {

// "OLD=NEW": split at the first "=", both sides trimmed; none when either is empty.
std::optional<std::pair<QString, QString>> assignment(const QString& text)
{
    // at <= 0 rejects both a text with no "=" (-1) and one that starts with "=" (0). For example,
    // " A = B " gives ("A", "B"), "A=" gives none, and "A=B=C" gives ("A", "B=C").
    const qsizetype at = text.indexOf(QLatin1Char('='));
    if (at <= 0)
        return std::nullopt;
    const QString left = text.left(at).trimmed(), right = text.mid(at + 1).trimmed();
    if (left.isEmpty() || right.isEmpty())
        return std::nullopt;
    return std::make_pair(left, right);
}

// Turns a Rollover error into a sentence. Its values are read by position, and cls(i) joins three
// of them starting at i, then simplifies the result so runs of spaces become one and the ends are
// trimmed.
QString faultText(const Rollover::Error& e)
{
    const auto cls = [&](int i) {
        return QStringLiteral("%1 %2 %3")
            .arg(Operation::Shown(e.Value(i)), Operation::Shown(e.Value(i + 1)), Operation::Shown(e.Value(i + 2)))
            .simplified();
    };
    switch (e.What()) {
    case Rollover::Fault::EmptyClass:
        return QStringLiteral("%1 would become a class of no name; nothing changed").arg(cls(0));
    case Rollover::Fault::LongClass:
        return QStringLiteral("%1 would become '%2', longer than the %3 characters of %4; nothing changed")
            .arg(cls(0), Operation::Shown(e.Value(3)), e.Value(4), QStringLiteral("班級"));
    case Rollover::Fault::Merged:
        return QStringLiteral("%1 and %2 would both become %3 (%4 %5): two classes would be one; rename one with "
                              "--rename; nothing changed")
            .arg(Operation::Shown(e.Value(3)), Operation::Shown(e.Value(4)), Operation::Shown(e.Value(2)),
                 Operation::Shown(e.Value(0)), Operation::Shown(e.Value(1)));
    case Rollover::Fault::NoDate:
        return QStringLiteral("no validity date; nothing changed");
    }
    // The fallback for any fault not handled above: all its values joined with ": ".
    return e.Values().join(QLatin1String(": "));
}

// The rollover command builds a Rollover::Plan from the register and the options, checks and
// prints it, and then either stops (--dry-run) or backs up and executes it.
class RolloverCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("rollover"); }
    QString Synopsis() const override { return QStringLiteral("--year Y [options]"); }
    QString Summary() const override
    {
        return QStringLiteral("the school year's roll-over: every class one grade up, graduates out");
    }

private:
    QString Syntax() const override { return QStringLiteral("[options]"); }
    QString Description() const override
    {
        return QStringLiteral(
            "Roll the register over to the school year Y (in the Republic's years, e.g. 115): every class goes one "
            "grade up (the grade is the last numeral 一 to 七 or 1 to 7 in the class's name that stands alone: "
            "資管一甲 becomes 資管二甲, 五專幼保四乙 五專幼保五乙); a class of its 部別's last grade graduates. The "
            "last grade of a 部別 is 5 where its name or its classes say 五專, else the highest grade among its "
            "classes in the register; --last-grade changes it. A class whose name holds no grade is left as it is "
            "and flagged. Graduates are kept with their permits revoked as 畢業 and their class renamed "
            "Y-1畢業CLASS, or removed with their photos (--graduates remove; their permits are revoked too, so "
            "that an old card no longer opens the gate). Every other current permit, unless revoked, is then valid "
            "until --until. Prints every class and what it becomes, then the counts. On the files, a backup is "
            "made first into DIR (as 'kelvo-admin backup DIR'); on a server, back it up with pg_dump there first. "
            "All in one transaction: a failure changes nothing.");
    }
    void AddOptions(CommandLine& line) const override
    {
        line.AddOption(QCommandLineOption(QStringLiteral("year"), QStringLiteral("The new school year, e.g. 115."),
                                          QStringLiteral("Y")));
        line.AddOption(QCommandLineOption(QStringLiteral("until"),
                                          QStringLiteral("The permits' new validity, YYYY-MM-DD (default: 31 July "
                                                         "of the year after Y+1911)."),
                                          QStringLiteral("DATE")));
        line.AddOption(QCommandLineOption(QStringLiteral("graduates"),
                                          QStringLiteral("keep (default): revoked as 畢業; remove: with their "
                                                         "photos."),
                                          QStringLiteral("remove|keep")));
        line.AddOption(QCommandLineOption(QStringLiteral("rename"),
                                          QStringLiteral("The class OLD becomes NEW instead (NEW may be 畢業); "
                                                         "repeatable."),
                                          QStringLiteral("OLD=NEW")));
        line.AddOption(QCommandLineOption(QStringLiteral("last-grade"),
                                          QStringLiteral("The last grade of the 部別 DIVISION; repeatable."),
                                          QStringLiteral("DIVISION=N")));
        line.AddOption(QCommandLineOption(QStringLiteral("backup"),
                                          QStringLiteral("The existing folder the backup is made in first "
                                                         "(needed on the files)."),
                                          QStringLiteral("DIR")));
        line.AddOption(QCommandLineOption(QStringLiteral("dry-run"),
                                          QStringLiteral("Print the classes and the counts; change nothing.")));
    }

    // The order matters. The options are checked before the register is opened, last grades are
    // applied before Propose, renames are applied after it, and Check runs before anything is
    // printed, backed up or written.
    int Run(const CommandLine& line) override
    {
        if (!line.IsSet(QStringLiteral("year")))
            line.Fail(QStringLiteral("--year is needed: the new school year, e.g. 115"));
        bool ok = false;
        const QString yearText = line.Value(QStringLiteral("year"));
        const int year = yearText.toInt(&ok);
        // toInt accepts a leading "+", so it is refused here; the range is 1 to 999.
        if (!ok || year < 1 || year > 999 || yearText.startsWith(QLatin1Char('+')))
            line.Fail(QStringLiteral("the year must be a whole number from 1 to 999, not '%1'").arg(yearText));
        // The default is computed first and used whenever --until is not given.
        QDate until = Rollover::DefaultUntil(year);
        if (line.IsSet(QStringLiteral("until"))) {
            until = Permits::DateOf(line.Value(QStringLiteral("until")));
            if (!until.isValid())
                line.Fail(QStringLiteral("--until must be a date as YYYY-MM-DD, not '%1'")
                              .arg(line.Value(QStringLiteral("until"))));
        }
        const QString graduates = line.Value(QStringLiteral("graduates"));
        // An empty value means keep: only "remove" sets removeGraduates below.
        if (!graduates.isEmpty() && graduates != QLatin1String("remove") && graduates != QLatin1String("keep"))
            line.Fail(QStringLiteral("--graduates is remove or keep, not '%1'").arg(graduates));
        const bool dryRun = line.IsSet(QStringLiteral("dry-run"));
        const bool onServer = Store::OnServer();
        const QString backup = line.Value(QStringLiteral("backup"));
        // A backup folder is required only when writing to the files; on a server, or on a dry
        // run, none is needed.
        if (!dryRun && !onServer && backup.isEmpty())
            line.Fail(QStringLiteral("--backup DIR is needed: a roll-over changes every class, so a backup is "
                                     "made first (or see what it would do with --dry-run)"));

        const std::unique_ptr<Connection> connection = StoreConnection::OpenRegister();
        // Worked out once and used in both engine-error messages below.
        const QString where = StoreConnection::Describe(*connection);
        Rollover::Plan plan;
        try {
            plan = Rollover::Read(*connection, year);
        } catch (const DatabaseError& e) {
            throw EngineFailure(QStringLiteral("%1: %2").arg(where, e.Text()));
        }
        plan.until = until;
        plan.removeGraduates = graduates == QLatin1String("remove");
        // Last grades are set before Propose, so the proposed new class names follow them. The
        // division must already be a key in plan.lastGrades, which Read filled from the register.
        for (const QString& text : line.Values(QStringLiteral("last-grade"))) {
            const auto set = assignment(text);
            const int grade = set ? set->second.toInt(&ok) : 0;
            if (!set || !ok || grade < 1 || grade > 7)
                line.Fail(QStringLiteral("--last-grade is DIVISION=N, N from 1 to 7, not '%1'").arg(text));
            if (!plan.lastGrades.count(set->first))
                line.Fail(QStringLiteral("--last-grade: no 部別 '%1' in the register").arg(set->first));
            // When a division is given twice, the later value wins.
            plan.lastGrades[set->first] = grade;
        }
        Rollover::Propose(plan);
        // Renames come after Propose and overwrite what it chose. Every row with that class name
        // changes, even in several divisions, and a name that matches no row fails.
        for (const QString& text : line.Values(QStringLiteral("rename"))) {
            const auto set = assignment(text);
            if (!set)
                line.Fail(QStringLiteral("--rename is OLD=NEW, not '%1'").arg(text));
            bool found = false;
            for (Rollover::Row& row : plan.rows) {
                if (row.klass == set->first) {
                    row.becomes = set->second;
                    found = true;
                }
            }
            if (!found)
                line.Fail(QStringLiteral("--rename: no class '%1' in the register").arg(set->first));
        }
        try {
            // Checking after the renames catches a rename that merges two classes or is too long,
            // before any backup or write.
            Rollover::Check(plan);
        } catch (const Rollover::Error& e) {
            throw Failure(faultText(e));
        }
        print(plan);
        const Rollover::Counts counts = Rollover::Count(plan);
        const QString fate = plan.removeGraduates ? QStringLiteral("removed") : QStringLiteral("kept, revoked");
        // The dry run ends after printing the plan and the counts, before the backup and before
        // Execute.
        if (dryRun) {
            Console::Out(QStringLiteral("Would promote %1 records, graduate %2 (%3), leave %4 as they are, and set "
                                        "the validity to %5; nothing changed (--dry-run).")
                             .arg(counts.promoted)
                             .arg(counts.graduated)
                             .arg(fate)
                             .arg(counts.unchanged)
                             .arg(Permits::DateText(plan.until)));
            return 0;
        }
        // On a server the backup is usually empty, but a --backup that is given is still made,
        // before the roll-over.
        if (!backup.isEmpty()) {
            try {
                Console::Out(QStringLiteral("Backed up to %1").arg(Backup::Make(backup)));
            } catch (const Backup::Error& e) {
                throw Failure(BackupFailureText(e, false) + QStringLiteral("; nothing rolled over"));
            }
        }
        Rollover::Result result;
        try {
            // Today's date is passed in; only the plan and this date determine what Execute
            // writes.
            result = Rollover::Execute(*connection, plan, QDate::currentDate());
        } catch (const Rollover::Error& e) {
            throw Failure(faultText(e));
        } catch (const DatabaseError& e) {
            throw EngineFailure(QStringLiteral("%1: %2; nothing changed").arg(where, e.Text()));
        }
        // result.validity is the count of permits whose validity was set, reported alongside the
        // plan's date.
        Console::Out(QStringLiteral("%1 promoted, %2 graduated (%3), %4 left as they are; validity set to %5 for %6 "
                                    "permits.")
                         .arg(result.counts.promoted)
                         .arg(result.counts.graduated)
                         .arg(fate)
                         .arg(result.counts.unchanged)
                         .arg(Permits::DateText(plan.until))
                         .arg(result.validity));
        return 0;
    }

    // One line per class, tab-separated: 部別, 科系, 班級, its records, what it becomes.
    static void print(const Rollover::Plan& plan)
    {
        // The header matches the five tab-separated columns written for each row below.
        Console::Out(QStringLiteral("部別\t科系\t班級\t筆數\t→"));
        for (const Rollover::Row& row : plan.rows) {
            QString becomes = row.becomes;
            // A flagged class is noted as unchanged only when --rename did not give it a new name.
            if (row.flagged && !row.Renamed())
                becomes += QStringLiteral(" (no grade in the name: unchanged)");
            Console::Out(QStringLiteral("%1\t%2\t%3\t%4\t%5")
                             .arg(row.division, row.department, row.klass)
                             .arg(row.records)
                             .arg(becomes));
        }
        QStringList lasts;
        for (const auto& [division, grade] : plan.lastGrades)
            lasts << QStringLiteral("%1 %2").arg(division.isEmpty() ? QStringLiteral("(none)") : division).arg(grade);
        Console::Out(QStringLiteral("Last grades: %1").arg(lasts.join(QStringLiteral(", "))));
    }
};

} // namespace

// Makes the rollover command; RolloverCommand lives in an anonymous namespace, so this is the only
// way to reach it from outside.
std::unique_ptr<Command> MakeRolloverCommand()
{
    return std::make_unique<RolloverCommand>();
}
