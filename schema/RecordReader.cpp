#include "schema/RecordReader.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/Permits.h"
#include "schema/Schema.h"

#include <QSqlError>
#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <tuple>

namespace {

// The documents' order, the group levels first, as the index KelvoGroup's expressions.
const QStringList& keys()
{
    static const QStringList keys = Schema::GroupKeys(QStringLiteral("k"));
    return keys;
}

// One piece of a group name as the school reads it: a number, a stem, or any other character.
struct Piece
{
    enum Kind { Number, Stem, Other } kind;
    qint64 value;
    bool operator<(const Piece& other) const { return kind != other.kind ? kind < other.kind : value < other.value; }
};

const QString Stems = QStringLiteral("甲乙丙丁戊己庚辛壬癸");
const QString Numerals = QStringLiteral("〇一二三四五六七八九");

int numeral(QChar c)
{
    if (c == u'零')
        return 0;
    return int(Numerals.indexOf(c));
}

// 十二 is 12, 二十一 21, 一百零五 105, 一〇一 101: units where they are written, else digit after digit.
std::vector<Piece> pieces(const QString& name)
{
    constexpr qint64 cap = qint64(1) << 50; // a run of digits too long for a number still compares
    std::vector<Piece> result;
    for (qsizetype i = 0; i < name.size();) {
        const QChar c = name.at(i);
        if (c.isDigit() && c.unicode() < 0x80) {
            qint64 value = 0;
            for (; i < name.size() && name.at(i).isDigit() && name.at(i).unicode() < 0x80; ++i)
                value = std::min(cap, value * 10 + name.at(i).digitValue());
            result.push_back({Piece::Number, value});
        } else if (numeral(c) >= 0 || c == u'十' || c == u'百') {
            qint64 total = 0, current = 0;
            for (; i < name.size(); ++i) {
                const QChar d = name.at(i);
                if (numeral(d) >= 0)
                    current = std::min(cap, current * 10 + numeral(d));
                else if (d == u'十' || d == u'百')
                    total += (current == 0 ? 1 : current) * (d == u'十' ? 10 : 100), current = 0;
                else
                    break;
            }
            result.push_back({Piece::Number, std::min(cap, total + current)});
        } else if (Stems.contains(c)) {
            result.push_back({Piece::Stem, Stems.indexOf(c)});
            ++i;
        } else {
            result.push_back({Piece::Other, c.unicode()});
            ++i;
        }
    }
    return result;
}

bool levelsBefore(const QStringList& a, const QStringList& b)
{
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (Group::Before(a[i], b[i]))
            return true;
        if (Group::Before(b[i], a[i]))
            return false;
    }
    return a.size() < b.size();
}

} // namespace

bool Group::Before(const QString& a, const QString& b)
{
    const std::vector<Piece> x = pieces(a), y = pieces(b);
    if (std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end()))
        return true;
    if (std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end()))
        return false;
    return a < b; // 1班 and 一班: still one order
}

QString Group::Text() const
{
    if (IsAll())
        return AllText;
    QStringList parts;
    for (const QString& level : levels)
        parts << LevelText(level);
    return parts.join(Separator);
}

std::optional<Group> Group::Parse(const QString& path)
{
    Group group;
    if (path.isEmpty())
        return group;
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() > Depth)
        return std::nullopt;
    for (const QString& part : parts)
        group.levels << (part == BlankText ? QString() : part);
    return group;
}

RecordReader::RecordReader(Connection& connection, Selection selection, bool withPhotos)
    : connection_(connection), selection_(std::move(selection)), withPhotos_(withPhotos)
{
}

// Compared as the index's expressions, so that KelvoGroup serves them.
QString RecordReader::filter(const QStringList& levels, std::vector<QVariant>& values) const
{
    QStringList terms;
    for (int i = 0; i < levels.size(); ++i) {
        terms << keys().at(i) + QStringLiteral(" = ?");
        const QString& value = levels.at(i);
        values.push_back(value.isEmpty() ? QStringLiteral("") : value); // never a null, which equals nothing
    }
    if (!selection_.plate.isEmpty()) {
        terms << Schema::Column(QStringLiteral("k"), Schema::PlateField) + QStringLiteral(" = ?");
        values.push_back(selection_.plate);
    }
    if (selection_.id) {
        terms << QStringLiteral("k.Id = ?");
        values.push_back(QVariant::fromValue<qlonglong>(*selection_.id));
    }
    return terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

// The groups that hold selected records, in the school's order. A plain selection of the register or of a group
// names them by a loose scan of KelvoGroup: one seek per group, where a GROUP BY reads every record. Their counts
// wait until a read needs them (countParts).
const std::vector<RecordReader::Part>& RecordReader::parts()
{
    if (groups_)
        return *groups_;
    if (!selection_.plate.isEmpty() || selection_.id) {
        // A few records at most: counted with their groups at once.
        countParts();
        return *groups_;
    }
    const QStringList& k = keys();
    const QString levels = k.mid(0, Group::Depth).join(QStringLiteral(", "));
    const QString records = Schema::RecordTableAs(QStringLiteral("k"));
    std::vector<QVariant> values;
    const QString where = filter(selection_.group.levels, values);
    // The next group after g's: a later 班級 in its 科系, else a later 科系 in its 部別, else a later 部別; the
    // levels the selection fixes never move. A blank is '', never a null, so a null is the end.
    const char* const current[] = {"g.d", "g.s", "g.c"};
    const int fixed = int(selection_.group.levels.size());
    QStringList next;
    for (int level = Group::Depth - 1; level >= fixed; --level) {
        QStringList terms;
        for (int i = 0; i < level; ++i)
            terms << QStringLiteral("%1 = %2").arg(k[i], QLatin1String(current[i]));
        terms << QStringLiteral("%1 > %2").arg(k[level], QLatin1String(current[level]));
        next << QStringLiteral("(SELECT k.Id FROM %1 WHERE %2 ORDER BY %3 LIMIT 1)")
                    .arg(records, terms.join(QStringLiteral(" AND ")),
                         k.mid(level, Group::Depth - level).join(QStringLiteral(", ")));
    }
    const QString count = QStringLiteral("SELECT count(*) FROM %1%2").arg(records, where);
    if (next.isEmpty()) {
        // A whole class: its count is all there is to know.
        QSqlQuery query = connection_.Exec(count, values);
        count_ = query.next() ? query.value(0).toInt() : 0;
        query.finish();
        groups_.emplace();
        if (*count_ > 0)
            groups_->push_back({selection_.group.levels, 0, *count_});
        counted_ = true;
        return *groups_;
    }
    // The first group: the fixed levels left out of the order, as in run(), for the engine to read the index's.
    const QString first =
        QStringLiteral("SELECT k.Id, %1, 0 FROM %2%3 ORDER BY %4 LIMIT 1")
            .arg(levels, records, where, k.mid(fixed, Group::Depth - fixed).join(QStringLiteral(", ")));
    const QString step =
        next.size() == 1 ? next.front() : QStringLiteral("coalesce(%1)").arg(next.join(QStringLiteral(", ")));
    // A seek costs about what a GROUP BY spends on this many records: with more groups than one in so many, the
    // seeking stops and the groups are counted instead. The selection's count comes in the same statement, for the
    // page count: over a server each statement is a round trip.
    constexpr int recordsPerSeek = 32;
    const QString sql =
        QStringLiteral("WITH RECURSIVE total(n) AS (%1), g(id, d, s, c, i) AS (SELECT * FROM (%2) f UNION ALL "
                       "SELECT k.Id, %3, g.i + 1 FROM g JOIN %4 ON k.Id = %5 WHERE g.i < (SELECT n FROM total) / %6) "
                       "SELECT d, s, c, (SELECT n FROM total) FROM g")
            .arg(count, first, levels, records, step, QString::number(recordsPerSeek));
    std::vector<QVariant> both = values;
    both.insert(both.end(), values.begin(), values.end());
    QSqlQuery query = connection_.Exec(sql, both);
    std::vector<Part> parts;
    int total = 0;
    while (query.next()) {
        parts.push_back({{query.value(0).toString(), query.value(1).toString(), query.value(2).toString()}});
        total = query.value(3).toInt();
    }
    query.finish();
    count_ = total; // no group, no record
    if (qint64(parts.size()) > total / recordsPerSeek) {
        countParts();
        return *groups_;
    }
    std::sort(parts.begin(), parts.end(),
              [](const Part& a, const Part& b) { return levelsBefore(a.levels, b.levels); });
    groups_ = std::move(parts);
    return *groups_;
}

// Every group's count, and where it begins among the selected records: for a read that begins elsewhere than at the
// first record or that reads several groups at once. Groups that the names missed (added since) wait for Recount.
const std::vector<RecordReader::Part>& RecordReader::countParts()
{
    if (counted_)
        return *groups_;
    std::vector<QVariant> values;
    const QStringList& fixed = selection_.group.levels;
    const QString where = filter(fixed, values);
    // Grouped by the levels the selection leaves open alone: an engine then reads the index's order as it is.
    const QStringList open = keys().mid(fixed.size(), Group::Depth - fixed.size());
    QString sql = QStringLiteral("SELECT %1 FROM %2%3")
                      .arg((open + QStringList{QStringLiteral("count(*)")}).join(QStringLiteral(", ")),
                           Schema::RecordTableAs(QStringLiteral("k")), where);
    if (!open.isEmpty())
        sql += QStringLiteral(" GROUP BY ") + open.join(QStringLiteral(", "));
    QSqlQuery query = connection_.Exec(sql, values);
    std::map<QStringList, int> counts;
    while (query.next()) {
        const int count = query.value(int(open.size())).toInt();
        if (count == 0)
            continue; // a whole class selected that holds none
        QStringList levels = fixed;
        for (int i = 0; i < open.size(); ++i)
            levels << query.value(i).toString();
        counts[levels] = count;
    }
    if (!groups_) {
        std::vector<Part> parts;
        for (const auto& [levels, count] : counts)
            parts.push_back({levels});
        std::sort(parts.begin(), parts.end(),
                  [](const Part& a, const Part& b) { return levelsBefore(a.levels, b.levels); });
        groups_ = std::move(parts);
    }
    int first = 0;
    for (Part& part : *groups_) {
        const auto found = counts.find(part.levels);
        part.first = first;
        part.count = found == counts.end() ? 0 : found->second;
        first += part.count;
    }
    counted_ = true;
    count_ = first;
    return *groups_;
}

int RecordReader::Count()
{
    // Counted with the groups' names (parts), or with their counts.
    if (!count_)
        parts();
    return count_.value_or(0);
}

QString RecordReader::selectFrom()
{
    // A register made before the permits' table, read by a desk that may not create it: every permit valid with
    // no date.
    if (!permits_)
        permits_ = connection_.GetEngine().HasTable(connection_, Permits::PermitTable);
    const QString k = QStringLiteral("k");
    QString sql =
        QStringLiteral("SELECT %1, %2, ").arg(Schema::RecordTextColumns(k), Schema::Column(k, Schema::MobileField));
    sql += *permits_ ? QStringLiteral("%1, %2").arg(Schema::Column(QStringLiteral("v"), Permits::ValidUntilField),
                                                    Schema::Column(QStringLiteral("v"), Permits::StateField))
                     : QStringLiteral("NULL, NULL");
    if (withPhotos_)
        sql += QStringLiteral(", ") + Schema::Column(QStringLiteral("p"), Schema::PhotoField);
    sql += QStringLiteral(" FROM ") + Schema::RecordTableAs(k);
    if (withPhotos_)
        sql += Schema::PhotoJoin(QStringLiteral("p"), k);
    if (*permits_)
        sql += QStringLiteral(" LEFT JOIN %1 v ON v.%2 = k.%2")
                   .arg(Permits::PermitTable, Schema::Quoted(Schema::PermitField));
    return sql;
}

// The first `limit` records of whole groups [from, to], in one statement: a page of many small groups would
// otherwise cost a statement, and over a server a round trip, for each. The groups' order goes with them.
QSqlQuery RecordReader::runParts(size_t from, size_t to, int limit)
{
    const std::vector<Part>& all = *groups_;
    std::vector<QVariant> values;
    QStringList groups;
    for (size_t part = from; part <= to; ++part) {
        groups << QStringLiteral("SELECT CAST(? AS TEXT) AS d, CAST(? AS TEXT) AS s, CAST(? AS TEXT) AS c, %1 AS o")
                      .arg(part - from);
        for (const QString& level : all[part].levels)
            values.push_back(level.isEmpty() ? QStringLiteral("") : level);
    }
    QString sql = selectFrom() + QStringLiteral(" JOIN (%1) g ON %2 = g.d AND %3 = g.s AND %4 = g.c")
                                     .arg(groups.join(QStringLiteral(" UNION ALL ")), keys()[0], keys()[1], keys()[2]);
    const QString where = filter({}, values);
    sql += where + QStringLiteral(" ORDER BY g.o, %1, %2, k.Id LIMIT ?").arg(keys()[3], keys()[4]);
    values.push_back(qint64(limit));
    return connection_.Exec(sql, values);
}

QSqlQuery RecordReader::run(const Part& part, int offset, int limit)
{
    std::vector<QVariant> values;
    const QString where = filter(part.levels, values);
    QString sql = selectFrom();
    // The group's levels are fixed and left out of the order: the engine then reads the index's order as it is.
    sql += where + QStringLiteral(" ORDER BY %1, %2, k.Id").arg(keys()[3], keys()[4]);
    if (limit >= 0 || offset > 0) {
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
        values.push_back(limit >= 0 ? qint64(limit) : std::numeric_limits<qint64>::max());
        values.push_back(offset);
    }
    return connection_.Exec(sql, values);
}

std::vector<PrintRecord> RecordReader::Read(int first, int count)
{
    std::vector<PrintRecord> records;
    if (count <= 0)
        return records;
    const std::vector<Part>& all = parts();
    // One statement open at a time, on the group that holds the next record.
    const auto open = [&](size_t part, int offset) {
        cursor_.emplace(run(all[part], offset, sequential_ ? -1 : count - int(records.size())));
        cursorPart_ = part;
    };
    if ((!sequential_ || !cursor_ || cursorAt_ != first) && first == 0 && !counted_) {
        // The first records: the first group's, without counting any.
        Finish();
        if (all.empty())
            return records;
        open(0, 0);
        cursorAt_ = 0;
    } else if (!sequential_ || !cursor_ || cursorAt_ != first) {
        Finish();
        countParts();
        const auto after =
            std::upper_bound(all.begin(), all.end(), first, [](int at, const Part& part) { return at < part.first; });
        if (after == all.begin())
            return records;
        const size_t part = size_t(std::distance(all.begin(), after) - 1);
        if (first >= all[part].first + all[part].count)
            return records;
        open(part, first - all[part].first);
        cursorAt_ = first;
    }
    records.reserve(static_cast<size_t>(count));
    while (static_cast<int>(records.size()) < count) {
        QSqlQuery& query = *cursor_;
        if (query.next()) {
            PrintRecord r;
            constexpr int at = Schema::RecordTextColumnCount;
            Schema::ReadRecordText(query, 0, r);
            r.mobile = query.value(at).toString();
            r.validUntil = Permits::DateOf(query.value(at + 1).toString());
            r.revoked = query.value(at + 2).toString() == Permits::RevokedState;
            if (withPhotos_) {
                const QVariant photo = query.value(at + 3);
                r.hasPhoto = !photo.isNull();
                r.photo = photo.toByteArray();
            }
            records.push_back(std::move(r));
            continue;
        }
        if (query.lastError().isValid()) {
            const QString text = Connection::EngineText(query.lastError());
            Finish();
            throw DatabaseError(text);
        }
        query.finish();
        if (cursorPart_ + 1 >= all.size() || mergedCursor_)
            break;
        if (!sequential_) {
            // The rest of the page: the groups that begin before its end, at once.
            countParts();
            const int end = first + count;
            size_t last = cursorPart_ + 1;
            while (last + 1 < all.size() && all[last + 1].first < end)
                ++last;
            if (last > cursorPart_ + 1) {
                cursor_.emplace(runParts(cursorPart_ + 1, last, count - int(records.size())));
                cursorPart_ = last;
                mergedCursor_ = true;
                continue;
            }
        }
        open(cursorPart_ + 1, 0);
    }
    cursorAt_ += static_cast<int>(records.size());
    if (!sequential_)
        Finish();
    return records;
}

void RecordReader::Finish()
{
    if (cursor_)
        cursor_->finish();
    cursor_.reset();
    mergedCursor_ = false;
    cursorAt_ = -1;
}

std::vector<RecordReader::GroupCount> RecordReader::GroupCounts(Connection& connection)
{
    // Grouped by the plain columns, so that an index on them serves the query; null and empty merge here.
    QStringList levels;
    for (const QString& field : Schema::GroupFields())
        levels << Schema::Quoted(field);
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT %1, count(*) FROM %2 GROUP BY %1")
                                          .arg(levels.join(QStringLiteral(", ")), Schema::RecordTable));
    std::map<std::tuple<QString, QString, QString>, int> merged;
    while (query.next())
        merged[{query.value(0).toString(), query.value(1).toString(), query.value(2).toString()}] +=
            query.value(3).toInt();
    std::vector<GroupCount> counts;
    counts.reserve(merged.size());
    for (const auto& [key, count] : merged)
        counts.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), count});
    std::sort(counts.begin(), counts.end(), [](const GroupCount& a, const GroupCount& b) {
        return levelsBefore({a.division, a.department, a.klass}, {b.division, b.department, b.klass});
    });
    return counts;
}
