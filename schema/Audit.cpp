#include "schema/Audit.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/Permits.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>
#include <QSysInfo>
#include <map>

namespace Audit {

namespace {

// The columns in the table's order; the hash is taken over all but the last three.
const QStringList& columns()
{
    static const QStringList names{QStringLiteral("Seq"),        QStringLiteral("At"),    QStringLiteral("Account"),
                                   QStringLiteral("Role"),       QStringLiteral("Desk"),  QStringLiteral("Kind"),
                                   QStringLiteral("RecordId"),   QStringLiteral("Plate"), QStringLiteral("Detail"),
                                   QStringLiteral("DetailHash"), QStringLiteral("Prev"),  QStringLiteral("Hash"),
                                   QStringLiteral("PlateKey")};
    return names;
}

const char Separator = '\x1f';

Actor& actor()
{
    static Actor current{QStringLiteral("kelvo-admin"), QString(), QSysInfo::machineHostName()};
    return current;
}

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString compact(const QJsonObject& detail)
{
    return detail.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact));
}

template <class Work> auto transaction(Connection& connection, Work&& work) -> decltype(work())
{
    if (connection.InTransaction())
        return work();
    connection.Transaction();
    try {
        auto result = work();
        connection.Commit();
        return result;
    } catch (...) {
        connection.Rollback();
        throw;
    }
}

Entry entryAt(const QSqlQuery& query)
{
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
    return text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
}

QVariant nullable(std::int64_t record)
{
    return record ? QVariant(qlonglong(record)) : QVariant(QMetaType(QMetaType::LongLong));
}

// The server's append: the head read under a lock taken by an earlier statement of the function, so that two
// desks never chain to the same entry. Its text must be HashedText's exactly.
QString serverFunction()
{
    return QStringLiteral(R"(CREATE FUNCTION %1(p_account text, p_role text, p_desk text, p_kind text, p_record bigint,
  p_plate text, p_plate_key text, p_detail text) RETURNS bigint LANGUAGE plpgsql SECURITY DEFINER
  SET search_path = public AS $body$
DECLARE
  v_seq bigint; v_prev text; v_at text; v_detail_hash text; v_hash text;
BEGIN
  PERFORM pg_advisory_xact_lock(hashtext('%2'));
  SELECT Seq, Hash INTO v_seq, v_prev FROM %2 ORDER BY Seq DESC LIMIT 1;
  v_seq := coalesce(v_seq, 0) + 1;
  v_prev := coalesce(v_prev, '');
  v_at := to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"');
  v_detail_hash := encode(sha256(convert_to(coalesce(p_detail, ''), 'UTF8')), 'hex');
  v_hash := encode(sha256(convert_to(concat_ws(chr(31), v_seq::text, v_at, coalesce(p_account, ''),
    coalesce(p_role, ''), coalesce(p_desk, ''), p_kind, CASE WHEN coalesce(p_record, 0) = 0 THEN '' ELSE
    p_record::text END, coalesce(p_plate, ''), v_detail_hash, v_prev), 'UTF8')), 'hex');
  INSERT INTO %2 VALUES (v_seq, v_at, p_account, p_role, p_desk, p_kind, nullif(p_record, 0), p_plate, p_detail,
    v_detail_hash, v_prev, v_hash, p_plate_key);
  RETURN v_seq;
END $body$)")
        .arg(AppendFunction, Table);
}

// Entries are never changed nor removed, but by a purge (which names the date it removes before) or by forgetting
// a removed record (which only puts the marker in place of the detail).
QString serverGuard()
{
    return QStringLiteral(R"(CREATE FUNCTION kelvo_audit_guard() RETURNS trigger LANGUAGE plpgsql AS $body$
BEGIN
  IF TG_OP = 'DELETE' THEN
    IF OLD.At < coalesce(current_setting('kelvo.purge_before', true), '') THEN
      RETURN OLD;
    END IF;
  ELSIF TG_OP = 'UPDATE' AND NEW.Detail = '%1' AND (NEW.Seq, NEW.At, NEW.Account, NEW.Role, NEW.Desk, NEW.Kind,
      NEW.RecordId, NEW.Plate, NEW.DetailHash, NEW.Prev, NEW.Hash, NEW.PlateKey) IS NOT DISTINCT FROM (OLD.Seq,
      OLD.At, OLD.Account, OLD.Role, OLD.Desk, OLD.Kind, OLD.RecordId, OLD.Plate, OLD.DetailHash, OLD.Prev, OLD.Hash,
      OLD.PlateKey) THEN
    RETURN NEW;
  END IF;
  RAISE EXCEPTION 'the audit trail''s entries are never changed nor removed';
END $body$)")
        .arg(ForgottenDetail());
}

std::int64_t appendHere(Connection& connection, const Entry& given)
{
    QSqlQuery head = connection.Exec(QStringLiteral("SELECT Seq, Hash FROM %1 ORDER BY Seq DESC LIMIT 1").arg(Table));
    Entry entry = given;
    const bool follows = head.next();
    entry.seq = follows ? head.value(0).toLongLong() + 1 : 1;
    entry.prev = follows ? head.value(1).toString() : QStringLiteral(""); // empty, not null
    head.finish();
    entry.at = now();
    entry.detailHash = HashOf(entry.detail.toUtf8());
    entry.hash = HashOf(HashedText(entry));
    QStringList marks;
    for (qsizetype i = 0; i < columns().size(); ++i)
        marks << QStringLiteral("?");
    connection.ExecPrepared(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(Table, columns().join(u','), marks.join(u',')),
        {qlonglong(entry.seq), entry.at, nullable(entry.account), nullable(entry.role), nullable(entry.desk),
         entry.kind, nullable(entry.record), nullable(entry.plate), nullable(entry.detail), entry.detailHash,
         entry.prev, entry.hash, nullable(Permits::PlateKey(entry.plate))});
    return entry.seq;
}

std::int64_t append(Connection& connection, const Entry& entry)
{
    if (connection.GetEngine().Which() != Engine::Kind::PostgreSQL)
        return appendHere(connection, entry);
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT %1(?, ?, ?, ?, ?, ?, ?, ?)").arg(AppendFunction),
                                      {nullable(entry.account), nullable(entry.role), nullable(entry.desk), entry.kind,
                                       qlonglong(entry.record), nullable(entry.plate),
                                       nullable(Permits::PlateKey(entry.plate)), nullable(entry.detail)});
    return query.next() ? query.value(0).toLongLong() : 0;
}

Entry entryOf(Kind kind, std::int64_t record, const QString& plate, const QJsonObject& detail)
{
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
    for (int i = 0; i <= int(Kind::Purged); ++i) {
        if (KindText(Kind(i)) == text)
            return Kind(i);
    }
    return std::nullopt;
}

void SetActor(const Actor& given)
{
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
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

QString ForgottenDetail()
{
    return QStringLiteral("{\"清除\":true}");
}

QStringList Statements(Engine::Kind kind)
{
    const bool server = kind == Engine::Kind::PostgreSQL;
    QStringList statements{
        QStringLiteral("CREATE TABLE %1 (Seq %2 PRIMARY KEY, At TEXT NOT NULL, Account TEXT, Role TEXT, Desk TEXT, "
                       "Kind TEXT NOT NULL, RecordId %2, Plate TEXT, Detail TEXT, DetailHash TEXT NOT NULL, Prev TEXT "
                       "NOT NULL, Hash TEXT NOT NULL, PlateKey TEXT)")
            .arg(Table, server ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER")),
        QStringLiteral("CREATE INDEX KelvoAuditAt ON %1 (At)").arg(Table),
        QStringLiteral("CREATE INDEX KelvoAuditRecord ON %1 (RecordId)").arg(Table),
        QStringLiteral("CREATE INDEX KelvoAuditPlate ON %1 (PlateKey)").arg(Table),
    };
    if (server) {
        statements << serverFunction() << serverGuard()
                   << QStringLiteral("CREATE TRIGGER KelvoAuditGuard BEFORE UPDATE OR DELETE ON %1 FOR EACH ROW "
                                     "EXECUTE FUNCTION kelvo_audit_guard()")
                          .arg(Table)
                   << QStringLiteral("CREATE TRIGGER KelvoAuditTruncate BEFORE TRUNCATE ON %1 FOR EACH STATEMENT "
                                     "EXECUTE FUNCTION kelvo_audit_guard()")
                          .arg(Table);
    }
    return statements;
}

bool HasTable(Connection& connection)
{
    return connection.GetEngine().HasTable(connection, Table);
}

void CreateMissing(Connection& connection)
{
    if (HasTable(connection))
        return;
    const QStringList statements = Statements(connection.GetEngine().Which());
    transaction(connection, [&] {
        for (const QString& statement : statements)
            connection.Exec(statement);
        return 0;
    });
}

std::int64_t Append(Connection& connection, Kind kind, std::int64_t record, const QString& plate,
                    const QJsonObject& detail)
{
    const Entry entry = entryOf(kind, record, plate, detail);
    return transaction(connection, [&] { return append(connection, entry); });
}

std::vector<Entry> List(Connection& connection, const Filter& filter)
{
    QStringList where;
    std::vector<QVariant> values;
    if (filter.from.isValid()) {
        where << QStringLiteral("At >= ?");
        values.emplace_back(Permits::DateText(filter.from));
    }
    if (filter.to.isValid()) {
        where << QStringLiteral("At < ?");
        values.emplace_back(Permits::DateText(filter.to.addDays(1)));
    }
    if (!filter.account.isEmpty()) {
        where << QStringLiteral("Account = ?");
        values.emplace_back(filter.account);
    }
    if (!filter.kind.isEmpty()) {
        where << QStringLiteral("Kind = ?");
        values.emplace_back(filter.kind);
    }
    if (!filter.plate.isEmpty()) {
        where << QStringLiteral("PlateKey = ?");
        values.emplace_back(Permits::PlateKey(filter.plate));
    }
    if (filter.record) {
        where << QStringLiteral("RecordId = ?");
        values.emplace_back(qlonglong(filter.record));
    }
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(columns().mid(0, 12).join(u','), Table);
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY Seq DESC");
    if (filter.limit > 0)
        sql += QStringLiteral(" LIMIT %1").arg(filter.limit);
    QSqlQuery query = connection.Exec(sql, values);
    std::vector<Entry> entries;
    while (query.next())
        entries.push_back(entryAt(query));
    return entries;
}

std::optional<Finding> Verify(Connection& connection)
{
    // What the purges vouch for: the hash of the last entry each removed, and the records forgotten.
    std::map<std::int64_t, QString> purgedThrough;
    QSet<std::int64_t> forgotten;
    {
        QSqlQuery purges = connection.Exec(
            QStringLiteral("SELECT Detail FROM %1 WHERE Kind = ? ORDER BY Seq").arg(Table), {KindText(Kind::Purged)});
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
        if (!previous) {
            // The first entry follows nothing, or the last one a purge removed.
            const auto purge = purgedThrough.find(e.seq - 1);
            const bool vouched =
                e.seq == 1 ? e.prev.isEmpty() : purge != purgedThrough.end() && purge->second == e.prev;
            if (!vouched)
                return Finding{e.seq - 1, Finding::Why::Removed};
        } else if (e.seq != previous->seq + 1) {
            return Finding{previous->seq + 1, Finding::Why::Removed};
        } else if (e.prev != previous->hash) {
            // The entry before was written again, its own hash with it.
            return Finding{previous->seq, Finding::Why::Changed};
        }
        if (HashOf(HashedText(e)) != e.hash || query.value(12).toString() != Permits::PlateKey(e.plate))
            return Finding{e.seq, Finding::Why::Changed};
        const bool forgottenHere = e.detail == ForgottenDetail() && forgotten.contains(e.record);
        if (!forgottenHere && HashOf(e.detail.toUtf8()) != e.detailHash)
            return Finding{e.seq, Finding::Why::DetailChanged};
        previous = e;
    }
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

int Purge(Connection& connection, const QDate& before)
{
    const QString limit = Permits::DateText(before);
    return transaction(connection, [&] {
        // Up to the first entry written on or after the date: the chain is cut in one place only.
        QSqlQuery first = connection.Exec(
            QStringLiteral("SELECT min(Seq), (SELECT max(Seq) FROM %1) FROM %1 WHERE At >= ?").arg(Table), {limit});
        first.next();
        const qlonglong through =
            first.value(0).isNull() ? first.value(1).toLongLong() : first.value(0).toLongLong() - 1;
        first.finish();
        QSqlQuery last = connection.Exec(QStringLiteral("SELECT Hash FROM %1 WHERE Seq = ?").arg(Table), {through});
        if (!last.next())
            return 0;
        const QString lastHash = last.value(0).toString();
        last.finish();
        // The purge's own entry first: it follows the last entry, so the chain's head stays where it was.
        QJsonObject detail{{QStringLiteral("before"), limit},
                           {QStringLiteral("through"), through},
                           {QStringLiteral("lastHash"), lastHash}};
        append(connection, entryOf(Kind::Purged, 0, {}, detail));
        if (connection.GetEngine().Which() == Engine::Kind::PostgreSQL)
            connection.Exec(QStringLiteral("SELECT set_config('kelvo.purge_before', ?, true)"), {limit});
        const int removed = std::max(
            0, connection.Exec(QStringLiteral("DELETE FROM %1 WHERE Seq <= ?").arg(Table), {through}).numRowsAffected());
        return removed;
    });
}

int Forget(Connection& connection, std::int64_t record)
{
    return transaction(connection, [&] {
        const int changed =
            std::max(0, connection
                            .Exec(QStringLiteral("UPDATE %1 SET Detail = ? WHERE RecordId = ? AND Kind <> ? AND "
                                                 "coalesce(Detail, '') <> ?")
                                      .arg(Table),
                                  {ForgottenDetail(), qlonglong(record), KindText(Kind::Purged), ForgottenDetail()})
                            .numRowsAffected());
        append(connection, entryOf(Kind::Purged, record, {},
                                   QJsonObject{{QStringLiteral("forgot"), qlonglong(record)},
                                               {QStringLiteral("entries"), changed}}));
        return changed;
    });
}

} // namespace Audit
