#pragma once

#include "operations/Operation.h"

#include <QDate>
#include <QString>
#include <map>
#include <optional>
#include <vector>

class Connection;

// The school year's roll-over, every August: each class one grade up, the last grade of each 部別 out as
// graduates (removed with their photos, or kept with their permits revoked as 畢業), and every other current
// permit valid until the new year's end. The plan is proposed by rule and the clerk may change any of it; the
// execution is one transaction, of set-based statements over the whole register.
namespace Rollover {

// What a class becomes when it graduates.
inline const QString GraduateText = QStringLiteral("畢業");

// A class's grade in its name: the last numeral 一..七 or 1..7 that stands alone, with no other digit or numeral
// beside it ("五專幼保四乙": 四; "院二技資管一甲": 一; "101" holds none).
struct Grade
{
    qsizetype at = 0;
    int value = 0;
};
std::optional<Grade> GradeOf(QStringView klass);
// The name one grade up, the numeral written as it was (Chinese or Arabic); none at the seventh grade or when the
// name holds no grade.
std::optional<QString> NextClass(QStringView klass);
// A class of graduates kept by an earlier roll-over ("114畢業資管四甲"): left as it is.
bool IsGraduates(QStringView klass);

// The school year in the Republic's years: the one beginning in this calendar year's August (Dec 2026 and
// Jun 2027: 115 and 116), and its last day, 31 July of the next calendar year.
int DefaultYear(const QDate& today);
QDate DefaultUntil(int year);

// One (部別, 科系, 班級) of the register, as stored (null read as empty), and what it becomes.
struct Row
{
    QString division, department, klass;
    qint64 records = 0;
    QString becomes;      // GraduateText, or the class's new name (its own: unchanged)
    bool flagged = false; // the proposal found no grade in its name and left it unchanged

    bool Graduates() const { return becomes == GraduateText; }
    bool Renamed() const { return !Graduates() && becomes != klass; }
};

struct Plan
{
    int year = 0;
    QDate until;
    // Per 部別, its last grade: a class of that grade graduates.
    std::map<QString, int> lastGrades;
    std::vector<Row> rows;
    bool removeGraduates = false;
};

// The last grade a 部別 is proposed: 5 when its name or a class of it says 五專, else the highest grade among its
// classes in the register. The highest present misses a last year with no records: the clerk sees and changes it.
int ProposedLastGrade(const QString& division, const std::vector<Row>& rows);
// Each row's proposal by the plan's last grades: the last grade, or a grade beyond it, graduates; the others go one
// up; a class with no grade, or of graduates, is left as it is (flagged when it has no grade).
void Propose(Plan& plan);
// The register's classes with their counts, the last grades and the proposal; the default validity.
Plan Read(Connection& connection, int year);

enum class Fault {
    EmptyClass, // 部別, 科系, 班級: what it becomes is empty
    LongClass,  // 部別, 科系, 班級, the new name, the size of 班級
    Merged,     // 部別, 科系, the new name, the first class, the second class: two classes would become one
    NoDate,     // the validity date is missing
};
using Error = Operation::Error<Fault>;

// What the plan would do: records in classes renamed, graduating, and left as they are.
struct Counts
{
    qint64 promoted = 0, graduated = 0, unchanged = 0;
};
Counts Count(const Plan& plan);
// Refuses a plan that cannot be done as the clerk means it. Throws Error.
void Check(const Plan& plan);

struct Result
{
    Counts counts;
    qint64 validity = 0; // permits given the new validity
};
// Carries the plan out in one transaction: graduates' permits revoked (as 畢業, today), graduates removed or their
// class renamed to "<last year>畢業<class>", the classes renamed, every other current unrevoked permit valid until
// plan.until. Progress in steps; a stop or any failure leaves the register as it was. Throws Error (before
// anything is written), Operation::Stopped and DatabaseError.
Result Execute(Connection& connection, const Plan& plan, const QDate& today, const Operation::Progress& progress = {});

} // namespace Rollover
