#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class Connection;

// What the gate desk shows of a record: never the identity number, the address or the telephone numbers.
struct GateRecord
{
    std::int64_t id = 0;
    QString plate, permit, name, division, department, klass, student;
    QByteArray photo; // stored content; empty without a photo
};

// Finds records by 車牌號碼, 停車證號 or 學號 as typed at the gate: letter case, spaces and "-" are ignored.
// Only ever reads, so it works for a server role that may only SELECT.
namespace RecordLookup {

// At most this many records are returned by one lookup.
constexpr int Limit = 50;

// The typed text as the comparison sees it; empty when there is nothing to look for.
QString Key(const QString& text);

// One statement, prepared on the connection when first run (the connection must be open). Records in the order
// they were added. Without the key indexes (a register made before them) it reads the whole table.
std::vector<GateRecord> Find(Connection& connection, const QString& text);

// The key indexes, which the record statements create with a new register.
QStringList IndexStatements(bool ifMissing);
// Whether the register has all of them.
bool HasIndexes(Connection& connection);
// Creates those missing; for a desk that may write. Throws DatabaseError.
void CreateMissingIndexes(Connection& connection);

} // namespace RecordLookup
