#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <vector>

class Connection;
class QIODevice;

// Which store holds the register and the accounts: the two files of the data folder, or the PostgreSQL server
// that Kelvo.server names. Every connection to either goes through here.
namespace Store {

// The server's connection string when the data folder holds Kelvo.server, else empty.
// Throws DatabaseError when the file is there but cannot be read, or holds a string that Distrust refuses.
QString ServerConnInfo();

// Why a connection string is not used: the password it would send, or hold, could reach someone else.
struct Distrust
{
    enum class Why {
        Secret,         // `what`: the keyword (password, sslpassword) whose value a file must never hold
        NotOwned,       // `what`: a Unix socket's folder, owned by `owner`, another ordinary user
        Writable,       // `what`: a Unix socket's folder that others may write (mode `mode`), where anyone may listen
        AbstractSocket, // `what`: the host, a socket name that any user may take
    };
    Why why;
    QString what;
    unsigned owner = 0;
    unsigned mode = 0;
};
// The rule for a Unix socket's folder: it must belong to root, to the user, or to the system's PostgreSQL account
// (`postgres`: its user id, when the system has one), and others may not write it. A folder of another ordinary
// user, or /tmp, is where a stand-in could listen and take the password that libpq sends from ~/.pgpass.
std::optional<Distrust::Why> JudgeSocketFolder(unsigned owner, unsigned mode, unsigned user,
                                               std::optional<unsigned> postgres);
// A connection string's secrets, and every Unix socket it names (a host beginning with "/" or "@", or none,
// which is libpq's default folder), judged on this system: its service (service=, or PGSERVICE) expanded first,
// each folder with its links resolved, and a socket already in it judged by its owner as the folder is. Throws
// DatabaseError when it cannot be read, or its service cannot.
std::optional<Distrust> CheckConnInfo(const QString& conninfo);
// Points the connection at the server the string names exactly as CheckConnInfo judged it: the service's
// keywords written out, each socket folder as resolved (a link turned elsewhere afterwards leads nowhere new), and
// requirepeer naming the owner of the socket, else of its folder (of the first, where several are named: libpq
// passes over the others whose server runs as someone else), so that a server running as anyone else is refused
// before libpq sends it anything. Throws DatabaseError when the string is not to be trusted.
void SetServer(Connection& connection, const QString& conninfo);
// The string SetServer connects with.
QString Pinned(const QString& conninfo);
// The keywords and values of `service` in a libpq service file (`path` names it in messages), read as libpq reads
// it: none when the file holds no such service. Throws DatabaseError, in libpq's words, where libpq would refuse
// the file, and where a line is longer than 4096 bytes. A keyword is kept once: what is kept stays small.
std::optional<std::vector<std::pair<QString, QString>>> ReadService(QIODevice& file, const QString& path,
                                                                    const QString& service);
// Kelvo.server's string judged so, for a caller that words the refusal itself; none without the file. Throws
// DatabaseError when the file cannot be read or parsed.
std::optional<Distrust> JudgeServerFile();
// Why, in English, as kelvo-admin and the engine's messages say it.
QString DistrustReason(const Distrust& distrust);
// Whether the string names a host over TCP without sslmode=verify-full, which alone makes sure that the server
// is the one named before the password goes.
bool TcpWithoutVerify(const QString& conninfo);
bool OnServer();

// Points the connection at the register (Kelvo.mdb) or the accounts (Password.mdb), or at the server for both.
void UseRegister(Connection& connection);
void UseAccounts(Connection& connection);

} // namespace Store
