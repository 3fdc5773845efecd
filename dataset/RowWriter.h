#pragma once

#include "dataset/Field.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <vector>

class Connection;

// Writes a record set's changes to its table, each in one transaction: on failure nothing is written and the
// error is raised. A stored row is written only where it still holds what was read, since another desk may have
// changed or removed it.
class RowWriter
{
public:
    // Raised by Update and Delete when the row is no longer stored as it was read.
    static constexpr const char* RowChangedText =
        "Row cannot be located for updating. Some values may have been changed since it was last read.";

    RowWriter(QString componentName, Connection& connection, QString tableName, const std::vector<Field>& fields);

    // A new row of the values, by field; a blob is stored where it was changed. Returns the row's identity.
    std::int64_t Insert(const std::vector<QVariant>& values, const std::vector<bool>& changed);
    // The changed fields of a stored row whose texts were `original` when read.
    void Update(std::int64_t id, const std::vector<QVariant>& values, const std::vector<bool>& changed,
                const std::vector<QVariant>& original);
    // The row with its blobs.
    void Delete(std::int64_t id);

private:
    void write(std::int64_t& id, bool isNew, const std::vector<QVariant>& values, const std::vector<bool>& changed,
               const std::vector<QVariant>* original);
    QString quoted(const QString& identifier) const;

    QString componentName_;
    Connection& connection_;
    QString tableName_;
    const std::vector<Field>& fields_;
};
