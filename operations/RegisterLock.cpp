#include "operations/RegisterLock.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/Schema.h"

namespace Operation {

void LockRegister(Connection& connection)
{
    const Engine& engine = connection.GetEngine();
    if (engine.Which() == Engine::Kind::PostgreSQL) {
        // At READ COMMITTED two imports would both check, find nothing in the way, and both write. The mode needs a
        // right to write the tables, so a role that may only read cannot hold every import off with it.
        if (engine.HasTable(connection, Schema::RecordTable)) {
            // Another import holds the lock for as long as it writes: waited for longer than a save waits (the
            // connection's lock timeout), in the same exchange, and the connection's own timeout back after it.
            try {
                connection.ExecTogether(
                    {{QStringLiteral("SELECT set_config('lock_timeout', ?, true)"),
                      {QString::number(ImportWaitSeconds * 1000)}},
                     {QStringLiteral("LOCK TABLE %1, %2 IN SHARE ROW EXCLUSIVE MODE")
                          .arg(Schema::RecordTable, Schema::PhotoTable),
                      {}},
                     {QStringLiteral("SELECT set_config('lock_timeout', reset_val, true) FROM pg_settings "
                                     "WHERE name = 'lock_timeout'"),
                      {}}});
            } catch (const DatabaseError& error) {
                if (!error.LockWaitedOut())
                    throw;
                throw DatabaseError(QStringLiteral("another import or restore is writing the register (waited %1 s): "
                                                   "try again once it has finished")
                                        .arg(ImportWaitSeconds));
            }
            return;
        }
        // A push meets no table to lock yet: a lock of Kelvo's own serializes the pushes, the only writers that
        // come here (a reader that took it too would only delay a push).
        connection.Exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(0x4b656c766fLL));
        return;
    }
    // Two deferred transactions that read, then write, deadlock on the file's lock: SQLite fails one of them at once
    // with "database is locked" instead of letting it wait. A write that changes nothing takes the write lock before
    // the check, and the other import waits for it (the busy timeout).
    connection.Exec(QStringLiteral("DELETE FROM %1 WHERE 0").arg(Schema::RecordTable));
}

} // namespace Operation
