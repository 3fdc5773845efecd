#pragma once

class Connection;

namespace Operation {

// Keeps every other writer of the register out until the connection's open transaction ends, so that what a
// whole-register write checked first (plates and permits already there, photos kept, the tables' absence) still
// holds when it writes. A second import waits here, and a 儲存 of another desk waits at its write; readers go on,
// and a role that may only read can take no lock that holds an import off.
// Called right after the transaction begins, before the check. Throws DatabaseError.
void LockRegister(Connection& connection);

} // namespace Operation
