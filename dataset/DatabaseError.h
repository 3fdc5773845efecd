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

    // The whole text, even where it holds a NUL (what() shows such a character as U+FFFD).
    QString Text() const { return text_; }

private:
    QString text_;
};
