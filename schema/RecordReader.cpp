#include "schema/RecordReader.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"

#include <QSqlError>
#include <iterator>
#include <limits>
#include <map>
#include <tuple>

namespace {

// The documents' order, the group levels first. A null and an empty value are one and the same blank, on both
// engines (which sort a null at opposite ends), so every key is compared as the expression that KelvoGroup
// indexes.
const QString Keys[] = {QStringLiteral("coalesce(k.\"部別\", '')"), QStringLiteral("coalesce(k.\"科系\", '')"),
                        QStringLiteral("coalesce(k.\"班級\", '')"), QStringLiteral("coalesce(k.\"學號\", '')"),
                        QStringLiteral("coalesce(k.\"車牌號碼\", '')")};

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
QString RecordReader::filter(std::vector<QVariant>& values) const
{
    QStringList terms;
    for (int i = 0; i < selection_.group.levels.size(); ++i) {
        terms << Keys[i] + QStringLiteral(" = ?");
        const QString& value = selection_.group.levels.at(i);
        values.push_back(value.isEmpty() ? QStringLiteral("") : value); // never a null, which equals nothing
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

int RecordReader::Count()
{
    if (!count_) {
        std::vector<QVariant> values;
        const QString where = filter(values);
        QSqlQuery query = connection_.Exec(QStringLiteral("SELECT count(*) FROM Kelvo k") + where, values);
        count_ = query.next() ? query.value(0).toInt() : 0;
    }
    return *count_;
}

QSqlQuery RecordReader::run(int first, int limit)
{
    std::vector<QVariant> values;
    const QString where = filter(values);
    QString sql =
        QStringLiteral("SELECT k.\"車牌號碼\", k.\"停車證號\", k.\"姓名\", k.\"學號\", k.\"部別\", k.\"科系\", "
                       "k.\"班級\", k.\"聯絡電話 (手機)\"");
    sql += withPhotos_ ? QStringLiteral(", p.\"相片\" FROM Kelvo k LEFT JOIN KelvoPhoto p ON p.Id = k.Id")
                       : QStringLiteral(" FROM Kelvo k");
    // The levels the group fixes are left out of the order: the engine then reads the index's order as it is.
    QStringList order;
    for (int i = static_cast<int>(selection_.group.levels.size()); i < int(std::size(Keys)); ++i)
        order << Keys[i];
    order << QStringLiteral("k.Id");
    sql += where + QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));
    if (limit >= 0 || first > 0) {
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
        values.push_back(limit >= 0 ? qint64(limit) : std::numeric_limits<qint64>::max());
        values.push_back(first);
    }
    return connection_.Exec(sql, values);
}

std::vector<PrintRecord> RecordReader::Read(int first, int count)
{
    std::vector<PrintRecord> records;
    if (count <= 0)
        return records;
    QSqlQuery* query = nullptr;
    std::optional<QSqlQuery> single;
    if (sequential_) {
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
            r.hasPhoto = !photo.isNull();
            r.photo = photo.toByteArray();
        }
        records.push_back(std::move(r));
    }
    if (query->lastError().isValid())
        throw DatabaseError(Connection::EngineText(query->lastError()));
    if (sequential_)
        cursorAt_ += static_cast<int>(records.size());
    return records;
}

void RecordReader::Finish()
{
    if (cursor_)
        cursor_->finish();
    cursor_.reset();
    cursorAt_ = -1;
}

std::vector<RecordReader::GroupCount> RecordReader::GroupCounts(Connection& connection)
{
    // Grouped by the plain columns, so that an index on them serves the query; null and empty merge here.
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT \"部別\", \"科系\", \"班級\", count(*) FROM Kelvo "
                                                     "GROUP BY \"部別\", \"科系\", \"班級\""));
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
