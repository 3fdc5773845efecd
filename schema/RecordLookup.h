#pragma once

#include "schema/Permits.h"
#include "schema/Schema.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class Connection;

// What the gate desk shows of a record: never the identity number, the address or the telephone numbers.
struct GateRecord : Schema::RecordText
{
    std::int64_t id = 0; // 0: a permit whose record is gone
    QByteArray photo;    // stored content; empty without a photo
    // The permit it was found by: the record's current one, or an old number of its (then `permit` is that number).
    Permits::Permit licence;
};

// Finds records as typed or scanned at the gate. Only ever reads, so it works for a server role that may only
// SELECT. Each answer is one statement, read afresh: what the office changed meanwhile is seen.
namespace RecordLookup {

// At most this many records are returned by one lookup.
constexpr int Limit = 50;

// The typed text as the comparison of 停車證號 and 學號 sees it (letter case, spaces and "-" aside); empty when
// there is nothing to look for.
QString Key(const QString& text);

// Which of the permits' tables this register has and the connection's role may read.
struct Tables
{
    bool keys = false, permits = false;
    bool Complete() const { return keys && permits; }
};
// One statement. Throws DatabaseError.
Tables Probe(Connection& connection);

struct Answer
{
    std::vector<GateRecord> records; // in the order they were added
    bool more = false;               // more than Limit matched
};

// What is typed is a plate first: when it is some record's plate (by Permits::PlateKey), only plates answer.
// When it is no plate, it is looked up as a 停車證號, current or old, and as a 學號, by Key.
// Without KelvoKey (a register made before it, or a role that may not read it) plates are compared by Key of
// the stored plate; without KelvoPermits every permit is valid with no date and old numbers are unknown.
Answer Find(Connection& connection, const Tables& tables, const QString& text);

struct CardAnswer
{
    std::vector<GateRecord> records; // the card's permit where its record's plate agrees with the card's
    bool known = false;              // whether its number is any permit's at all
};
// A card: its number names the permit (current or old), and the record it belongs to must carry the card's plate.
// A permit whose record is gone agrees with any plate: its own state is the answer.
CardAnswer FindCard(Connection& connection, const Tables& tables, const Permits::Card& card);

// The key indexes, which the record statements create with a new register.
QStringList IndexStatements(bool ifMissing);
// Whether the register has all of them.
bool HasIndexes(Connection& connection);
// Creates those missing; for a desk that may write. Throws DatabaseError.
void CreateMissingIndexes(Connection& connection);

} // namespace RecordLookup
