#include "operations/Rollover.h"

#include "dataset/Connection.h"
#include "schema/Audit.h"
#include "schema/Permits.h"
#include "schema/RecordReader.h"
#include "schema/Schema.h"

#include <QSqlQuery>
#include <set>

namespace Rollover {

namespace {

const QString ChineseGrades = QStringLiteral("一二三四五六七");
// Numerals that make a grade's neighbour part of a longer number ("十一", "101").
const QString ChineseNumerals = QStringLiteral("〇零一二三四五六七八九十百");

const QString DivisionField = QStringLiteral("部別");
const QString DepartmentField = QStringLiteral("科系");
const QString ClassField = QStringLiteral("班級");

// The work table of one execution: each class that changes, by its stored levels (null as empty).
const QString WorkTable = QStringLiteral("KelvoRollover");

bool numeral(QChar c)
{
    return c.isDigit() || ChineseNumerals.contains(c);
}

int classSize()
{
    return Schema::TextField(ClassField)->size;
}

// Kept graduates leave their class, so that next year's promoted class does not meet them there.
QString graduatesClass(int year, const QString& klass)
{
    return QStringLiteral("%1%2%3").arg(year - 1).arg(GraduateText, klass).left(classSize());
}

// A record's row in the work table, by its levels as the grouped count reads them.
QString joinWork(const QString& record)
{
    return QStringLiteral("coalesce(%1.%2, '') = m.d AND coalesce(%1.%3, '') = m.dep AND coalesce(%1.%4, '') = m.k")
        .arg(record, Schema::Quoted(DivisionField), Schema::Quoted(DepartmentField), Schema::Quoted(ClassField));
}

} // namespace

std::optional<Grade> GradeOf(QStringView klass)
{
    for (qsizetype i = klass.size() - 1; i >= 0; --i) {
        const QChar c = klass[i];
        int value = 0;
        if (c.isDigit())
            value = c.digitValue();
        else if (const qsizetype chinese = ChineseGrades.indexOf(c); chinese >= 0)
            value = int(chinese) + 1;
        else
            continue;
        const bool alone = (i == 0 || !numeral(klass[i - 1])) && (i + 1 == klass.size() || !numeral(klass[i + 1]));
        if (alone && value >= 1 && value <= 7)
            return Grade{i, value};
        // A longer number, or a numeral beyond the grades: skipped whole.
        while (i > 0 && numeral(klass[i - 1]))
            --i;
    }
    return std::nullopt;
}

std::optional<QString> NextClass(QStringView klass)
{
    const std::optional<Grade> grade = GradeOf(klass);
    if (!grade || grade->value >= 7)
        return std::nullopt;
    QString next = klass.toString();
    const QChar c = next[grade->at];
    // Arabic digits, half or full width, run in order in Unicode.
    next[grade->at] = c.isDigit() ? QChar(c.unicode() + 1) : ChineseGrades[grade->value];
    return next;
}

bool IsGraduates(QStringView klass)
{
    return klass.contains(GraduateText);
}

int DefaultYear(const QDate& today)
{
    return today.year() - 1911;
}

QDate DefaultUntil(int year)
{
    return QDate(year + 1912, 7, 31);
}

int ProposedLastGrade(const QString& division, const std::vector<Row>& rows)
{
    static const QString fiveYear = QStringLiteral("五專");
    bool five = division.contains(fiveYear);
    int highest = 0;
    for (const Row& row : rows) {
        if (row.division != division || IsGraduates(row.klass))
            continue;
        five = five || row.klass.contains(fiveYear);
        if (const std::optional<Grade> grade = GradeOf(row.klass))
            highest = std::max(highest, grade->value);
    }
    return five ? 5 : highest;
}

void Propose(Plan& plan)
{
    for (Row& row : plan.rows) {
        row.becomes = row.klass;
        row.flagged = false;
        if (IsGraduates(row.klass))
            continue;
        const std::optional<Grade> grade = GradeOf(row.klass);
        if (!grade) {
            row.flagged = true;
            continue;
        }
        const auto last = plan.lastGrades.find(row.division);
        const std::optional<QString> next = NextClass(row.klass);
        if ((last != plan.lastGrades.end() && last->second > 0 && grade->value >= last->second) || !next)
            row.becomes = GraduateText;
        else
            row.becomes = *next;
    }
}

Plan Read(Connection& connection, int year)
{
    Plan plan;
    plan.year = year;
    plan.until = DefaultUntil(year);
    for (const RecordReader::GroupCount& group : RecordReader::GroupCounts(connection))
        plan.rows.push_back({group.division, group.department, group.klass, group.count, group.klass, false});
    for (const Row& row : plan.rows) {
        if (!plan.lastGrades.count(row.division))
            plan.lastGrades[row.division] = ProposedLastGrade(row.division, plan.rows);
    }
    Propose(plan);
    return plan;
}

Counts Count(const Plan& plan)
{
    Counts counts;
    for (const Row& row : plan.rows) {
        if (row.Graduates())
            counts.graduated += row.records;
        else if (row.Renamed())
            counts.promoted += row.records;
        else
            counts.unchanged += row.records;
    }
    return counts;
}

void Check(const Plan& plan)
{
    if (!plan.until.isValid())
        throw Error(Fault::NoDate, {});
    // Every class that stays, under its new name: two of one name would be one class for good.
    std::map<std::tuple<QString, QString, QString>, const Row*> targets;
    for (const Row& row : plan.rows) {
        if (row.Graduates())
            continue;
        if (row.becomes.trimmed().isEmpty())
            throw Error(Fault::EmptyClass, {row.division, row.department, row.klass});
        if (row.becomes.size() > classSize())
            throw Error(Fault::LongClass,
                        {row.division, row.department, row.klass, row.becomes, QString::number(classSize())});
        const auto [at, fresh] = targets.emplace(std::make_tuple(row.division, row.department, row.becomes), &row);
        if (!fresh)
            throw Error(Fault::Merged, {row.division, row.department, row.becomes, at->second->klass, row.klass});
    }
}

Result Execute(Connection& connection, const Plan& plan, const QDate& today, const Operation::Progress& progress)
{
    Check(plan);
    constexpr int steps = 5;
    Operation::Report(progress, 0, steps);
    const QString number = Schema::Quoted(Schema::PermitField);
    Result result;
    result.counts = Count(plan);
    connection.Transaction();
    try {
        Audit::CreateMissing(connection);
        connection.Exec(QStringLiteral("CREATE TEMP TABLE %1 (d TEXT NOT NULL, dep TEXT NOT NULL, k TEXT NOT NULL, "
                                       "target TEXT NOT NULL, graduates INTEGER NOT NULL, PRIMARY KEY (d, dep, k))")
                            .arg(WorkTable));
        // The classes that change, a few hundred at most: in statements of many rows each.
        std::vector<const Row*> changing;
        for (const Row& row : plan.rows) {
            if (row.Graduates() || row.Renamed())
                changing.push_back(&row);
        }
        constexpr std::size_t chunk = 200;
        for (std::size_t first = 0; first < changing.size(); first += chunk) {
            QStringList tuples;
            std::vector<QVariant> values;
            for (std::size_t i = first; i < std::min(changing.size(), first + chunk); ++i) {
                const Row& row = *changing[i];
                tuples << QStringLiteral("(?, ?, ?, ?, ?)");
                values.insert(values.end(), {row.division, row.department, row.klass,
                                             row.Graduates() ? graduatesClass(plan.year, row.klass) : row.becomes,
                                             row.Graduates() ? 1 : 0});
            }
            connection.Exec(QStringLiteral("INSERT INTO %1 (d, dep, k, target, graduates) VALUES %2")
                                .arg(WorkTable, tuples.join(QStringLiteral(", "))),
                            values);
        }
        Operation::Report(progress, 1, steps);

        // A graduate's card no longer opens the gate, whether the record stays or goes: its row outlives it.
        // One row per number, as Permits::SetValidity; a permit revoked before keeps its reason.
        connection.Exec(
            QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5, %6) SELECT k.%2, min(k.Id), ?, ?, ? FROM %7 k JOIN %8 m ON "
                           "%9 WHERE m.graduates = 1 AND coalesce(k.%2, '') <> '' GROUP BY k.%2 ON CONFLICT (%2) DO "
                           "UPDATE SET %4 = excluded.%4, %5 = excluded.%5, %6 = excluded.%6 WHERE %1.%4 = ?")
                .arg(Permits::PermitTable, number, Permits::RecordColumn, Schema::Quoted(Permits::StateField),
                     Schema::Quoted(Permits::RevokedOnField), Schema::Quoted(Permits::ReasonField), Schema::RecordTable,
                     WorkTable, joinWork(QStringLiteral("k"))),
            {Permits::RevokedState, Permits::DateText(today), Permits::ReasonText(Permits::Reason::Graduated),
             Permits::ValidState});
        Operation::Report(progress, 2, steps);

        // Photos and plate keys go with their records (ON DELETE CASCADE).
        if (plan.removeGraduates)
            connection.Exec(QStringLiteral("DELETE FROM %1 WHERE Id IN (SELECT k.Id FROM %1 k JOIN %2 m ON %3 WHERE "
                                           "m.graduates = 1)")
                                .arg(Schema::RecordTable, WorkTable, joinWork(QStringLiteral("k"))));
        Operation::Report(progress, 3, steps);

        // Every class at once: one grade's new name is the next grade's old one.
        connection.Exec(
            QStringLiteral("UPDATE %1 SET %2 = m.target FROM %3 m WHERE %4")
                .arg(Schema::RecordTable, Schema::Quoted(ClassField), WorkTable, joinWork(Schema::RecordTable)));
        Operation::Report(progress, 4, steps);

        // The graduates' permits are revoked by now, and SetValidity leaves revoked ones revoked.
        result.validity = Permits::SetValidity(connection, {}, {}, {}, plan.until);
        connection.Exec(QStringLiteral("DROP TABLE %1").arg(WorkTable));
        // The roll-over as one entry beside the records' and permits' own.
        Audit::Append(
            connection, Audit::Kind::RolledOver, 0, {},
            {{QStringLiteral("year"), plan.year},
             {QStringLiteral("until"), Permits::DateText(plan.until)},
             {QStringLiteral("promoted"), result.counts.promoted},
             {QStringLiteral("graduated"), result.counts.graduated},
             {QStringLiteral("graduates"), plan.removeGraduates ? QStringLiteral("removed") : QStringLiteral("kept")},
             {QStringLiteral("validity"), result.validity}});
        Operation::Report(progress, 5, steps);
        connection.Commit();
    } catch (...) {
        connection.Rollback();
        throw;
    }
    return result;
}

} // namespace Rollover
