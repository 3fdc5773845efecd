#pragma once

#include <QString>
#include <stdexcept>

// An error of a record set or of the engine, carrying the text the user reads.
class DatabaseError : public std::runtime_error
{
public:
    explicit DatabaseError(const QString& text);

    // A record set's own error: its component's name, a colon, the message ("ADOTable1: ...").
    static DatabaseError Of(const QString& component, const QString& message);
    // The connection to the server broke under a statement: what happened first, then the engine's text.
    static DatabaseError Lost(const QString& engineText);
    // The server could not be reached to open the connection at all: the engine's text as it is, flagged.
    static DatabaseError NotReached(const QString& engineText);
    // The connection broke and opening it again failed: the server is away. Plain Chinese, with the engine's
    // reason as a short line below (no socket path, no hint meant for a server's administrator).
    static DatabaseError Unreachable(const QString& engineText);
    // Another connection held a lock longer than the busy timeout (another desk imports or writes the register):
    // plain Chinese, never the statement's text.
    static DatabaseError Busy(int seconds);
    // The same, said where a change stays pending: what was typed is kept. Any other error as it is.
    DatabaseError WithChangeKept() const;

    // The whole text, even where it holds a NUL (what() shows such a character as U+FFFD).
    QString Text() const { return text_; }
    // Whether the connection is gone: a read may be run again once it is open again, a write only once its
    // outcome is known.
    bool ConnectionLost() const { return lost_; }
    // Unreachable's short line, the engine's reason ("No such file or directory"); empty for every other error.
    QString UnreachedReason() const { return unreachedReason_; }
    // Whether a lock was waited for in vain (Busy).
    bool LockWaitedOut() const { return busySeconds_ > 0; }

private:
    QString text_;
    bool lost_ = false;
    QString unreachedReason_; // Unreachable's short line; empty for every other error
    int busySeconds_ = 0;     // Busy's wait; 0 for every other error
};
