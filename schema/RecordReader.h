#pragma once

#include <QByteArray>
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
    bool operator==(const Group& other) const { return levels == other.levels; }
};

// Which records a document holds.
struct Selection
{
    Group group;
    QString plate;                  // when not empty: only records with this plate
    std::optional<std::int64_t> id; // when set: only this stored record
};

struct PrintRecord
{
    QString plate, permit, name, student, division, department, klass, mobile;
    bool hasPhoto = false;
    QByteArray photo;
};

// The stored register as the documents read it: their own statements on the connection, ordered by 部別,
// 科系, 班級, 學號 and 車牌號碼. It never touches a record set, so a pending change stays as it is.
class RecordReader
{
public:
    RecordReader(Connection& connection, Selection selection, bool withPhotos);

    const Selection& Selected() const { return selection_; }
    // Counted once, when first asked.
    int Count();
    void Recount() { count_.reset(); }
    // Records [first, first + count) in order. A read that continues the last one goes on with its statement,
    // so a whole document is read in one pass; any other read runs a statement of its own and finishes it.
    std::vector<PrintRecord> Read(int first, int count);
    // Ends a continued read, so that no statement stays open on the connection.
    void Finish();
    void SetSequential(bool sequential) { sequential_ = sequential; }

    // The register by group: one row per (部別, 科系, 班級) that occurs, with its count. A null value reads as
    // empty; rows that differ only so are summed.
    struct GroupCount
    {
        QString division, department, klass;
        int count = 0;
    };
    static std::vector<GroupCount> GroupCounts(Connection& connection);

private:
    QString filter(std::vector<QVariant>& values) const;
    QSqlQuery run(int first, int limit);

    Connection& connection_;
    Selection selection_;
    bool withPhotos_;
    bool sequential_ = false;
    std::optional<int> count_;
    std::optional<QSqlQuery> cursor_;
    int cursorAt_ = -1;
};
