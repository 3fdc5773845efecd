#include "schema/Store.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "dataset/Engine.h"
#include "schema/DataFolder.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Store {

namespace {

QString readServerFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DatabaseError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // One connection string; its line breaks separate keywords like spaces.
    return QString::fromUtf8(file.readAll()).simplified();
}

} // namespace

std::optional<Distrust> JudgeServerFile()
{
    const QString path = DataFolder::ServerFile();
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return CheckConnInfo(readServerFile(path));
}

QString ServerConnInfo()
{
    const QString path = DataFolder::ServerFile();
    if (!QFileInfo::exists(path))
        return {};
    const QString conninfo = readServerFile(path);
    if (const std::optional<Distrust> distrust = CheckConnInfo(conninfo)) {
        switch (distrust->why) {
        case Distrust::Why::Secret:
            throw DatabaseError(QStringLiteral("%1 holds %2, which it is never to hold: keep passwords in ~/.pgpass "
                                               "(or PGPASSFILE) and run 'kelvo-admin server connect' again")
                                    .arg(path, distrust->what));
        case Distrust::Why::NotOwned:
        case Distrust::Why::Writable:
        case Distrust::Why::AbstractSocket:
            throw DatabaseError(QStringLiteral("%1 names the Unix socket folder %2, where another user could stand "
                                               "in for the server: %3")
                                    .arg(path, distrust->what, DistrustReason(*distrust)));
        }
    }
    return conninfo;
}

QString DistrustReason(const Distrust& distrust)
{
    switch (distrust.why) {
    case Distrust::Why::Secret:
        return QStringLiteral("it holds %1").arg(distrust.what);
    case Distrust::Why::NotOwned: {
        const passwd* entry = ::getpwuid(distrust.owner);
        return QStringLiteral("it belongs to %1, neither root, you nor the PostgreSQL account")
            .arg(entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(distrust.owner));
    }
    case Distrust::Why::Writable:
        return QStringLiteral("others may write it (mode %1)").arg(distrust.mode, 4, 8, QLatin1Char('0'));
    case Distrust::Why::AbstractSocket:
        return QStringLiteral("an abstract socket, which any user may take");
    }
    return {};
}

std::optional<Distrust::Why> JudgeSocketFolder(unsigned owner, unsigned mode, unsigned user,
                                               std::optional<unsigned> postgres)
{
    if (owner != 0 && owner != user && owner != postgres)
        return Distrust::Why::NotOwned;
    if (mode & S_IWOTH)
        return Distrust::Why::Writable; // the sticky bit keeps no one from making a socket that is not there
    return std::nullopt;
}

namespace {

// Debian's libpq looks here when no host is named (its DEFAULT_PGSOCKET_DIR).
const char* const kDefaultSocketFolder = "/var/run/postgresql";

// The hosts libpq would try: the string's, else PGHOST's, else its default socket folder.
QStringList hostsOf(const std::vector<std::pair<QString, QString>>& parts)
{
    QString host, hostaddr;
    for (const auto& [key, value] : parts) {
        if (key == QLatin1String("host"))
            host = value;
        else if (key == QLatin1String("hostaddr"))
            hostaddr = value;
    }
    if (host.isEmpty() && !hostaddr.isEmpty())
        return hostaddr.split(QLatin1Char(','));
    if (host.isEmpty())
        host = qEnvironmentVariable("PGHOST");
    QStringList hosts = host.split(QLatin1Char(','));
    for (QString& each : hosts) {
        if (each.isEmpty())
            each = QString::fromLatin1(kDefaultSocketFolder);
    }
    return hosts;
}

bool isSocket(const QString& host)
{
    return host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@'));
}

} // namespace

std::optional<Distrust> CheckConnInfo(const QString& conninfo)
{
    const std::vector<std::pair<QString, QString>> parts = Engine::ParseConnInfo(conninfo);
    for (const auto& [key, value] : parts) {
        if (key == QLatin1String("password") || key == QLatin1String("sslpassword"))
            return Distrust{Distrust::Why::Secret, key};
    }
    const passwd* postgres = ::getpwnam("postgres");
    const std::optional<unsigned> postgresId =
        postgres ? std::optional<unsigned>(unsigned(postgres->pw_uid)) : std::nullopt;
    for (const QString& host : hostsOf(parts)) {
        if (host.startsWith(QLatin1Char('@')))
            return Distrust{Distrust::Why::AbstractSocket, host};
        if (!isSocket(host))
            continue;
        struct stat info = {};
        // A folder that is not there holds no socket: libpq's own error says so.
        if (::stat(QFile::encodeName(host).constData(), &info) != 0)
            continue;
        if (const auto why = JudgeSocketFolder(unsigned(info.st_uid), unsigned(info.st_mode & 07777),
                                               unsigned(::geteuid()), postgresId))
            return Distrust{*why, host, unsigned(info.st_uid), unsigned(info.st_mode & 07777)};
    }
    return std::nullopt;
}

bool TcpWithoutVerify(const QString& conninfo)
{
    const std::vector<std::pair<QString, QString>> parts = Engine::ParseConnInfo(conninfo);
    QString sslmode = qEnvironmentVariable("PGSSLMODE");
    for (const auto& [key, value] : parts) {
        if (key == QLatin1String("sslmode"))
            sslmode = value;
    }
    if (sslmode == QLatin1String("verify-full"))
        return false;
    const QStringList hosts = hostsOf(parts);
    return std::any_of(hosts.begin(), hosts.end(), [](const QString& host) { return !isSocket(host); });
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
