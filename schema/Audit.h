#pragma once

#include "dataset/Engine.h"

#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <optional>
#include <vector>

class Connection;

// The trail of who changed, saw and took what: one table of the register's own, on both engines, its entries
// chained by hashes so that an entry changed or removed afterwards is found. An entry is written in the
// transaction of what it records, so that the two commit together or not at all.
namespace Audit {

inline const QString Table = QStringLiteral("KelvoAudit");
// On a server, entries are added by this function alone (the chain's head is taken under a lock there).
inline const QString AppendFunction = QStringLiteral("kelvo_audit_append");

// What an entry records.
enum class Kind {
    Added,      // 新增: a record
    Changed,    // 修改
    Removed,    // 刪除
    SignedIn,   // 登入
    Refused,    // 登入失敗
    Exported,   // 匯出
    Imported,   // 匯入
    Printed,    // 列印
    BackedUp,   // 備份
    Restored,   // 還原
    Migrated,   // 移轉
    RolledOver, // 學年度更換
    Account,    // 帳號: an account added, changed or removed
    LookedUp,   // 查詢: at the gate
    Permit,     // 車證: reissued, revoked, extended
    Purged,     // 清除: entries before a date removed, or a removed record's values forgotten
};
QString KindText(Kind kind);
std::optional<Kind> KindOf(const QString& text);

// Who writes the entries of this program: set at sign-in; until then the user of the system (kelvo-admin's).
struct Actor
{
    QString account, role, desk;
};
void SetActor(const Actor& actor);
const Actor& CurrentActor();

struct Entry
{
    std::int64_t seq = 0;
    QString at; // UTC, 2026-12-17T09:30:00.000Z
    QString account, role, desk;
    QString kind;
    std::int64_t record = 0; // 0: none
    QString plate;
    QString detail; // JSON
    QString detailHash, prev, hash;
};

// The text an entry's hash is taken over, and that hash: SHA-256 in hex, on both engines alike.
QByteArray HashedText(const Entry& entry);
QString HashOf(const QByteArray& text);

// The statements that create the trail (on a server with its function and the triggers that refuse changes),
// its triggers on the register's tables last.
QStringList Statements(Engine::Kind kind);
// Those triggers alone, and their names (a file's): a restore copies rows without them, then makes them.
QStringList TriggerStatements(Engine::Kind kind);
QStringList TriggerNames(Engine::Kind kind);
// A file's table of who writes, which a transaction fills and empties.
inline const QString SessionTable = QStringLiteral("KelvoSession");
bool HasTable(Connection& connection);
void CreateMissing(Connection& connection);

// Brings a register opened by a desk that may write up to date: the permits' and the trail's tables made where
// they are missing, the plates' keys where their plates changed. One round trip when nothing is to do.
void PrepareRegister(Connection& connection);

// Makes the connection (the register's) tell its store who writes, at each transaction, and seal on a file what the
// triggers recorded before the transaction commits. Store::UseRegister attaches every register connection.
void Attach(Connection& connection);
// The options a server connection opens with, so that its triggers know the actor from the start:
// "-c kelvo.account=… -c kelvo.role=… -c kelvo.desk=…".
QString SessionOptions();
// Chains the entries that the triggers of a file's register added unsealed (by this program's transaction, or by
// another program's change, which names no account). In the caller's transaction.
void Seal(Connection& connection);

// Adds an entry for the current actor, in the caller's transaction when one is open, else in one of its own.
// Returns its number. Throws DatabaseError.
std::int64_t Append(Connection& connection, Kind kind, std::int64_t record = 0, const QString& plate = {},
                    const QJsonObject& detail = {});

// Adds an entry over a connection of its own to the register, for what commits nothing with it (a sign-in, a
// lookup, an export): false, with a warning, when the register has no trail or refuses the entry.
bool Record(Kind kind, std::int64_t record = 0, const QString& plate = {}, const QJsonObject& detail = {});
// The same over an open connection to a server (the accounts' store, which holds the register too): one round trip.
bool Record(Connection& server, Kind kind, std::int64_t record = 0, const QString& plate = {},
            const QJsonObject& detail = {});

struct Filter
{
    QDate from, to; // inclusive; null: open
    QString account, kind, plate;
    std::int64_t record = 0;
    int limit = 0; // 0: all
    // Days that begin at local midnight (the window's), not at UTC's (kelvo-admin's).
    bool localDays = false;
    // Only the numbers in (after, through]; 0: open. A page goes on from the number of the one beside it.
    std::int64_t after = 0, through = 0;
    int offset = 0; // with a limit: the rows skipped before it
    // Read from the oldest end, for a page nearer to it; still returned newest first.
    bool oldestFirst = false;
};
// A filter's conditions joined by AND (empty: every entry), and their values in order.
struct Condition
{
    QString sql;
    std::vector<QVariant> values;
};
Condition Where(const Filter& filter);
// Newest first.
std::vector<Entry> List(Connection& connection, const Filter& filter);
// How many entries a filter holds, and the numbers of its newest and oldest: one round trip.
struct Span
{
    int count = 0;
    std::int64_t newest = 0, oldest = 0;
};
Span Count(Connection& connection, const Filter& filter);

// The first entry found changed, removed or out of its place; none when the whole trail verifies.
struct Finding
{
    std::int64_t seq = 0;
    enum class Why { Changed, Removed, DetailChanged } why;
};
std::optional<Finding> Verify(Connection& connection);
QString FindingText(const Finding& finding);

// A chain whose newest entries were removed still verifies: its head (the newest entry's number and hash), noted
// by an administrator, is what shows later that the trail still reaches that far unchanged.
struct Head
{
    std::int64_t seq = 0;
    QString hash;
};
// None for an empty trail.
std::optional<Head> HeadOf(Connection& connection);
// "SEQ:HASH", and back (none for a text of another form).
QString HeadText(const Head& head);
std::optional<Head> HeadOf(const QString& text);
// Whether the trail holds the entry a noted head names with its hash; Purged: a purge removed it since, and with it
// what would show that.
enum class HeadFound { Held, Changed, Removed, Purged };
HeadFound Holds(Connection& connection, const Head& head);

// Removes the entries written before `before` (UTC date), and records that it did, so that the trail still
// verifies from its first remaining entry. Returns how many were removed.
int Purge(Connection& connection, const QDate& before);
// Replaces what the entries of a removed record hold beyond its number and plate by a marker, recording that it
// did; the chain still verifies. Returns how many entries. In the caller's transaction when one is open.
int Forget(Connection& connection, std::int64_t record);
// The marker a forgotten entry's detail holds.
QString ForgottenDetail();

} // namespace Audit
