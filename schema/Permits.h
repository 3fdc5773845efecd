#pragma once

#include "dataset/Engine.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

class Connection;

// The life of a record's parking permit: the date it is valid until, and whether it was revoked, when and why.
// A record's 停車證號 names its current permit. A permit gets a row of KelvoPermit when something happens to it
// (a validity set, a reissue, a revocation); until then it is valid with no date, as every permit of a register
// that never used any of this. A row outlives its record and its replacement, so that an old card is still judged,
// and its number is never given again.
namespace Permits {

// Not "KelvoPermit": the index of 停車證號 has that name, and SQLite names tables and indexes alike.
inline const QString PermitTable = QStringLiteral("KelvoPermits");
// The plates' keys (PlateKey), which the gate looks plates up by; KeyTable's 車牌號碼 is the plate the key was
// made from, so that a plate changed by anything but Kelvo never matches by its old key.
inline const QString KeyTable = QStringLiteral("KelvoKey");

inline const QString ValidUntilField = QStringLiteral("有效期限");
inline const QString StateField = QStringLiteral("狀態");
inline const QString RevokedOnField = QStringLiteral("註銷日期");
inline const QString ReasonField = QStringLiteral("註銷原因");
inline const QString RecordColumn = QStringLiteral("RecordId");
inline const QString KeyColumn = QStringLiteral("PlateKey");

inline const QString ValidState = QStringLiteral("有效");
inline const QString RevokedState = QStringLiteral("註銷");

// Why a permit was revoked. Graduated is the roll-over's; the others are the clerk's to choose.
enum class Reason { Reissued, Withdrawn, Violation, Other, Graduated };
QString ReasonText(Reason reason); // 遺失補發, 退學, 違規, 其他, 畢業
std::optional<Reason> ReasonOf(const QString& text);
const std::vector<Reason>& ClerkReasons();

struct Permit
{
    QString number;
    std::int64_t record = 0; // 0 once its record is gone
    QDate validUntil;        // null: no date was set
    bool revoked = false;
    QDate revokedOn;
    std::optional<Reason> reason;
    bool stored = false; // whether it has its row, or is a record's permit that nothing happened to yet
};

// A permit row's six columns as a SELECT lists them, of the table named `alias`; and the permit they hold, read
// from column `first` on (a row stored, always).
QString Columns(const QString& alias);
Permit PermitAt(const class QSqlQuery& query, int first);

// What the gate answers about a permit today.
enum class Verdict { Valid, Expired, Revoked };
// Valid through the whole of its last day.
Verdict Judge(const Permit& permit, const QDate& today);

// Dates as the tables keep them, on both engines: 2027-07-31. A text that is no such date reads as a null date.
QString DateText(const QDate& date);
QDate DateOf(const QString& text);

// The key a plate is compared by, everywhere: compatibility forms folded (NFKC: full-width letters, digits and
// "－"), every space and dash (Unicode Zs and Pd) left out, letters in upper case. "ＫＬＭ－０００１",
// "KLM　0001" and "klm–0001" are all "KLM0001".
QString PlateKey(QStringView plate);

// What a permit card's QR code carries: its number and its plate on one line, "P2026-1|KLM-0001", which a scanner
// types as one line ending in Enter. Cards printed before carry the number and the plate on lines of their own.
QString CardText(const QString& number, const QString& plate);
struct Card
{
    QString number, plate;
};
// The card a line of CardText's names; none for anything else (a plate or a number typed).
std::optional<Card> ReadCard(QStringView line);

// The statements that create the tables, for a new register on that engine.
QStringList Statements(Engine::Kind kind);
// Whether the register has them; creates those missing, for a register made before them (a desk that may write).
// Throws DatabaseError.
bool HasTables(Connection& connection);
void CreateMissing(Connection& connection);

// Brings the plates' keys up to date with the plates: those added, changed or left without one by anyone (an
// import, another tool, a hand edit) get theirs; those of removed records go with them. Returns how many changed.
// One statement when none did. `alsoNeeded` names a table the statement must find as well (it fails without it),
// so that one round trip learns that the register has all it needs. Throws DatabaseError.
int RefreshKeys(Connection& connection, const QString& alsoNeeded = {});
// The key of one record's plate, after 儲存 changed or added it.
void RefreshKey(Connection& connection, std::int64_t record);
// The same for a plate the caller knows as stored: one statement.
void RefreshKey(Connection& connection, std::int64_t record, const QString& plate);

// The permit of that number (as stored, letter case, spaces and "-" aside), whether current, replaced or revoked;
// none when no record holds it and it never had a row.
std::optional<Permit> Find(Connection& connection, const QString& number);
// The record's current permit: the one its 停車證號 names. Throws DatabaseError when the record is gone.
Permit OfRecord(Connection& connection, std::int64_t record);

// The clerk's commands, each one transaction (a caller's transaction, when one is open). Throw DatabaseError.
// A new permit for a lost card: a fresh number, the record's 停車證號 set to it, the old one revoked as 遺失補發,
// the new one valid as long as the old was. Returns the new number.
QString Reissue(Connection& connection, std::int64_t record, const QDate& today);
void Revoke(Connection& connection, std::int64_t record, Reason reason, const QDate& today);
// Sets the record's current permit valid until `until` (null: no date), and valid again if it was revoked.
void Extend(Connection& connection, std::int64_t record, const QDate& until);
// Sets every current, unrevoked permit of a division, and of a department and class in it (empty: all of them),
// valid until `until`. Returns how many permits.
int SetValidity(Connection& connection, const QString& division, const QString& department, const QString& klass,
                const QDate& until);

// A number no permit ever had: `number` with "-R1" (or the first free "-Rn") after what it was issued as.
QString NextNumber(Connection& connection, const QString& number);

} // namespace Permits
