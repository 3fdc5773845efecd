#pragma once

#include "operations/Operation.h"

#include <QString>
#include <QStringList>

class Connection;

// The gate desk's PostgreSQL role: what the lookup and the sign-in need, and nothing else. Engine failures throw
// DatabaseError.
namespace GateRole {

// The sign-in's functions, for a role that may not read Userinfo: the roles of the 瀏覽者 accounts (one row an
// account, column Name) and the password hashes of one of them (column Password). Other roles' accounts answer
// nothing: the gate desk never learns an administrator's hash.
inline const QString RolesFunction = QStringLiteral("kelvo_account_roles");
inline const QString HashFunction = QStringLiteral("kelvo_account_hash");

enum class Kind {
    NotPlain,   // the name: not a plain, lower-case identifier
    NoRole,     // the name: no such role on the server
    NotOwner,   // the table, its owner: the connection's role does not own Kelvo's tables
    TooStrong,  // the name, why: a superuser, the owner or a member of the owner's role, whom no grant limits
    StillReads, // the name, what: readable through PUBLIC or a role it belongs to
    NoRegister, // the table missing
};
using Error = Operation::Error<Kind>;

// The register's columns the lookup reads; the others (identity number, address, telephones) stay unreadable.
QStringList LookupColumns();
QStringList PrivateColumns();

struct Granted
{
    QStringList columns, tables, functions;
};

// Revokes everything the role holds on Kelvo's tables and sequences, then grants SELECT on the lookup's columns of
// Kelvo, on KelvoPhoto, KelvoPermits, KelvoKey and Settings (the permits' tables, the trail and Settings made first
// where missing), EXECUTE on the trail's append and on the sign-in's functions, and a right on the trail's table
// that reads none of its rows (a role sees a table only with some right on it, and the trail is written where it
// is seen). In one transaction; checked afterwards: a private column or Userinfo still readable (through PUBLIC or
// another role) undoes it all (StillReads). Run as the tables' owner; running it again changes nothing.
Granted Grant(Connection& server, const QString& role);

} // namespace GateRole
