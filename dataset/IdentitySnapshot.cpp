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
// empty); one it added lies above the highest. One statement, so that all figures come from the same state of the
// table.
void IdentitySnapshot::Read()
{
    QSqlQuery snapshot = connection_.Exec(connection_.GetEngine().SnapshotSql(tableName_));
    if (!snapshot.next())
        throw DatabaseError(Connection::EngineText(snapshot.lastError()));
    const QVariant lowest = snapshot.value(0);
    const std::int64_t count = snapshot.value(2).toLongLong();
    const QVariant listed = snapshot.value(3);
    std::vector<std::int64_t> ids;
    if (!hadRows_ || lowest.isNull()) {
        // a table empty at opening has no rows of ours; one emptied since has none left
    } else if (listed.isNull()) {
        // No gaps: every identity from the lowest to the highest.
        const std::int64_t first = lowest.toLongLong();
        const std::int64_t last = std::min<std::int64_t>(snapshot.value(1).toLongLong(), highestAtOpen_);
        if (last >= first) {
            ids.resize(static_cast<std::size_t>(last - first + 1));
            std::iota(ids.begin(), ids.end(), first);
        }
    } else {
        ids = Parse(listed.toByteArray(), highestAtOpen_, static_cast<std::size_t>(count));
    }
    snapshot.finish();
    ids_ = std::move(ids);
    sorted_ = true;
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
