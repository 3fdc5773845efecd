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
    // The same, said where a change stays pending: what was typed is kept. Any other error as it is.
    DatabaseError WithChangeKept() const;

    // The whole text, even where it holds a NUL (what() shows such a character as U+FFFD).
    QString Text() const { return text_; }
    // Whether the connection is gone: a read may be run again once it is open again, a write only once its
    // outcome is known.
    bool ConnectionLost() const { return lost_; }

private:
    QString text_;
    bool lost_ = false;
    QString unreachedReason_; // Unreachable's short line; empty for every other error
};
