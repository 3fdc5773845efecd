#include "dataset/IdentitySnapshot.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"

#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

[[noreturn]] void untrue(const QString& table, const QString& figures)
{
    throw DatabaseError(QStringLiteral("The figures given for table %1 cannot all be true (%2); its rows were not read")
                            .arg(table, figures));
}

} // namespace

IdentitySnapshot::IdentitySnapshot(const Connection& connection, QString tableName)
    : connection_(connection), tableName_(std::move(tableName))
{
}

// The primary key answers this from its last page, whatever the table's size.
void IdentitySnapshot::NoteHighest()
{
    // Both statements run at every open and F5: kept prepared on the connection (SQLite compiles each once).
    QSqlQuery& highest = connection_.ExecPrepared(
        QStringLiteral("SELECT max(Id) FROM %1").arg(connection_.GetEngine().Quote(tableName_)));
    const bool answered = highest.next();
    const QVariant top = answered ? highest.value(0) : QVariant();
    const QString error = answered ? QString() : Connection::EngineText(highest.lastError());
    highest.finish(); // kept prepared, never left open
    if (!answered)
        throw DatabaseError(error);
    bool number = false;
    const qlonglong value = top.toLongLong(&number);
    hadRows_ = !top.isNull();
    if (hadRows_ && !number)
        untrue(tableName_, QStringLiteral("highest %1").arg(top.toString()));
    highestAtOpen_ = value;
}

// A row that another program removed since the highest was noted is left out (read then it would have shown
// empty); one it added lies above the highest. One statement, so that all figures come from the same state of the
// table.
void IdentitySnapshot::Read()
{
    QSqlQuery& snapshot = connection_.ExecPrepared(connection_.GetEngine().SnapshotSql(tableName_));
    if (!snapshot.next()) {
        const QString error = Connection::EngineText(snapshot.lastError());
        snapshot.finish();
        throw DatabaseError(error);
    }
    const QVariant lowest = snapshot.value(0), highest = snapshot.value(1), count = snapshot.value(2),
                   listed = snapshot.value(3);
    snapshot.finish(); // kept prepared, never left open
    const Figures figures = CheckFigures(tableName_, lowest, highest, count, !listed.isNull());
    std::vector<std::int64_t> ids;
    if (!hadRows_ || figures.count == 0) {
        // a table empty at opening has no rows of ours; one emptied since has none left
    } else if (listed.isNull()) {
        // No gaps: every identity from the lowest to the highest, as many as the count.
        const std::int64_t first = figures.lowest;
        const std::int64_t last = std::min(figures.highest, highestAtOpen_);
        if (last >= first) {
            // Counted in unsigned arithmetic and never stepped past the last: the run may end at 2^63 - 1.
            ids.resize(static_cast<std::size_t>(static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first)) +
                       1);
            for (std::size_t i = 0; i < ids.size(); ++i)
                ids[i] = static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + i);
        }
    } else {
        ids = Parse(listed.toByteArray(), highestAtOpen_, figures.count, tableName_);
        if (!ids.empty() && (ids.front() < figures.lowest || ids.back() > figures.highest))
            throw DatabaseError(QStringLiteral("The identities given for table %1 lie outside its lowest and highest "
                                               "(%2 to %3); its rows were not read")
                                    .arg(tableName_)
                                    .arg(figures.lowest)
                                    .arg(figures.highest));
    }
    ids_ = std::move(ids);
    sorted_ = true;
}

std::int64_t IdentitySnapshot::CheckCount(const QString& table, const QVariant& count)
{
    bool number = false;
    const qlonglong rows = count.toLongLong(&number);
    if (!number || rows < 0)
        untrue(table, QStringLiteral("%1 rows").arg(count.toString()));
    return rows;
}

IdentitySnapshot::Figures IdentitySnapshot::CheckFigures(const QString& table, const QVariant& lowest,
                                                         const QVariant& highest, const QVariant& count, bool listed)
{
    Figures figures;
    figures.count = CheckCount(table, count);
    const QString said = QStringLiteral("lowest %1, highest %2, %3 rows%4")
                             .arg(lowest.isNull() ? QStringLiteral("none") : lowest.toString(),
                                  highest.isNull() ? QStringLiteral("none") : highest.toString())
                             .arg(figures.count)
                             .arg(listed ? QStringLiteral(", listed") : QString());
    if (figures.count == 0) {
        if (!lowest.isNull() || !highest.isNull() || listed)
            untrue(table, said);
        return figures;
    }
    bool lowNumber = false, highNumber = false;
    figures.lowest = lowest.toLongLong(&lowNumber);
    figures.highest = highest.toLongLong(&highNumber);
    if (!lowNumber || !highNumber || figures.lowest > figures.highest)
        untrue(table, said);
    // As many identities lie between the two as their difference says: exact in unsigned arithmetic.
    const std::uint64_t span = static_cast<std::uint64_t>(figures.highest) - static_cast<std::uint64_t>(figures.lowest);
    const std::uint64_t rows = static_cast<std::uint64_t>(figures.count);
    if (rows - 1 > span || (!listed && rows - 1 != span))
        untrue(table, said);
    if (figures.count > MaxRows)
        throw DatabaseError(QStringLiteral("Table %1 has %2 rows, more than the %3 a record set takes; its rows were "
                                           "not read")
                                .arg(table)
                                .arg(figures.count)
                                .arg(MaxRows));
    return figures;
}

std::vector<std::int64_t> IdentitySnapshot::Parse(const QByteArray& text, std::int64_t highest, std::int64_t count,
                                                  const QString& table)
{
    const auto refuse = [&](const QString& why) {
        throw DatabaseError(
            QStringLiteral("The identities given for table %1 %2; its rows were not read").arg(table, why));
    };
    std::vector<std::int64_t> ids;
    ids.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, MaxRows)));
    std::int64_t listed = 0;              // every identity the text holds, those above the highest too
    std::uint64_t magnitude = 0;          // of the number being read; 2^63 only below zero
    std::optional<std::int64_t> runStart; // within "a:b", after the colon
    bool negative = false, inNumber = false;
    const auto value = [&] {
        return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    };
    const auto take = [&] {
        const std::int64_t last = value();
        const std::int64_t start = runStart.value_or(last);
        if (start > last)
            refuse(QStringLiteral("hold a run that goes down (%1:%2)").arg(start).arg(last));
        // Counted before it is expanded: a run of many is refused whole. The span, not the span plus one, which
        // wraps for the run of all 2^64 identities.
        const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(start);
        if (span >= static_cast<std::uint64_t>(count - listed))
            refuse(QStringLiteral("hold more than the %1 counted").arg(count));
        listed += static_cast<std::int64_t>(span) + 1;
        // Stepped up to the last without going past it: the last may be 2^63 - 1.
        if (start <= highest) {
            for (std::int64_t each = start;; ++each) {
                ids.push_back(each);
                if (each == std::min(last, highest))
                    break;
            }
        }
        magnitude = 0;
        runStart.reset();
        negative = inNumber = false;
    };
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX);
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (magnitude > (largest + (negative ? 1 : 0) - digit) / 10)
                refuse(QStringLiteral("hold a number past 64 bits"));
            magnitude = magnitude * 10 + digit;
            inNumber = true;
        } else if (c == '-') {
            negative = true;
        } else if (c == ':' && inNumber) {
            runStart = value();
            magnitude = 0;
            negative = inNumber = false;
        } else if (c == ',' && inNumber) {
            take();
        }
    }
    if (inNumber)
        take();
    if (listed != count)
        refuse(QStringLiteral("are %1, not the %2 counted").arg(listed).arg(count));
    if (!std::is_sorted(ids.begin(), ids.end()))
        std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
        refuse(QStringLiteral("hold one twice"));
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
