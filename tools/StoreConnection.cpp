#include "tools/StoreConnection.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/DataFolder.h"
#include "schema/Store.h"
#include "tools/Console.h"

#include <QFileInfo>

namespace StoreConnection {

namespace {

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
    try {
        connection->Open();
        if (server && !connection->GetEngine().HasTable(*connection, table))
            throw Failure(
                QStringLiteral("No %1 on %2; run 'kelvo-admin server push' first").arg(what, Describe(*connection)));
    } catch (const DatabaseError& e) {
        throw Failure(QStringLiteral("%1: %2").arg(Describe(*connection), e.Text()));
    }
    return connection;
}

} // namespace

std::unique_ptr<Connection> OpenAccounts()
{
    return open(Store::UseAccounts, QStringLiteral("account database"), QStringLiteral("Userinfo"));
}

std::unique_ptr<Connection> OpenRegister()
{
    return open(Store::UseRegister, QStringLiteral("register"), QStringLiteral("Kelvo"));
}

QString Describe(const Connection& connection)
{
    return connection.GetEngine().Which() == Engine::Kind::PostgreSQL
               ? QStringLiteral("the server (%1)").arg(connection.DatabaseFile())
               : connection.DatabaseFile();
}

} // namespace StoreConnection
