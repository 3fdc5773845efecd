#pragma once

#include "operations/Operation.h"

#include <QString>
#include <vector>

class Connection;

// The register's photos into a folder, one file per record, named by its value of a key field.
namespace PhotoExport {

enum class Format { Bitmap, Png, Jpeg };

enum class Failure {
    CannotMakeFolder, // the folder
    CannotWrite,      // the folder, the system's text
    CannotRename,     // the file
    UnknownField,     // the field
};
using Error = Operation::Error<Failure>;

// A record whose photo was not written, and why.
struct Finding
{
    enum class Kind {
        CannotNameFile, // `value` is empty, a path or holds control characters, or is too long for a name
        SharedValue,    // an earlier record wrote `file` already
        FileKept,       // `file` is there, and replacing was not asked for
        Unreadable,     // the stored photo is no bitmap: `text` says why
    };
    Kind kind;
    qint64 record = 0;
    QString value;
    QString file; // the file's name in the folder
    QString text;
};

struct Result
{
    QString folder;
    qint64 exported = 0;
    std::vector<Finding> findings; // in the records' order
};

// A value that can name a file in a folder and nothing else.
bool SafeName(const QString& value);

// Makes the folder, and any missing folder above it, owner-only whatever the umask; throws Error(CannotMakeFolder),
// and OutputFile::Error for a folder in the data folder or a symbolic link, as Export does.
void MakeFolder(const QString& folder);

// Writes each photo, owner-only, beside its name and renames it over, so that a symbolic link there is replaced, never
// followed. Progress in records with a photo; a stop (Operation::Stopped) removes the files this run made where there
// were none, and keeps the ones it replaced. Throws DatabaseError, Error and OutputFile::Error.
Result Export(Connection& connection, const QString& folder, const QString& field, Format format, bool replace,
              const Operation::Progress& progress = {});

} // namespace PhotoExport
