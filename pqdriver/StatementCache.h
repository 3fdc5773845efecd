#pragma once

#include <QByteArray>
#include <QHash> // std::hash of a QByteArray
#include <cstddef>
#include <libpq-fe.h>
#include <unordered_map>
#include <vector>

// Which statements with bound values a connection prepares on the server: one run again is prepared then, in the
// same exchange as its run, and from then on runs without being planned anew. A statement is known by its text and
// its values' types: prepared, it keeps the types of its first run, so that a second run with the same types means
// what the first meant, and other types make another statement. Never deallocated: the named are few (at most
// MaxNamed a connection), and go with the connection.
class StatementCache
{
public:
    static constexpr std::size_t MaxNamed = 128;
    // Statements counted at most; one beyond them is never prepared.
    static constexpr std::size_t MaxKnown = 8 * MaxNamed;

    struct Step
    {
        enum Kind { Unnamed, Prepare, Prepared } kind = Unnamed;
        QByteArray name; // to prepare it as, or it was prepared as
        QByteArray key;
    };
    // What this run of the statement does.
    Step Next(const QByteArray& sql, const std::vector<::Oid>& types);
    // The server took the preparation Next asked for. A name that failed to prepare (an aborted transaction, a
    // statement in error) names nothing: it is used again.
    void Prepared(const Step& step);
    // The connection is gone, and its statements with it.
    void Clear();

private:
    struct Statement
    {
        int runs = 0;
        QByteArray name;
    };
    std::unordered_map<QByteArray, Statement> statements_;
    std::size_t named_ = 0;
};
