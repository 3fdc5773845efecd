#pragma once

#include "schema/Schema.h"

#include <QByteArray>
#include <QDate>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <optional>
#include <vector>

class Connection;

// A node of the register by group: no level (the whole register), a 部別, a 部別 and 科系, or all three.
// An empty text at a level stands for the records whose value there is empty.
struct Group
{
    QStringList levels;

    static inline const QString AllText = QStringLiteral("全部");
    static inline const QString BlankText = QStringLiteral("（空白）");
    static inline const QString Separator = QStringLiteral(" › ");
    static constexpr int Depth = 3;

    bool IsAll() const { return levels.isEmpty(); }
    // "全部", or the path such as "日間部 › 電機工程系".
    QString Text() const;
    static QString LevelText(const QString& value) { return value.isEmpty() ? BlankText : value; }
    // "部別[/科系[/班級]]" as typed on a command line; "（空白）" names the empty value. Empty on a bad path.
    static std::optional<Group> Parse(const QString& path);
    // The order a school reads group names in: numbers by value, in digits or in Chinese numerals (一 二 三 … 十
    // 十一), the stems 甲 乙 丙 … 癸 in their order, before any other character, which compares by its code.
    static bool Before(const QString& a, const QString& b);
    bool operator==(const Group& other) const { return levels == other.levels; }
};

// Which records a document holds.
struct Selection
{
    Group group;
    QString plate;                  // when not empty: only records with this plate
    std::optional<std::int64_t> id; // when set: only this stored record
};

struct PrintRecord : Schema::RecordText
{
    QString mobile;
    QDate validUntil; // the permit's, null when no date was set
    bool revoked = false;
    bool hasPhoto = false;
    QByteArray photo;
};

// The stored register as the documents read it: their own statements on the connection, ordered by 部別,
// 科系, 班級 (in Group::Before's order), 學號 and 車牌號碼. It never touches a record set, so a pending change
// stays as it is.
class RecordReader
{
public:
    RecordReader(Connection& connection, Selection selection, bool withPhotos);

    const Selection& Selected() const { return selection_; }
    // Counted once, when first asked (Recount forgets it).
    int Count();
    void Recount()
    {
        Finish();
        groups_.reset();
        counted_ = false;
        count_.reset();
        permits_.reset();
    }
    // Records [first, first + count) in order. A read that continues the last one goes on with its statement,
    // so a whole document is read in one pass; any other read runs a statement of its own and finishes it.
    std::vector<PrintRecord> Read(int first, int count);
    // Ends a continued read, so that no statement stays open on the connection.
    void Finish();
    void SetSequential(bool sequential) { sequential_ = sequential; }

    // The register by group: one row per (部別, 科系, 班級) that occurs, with its count, in Group::Before's
    // order. A null value reads as empty; rows that differ only so are summed.
    struct GroupCount
    {
        QString division, department, klass;
        int count = 0;
    };
    static std::vector<GroupCount> GroupCounts(Connection& connection);

private:
    // The selected records of one (部別, 科系, 班級), from `first` among all the selected.
    struct Part
    {
        QStringList levels;
        int first = 0, count = 0;
    };
    QString filter(const QStringList& levels, std::vector<QVariant>& values) const;
    const std::vector<Part>& parts();
    const std::vector<Part>& countParts();
    QString selectFrom();
    QSqlQuery run(const Part& part, int offset, int limit);
    QSqlQuery runParts(size_t from, size_t to, int limit);

    Connection& connection_;
    Selection selection_;
    std::optional<bool> permits_; // whether the register has the permits' table
    bool withPhotos_;
    bool sequential_ = false;
    // Read group by group, since no engine sorts the names in the school's order: the groups are few.
    std::optional<std::vector<Part>> groups_;
    bool counted_ = false; // whether groups_ holds each group's count and first record
    std::optional<int> count_;
    std::optional<QSqlQuery> cursor_;
    size_t cursorPart_ = 0;
    int cursorAt_ = -1;
    bool mergedCursor_ = false; // the cursor reads several groups to the end of a page
};
