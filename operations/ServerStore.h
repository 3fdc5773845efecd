#pragma once

#include "operations/Operation.h"

#include <QString>
#include <QStringList>

class Connection;

// Putting the register and the accounts on a PostgreSQL server for several desks. Engine failures throw
// DatabaseError.
namespace ServerStore {

enum class Kind {
    HasTables,   // the tables found: the server's database already holds some of Kelvo's tables
    CannotWrite, // path, text: the server file could not be written
    TrailBroken, // Audit::FindingText: the file's trail does not verify, and is not carried to the server
};
using Error = Operation::Error<Kind>;

// Which of Kelvo's tables the connection's database holds, in a fixed order, readable by this role or not.
QStringList KelvoTables(const Connection& server);

// The server's text when `table` is there but this role may not read it (no grant), else empty. Never inside a
// transaction: the refused statement would end it.
QString Unreadable(const Connection& server, const QString& table);

// The server database's encoding where it is not UTF8, which Kelvo's texts need (a character outside the
// database's set is refused when it is stored); empty for UTF8. The server reported it at opening: no round trip.
QString ForeignEncoding(const Connection& server);

struct Pushed
{
    qint64 accounts = 0, records = 0, photos = 0, settings = 0;
    qint64 entries = 0; // of the file's trail, carried
};

// Creates Kelvo's tables on the server and copies the accounts and the register there, photos and settings
// included, in one transaction: a failure or a stop leaves the server as it was. Refuses (HasTables) a database
// that already holds any of them, the trail's included. The file's trail is verified first (TrailBroken), then
// carried whole: the server's trail begins with the file's entries, each with its time, actor, kind, record,
// plate and detail, chained anew in the server's own order, and then the push's entry (移轉) naming how many were
// carried; the server's triggers come after the rows, so a pushed row has its file's 新增 only. Progress counts
// the tables copied.
Pushed Push(const Connection& accounts, Connection& records, Connection& server,
            const Operation::Progress& progress = {});

// Writes the connection string to the server file (owner-only), creating the data folder when missing; the
// file appears whole or not at all.
void WriteServerFile(const QString& folder, const QString& file, const QString& conninfo);

// What `server status` shows of the store in use.
qint64 CountRecords(const Connection& records);
qint64 CountPhotos(const Connection& records);
qint64 CountAccounts(const Connection& accounts);

} // namespace ServerStore
