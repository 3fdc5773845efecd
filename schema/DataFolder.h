#pragma once

#include <QString>
#include <optional>

// Where Kelvo keeps its files: the folder "password" on the user's desktop. Nothing else chooses it.
namespace DataFolder {

QString Path();
QString AccountDatabase(); // Password.mdb
QString RecordDatabase();  // Kelvo.mdb
QString HelpFile();        // Kelvo.html
// Kelvo.server: when it is there, a libpq connection string to the server that holds both instead.
QString ServerFile();

// Whether `path` names the data folder or anything in it, once every symbolic link along it is resolved (as far as
// it exists): no output may be written there, over the register or the accounts.
bool Contains(const QString& path);
// Makes `path` and every missing folder above it with explicit modes, whatever the umask: `path` itself with
// `mode`, those above with `above` (0755: a missing desktop, say). False, with errno set, when one cannot be made.
bool MakeFolder(const QString& path, unsigned mode = 0700, unsigned above = 0755);

// The data folder, or a file in it that Kelvo reads, which another user put there or may change, or a folder above
// it in which another user could swap the data folder for one of theirs (a backup left on a shared desktop, say):
// Kelvo would then sign in against accounts not made here, or name a server not chosen here.
struct Unsafe
{
    enum class Why {
        NotOwned, // another user owns it
        Writable, // its group or others may write it
        Readable, // its group or others may read it: Kelvo.server only, which names where the password goes
    };
    Why why;
    QString path;
    bool folder = false;
    bool above = false; // a folder above the data folder, up to the home folder: root may own it too
    unsigned owner = 0; // the owner's user id
    unsigned mode = 0;  // its permission bits
};
// The first such of the folders above the data folder, from the home folder down, as ssh's StrictModes judges
// them (those above the home, such as a shared /tmp, are not; for a desktop outside the home, all up to / are),
// then of the folder itself, Password.mdb, Kelvo.mdb, Kelvo.server and Kelvo.html; none when all that is
// there is the user's alone. A folder that is missing is not judged. `user` is who must own them: the process's
// own user.
std::optional<Unsafe> FindUnsafe(unsigned user);
std::optional<Unsafe> FindUnsafe();
// How a folder above the data folder is judged: NotOwned unless `user` or root owns it, Writable when its group or
// others may write it (sticky or not: they could still make the data folder there while it is missing).
std::optional<Unsafe::Why> JudgeAbove(unsigned owner, unsigned mode, unsigned user);

enum class LockMode { Shared, Exclusive };
// An advisory lock (flock) on the folder itself, held until the process ends; it writes nothing. Kelvo holds it
// shared for its whole run, so that a restore, which needs it exclusive, never swaps a file under a running Kelvo.
// Shared waits for a restore to finish; Exclusive never waits. False when the folder is missing or, for Exclusive,
// another process holds the lock.
bool Lock(LockMode mode);
// Lets go of the lock, for a process that goes on after its work on the folder (a kelvo-admin command run by a test).
void Unlock();

} // namespace DataFolder
