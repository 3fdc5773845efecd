#include "dataset/IdentitySnapshot.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"

#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <numeric>
#include <optional>

IdentitySnapshot::IdentitySnapshot(const Connection& connection, QString tableName)
    : connection_(connection), tableName_(std::move(tableName))
{
}

// The primary key answers this from its last page, whatever the table's size.
void IdentitySnapshot::NoteHighest()
{
    QSqlQuery highest =
        connection_.Exec(QStringLiteral("SELECT max(Id) FROM %1").arg(connection_.GetEngine().Quote(tableName_)));
    if (!highest.next())
        throw DatabaseError(Connection::EngineText(highest.lastError()));
    hadRows_ = !highest.value(0).isNull();
    highestAtOpen_ = highest.value(0).toLongLong();
    highest.finish();
}

// A row that another program removed since the highest was noted is left out (read then it would have shown
// empty); one it added lies above the highest.
void IdentitySnapshot::Read()
{
    std::vector<std::int64_t> ids;
    if (!hadRows_ || !readDense(ids))
        readAll(ids);
    ids_ = std::move(ids);
    sorted_ = true;
}

// A table whose identities have no gaps (one only ever added to) holds every identity from its lowest to its
// highest: counting them is then enough, which the engine does from its smallest index without decoding a row.
bool IdentitySnapshot::readDense(std::vector<std::int64_t>& ids)
{
    // One statement, so that all three figures come from the same state of the table.
    QSqlQuery query = connection_.Exec(QStringLiteral("SELECT (SELECT min(Id) FROM %1), (SELECT max(Id) FROM %1), "
                                                      "(SELECT count(*) FROM %1)")
                                           .arg(connection_.GetEngine().Quote(tableName_)));
    if (!query.next())
        throw DatabaseError(Connection::EngineText(query.lastError()));
    const QVariant lowest = query.value(0);
    const QVariant highest = query.value(1);
    const std::int64_t count = query.value(2).toLongLong();
    query.finish();
    if (lowest.isNull())
        return true; // emptied since opening
    const std::int64_t first = lowest.toLongLong(), last = std::min<std::int64_t>(highest.toLongLong(), highestAtOpen_);
    if (count != highest.toLongLong() - first + 1)
        return false;
    if (last >= first) {
        ids.resize(static_cast<std::size_t>(last - first + 1));
        std::iota(ids.begin(), ids.end(), first);
    }
    return true;
}

void IdentitySnapshot::readAll(std::vector<std::int64_t>& ids)
{
    // One text of all identities costs the driver one row instead of one per record.
    QSqlQuery snapshot = connection_.Exec(connection_.GetEngine().SnapshotSql(tableName_));
    if (!snapshot.next())
        throw DatabaseError(Connection::EngineText(snapshot.lastError()));
    const auto count = static_cast<std::size_t>(snapshot.value(0).toLongLong());
    const QByteArray all = snapshot.value(1).toByteArray();
    snapshot.finish();
    if (hadRows_) // a table empty at opening has no rows of ours
        ids = Parse(all, highestAtOpen_, count);
}

std::vector<std::int64_t> IdentitySnapshot::Parse(const QByteArray& text, std::int64_t highest, std::size_t expected)
{
    std::vector<std::int64_t> ids;
    ids.reserve(expected);
    std::int64_t id = 0;
    std::optional<std::int64_t> runStart; // within "a:b", after the colon
    bool negative = false, inNumber = false;
    const auto take = [&] {
        const std::int64_t value = negative ? -id : id;
        for (std::int64_t each = runStart.value_or(value); each <= value && each <= highest; ++each)
            ids.push_back(each);
        id = 0;
        runStart.reset();
        negative = inNumber = false;
    };
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            id = id * 10 + (c - '0');
            inNumber = true;
        } else if (c == '-') {
            negative = true;
        } else if (c == ':' && inNumber) {
            runStart = negative ? -id : id;
            id = 0;
            negative = inNumber = false;
        } else if (c == ',' && inNumber) {
            take();
        }
    }
    if (inNumber)
        take();
    if (!std::is_sorted(ids.begin(), ids.end()))
        std::sort(ids.begin(), ids.end());
    return ids;
}

int IdentitySnapshot::IndexOf(std::int64_t id) const
{
    if (sorted_) {
        const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
        return it != ids_.end() && *it == id ? static_cast<int>(it - ids_.begin()) : -1;
    }
    const auto it = std::find(ids_.begin(), ids_.end(), id);
    return it != ids_.end() ? static_cast<int>(it - ids_.begin()) : -1;
}

void IdentitySnapshot::InsertAt(int index, std::int64_t id)
{
    ids_.insert(ids_.begin() + index, id);
    const auto at = static_cast<std::size_t>(index);
    sorted_ = sorted_ && (at == 0 || ids_[at - 1] < id) && (at + 1 == ids_.size() || id < ids_[at + 1]);
}

int IdentitySnapshot::Join(std::int64_t id)
{
    const auto index = static_cast<int>(sorted_ ? std::lower_bound(ids_.begin(), ids_.end(), id) - ids_.begin()
                                                : static_cast<std::ptrdiff_t>(ids_.size()));
    ids_.insert(ids_.begin() + index, id);
    return index;
}
