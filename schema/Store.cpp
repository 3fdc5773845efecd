#include "schema/Store.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/DataFolder.h"

#include <QFile>
#include <QFileInfo>

namespace Store {

QString ServerConnInfo()
{
    const QString path = DataFolder::ServerFile();
    if (!QFileInfo::exists(path))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DatabaseError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // One connection string; its line breaks separate keywords like spaces.
    return QString::fromUtf8(file.readAll()).simplified();
}

bool OnServer()
{
    return QFileInfo::exists(DataFolder::ServerFile());
}

namespace {

void use(Connection& connection, const QString& file)
{
    if (OnServer())
        connection.SetServer(ServerConnInfo());
    else
        connection.SetDatabaseFile(file);
}

} // namespace

void UseRegister(Connection& connection)
{
    use(connection, DataFolder::RecordDatabase());
}

void UseAccounts(Connection& connection)
{
    use(connection, DataFolder::AccountDatabase());
}

} // namespace Store
