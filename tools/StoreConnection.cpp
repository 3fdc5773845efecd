/*
 * Opens the store kelvo-admin works on: either the database files of the data folder or the
 * PostgreSQL server named in the server file. It also turns the engine's errors into Failure and
 * EngineFailure messages. OpenAccounts and OpenRegister share one routine: Store chooses the
 * engine, the routine checks that the file or the table is there, and for files it takes a shared
 * lock on the data folder. RefuseUnsafeDataFolder turns DataFolder's ownership and permission
 * findings into a message with the command that repairs them. ServerUnreachable probes the server
 * with a trivial query.
 */
#include "tools/StoreConnection.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/ServerStore.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "schema/Store.h"
#include "tools/Console.h"

#include <QFileInfo>
#include <QLibrary>
#include <QSqlDriver>
#include <pwd.h>
#include <unistd.h>

namespace StoreConnection {

namespace {

// use points the connection at the file or server of one database, what names that database in
// messages, and table must exist on the server. For files, only the presence of the file is
// checked, before the lock is taken and before the file is opened.
std::unique_ptr<Connection> open(void (*use)(Connection&), const QString& what, const QString& table)
{
    auto connection = std::make_unique<Connection>(QStringLiteral("kelvo-admin"));
    try {
        use(*connection);
    } catch (const DatabaseError& e) {
        throw Failure(e.Text());
    }
    const bool server = connection->GetEngine().Which() == Engine::Kind::PostgreSQL;
    if (!server && !QFileInfo(connection->DatabaseFile()).isFile())
        throw Failure(
            QStringLiteral("No %1 at %2; run 'kelvo-admin init' first").arg(what, connection->DatabaseFile()));
    // Like Kelvo, so that a restore waits for this command and never swaps a file under it.
    if (!server)
        DataFolder::Lock(DataFolder::LockMode::Shared);
    QString refused;
    try {
        connection->Open();
        // An opened file is returned without any check of its tables; on the server, the table
        // must be listed.
        if (!server || connection->GetEngine().HasTable(*connection, table))
            return connection;
        // The server lists only the tables this role has a right to: one without names the refusal.
        refused = ServerStore::Unreadable(*connection, table);
    } catch (const DatabaseError& e) {
        throw EngineFailure(QStringLiteral("%1: %2").arg(Describe(*connection), e.Text()));
    }
    // A non-empty refusal means the table is there but this role may not read it. An empty one
    // means the table is missing, which calls for a push.
    if (!refused.isEmpty())
        throw EngineFailure(QStringLiteral("%1: %2").arg(Describe(*connection), refused));
    throw Failure(QStringLiteral("No %1 on %2; run 'kelvo-admin server push' first").arg(what, Describe(*connection)));
}

} // namespace

std::unique_ptr<Connection> OpenAccounts()
{
    return open(Store::UseAccounts, QStringLiteral("account database"), Schema::AccountTable);
}

std::unique_ptr<Connection> OpenRegister()
{
    return open(Store::UseRegister, QStringLiteral("register"), Schema::RecordTable);
}

void RefuseUnsafeDataFolder()
{
    const std::optional<DataFolder::Unsafe> unsafe = DataFolder::FindUnsafe();
    if (!unsafe)
        return;
    using Why = DataFolder::Unsafe::Why;
    // Falls back to the numeric uid when the passwd database has no entry for it.
    const auto name = [](unsigned uid) {
        const passwd* entry = ::getpwuid(uid);
        return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
    };
    // Shows the mode in octal, zero-padded to four digits: mode 0755 is shown as "0755".
    const QString mode = QStringLiteral("%1").arg(unsafe->mode, 4, 8, QLatin1Char('0'));
    // A folder above the data folder gets its own messages. A NotOwned one suggests chown to the
    // effective user, and any other reason is reported as the folder being writable by others.
    if (unsafe->above && unsafe->why == Why::NotOwned)
        throw Failure(QStringLiteral("%1 belongs to %2, neither you nor root, who could swap the data folder in it; "
                                     "if it is yours, as root: chown %3 %1")
                          .arg(unsafe->path, name(unsafe->owner), name(unsigned(::geteuid()))));
    if (unsafe->above)
        throw Failure(QStringLiteral("%1 may be written by others (mode %2), who could swap the data folder in it; "
                                     "make it writable by you alone: chmod go-w %1")
                          .arg(unsafe->path, mode));
    switch (unsafe->why) {
    case Why::NotOwned:
        throw Failure(QStringLiteral("%1 belongs to %2, not to you: Kelvo uses only a data folder and files of your "
                                     "own. Move it away (another user may have put it there), or if it is yours, "
                                     "as root: chown %3 %1")
                          .arg(unsafe->path, name(unsafe->owner), name(unsigned(::geteuid()))));
    case Why::Writable:
        // folder chooses the suggested mode: 700 for the data folder, 600 for a file.
        throw Failure(QStringLiteral("%1 may be written by others (mode %2), who could swap what Kelvo reads; make "
                                     "it yours alone: chmod %3 %1")
                          .arg(unsafe->path, mode, unsafe->folder ? QStringLiteral("700") : QStringLiteral("600")));
    case Why::Readable:
        throw Failure(QStringLiteral("%1 may be read by others (mode %2); make it yours alone: chmod 600 %1")
                          .arg(unsafe->path, mode));
    }
}

QString Unreachable(const QString& driverText)
{
    // Keeps only the first line of the driver's text, which may run over several lines.
    return QStringLiteral("無法連上伺服器：%1 (no connection to the server; nothing was changed)")
        .arg(driverText.section(QLatin1Char('\n'), 0, 0));
}

// Returns a message only when a server is set up and fails to answer. It returns nullopt when the
// files are in use, when the server file cannot be read (its own message covers that), or when
// SELECT 1 succeeds.
std::optional<QString> ServerUnreachable()
{
    QString conninfo;
    try {
        if (!Store::OnServer())
            return std::nullopt;
        conninfo = Store::ServerConnInfo();
    } catch (const DatabaseError&) {
        return std::nullopt; // a Kelvo.server refused: its own message says why
    }
    Connection probe(QStringLiteral("kelvo-admin"));
    try {
        Store::SetServer(probe, conninfo);
        probe.Open();
        probe.Exec(QStringLiteral("SELECT 1"));
    } catch (const DatabaseError& e) {
        return Unreachable(e.Text());
    }
    return std::nullopt;
}

QString Describe(const Connection& connection)
{
    // A server connection is shown as "the server (…)" around its DatabaseFile; a file is shown by
    // its path alone.
    return connection.GetEngine().Which() == Engine::Kind::PostgreSQL
               ? QStringLiteral("the server (%1)").arg(connection.DatabaseFile())
               : connection.DatabaseFile();
}

} // namespace StoreConnection
