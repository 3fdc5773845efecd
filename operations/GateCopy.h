#pragma once

#include "operations/Operation.h"

#include <QString>

class Connection;

// A gate desk's data folder: what its lookup and sign-in need, nothing private. Engine failures throw
// DatabaseError.
namespace GateCopy {

enum class Kind {
    CannotWrite, // path, text
    OwnFolder,   // path: the folder named is the data folder in use
    NotGateCopy, // path: a file there holds what a gate copy never does (a private value, another role's account)
};
using Error = Operation::Error<Kind>;

struct Copied
{
    qint64 records = 0, photos = 0, permits = 0, accounts = 0, entries = 0;
};

// Writes Kelvo.mdb and Password.mdb into `folder` (made owner-only when missing), from the register and the
// accounts given (the files' or a server's): the register's records with the lookup's columns only (the identity
// number, the address and the telephones left empty), their photos, permits, plates' keys and settings, and an
// empty trail that goes on with the trail of the copy it replaces (the gate desk's own sign-ins and lookups); the
// accounts of role 瀏覽者 alone. Each file is written aside, owner-only, and renamed over the old one: a gate desk
// reading the folder meanwhile sees the old file or the new one, whole. A file there that is no gate copy (a full
// register, accounts of other roles) is refused, left as it is. Progress counts the steps.
Copied Write(const Connection& accounts, const Connection& records, const QString& folder,
             const Operation::Progress& progress = {});

} // namespace GateCopy
