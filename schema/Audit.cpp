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
    return detail.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact));
}

template <class Work> auto transaction(Connection& connection, Work&& work) -> decltype(work())
{
    if (connection.InTransaction())
        return work();
    connection.Transaction();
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
    return QStringLiteral(
               R"(CREATE OR REPLACE FUNCTION %1(p_account text, p_role text, p_desk text, p_kind text, p_record bigint,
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
  IF nullif(p_desk, '') IS NULL THEN
    p_desk := 'db:' || session_user || '@' || coalesce(host(inet_client_addr()), 'local');
  END IF;
  IF p_plate_key IS NULL THEN
    p_plate_key := upper(regexp_replace(normalize(coalesce(p_plate, ''), NFKC),
      '[[:space:]\u2010-\u2015\u2212\ufe58\ufe63\uff0d-]', '', 'g'));
  END IF;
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
    return QStringLiteral(R"(CREATE OR REPLACE FUNCTION kelvo_audit_guard() RETURNS trigger LANGUAGE plpgsql AS $body$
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

// On a file the entry is added unsealed, as the triggers add theirs; the commit seals them all in order.
std::int64_t appendHere(Connection& connection, const Entry& entry)
{
    connection.ExecPrepared(
        QStringLiteral("INSERT INTO %1 (Seq, At, Account, Role, Desk, Kind, RecordId, Plate, Detail) VALUES ((SELECT "
                       "coalesce(max(Seq), 0) + 1 FROM %1), ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(Table),
        {now(), nullable(entry.account), nullable(entry.role), nullable(entry.desk), entry.kind, nullable(entry.record),
         nullable(entry.plate), nullable(entry.detail)});
    QSqlQuery seq = connection.Exec(QStringLiteral("SELECT max(Seq) FROM %1").arg(Table));
    return seq.next() ? seq.value(0).toLongLong() : 0;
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

// A file's triggers read who writes from SessionTable: the one row the program's transaction writes first, and
// removes before it commits. A change made by another program finds none, and its entry names no account.

QString sqliteEntry(const QString& kind, const QString& record, const QString& plate, const QString& detail)
{
    return QStringLiteral(
               "INSERT INTO %1 (Seq, At, Account, Role, Desk, Kind, RecordId, Plate, Detail) VALUES ((SELECT "
               "coalesce(max(Seq), 0) + 1 FROM %1), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), (SELECT Account "
               "FROM %2), (SELECT Role FROM %2), (SELECT Desk FROM %2), '%3', %4, %5, %6);")
        .arg(Table, SessionTable, kind, record, plate, detail);
}

// The changed fields as {"field": [old, new]}: rows of (k, o, n), one per column.
QString sqliteChanges(const QStringList& names, const QString& oldRow, const QString& newRow)
{
    QStringList rows;
    for (const QString& name : names)
        rows << QStringLiteral("SELECT '%1' AS k, %2 AS o, %3 AS n")
                    .arg(name, oldRow.isEmpty() ? QStringLiteral("NULL") : oldRow + Schema::Quoted(name),
                         newRow.isEmpty() ? QStringLiteral("NULL") : newRow + Schema::Quoted(name));
    return QStringLiteral("FROM (%1) WHERE o IS NOT n").arg(rows.join(QStringLiteral(" UNION ALL ")));
}

QStringList recordNames()
{
    QStringList names;
    for (const FieldDef& def : Schema::TextFields())
        names << def.name;
    return names;
}

QStringList permitNames()
{
    return {Schema::PermitField, Permits::RecordColumn,   Permits::ValidUntilField,
            Permits::StateField, Permits::RevokedOnField, Permits::ReasonField};
}

QString forgetting(const QString& id)
{
    return QStringLiteral("UPDATE %1 SET Detail = '%2' WHERE RecordId = %3 AND Kind IN ('%4', '%5', '%6') AND "
                          "coalesce(Detail, '') <> '%2';")
        .arg(Table, ForgottenDetail(), id, KindText(Kind::Added), KindText(Kind::Changed), KindText(Kind::Permit));
}

QStringList sqliteTriggers()
{
    const QString plate = Schema::Quoted(Schema::PlateField);
    const QStringList fields = recordNames();
    const QString plateOf = QStringLiteral("(SELECT %1 FROM %2 WHERE Id = %3)").arg(plate, Schema::RecordTable);
    const auto changes = [](const QStringList& names, const QString& o, const QString& n) {
        return QStringLiteral("(SELECT json_group_object(k, json_array(o, n)) %1)").arg(sqliteChanges(names, o, n));
    };
    const QString photo = Schema::Quoted(Schema::PhotoField);
    const auto photoOf = [&](const QString& row) {
        return row.isEmpty() ? QStringLiteral("NULL")
                             : QStringLiteral("json_object('size', length(%1%2))").arg(row, photo);
    };
    const auto photoChange = [&](const QString& o, const QString& n) {
        return QStringLiteral("json_object('%1', json_array(%2, %3))").arg(Schema::PhotoField, photoOf(o), photoOf(n));
    };
    const QString permitRecord = QStringLiteral("coalesce(new.%1, old.%1)").arg(Permits::RecordColumn);
    return {
        QStringLiteral("CREATE TRIGGER KelvoAuditAdded AFTER INSERT ON %1 BEGIN %2 END")
            .arg(Schema::RecordTable,
                 sqliteEntry(KindText(Kind::Added), QStringLiteral("new.Id"), QStringLiteral("new.") + plate,
                             changes(fields, {}, QStringLiteral("new.")))),
        QStringLiteral("CREATE TRIGGER KelvoAuditChanged AFTER UPDATE ON %1 WHEN EXISTS (SELECT 1 %2) BEGIN %3 END")
            .arg(Schema::RecordTable, sqliteChanges(fields, QStringLiteral("old."), QStringLiteral("new.")),
                 sqliteEntry(KindText(Kind::Changed), QStringLiteral("new.Id"), QStringLiteral("new.") + plate,
                             changes(fields, QStringLiteral("old."), QStringLiteral("new.")))),
        // A record removed takes its values out of the trail: only its number and plate stay.
        QStringLiteral("CREATE TRIGGER KelvoAuditRemoved AFTER DELETE ON %1 BEGIN %2 %3 END")
            .arg(Schema::RecordTable, forgetting(QStringLiteral("old.Id")),
                 sqliteEntry(KindText(Kind::Removed), QStringLiteral("old.Id"), QStringLiteral("old.") + plate,
                             QStringLiteral("json_object('forgot', old.Id)"))),
        QStringLiteral("CREATE TRIGGER KelvoAuditPhotoAdded AFTER INSERT ON %1 BEGIN %2 END")
            .arg(Schema::PhotoTable,
                 sqliteEntry(KindText(Kind::Changed), QStringLiteral("new.Id"), plateOf.arg(QStringLiteral("new.Id")),
                             photoChange({}, QStringLiteral("new.")))),
        QStringLiteral(
            "CREATE TRIGGER KelvoAuditPhotoChanged AFTER UPDATE ON %1 WHEN old.%2 IS NOT new.%2 BEGIN %3 END")
            .arg(Schema::PhotoTable, photo,
                 sqliteEntry(KindText(Kind::Changed), QStringLiteral("new.Id"), plateOf.arg(QStringLiteral("new.Id")),
                             photoChange(QStringLiteral("old."), QStringLiteral("new.")))),
        // Not for a photo that goes with its record.
        QStringLiteral(
            "CREATE TRIGGER KelvoAuditPhotoRemoved AFTER DELETE ON %1 WHEN EXISTS (SELECT 1 FROM %2 WHERE Id "
            "= old.Id) BEGIN %3 END")
            .arg(Schema::PhotoTable, Schema::RecordTable,
                 sqliteEntry(KindText(Kind::Changed), QStringLiteral("old.Id"), plateOf.arg(QStringLiteral("old.Id")),
                             photoChange(QStringLiteral("old."), {}))),
        QStringLiteral("CREATE TRIGGER KelvoAuditPermitAdded AFTER INSERT ON %1 BEGIN %2 END")
            .arg(Permits::PermitTable,
                 sqliteEntry(KindText(Kind::Permit), QStringLiteral("new.") + Permits::RecordColumn,
                             plateOf.arg(QStringLiteral("new.") + Permits::RecordColumn),
                             changes(permitNames(), {}, QStringLiteral("new.")))),
        QStringLiteral(
            "CREATE TRIGGER KelvoAuditPermitChanged AFTER UPDATE ON %1 WHEN EXISTS (SELECT 1 %2) BEGIN %3 END")
            .arg(Permits::PermitTable, sqliteChanges(permitNames(), QStringLiteral("old."), QStringLiteral("new.")),
                 sqliteEntry(KindText(Kind::Permit), permitRecord, plateOf.arg(permitRecord),
                             changes(permitNames(), QStringLiteral("old."), QStringLiteral("new.")))),
        QStringLiteral("CREATE TRIGGER KelvoAuditPermitRemoved AFTER DELETE ON %1 BEGIN %2 END")
            .arg(Permits::PermitTable,
                 sqliteEntry(KindText(Kind::Permit), QStringLiteral("old.") + Permits::RecordColumn,
                             plateOf.arg(QStringLiteral("old.") + Permits::RecordColumn),
                             changes(permitNames(), QStringLiteral("old."), {}))),
    };
}

// The server's triggers: the account and desk that the program handed to the server for its session, none for
// another program's (psql's) change, which the function names by its database role.
QStringList serverTriggers()
{
    const QString who = QStringLiteral("current_setting('kelvo.account', true), current_setting('kelvo.role', true), "
                                       "current_setting('kelvo.desk', true)");
    const QString diff = QStringLiteral(
        "SELECT jsonb_object_agg(key, jsonb_build_array(o.value, n.value)) INTO v_detail FROM jsonb_each(%1) n "
        "FULL JOIN jsonb_each(%2) o USING (key) WHERE key IS DISTINCT FROM 'id' AND coalesce(n.value, "
        "'null'::jsonb) IS DISTINCT FROM coalesce(o.value, 'null'::jsonb);");
    const QString newRow = QStringLiteral("CASE WHEN TG_OP = 'DELETE' THEN '{}'::jsonb ELSE to_jsonb(NEW) END");
    const QString oldRow = QStringLiteral("CASE WHEN TG_OP = 'INSERT' THEN '{}'::jsonb ELSE to_jsonb(OLD) END");
    const QString plate = Schema::Quoted(Schema::PlateField);
    const QString photo = Schema::Quoted(Schema::PhotoField);
    const auto photoOf = [&](const QString& row) {
        return QStringLiteral("jsonb_build_object('size', length(%1.%2), 'sha256', encode(sha256(%1.%2), 'hex'))")
            .arg(row, photo);
    };
    QStringList statements{
        QStringLiteral(R"(CREATE OR REPLACE FUNCTION kelvo_audit_record() RETURNS trigger LANGUAGE plpgsql AS $body$
DECLARE v_detail jsonb;
BEGIN
  IF TG_OP = 'DELETE' THEN
    %1
    PERFORM %2(%3, '%4', OLD.Id, OLD.%5, NULL, jsonb_build_object('forgot', OLD.Id)::text);
    RETURN OLD;
  END IF;
  %6
  IF v_detail IS NOT NULL THEN
    PERFORM %2(%3, CASE TG_OP WHEN 'INSERT' THEN '%7' ELSE '%8' END, NEW.Id, NEW.%5, NULL, v_detail::text);
  END IF;
  RETURN NEW;
END $body$)")
            .arg(forgetting(QStringLiteral("OLD.Id")), AppendFunction, who, KindText(Kind::Removed), plate,
                 diff.arg(newRow, oldRow), KindText(Kind::Added), KindText(Kind::Changed)),
        QStringLiteral(R"(CREATE OR REPLACE FUNCTION kelvo_audit_photo() RETURNS trigger LANGUAGE plpgsql AS $body$
DECLARE v_id bigint; v_old jsonb; v_new jsonb;
BEGIN
  IF TG_OP = 'UPDATE' AND OLD.%1 IS NOT DISTINCT FROM NEW.%1 THEN RETURN NEW; END IF;
  IF TG_OP = 'DELETE' THEN v_id := OLD.Id; ELSE v_id := NEW.Id; END IF;
  IF NOT EXISTS (SELECT 1 FROM %2 WHERE Id = v_id) THEN RETURN NULL; END IF;
  IF TG_OP <> 'INSERT' THEN v_old := %3; END IF;
  IF TG_OP <> 'DELETE' THEN v_new := %4; END IF;
  PERFORM %5(%6, '%7', v_id, (SELECT %8 FROM %2 WHERE Id = v_id), NULL,
    jsonb_build_object('%9', jsonb_build_array(v_old, v_new))::text);
  RETURN NULL;
END $body$)")
            .arg(photo, Schema::RecordTable, photoOf(QStringLiteral("OLD")), photoOf(QStringLiteral("NEW")),
                 AppendFunction, who, KindText(Kind::Changed), plate)
            .arg(Schema::PhotoField),
        QStringLiteral(R"(CREATE OR REPLACE FUNCTION kelvo_audit_permit() RETURNS trigger LANGUAGE plpgsql AS $body$
DECLARE v_detail jsonb; v_id bigint;
BEGIN
  IF TG_OP = 'DELETE' THEN v_id := OLD.%1; ELSIF TG_OP = 'INSERT' THEN v_id := NEW.%1;
  ELSE v_id := coalesce(NEW.%1, OLD.%1); END IF;
  %2
  IF v_detail IS NOT NULL THEN
    PERFORM %3(%4, '%5', v_id, (SELECT %6 FROM %7 WHERE Id = v_id), NULL, v_detail::text);
  END IF;
  RETURN NULL;
END $body$)")
            .arg(Permits::RecordColumn, diff.arg(newRow, oldRow), AppendFunction, who, KindText(Kind::Permit), plate,
                 Schema::RecordTable),
    };
    const std::pair<QString, QString> watched[] = {{Schema::RecordTable, QStringLiteral("kelvo_audit_record")},
                                                   {Schema::PhotoTable, QStringLiteral("kelvo_audit_photo")},
                                                   {Permits::PermitTable, QStringLiteral("kelvo_audit_permit")}};
    for (const auto& [table, function] : watched)
        statements << QStringLiteral("CREATE TRIGGER %1Audit AFTER INSERT OR UPDATE OR DELETE ON %1 FOR EACH ROW "
                                     "EXECUTE FUNCTION %2()")
                          .arg(table, function);
    return statements;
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
                       "Kind TEXT NOT NULL, RecordId %2, Plate TEXT, Detail TEXT, DetailHash TEXT NOT NULL DEFAULT '', "
                       "Prev TEXT NOT NULL DEFAULT '', Hash TEXT, PlateKey TEXT)")
            .arg(Table, server ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER")),
        QStringLiteral("CREATE INDEX KelvoAuditAt ON %1 (At)").arg(Table),
        QStringLiteral("CREATE INDEX KelvoAuditRecord ON %1 (RecordId)").arg(Table),
        QStringLiteral("CREATE INDEX KelvoAuditPlate ON %1 (PlateKey)").arg(Table),
    };
    if (!server) {
        statements << QStringLiteral("CREATE INDEX KelvoAuditUnsealed ON %1 (Seq) WHERE Hash IS NULL").arg(Table)
                   << QStringLiteral("CREATE TABLE %1 (Id INTEGER PRIMARY KEY CHECK (Id = 1), Account TEXT, Role TEXT, "
                                     "Desk TEXT)")
                          .arg(SessionTable)
                   << TriggerStatements(kind);
    }
    if (server) {
        statements << serverFunction() << serverGuard()
                   << QStringLiteral("CREATE TRIGGER KelvoAuditGuard BEFORE UPDATE OR DELETE ON %1 FOR EACH ROW "
                                     "EXECUTE FUNCTION kelvo_audit_guard()")
                          .arg(Table)
                   << QStringLiteral("CREATE TRIGGER KelvoAuditTruncate BEFORE TRUNCATE ON %1 FOR EACH STATEMENT "
                                     "EXECUTE FUNCTION kelvo_audit_guard()")
                          .arg(Table)
                   << TriggerStatements(kind);
    }
    return statements;
}

QStringList TriggerStatements(Engine::Kind kind)
{
    return kind == Engine::Kind::PostgreSQL ? serverTriggers() : sqliteTriggers();
}

QStringList TriggerNames(Engine::Kind kind)
{
    QStringList names;
    static const QRegularExpression name(QStringLiteral("^CREATE TRIGGER (\\w+)"));
    for (const QString& statement : TriggerStatements(kind)) {
        const QRegularExpressionMatch match = name.match(statement);
        if (match.hasMatch())
            names << match.captured(1);
    }
    return names;
}

bool HasTable(Connection& connection)
{
    return connection.GetEngine().HasTable(connection, Table);
}

void CreateMissing(Connection& connection)
{
    // The trail's triggers watch the permits.
    Permits::CreateMissing(connection);
    if (HasTable(connection))
        return;
    const QStringList statements = Statements(connection.GetEngine().Which());
    transaction(connection, [&] {
        for (const QString& statement : statements)
            connection.Exec(statement);
        return 0;
    });
    ++trailsMadeCounter();
}

void PrepareRegister(Connection& connection)
{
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
    return transaction(connection, [&] { return append(connection, entry); });
}

bool Record(Kind kind, std::int64_t record, const QString& plate, const QJsonObject& detail)
{
    try {
        Connection connection(QStringLiteral("AuditRecord"));
        Store::UseRegister(connection);
        connection.Open();
        if (!HasTable(connection))
            return false;
        Append(connection, kind, record, plate, detail);
        return true;
    } catch (const DatabaseError& error) {
        qWarning("The audit trail's entry was not written: %s", qPrintable(error.Text()));
        return false;
    }
}

bool Record(Connection& server, Kind kind, std::int64_t record, const QString& plate, const QJsonObject& detail)
{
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
                if (!query.value(11).toString().isEmpty())
                    return Finding{e.seq, Finding::Why::Changed};
            }
            break;
        }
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
        if (HashOf(HashedText(e)) != e.hash)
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
        Seal(connection); // while what it follows is still there
        if (connection.GetEngine().Which() == Engine::Kind::PostgreSQL)
            connection.Exec(QStringLiteral("SELECT set_config('kelvo.purge_before', ?, true)"), {limit});
        const int removed = std::max(
            0,
            connection.Exec(QStringLiteral("DELETE FROM %1 WHERE Seq <= ?").arg(Table), {through}).numRowsAffected());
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

void Seal(Connection& connection)
{
    if (connection.GetEngine().Which() == Engine::Kind::PostgreSQL)
        return; // the server's function seals each entry as it adds it
    QSqlQuery unsealed = connection.Exec(QStringLiteral("SELECT %1 FROM %2 WHERE Hash IS NULL ORDER BY Seq")
                                             .arg(columns().mid(0, 12).join(u','), Table));
    std::vector<Entry> entries;
    while (unsealed.next())
        entries.push_back(entryAt(unsealed));
    unsealed.finish();
    if (entries.empty())
        return;
    QSqlQuery head = connection.Exec(
        QStringLiteral("SELECT Hash FROM %1 WHERE Hash IS NOT NULL AND Seq < ? ORDER BY Seq DESC LIMIT 1").arg(Table),
        {qlonglong(entries.front().seq)});
    QString prev = head.next() ? head.value(0).toString() : QString();
    head.finish();
    for (Entry& e : entries) {
        // A photo is recorded by its size; its digest is taken here, from the photo the transaction stored.
        QJsonObject detail = QJsonDocument::fromJson(e.detail.toUtf8()).object();
        QJsonArray photo = detail.value(Schema::PhotoField).toArray();
        if (photo.size() == 2 && photo[1].isObject() && e.record) {
            QSqlQuery stored = connection.Exec(QStringLiteral("SELECT %1 FROM %2 WHERE Id = ?")
                                                   .arg(Schema::Quoted(Schema::PhotoField), Schema::PhotoTable),
                                               {qlonglong(e.record)});
            QJsonObject now = photo[1].toObject();
            if (stored.next() && stored.value(0).toByteArray().size() == now.value(QStringLiteral("size")).toInteger())
                now.insert(QStringLiteral("sha256"), HashOf(stored.value(0).toByteArray()));
            photo[1] = now;
            detail.insert(Schema::PhotoField, photo);
            e.detail = compact(detail);
        }
        e.detailHash = HashOf(e.detail.toUtf8());
        e.prev = prev;
        e.hash = HashOf(HashedText(e));
        connection.ExecPrepared(QStringLiteral("UPDATE %1 SET Detail = ?, DetailHash = ?, Prev = ?, Hash = ?, PlateKey "
                                               "= ? WHERE Seq = ?")
                                    .arg(Table),
                                {nullable(e.detail), e.detailHash,
                                 QVariant(e.prev.isNull() ? QStringLiteral("") : e.prev), e.hash,
                                 nullable(Permits::PlateKey(e.plate)), qlonglong(e.seq)});
        prev = e.hash;
    }
}

namespace {

// What a connection has told its store of who writes.
struct Session
{
    int generation = -1;
    int epoch = -1;
    bool trail = false;
    Actor opened; // on a server: the actor its options name
    Actor actor;  // and the one its session's settings hold
};

bool sameActor(const Actor& a, const Actor& b)
{
    return a.account == b.account && a.role == b.role && a.desk == b.desk;
}

} // namespace

void Attach(Connection& connection)
{
    auto session = std::make_shared<Session>();
    // A server connection opens with the actor of now in its options (UseRegister), at no round trip.
    session->opened = actor();
    const auto beginning = [session](Connection& c) {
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
                c.Exec(QStringLiteral("SELECT set_config('kelvo.account', ?, false), set_config('kelvo.role', ?, "
                                      "false), set_config('kelvo.desk', ?, false)"),
                       {who.account, who.role, who.desk});
                session->actor = who;
            }
        } else if (session->trail) {
            c.Exec(QStringLiteral("INSERT OR REPLACE INTO %1 (Id, Account, Role, Desk) VALUES (1, ?, ?, ?)")
                       .arg(SessionTable),
                   {nullable(who.account), nullable(who.role), nullable(who.desk)});
        }
    };
    const auto committing = [session](Connection& c) {
        if (!session->trail || c.GetEngine().Which() == Engine::Kind::PostgreSQL)
            return;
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
