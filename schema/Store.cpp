/*
 * Decides where the register and the accounts live: a local SQLite file, or a PostgreSQL server
 * named by a connection string in the server file. Before that string is used, judge refuses
 * passwords in it and merges in a named service's keywords the way libpq does. It also checks the
 * owner and mode of every Unix socket folder the string would reach. When the string is trusted,
 * judge also rewrites it: it names the resolved socket folders and pins the expected server user
 * with requirepeer. Pinned and SetServer pass that rewritten string on, and UseRegister and
 * UseAccounts choose file or server by whether the server file exists.
 */
#include "schema/Store.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "dataset/Engine.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Store {

namespace {

// Reads the whole file and throws, naming the path, if it cannot be opened; simplified() trims the
// text and turns every run of whitespace, line breaks included, into one space.
QString readServerFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DatabaseError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // One connection string; its line breaks separate keywords like spaces.
    return QString::fromUtf8(file.readAll()).simplified();
}

} // namespace

// Returns nothing both when there is no server file and when its string passes the checks.
std::optional<Distrust> JudgeServerFile()
{
    const QString path = DataFolder::ServerFile();
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return CheckConnInfo(readServerFile(path));
}

// Empty when there is no server file; otherwise the string is returned only after judge accepts
// it, and each kind of distrust becomes a DatabaseError.
QString ServerConnInfo()
{
    const QString path = DataFolder::ServerFile();
    if (!QFileInfo::exists(path))
        return {};
    const QString conninfo = readServerFile(path);
    if (const std::optional<Distrust> distrust = CheckConnInfo(conninfo)) {
        // All four reasons throw, so the final return is reached only by a trusted string.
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
    // Gives the text that follows the thing a message names.
    switch (distrust.why) {
    case Distrust::Why::Secret:
        return QStringLiteral("it holds %1").arg(distrust.what);
    case Distrust::Why::NotOwned: {
        const passwd* entry = ::getpwuid(distrust.owner);
        // The owner's account name, or its number when the system has no entry for it.
        return QStringLiteral("it belongs to %1, neither root, you nor the PostgreSQL account")
            .arg(entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(distrust.owner));
    }
    case Distrust::Why::Writable:
        // Octal, padded to four digits: mode 0777 prints as "0777" and 01777 as "1777".
        return QStringLiteral("others may write it (mode %1)").arg(distrust.mode, 4, 8, QLatin1Char('0'));
    case Distrust::Why::AbstractSocket:
        return QStringLiteral("an abstract socket, which any user may take");
    }
    return {};
}

std::optional<Distrust::Why> JudgeSocketFolder(unsigned owner, unsigned mode, unsigned user,
                                               std::optional<unsigned> postgres)
{
    // Root, the effective user or the postgres account may own the folder. When no postgres
    // account exists, the optional is empty and the comparison is always unequal, so only root or
    // the user pass. For example, owner 1000 with user 1001 and postgres 113 gives NotOwned.
    if (owner != 0 && owner != user && owner != postgres)
        return Distrust::Why::NotOwned;
    if (mode & S_IWOTH)
        return Distrust::Why::Writable; // the sticky bit keeps no one from making a socket that is not there
    return std::nullopt;
}

namespace {

using Parts = std::vector<std::pair<QString, QString>>;

// Debian's libpq looks here when no host is named (its DEFAULT_PGSOCKET_DIR), and for the system's service file.
const char* const kDefaultSocketFolder = "/var/run/postgresql";
const char* const kSystemConfigFolder = "/etc/postgresql-common";
const char* const kDefaultPort = "5432";
// The longest line of a service file read: libpq has no bound, but no keyword's value needs this much.
constexpr qint64 kServiceLineBytes = 4096;

// The first matching key wins, and a missing key gives an empty string, so callers cannot tell an
// empty value from an absent one; holds can.
QString valueOf(const Parts& parts, const QString& key)
{
    for (const auto& [each, value] : parts) {
        if (each == key)
            return value;
    }
    return {};
}

bool holds(const Parts& parts, const QString& key)
{
    return std::any_of(parts.begin(), parts.end(), [&](const auto& part) { return part.first == key; });
}

// The string's keywords with its service's added where the string does not set them, as libpq adds them; the
// service keyword itself gone.
Parts expandService(const Parts& given)
{
    // The string's own service keyword takes precedence over PGSERVICE.
    QString service = valueOf(given, QStringLiteral("service"));
    if (service.isEmpty())
        service = qEnvironmentVariable("PGSERVICE");
    Parts parts;
    // The service keyword is dropped because its entries are merged in below, so the rebuilt
    // string does not name it again.
    for (const auto& part : given) {
        if (part.first != QLatin1String("service"))
            parts.push_back(part);
    }
    if (service.isEmpty())
        return parts;
    // The user's service file is searched before the system's, and the first file that defines the
    // service ends the search.
    const QString own = qEnvironmentVariableIsSet("PGSERVICEFILE")
                            ? qEnvironmentVariable("PGSERVICEFILE")
                            : QDir::homePath() + QStringLiteral("/.pg_service.conf");
    const QString system = (qEnvironmentVariableIsSet("PGSYSCONFDIR") ? qEnvironmentVariable("PGSYSCONFDIR")
                                                                      : QString::fromLatin1(kSystemConfigFolder)) +
                           QStringLiteral("/pg_service.conf");
    for (const QString& path : {own, system}) {
        if (!QFileInfo::exists(path))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw DatabaseError(QStringLiteral("%1: %2").arg(path, file.errorString()));
        if (const auto entries = ReadService(file, path, service)) {
            for (const auto& entry : *entries) {
                // Keys the string already sets keep the string's value; only missing ones come
                // from the service file.
                if (!holds(parts, entry.first))
                    parts.push_back(entry);
            }
            return parts;
        }
    }
    // A named service that neither file defines is an error, and so is one named when neither file
    // exists.
    throw DatabaseError(QStringLiteral("definition of service \"%1\" not found").arg(service));
}

// The hosts libpq would try: the string's, else PGHOST's, else its default socket folder; hostaddr's where no
// host is named.
QStringList hostsOf(const Parts& parts)
{
    const QString hostaddr = valueOf(parts, QStringLiteral("hostaddr"));
    QString host = valueOf(parts, QStringLiteral("host"));
    // hostaddr's list is used only when no host is given.
    if (host.isEmpty() && !hostaddr.isEmpty())
        return hostaddr.split(QLatin1Char(','));
    if (host.isEmpty())
        host = qEnvironmentVariable("PGHOST");
    // Each empty element becomes the default folder: with no host and no PGHOST, "" splits to one
    // empty entry, giving /var/run/postgresql; "a,,b" gets the folder in the middle.
    QStringList hosts = host.split(QLatin1Char(','));
    for (QString& each : hosts) {
        if (each.isEmpty())
            each = QString::fromLatin1(kDefaultSocketFolder);
    }
    return hosts;
}

bool isSocket(const QString& host)
{
    // A leading '/' marks a socket folder and '@' an abstract socket; anything else is a TCP host.
    return host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@'));
}

QString quotedValue(QString value)
{
    // Backslashes are doubled first, so the backslash added before a quote is not doubled again:
    // it's becomes 'it\'s'.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

struct Judgement
{
    std::optional<Distrust> distrust;
    QString reach; // the string to connect with, when trusted
};

Judgement judge(const QString& conninfo)
{
    const Parts given = Engine::ParseConnInfo(conninfo);
    for (const auto& [key, value] : given) {
        // A password in the string itself is refused before any service file is read.
        if (key == QLatin1String("password") || key == QLatin1String("sslpassword"))
            return {Distrust{Distrust::Why::Secret, key}, {}};
    }
    Parts parts = expandService(given);
    const passwd* postgres = ::getpwnam("postgres");
    // With no postgres account, JudgeSocketFolder accepts only root and the user.
    const std::optional<unsigned> postgresId =
        postgres ? std::optional<unsigned>(unsigned(postgres->pw_uid)) : std::nullopt;
    // The effective user, which is the one a socket connection from this process runs as.
    const unsigned user = unsigned(::geteuid());
    // Only addresses: libpq connects over TCP, to what hostsOf lists.
    const bool addressed =
        valueOf(parts, QStringLiteral("host")).isEmpty() && !valueOf(parts, QStringLiteral("hostaddr")).isEmpty();
    QString port = valueOf(parts, QStringLiteral("port"));
    if (port.isEmpty())
        port = qEnvironmentVariable("PGPORT");
    // Ports pair with hosts by index; a single port applies to every host, and a missing one falls
    // back to 5432 below.
    const QStringList ports = port.split(QLatin1Char(','));
    const QStringList hosts = hostsOf(parts);
    QStringList reached;
    std::optional<unsigned> peer;
    bool missing = false; // a socket folder that is not there
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        const QString& host = hosts[i];
        // One abstract socket anywhere in the list makes the whole string untrusted.
        if (host.startsWith(QLatin1Char('@')))
            return {Distrust{Distrust::Why::AbstractSocket, host}, {}};
        // TCP hosts, and every entry when only hostaddr addresses the server, are kept as written
        // and not checked.
        if (!isSocket(host) || addressed) {
            reached << host;
            continue;
        }
        // canonicalFilePath resolves links and is empty for a path that does not exist, so the
        // checks and the rewritten string both use the real folder, not the link.
        const QString folder = QFileInfo(host).canonicalFilePath();
        struct stat info = {};
        if (folder.isEmpty() || ::stat(QFile::encodeName(folder).constData(), &info) != 0) {
            // It holds no socket, as libpq's error will say; one made there since is not the server's.
            reached << host;
            missing = true;
            continue;
        }
        // When a link was resolved, the message names both paths, the given one first.
        const QString named = folder == host ? host : QStringLiteral("%1 (%2)").arg(host, folder);
        if (const auto why = JudgeSocketFolder(unsigned(info.st_uid), unsigned(info.st_mode & 07777), user, postgresId))
            return {Distrust{*why, named, unsigned(info.st_uid), unsigned(info.st_mode & 07777)}, {}};
        unsigned owner = unsigned(info.st_uid);
        // The server's own socket names the user it runs as; a folder without one yet, its owner.
        QString portHere = ports.size() == 1 ? ports[0] : ports.value(i);
        if (portHere.isEmpty())
            portHere = QString::fromLatin1(kDefaultPort);
        // The socket file libpq opens, for example /var/run/postgresql/.s.PGSQL.5432.
        const QString socket = folder + QStringLiteral("/.s.PGSQL.") + portHere;
        struct stat socketInfo = {};
        // lstat does not follow a link, so anything there that is not a socket is refused. Mode 0
        // makes JudgeSocketFolder test only the socket's owner.
        if (::lstat(QFile::encodeName(socket).constData(), &socketInfo) == 0) {
            if (!S_ISSOCK(socketInfo.st_mode) ||
                JudgeSocketFolder(unsigned(socketInfo.st_uid), 0, user, postgresId) == Distrust::Why::NotOwned)
                return {Distrust{Distrust::Why::NotOwned, socket, unsigned(socketInfo.st_uid), 0}, {}};
            // A socket that exists replaces the folder's owner as the expected server user.
            owner = unsigned(socketInfo.st_uid);
        }
        // Only the first checked socket host sets the peer; later hosts do not change it.
        if (!peer)
            peer = owner;
        reached << folder;
    }
    // If a folder was missing and no other host gave an owner, the peer is pinned to the user's
    // own account.
    if (missing && !peer)
        peer = user; // a server that only this user could have started
    QString peerName;
    // requirepeer needs a name, so an owner the system cannot name makes the string untrusted.
    if (peer) {
        const passwd* entry = ::getpwuid(*peer);
        if (!entry)
            return {Distrust{Distrust::Why::NotOwned, hosts.join(QLatin1Char(',')), *peer, 0}, {}};
        peerName = QString::fromLocal8Bit(entry->pw_name);
    }
    QStringList reach;
    for (const auto& [key, value] : parts) {
        // The string's host is dropped and rebuilt from the checked list; its own requirepeer is
        // dropped when a peer is pinned, so only the computed one remains.
        if (key == QLatin1String("host") || (peer && key == QLatin1String("requirepeer")))
            continue;
        reach << key + QLatin1Char('=') + quotedValue(value);
    }
    // An addressed string keeps hostaddr and gets no host.
    if (!addressed)
        reach << QStringLiteral("host=") + quotedValue(reached.join(QLatin1Char(',')));
    if (peer)
        reach << QStringLiteral("requirepeer=") + quotedValue(peerName);
    // For example: dbname='kelvo' host='/var/run/postgresql' requirepeer='postgres'.
    return {std::nullopt, reach.join(QLatin1Char(' '))};
}

} // namespace

std::optional<Distrust> CheckConnInfo(const QString& conninfo)
{
    return judge(conninfo).distrust;
}

QString Pinned(const QString& conninfo)
{
    // Throws with the untrusted item and its reason; otherwise returns the rewritten string.
    const Judgement judged = judge(conninfo);
    if (judged.distrust)
        throw DatabaseError(QStringLiteral("The connection string is not to be trusted (%1): %2")
                                .arg(judged.distrust->what, DistrustReason(*judged.distrust)));
    return judged.reach;
}

void SetServer(Connection& connection, const QString& conninfo)
{
    // Connection receives both the string as written and the pinned one.
    connection.SetServer(conninfo, Pinned(conninfo));
}

std::optional<std::vector<std::pair<QString, QString>>> ReadService(QIODevice& file, const QString& path,
                                                                    const QString& service)
{
    // Returns nothing when no group header matches the service, and an empty list when the group
    // has no entries.
    const QStringList& known = Engine::ConnInfoKeywords();
    const QByteArray name = service.toUtf8();
    std::vector<std::pair<QString, QString>> entries;
    bool found = false;
    for (int number = 1; !file.atEnd(); ++number) {
        // readLine(4098) reads at most 4097 bytes: a 4096-byte line plus its newline passes, while
        // a 4097-byte line arrives without its newline and is refused.
        QByteArray line = file.readLine(kServiceLineBytes + 2);
        if (line.size() > kServiceLineBytes && !line.endsWith('\n'))
            throw DatabaseError(QStringLiteral("line %1 of service file \"%2\" is longer than the %3 bytes Kelvo reads")
                                    .arg(number)
                                    .arg(path)
                                    .arg(kServiceLineBytes));
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            if (found)
                break; // the end of the service's group
            // The header must be exactly the name in brackets: service "main" matches [main] but
            // not [main2].
            found = line.mid(1).startsWith(name) && line.size() > name.size() + 1 && line[name.size() + 1] == ']';
            continue;
        }
        if (!found)
            continue;
        const qsizetype equals = line.indexOf('=');
        const QString key = QString::fromUtf8(line.left(equals));
        // The key is not trimmed, so "host = x" fails here because "host " is not a known keyword;
        // a line without '=' fails too.
        if (equals < 0 || !known.contains(key))
            throw DatabaseError(QStringLiteral("syntax error in service file \"%1\", line %2").arg(path).arg(number));
        if (key == QLatin1String("service"))
            throw DatabaseError(
                QStringLiteral("nested service specifications not supported in service file \"%1\", line %2")
                    .arg(path)
                    .arg(number));
        // The first value counts, as in libpq.
        if (std::none_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == key; }))
            entries.emplace_back(key, QString::fromUtf8(line.mid(equals + 1)));
    }
    if (!found)
        return std::nullopt;
    return entries;
}

bool TcpWithoutVerify(const QString& conninfo)
{
    // Like judge, this merges in the service's keywords before it looks at sslmode and the hosts.
    const Parts parts = expandService(Engine::ParseConnInfo(conninfo));
    QString sslmode = valueOf(parts, QStringLiteral("sslmode"));
    if (sslmode.isEmpty())
        sslmode = qEnvironmentVariable("PGSSLMODE");
    // Only verify-full counts as verified; verify-ca and every other mode return true when some
    // host is TCP.
    if (sslmode == QLatin1String("verify-full"))
        return false;
    const QStringList hosts = hostsOf(parts);
    return std::any_of(hosts.begin(), hosts.end(), [](const QString& host) { return !isSocket(host); });
}

bool OnServer()
{
    // The server file's existence alone selects the server; its contents are judged only when the
    // string is read.
    return QFileInfo::exists(DataFolder::ServerFile());
}

namespace {

void use(Connection& connection, const QString& file)
{
    // On the server, an untrusted string throws here, through ServerConnInfo.
    if (OnServer())
        SetServer(connection, ServerConnInfo());
    else
        connection.SetDatabaseFile(file);
}

} // namespace

void UseRegister(Connection& connection)
{
    use(connection, DataFolder::RecordDatabase());
    // The audit attachment is made for the register only, never for the accounts.
    Audit::Attach(connection);
}

void UseAccounts(Connection& connection)
{
    use(connection, DataFolder::AccountDatabase());
}

} // namespace Store
