#pragma once

#include "operations/Operation.h"

#include <QFile>
#include <QString>

// Where every output goes through, from kelvo-admin and from the record window: exports, printed files, photos and
// backups. An output never lands in the data folder, never writes through a symbolic link, and is its owner's only.
namespace OutputFile {

enum class Fault {
    InDataFolder, // the path, the data folder: it would overwrite the register or the accounts
    Link,         // the path: it is a symbolic link, which may lead anywhere
    System,       // the path, the system's text
};
using Error = Operation::Error<Fault>;

// Refuses a path inside the data folder, its links resolved, and a path that is itself a symbolic link. A folder
// an output goes into (photos, a backup's destination) is checked the same way; `link` false lets a folder be a
// link (a backup's drive mounted through one), still resolved for the data folder.
void Check(const QString& path, bool link = false);

// A file that appears whole at Commit, or not at all: written under a new name beside its place (created there
// with O_EXCL, so never through a link, and 0600 whatever the umask), then renamed over it, which replaces a
// link or another file put there meanwhile instead of following it. The destructor removes an uncommitted file.
class File
{
public:
    // Checks the path and creates the file beside it; throws Error.
    explicit File(const QString& path);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    QIODevice& Device() { return file_; }
    // Flushes, syncs and renames the file into its place; throws Error (System).
    void Commit();

private:
    QString path_;
    QString temporary_;
    QFile file_;
    bool committed_ = false;
};

} // namespace OutputFile
