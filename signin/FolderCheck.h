#pragma once

class Dialogs;

// Kelvo's start-up refuses a data folder, or a file in it, that another user put there or may change, or one in a
// folder where another user could swap it (DataFolder::FindUnsafe), and a Kelvo.server whose password could reach
// someone else (Store::JudgeServerFile), before any window reads them.
namespace FolderCheck {

// Shows what is wrong and how to mend it, and returns true, when Kelvo must not start; false when all is well.
bool Refuse(Dialogs& dialogs);

} // namespace FolderCheck
