#pragma once

#include <QString>
#include <optional>

class Connection;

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
// which is libpq's default folder), judged on this system. Throws DatabaseError when it cannot be read.
std::optional<Distrust> CheckConnInfo(const QString& conninfo);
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
