#pragma once

#include "operations/Operation.h"

#include <QString>
#include <QStringList>

// Consistent copies of both databases of the data folder, with SQLite's online backup, and putting them back.
// The files only: a register on the server is backed up there.
namespace Backup {

enum class Failure {
    OnServer,         // the file that names the server
    NoDatabase,       // the database's file name, its path in the data folder
    CannotMakeFolder, // the folder (no longer thrown: the destination is never made)
    System,           // the path, the system's text
    Engine,           // the database's path, the engine's text
    Integrity,        // the database's path, the first problems the integrity check found, joined by "; "
    NoTable,          // the database's path, the table
    NoColumn,         // the database's path, the table, the column
    NoCopy,           // the database's file name, the backup folder
    CannotCopy,       // the copy, the staged file
    Locked,           // the data folder
    NoFolder,         // the backup's destination, which does not exist
    NotAFolder,       // the backup's destination, which is no folder
    Foreign,          // the copy's path, what the engine calls the thing ("trigger", "view", "table", "index"), its
                      // name: something Kelvo never makes
    ColumnType,       // the copy's path, the table, the column, its declared type, the type Kelvo gives it
    ExtraColumn,      // the copy's path, the table, the column that Kelvo's table lacks
    NotAHash,         // the copy's path, the role, the account whose password is not stored as an Argon2id hash
    CostlyHash,       // the copy's path, the role, the account whose hash costs more than Kelvo's
    Forbidden,        // the copy's path, the table, the row's place (1 for the first added), its plate or account
                      // name, the field, the character's code (Schema::CharacterCode): a character the import refuses
    LargePhoto,       // the copy's path, the record's place, its plate, the photo's bytes, PhotoFormat::LargestPhoto
};
using Error = Operation::Error<Failure>;

// The databases' file names in the data folder, the accounts' first.
QStringList Names();

// Copies both databases into a new owner-only folder kelvo-YYYYMMDD-HHMMSS in `parent` and checks the copies;
// returns the folder. `parent` must be an existing folder, never made: a backup meant for a drive that is not
// mounted must not land on the local disk. Safe while Kelvo writes. Progress in bytes of the sources; a stop,
// like any failure, removes the folder. Throws Error, and OutputFile::Error for a `parent` in the data folder.
QString Make(const QString& parent, const Operation::Progress& progress = {});

// Puts the databases of a backup folder in place of the data folder's, after checking them: a copy must hold
// Kelvo's tables and columns and nothing else (no trigger, view, other table or index), every password an
// Argon2id hash of Kelvo's cost, every value of the register without a character the import refuses
// (Schema::ForbiddenCharacter), every account name without one that `user add` refuses (Schema::InvisibleCharacter),
// and no photo larger than PhotoFormat::LargestPhoto. The rows are copied into databases made afresh by Kelvo's own
// schema, so nothing of the copy's schema comes back. Keeps the replaced files (and their journals) as
// NAME.before-restore-YYYYMMDD-HHMMSS, with -2, -3, ... added when that name is taken: a kept copy is never
// overwritten. Refused while anyone holds the data folder's lock. Throws Error.
void Restore(const QString& folder);

// As Restore, and returns the paths the replaced files are kept at, in the order of Names(); a database that was
// not there has none.
QStringList RestoreKeeping(const QString& folder);

// Whether a backup's copy of one database (named as in the data folder) passes those checks of a restore, read
// only and without the engine's integrity check, which reads every page: what may be counted before a restore.
bool MadeByKelvo(const QString& copy);

} // namespace Backup
