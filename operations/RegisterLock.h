#pragma once

class Connection;

namespace Operation {

// Keeps every other writer of the register out until the connection's open transaction ends, so that what a
// whole-register write checked first (plates and permits already there, photos kept, the tables' absence) still
// holds when it writes. A second import waits here, and a 儲存 of another desk waits at its write (for the lock
// timeout, then says so); readers go on, and a role that may only read can take no lock that holds an import off.
// Called right after the transaction begins, before the check. Throws DatabaseError; on a server, one that says
// plainly that another import runs when it held the lock for longer than ImportWaitSeconds.
void LockRegister(Connection& connection);
constexpr int ImportWaitSeconds = 120;

} // namespace Operation
