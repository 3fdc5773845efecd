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

    QString Text() const { return QString::fromUtf8(what()); }
};
