/*
 * Keeps the permit rows and plate keys that sit beside the register's records. The helpers at the
 * top build the shared number comparison, run work inside one transaction and write a whole permit
 * row. The public functions read rows (Find, OfRecord, and PermitAt through Columns), act on them
 * (Reissue, Revoke, Extend, SetValidity) and keep the key table in step with the records' plates.
 * Each clerk command reads the record's current permit through OfRecord, changes the Permit in
 * memory and writes it back with store inside transaction, so a throw rolls back every statement
 * it ran.
 */
#include "schema/Permits.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/Schema.h"

#include <QRegularExpression>
#include <QSqlQuery>

namespace Permits {

namespace {

// The gate's comparison of numbers, as its indexes spell it.
QString numberKey(const QString& operand)
{
    // Spaces and hyphens are dropped and letters upper-cased in SQL, so "p 2026-1" and "P20261"
    // compare equal. The text matches the KelvoPermitNumberKey index expression character for
    // character, so the engine can use that index.
    return QStringLiteral("upper(replace(replace(%1, ' ', ''), '-', ''))").arg(operand);
}

// Runs `work` in a transaction of its own, or in the caller's.
template <class Work> auto transaction(Connection& connection, Work&& work) -> decltype(work())
{
    // Nested case: the caller's transaction owns the commit and rollback, so a throw from work
    // passes up unchanged and the caller decides.
    if (connection.InTransaction())
        return work();
    connection.Transaction();
    try {
        // The void case cannot bind a result, so it has its own branch; both branches commit only
        // after work returns.
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            connection.Commit();
        } else {
            auto result = work();
            connection.Commit();
            return result;
        }
    } catch (...) {
        // Any exception, DatabaseError or other, undoes every statement work ran before it is
        // thrown on.
        connection.Rollback();
        throw;
    }
}

// Writes the permit's row, made or replaced whole.
void store(Connection& connection, const Permit& permit)
{
    // Upsert keyed by the number column: a new number inserts, and an existing one has every other
    // column overwritten, so the Permit passed in must hold the whole row. Typed NULLs are bound
    // for a record of 0 and for a null validUntil. They are also bound for revokedOn and reason
    // whenever the permit is not revoked, which is how Extend clears a revocation.
    connection.Exec(
        QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5, %6, %7) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (%2) DO UPDATE "
                       "SET %3 = excluded.%3, %4 = excluded.%4, %5 = excluded.%5, %6 = excluded.%6, %7 = excluded.%7")
            .arg(PermitTable, Schema::Quoted(Schema::PermitField), RecordColumn, Schema::Quoted(ValidUntilField),
                 Schema::Quoted(StateField), Schema::Quoted(RevokedOnField), Schema::Quoted(ReasonField)),
        {permit.number, permit.record ? QVariant(qlonglong(permit.record)) : QVariant(QMetaType(QMetaType::LongLong)),
         permit.validUntil.isValid() ? QVariant(DateText(permit.validUntil)) : QVariant(QMetaType(QMetaType::QString)),
         permit.revoked ? RevokedState : ValidState,
         permit.revoked ? QVariant(DateText(permit.revokedOn)) : QVariant(QMetaType(QMetaType::QString)),
         permit.revoked && permit.reason ? QVariant(ReasonText(*permit.reason))
                                         : QVariant(QMetaType(QMetaType::QString))});
}

// The record's current permit, refusing a record that has none to act on.
Permit current(Connection& connection, std::int64_t record)
{
    // OfRecord already throws when the record is gone; this adds the case of a record whose number
    // field is blank or only spaces.
    Permit permit = OfRecord(connection, record);
    if (permit.number.trimmed().isEmpty())
        throw DatabaseError(QStringLiteral("此筆資料沒有停車證號"));
    return permit;
}

} // namespace

// Column order here is the offset order PermitAt reads, number at first through reason at first +
// 5. Columns("p") prefixes each name with "p." and joins them with ", ".
QString Columns(const QString& alias)
{
    QStringList columns;
    for (const QString& name :
         {Schema::Quoted(Schema::PermitField), RecordColumn, Schema::Quoted(ValidUntilField),
          Schema::Quoted(StateField), Schema::Quoted(RevokedOnField), Schema::Quoted(ReasonField)})
        columns << alias + QLatin1Char('.') + name;
    return columns.join(QStringLiteral(", "));
}

Permit PermitAt(const QSqlQuery& query, int first)
{
    Permit permit;
    permit.number = query.value(first).toString();
    // A NULL RecordId, left when the record was deleted, reads as 0.
    permit.record = query.value(first + 1).toLongLong();
    // Text that is not a ten-character ISO date, NULL included, gives a null QDate through DateOf.
    permit.validUntil = DateOf(query.value(first + 2).toString());
    // Any state text other than RevokedState counts as not revoked, not only ValidState.
    permit.revoked = query.value(first + 3).toString() == RevokedState;
    permit.revokedOn = DateOf(query.value(first + 4).toString());
    // NULL or unknown text matches no ReasonText, so the reason stays empty.
    permit.reason = ReasonOf(query.value(first + 5).toString());
    // Marks a permit read from a row, unlike the bare permits Find and OfRecord build from a
    // record's field.
    permit.stored = true;
    return permit;
}

QString ReasonText(Reason reason)
{
    // Each enumerator returns here. These texts are what the table stores and ReasonOf compares,
    // so a changed text makes rows written earlier read back with no reason.
    switch (reason) {
    case Reason::Reissued:
        return QStringLiteral("遺失補發");
    case Reason::Withdrawn:
        return QStringLiteral("退學");
    case Reason::Violation:
        return QStringLiteral("違規");
    case Reason::Other:
        return QStringLiteral("其他");
    case Reason::Graduated:
        return QStringLiteral("畢業");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

std::optional<Reason> ReasonOf(const QString& text)
{
    // The inverse by trial over all five reasons, by exact, case-sensitive equality.
    for (Reason reason : {Reason::Reissued, Reason::Withdrawn, Reason::Violation, Reason::Other, Reason::Graduated}) {
        if (ReasonText(reason) == text)
            return reason;
    }
    return std::nullopt;
}

const std::vector<Reason>& ClerkReasons()
{
    // Graduated is left out, so a clerk is offered four reasons; the list is built once, on the
    // first call.
    static const std::vector<Reason> reasons{Reason::Reissued, Reason::Withdrawn, Reason::Violation, Reason::Other};
    return reasons;
}

Verdict Judge(const Permit& permit, const QDate& today)
{
    // Revocation is checked first, so a revoked permit reads as Revoked even when its date has
    // also passed.
    if (permit.revoked)
        return Verdict::Revoked;
    // Strictly after: on its last day the permit is still Valid, and the next day Expired. A null
    // date never expires.
    if (permit.validUntil.isValid() && today > permit.validUntil)
        return Verdict::Expired;
    return Verdict::Valid;
}

QString DateText(const QDate& date)
{
    // yyyy-MM-dd, the ten characters DateOf insists on.
    return date.toString(Qt::ISODate);
}

QDate DateOf(const QString& text)
{
    // Exactly ten characters: Qt's ISO reading would take "2027-07-31T..." as well.
    if (text.size() != 10)
        return {};
    return QDate::fromString(text, Qt::ISODate);
}

QString PlateKey(QStringView plate)
{
    // NFKC first, so full-width forms are already ASCII when the category test and upper-casing
    // see them.
    const QString folded = plate.toString().normalized(QString::NormalizationForm_KC);
    QString key;
    key.reserve(folded.size());
    for (qsizetype i = 0; i < folded.size(); ++i) {
        // A surrogate pair is joined into one code point so its category is judged for the whole
        // character; an unpaired surrogate is taken alone.
        char32_t c = folded[i].unicode();
        const bool pair = folded[i].isHighSurrogate() && i + 1 < folded.size() && folded[i + 1].isLowSurrogate();
        if (pair)
            c = QChar::surrogateToUcs4(folded[i], folded[i + 1]);
        const QChar::Category category = QChar::category(c);
        if (category != QChar::Separator_Space && category != QChar::Punctuation_Dash) {
            if (pair) {
                // Upper-cased as a string so a character outside the basic plane keeps both
                // halves.
                key += QString::fromUcs4(&c, 1).toUpper();
            } else {
                key += folded[i].toUpper();
            }
        }
        // Skips the low half already consumed with its pair.
        if (pair)
            ++i;
    }
    return key;
}

QString CardText(const QString& number, const QString& plate)
{
    // ReadCard accepts exactly one bar, so the pair reads back only when neither part contains
    // '|'.
    return number + QLatin1Char('|') + plate;
}

std::optional<Card> ReadCard(QStringView line)
{
    const qsizetype bar = line.indexOf(QLatin1Char('|'));
    // Rejected: no bar (-1), a bar first or last, or a second bar. For "P2026-1|KLM-0001" the bar
    // is at 7, giving number "P2026-1" and plate "KLM-0001" after trimming.
    if (bar <= 0 || bar == line.size() - 1 || line.indexOf(QLatin1Char('|'), bar + 1) >= 0)
        return std::nullopt;
    return Card{line.left(bar).trimmed().toString(), line.mid(bar + 1).trimmed().toString()};
}

QStringList Statements(Engine::Kind kind)
{
    // The id columns match the record table's key type: BIGINT on PostgreSQL, INTEGER otherwise.
    const bool server = kind == Engine::Kind::PostgreSQL;
    const QString id = server ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
    // Permit statements come first, then the key table's; CreateMissing tells them apart by
    // KeyTable's name. In the first, one arg call fills %1 to %9 and the second fills the %10 left
    // over.
    return {
        // A record removed leaves its permits, and so their numbers, known.
        QStringLiteral("CREATE TABLE %1 (%2 TEXT PRIMARY KEY, %3 %4 REFERENCES %5(Id) ON DELETE SET NULL, %6 TEXT, "
                       "%7 TEXT NOT NULL DEFAULT '%8', %9 TEXT, %10 TEXT)")
            .arg(PermitTable, Schema::Quoted(Schema::PermitField), RecordColumn, id, Schema::RecordTable,
                 Schema::Quoted(ValidUntilField), Schema::Quoted(StateField), ValidState,
                 Schema::Quoted(RevokedOnField))
            .arg(Schema::Quoted(ReasonField)),
        QStringLiteral("CREATE INDEX KelvoPermitRecord ON %1 (%2)").arg(PermitTable, RecordColumn),
        QStringLiteral("CREATE INDEX KelvoPermitNumberKey ON %1 ((%2))")
            .arg(PermitTable, numberKey(Schema::Quoted(Schema::PermitField))),
        QStringLiteral("CREATE TABLE %1 (Id %2 PRIMARY KEY REFERENCES %3(Id) ON DELETE CASCADE, %4 TEXT, %5 TEXT NOT "
                       "NULL)")
            .arg(KeyTable, id, Schema::RecordTable, Schema::Quoted(Schema::PlateField), KeyColumn),
        QStringLiteral("CREATE INDEX KelvoKeyPlate ON %1 (%2)").arg(KeyTable, KeyColumn),
    };
}

bool HasTables(Connection& connection)
{
    const Engine& engine = connection.GetEngine();
    // Both must exist; a register with only one is what CreateMissing repairs.
    return engine.HasTable(connection, PermitTable) && engine.HasTable(connection, KeyTable);
}

void CreateMissing(Connection& connection)
{
    const Engine& engine = connection.GetEngine();
    // Each table is checked on its own, so a register holding one gets only the other and no
    // second CREATE of an existing table.
    const bool permits = engine.HasTable(connection, PermitTable);
    const bool keys = engine.HasTable(connection, KeyTable);
    if (permits && keys)
        return;
    const QStringList statements = Statements(engine.Which());
    // One transaction, so a failure part way leaves no table half made.
    transaction(connection, [&] {
        for (const QString& statement : statements) {
            // The key table's statements, its index included, are the ones naming KeyTable; no
            // permit statement contains that name.
            const bool forKeys = statement.contains(KeyTable);
            if ((forKeys && !keys) || (!forKeys && !permits))
                connection.Exec(statement);
        }
    });
}

int RefreshKeys(Connection& connection, const QString& alsoNeeded)
{
    // PostgreSQL spells null-safe inequality IS DISTINCT FROM and the other engine IS NOT; either
    // way a plate gone NULL still counts as changed.
    const bool server = connection.GetEngine().Which() == Engine::Kind::PostgreSQL;
    const QString plate = Schema::Quoted(Schema::PlateField);
    // A plate written since its key, a record without one, and a key whose record was removed where its foreign
    // key was not enforced (a hand edit of the file): one statement, by the primary keys alone.
    QString sql =
        QStringLiteral("SELECT k.Id, k.%1, 0 FROM %2 k LEFT JOIN %3 x ON x.Id = k.Id WHERE x.Id IS NULL OR "
                       "x.%1 %4 k.%1 UNION ALL SELECT x.Id, NULL, 1 FROM %3 x WHERE NOT EXISTS (SELECT 1 FROM "
                       "%2 k WHERE k.Id = x.Id)")
            .arg(plate, Schema::RecordTable, KeyTable,
                 server ? QStringLiteral("IS DISTINCT FROM") : QStringLiteral("IS NOT"));
    // The appended branch returns no rows but fails when the named table is missing, so the whole
    // query fails with it.
    if (!alsoNeeded.isEmpty())
        sql += QStringLiteral(" UNION ALL SELECT NULL, NULL, 2 FROM %1 WHERE 1 = 0").arg(alsoNeeded);
    QSqlQuery stale = connection.Exec(sql);
    std::vector<std::pair<qlonglong, QString>> changed;
    QVariantList orphans;
    // Column 2 tags the branch. 0 is a record whose key is missing or made from another plate,
    // carrying the record's plate; 1 is a key row whose record no longer exists.
    while (stale.next()) {
        if (stale.value(2).toInt() == 1)
            orphans << stale.value(0);
        else
            changed.emplace_back(stale.value(0).toLongLong(), stale.value(1).toString());
    }
    // Releases the result before the writes that follow on the same connection.
    stale.finish();
    // Nothing stale, so no transaction is opened.
    if (changed.empty() && orphans.isEmpty())
        return 0;
    return transaction(connection, [&] {
        // Key rows of removed records go first, one statement each.
        for (const QVariant& id : orphans)
            connection.Exec(QStringLiteral("DELETE FROM %1 WHERE Id = ?").arg(KeyTable), {id});
        // Many rows a statement: a register of 100,000 plates keyed over a slow link in a few hundred round trips.
        constexpr std::size_t Rows = 500;
        // Batches of at most 500 rows, three parameters a row: 1,234 changed records go as 500,
        // 500 and 234.
        for (std::size_t first = 0; first < changed.size(); first += Rows) {
            const std::size_t n = std::min(Rows, changed.size() - first);
            QStringList marks;
            std::vector<QVariant> values;
            values.reserve(n * 3);
            for (std::size_t i = first; i < first + n; ++i) {
                marks << QStringLiteral("(?, ?, ?)");
                values.emplace_back(changed[i].first);
                values.emplace_back(changed[i].second);
                // The key is computed in C++, so SQL never has to reproduce PlateKey's folding.
                values.emplace_back(PlateKey(changed[i].second));
            }
            connection.Exec(QStringLiteral("INSERT INTO %1 (Id, %2, %3) VALUES %4 ON CONFLICT (Id) DO UPDATE SET %2 = "
                                           "excluded.%2, %3 = excluded.%3")
                                .arg(KeyTable, plate, KeyColumn, marks.join(u',')),
                            values);
        }
        // Counts deleted orphan keys and upserted keys together.
        return int(orphans.size() + changed.size());
    });
}

void RefreshKey(Connection& connection, std::int64_t record)
{
    const QString plate = Schema::Quoted(Schema::PlateField);
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT %1 FROM %2 WHERE Id = ?").arg(plate, Schema::RecordTable),
                                      {qlonglong(record)});
    // No record: its key row goes too, so a deleted record leaves no key to match.
    if (!query.next()) {
        connection.Exec(QStringLiteral("DELETE FROM %1 WHERE Id = ?").arg(KeyTable), {qlonglong(record)});
        return;
    }
    const QString text = query.value(0).toString();
    query.finish();
    RefreshKey(connection, record, text);
}

void RefreshKey(Connection& connection, std::int64_t record, const QString& plate)
{
    // Upsert by record id, keeping the plate beside its key so RefreshKeys can later see whether
    // the plate moved on.
    connection.Exec(QStringLiteral("INSERT INTO %1 (Id, %2, %3) VALUES (?, ?, ?) ON CONFLICT (Id) DO UPDATE SET %2 = "
                                   "excluded.%2, %3 = excluded.%3")
                        .arg(KeyTable, Schema::Quoted(Schema::PlateField), KeyColumn),
                    {qlonglong(record), plate, PlateKey(plate)});
}

std::optional<Permit> Find(Connection& connection, const QString& number)
{
    // Blank input finds nothing, without querying.
    if (number.trimmed().isEmpty())
        return std::nullopt;
    const QString permitKey = numberKey(Schema::Quoted(Schema::PermitField));
    // Rows are searched first, with numberKey on both sides. When several stored numbers fold
    // alike, ORDER BY number makes the choice the same each time.
    QSqlQuery stored = connection.Exec(QStringLiteral("SELECT %1 FROM %2 p WHERE %3 = %4 ORDER BY p.%5 LIMIT 1")
                                           .arg(Columns(QStringLiteral("p")), PermitTable,
                                                numberKey(QStringLiteral("p.") + Schema::Quoted(Schema::PermitField)),
                                                numberKey(QStringLiteral("?")), Schema::Quoted(Schema::PermitField)),
                                       {number});
    if (stored.next())
        return PermitAt(stored, 0);
    // No row found, so the lowest-Id record whose field holds the number is used. The permit built
    // has no row, so it is valid with no date and stored stays false.
    QSqlQuery held = connection.Exec(
        QStringLiteral("SELECT Id, %1 FROM %2 WHERE %3 = %4 ORDER BY Id LIMIT 1")
            .arg(Schema::Quoted(Schema::PermitField), Schema::RecordTable, permitKey, numberKey(QStringLiteral("?"))),
        {number});
    if (!held.next())
        return std::nullopt;
    Permit permit;
    permit.record = held.value(0).toLongLong();
    permit.number = held.value(1).toString();
    return permit;
}

Permit OfRecord(Connection& connection, std::int64_t record)
{
    // LEFT JOIN on the exact number text, so a record whose number has no row still returns one
    // line, with NULL permit columns.
    QSqlQuery query = connection.Exec(
        QStringLiteral("SELECT k.%1, %2 FROM %3 k LEFT JOIN %4 p ON p.%1 = k.%1 WHERE "
                       "k.Id = ?")
            .arg(Schema::Quoted(Schema::PermitField), Columns(QStringLiteral("p")), Schema::RecordTable, PermitTable),
        {qlonglong(record)});
    if (!query.next())
        throw DatabaseError(QStringLiteral("此筆資料已被其他人刪除"));
    // Column 1 is the row's number, its primary key, so NULL there means no row joined.
    if (query.value(1).isNull()) {
        Permit permit;
        permit.number = query.value(0).toString();
        permit.record = record;
        return permit;
    }
    Permit permit = PermitAt(query, 1);
    // The row's RecordId may be 0 or another record sharing the number, so the record asked for is
    // set back.
    permit.record = record;
    return permit;
}

QString NextNumber(Connection& connection, const QString& number)
{
    // A trailing -R and digits is stripped, so reissuing P7-R1 counts up from base P7 rather than
    // making P7-R1-R1.
    static const QRegularExpression reissued(QStringLiteral("-R[0-9]+$"));
    QString base = number.trimmed();
    base.remove(reissued);
    const QString permitKey = numberKey(QStringLiteral("?"));
    // Counts the candidate among stored rows and records' fields, both through numberKey. A number
    // differing only in case, spaces or hyphens therefore counts as taken.
    const QString taken =
        QStringLiteral("SELECT (SELECT count(*) FROM %1 WHERE %2 = %3) + (SELECT count(*) FROM %4 WHERE %5 = %3)")
            .arg(PermitTable, numberKey(Schema::Quoted(Schema::PermitField)), permitKey, Schema::RecordTable,
                 numberKey(Schema::Quoted(Schema::PermitField)));
    // Tries n = 1, 2, … and returns the first candidate counted zero times: with P7-R1 and P7-R2
    // taken, the answer is P7-R3.
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1-R%2").arg(base).arg(n);
        QSqlQuery query = connection.Exec(taken, {candidate, candidate});
        if (query.next() && query.value(0).toLongLong() == 0)
            return candidate;
    }
}

QString Reissue(Connection& connection, std::int64_t record, const QDate& today)
{
    return transaction(connection, [&] {
        // Throws before anything is written when the record is gone or has no number.
        Permit old = current(connection, record);
        const QString number = NextNumber(connection, old.number);
        Permit fresh;
        fresh.number = number;
        fresh.record = record;
        fresh.validUntil = old.validUntil;
        old.revoked = true;
        old.revokedOn = today;
        old.reason = Reason::Reissued;
        // The old row is stored first, revoked. The fresh number has no row yet, so store inserts
        // it as valid with the old date.
        store(connection, old);
        store(connection, fresh);
        // Last, the record is pointed at the new number; all of it commits or rolls back together.
        connection.Exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE Id = ?")
                            .arg(Schema::RecordTable, Schema::Quoted(Schema::PermitField)),
                        {number, qlonglong(record)});
        return number;
    });
}

void Revoke(Connection& connection, std::int64_t record, Reason reason, const QDate& today)
{
    transaction(connection, [&] {
        // Revoking again overwrites the earlier date and reason.
        Permit permit = current(connection, record);
        permit.revoked = true;
        permit.revokedOn = today;
        permit.reason = reason;
        store(connection, permit);
    });
}

void Extend(Connection& connection, std::int64_t record, const QDate& until)
{
    transaction(connection, [&] {
        Permit permit = current(connection, record);
        permit.validUntil = until;
        // Clearing these makes store write ValidState and NULL revocation columns.
        permit.revoked = false;
        permit.revokedOn = {};
        permit.reason.reset();
        store(connection, permit);
    });
}

int SetValidity(Connection& connection, const QString& division, const QString& department, const QString& klass,
                const QDate& until)
{
    // Only records with a non-empty number take part.
    QStringList where{QStringLiteral("coalesce(%1, '') <> ''").arg(Schema::Quoted(Schema::PermitField))};
    // The until value leads the list because its ? sits in the SELECT list, ahead of the WHERE
    // placeholders appended below in division, department, class order.
    std::vector<QVariant> values{until.isValid() ? QVariant(DateText(until)) : QVariant(QMetaType(QMetaType::QString))};
    const std::pair<QString, QString> levels[] = {
        {Schema::DivisionField, division}, {Schema::DepartmentField, department}, {Schema::ClassField, klass}};
    for (const auto& [field, value] : levels) {
        // An empty level adds no condition: empty department and class cover the whole division,
        // and all three empty cover every record.
        if (!value.isEmpty()) {
            where << Schema::Quoted(field) + QStringLiteral(" = ?");
            values.emplace_back(value);
        }
    }
    const QString number = Schema::Quoted(Schema::PermitField);
    // One row per number, though two records share one: a number is one permit.
    const QString sql =
        QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5) SELECT %2, min(Id), ?, '%6' FROM %7 WHERE %8 GROUP BY %2 "
                       "ON CONFLICT (%2) DO UPDATE SET %4 = excluded.%4 WHERE %1.%5 = '%6'")
            .arg(PermitTable, number, RecordColumn, Schema::Quoted(ValidUntilField), Schema::Quoted(StateField),
                 ValidState, Schema::RecordTable, where.join(QStringLiteral(" AND ")));
    // The upsert's WHERE leaves existing revoked rows as they are. New rows take min(Id) of the
    // records sharing the number, and ValidState. numRowsAffected may be -1 when the driver cannot
    // tell, hence the floor of zero.
    return transaction(connection, [&] { return std::max(0, connection.Exec(sql, values).numRowsAffected()); });
}

} // namespace Permits
