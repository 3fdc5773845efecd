#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <cstddef>
#include <cstdint>
#include <vector>

class Connection;

// The identities of a table's rows as the table had them when the record set opened, in the order the record
// set moves over them. Rows other programs add later lie above the highest identity at opening and stay out.
class IdentitySnapshot
{
public:
    IdentitySnapshot(const Connection& connection, QString tableName);

    // Notes the table's highest identity, the bound of the rows that are ours.
    void NoteHighest();
    // Takes the identities the table holds now, up to the highest noted. On failure the snapshot is unchanged.
    void Read();
    void Clear() { ids_.clear(); }

    int Count() const { return static_cast<int>(ids_.size()); }
    bool Empty() const { return ids_.empty(); }
    std::int64_t At(int index) const { return ids_[static_cast<std::size_t>(index)]; }
    const std::vector<std::int64_t>& Ids() const { return ids_; }
    // -1 for an identity not in the snapshot.
    int IndexOf(std::int64_t id) const;

    // A new row posted at this place.
    void InsertAt(int index, std::int64_t id);
    // A row stored since the snapshot was taken joins it at its place; returns its index.
    int Join(std::int64_t id);
    void RemoveAt(int index) { ids_.erase(ids_.begin() + index); }

    // The most rows a record set takes: each costs its identity's room at least, whatever an engine claims.
    static constexpr std::int64_t MaxRows = 10'000'000;
    // The figures an engine gave of a table's identities, checked before anything is allocated for them.
    struct Figures
    {
        std::int64_t lowest = 0, highest = 0, count = 0; // lowest and highest only where count > 0
    };
    // Throws DatabaseError when they cannot all be true of one table (a count below zero, no lowest with rows,
    // a lowest above the highest, more rows than identities between them, or, where the rows are not listed,
    // fewer) or promise more than MaxRows.
    static Figures CheckFigures(const QString& table, const QVariant& lowest, const QVariant& highest,
                                const QVariant& count, bool listed);
    // A count of rows an engine gave: a number, not below zero; else DatabaseError.
    static std::int64_t CheckCount(const QString& table, const QVariant& count);

    // The identities of a comma-joined text, those above `highest` left out, ascending. The text must hold
    // `count` distinct identities, no more and no fewer; else DatabaseError, before more than those are kept.
    static std::vector<std::int64_t> Parse(const QByteArray& text, std::int64_t highest, std::int64_t count,
                                           const QString& table = {});

private:
    const Connection& connection_;
    QString tableName_;
    std::vector<std::int64_t> ids_;
    bool hadRows_ = false;           // at opening
    std::int64_t highestAtOpen_ = 0; // rows added after opening by other programs lie above it: not ours
    bool sorted_ = true;             // the identities ascend, so a row is found by binary search
};
