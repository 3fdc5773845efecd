/*
 * Turns a record set's inserts, updates and deletions into SQL for the table and its blob side
 * tables. Each write runs inside connection_.Write, in a transaction that is rolled back and
 * rethrown on any failure. The statements of one write go in batches through ExecTogether, led by
 * the engine's write-identity statement when it has one, and that statement's result is handed
 * back to Write as the write's identity. An update checks itself: its WHERE clause compares every
 * text and every read blob with what was read, and no affected row raises RowChangedText.
 * unresolvedId_ and unresolvedDelete_ carry a write whose outcome was lost over to the next call,
 * and Forget clears them.
 */
#include "dataset/RowWriter.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"

#include <QSqlQuery>
#include <QStringList>
#include <algorithm>

RowWriter::RowWriter(QString componentName, Connection& connection, QString tableName, const std::vector<Field>& fields)
    : componentName_(std::move(componentName)), connection_(connection), tableName_(std::move(tableName)),
      fields_(fields)
{
}

// Every table and column name goes through the engine's quoting, so the SQL uses that engine's
// identifier syntax.
QString RowWriter::quoted(const QString& identifier) const
{
    return connection_.GetEngine().Quote(identifier);
}

// Starts id at 0 and lets write fill it with the identity that the INSERT returned.
std::int64_t RowWriter::Insert(const std::vector<QVariant>& values, const std::vector<bool>& changed)
{
    std::int64_t id = 0;
    write(id, true, values, changed, nullptr, nullptr);
    return id;
}

// Passes the originals so that write can add them to the UPDATE's WHERE clause.
void RowWriter::Update(std::int64_t id, const std::vector<QVariant>& values, const std::vector<bool>& changed,
                       const std::vector<QVariant>& original, const std::vector<bool>& originalKnown)
{
    write(id, false, values, changed, &original, &originalKnown);
}

bool RowWriter::Exists(std::int64_t id) const
{
    QSqlQuery found = connection_.Exec(QStringLiteral("SELECT 1 FROM %1 WHERE Id = ?").arg(quoted(tableName_)),
                                       {QVariant::fromValue<qlonglong>(id)});
    // Found means the query yielded a row, so a missing row gives false rather than an error.
    return found.next();
}

void RowWriter::write(std::int64_t& id, bool isNew, const std::vector<QVariant>& values,
                      const std::vector<bool>& changed, const std::vector<QVariant>* original,
                      const std::vector<bool>* originalKnown)
{
    // These are the text columns to set: every text field for a new row, only the changed ones for
    // a stored row. Blobs never go here, because they live in side tables.
    QStringList setColumns;
    std::vector<QVariant> setValues;
    for (size_t f = 0; f < fields_.size(); ++f) {
        if (fields_[f].Kind() == FieldKind::Text && (isNew || changed[f])) {
            setColumns.push_back(quoted(fields_[f].FieldName()));
            setValues.push_back(values[f]);
        }
    }
    // True when any field changed, text or blob, so a change to a blob alone still gets the row's
    // check.
    const bool written = std::find(changed.begin(), changed.end(), true) != changed.end();
    // A row inserted by a write whose answer was lost, found committed now, is the row of this change.
    std::int64_t result = isNew ? unresolvedId_ : id;
    // This may be empty. Then no identity statement is sent, and ranOf reads results from index 0.
    const QString identitySql = connection_.GetEngine().WriteIdentitySql();
    connection_.Write(unresolved_, [&](QVariant& identity) {
        // Copied on each run of the lambda, because the update appends its key and originals to
        // it, and each run must start from the bare values.
        std::vector<QVariant> bound = setValues;
        connection_.Transaction();
        try {
            // The write's identity, the row's statement and, for a stored row, its photo go together: one
            // exchange with a server, and COMMIT the other.
            Engine::Statements together;
            if (!identitySql.isEmpty())
                together.push_back({identitySql, {}});
            // Maps a statement's position among the real statements to its result, skipping the
            // identity statement's result when it leads. For example, with identity SQL,
            // ranOf(ran, 0) is ran[1].
            const auto ranOf = [&](const std::vector<Engine::Ran>& ran, std::size_t at) -> const Engine::Ran& {
                return ran.at(at + (identitySql.isEmpty() ? 0 : 1));
            };
            // The INSERT runs on its own first, because the blob statements need the key it
            // returns. The batch is then cleared so that the blob statements form a second batch.
            if (isNew) {
                together.push_back(
                    {(setColumns.isEmpty()
                          ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoted(tableName_))
                          : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(quoted(tableName_), setColumns.join(QStringLiteral(", ")),
                                     QStringList(setColumns.size(), QStringLiteral("?")).join(QStringLiteral(", ")))) +
                         connection_.GetEngine().ReturningId(),
                     bound});
                const std::vector<Engine::Ran> ran = connection_.ExecTogether(together);
                if (!identitySql.isEmpty())
                    identity = ran.front().first;
                result = ranOf(ran, 0).first.toLongLong();
                // Kept past a failure: the next call of write starts result from it, so an insert
                // found committed is reported with this identity.
                unresolvedId_ = result;
                together.clear();
            } else if (written) {
                // Only where every field still holds what was read: another desk may have changed or removed the
                // row, or put another photo into it. A photo is compared by its digest, not sent back.
                QStringList assignments, unchanged;
                for (const QString& column : setColumns)
                    assignments << column + QStringLiteral(" = ?");
                if (assignments.isEmpty())
                    assignments << QStringLiteral("Id = Id"); // a photo alone: the row is still checked
                // Binding follows the SQL text: the SET values, then the Id, then the values of
                // each comparison in the order the loop below adds them.
                bound.push_back(QVariant::fromValue<qlonglong>(id));
                const Engine& engine = connection_.GetEngine();
                // The engine's null-safe equality, so a column read as null matches only while it
                // is still null.
                const QString same = engine.NullSafeEquals();
                for (size_t f = 0; f < fields_.size(); ++f) {
                    const Field& field = fields_[f];
                    if (field.Kind() == FieldKind::Text) {
                        unchanged << QStringLiteral("%1 %2 ?").arg(quoted(field.FieldName()), same);
                        bound.push_back((*original)[f]);
                    } else if ((*originalKnown)[f]) {
                        unchanged << QStringLiteral("(SELECT %1 FROM %2 WHERE Id = ?) %3 ?")
                                         .arg(engine.BlobDigest(quoted(field.FieldName())),
                                              quoted(field.Def().sideTable), same);
                        bound.push_back(QVariant::fromValue<qlonglong>(id));
                        bound.push_back(engine.DigestOf(
                            (*original)[f].isNull() ? QVariant(QMetaType::fromType<QByteArray>()) : (*original)[f]));
                    }
                }
                together.push_back({QStringLiteral("UPDATE %1 SET %2 WHERE Id = ? AND %3")
                                        .arg(quoted(tableName_), assignments.join(QStringLiteral(", ")),
                                             unchanged.join(QStringLiteral(" AND "))),
                                    bound});
            }
            // Blob changes go to the side table, keyed by the row's identity: a null value deletes
            // the side row, and any other value upserts it. For an insert, result already holds
            // the new identity here.
            for (size_t f = 0; f < fields_.size(); ++f) {
                const Field& field = fields_[f];
                if (field.Kind() != FieldKind::Blob || !changed[f])
                    continue;
                const QVariant key = QVariant::fromValue<qlonglong>(result);
                if (values[f].isNull())
                    together.push_back(
                        {QStringLiteral("DELETE FROM %1 WHERE Id = ?").arg(quoted(field.Def().sideTable)), {key}});
                else
                    together.push_back({connection_.GetEngine().UpsertSql(field.Def().sideTable, QStringLiteral("Id"),
                                                                          field.FieldName()),
                                        {key, values[f]}});
            }
            // For an insert, the identity has already run, so any blob statement is enough to run
            // the batch. For an update with identity SQL, a batch holding only the identity
            // (nothing changed) is skipped, and only Commit runs.
            if (together.size() > (isNew || identitySql.isEmpty() ? 0 : 1)) {
                // The photo's statements run before the row's check is looked at: a failed check rolls them back.
                const std::vector<Engine::Ran> ran = connection_.ExecTogether(together);
                if (!isNew && !identitySql.isEmpty())
                    identity = ran.front().first;
                // The UPDATE is ranOf(ran, 0). Zero affected rows means its WHERE found the row
                // missing or changed.
                if (!isNew && written && ranOf(ran, 0).affected == 0)
                    throw DatabaseError::Of(componentName_, QLatin1String(RowChangedText));
            }
            connection_.Commit();
        } catch (...) {
            connection_.Rollback();
            throw;
        }
    });
    // Reached only on success: the write is resolved, so the next insert starts with no pending
    // identity.
    unresolvedId_ = 0;
    id = result;
}

// Uses its own unresolved slot, tied to the row's id, so a repeated deletion of the same row is
// matched with its lost attempt.
void RowWriter::Delete(std::int64_t id)
{
    if (unresolvedDeleteId_ != id)
        unresolvedDelete_ = QVariant(); // another row's: this deletion is asked anew
    unresolvedDeleteId_ = id;
    const QString identitySql = connection_.GetEngine().WriteIdentitySql();
    connection_.Write(unresolvedDelete_, [&](QVariant& identity) {
        connection_.Transaction();
        try {
            // Its photo goes with it: the side tables' rows cascade.
            Engine::Statements together;
            if (!identitySql.isEmpty())
                together.push_back({identitySql, {}});
            together.push_back({QStringLiteral("DELETE FROM %1 WHERE Id = ?").arg(quoted(tableName_)),
                                {QVariant::fromValue<qlonglong>(id)}});
            const std::vector<Engine::Ran> ran = connection_.ExecTogether(together);
            if (!identitySql.isEmpty())
                identity = ran.front().first;
            // ran.back() is the DELETE, whether or not an identity statement leads.
            if (ran.back().affected == 0)
                throw DatabaseError::Of(componentName_, QLatin1String(RowChangedText)); // another desk removed it
            connection_.Commit();
        } catch (...) {
            connection_.Rollback();
            throw;
        }
    });
}
