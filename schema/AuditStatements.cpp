// The statements that make the trail on each engine: its table, a file's triggers that add entries unsealed, a
// server's function that adds them chained and the triggers that call it.
#include "schema/Audit.h"

#include "schema/Permits.h"
#include "schema/Schema.h"

#include <QRegularExpression>

namespace Audit {

namespace {

// The server's append: the head read under a lock taken by an earlier statement of the function, so that two
// desks never chain to the same entry. Its text must be HashedText's exactly. The head by the key's index, always:
// a plan made while the trail was empty (a register just made) reads the whole table, and a session keeps it for
// every entry after until the table's statistics change, which a long transaction's own entries never do.
QString serverFunction()
{
    return QStringLiteral(
               R"(CREATE OR REPLACE FUNCTION %1(p_account text, p_role text, p_desk text, p_kind text, p_record bigint,
  p_plate text, p_plate_key text, p_detail text) RETURNS bigint LANGUAGE plpgsql SECURITY DEFINER
  SET search_path = public SET enable_seqscan = off AS $body$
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
// another program's (psql's) change, which the function names by its database role. Their lookups by a key, as the
// append's: a plan made on an empty register would scan the table at every row of a long transaction.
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
        QStringLiteral(R"(CREATE OR REPLACE FUNCTION kelvo_audit_record() RETURNS trigger LANGUAGE plpgsql
  SET enable_seqscan = off AS $body$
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
        QStringLiteral(R"(CREATE OR REPLACE FUNCTION kelvo_audit_photo() RETURNS trigger LANGUAGE plpgsql
  SET enable_seqscan = off AS $body$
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
        QStringLiteral(R"(CREATE OR REPLACE FUNCTION kelvo_audit_permit() RETURNS trigger LANGUAGE plpgsql
  SET enable_seqscan = off AS $body$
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

} // namespace

QStringList Statements(Engine::Kind kind)
{
    const bool server = kind == Engine::Kind::PostgreSQL;
    QStringList statements{
        QStringLiteral("CREATE TABLE %1 (Seq %2 PRIMARY KEY, At TEXT NOT NULL, Account TEXT, Role TEXT, Desk TEXT, "
                       "Kind TEXT NOT NULL, RecordId %2, Plate TEXT, Detail TEXT, DetailHash TEXT NOT NULL DEFAULT '', "
                       "Prev TEXT NOT NULL DEFAULT '', Hash TEXT, PlateKey TEXT)")
            .arg(Table, server ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER")),
        // Each filter of the window counted and paged by an index: the number last, so that a server counts and
        // finds the ends from the index alone, and reads a page in the number's order.
        QStringLiteral("CREATE INDEX KelvoAuditAt ON %1 (At, Seq)").arg(Table),
        QStringLiteral("CREATE INDEX KelvoAuditRecord ON %1 (RecordId)").arg(Table),
        QStringLiteral("CREATE INDEX KelvoAuditPlate ON %1 (PlateKey)").arg(Table),
        QStringLiteral("CREATE INDEX KelvoAuditAccount ON %1 (Account, Seq)").arg(Table),
        QStringLiteral("CREATE INDEX KelvoAuditKind ON %1 (Kind, Seq)").arg(Table),
        QStringLiteral("CREATE INDEX KelvoAuditAccountKind ON %1 (Account, Kind, Seq)").arg(Table),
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

} // namespace Audit
