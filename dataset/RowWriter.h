#pragma once

#include "dataset/Field.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <vector>

class Connection;

// Writes a record set's changes to its table, each in one transaction: on failure nothing is written and the
// error is raised. A stored row is written only where it still holds what was read, since another desk may have
// changed or removed it. A write whose connection broke is looked up by its identity once the connection is open
// again, and written again only when it was not committed: never twice, never half.
class RowWriter
{
public:
    // Raised by Update and Delete when the row is no longer stored as it was read.
    static constexpr const char* RowChangedText =
        "Row cannot be located for updating. Some values may have been changed since it was last read.";

    RowWriter(QString componentName, Connection& connection, QString tableName, const std::vector<Field>& fields);

    // A new row of the values, by field; a blob is stored where it was changed. Returns the row's identity.
    std::int64_t Insert(const std::vector<QVariant>& values, const std::vector<bool>& changed);
    // The changed fields of a stored row whose texts and blobs were `original` when read (a blob not read: not
    // compared).
    void Update(std::int64_t id, const std::vector<QVariant>& values, const std::vector<bool>& changed,
                const std::vector<QVariant>& original, const std::vector<bool>& originalKnown);
    // The row with its blobs.
    void Delete(std::int64_t id);
    // A new change begins: a write left unresolved by a lost connection belonged to the one before.
    void Forget()
    {
        unresolved_ = QVariant();
        unresolvedId_ = 0;
    }
    // Whether the row is stored at all.
    bool Exists(std::int64_t id) const;

private:
    void write(std::int64_t& id, bool isNew, const std::vector<QVariant>& values, const std::vector<bool>& changed,
               const std::vector<QVariant>* original, const std::vector<bool>* originalKnown);
    QString quoted(const QString& identifier) const;

    QString componentName_;
    Connection& connection_;
    QString tableName_;
    const std::vector<Field>& fields_;
    // A write whose connection broke and whose outcome is not yet known, and the row it inserted.
    QVariant unresolved_;
    std::int64_t unresolvedId_ = 0;
    // The same for a deletion, by the row it removes.
    QVariant unresolvedDelete_;
    std::int64_t unresolvedDeleteId_ = 0;
};
