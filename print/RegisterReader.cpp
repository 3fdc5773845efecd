/*
 * Reads the register's rows for printing under one Selection: filter turns its group levels, plate
 * and id into a WHERE clause with bound values, Count caches the match count, and Read returns
 * records in a fixed order, either by one LIMIT query a call or, in sequential mode, from one
 * cursor kept open across consecutive reads. GroupCounts counts records per group.
 */
#include "print/RegisterReader.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"

#include <QSqlError>
#include <map>
#include <tuple>

namespace {

const QString Columns[Group::Depth] = {QStringLiteral("\"部別\""), QStringLiteral("\"科系\""),
                                       QStringLiteral("\"班級\"")};
// Id last gives rows equal in every other column a single order, which both the LIMIT and OFFSET
// pages and the cursor rely on.
const QString Order = QStringLiteral(" ORDER BY k.\"部別\", k.\"科系\", k.\"班級\", k.\"學號\", k.\"車牌號碼\", k.Id");

} // namespace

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
    // An empty path is the whole register, more than Depth parts is rejected, and a part equal to
    // BlankText stands for an empty level.
    if (path.isEmpty())
        return group;
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() > Depth)
        return std::nullopt;
    for (const QString& part : parts)
        group.levels << (part == BlankText ? QString() : part);
    return group;
}

RegisterReader::RegisterReader(Connection& connection, Selection selection, bool withPhotos)
    : connection_(connection), selection_(std::move(selection)), withPhotos_(withPhotos)
{
}

// Plain comparisons, so that the register's indexes serve them.
QString RegisterReader::filter(std::vector<QVariant>& values) const
{
    QStringList terms;
    for (int i = 0; i < selection_.group.levels.size(); ++i) {
        const QString& value = selection_.group.levels.at(i);
        const QString column = QStringLiteral("k.") + Columns[i];
        if (value.isEmpty()) {
            // An empty level matches NULL as well as empty text, as GroupCounts merges the two.
            terms << QStringLiteral("(%1 IS NULL OR %1 = '')").arg(column);
        } else {
            terms << column + QStringLiteral(" = ?");
            values.push_back(value);
        }
    }
    if (!selection_.plate.isEmpty()) {
        terms << QStringLiteral("k.\"車牌號碼\" = ?");
        values.push_back(selection_.plate);
    }
    if (selection_.id) {
        terms << QStringLiteral("k.Id = ?");
        values.push_back(QVariant::fromValue<qlonglong>(*selection_.id));
    }
    return terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

int RegisterReader::Count()
{
    // Queried once, then kept in count_.
    if (!count_) {
        std::vector<QVariant> values;
        const QString where = filter(values);
        QSqlQuery query = connection_.Exec(QStringLiteral("SELECT count(*) FROM Kelvo k") + where, values);
        count_ = query.next() ? query.value(0).toInt() : 0;
    }
    return *count_;
}

QSqlQuery RegisterReader::run(int first, int limit)
{
    std::vector<QVariant> values;
    const QString where = filter(values);
    QString sql =
        QStringLiteral("SELECT k.\"車牌號碼\", k.\"停車證號\", k.\"姓名\", k.\"學號\", k.\"部別\", k.\"科系\", "
                       "k.\"班級\", k.\"聯絡電話 (手機)\"");
    sql += withPhotos_ ? QStringLiteral(", p.\"相片\" FROM Kelvo k LEFT JOIN KelvoPhoto p ON p.Id = k.Id")
                       : QStringLiteral(" FROM Kelvo k");
    sql += where + Order;
    if (limit >= 0) {
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
        // Values are pushed in placeholder order, after the filter's: limit, then offset.
        values.push_back(limit);
        values.push_back(first);
    } else if (first > 0) {
        sql += QStringLiteral(" LIMIT -1 OFFSET ?");
        values.push_back(first);
    }
    return connection_.Exec(sql, values);
}

std::vector<PrintRecord> RegisterReader::Read(int first, int count)
{
    std::vector<PrintRecord> records;
    if (count <= 0)
        return records;
    QSqlQuery* query = nullptr;
    std::optional<QSqlQuery> single;
    if (sequential_) {
        // The open cursor is reused only when this read starts where the last one ended, so pages
        // of ten read at 0, 10 and 20 share one query, and a jump reopens from first without a
        // limit.
        if (!cursor_ || cursorAt_ != first) {
            Finish();
            cursor_.emplace(run(first, -1));
            cursorAt_ = first;
        }
        query = &*cursor_;
    } else {
        single.emplace(run(first, count));
        query = &*single;
    }
    records.reserve(static_cast<size_t>(count));
    // Stops at count records or the last row; in sequential mode the rest stay in the cursor for
    // the next call.
    while (static_cast<int>(records.size()) < count && query->next()) {
        PrintRecord r;
        r.plate = query->value(0).toString();
        r.permit = query->value(1).toString();
        r.name = query->value(2).toString();
        r.student = query->value(3).toString();
        r.division = query->value(4).toString();
        r.department = query->value(5).toString();
        r.klass = query->value(6).toString();
        r.mobile = query->value(7).toString();
        if (withPhotos_) {
            const QVariant photo = query->value(8);
            // A NULL photo, as when the LEFT JOIN finds none, leaves hasPhoto false.
            r.hasPhoto = !photo.isNull();
            r.photo = photo.toByteArray();
        }
        records.push_back(std::move(r));
    }
    // A failure while stepping is thrown rather than returned as a short list.
    if (query->lastError().isValid())
        throw DatabaseError(Connection::EngineText(query->lastError()));
    if (sequential_)
        cursorAt_ += static_cast<int>(records.size());
    return records;
}

void RegisterReader::Finish()
{
    if (cursor_)
        cursor_->finish();
    cursor_.reset();
    cursorAt_ = -1;
}

std::vector<RegisterReader::GroupCount> RegisterReader::GroupCounts(Connection& connection)
{
    // Grouped by the plain columns, so that an index on them serves the query; null and empty merge here.
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT \"部別\", \"科系\", \"班級\", count(*) FROM Kelvo "
                                                     "GROUP BY \"部別\", \"科系\", \"班級\""));
    // A null and an empty value both read as empty text, so their rows add up under one key; the
    // map also orders the groups.
    std::map<std::tuple<QString, QString, QString>, int> merged;
    while (query.next())
        merged[{query.value(0).toString(), query.value(1).toString(), query.value(2).toString()}] +=
            query.value(3).toInt();
    std::vector<GroupCount> counts;
    counts.reserve(merged.size());
    for (const auto& [key, count] : merged)
        counts.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), count});
    return counts;
}
