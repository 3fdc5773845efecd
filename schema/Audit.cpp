/*
 * Keeps a hash-chained audit trail in the register's database. Each entry records the acting
 * account, role and desk, and sealing gives it a SHA-256 of its detail and a hash of its fields
 * chained to the previous entry's hash. On PostgreSQL a server function appends and seals each
 * entry, and the actor reaches the server through session settings. On a file, entries are written
 * unsealed and Seal chains them in sequence before the commit, through transaction() for this
 * code's own writes and through the hooks Attach sets on a connection. Verify walks the chain,
 * accepting the gaps that Purge's entries vouch for and the details that Forget blanked, and Holds
 * checks a noted head against the trail.
 */
#include "schema/Audit.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/Permits.h"
#include "schema/Schema.h"
#include "schema/Store.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QSysInfo>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace Audit {

namespace {

// The columns in the table's order; the hash is taken over all but the last three.
const QStringList& columns()
{
    // The indices here match entryAt's value(0) to value(11). List and Seal select only the first
    // twelve columns, leaving out PlateKey; Verify selects all thirteen but reads only through
    // index 11.
    static const QStringList names{QStringLiteral("Seq"),        QStringLiteral("At"),    QStringLiteral("Account"),
                                   QStringLiteral("Role"),       QStringLiteral("Desk"),  QStringLiteral("Kind"),
                                   QStringLiteral("RecordId"),   QStringLiteral("Plate"), QStringLiteral("Detail"),
                                   QStringLiteral("DetailHash"), QStringLiteral("Prev"),  QStringLiteral("Hash"),
                                   QStringLiteral("PlateKey")};
    return names;
}

// Joins the hashed fields with a control character that ordinary text does not hold, so that "ab"
// followed by "c" hashes differently from "a" followed by "bc".
const char Separator = '\x1f';

Actor& actor()
{
    // Built once, on first use: the effective user's login name, or the numeric uid when the
    // password database has no entry for it, a fixed role, and the host name. SetActor replaces
    // it.
    static Actor current = [] {
        const passwd* user = ::getpwuid(::geteuid());
        return Actor{user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::geteuid()),
                     QStringLiteral("kelvo-admin"), QSysInfo::machineHostName()};
    }();
    return current;
}

// Counts the trails this program made: a connection that found none asks again.
std::atomic<int>& trailsMadeCounter()
{
    static std::atomic<int> made{0};
    return made;
}

// Attach's hooks compare this count with the one they last saw, and check again for a trail when
// it has grown.
int trailsMade()
{
    return trailsMadeCounter().load();
}

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString compact(const QJsonObject& detail)
{
    // An empty detail gives a null string rather than "{}", which nullable then stores as SQL
    // NULL.
    return detail.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact));
}

template <class Work> auto transaction(Connection& connection, Work&& work) -> decltype(work())
{
    // Work already inside a transaction just runs, leaving the sealing and the commit to whoever
    // opened that transaction.
    if (connection.InTransaction())
        return work();
    connection.Transaction();
    // Seal runs before Commit, so on a file the entries this work added are chained before the
    // commit makes them visible. Any exception rolls everything back and is rethrown.
    try {
        auto result = work();
        Seal(connection);
        connection.Commit();
        return result;
    } catch (...) {
        connection.Rollback();
        throw;
    }
}

Entry entryAt(const QSqlQuery& query)
{
    // The value indices follow columns(); a query passed here must select them in that order.
    Entry e;
    e.seq = query.value(0).toLongLong();
    e.at = query.value(1).toString();
    e.account = query.value(2).toString();
    e.role = query.value(3).toString();
    e.desk = query.value(4).toString();
    e.kind = query.value(5).toString();
    e.record = query.value(6).toLongLong();
    e.plate = query.value(7).toString();
    e.detail = query.value(8).toString();
    e.detailHash = query.value(9).toString();
    e.prev = query.value(10).toString();
    e.hash = query.value(11).toString();
    return e;
}

QVariant nullable(const QString& text)
{
    // An empty string becomes a typed null, so the column holds SQL NULL rather than ''.
    return text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
}

QVariant nullable(std::int64_t record)
{
    // Record 0 means that no record is concerned, and it is stored as NULL.
    return record ? QVariant(qlonglong(record)) : QVariant(QMetaType(QMetaType::LongLong));
}

// On a file the entry is added unsealed, as the triggers add theirs; the commit seals them all in order.
std::int64_t appendHere(Connection& connection, const Entry& entry)
{
    // Seq is taken as max + 1 inside the insert itself, and the triggers' own entries count in
    // that maximum.
    connection.ExecPrepared(
        QStringLiteral("INSERT INTO %1 (Seq, At, Account, Role, Desk, Kind, RecordId, Plate, Detail) VALUES ((SELECT "
                       "coalesce(max(Seq), 0) + 1 FROM %1), ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(Table),
        {now(), nullable(entry.account), nullable(entry.role), nullable(entry.desk), entry.kind, nullable(entry.record),
         nullable(entry.plate), nullable(entry.detail)});
    // The new entry's number is read back as max(Seq) right after the insert; 0 comes back if no
    // row is returned.
    QSqlQuery seq = connection.Exec(QStringLiteral("SELECT max(Seq) FROM %1").arg(Table));
    return seq.next() ? seq.value(0).toLongLong() : 0;
}

std::int64_t append(Connection& connection, const Entry& entry)
{
    if (connection.GetEngine().Which() != Engine::Kind::PostgreSQL)
        return appendHere(connection, entry);
    // Unlike appendHere, the record is sent as a plain number, 0 included, and the plate's key is
    // computed here and sent with it. The result is the function's first column, or 0 when it
    // returns no row.
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT %1(?, ?, ?, ?, ?, ?, ?, ?)").arg(AppendFunction),
                                      {nullable(entry.account), nullable(entry.role), nullable(entry.desk), entry.kind,
                                       qlonglong(entry.record), nullable(entry.plate),
                                       nullable(Permits::PlateKey(entry.plate)), nullable(entry.detail)});
    return query.next() ? query.value(0).toLongLong() : 0;
}

Entry entryOf(Kind kind, std::int64_t record, const QString& plate, const QJsonObject& detail)
{
    // Takes the actor as it is at the time of the call; a later SetActor does not touch an entry
    // that is already built.
    Entry entry;
    entry.account = actor().account;
    entry.role = actor().role;
    entry.desk = actor().desk;
    entry.kind = KindText(kind);
    entry.record = record;
    entry.plate = plate;
    entry.detail = compact(detail);
    return entry;
}

} // namespace

QString KindText(Kind kind)
{
    // These words are what the Kind column stores, and KindOf and the trail's queries compare
    // against them.
    switch (kind) {
    case Kind::Added:
        return QStringLiteral("新增");
    case Kind::Changed:
        return QStringLiteral("修改");
    case Kind::Removed:
        return QStringLiteral("刪除");
    case Kind::SignedIn:
        return QStringLiteral("登入");
    case Kind::Refused:
        return QStringLiteral("登入失敗");
    case Kind::Exported:
        return QStringLiteral("匯出");
    case Kind::Imported:
        return QStringLiteral("匯入");
    case Kind::Printed:
        return QStringLiteral("列印");
    case Kind::BackedUp:
        return QStringLiteral("備份");
    case Kind::Restored:
        return QStringLiteral("還原");
    case Kind::Migrated:
        return QStringLiteral("移轉");
    case Kind::RolledOver:
        return QStringLiteral("學年度更換");
    case Kind::Account:
        return QStringLiteral("帳號");
    case Kind::LookedUp:
        return QStringLiteral("查詢");
    case Kind::Permit:
        return QStringLiteral("車證");
    case Kind::Purged:
        return QStringLiteral("清除");
    }
    return {};
}

std::optional<Kind> KindOf(const QString& text)
{
    // Tries each integer from 0 through Purged, so only kinds whose values lie in that range can
    // be found. Text that matches none gives nullopt.
    for (int i = 0; i <= int(Kind::Purged); ++i) {
        if (KindText(Kind(i)) == text)
            return Kind(i);
    }
    return std::nullopt;
}

void SetActor(const Actor& given)
{
    // An empty desk is replaced by the host name, so an entry always names the machine it came
    // from.
    actor() = given;
    if (actor().desk.isEmpty())
        actor().desk = QSysInfo::machineHostName();
}

const Actor& CurrentActor()
{
    return actor();
}

QByteArray HashedText(const Entry& e)
{
    // The detail itself is not hashed here, only its detailHash. That is what lets Forget blank a
    // detail without breaking the chain. A record of 0 hashes as an empty field, matching the NULL
    // stored for it.
    const QStringList parts{QString::number(e.seq),
                            e.at,
                            e.account,
                            e.role,
                            e.desk,
                            e.kind,
                            e.record ? QString::number(e.record) : QString(),
                            e.plate,
                            e.detailHash,
                            e.prev};
    return parts.join(QLatin1Char(Separator)).toUtf8();
}

QString HashOf(const QByteArray& text)
{
    // Lowercase hex of 64 characters: the form that HeadOf(text) accepts.
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

QString ForgottenDetail()
{
    // Forget writes this exact text, and Verify and Wording::AuditDetail recognise it only by
    // exact comparison.
    return QStringLiteral("{\"清除\":true}");
}

bool HasTable(Connection& connection)
{
    return connection.GetEngine().HasTable(connection, Table);
}

void CreateMissing(Connection& connection)
{
    // The trail's triggers watch the permits.
    Permits::CreateMissing(connection);
    // The trail exists, so its statements are not run again; the permits above are still checked
    // each time.
    if (HasTable(connection))
        return;
    const QStringList statements = Statements(connection.GetEngine().Which());
    // All of the trail's statements run in one transaction, so a failure leaves no half-built
    // trail.
    transaction(connection, [&] {
        for (const QString& statement : statements)
            connection.Exec(statement);
        return 0;
    });
    // Bumping the count makes each attached connection check for the trail again at its next
    // transaction.
    ++trailsMadeCounter();
}

void PrepareRegister(Connection& connection)
{
    // A lost connection propagates. Any other database error from refreshing the keys leads to
    // creating what is missing, then refreshing every plate's key.
    try {
        Permits::RefreshKeys(connection, Table);
        return;
    } catch (const DatabaseError& error) {
        if (error.ConnectionLost())
            throw;
    }
    // A table missing: made, and the keys of every plate with them.
    CreateMissing(connection);
    Permits::RefreshKeys(connection);
}

std::int64_t Append(Connection& connection, Kind kind, std::int64_t record, const QString& plate,
                    const QJsonObject& detail)
{
    const Entry entry = entryOf(kind, record, plate, detail);
    // Returns the new entry's Seq. When the caller already holds a transaction, sealing waits for
    // that transaction's commit.
    return transaction(connection, [&] { return append(connection, entry); });
}

bool Record(Kind kind, std::int64_t record, const QString& plate, const QJsonObject& detail)
{
    try {
        // A connection of its own, apart from any transaction a caller holds. A register without a
        // trail gives false and nothing is written.
        Connection connection(QStringLiteral("AuditRecord"));
        Store::UseRegister(connection);
        connection.Open();
        if (!HasTable(connection))
            return false;
        Append(connection, kind, record, plate, detail);
        return true;
    } catch (const DatabaseError& error) {
        // Database errors are logged and reported as false rather than thrown.
        qWarning("The audit trail's entry was not written: %s", qPrintable(error.Text()));
        return false;
    }
}

bool Record(Connection& server, Kind kind, std::int64_t record, const QString& plate, const QJsonObject& detail)
{
    // The caller's connection is used only when it is a connected PostgreSQL one; otherwise a
    // fresh connection to the register is opened.
    if (server.GetEngine().Which() != Engine::Kind::PostgreSQL || !server.Connected())
        return Record(kind, record, plate, detail);
    try {
        append(server, entryOf(kind, record, plate, detail)); // the function's own transaction
        return true;
    } catch (const DatabaseError& error) {
        qWarning("The audit trail's entry was not written: %s", qPrintable(error.Text()));
        return false;
    }
}

Condition Where(const Filter& filter)
{
    // A day's first instant, as the trail's UTC times are written.
    const auto startOf = [&](const QDate& day) {
        // With localDays, the local midnight is converted to a UTC ISO time. Otherwise the date
        // text alone is used, which as a prefix sorts before every time written on that day.
        return filter.localDays ? QDateTime(day, QTime(0, 0)).toUTC().toString(Qt::ISODateWithMs)
                                : Permits::DateText(day);
    };
    QStringList where;
    Condition condition;
    const auto add = [&](const QString& term, const QVariant& value) {
        where << term;
        condition.values.push_back(value);
    };
    if (filter.from.isValid())
        add(QStringLiteral("At >= ?"), startOf(filter.from));
    if (filter.to.isValid())
        add(QStringLiteral("At < ?"), startOf(filter.to.addDays(1)));
    if (!filter.account.isEmpty())
        add(QStringLiteral("Account = ?"), filter.account);
    if (!filter.kind.isEmpty())
        add(QStringLiteral("Kind = ?"), filter.kind);
    // Plates are compared through their normalised key, which Seal and the server store in
    // PlateKey.
    if (!filter.plate.isEmpty())
        add(QStringLiteral("PlateKey = ?"), Permits::PlateKey(filter.plate));
    // Zero means unset for record, after and through, so Seq 0 and record 0 can never be filtered
    // on.
    if (filter.record)
        add(QStringLiteral("RecordId = ?"), qlonglong(filter.record));
    if (filter.after)
        add(QStringLiteral("Seq > ?"), qlonglong(filter.after));
    if (filter.through)
        add(QStringLiteral("Seq <= ?"), qlonglong(filter.through));
    // An empty filter gives empty SQL; List and Count add WHERE only when there is some.
    condition.sql = where.join(QStringLiteral(" AND "));
    return condition;
}

std::vector<Entry> List(Connection& connection, const Filter& filter)
{
    const Condition where = Where(filter);
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(columns().mid(0, 12).join(u','), Table);
    if (!where.sql.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.sql;
    sql += filter.oldestFirst ? QStringLiteral(" ORDER BY Seq") : QStringLiteral(" ORDER BY Seq DESC");
    if (filter.limit > 0)
        sql += QStringLiteral(" LIMIT %1 OFFSET %2").arg(filter.limit).arg(std::max(0, filter.offset));
    QSqlQuery query = connection.Exec(sql, where.values);
    std::vector<Entry> entries;
    if (filter.limit > 0)
        entries.reserve(size_t(filter.limit));
    while (query.next())
        entries.push_back(entryAt(query));
    if (filter.oldestFirst)
        std::reverse(entries.begin(), entries.end());
    return entries;
}

Span Count(Connection& connection, const Filter& filter)
{
    const Condition where = Where(filter);
    // The whole trail: the engine's own count, and its ends from the key. Any condition: one pass over the rows it
    // holds, by an index where there is one; max() and min() asked apart would each be read from the key's end, past
    // every newer or older entry that does not match.
    QSqlQuery counted = connection.Exec(
        where.sql.isEmpty()
            ? QStringLiteral("SELECT (SELECT count(*) FROM %1), (SELECT max(Seq) FROM %1), (SELECT min(Seq) FROM %1)")
                  .arg(Table)
            : QStringLiteral("SELECT count(*), max(Seq), min(Seq) FROM %1 WHERE %2").arg(Table, where.sql),
        where.values);
    // When nothing matches, count is 0, and the NULL max and min read as 0 through QVariant's
    // conversion.
    Span span;
    if (counted.next()) {
        span.count = counted.value(0).toInt();
        span.newest = counted.value(1).toLongLong();
        span.oldest = counted.value(2).toLongLong();
    }
    return span;
}

std::optional<Finding> Verify(Connection& connection)
{
    // What the purges vouch for: the hash of the last entry each removed, and the records forgotten.
    std::map<std::int64_t, QString> purgedThrough;
    QSet<std::int64_t> forgotten;
    {
        // A "through" key holds the last Seq a purge deleted, together with its hash; a "forgot"
        // key holds a record whose details Forget blanked. Text that is not a JSON object parses
        // to an empty object and is skipped.
        QSqlQuery purges =
            connection.Exec(QStringLiteral("SELECT Detail FROM %1 WHERE Kind IN (?, ?) ORDER BY Seq").arg(Table),
                            {KindText(Kind::Purged), KindText(Kind::Removed)});
        while (purges.next()) {
            const QJsonObject detail = QJsonDocument::fromJson(purges.value(0).toString().toUtf8()).object();
            if (detail.contains(QStringLiteral("through")))
                purgedThrough[detail.value(QStringLiteral("through")).toInteger()] =
                    detail.value(QStringLiteral("lastHash")).toString();
            if (detail.contains(QStringLiteral("forgot")))
                forgotten.insert(detail.value(QStringLiteral("forgot")).toInteger());
        }
    }
    QSqlQuery query =
        connection.Exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY Seq").arg(columns().join(u','), Table));
    std::optional<Entry> previous;
    while (query.next()) {
        const Entry e = entryAt(query);
        if (e.hash.isEmpty()) {
            // Not sealed yet (another program's change, until this one's next transaction): only the newest may be.
            while (query.next()) {
                // Seal seals in Seq order, so a sealed entry after an unsealed one cannot come
                // from it. The first unsealed entry is reported as changed.
                if (!query.value(11).toString().isEmpty())
                    return Finding{e.seq, Finding::Why::Changed};
            }
            break;
        }
        if (!previous) {
            // The first entry follows nothing, or the last one a purge removed.
            const auto purge = purgedThrough.find(e.seq - 1);
            // Seq 1 must have an empty prev, as Seal writes for the chain's start. A first
            // remaining Seq of 501 is vouched for only by a purge through 500 whose lastHash
            // equals this entry's prev.
            const bool vouched =
                e.seq == 1 ? e.prev.isEmpty() : purge != purgedThrough.end() && purge->second == e.prev;
            if (!vouched)
                return Finding{e.seq - 1, Finding::Why::Removed};
        } else if (e.seq != previous->seq + 1) {
            // A gap reports its first missing number: rows 7 and then 9 report 8 as removed.
            return Finding{previous->seq + 1, Finding::Why::Removed};
        } else if (e.prev != previous->hash) {
            // The entry before was written again, its own hash with it.
            return Finding{previous->seq, Finding::Why::Changed};
        }
        // Recomputes the chain hash from the stored fields, so any edit to them, or to detailHash
        // or prev, shows here.
        if (HashOf(HashedText(e)) != e.hash)
            return Finding{e.seq, Finding::Why::Changed};
        // A detail blanked by Forget no longer matches the hash of the detail it had, so its check
        // is skipped, but only for records that a purge entry names.
        const bool forgottenHere = e.detail == ForgottenDetail() && forgotten.contains(e.record);
        if (!forgottenHere && HashOf(e.detail.toUtf8()) != e.detailHash)
            return Finding{e.seq, Finding::Why::DetailChanged};
        previous = e;
    }
    // No finding: every sealed entry checks out, and an empty trail also passes.
    return std::nullopt;
}

QString FindingText(const Finding& finding)
{
    switch (finding.why) {
    case Finding::Why::Changed:
        return QStringLiteral("entry %1 was changed").arg(finding.seq);
    case Finding::Why::Removed:
        return QStringLiteral("entry %1 was removed").arg(finding.seq);
    case Finding::Why::DetailChanged:
        return QStringLiteral("the details of entry %1 were changed").arg(finding.seq);
    }
    return {};
}

std::optional<Head> HeadOf(Connection& connection)
{
    // The newest entry's number and hash; an empty trail has no head.
    QSqlQuery head = connection.Exec(QStringLiteral("SELECT Seq, Hash FROM %1 ORDER BY Seq DESC LIMIT 1").arg(Table));
    if (!head.next())
        return std::nullopt;
    return Head{head.value(0).toLongLong(), head.value(1).toString()};
}

QString HeadText(const Head& head)
{
    // "seq:hash", the form that HeadOf(text) parses back.
    return QStringLiteral("%1:%2").arg(head.seq).arg(head.hash);
}

std::optional<Head> HeadOf(const QString& text)
{
    // Trimmed and lowercased before matching. The sequence number is 1 to 18 digits with no
    // leading zero, which always fits in a 64-bit integer, and the hash must be exactly 64 hex
    // characters.
    static const QRegularExpression form(QStringLiteral("^([1-9][0-9]{0,17}):([0-9a-f]{64})$"));
    const QRegularExpressionMatch match = form.match(text.trimmed().toLower());
    if (!match.hasMatch())
        return std::nullopt;
    return Head{match.captured(1).toLongLong(), match.captured(2)};
}

HeadFound Holds(Connection& connection, const Head& head)
{
    QSqlQuery entry =
        connection.Exec(QStringLiteral("SELECT Hash FROM %1 WHERE Seq = ?").arg(Table), {qlonglong(head.seq)});
    // The entry is still there: its hash decides between held and changed.
    if (entry.next())
        return entry.value(0).toString() == head.hash ? HeadFound::Held : HeadFound::Changed;
    // Finished before the next query is run on the same connection.
    entry.finish();
    // A purge's entry names the last it removed: the noted head itself can still be compared, but not one before.
    QSqlQuery purges =
        connection.Exec(QStringLiteral("SELECT Detail FROM %1 WHERE Kind = ?").arg(Table), {KindText(Kind::Purged)});
    bool purged = false;
    while (purges.next()) {
        const QJsonObject detail = QJsonDocument::fromJson(purges.value(0).toString().toUtf8()).object();
        if (!detail.contains(QStringLiteral("through")))
            continue;
        const std::int64_t through = detail.value(QStringLiteral("through")).toInteger();
        if (through == head.seq)
            return detail.value(QStringLiteral("lastHash")).toString() == head.hash ? HeadFound::Held
                                                                                    : HeadFound::Changed;
        // A purge past the noted head removed it without naming its hash. For example, a head at
        // 40 noted before a purge through 100 gives Purged, while no purge at or past it gives
        // Removed.
        purged = purged || through > head.seq;
    }
    return purged ? HeadFound::Purged : HeadFound::Removed;
}

int Purge(Connection& connection, const QDate& before)
{
    const QString limit = Permits::DateText(before);
    return transaction(connection, [&] {
        // Up to the first entry written on or after the date: the chain is cut in one place only.
        QSqlQuery first = connection.Exec(
            QStringLiteral("SELECT min(Seq), (SELECT max(Seq) FROM %1) FROM %1 WHERE At >= ?").arg(Table), {limit});
        first.next();
        // through is the entry just before the first one written on or after the date. When every
        // entry is older, min is NULL and through is the newest Seq. For entries 1 to 10 with 6
        // the first on or after the date, through is 5.
        const qlonglong through =
            first.value(0).isNull() ? first.value(1).toLongLong() : first.value(0).toLongLong() - 1;
        first.finish();
        QSqlQuery last = connection.Exec(QStringLiteral("SELECT Hash FROM %1 WHERE Seq = ?").arg(Table), {through});
        // When no row has Seq through, as with an empty trail or through 0 because the oldest
        // entry is already on or after the date, nothing is removed and 0 is returned.
        if (!last.next())
            return 0;
        const QString lastHash = last.value(0).toString();
        last.finish();
        // The purge's own entry first: it follows the last entry, so the chain's head stays where it was.
        QJsonObject detail{{QStringLiteral("before"), limit},
                           {QStringLiteral("through"), through},
                           {QStringLiteral("lastHash"), lastHash}};
        append(connection, entryOf(Kind::Purged, 0, {}, detail));
        Seal(connection); // while what it follows is still there
        if (connection.GetEngine().Which() == Engine::Kind::PostgreSQL)
            connection.Exec(QStringLiteral("SELECT set_config('kelvo.purge_before', ?, true)"), {limit});
        // numRowsAffected can be -1 when the driver cannot tell, and that is clamped to 0.
        const int removed = std::max(
            0,
            connection.Exec(QStringLiteral("DELETE FROM %1 WHERE Seq <= ?").arg(Table), {through}).numRowsAffected());
        return removed;
    });
}

int Forget(Connection& connection, std::int64_t record)
{
    return transaction(connection, [&] {
        // Blanks every detail of the record except purge entries and details already blank; a NULL
        // detail counts as '' through coalesce, and so is blanked too. Only Detail changes, so the
        // chain hashes stay valid.
        const int changed =
            std::max(0, connection
                            .Exec(QStringLiteral("UPDATE %1 SET Detail = ? WHERE RecordId = ? AND Kind <> ? AND "
                                                 "coalesce(Detail, '') <> ?")
                                      .arg(Table),
                                  {ForgottenDetail(), qlonglong(record), KindText(Kind::Purged), ForgottenDetail()})
                            .numRowsAffected());
        // The purge entry naming the record is what lets Verify accept the blanked details.
        append(connection, entryOf(Kind::Purged, record, {},
                                   QJsonObject{{QStringLiteral("forgot"), qlonglong(record)},
                                               {QStringLiteral("entries"), changed}}));
        return changed;
    });
}

void Seal(Connection& connection)
{
    if (connection.GetEngine().Which() == Engine::Kind::PostgreSQL)
        return; // the server's function seals each entry as it adds it
    // A page at a time: an import of 100,000 rows leaves 200,000 entries to seal, which held at once took 230 MB.
    constexpr int Page = 1000;
    // Paged by Seq > after, with the same prepared statement on each page.
    const QString unsealedSql = QStringLiteral("SELECT %1 FROM %2 WHERE Hash IS NULL AND Seq > ? ORDER BY Seq LIMIT %3")
                                    .arg(columns().mid(0, 12).join(u','), Table)
                                    .arg(Page);
    // Only a photo's entry has its detail written again; the others keep theirs, parsed for nothing.
    const QString photoKey = QStringLiteral("\"%1\"").arg(Schema::PhotoField);
    const QString sealing =
        QStringLiteral("UPDATE %1 SET DetailHash = ?, Prev = ?, Hash = ?, PlateKey = ? WHERE Seq = ?").arg(Table);
    const QString sealingDetail =
        QStringLiteral("UPDATE %1 SET DetailHash = ?, Prev = ?, Hash = ?, PlateKey = ?, Detail = ? WHERE Seq = ?")
            .arg(Table);
    std::optional<QString> prev; // the hash the next entry chains to, once the first page has found it
    std::int64_t after = 0;
    std::vector<Entry> entries;
    for (;;) {
        entries.clear();
        QSqlQuery& unsealed = connection.ExecPrepared(unsealedSql, {qlonglong(after)});
        while (unsealed.next())
            entries.push_back(entryAt(unsealed));
        // Finished before the updates below reuse the connection.
        unsealed.finish();
        if (entries.empty())
            return;
        // The chain's link is looked up once, as the hash of the newest sealed entry before the
        // first unsealed one. When there is none, this is the chain's start and prev is empty.
        if (!prev) {
            QSqlQuery head = connection.Exec(
                QStringLiteral("SELECT Hash FROM %1 WHERE Hash IS NOT NULL AND Seq < ? ORDER BY Seq DESC LIMIT 1")
                    .arg(Table),
                {qlonglong(entries.front().seq)});
            prev = head.next() ? head.value(0).toString() : QString();
            head.finish();
        }
        for (Entry& e : entries) {
            bool rewritten = false;
            if (e.record && e.detail.contains(photoKey)) {
                // A photo is recorded by its size; its digest is taken here, from the photo the transaction stored.
                QJsonObject detail = QJsonDocument::fromJson(e.detail.toUtf8()).object();
                QJsonArray photo = detail.value(Schema::PhotoField).toArray();
                // Only a change whose new value is an object, [before, after], is digested.
                if (photo.size() == 2 && photo[1].isObject()) {
                    QSqlQuery stored = connection.Exec(QStringLiteral("SELECT %1 FROM %2 WHERE Id = ?")
                                                           .arg(Schema::Quoted(Schema::PhotoField), Schema::PhotoTable),
                                                       {qlonglong(e.record)});
                    QJsonObject now = photo[1].toObject();
                    // The digest is added only when the stored photo's size equals the recorded
                    // size; otherwise the detail is rewritten without one.
                    if (stored.next() &&
                        stored.value(0).toByteArray().size() == now.value(QStringLiteral("size")).toInteger())
                        now.insert(QStringLiteral("sha256"), HashOf(stored.value(0).toByteArray()));
                    photo[1] = now;
                    detail.insert(Schema::PhotoField, photo);
                    e.detail = compact(detail);
                    rewritten = true;
                }
            }
            // Hashed after any rewrite, so detailHash covers the detail that is stored.
            e.detailHash = HashOf(e.detail.toUtf8());
            e.prev = *prev;
            e.hash = HashOf(HashedText(e));
            // A null prev is written as '', the empty prev that Verify expects at Seq 1.
            std::vector<QVariant> values{e.detailHash, QVariant(e.prev.isNull() ? QStringLiteral("") : e.prev), e.hash,
                                         nullable(Permits::PlateKey(e.plate))};
            if (rewritten)
                values.push_back(nullable(e.detail));
            values.emplace_back(qlonglong(e.seq));
            connection.ExecPrepared(rewritten ? sealingDetail : sealing, values);
            prev = e.hash;
        }
        // Moves past the page even though the updated rows no longer match Hash IS NULL; the loop
        // ends at the first empty page.
        after = entries.back().seq;
    }
}

namespace {

// What a connection has told its store of who writes.
struct Session
{
    // -1 matches no connection generation, so the first transaction always takes its stock.
    int generation = -1;
    // The trailsMade count last seen; a larger count makes a file connection check for its trail
    // again.
    int epoch = -1;
    // Whether a file register has the trail; it is not used for the server.
    bool trail = false;
    Actor opened; // on a server: the actor its options name
    Actor actor;  // and the one its session's settings hold
};

bool sameActor(const Actor& a, const Actor& b)
{
    // The fields compared are the same three that the session settings and the session table hold.
    return a.account == b.account && a.role == b.role && a.desk == b.desk;
}

} // namespace

void Attach(Connection& connection)
{
    auto session = std::make_shared<Session>();
    // A server connection opens with the actor of now in its options (UseRegister), at no round trip.
    session->opened = actor();
    const auto beginning = [session](Connection& c) {
        // The same opening and no new trail since the last check: nothing to learn again.
        if (c.Generation() == session->generation && session->epoch == trailsMade())
            return;
        session->generation = c.Generation();
        session->epoch = trailsMade();
        if (c.GetEngine().Which() == Engine::Kind::PostgreSQL) {
            session->actor = session->opened; // what the options of each opening say
        } else {
            // Asked once a connection, and again once this program gave a register its trail.
            session->trail = HasTable(c);
        }
    };
    const auto begun = [session](Connection& c) {
        const Actor& who = actor();
        if (c.GetEngine().Which() == Engine::Kind::PostgreSQL) {
            // Signed in since the connection opened: told for the session, once.
            if (!sameActor(session->actor, who)) {
                // The third argument false makes the settings last for the session, not only the
                // transaction.
                c.Exec(QStringLiteral("SELECT set_config('kelvo.account', ?, false), set_config('kelvo.role', ?, "
                                      "false), set_config('kelvo.desk', ?, false)"),
                       {who.account, who.role, who.desk});
                session->actor = who;
            }
        } else if (session->trail) {
            // A single row with Id 1, replaced at each transaction, holds who is writing while the
            // transaction lasts.
            c.Exec(QStringLiteral("INSERT OR REPLACE INTO %1 (Id, Account, Role, Desk) VALUES (1, ?, ?, ?)")
                       .arg(SessionTable),
                   {nullable(who.account), nullable(who.role), nullable(who.desk)});
        }
    };
    const auto committing = [session](Connection& c) {
        if (!session->trail || c.GetEngine().Which() == Engine::Kind::PostgreSQL)
            return;
        // Seals this transaction's entries before they commit, then clears the session row so it
        // does not outlive the transaction.
        Seal(c);
        c.Exec(QStringLiteral("DELETE FROM %1").arg(SessionTable));
    };
    // Settings made in a transaction rolled back are gone with it: told again at the next.
    const auto rolledBack = [session](Connection&) { session->actor = session->opened; };
    connection.SetTransactionHooks({beginning, begun, committing, rolledBack});
}

QString SessionOptions()
{
    // libpq splits options at spaces; a backslash keeps the next character.
    const auto escaped = [](QString value) {
        return value.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char(' '), QLatin1String("\\ "));
    };
    const Actor& who = actor();
    return QStringLiteral("-c kelvo.account=%1 -c kelvo.role=%2 -c kelvo.desk=%3")
        .arg(escaped(who.account), escaped(who.role), escaped(who.desk));
}

} // namespace Audit
